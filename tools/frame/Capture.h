// Capture for the tools, through the library's public interface as any host uses it:
// the device a --device value names, the start with the bars' bands, the frames, and
// when capture is lost, a new start once a second until it runs again.
#ifndef HALVANE_TOOLS_CAPTURE_H
#define HALVANE_TOOLS_CAPTURE_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BarBands.h"
#include "halvane.h"

namespace tools {

// One analyzer handle of the library: created (which lists the devices) and released with this object.
class AnalyzerHandle {
public:
    AnalyzerHandle() : handle_(HlvCreate()) {}
    ~AnalyzerHandle() { HlvRelease(handle_); }
    AnalyzerHandle(const AnalyzerHandle&) = delete;
    AnalyzerHandle& operator=(const AnalyzerHandle&) = delete;

    HlvHandle Handle() const { return handle_; }
    std::vector<std::string> DeviceNames() const;

private:
    HlvHandle handle_;
};

class Capture {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFrameSamples = 150;

    enum class Event { None, Lost, Back, Found };  // Found: what WaitFor waited for runs

    Capture();

    bool HasAnalyzer() const { return analyzer_->Handle() != nullptr; }
    std::vector<std::string> DeviceNames() const { return analyzer_->DeviceNames(); }
    // A new analyzer in place of this one, with a fresh listing; before Start only.
    void Relist() { analyzer_ = std::make_unique<AnalyzerHandle>(); }

    // Picks the device for `wanted` (see ChooseDevice); false with the reason in `error`.
    bool Choose(const std::string& wanted, std::string& error);
    // Where the device for `wanted` is not there yet (no server answering, the device
    // missing, or it cannot start): Watch looks for it once a second, on a fresh
    // listing each time, and starts it once it is there with the bands.
    void WaitFor(const std::string& wanted, const BarBands& bands, int sampleRate);
    bool Waiting() const { return waiting_; }
    // "default device" or the device's description.
    std::string Label() const;

    // The library prints a line on standard output when a start fails, inside the
    // start, where a full pipe or a stopped terminal would hold the program up. Given a
    // sink, every start runs with standard output pointed at a pipe of its own and hands
    // the sink what the library printed; without one the line reaches standard output.
    using LineSink = std::function<void(const std::string&)>;
    void SetLibraryOutput(LineSink sink) { libraryOutput_ = std::move(sink); }

    // Starts capture with the bands; false when it cannot.
    bool Start(const BarBands& bands, int sampleRate);

    // The next frame, when one waits.
    bool Frame(double* levels, double* decibels);

    // Whether capture runs; while it does not, starts it again once a second: the
    // default device on the same analyzer; a named device on a new analyzer whose fresh
    // listing has it by its description, else again on the same analyzer. Says what
    // changed.
    Event Watch(Clock::time_point now);
    bool Lost() const { return lost_; }

private:
    bool StartOn(const AnalyzerHandle& analyzer, int index) const;
    Event LookAgain();

    std::unique_ptr<AnalyzerHandle> analyzer_;
    int index_ = -1;           // in the listing of analyzer_
    std::string description_;  // empty for the default device
    const BarBands* bands_ = nullptr;
    int rate_ = 0;
    bool lost_ = false;
    bool waiting_ = false;
    std::string wanted_;  // what WaitFor waits for
    Clock::time_point nextRetry_{};
    LineSink libraryOutput_;
};

// Exit statuses both tools share.
constexpr int kExitWriteFailed = 1;
constexpr int kExitNoCapture = 2;

class Output;

// --list: one "INDEX: DESCRIPTION (WHAT)" line per device on `output`, WHAT saying
// what the device is (DeviceKinds). Returns the exit status, with the reason in
// `error` when it is not 0.
int ListDevices(const Capture& capture, Output& output, std::string& error);

// Where the platform has its audio libraries apart (Linux): a line for each that
// cannot be loaded, naming the Debian package that has it; empty when all can be.
std::string MissingAudioLibraries();

// What a tool asks of its start.
struct CaptureRequest {
    bool list = false;         // --list: list the devices and exit
    std::string wanted;        // --device's value
    const BarBands* bands = nullptr;
    int sampleRate = 44100;
    bool waitForDevice = false;  // a device that is not there is waited for, not an exit
    std::string app;             // --app's value: part of an application's name
};

// What a tool's start ends in: kRunning when capture runs on the device `wanted` names
// with the bands, or (with waitForDevice) when Watch is waiting for it; else the exit
// status (0 after the listing of --list, or when a stop was asked while waiting for an
// application). Every reason it has is handed to `say`, a line at a time, missing audio
// libraries before "no capture device". With `app` (--app), on the first application
// entry whose name contains it (ApplicationDevice): when none plays yet it says so once
// and lists afresh every 250 ms until one does.
constexpr int kRunning = -1;
int OpenCapture(Capture& capture, Output& output, const CaptureRequest& request,
                const std::function<void(const std::string&)>& say);

}  // namespace tools

#endif
