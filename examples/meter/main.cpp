// halvane-meter: a terminal meter over the library's public interface, and its first host.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BarBands.h"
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
constexpr auto kRetryPeriod = std::chrono::seconds(1);
constexpr int kFrameSamples = 150;
// --db bars run from here (empty) to 0 dB (full).
constexpr double kBarFloorDecibels = -90.0;
constexpr int kStateLost = 2;

void Complain(const std::string& message) { std::fprintf(stderr, "halvane-meter: %s\n", message.c_str()); }

// One analyzer: created (which lists the devices) and released with this object.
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

// The device the meter captures from, as a later listing finds it again: by its
// description, or as the system's default device.
struct Device {
    int index = -1;           // in the listing it was chosen from
    std::string description;  // empty for the default device

    std::string Label() const { return index < 0 ? std::string("default device") : description; }
};

// Starts capture on `device` with `bands`; complains and returns false when it cannot.
bool StartOn(const Analyzer& analyzer, const Device& device, const meter::Options& options,
             const std::vector<double>& bands, bool quiet) {
    if (HlvStart(analyzer.Handle(), device.index, options.rate, static_cast<int>(bands.size()), bands.data()))
        return true;
    std::fflush(stdout);
    if (!quiet)
        Complain("cannot start capture on " + device.Label() + ": the device cannot be opened at " +
                 std::to_string(options.rate) + " Hz, 16-bit mono, or it has gone away");
    return false;
}

// A new analyzer capturing from `device` again, if a new listing has it and it starts;
// otherwise null.
std::unique_ptr<Analyzer> Reconnect(Device& device, const meter::Options& options, const std::vector<double>& bands) {
    auto analyzer = std::make_unique<Analyzer>();
    if (!analyzer->Handle()) return nullptr;
    if (device.index >= 0) {
        const std::vector<std::string> names = analyzer->DeviceNames();
        const auto found = std::find(names.begin(), names.end(), device.description);
        if (found == names.end()) return nullptr;
        device.index = static_cast<int>(found - names.begin());
    }
    if (!StartOn(*analyzer, device, options, bands, true)) return nullptr;
    return analyzer;
}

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
                       long perSecond, double secondsLeft, bool lost) {
    std::string status = device + "  " + std::to_string(options.rate) + " Hz  " +
                         std::to_string(options.bands.size()) + " bands  ";
    if (lost)
        status += "capture lost: looking for it again every second";
    else
        status += totalFrames == 0 ? std::string("waiting for audio") : std::to_string(perSecond) + " frames/s";
    if (options.seconds > 0) {
        char left[32];
        std::snprintf(left, sizeof left, "  %.0f s left", secondsLeft > 0 ? std::ceil(secondsLeft) : 0.0);
        status += left;
    }
    return status + "  q or Ctrl-C stops";
}

// What each bar draws: its level (relative, or its decibels on the -90..0 dB scale),
// empty when its decibels are below the gate.
void BarHeights(const meter::Options& options, const double* levels, const double* decibels, int bars,
                double* heights) {
    for (int i = 0; i < bars; ++i) {
        if (decibels[i] < options.gate)
            heights[i] = 0;
        else if (options.decibels)
            heights[i] = (decibels[i] - kBarFloorDecibels) / -kBarFloorDecibels;
        else
            heights[i] = levels[i];
    }
}

void AppendDecibelsLine(const double* decibels, int count, std::string& line) {
    char number[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(number, sizeof number, "%.1f", decibels[i]);
        if (i > 0) line += ' ';
        line += number;
    }
    line += '\n';
}

// Polls every redraw period until the time is up or a stop is asked for: first takes
// every frame that waits, then draws the last bars once, on `screen`, or without one
// as a plain line when there were new frames. When capture is lost it looks for the
// device again every second. Returns the number of frames taken.
long RunCapture(std::unique_ptr<Analyzer>& analyzer, Device& device, const meter::Options& options,
                const meter::BarBands& bands, meter::ScreenSession* screen) {
    const int bars = bands.BarCount();
    const std::size_t analysed = bands.Analysed().size();
    std::vector<double> levels(analysed, 0.0), decibels(analysed, -200.0);
    std::vector<double> barLevels(bars, 0.0), barDecibels(bars, -200.0), heights(bars, 0.0);
    meter::BarView view(options.bands);
    std::string plainLine;
    meter::TerminalSize lastSize{0, 0};

    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::duration<double>(options.seconds);
    FrameRate rate(start);
    long totalFrames = 0;
    bool lost = false;
    Clock::time_point nextRetry = start;
    Clock::time_point nextRedraw = start;

    while (!meter::StopRequested() && !(screen && screen->QuitKeyPressed())) {
        long fresh = 0;
        while (HlvGetFrame(analyzer->Handle(), levels.data(), decibels.data(), kFrameSamples)) ++fresh;
        Clock::time_point now = Clock::now();
        totalFrames += fresh;
        rate.Count(fresh, now);
        if (fresh > 0) {
            bands.Combine(levels.data(), decibels.data(), barLevels.data(), barDecibels.data());
            BarHeights(options, barLevels.data(), barDecibels.data(), bars, heights.data());
        }

        if (!lost && HlvGetState(analyzer->Handle()) == kStateLost) {
            lost = true;
            nextRetry = now + kRetryPeriod;
            std::fill(heights.begin(), heights.end(), 0.0);
            if (!screen) Complain("capture lost on " + device.Label() + "; looking for it again every second");
        } else if (lost && now >= nextRetry) {
            if (auto again = Reconnect(device, options, bands.Analysed())) {
                analyzer = std::move(again);
                lost = false;
                if (!screen) Complain("capture is back on " + device.Label());
            }
            now = Clock::now();
            nextRetry = now + kRetryPeriod;
        }

        if (screen) {
            const meter::TerminalSize size = meter::OutputSize();
            // After a resize the old picture may stick out past the new one.
            if (size.columns != lastSize.columns || size.rows != lastSize.rows) screen->Show("\x1b[2J");
            lastSize = size;
            const double secondsLeft = options.seconds - std::chrono::duration<double>(now - start).count();
            screen->Show(view.Render(heights.data(), size,
                                     StatusLine(device.Label(), options, totalFrames, rate.PerSecond(),
                                                secondsLeft, lost)));
        } else if (fresh > 0) {
            plainLine.clear();
            if (options.decibels)
                AppendDecibelsLine(barDecibels.data(), bars, plainLine);
            else
                meter::AppendPlainLine(heights.data(), bars, plainLine);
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
    auto analyzer = std::make_unique<Analyzer>();
    if (!analyzer->Handle()) {
        Complain("cannot create an analyzer: out of memory");
        return kExitNoCapture;
    }
    if (options.list) return ListDevices(*analyzer);

    const std::vector<std::string> names = analyzer->DeviceNames();
    if (names.empty()) {
        Complain("no capture device found (is a sound server running?)");
        return kExitNoCapture;
    }
    Device device;
    std::string error;
    if (!meter::ChooseDevice(names, options.device, device.index, error)) {
        Complain(error);
        return kExitNoCapture;
    }
    if (device.index >= 0) device.description = names[device.index];

    const meter::BarBands bands(options.bands, options.barWidthOctaves, meter::BandsPerBar(options.barWidthOctaves),
                                options.rate);
    // Handlers first: a Ctrl-C from here on ends the loop and puts the terminal back.
    meter::CatchStopSignals();
    if (!StartOn(*analyzer, device, options, bands.Analysed(), false)) return kExitNoCapture;

    long frames = 0;
    const Clock::time_point start = Clock::now();
    bool bars = !options.plain && meter::OutputIsTerminal();
    if (bars) {
        meter::ScreenSession screen;
        bars = screen.Active();
        if (bars) frames = RunCapture(analyzer, device, options, bands, &screen);
    }
    if (!bars) frames = RunCapture(analyzer, device, options, bands, nullptr);
    HlvStop(analyzer->Handle());

    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (frames == 0) {
        Complain("no audio arrived from " + device.Label() + " in " + std::to_string(static_cast<int>(seconds)) +
                 " s");
    } else if (bars) {
        std::printf("%ld frames in %.1f s from %s\n", frames, seconds, device.Label().c_str());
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
    if (options.version) {
        std::printf("halvane-meter %s\n", HALVANE_METER_VERSION);
        return 0;
    }
    return RunMeter(options);
}
