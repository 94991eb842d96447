// The library's C boundary: every function checks its handle, forwards to the
// analyzer, and lets nothing escape but its result.
#include <new>

#include "analyzer/Analyzer.h"
#include "halvane.h"

using halvane::SpectrumAnalyzer;

namespace {

// A handle is the analyzer's own address, so null stays null; any other value must come from
// HlvCreate and not yet have gone to HlvRelease.
SpectrumAnalyzer* Analyzer(HlvHandle handle) { return reinterpret_cast<SpectrumAnalyzer*>(handle); }

// Runs `body` and turns anything thrown by a platform layer into `fallback`.
template <typename Result, typename Body>
Result Guarded(Result fallback, Body body) noexcept {
    // An exception leaving a noexcept function would end the host's process, so it stops here.
    // Bodies with nothing to report return 0 just to give Result a value.
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

}  // namespace

extern "C" {

HLV_API HlvHandle HlvCreate(void) noexcept {
    // Result is spelled out because nullptr alone would deduce nullptr_t. Failed allocation and a
    // throwing constructor both give null.
    return Guarded<HlvHandle>(nullptr, [] {
        return reinterpret_cast<HlvHandle>(new (std::nothrow) SpectrumAnalyzer());
    });
}

HLV_API void HlvRelease(HlvHandle handle) noexcept {
    Guarded(0, [&] {
        // Deleting null does nothing, so no check is needed; the destructor stops a running
        // capture first.
        delete Analyzer(handle);
        return 0;
    });
}

HLV_API int HlvGetNumDevs(HlvHandle handle) noexcept {
    SpectrumAnalyzer* a = Analyzer(handle);
    return a ? a->capture.deviceCount : 0;
}

HLV_API const char* HlvGetDevName(HlvHandle handle, int index) noexcept {
    SpectrumAnalyzer* a = Analyzer(handle);
    if (!a || index < 0 || index >= a->capture.deviceCount) return nullptr;
    // The analyzer owns the string, which lives until HlvRelease; null here can also mean its copy
    // ran out of memory.
    return a->capture.deviceNames[index];
}

HLV_API int HlvStart(HlvHandle handle, int deviceIndex, int sampleRate, int bandCount,
                     const double* frequencies) noexcept {
    SpectrumAnalyzer* a = Analyzer(handle);
    if (!a) return 0;
    return Guarded(0, [&] { return a->Start(deviceIndex, sampleRate, bandCount, frequencies); });
}

HLV_API int HlvStartEx(HlvHandle handle, int deviceIndex, int sampleRate, int bandCount,
                       const double* frequencies, const HlvOptions* options) noexcept {
    SpectrumAnalyzer* a = Analyzer(handle);
    if (!a) return 0;
    return Guarded(0, [&] {
        halvane::StartOptions chosen;
        // Read before Start is called, so a refused record leaves a running capture untouched.
        if (!halvane::ReadStartOptions(options, chosen)) return 0;
        return a->Start(deviceIndex, sampleRate, bandCount, frequencies, chosen);
    });
}

HLV_API void HlvStop(HlvHandle handle) noexcept {
    SpectrumAnalyzer* a = Analyzer(handle);
    if (!a) return;
    Guarded(0, [&] {
        // The bank and level trackers survive; the next start redesigns the bank, but the trackers
        // carry on.
        a->capture.Stop();
        return 0;
    });
}

HLV_API int HlvGetSpect(HlvHandle handle, double* levels) noexcept {
    SpectrumAnalyzer* a = Analyzer(handle);
    if (!a) return 0;
    return Guarded(0, [&] { return a->ComputeFrame(levels, a->frameSamples); });
}

HLV_API int HlvGetSpect2(HlvHandle handle, double* levels, int sampleCount) noexcept {
    SpectrumAnalyzer* a = Analyzer(handle);
    if (!a) return 0;
    // A count of 5000 takes 4096 samples and leaves the rest in the ring.
    return Guarded(0, [&] { return a->ComputeFrame(levels, sampleCount); });
}

HLV_API int HlvGetFrame(HlvHandle handle, double* levels, double* decibels, int sampleCount) noexcept {
    SpectrumAnalyzer* a = Analyzer(handle);
    if (!a) return 0;
    // Even with null levels the frame moves the trackers, and so shifts later levels.
    return Guarded(0, [&] { return a->ComputeFrame(levels, decibels, sampleCount); });
}

HLV_API int HlvGetState(HlvHandle handle) noexcept {
    SpectrumAnalyzer* a = Analyzer(handle);
    if (!a) return 0;
    // This polls the device and can itself mark the capture lost, after which frames return 0
    // until a new start.
    return Guarded(0, [&] { return a->State(); });
}

}  // extern "C"
