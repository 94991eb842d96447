// A private sound server for a test program, run by scripts/lib/pulse-server in a
// fresh directory under /tmp, with this process's client environment pointed at it
// while it lives.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#ifndef HALVANE_PULSE_SERVER_SCRIPT
#error "HALVANE_PULSE_SERVER_SCRIPT names scripts/lib/pulse-server"
#endif

namespace halvane::test {

// Sets environment variables and puts back what was there when it goes.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() { RestoreAll(); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::string& name, const std::string& value) {
        Remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Remember(name);
        unsetenv(name.c_str());
    }
    void RestoreAll() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        saved_.clear();
    }

private:
    void Remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Runs a shell command; its exit status, and its standard output in `output`.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        if (output) output->append(chunk, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrivatePulseServer {
public:
    // `script` runs the server: scripts/lib/pulse-server, or scripts/lib/pipewire-server
    // (PipeWire's pulse server), which answers start and stop the same way.
    explicit PrivatePulseServer(std::string script = HALVANE_PULSE_SERVER_SCRIPT) : script_(std::move(script)) {
        char name[] = "/tmp/halvane-pulse-XXXXXX";
        if (mkdtemp(name)) dir_ = name;
    }
    ~PrivatePulseServer() {
        Stop();
        environment_.RestoreAll();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Starts the server (again, after Stop, in the same directory, so clients find
    // it at the same address) and points the client environment at it. The server
    // also stops when this process ends.
    bool Start() {
        if (dir_.empty() || Script("start " + dir_ + " " + std::to_string(getpid())) != 0) return false;
        std::ifstream env(dir_ + "/env");
        std::string line;
        const std::string prefix = "export ";
        while (std::getline(env, line)) {
            // export NAME='VALUE'
            if (line.compare(0, prefix.size(), prefix) != 0) continue;
            const size_t equals = line.find('=');
            if (equals == std::string::npos || line.size() < equals + 3) continue;
            environment_.Set(line.substr(prefix.size(), equals - prefix.size()),
                             line.substr(equals + 2, line.size() - equals - 3));
        }
        // A display would offer a server address of its own.
        environment_.Unset("DISPLAY");
        return std::getenv("PULSE_SERVER") != nullptr;
    }

    // Plays a sine of `hz` into the test sink, in place of any tone playing.
    bool Play(double hz) { return Script("play " + dir_ + " " + std::to_string(hz)) == 0; }

    // Stops the tone and the server; the client environment stays.
    void Stop() {
        if (!dir_.empty()) Script("stop " + dir_);
    }

    // Runs pactl against the server.
    int Pactl(const std::string& arguments, std::string* output = nullptr) {
        return RunCommand("pactl " + arguments, output);
    }

    // The server's process, or 0 when none was started.
    pid_t Pid() const {
        std::ifstream file(dir_ + "/server.pid");
        long pid = 0;
        return file >> pid ? static_cast<pid_t>(pid) : 0;
    }

    const std::string& Dir() const { return dir_; }

private:
    int Script(const std::string& arguments) {
        return RunCommand(script_ + " " + arguments + " >/dev/null");
    }

    std::string script_;
    std::string dir_;
    ScopedEnvironment environment_;
};

}  // namespace halvane::test
