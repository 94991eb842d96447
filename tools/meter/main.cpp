// halvane-meter: a terminal meter over the library's public interface, and its first host.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "BarBands.h"
#include "BarLevels.h"
#include "BarView.h"
#include "Capture.h"
#include "Options.h"
#include "PacedLoop.h"
#include "Output.h"
#include "Signals.h"
#include "Startup.h"
#include "Terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitDrawFailed = 1;
// At 25 ms the loop draws about 40 times a second.
constexpr auto kRedrawPeriod = std::chrono::milliseconds(25);

void Complain(const std::string& message) { std::fprintf(stderr, "halvane-meter: %s\n", message.c_str()); }

// Frames per second over the last whole second.
class FrameRate {
public:
    explicit FrameRate(Clock::time_point start) : windowStart_(start) {}

    // RunCapture calls this on each pass, also with 0 frames, so the rate drops to 0 when audio
    // stops. The window closes on the first call at or after one second, so it can run slightly
    // long, and the count is not scaled for that. PerSecond stays 0 until the first window closes.
    void Count(long frames, Clock::time_point now) {
        inWindow_ += frames;
        if (now - windowStart_ >= std::chrono::seconds(1)) {
            perSecond_ = inWindow_;
            inWindow_ = 0;
            // The next window starts now rather than one second after the last start, so a long
            // stall is not followed by a run of very short windows.
            windowStart_ = now;
        }
    }
    long PerSecond() const { return perSecond_; }

private:
    Clock::time_point windowStart_;
    long inWindow_ = 0;
    long perSecond_ = 0;
};

std::string StatusLine(const std::string& device, const meter::Options& options, long totalFrames, long perSecond,
                       double secondsLeft, bool lost, double userGain) {
    std::string status = device + "  " + std::to_string(options.rate) + " Hz  " +
                         std::to_string(options.bars.size()) + " bands  ";
    // Loss comes before the frame counts. "waiting for audio" shows only until the first frame of
    // the run; a later pause reads 0 frames/s.
    if (lost)
        status += "capture lost: starting it again every second";
    else
        status += totalFrames == 0 ? std::string("waiting for audio") : std::to_string(perSecond) + " frames/s";
    if (options.scale == tools::ScaleKind::Gain) {
        char gain[32];
        std::snprintf(gain, sizeof gain, "  gain %+.0f dB", userGain);
        status += gain;
    }
    if (options.seconds > 0) {
        char left[32];
        // Rounded up, so 9.2 s reads 10 and 0 appears only when the time is up. The last draw can
        // come after the limit, hence the clamp for negative values.
        std::snprintf(left, sizeof left, "  %.0f s left", secondsLeft > 0 ? std::ceil(secondsLeft) : 0.0);
        status += left;
    }
    return status + "  q or Ctrl-C stops, + - gain";
}

// Appends to `line` without clearing it, so the caller empties it first. A silent bar prints as
// -200.0, the floor BarLevels uses.
void AppendDecibelsLine(const std::vector<double>& decibels, std::string& line) {
    char number[16];
    for (std::size_t i = 0; i < decibels.size(); ++i) {
        std::snprintf(number, sizeof number, "%.1f", decibels[i]);
        if (i > 0) line += ' ';
        line += number;
    }
    line += '\n';
}

// What RunCapture hands back to RunMeter, which looks at `writeFailed` before it considers the
// frame count.
struct Run {
    long frames = 0;
    bool writeFailed = false;
};

// Polls every redraw period until the time is up or a stop is asked for: first takes
// every frame that waits, then draws the bars once, on `screen`, or without one as a
// plain line when there were new frames. When capture is lost it starts it again
// every second.
Run RunCapture(tools::Capture& capture, const meter::Options& options, const tools::BarBands& bands, int beatBand,
               tools::Output& output, meter::ScreenSession* screen) {
    // The cast keeps this a fraction of a second: two integers would divide to 0 for a frame
    // shorter than a second.
    const double frameSeconds = static_cast<double>(tools::Capture::kFrameSamples) / options.rate;
    tools::BarLevels bars(bands, options.scale, options.gate, frameSeconds, beatBand);
    meter::PeakCaps caps(bars.Bars());
    const std::vector<double> centres = tools::Centres(options.bars);
    meter::BarView view(centres);
    std::string plainLine;
    // No real terminal measures 0 by 0, so the first draw counts as a resize and clears the
    // screen. Setting it back to this after a resume forces the same clearing.
    meter::TerminalSize lastSize{0, 0};

    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::duration<double>(options.seconds);
    // The limit counts in fractional seconds, which do not convert to the clock's whole ticks
    // without the explicit cast.
    if (options.seconds > 0) output.SetDeadline(start + std::chrono::duration_cast<Clock::duration>(limit));
    FrameRate rate(start);
    Run run;
    // The size is that of the analysed bands, not of the bars: a bar may have several bands, and
    // the beat band comes after them all.
    tools::PacedLoop loop(capture, bars, bands.Analysed().size(), frameSeconds, kRedrawPeriod, start);
    Clock::time_point lastRedraw = start;
    // A false from Write is not enough to call the run failed; Failed() decides, here and after
    // each draw.
    if (!screen && !output.Write(meter::PlainHeader(centres))) run.writeFailed = output.Failed();

    while (!run.writeFailed && !tools::StopRequested()) {
        if (screen) {
            // The order matters: the screen is given up before the process stops, so the shell
            // gets a usable terminal, and is taken back once it runs again.
            if (tools::TakeSuspendRequest()) {
                screen->Suspend();
                tools::SuspendNow();
                // Running again (or never stopped, in a group the shell does not control).
                screen->Resume();
                // Drops the continue notice that belongs to this suspension, or the next test
                // would resume the screen a second time.
                tools::TakeContinued();
                lastSize = {0, 0};
            }
            // Reached when the process was continued without a suspend request of its own, for
            // example after a SIGSTOP, which no program can catch. The terminal may have changed
            // meanwhile, so it is set up again.
            if (tools::TakeContinued()) {
                screen->Resume();
                lastSize = {0, 0};
            }
            const meter::Keys keys = screen->ReadKeys();
            if (keys.quit) break;
            bars.Gain().Nudge(keys.gainSteps * tools::GainControl::kStepDecibels);
        }

        const long fresh = loop.Drain();
        Clock::time_point now = Clock::now();
        run.frames += fresh;
        rate.Count(fresh, now);

        // With a screen these messages are held back, since text on standard error would land in
        // the picture; the status line reports the loss there.
        switch (loop.Watch(now)) {
            case tools::Capture::Event::Lost:
                if (!screen) Complain("capture lost on " + capture.Label() + "; starting it again every second");
                break;
            case tools::Capture::Event::Back:
                if (!screen) Complain("capture is back on " + capture.Label());
                break;
            case tools::Capture::Event::Found:
            case tools::Capture::Event::None: break;
        }
        // Read again so that time spent in Watch counts too. The peak caps move by the real time
        // since the last draw, not by the number of frames.
        now = Clock::now();
        caps.Update(bars.Heights().data(), std::chrono::duration<double>(now - lastRedraw).count());
        lastRedraw = now;

        bool wrote = true;
        if (screen) {
            const meter::TerminalSize size = meter::OutputSize();
            // After a resize the old picture may stick out past the new one.
            if (size.columns != lastSize.columns || size.rows != lastSize.rows) wrote = screen->Show("\x1b[2J");
            lastSize = size;
            const double secondsLeft = options.seconds - std::chrono::duration<double>(now - start).count();
            // A failed clear skips the picture, and both results meet in the one check below.
            wrote = wrote && screen->Show(view.Render(bars.Heights().data(), caps.Caps(), size,
                                                      StatusLine(capture.Label(), options, run.frames,
                                                                 rate.PerSecond(), secondsLeft, capture.Lost(),
                                                                 bars.Gain().UserGain())));
        } else if (fresh > 0) {
            plainLine.clear();
            // On the fixed scale a line averages all frames since the line before, so three fresh
            // frames give one line that covers all three. The other scales print the heights as
            // they stand after the newest frame.
            if (options.scale == tools::ScaleKind::Fixed)
                AppendDecibelsLine(bars.TakeMeanDecibels(), plainLine);
            else
                meter::AppendPlainLine(bars.Heights().data(), bars.Bars(), plainLine);
            wrote = output.Write(plainLine);
        }
        if (!wrote && output.Failed()) run.writeFailed = true;

        // Checked after drawing and before pacing, so the run does not wait out another period
        // once its time is up. A limit of 0 means no limit.
        if (options.seconds > 0 && Clock::now() - start >= limit) break;
        loop.Pace();
    }
    return run;
}

// `bands` is kept here for the whole run because BarLevels holds only a reference to it. Any
// result of OpenCapture other than kRunning becomes the exit code as it is.
int RunMeter(const meter::Options& options) {
    tools::Output output;
    tools::Capture capture;
    int beatBand = -1;
    const tools::BarBands bands = tools::PlanBands(options.bars, options.rate, beatBand);
    // Handlers first: a Ctrl-C from here on ends the loop and puts the terminal back.
    tools::CatchSignals();
    const int opened =
        tools::OpenCapture(capture, output, {options.list, options.device, &bands, options.rate, false, options.app}, Complain);
    if (opened != tools::kRunning) return opened;

    Run run;
    const Clock::time_point start = Clock::now();
    bool drawn = !options.plain && meter::OutputIsTerminal() && meter::TerminalTakesEscapes();
    // The inner block ends the screen session before anything below prints, so the messages reach
    // the restored terminal. If the session does not become active, `drawn` turns false and the
    // run falls back to plain lines.
    if (drawn) {
        meter::ScreenSession screen(output);
        drawn = screen.Active();
        if (drawn) run = RunCapture(capture, options, bands, beatBand, output, &screen);
    }
    if (!drawn) run = RunCapture(capture, options, bands, beatBand, output, nullptr);

    if (run.writeFailed) {
        Complain("cannot write to standard output: " + output.Error());
        return tools::kExitWriteFailed;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A run without audio is reported but still exits with 0. The cast cuts the time to whole
    // seconds, so 2.9 reads 2.
    if (run.frames == 0) {
        Complain("no audio arrived from " + capture.Label() + " in " + std::to_string(static_cast<int>(seconds)) +
                 " s");
    } else if (drawn) {
        // Printed only after a drawn run, so plain output holds nothing but its header and data
        // lines.
        std::printf("%ld frames in %.1f s from %s\n", run.frames, seconds, capture.Label().c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    meter::Options options;
    tools::Program program;
    program.name = "halvane-meter";
    program.version = HALVANE_METER_VERSION;
    // The callbacks share `options` by reference: what parsing stores is what the help, version
    // and run callbacks read. It lives in main and so outlasts StartProgram.
    program.parse = [&options](int count, const char* const* arguments, std::string& error) {
        return meter::ParseOptions(count, arguments, options, error);
    };
    program.helpWanted = [&options] { return options.help; };
    program.versionWanted = [&options] { return options.version; };
    program.usage = meter::UsageText;
    program.complain = Complain;
    program.run = [&options] {
        // Whatever fails while the bars are drawn (memory among it) unwinds through the
        // screen session, which puts the terminal back before the message.
        try {
            return RunMeter(options);
        } catch (const std::exception& failure) {
            // The text of bad_alloc's what() depends on the standard library and is often just a
            // type name, so it gets a readable message.
            Complain(std::string("cannot draw the bars: ") +
                     (dynamic_cast<const std::bad_alloc*>(&failure) ? "out of memory" : failure.what()));
            return kExitDrawFailed;
        }
    };
    return tools::StartProgram(program, argc, argv);
}
