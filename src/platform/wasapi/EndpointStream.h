// A shared-mode WASAPI capture stream on one endpoint, opened the same way for the
// listing's probe, for the check when a capture buffer is made, and for the capture
// thread. Runs inside a multithreaded COM apartment of the library's own.
#pragma once

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdint>
#include <string>

#include "platform/seam/DirectSoundCapture.h"
#include "platform/shared/DownMix.h"

namespace halvane::wasapi {

// How a stream is opened. The library opens render endpoints with both set; the
// tests also open capture endpoints without the loopback flag, and skip the
// converted format to reach the mix-format path where the endpoint would convert.
struct StreamOptions {
    bool loopback = true;
    bool askConverted = true;
};

class EndpointStream {
public:
    EndpointStream() = default;
    ~EndpointStream() { Close(); }

    EndpointStream(const EndpointStream&) = delete;
    EndpointStream& operator=(const EndpointStream&) = delete;

    // Asks for 16-bit samples in the endpoint's own channels at `rate` with the
    // endpoint's own conversion; where the endpoint refuses, takes its mix format,
    // which the caller converts. Then gets the capture service. Not started.
    HRESULT Open(const std::wstring& endpointId, const StreamOptions& options, uint32_t rate);
    void Close();

    IAudioClient* Client() const { return client_; }
    IAudioCaptureClient* Capture() const { return capture_; }

    // Whether the stream delivers 16-bit samples at the rate asked, in Layout()'s
    // channels; otherwise frames of Layout() at Rate().
    bool Converted() const { return converted_; }
    const platform::FrameLayout& Layout() const { return layout_; }
    uint32_t Rate() const { return rate_; }
    // Frames the endpoint's buffer holds.
    uint32_t BufferFrames() const { return bufferFrames_; }

private:
    IMMDevice* device_ = nullptr;
    IAudioClient* client_ = nullptr;
    IAudioCaptureClient* capture_ = nullptr;
    bool converted_ = false;
    platform::FrameLayout layout_ = {platform::SampleEncoding::Int16, 1, 2};
    uint32_t rate_ = 0;
    uint32_t bufferFrames_ = 0;
};

// What the listing asks of a render endpoint before it lists its loopback entry: the
// stream opens and starts (some systems accept the loopback flag and fail only later).
bool LoopbackOpens(const std::wstring& endpointId);

// The frame layout of a stream format, or false for one the library cannot read.
bool LayoutOf(const WAVEFORMATEX* format, platform::FrameLayout& layout);

}  // namespace halvane::wasapi
