#include "platform/pulse/PulseCaptureBuffer.h"

#include <cstddef>
#include <new>
#include <string>

#include "platform/pulse/PulseCaptureDevice.h"

namespace halvane::pulse {

namespace {

// Left to itself the server delivers two seconds at a time; live levels need about
// one fragment of 5 ms: a level sent within a few ms of the sound reaching the server.
constexpr pa_usec_t kFragment = 5 * PA_USEC_PER_MSEC;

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
    if (stream_) {
        PulseConnection::Lock lock(connection_);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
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
    const HRESULT connected = made->Connect(desc->lpwfxFormat->nSamplesPerSec, desc->lpwfxFormat->nChannels);
    if (connected != DS_OK) {
        made->Release();
        return connected;
    }
    *buffer = made;
    return DS_OK;
}

HRESULT PulseCaptureBuffer::Connect(uint32_t sampleRate, unsigned wanted) {
    pa_sample_spec sampleSpec;
    sampleSpec.format = PA_SAMPLE_S16LE;
    sampleSpec.rate = sampleRate;
    sampleSpec.channels = 1;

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
    if (Gone()) return DS_OK;
    return Cork(true) ? DS_OK : DSERR_GENERIC;
}

bool PulseCaptureBuffer::Cork(bool cork) {
    Outcome outcome;
    const bool finished = connection_.Finish(pa_stream_cork(stream_, cork ? 1 : 0, &OnSuccess, &outcome));
    return finished && outcome.success;
}

void PulseCaptureBuffer::OnState(pa_stream* stream, void* self) {
    auto* buffer = static_cast<PulseCaptureBuffer*>(self);
    // Failed: the source has gone or the server killed the stream.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        buffer->MarkGone();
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
