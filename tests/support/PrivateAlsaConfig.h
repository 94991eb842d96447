// A private ALSA configuration for a test: only the devices the test defines, on the
// tests' own capture plugin (AlsaTestPcm.cpp) that plays a tone file on the clock as a
// sound card would. ALSA_CONFIG_PATH names it while it lives. The plugin stands in for
// ALSA's `hw` type (AlsaTestCard.h), so a device defined as `type hw file "..."` is a
// card's capture side to the library's listing, and what is defined over it leads to one.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AlsaTestCard.h"
#include "PrivatePulseServer.h"
#include "Signals.h"

#ifndef HALVANE_ALSA_TEST_PCM
#error "HALVANE_ALSA_TEST_PCM names the test capture plugin"
#endif

namespace halvane::test {

class PrivateAlsaConfig {
public:
    static constexpr int kToneRate = 44100;
    // Full scale / 2: -6 dBFS peaks, about -9 dBFS RMS.
    static constexpr double kToneAmplitude = 16384.0;

    // One device: `definition` is what goes between the braces (DIR stands for the
    // configuration's directory, where the tone file is DIR/tone.raw); `hint` is the
    // description ALSA's device hints give it, null for none.
    struct Device {
        const char* name;
        const char* definition;
        const char* hint;
    };

    // Writes a second of `toneHz` at kToneRate as the tone file; no configuration yet.
    explicit PrivateAlsaConfig(double toneHz) {
        char name[] = "/tmp/halvane-alsa-XXXXXX";
        if (!mkdtemp(name)) return;
        dir_ = name;
        tone_ = Sine(toneHz, kToneRate, kToneRate, 0, kToneAmplitude);
        std::ofstream(dir_ + "/tone.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(tone_.data()), static_cast<std::streamsize>(2 * tone_.size()));
    }
    ~PrivateAlsaConfig() {
        environment_.RestoreAll();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    PrivateAlsaConfig(const PrivateAlsaConfig&) = delete;
    PrivateAlsaConfig& operator=(const PrivateAlsaConfig&) = delete;

    // Writes the configuration under a new name and moves it into place, so that ALSA,
    // which looks at the file's identity and time in seconds, sees every change.
    bool Write(const std::vector<Device>& devices) {
        if (dir_.empty()) return false;
        std::ofstream out(dir_ + "/asound.conf.new");
        out << AlsaTestCardType();
        for (const Device& device : devices) {
            out << "pcm." << device.name << " { " << Replace(device.definition, "DIR", dir_);
            if (device.hint) out << " hint { show on description \"" << device.hint << "\" }";
            out << " }\n";
        }
        out.close();
        std::error_code error;
        std::filesystem::rename(dir_ + "/asound.conf.new", dir_ + "/asound.conf", error);
        if (!out || error) return false;
        environment_.Set("ALSA_CONFIG_PATH", dir_ + "/asound.conf");
        return true;
    }

    const std::string& Dir() const { return dir_; }
    // The samples of the tone file, which the plugin plays in a loop.
    const std::vector<int16_t>& Tone() const { return tone_; }

private:
    static std::string Replace(std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    std::string dir_;
    std::vector<int16_t> tone_;
    ScopedEnvironment environment_;
};

// Points the sound server's client at a socket in `dir` where no server listens, and
// keeps it from starting one.
inline void NoServerAt(ScopedEnvironment& environment, const std::string& dir) {
    std::ofstream(dir + "/client.conf") << "autospawn = no\n";
    environment.Set("PULSE_SERVER", "unix:" + dir + "/no-server/native");
    environment.Set("PULSE_CLIENTCONFIG", dir + "/client.conf");
    environment.Unset("DISPLAY");
}

}  // namespace halvane::test
