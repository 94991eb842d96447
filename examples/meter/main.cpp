// halvane-meter: a terminal meter over the library's public interface, and its first host.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BarView.h"
#include "DeviceChoice.h"
#include "Levels.h"
#include "Options.h"
#include "Terminal.h"
#include "halvane.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitUsage = 1;
constexpr int kExitNoCapture = 2;
constexpr auto kRedrawPeriod = std::chrono::milliseconds(25);

void Complain(const std::string& message) { std::fprintf(stderr, "halvane-meter: %s\n", message.c_str()); }

// The analyzer for the lifetime of the meter.
class Analyzer {
public:
    Analyzer() : handle_(HlvCreate()) {}
    ~Analyzer() { HlvRelease(handle_); }
    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    HlvHandle Handle() const { return handle_; }

    std::vector<std::string> DeviceNames() const {
        std::vector<std::string> names;
        const int count = HlvGetNumDevs(handle_);
        for (int i = 0; i < count; ++i) {
            const char* name = HlvGetDevName(handle_, i);
            names.push_back(name ? name : "");
        }
        return names;
    }

private:
    HlvHandle handle_;
};

// Frames per second over the last whole second.
class FrameRate {
public:
    explicit FrameRate(Clock::time_point start) : windowStart_(start) {}

    void Count(long frames, Clock::time_point now) {
        inWindow_ += frames;
        if (now - windowStart_ >= std::chrono::seconds(1)) {
            perSecond_ = inWindow_;
            inWindow_ = 0;
            windowStart_ = now;
        }
    }
    long PerSecond() const { return perSecond_; }

private:
    Clock::time_point windowStart_;
    long inWindow_ = 0;
    long perSecond_ = 0;
};

std::string StatusLine(const std::string& device, const meter::Options& options, long totalFrames,
                       long perSecond, double secondsLeft) {
    std::string status = device + "  " + std::to_string(options.rate) + " Hz  " +
                         std::to_string(options.bands.size()) + " bands  ";
    status += totalFrames == 0 ? std::string("waiting for audio") : std::to_string(perSecond) + " frames/s";
    if (options.seconds > 0) {
        char left[32];
        std::snprintf(left, sizeof left, "  %.0f s left", secondsLeft > 0 ? std::ceil(secondsLeft) : 0.0);
        status += left;
    }
    return status + "  Ctrl-C stops";
}

// Polls every redraw period until the time is up or a stop signal arrives: first
// takes every frame that waits, then draws the last levels once, as bars on `screen`,
// or without one as a plain line when there were new frames. Returns the number of
// frames taken.
long RunCapture(HlvHandle analyzer, const meter::Options& options, const std::string& device,
                meter::ScreenSession* screen) {
    const int bandCount = static_cast<int>(options.bands.size());
    std::vector<double> levels(options.bands.size(), 0.0);
    meter::BarView view(options.bands);
    std::string plainLine;
    meter::TerminalSize lastSize{0, 0};

    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::duration<double>(options.seconds);
    FrameRate rate(start);
    long totalFrames = 0;
    Clock::time_point nextRedraw = start;

    while (!meter::StopRequested()) {
        long fresh = 0;
        while (HlvGetSpect(analyzer, levels.data())) ++fresh;
        const Clock::time_point now = Clock::now();
        totalFrames += fresh;
        rate.Count(fresh, now);

        if (screen) {
            const meter::TerminalSize size = meter::OutputSize();
            // After a resize the old picture may stick out past the new one.
            if (size.columns != lastSize.columns || size.rows != lastSize.rows) screen->Show("\x1b[2J");
            lastSize = size;
            const double secondsLeft = options.seconds - std::chrono::duration<double>(now - start).count();
            screen->Show(view.Render(levels.data(), size,
                                     StatusLine(device, options, totalFrames, rate.PerSecond(), secondsLeft)));
        } else if (fresh > 0) {
            plainLine.clear();
            meter::AppendPlainLine(levels.data(), bandCount, plainLine);
            std::fwrite(plainLine.data(), 1, plainLine.size(), stdout);
            std::fflush(stdout);
        }

        if (options.seconds > 0 && now - start >= limit) break;
        nextRedraw += kRedrawPeriod;
        // After a stall (a suspended terminal, a slow pipe), keep the period from now on
        // instead of catching up with a burst of redraws.
        if (nextRedraw < now) nextRedraw = now + kRedrawPeriod;
        std::this_thread::sleep_until(nextRedraw);
    }
    return totalFrames;
}

int ListDevices(const Analyzer& analyzer) {
    const std::vector<std::string> names = analyzer.DeviceNames();
    if (names.empty()) {
        Complain("no capture device found (is a sound server running?)");
        return kExitNoCapture;
    }
    for (std::size_t i = 0; i < names.size(); ++i) std::printf("%zu: %s\n", i, names[i].c_str());
    return 0;
}

int RunMeter(const meter::Options& options) {
    Analyzer analyzer;
    if (!analyzer.Handle()) {
        Complain("cannot create an analyzer: out of memory");
        return kExitNoCapture;
    }
    if (options.list) return ListDevices(analyzer);

    const std::vector<std::string> names = analyzer.DeviceNames();
    if (names.empty()) {
        Complain("no capture device found (is a sound server running?)");
        return kExitNoCapture;
    }
    int index = -1;
    std::string error;
    if (!meter::ChooseDevice(names, options.device, index, error)) {
        Complain(error);
        return kExitNoCapture;
    }
    const std::string device = index < 0 ? std::string("default device") : names[index];

    // Handlers first: a Ctrl-C from here on ends the loop and puts the terminal back.
    meter::CatchStopSignals();
    if (!HlvStart(analyzer.Handle(), index, options.rate, static_cast<int>(options.bands.size()),
                  options.bands.data())) {
        std::fflush(stdout);
        Complain("cannot start capture on " + device + ": the device cannot be opened at " +
                 std::to_string(options.rate) + " Hz, 16-bit mono, or it has gone away");
        return kExitNoCapture;
    }

    long frames = 0;
    const Clock::time_point start = Clock::now();
    bool bars = !options.plain && meter::OutputIsTerminal();
    if (bars) {
        meter::ScreenSession screen;
        bars = screen.Active();
        if (bars) frames = RunCapture(analyzer.Handle(), options, device, &screen);
    }
    if (!bars) frames = RunCapture(analyzer.Handle(), options, device, nullptr);
    HlvStop(analyzer.Handle());

    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (frames == 0) {
        Complain("no audio arrived from " + device + " in " + std::to_string(static_cast<int>(seconds)) + " s");
    } else if (bars) {
        std::printf("%ld frames in %.1f s from %s\n", frames, seconds, device.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    meter::Options options;
    std::string error;
    if (!meter::ParseOptions(argc - 1, argv + 1, options, error)) {
        Complain(error);
        std::fprintf(stderr, "Try 'halvane-meter --help'.\n");
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(meter::UsageText().c_str(), stdout);
        return 0;
    }
    return RunMeter(options);
}
