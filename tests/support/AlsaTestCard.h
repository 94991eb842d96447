// The tests' ALSA capture plugin (AlsaTestPcm.cpp) standing in for a sound card in a
// private ALSA configuration, on a machine where no sound server answers.
//
// The library lists only devices that lead to a sound card's capture side, that is to
// a device of ALSA's `hw` type. This machine has no card, so the configuration has ALSA
// load the plugin for that type: a device defined as `type hw file "..."` is then the
// plugin, with the plugin's options, and what is defined over it (a `plug` of it, a
// `default` forwarding to it) leads to a card as on a machine with one.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PrivatePulseServer.h"
#include "Signals.h"

#ifndef HALVANE_ALSA_TEST_PCM
#error "HALVANE_ALSA_TEST_PCM names the test capture plugin"
#endif

namespace halvane::test {

// The line of an ALSA configuration that makes `type hw` the test plugin.
inline std::string AlsaTestCardType() {
    return std::string("pcm_type.hw { lib \"") + HALVANE_ALSA_TEST_PCM + "\" open \"_snd_pcm_halvanetest_open\" }\n";
}

// A directory with the plugin's loop (DIR/tone.raw: one second of 1 kHz at 44100 Hz,
// half of full scale) and the environment of a machine with no sound server, whose
// ALSA configuration this writes. Everything is put back when it goes.
class PrivateAlsa {
public:
    static constexpr double kTone = 1000.0;
    static constexpr int kRate = 44100;

    PrivateAlsa() {
        char name[] = "/tmp/halvane-alsa-XXXXXX";
        if (!mkdtemp(name)) return;
        dir_ = name;
        tone_ = Sine(kTone, kRate, kRate, 0, 16384.0);
        std::ofstream(dir_ + "/tone.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(tone_.data()), static_cast<std::streamsize>(2 * tone_.size()));
        std::ofstream(dir_ + "/client.conf") << "autospawn = no\n";
        environment_.Set("PULSE_SERVER", "unix:" + dir_ + "/no-server/native");
        environment_.Set("PULSE_CLIENTCONFIG", dir_ + "/client.conf");
        environment_.Unset("DISPLAY");
        // Debian's configuration also reads the user's own file from here.
        environment_.Set("HOME", dir_);
    }
    ~PrivateAlsa() {
        environment_.RestoreAll();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    PrivateAlsa(const PrivateAlsa&) = delete;
    PrivateAlsa& operator=(const PrivateAlsa&) = delete;

    // ALSA reads the files `before` (such as Debian's own /usr/share/alsa/alsa.conf),
    // then DIR/asound.conf: the test card's type and `definitions`, where DIR stands
    // for the directory.
    bool Configure(const std::string& definitions, const std::vector<std::string>& before = {}) {
        if (dir_.empty()) return false;
        std::string text = definitions;
        for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + dir_.size()))
            text.replace(at, 3, dir_);
        std::ofstream out(dir_ + "/asound.conf");
        out << AlsaTestCardType() << text << "\n";
        out.close();
        std::string path;
        for (const std::string& file : before) path += file + ":";
        environment_.Set("ALSA_CONFIG_PATH", path + dir_ + "/asound.conf");
        return static_cast<bool>(out);
    }

    const std::string& Dir() const { return dir_; }
    const std::vector<int16_t>& Tone() const { return tone_; }

private:
    std::string dir_;
    std::vector<int16_t> tone_;
    ScopedEnvironment environment_;
};

}  // namespace halvane::test
