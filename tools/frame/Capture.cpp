#include "Capture.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "DeviceChoice.h"
#include "Output.h"
#include "Signals.h"

namespace tools {

namespace {

constexpr int kStateRunning = 1;
constexpr auto kRetryPeriod = std::chrono::seconds(1);

#ifdef _WIN32
int Dup(int fd) { return _dup(fd); }
int Dup2(int from, int to) { return _dup2(from, to); }
int Close(int fd) { return _close(fd); }
#else
int Dup(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int Dup2(int from, int to) { return dup2(from, to); }
int Close(int fd) { return close(fd); }
#endif

// While it lives, standard output is standard error: the library prints its line of a
// failed start on standard output, where the tools' data lines go.
class StdoutOnStderr {
public:
    StdoutOnStderr() {
        std::fflush(stdout);
        saved_ = Dup(1);
        if (saved_ >= 0 && Dup2(2, 1) < 0) {
            Close(saved_);
            saved_ = -1;
        }
    }
    ~StdoutOnStderr() {
        std::fflush(stdout);
        if (saved_ < 0) return;
        Dup2(saved_, 1);
        Close(saved_);
    }
    StdoutOnStderr(const StdoutOnStderr&) = delete;
    StdoutOnStderr& operator=(const StdoutOnStderr&) = delete;

private:
    int saved_ = -1;
};

const char* const kNoDevice = "no capture device found (is a sound server running?)";

// Standard output pointed at a pipe of this object's own while it lives, and then back
// where it was; Take() gives what was written meanwhile. The pipe holds far more than
// the library's one line, and nothing else writes to standard output during a start.
class CaughtStdout {
public:
    CaughtStdout() {
        std::fflush(stdout);
        int ends[2];
#ifdef _WIN32
        if (_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0) return;
        saved_ = _dup(1);
#else
        // Never blocks either way: a writer past its room fails, and Take() reads what is there.
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
        saved_ = fcntl(1, F_DUPFD_CLOEXEC, 0);
#endif
        if (saved_ < 0 || Dup2(ends[1], 1) < 0) {
            Close(ends[0]);
            Close(ends[1]);
            if (saved_ >= 0) Close(saved_);
            saved_ = -1;
            return;
        }
        Close(ends[1]);
        read_ = ends[0];
    }
    ~CaughtStdout() { Take(); }
    CaughtStdout(const CaughtStdout&) = delete;
    CaughtStdout& operator=(const CaughtStdout&) = delete;

    std::string Take() {
        std::string text;
        if (read_ < 0) return text;
        std::fflush(stdout);
        // A line the pipe could not hold is lost, not a failure of standard output.
        std::clearerr(stdout);
        Dup2(saved_, 1);
        Close(saved_);
        // Every writing end is closed now (on Windows a read waits for that).
        char buffer[512];
        long got = 0;
        while ((got = Read(read_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
        Close(read_);
        read_ = saved_ = -1;
        return text;
    }

private:
#ifdef _WIN32
    static int Dup2(int from, int to) { return _dup2(from, to); }
    static void Close(int descriptor) { _close(descriptor); }
    static long Read(int descriptor, char* buffer, unsigned size) { return _read(descriptor, buffer, size); }
#else
    static int Dup2(int from, int to) { return dup2(from, to); }
    static void Close(int descriptor) { close(descriptor); }
    static long Read(int descriptor, char* buffer, unsigned size) { return read(descriptor, buffer, size); }
#endif

    int saved_ = -1;
    int read_ = -1;
};

}  // namespace

std::vector<std::string> AnalyzerHandle::DeviceNames() const {
    std::vector<std::string> names;
    const int count = HlvGetNumDevs(handle_);
    for (int i = 0; i < count; ++i) {
        const char* name = HlvGetDevName(handle_, i);
        names.push_back(name ? name : "");
    }
    return names;
}

Capture::Capture() : analyzer_(std::make_unique<AnalyzerHandle>()) {}

bool Capture::Choose(const std::string& wanted, std::string& error) {
    const std::vector<std::string> names = analyzer_->DeviceNames();
    if (!ChooseDevice(names, wanted, index_, error)) return false;
    description_ = index_ >= 0 ? names[index_] : std::string();
    return true;
}

std::string Capture::Label() const { return index_ < 0 ? std::string("default device") : description_; }

bool Capture::StartOn(const AnalyzerHandle& analyzer, int index) const {
    const std::vector<double>& hz = bands_->Analysed();
    const int count = static_cast<int>(hz.size());
    std::unique_ptr<CaughtStdout> caught;
    if (libraryOutput_) caught = std::make_unique<CaughtStdout>();
    // Without a sink the line goes to standard error, never among the data lines.
    std::unique_ptr<StdoutOnStderr> aside;
    if (!caught) aside = std::make_unique<StdoutOnStderr>();
    bool started = false;
    if (bands_->AnyWide()) {
        HlvOptions options = {sizeof options, bands_->Widths().data(), 0, 0};
        started = HlvStartEx(analyzer.Handle(), index, rate_, count, hz.data(), &options) == 1;
    } else {
        started = HlvStart(analyzer.Handle(), index, rate_, count, hz.data()) == 1;
    }
    if (caught) {
        const std::string printed = caught->Take();
        if (!printed.empty()) libraryOutput_(printed);
    }
    return started;
}

bool Capture::Start(const BarBands& bands, int sampleRate) {
    bands_ = &bands;
    rate_ = sampleRate;
    lost_ = false;
    return StartOn(*analyzer_, index_);
}

bool Capture::Frame(double* levels, double* decibels) {
    return !lost_ && HlvGetFrame(analyzer_->Handle(), levels, decibels, kFrameSamples) == 1;
}

void Capture::WaitFor(const std::string& wanted, const BarBands& bands, int sampleRate) {
    wanted_ = wanted;
    bands_ = &bands;
    rate_ = sampleRate;
    lost_ = waiting_ = true;
    nextRetry_ = Clock::now() + kRetryPeriod;
}

Capture::Event Capture::LookAgain() {
    // A fresh listing each time: the devices of a server that has come up since, or of
    // one that has gained the device.
    auto fresh = std::make_unique<AnalyzerHandle>();
    const std::vector<std::string> names = fresh->DeviceNames();
    int index = -1;
    std::string error;
    if (!fresh->Handle() || (names.empty() && wanted_ != kDefaultDevice) || !ChooseDevice(names, wanted_, index, error))
        return Event::None;
    if (!StartOn(*fresh, index)) return Event::None;
    analyzer_ = std::move(fresh);
    index_ = index;
    description_ = index >= 0 ? names[static_cast<std::size_t>(index)] : std::string();
    lost_ = waiting_ = false;
    return Event::Found;
}

Capture::Event Capture::Watch(Clock::time_point now) {
    if (waiting_) {
        if (now < nextRetry_) return Event::None;
        nextRetry_ = now + kRetryPeriod;
        return LookAgain();
    }
    if (!lost_) {
        if (HlvGetState(analyzer_->Handle()) == kStateRunning) return Event::None;
        lost_ = true;
        nextRetry_ = now + kRetryPeriod;
        return Event::Lost;
    }
    if (now < nextRetry_) return Event::None;
    nextRetry_ = now + kRetryPeriod;
    if (index_ < 0) {
        // The system's default device: whatever it is now.
        if (!StartOn(*analyzer_, -1)) return Event::None;
        lost_ = false;
        return Event::Back;
    }
    // One start a second. A device may come back under another identity or index: a
    // fresh listing that has its description starts it there; otherwise the start is
    // tried again where it ran.
    auto fresh = std::make_unique<AnalyzerHandle>();
    const std::vector<std::string> names = fresh->DeviceNames();
    const auto found = std::find(names.begin(), names.end(), description_);
    if (!fresh->Handle() || found == names.end()) {
        if (!StartOn(*analyzer_, index_)) return Event::None;
        lost_ = false;
        return Event::Back;
    }
    const int index = static_cast<int>(found - names.begin());
    if (!StartOn(*fresh, index)) return Event::None;
    analyzer_ = std::move(fresh);
    index_ = index;
    lost_ = false;
    return Event::Back;
}

int ListDevices(const Capture& capture, Output& output, std::string& error) {
    const std::vector<std::string> names = capture.DeviceNames();
    if (names.empty()) {
        error = kNoDevice;
        return kExitNoCapture;
    }
    const std::vector<std::string> kinds = DeviceKinds(names);
    int chosen = DefaultDevice(names);
    // Otherwise the system's default capture device: the default input, where the
    // listing has it first.
    for (std::size_t i = 0; chosen < 0 && i < names.size(); ++i)
        if (kinds[i] == kDefaultInput) chosen = static_cast<int>(i);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += std::to_string(i) + ": " + names[i] + " (" + kinds[i] +
                (static_cast<int>(i) == chosen ? "; the default choice" : "") + ")\n";
    }
    if (!output.Write(text)) {
        error = "cannot write to standard output: " + output.Error();
        return kExitWriteFailed;
    }
    return 0;
}

std::string MissingAudioLibraries() {
    std::string missing;
#ifdef __linux__
    static const struct {
        const char* file;
        const char* package;
        const char* use;
    } libraries[] = {{"libpulse.so.0", "libpulse0", "the sound server (PulseAudio or PipeWire)"},
                     {"libasound.so.2", "libasound2", "ALSA"}};
    for (const auto& library : libraries) {
        void* loaded = dlopen(library.file, RTLD_LAZY | RTLD_LOCAL);
        if (loaded) {
            dlclose(loaded);
            continue;
        }
        missing += std::string(missing.empty() ? "" : "\n") + library.file + " cannot be loaded, so " + library.use +
                   " cannot be reached: install the package " + library.package + " (Debian, Ubuntu)";
    }
#endif
    return missing;
}

namespace {

// --app: lists afresh every 250 ms until an application entry's name contains `part`,
// having said once that it waits; its whole description in `description`. kRunning
// once found, 0 when a stop is asked first, or kExitNoCapture.
int WaitForApplication(Capture& capture, const std::string& part, const std::function<void(const std::string&)>& say,
                       std::string& description) {
    bool said = false;
    for (;;) {
        const std::vector<std::string> names = capture.DeviceNames();
        const int found = ApplicationDevice(names, part);
        if (found >= 0) {
            // Its whole description: a later listing may hold other matches too.
            description = names[static_cast<std::size_t>(found)];
            return kRunning;
        }
        if (!said) say("waiting for an application whose name contains '" + part + "' to play");
        said = true;
        const auto until = Capture::Clock::now() + std::chrono::milliseconds(250);
        while (Capture::Clock::now() < until) {
            if (StopRequested()) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        capture.Relist();
        if (!capture.HasAnalyzer()) {
            say("cannot create an analyzer: out of memory");
            return kExitNoCapture;
        }
    }
}

}  // namespace

int OpenCapture(Capture& capture, Output& output, const CaptureRequest& request,
                const std::function<void(const std::string&)>& say) {
    std::string error;
    if (!capture.HasAnalyzer()) {
        say("cannot create an analyzer: out of memory");
        return kExitNoCapture;
    }
    bool none = capture.DeviceNames().empty();
    if (none) {
        const std::string missing = MissingAudioLibraries();
        std::string::size_type start = 0;
        while (start < missing.size()) {
            const std::string::size_type end = std::min(missing.find('\n', start), missing.size());
            say(missing.substr(start, end - start));
            start = end + 1;
        }
    }
    if (request.list) {
        const int status = ListDevices(capture, output, error);
        if (status != 0) say(error);
        return status;
    }
    std::string wanted = request.wanted;
    if (!request.app.empty()) {
        if (!wanted.empty()) {
            say("--app and --device both name what to capture: give one");
            return kExitNoCapture;
        }
        const int waited = WaitForApplication(capture, request.app, say, wanted);
        if (waited != kRunning) return waited;
        none = false;
    }
    const char* const again = "; looking again every second";
    if (none) {
        say(std::string(kNoDevice) + (request.waitForDevice ? again : ""));
    } else if (!capture.Choose(wanted, error)) {
        say(error + (request.waitForDevice ? again : ""));
    } else if (!capture.Start(*request.bands, request.sampleRate)) {
        say("cannot start capture on " + capture.Label() + ": the device cannot be opened at " +
            std::to_string(request.sampleRate) + " Hz, 16-bit mono, or it has gone away" +
            (request.waitForDevice ? again : ""));
    } else {
        return kRunning;
    }
    if (!request.waitForDevice) return kExitNoCapture;
    capture.WaitFor(wanted, *request.bands, request.sampleRate);
    return kRunning;
}

}  // namespace tools
