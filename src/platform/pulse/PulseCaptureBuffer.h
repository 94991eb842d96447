// A capture buffer: a record stream of 16-bit PCM at the requested rate in the source's
// own channels (the server converts the format and the rate), which the client
// library's thread mixes (ChannelMix.h) into a ring of the requested size.
//
// On an application's device it follows the application rather than one stream: a
// record stream of two channels on the monitor of the sink the application plays
// into, limited to the application's stream that began last
// (pa_stream_set_monitor_stream). The buffer watches the server's playback streams and,
// when that stream ends or another of the application begins, moves to the newest
// one, with no call from the host. While the application plays nothing no frames
// arrive; only the loss of the connection is a loss.
#pragma once

#include <string>
#include <vector>

#include "platform/pulse/PulseApplications.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/shared/RingCaptureBuffer.h"

namespace halvane::pulse {

class PulseCaptureDevice;

class PulseCaptureBuffer final : public platform::RingCaptureBuffer {
public:
    // Checks the description, makes the ring and connects the stream, corked. DS_OK
    // and a buffer with one reference (which holds one on `device`), or a failure
    // code and no buffer.
    static HRESULT Open(PulseCaptureDevice* device, const DSCBUFFERDESC* desc, PulseCaptureBuffer** buffer);

    ULONG Release() override;
    // Only looping capture is offered: flags must hold DSCBSTART_LOOPING.
    HRESULT Start(DWORD flags) override;
    HRESULT Stop() override;

private:
    explicit PulseCaptureBuffer(PulseCaptureDevice* device);
    ~PulseCaptureBuffer();

    // Connects a stream in the source's own channels; `wanted` are the ring's (1 or 2).
    HRESULT Connect(uint32_t sampleRate, unsigned wanted);
    // On an application's device: watches the playback streams and follows the
    // application's newest one (Follow). DS_OK once the first look has been taken,
    // whether or not the application plays.
    HRESULT ConnectApplication(uint32_t sampleRate, unsigned wanted);

    // With the loop locked: asks the server for its playback streams and sinks, and
    // follows the application once both have answered; asked again while a question
    // is out, it asks once more after it.
    void Refresh();
    // With the loop locked: records from the application's newest stream among
    // `streams_`, or from none where it plays none.
    void Follow();
    // With the loop locked: a stream on the monitor of `sink`, limited to `stream`.
    void Attach(uint32_t stream, uint32_t sink);
    void Detach();
    // The record stream's format, with the loop locked or before it runs.
    pa_sample_spec SampleSpec(unsigned channels) const;
    bool Cork(bool cork);
    // The server or the source has gone: every operation fails from then on.
    bool Gone() const override;

    static void OnState(pa_stream* stream, void* self);
    static void OnReadable(pa_stream* stream, size_t bytes, void* self);
    static void OnEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void OnPlaybackStream(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
    static void OnSink(pa_context* context, const pa_sink_info* info, int eol, void* self);

    PulseCaptureDevice* device_;
    PulseConnection& connection_;
    pa_stream* stream_ = nullptr;
    // Whether arriving data goes into the ring; changed and read with the loop locked.
    bool running_ = false;

    // An application's device only; all used with the loop locked.
    std::string application_;
    uint32_t rate_ = 0;
    // The stream followed and its sink; PA_INVALID_INDEX while none.
    uint32_t followed_ = PA_INVALID_INDEX;
    uint32_t followedSink_ = PA_INVALID_INDEX;
    // Whether the record stream of the one followed has been ready.
    bool ready_ = false;
    // The questions out, and what their answers have brought so far.
    pa_operation* streamsAsked_ = nullptr;
    pa_operation* sinksAsked_ = nullptr;
    bool askAgain_ = false;
    bool looked_ = false;
    bool answerFailed_ = false;
    std::vector<PlaybackStream> streams_;
    std::vector<std::pair<uint32_t, std::string>> monitors_;  // sink, the name of its monitor
};

}  // namespace halvane::pulse
