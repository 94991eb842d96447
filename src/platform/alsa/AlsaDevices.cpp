#include "platform/alsa/AlsaDevices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/alsa/AlsaLib.h"
#include "platform/alsa/QuietAlsa.h"
#include "platform/alsa/AlsaBackend.h"
#include "platform/shared/NameGuid.h"

namespace halvane::alsa {

namespace {

// The types a device may pass through on its way to a sound card's capture side:
// conversion (plug), sharing (dsnoop), the default device's forwarding (empty) and its
// capture half (asym), volume, routing of channels, hooks. Anything else is not
// listed: a sound server's client, the rate converters and upmixers Debian defines
// over "plug:hw" (the card once more under another name), and devices that make up
// their samples or take them from elsewhere (null, JACK, OSS and the like).
constexpr const char* kCardForms[] = {"plug", "dsnoop", "empty", "asym", "softvol", "route", "linear", "hooks"};

// Chains of forms longer than this are taken for loops.
constexpr int kMaxChain = 8;

// A string a hint hands out, freed with it.
class HintText {
public:
    HintText(const void* hint, const char* field) : text_(snd_device_name_get_hint(hint, field)) {}
    ~HintText() { std::free(text_); }
    HintText(const HintText&) = delete;
    HintText& operator=(const HintText&) = delete;
    const char* Value() const { return text_; }

private:
    char* text_;
};

const char* TypeOf(snd_config_t* definition) {
    snd_config_t* type = nullptr;
    const char* text = nullptr;
    if (snd_config_search(definition, "type", &type) < 0 || snd_config_get_string(type, &text) < 0) return nullptr;
    return text;
}

bool IsCardForm(const char* type) {
    for (const char* form : kCardForms)
        if (std::strcmp(type, form) == 0) return true;
    return false;
}

bool DefinitionResolvesToCard(snd_config_t* top, snd_config_t* definition, int depth);

// Whether the device `name` (with its arguments, as "dsnoop:CARD=0") is a sound card's
// capture side, directly or through forms of it.
bool NameResolvesToCard(snd_config_t* top, const char* name, int depth) {
    if (depth > kMaxChain) return false;
    snd_config_t* definition = nullptr;
    if (snd_config_search_definition(top, "pcm", name, &definition) < 0) return false;
    const bool card = DefinitionResolvesToCard(top, definition, depth);
    snd_config_delete(definition);
    return card;
}

// A slave names a device, or defines one in place.
bool SlaveResolvesToCard(snd_config_t* top, snd_config_t* slave, int depth) {
    const char* name = nullptr;
    if (snd_config_get_type(slave) == SND_CONFIG_TYPE_COMPOUND)
        return DefinitionResolvesToCard(top, slave, depth + 1);
    return snd_config_get_string(slave, &name) >= 0 && NameResolvesToCard(top, name, depth + 1);
}

bool DefinitionResolvesToCard(snd_config_t* top, snd_config_t* definition, int depth) {
    if (depth > kMaxChain) return false;
    const char* type = TypeOf(definition);
    if (!type) return false;
    if (std::strcmp(type, "hw") == 0) return true;
    if (!IsCardForm(type)) return false;

    snd_config_t* slave = nullptr;
    if (std::strcmp(type, "asym") == 0)
        return snd_config_search(definition, "capture.pcm", &slave) >= 0 && SlaveResolvesToCard(top, slave, depth);
    if (snd_config_search(definition, "slave.pcm", &slave) >= 0) return SlaveResolvesToCard(top, slave, depth);
    // `slave "name"`: a slave definition of its own, which holds the device.
    const char* slaveName = nullptr;
    if (snd_config_search(definition, "slave", &slave) < 0 || snd_config_get_string(slave, &slaveName) < 0)
        return false;
    snd_config_t* slaveDefinition = nullptr;
    if (snd_config_search_definition(top, "pcm_slave", slaveName, &slaveDefinition) < 0) return false;
    snd_config_t* pcm = nullptr;
    const bool card = snd_config_search(slaveDefinition, "pcm", &pcm) >= 0 && SlaveResolvesToCard(top, pcm, depth);
    snd_config_delete(slaveDefinition);
    return card;
}

// A sound card's own devices carry its name as an argument.
bool IsCardDevice(const std::string& name) { return name.find("CARD=") != std::string::npos; }

// A description on one line: hints for sound cards put the card and the kind of
// device on lines of their own, and both are needed to tell the devices of one card apart.
std::string OneLine(const char* text) {
    std::string line;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') line += " - ";
        else line += *c;
    }
    return line;
}

void CollectDevices(snd_config_t* top, void** hints, std::vector<Device>& devices) {
    std::vector<Device> others;
    for (void** hint = hints; *hint; ++hint) {
        const HintText name(*hint, "NAME");
        const HintText description(*hint, "DESC");
        const HintText direction(*hint, "IOID");
        if (!name.Value()) continue;
        // No direction named: the device does both.
        if (direction.Value() && std::strcmp(direction.Value(), "Input") != 0) continue;
        if (!NameResolvesToCard(top, name.Value(), 0)) continue;
        Device device{name.Value(), OneLine(description.Value() ? description.Value() : name.Value())};
        (IsCardDevice(device.name) ? devices : others).push_back(std::move(device));
    }
    // "default" first (the default input), then the cards' own devices, then the others
    // that lead to a card.
    std::stable_partition(others.begin(), others.end(), [](const Device& d) { return d.name == "default"; });
    const bool hasDefault = !others.empty() && others.front().name == "default";
    if (hasDefault) devices.insert(devices.begin(), std::move(others.front()));
    for (std::size_t i = hasDefault ? 1 : 0; i < others.size(); ++i) devices.push_back(std::move(others[i]));
}

}  // namespace

bool ListDevices(std::vector<Device>& devices) {
    devices.clear();
    QuietAlsa quiet;
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0) return false;
    void** hints = nullptr;
    bool listed = snd_device_name_hint(-1, "pcm", &hints) == 0;
    if (listed) {
        try {
            CollectDevices(top, hints, devices);
        } catch (const std::exception&) {
            listed = false;
        }
        snd_device_name_free_hint(hints);
    }
    snd_config_unref(top);
    if (!listed) devices.clear();
    return listed;
}

std::string DefaultDeviceName() {
    std::vector<Device> devices;
    {
        QuietAlsa quiet;
        snd_config_t* top = nullptr;
        if (snd_config_update_ref(&top) < 0) return std::string();
        const char* chosen = nullptr;
        for (const char* name : {"default", "sysdefault"})
            if (!chosen && NameResolvesToCard(top, name, 0)) chosen = name;
        snd_config_unref(top);
        if (chosen) return chosen;
    }
    return ListDevices(devices) && !devices.empty() ? devices.front().name : std::string();
}

GUID DeviceGuid(const std::string& name) { return platform::NameGuid(name, kTag); }

}  // namespace halvane::alsa
