#include "platform/alsa/AlsaDevices.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/alsa/AlsaLib.h"
#include "platform/alsa/QuietAlsa.h"
#include "platform/shared/NameGuid.h"

namespace halvane::alsa {

namespace {

// ALSA devices that are a sound server's client: the server's business, not ours.
constexpr const char* kServerTypes[] = {"pulse", "pipewire"};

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

// Whether the configuration defines `name` as a device of a sound server.
bool IsServerDevice(snd_config_t* top, const char* name) {
    snd_config_t* definition = nullptr;
    if (snd_config_search_definition(top, "pcm", name, &definition) < 0) return false;
    bool server = false;
    snd_config_t* type = nullptr;
    const char* text = nullptr;
    if (snd_config_search(definition, "type", &type) >= 0 && snd_config_get_string(type, &text) >= 0) {
        for (const char* serverType : kServerTypes)
            if (std::strcmp(text, serverType) == 0) server = true;
    }
    snd_config_delete(definition);
    return server;
}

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
    for (void** hint = hints; *hint; ++hint) {
        const HintText name(*hint, "NAME");
        const HintText description(*hint, "DESC");
        const HintText direction(*hint, "IOID");
        if (!name.Value()) continue;
        // No direction named: the device does both.
        if (direction.Value() && std::strcmp(direction.Value(), "Input") != 0) continue;
        if (IsServerDevice(top, name.Value())) continue;
        devices.push_back(
            Device{name.Value(), OneLine(description.Value() ? description.Value() : name.Value())});
    }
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
    QuietAlsa quiet;
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0) return "default";
    const bool server = IsServerDevice(top, "default");
    snd_config_unref(top);
    return server ? "sysdefault" : "default";
}

GUID DeviceGuid(const std::string& name) { return platform::NameGuid(name, platform::GuidTag::Alsa); }

}  // namespace halvane::alsa
