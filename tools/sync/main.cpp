// halvane-sync: the band levels of what the machine plays, sent to WLED controllers as
// audio sync packets and to visual tools as OSC, over the library's public interface.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BarBands.h"
#include "BarLevels.h"
#include "Capture.h"
#include "DelayLine.h"
#include "Destination.h"
#include "LineWriter.h"
#include "OscPacket.h"
#include "SyncBands.h"
#include "SyncOptions.h"
#include "UpdatePackets.h"
#include "Output.h"
#include "Signals.h"
#include "Startup.h"
#include "WledFields.h"
#include "WledPacket.h"
#include "web/WebServer.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitCannotListen = 3;
constexpr auto kTerminalStatusPeriod = std::chrono::milliseconds(250);
constexpr auto kPlainStatusPeriod = std::chrono::seconds(1);

// Lines that wait while standard output or standard error is held up (a full pipe, a
// terminal stopped with Ctrl-S); past these the oldest are dropped. Sending never waits
// for either.
constexpr std::size_t kStatusLinesWaiting = 4;
constexpr std::size_t kMessagesWaiting = 32;
// How long the last lines may take to go out once sending is over.
constexpr auto kLastLinesTime = std::chrono::seconds(1);

// True while the status line stands on the terminal: a message then takes its place
// first, and the line is drawn again below it.
bool statusOnTerminal = false;
// While the program sends, messages go through this.
tools::LineWriter* messages = nullptr;

void Complain(const std::string& message) {
    const std::string line =
        std::string(statusOnTerminal ? "\r\x1b[K" : "") + "halvane-sync: " + message + "\n";
    if (messages)
        messages->Post(line);
    else
        std::fputs(line.c_str(), stderr);
}

// Standard error through a LineWriter while it lives; its last lines get their time at
// the end.
class MessagesWhileSending {
public:
    MessagesWhileSending() : writer_(STDERR_FILENO, kMessagesWaiting) { messages = &writer_; }
    ~MessagesWhileSending() {
        messages = nullptr;
        writer_.Finish(Clock::now() + kLastLinesTime);
    }
    MessagesWhileSending(const MessagesWhileSending&) = delete;
    MessagesWhileSending& operator=(const MessagesWhileSending&) = delete;

private:
    tools::LineWriter writer_;
};

// One destination: its socket, and the updates held back for its delay.
class Outlet {
public:
    Outlet(const tools::sync::Destination& to, const std::string& outInterface, int delayMs)
        : sender_(to, outInterface), line_(std::chrono::milliseconds(delayMs)) {}

    // An update made at `now`: sent at once without a delay, else held until it is due.
    void Push(const std::vector<std::uint8_t>& bytes, Clock::time_point now) {
        if (line_.Delay() == Clock::duration::zero()) {
            Send(bytes);
        } else {
            line_.Hold(bytes, now);
        }
    }
    void SendDue(Clock::time_point now) {
        while (line_.TakeDue(now, due_)) Send(due_);
    }
    Clock::time_point NextDue() const { return line_.NextDue(); }
    // What is held is dropped: on exit the zeros that follow go at once.
    void Drop() { line_.Clear(); }
    void Send(const std::vector<std::uint8_t>& bytes) {
        std::string report;
        sender_.Send(bytes.data(), bytes.size(), report);
        if (!report.empty()) Complain(report);
    }

    const tools::sync::UdpSender& Sender() const { return sender_; }

private:
    tools::sync::UdpSender sender_;
    tools::sync::DelayLine line_;
    std::vector<std::uint8_t> due_;
};

// The destinations of one run: WLED's and OSC's, each with its packet, and the web
// server's streams.
class Senders {
public:
    Senders(const tools::sync::Options& options, const std::string& device, Clock::time_point start)
        : centres_(tools::Centres(options.bars)), packets_(centres_), start_(start) {
        if (options.wled)
            wled_ = std::make_unique<Outlet>(options.wledTo, options.outInterface, options.WledDelayMs());
        if (options.osc) osc_ = std::make_unique<Outlet>(options.oscTo, std::string(), options.OscDelayMs());
        if (options.web)
            web_ = std::make_unique<tools::sync::web::WebServer>(
                tools::sync::web::WebSettings{options.webAt, options.webOrigins, {centres_, device}});
    }

    // Listens for the web's clients, where --web asks for it.
    bool Start(std::string& error) { return !web_ || web_->Start(error); }

    // The web server's address, for the line that says where the page is.
    std::string WebAddress() const {
        if (!web_) return "";
        return web_->Address() + (web_->ServesNetwork() ? ", to the network" : "");
    }

    // The update of `bars` and WLED's own fields `values` at `now`; `lost` while capture is.
    void Send(tools::BarLevels& bars, const tools::WledValues& values, Clock::time_point now, bool lost) {
        const bool beat = bars.TakeBeat();
        if (wled_) wled_->Push(packets_.Wled(bars, values, beat), now);
        if (osc_) osc_->Push(packets_.Osc(bars, beat), now);
        if (web_) Publish(bars.Heights(), bars.Decibels(), bars.Volume(), beat, lost, now);
    }

    // Sends what the delays held and is due at `now`.
    void SendDue(Clock::time_point now) {
        if (wled_) wled_->SendDue(now);
        if (osc_) osc_->SendDue(now);
    }
    Clock::time_point NextDue() const {
        const Clock::time_point wled = wled_ ? wled_->NextDue() : Clock::time_point::max();
        const Clock::time_point osc = osc_ ? osc_->NextDue() : Clock::time_point::max();
        return wled < osc ? wled : osc;
    }

    // The end of the run: every destination drops what it holds and gets zeros at
    // once, so that nothing stays lit.
    void Finish() {
        if (wled_) {
            wled_->Drop();
            wled_->Send(packets_.WledZeros());
        }
        if (osc_) {
            osc_->Drop();
            osc_->Send(packets_.OscZeros());
        }
        if (web_) {
            const std::vector<double> zeros(centres_.size(), 0.0), floor(centres_.size(), -200.0);
            Publish(zeros, floor, 0.0, false, false, Clock::now());
        }
    }

    std::string Summary() const {
        std::string text;
        if (wled_)
            text += "WLED " + wled_->Sender().Where().Text() + " " + std::to_string(wled_->Sender().Sent());
        if (osc_)
            text += std::string(text.empty() ? "" : "  ") + "OSC " + osc_->Sender().Where().Text() + " " +
                    std::to_string(osc_->Sender().Sent());
        if (!text.empty()) text += " sent";
        if (web_) text += std::string(text.empty() ? "" : "  ") + web_->Summary();
        return text;
    }

private:
    // The web's streams get each update at once: --delay is for lights beside speakers.
    void Publish(const std::vector<double>& heights, const std::vector<double>& decibels, double level,
                 bool beat, bool lost, Clock::time_point now) {
        update_.seq = updates_++;
        update_.seconds = std::chrono::duration<double>(now - start_).count();
        update_.bands.assign(heights.begin(), heights.end());
        update_.decibels.assign(decibels.begin(), decibels.end());
        update_.level = level;
        update_.beat = beat;
        update_.lost = lost;
        web_->Publish(update_);
    }

    std::unique_ptr<Outlet> wled_, osc_;
    std::vector<double> centres_;
    tools::sync::UpdatePackets packets_;
    Clock::time_point start_;
    std::unique_ptr<tools::sync::web::WebServer> web_;
    tools::sync::web::LevelsUpdate update_;
    long updates_ = 0;
};

std::string StatusLine(const tools::Capture& capture, const Senders& senders, const tools::BarLevels& bars,
                       const std::vector<tools::Bar>& layout) {
    std::string status = capture.Label() + "  " + senders.Summary() + "  ";
    if (capture.Waiting()) return status + "no capture device yet: looking every second";
    if (capture.Lost()) return status + "capture lost: starting it again every second";
    const int loudest = bars.LoudestBar();
    if (loudest < 0) return status + "silence";
    char text[64];
    std::snprintf(text, sizeof text, "loudest %s Hz %.0f dB", tools::BandLabel(layout[loudest].centre).c_str(),
                  bars.Decibels()[loudest]);
    return status + text;
}

// The first line of the plain status lines: '#' and each band's label, as the meter's
// --plain output begins, so a script knows the layout it is sent.
std::string BandsLine(const std::vector<tools::Bar>& layout) {
    std::string line = "#";
    for (const tools::Bar& bar : layout) line += " " + tools::BandLabel(bar.centre);
    return line + "\n";
}

// The status line over the one before, on a terminal: back to the line's start, the
// text, and what is left of the last one cleared (with blanks on Windows, whose older
// consoles take no escape codes).
std::string InPlace(const std::string& status, std::size_t& shownLength) {
#ifdef _WIN32
    std::string line = "\r" + status;
    if (status.size() < shownLength) line.append(shownLength - status.size(), ' ');
    shownLength = status.size();
    return line;
#else
    shownLength = status.size();
    return "\r" + status + "\x1b[K";
#endif
}

// How long without a frame, while capture is not lost, makes a pause (a suspended sink,
// a stalled server): the levels then read zeros rather than freeze the strip lit.
constexpr auto kPauseAfter = std::chrono::milliseconds(250);
// How often the loop looks for frames: capture delivers a fragment every 5 ms or so.
constexpr auto kPollPeriod = std::chrono::milliseconds(1);

int RunSync(const tools::sync::Options& options) {
    tools::Output output;
    tools::Capture capture;
    const tools::SyncBands plan = tools::PlanSyncBands(options.bars, options.rate);
    const tools::BarBands& bands = plan.bands;
    tools::CatchSignals();
    MessagesWhileSending whileSending;
    tools::LineWriter status(STDOUT_FILENO, kStatusLinesWaiting);
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    // The library's line about a failed start is a message, on standard error: never
    // among the status lines.
    capture.SetLibraryOutput([](const std::string& text) {
        if (messages) messages->Post(statusOnTerminal ? "\r\x1b[K" + text : text);
    });
    // A device that is not there yet (a service started before the sound server) is
    // waited for, as after a loss.
    const int opened =
        tools::OpenCapture(capture, output, {options.list, options.device, &bands, options.rate, true, options.app}, Complain);
    if (opened != tools::kRunning) {
        status.Finish(Clock::now() + kLastLinesTime);
        return opened;
    }
    std::string error;

    const double frameSeconds = static_cast<double>(tools::Capture::kFrameSamples) / options.rate;
    tools::BarLevels bars(bands, tools::ScaleKind::Gain, options.gate, frameSeconds, plan.beatBand,
                          tools::Envelope(options.attackSeconds, options.decaySeconds));
    tools::WledFields fields(plan, options.gate);
    const Clock::time_point start = Clock::now();
    Senders senders(options, capture.Label(), start);
    if (!senders.Start(error)) {
        Complain(error);
        return kExitCannotListen;
    }
    if (!options.quiet && options.web) Complain("the page is at " + senders.WebAddress());

#ifndef _WIN32
    statusOnTerminal = terminal && !options.quiet && isatty(STDERR_FILENO) == 1;
#endif
    const auto limit =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    const double periodSeconds = 1.0 / options.fps;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(periodSeconds));
    // Updates follow the audio: one each time the frames analysed since the last one
    // cover a period, sent as soon as the frame that completes it has been analysed. Two
    // never go out closer than half a period, so capture's fragments arriving in a burst
    // send no burst; while no audio comes, updates follow the clock. (The meter's paced
    // loop waits for its period instead: a redraw a frame late costs nothing.)
    const double updateSamples = periodSeconds * options.rate;
    double pendingSamples = 0;
    bool due = false;
    Clock::time_point lastFrame = start, lastSent = start - period, nextStatus = start;
    std::vector<double> levels(bands.Analysed().size(), 0.0), decibels(bands.Analysed().size(), -200.0);
    std::size_t shownLength = 0;
    if (!options.quiet && !terminal) status.Post(BandsLine(options.bars));

    const auto send = [&](Clock::time_point now) {
        senders.Send(bars, fields.Update(periodSeconds), now, capture.Lost());
        lastSent = now;
        due = false;
    };

    while (!status.Failed() && !tools::StopRequested()) {
        long fresh = 0;
        while (capture.Frame(levels.data(), decibels.data())) {
            bars.Frame(levels.data(), decibels.data());
            fields.Frame(decibels.data(), frameSeconds);
            pendingSamples += tools::Capture::kFrameSamples;
            if (pendingSamples >= updateSamples) {
                pendingSamples -= updateSamples;
                // After a stall the backlog is analysed at once, but sent as one update.
                if (pendingSamples >= updateSamples) pendingSamples = std::fmod(pendingSamples, updateSamples);
                due = true;
            }
            const Clock::time_point now = Clock::now();
            if (due && now - lastSent >= period / 2) send(now);
            // Held updates leave on time however long the analysis takes.
            if (now >= senders.NextDue()) senders.SendDue(now);
            // Where the analysis is slower than the capture (a high rate, a slow machine)
            // the rest of the loop still runs.
            if (++fresh % 64 == 0) break;
        }
        Clock::time_point now = Clock::now();
        if (fresh > 0) lastFrame = now;
        switch (capture.Watch(now)) {
            case tools::Capture::Event::Lost:
                Complain("capture lost on " + capture.Label() + "; sending zeros, starting it again every second");
                break;
            case tools::Capture::Event::Back:
                Complain("capture is back on " + capture.Label());
                lastFrame = now;
                break;
            case tools::Capture::Event::Found:
                Complain("capture runs on " + capture.Label());
                lastFrame = now;
                break;
            case tools::Capture::Event::None: break;
        }
        if (capture.Lost() || now - lastFrame >= kPauseAfter) {
            // A loss or a pause: zeros, on the clock.
            bars.Zero();
            fields.Zero();
            pendingSamples = 0;
            if (now - lastSent >= period) send(now);
        } else if ((due && now - lastSent >= period / 2) || now - lastSent >= period + period / 2) {
            // Audio that comes late (a stalled server, before it counts as a pause)
            // holds the levels, but the updates keep their pace.
            send(now);
        }
        senders.SendDue(now);

        if (!options.quiet && now >= nextStatus) {
            // Posted, never waited for: a reader that stops reading loses status lines.
            const std::string line = StatusLine(capture, senders, bars, options.bars);
            status.Post(terminal ? InPlace(line, shownLength) : line + "\n");
            nextStatus = now + (terminal ? kTerminalStatusPeriod : kPlainStatusPeriod);
        }
        if (options.seconds > 0 && now - start >= limit) break;
        std::this_thread::sleep_for(kPollPeriod);
    }
    senders.Finish();
    if (!options.quiet && terminal) status.Post("\n");
    status.Finish(Clock::now() + kLastLinesTime);
    if (status.Failed()) {
        Complain("cannot write to standard output: " + status.Error());
        return tools::kExitWriteFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tools::sync::Options options;
    tools::Program program;
    program.name = "halvane-sync";
    program.version = HALVANE_SYNC_VERSION;
    program.parse = [&options](int count, const char* const* arguments, std::string& error) {
        return tools::sync::ParseOptions(count, arguments, tools::sync::DefaultConfigFile(), options, error);
    };
    program.helpWanted = [&options] { return options.help; };
    program.versionWanted = [&options] { return options.version; };
    program.usage = tools::sync::UsageText;
    program.complain = Complain;
    program.run = [&options] { return RunSync(options); };
    return tools::StartProgram(program, argc, argv);
}
