#include "platform/pulse/PulseCaptureBuffer.h"

#include <cstddef>
#include <exception>
#include <new>
#include <string>

#include "platform/pulse/PulseCaptureDevice.h"

namespace halvane::pulse {

namespace {

// Left to itself the server delivers two seconds at a time; live levels need about
// one fragment of 5 ms: a level sent within a few ms of the sound reaching the server.
constexpr pa_usec_t kFragment = 5 * PA_USEC_PER_MSEC;

// Starts as false, so a request that the server never answers counts as refused.
struct Outcome {
    bool success = false;
};

void OnSuccess(pa_stream* /*stream*/, int success, void* outcome) {
    static_cast<Outcome*>(outcome)->success = success != 0;
}

}  // namespace

PulseCaptureBuffer::PulseCaptureBuffer(PulseCaptureDevice* device)
    : device_(device), connection_(device->Connection()) {
    device_->AddRef();
}

PulseCaptureBuffer::~PulseCaptureBuffer() {
    {
        PulseConnection::Lock lock(connection_);
        if (!application_.empty()) {
            // No callback of the watch may run once the buffer has gone.
            pa_context_set_subscribe_callback(connection_.Context(), nullptr, nullptr);
            for (pa_operation** asked : {&streamsAsked_, &sinksAsked_}) {
                if (!*asked) continue;
                pa_operation_cancel(*asked);
                pa_operation_unref(*asked);
                *asked = nullptr;
            }
        }
        Detach();
    }
    device_->Release();
}

HRESULT PulseCaptureBuffer::Open(PulseCaptureDevice* device, const DSCBUFFERDESC* desc,
                                 PulseCaptureBuffer** buffer) {
    *buffer = nullptr;
    const HRESULT valid = platform::CheckBufferDescription(desc, PA_RATE_MAX);
    if (valid != DS_OK) return valid;
    if (device->Connection().Lost()) return DSERR_NODRIVER;

    auto* made = new (std::nothrow) PulseCaptureBuffer(device);
    if (!made) return DSERR_OUTOFMEMORY;
    if (!made->AllocateRing(desc->dwBufferBytes)) {
        made->Release();
        return DSERR_OUTOFMEMORY;
    }
    const DWORD rate = desc->lpwfxFormat->nSamplesPerSec;
    const WORD channels = desc->lpwfxFormat->nChannels;
    const HRESULT connected = device->ApplicationName().empty() ? made->Connect(rate, channels)
                                                                 : made->ConnectApplication(rate, channels);
    if (connected != DS_OK) {
        made->Release();
        return connected;
    }
    *buffer = made;
    return DS_OK;
}

pa_sample_spec PulseCaptureBuffer::SampleSpec(unsigned channels) const {
    pa_sample_spec sampleSpec;
    sampleSpec.format = PA_SAMPLE_S16LE;
    sampleSpec.rate = rate_;
    sampleSpec.channels = static_cast<uint8_t>(channels);
    return sampleSpec;
}

HRESULT PulseCaptureBuffer::Connect(uint32_t sampleRate, unsigned wanted) {
    rate_ = sampleRate;
    pa_sample_spec sampleSpec = SampleSpec(1);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragment, &sampleSpec));

    const std::string& source = device_->SourceName();
    // A chosen source is kept: when it goes, the stream fails rather than moving on to
    // another source. The default one may follow the server's default. The source's
    // own channels: the library mixes them itself, the same on every server.
    pa_stream_flags_t flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_FIX_CHANNELS);
    if (!source.empty()) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);

    PulseConnection::Lock lock(connection_);
    stream_ = pa_stream_new(connection_.Context(), "Capture", &sampleSpec, nullptr);
    if (!stream_) return connection_.Lost() ? DSERR_NODRIVER : DSERR_OUTOFMEMORY;
    pa_stream_set_state_callback(stream_, &PulseCaptureBuffer::OnState, this);
    pa_stream_set_read_callback(stream_, &PulseCaptureBuffer::OnReadable, this);
    if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attr, flags) < 0)
        return DSERR_NODRIVER;

    pa_stream* stream = stream_;
    const bool ready = connection_.WaitFor(
        [stream] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kRequestTimeout);
    if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY) return DSERR_NODRIVER;

    // What the server delivers: the format and rate asked, in the source's channels.
    const pa_sample_spec* actual = pa_stream_get_sample_spec(stream_);
    if (!actual || actual->format != PA_SAMPLE_S16LE || actual->channels == 0) return DSERR_BADFORMAT;
    DeliverFrom(actual->rate, wanted, actual->channels);
    return DS_OK;
}

HRESULT PulseCaptureBuffer::ConnectApplication(uint32_t sampleRate, unsigned wanted) {
    rate_ = sampleRate;
    application_ = device_->ApplicationName();
    // Two channels whatever the sink has, which the server makes of the sink's, so that
    // the ring's format holds from one followed stream to the next; the library mixes
    // them as it mixes every device's.
    DeliverFrom(sampleRate, wanted, 2);

    PulseConnection::Lock lock(connection_);
    pa_context_set_subscribe_callback(connection_.Context(), &PulseCaptureBuffer::OnEvent, this);
    if (!connection_.Finish(pa_context_subscribe(connection_.Context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr,
                                                 nullptr)))
        return DSERR_NODRIVER;
    Refresh();
    if (!connection_.WaitFor([this] { return looked_; }, kRequestTimeout)) return DSERR_NODRIVER;
    return DS_OK;
}

void PulseCaptureBuffer::Refresh() {
    if (streamsAsked_ || sinksAsked_) {
        askAgain_ = true;
        return;
    }
    askAgain_ = false;
    answerFailed_ = false;
    streams_.clear();
    monitors_.clear();
    pa_context* context = connection_.Context();
    // The server answers in order: once the sinks are in, so are the streams.
    streamsAsked_ = pa_context_get_sink_input_info_list(context, &PulseCaptureBuffer::OnPlaybackStream, this);
    sinksAsked_ = pa_context_get_sink_info_list(context, &PulseCaptureBuffer::OnSink, this);
    if (streamsAsked_ && sinksAsked_) return;
    for (pa_operation** asked : {&streamsAsked_, &sinksAsked_}) {
        if (!*asked) continue;
        pa_operation_cancel(*asked);
        pa_operation_unref(*asked);
        *asked = nullptr;
    }
    // The connection has failed: Gone says so.
    looked_ = true;
    connection_.Wake();
}

void PulseCaptureBuffer::OnEvent(pa_context* /*context*/, pa_subscription_event_type_t type, uint32_t /*index*/,
                                 void* self) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    static_cast<PulseCaptureBuffer*>(self)->Refresh();
}

void PulseCaptureBuffer::OnPlaybackStream(pa_context* /*context*/, const pa_sink_input_info* info, int eol,
                                          void* self) {
    auto* buffer = static_cast<PulseCaptureBuffer*>(self);
    if (eol < 0) buffer->answerFailed_ = true;
    if (info && !TakePlaybackStream(info, buffer->streams_)) buffer->answerFailed_ = true;
    if (eol && buffer->streamsAsked_) {
        pa_operation_unref(buffer->streamsAsked_);
        buffer->streamsAsked_ = nullptr;
    }
}

void PulseCaptureBuffer::OnSink(pa_context* /*context*/, const pa_sink_info* info, int eol, void* self) {
    auto* buffer = static_cast<PulseCaptureBuffer*>(self);
    if (eol < 0) buffer->answerFailed_ = true;
    if (info && info->monitor_source_name) {
        try {
            buffer->monitors_.emplace_back(info->index, info->monitor_source_name);
        } catch (const std::exception&) {
            buffer->answerFailed_ = true;
        }
    }
    if (!eol) return;
    if (buffer->sinksAsked_) {
        pa_operation_unref(buffer->sinksAsked_);
        buffer->sinksAsked_ = nullptr;
    }
    // A partial answer could show a stream as ended that plays on: what is followed is
    // kept, and the next event asks again.
    if (!buffer->answerFailed_) buffer->Follow();
    buffer->looked_ = true;
    buffer->connection_.Wake();
    if (buffer->askAgain_) buffer->Refresh();
}

void PulseCaptureBuffer::Follow() {
    uint32_t stream = PA_INVALID_INDEX;
    uint32_t sink = PA_INVALID_INDEX;
    for (const Application& application : PlayingApplications(streams_)) {
        if (application.name != application_) continue;
        stream = application.stream;
        sink = application.sink;
    }
    const bool recording = stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    if (recording && stream == followed_ && sink == followedSink_) return;
    Detach();
    if (stream != PA_INVALID_INDEX) Attach(stream, sink);
}

void PulseCaptureBuffer::Attach(uint32_t stream, uint32_t sink) {
    const std::string* monitor = nullptr;
    for (const auto& entry : monitors_)
        if (entry.first == sink) monitor = &entry.second;
    if (!monitor) return;

    const pa_sample_spec sampleSpec = SampleSpec(2);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragment, &sampleSpec));
    // Never corked: Start and Stop only say whether what arrives goes into the ring,
    // since a stream made here may not be ready when the host starts or stops.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);

    stream_ = pa_stream_new(connection_.Context(), "Capture", &sampleSpec, nullptr);
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, &PulseCaptureBuffer::OnState, this);
    pa_stream_set_read_callback(stream_, &PulseCaptureBuffer::OnReadable, this);
    if (pa_stream_set_monitor_stream(stream_, stream) < 0 ||
        pa_stream_connect_record(stream_, monitor->c_str(), &attr, flags) < 0) {
        Detach();
        return;
    }
    followed_ = stream;
    followedSink_ = sink;
    ready_ = false;
}

void PulseCaptureBuffer::Detach() {
    followed_ = followedSink_ = PA_INVALID_INDEX;
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

// No count is kept: the buffer has a single reference, so the first Release deletes it.
ULONG PulseCaptureBuffer::Release() {
    delete this;
    return 0;
}

bool PulseCaptureBuffer::Gone() const {
    return connection_.Lost() || RingCaptureBuffer::Gone();
}


HRESULT PulseCaptureBuffer::Start(DWORD flags) {
    if (!(flags & DSCBSTART_LOOPING)) return DSERR_INVALIDPARAM;
    if (Gone()) return DSERR_NODRIVER;
    PulseConnection::Lock lock(connection_);
    if (running_) return DS_OK;
    running_ = true;
    if (!application_.empty()) return DS_OK;
    if (!Cork(false)) {
        running_ = false;
        return Gone() ? DSERR_NODRIVER : DSERR_GENERIC;
    }
    return DS_OK;
}

HRESULT PulseCaptureBuffer::Stop() {
    PulseConnection::Lock lock(connection_);
    if (!running_) return DS_OK;
    // From here on arriving data is dropped, whatever the server answers.
    running_ = false;
    if (Gone() || !application_.empty()) return DS_OK;
    return Cork(true) ? DS_OK : DSERR_GENERIC;
}

// The caller holds the loop lock. The outcome lives on this stack, which is sound because Finish
// cancels a request that outlasts its wait, so OnSuccess is not called later. Success needs both
// an answer and the server's consent.
bool PulseCaptureBuffer::Cork(bool cork) {
    Outcome outcome;
    const bool finished = connection_.Finish(pa_stream_cork(stream_, cork ? 1 : 0, &OnSuccess, &outcome));
    return finished && outcome.success;
}

void PulseCaptureBuffer::OnState(pa_stream* stream, void* self) {
    auto* buffer = static_cast<PulseCaptureBuffer*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) buffer->ready_ = true;
    if (!PA_STREAM_IS_GOOD(state)) {
        // Failed: the source has gone or the server killed the stream. Following an
        // application, the stream it was limited to has ended (or moved): the streams
        // are looked at again, and the application's next one followed. One that
        // failed before it ever ran is not tried again before the next event, so
        // that a server that refuses it is not asked over and over.
        if (buffer->application_.empty()) buffer->MarkGone();
        else if (buffer->ready_) buffer->Refresh();
    }
    buffer->connection_.Wake();
}

void PulseCaptureBuffer::OnReadable(pa_stream* stream, size_t /*bytes*/, void* self) {
    auto* buffer = static_cast<PulseCaptureBuffer*>(self);
    const void* data = nullptr;
    size_t length = 0;
    const size_t frameBytes = buffer->DeviceFrameBytes();
    while (pa_stream_peek(stream, &data, &length) == 0 && length > 0) {
        // No data with a length is a hole in the recording: silence there. The server
        // hands out whole frames.
        if (buffer->running_) {
            if (data) buffer->WriteFrames(static_cast<const int16_t*>(data), length / frameBytes);
            else buffer->WriteSilence(length / frameBytes);
        }
        pa_stream_drop(stream);
    }
}

}  // namespace halvane::pulse
