#include "platform/wasapi/WasapiCaptureBuffer.h"

#include <objbase.h>

#include <cstring>
#include <exception>
#include <vector>

#include "platform/shared/ChannelMix.h"
#include "platform/shared/DownMix.h"
#include "platform/shared/Resampler.h"
#include "platform/wasapi/Apartment.h"

namespace halvane::wasapi {

namespace {

constexpr DWORD kMaxRate = 768000;

}  // namespace

// What a capture thread and the Start that made it share: whoever lets go last frees it.
struct WasapiCaptureBuffer::Session {
    WasapiCaptureBuffer* buffer;
    uint32_t number;
    HMODULE module;
    HANDLE opened;
    std::atomic<HRESULT> result{E_FAIL};
    std::atomic<int> holders{2};

    void Drop() {
        if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            CloseHandle(opened);
            delete this;
        }
    }
};

WasapiCaptureBuffer::WasapiCaptureBuffer(IDirectSoundCapture* device, std::wstring endpointId,
                                         const StreamOptions& options, DWORD rate, unsigned wanted,
                                         unsigned endpointChannels)
    : device_(device), endpointId_(std::move(endpointId)), options_(options) {
    // Always 16-bit at the rate asked, in the channels asked that the endpoint has:
    // the thread converts whatever arrives and mixes the endpoint's channels.
    DeliverFrom(rate, wanted, endpointChannels);
    device_->AddRef();
}

WasapiCaptureBuffer::~WasapiCaptureBuffer() { device_->Release(); }

HRESULT WasapiCaptureBuffer::Open(IDirectSoundCapture* device, const std::wstring& endpointId,
                                  const StreamOptions& options, LPCDSCBUFFERDESC desc,
                                  LPDIRECTSOUNDCAPTUREBUFFER* buffer) {
    *buffer = nullptr;
    const HRESULT valid = platform::CheckBufferDescription(desc, kMaxRate);
    if (valid != DS_OK) return valid;
    const DWORD rate = desc->lpwfxFormat->nSamplesPerSec;

    // The stream must open in this format before the capture device is told it can
    // start: it judges Start by nothing but the format.
    // The work holds copies: it may outlive an open that does not answer in time.
    const HRESULT opens = RunInApartment([endpointId, options, rate]() -> HRESULT {
        EndpointStream stream;
        const HRESULT result = stream.Open(endpointId, options, rate);
        if (FAILED(result)) return result;
        platform::Resampler resampler;
        if (!stream.Converted() && !resampler.Init(stream.Rate(), rate)) return DSERR_BADFORMAT;
        // S_FALSE: an endpoint of one channel, which has no second.
        return stream.Layout().channels >= 2 ? S_OK : S_FALSE;
    });
    if (FAILED(opens)) return opens == DSERR_BADFORMAT ? DSERR_BADFORMAT : DSERR_NODRIVER;
    // Two or more: the thread learns how many from its own stream.
    const unsigned channels = opens == S_FALSE ? 1 : 2;

    WasapiCaptureBuffer* made = nullptr;
    try {
        made = new WasapiCaptureBuffer(device, endpointId, options, rate, desc->lpwfxFormat->nChannels, channels);
    } catch (const std::exception&) {
        return DSERR_OUTOFMEMORY;
    }
    if (!made->AllocateRing(desc->dwBufferBytes)) {
        made->Release();
        return DSERR_OUTOFMEMORY;
    }
    *buffer = made;
    return DS_OK;
}

HRESULT WasapiCaptureBuffer::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectSoundCaptureBuffer)) {
        AddRef();
        *object = static_cast<IDirectSoundCaptureBuffer*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG WasapiCaptureBuffer::AddRef() { return hostRefs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG WasapiCaptureBuffer::Release() {
    const ULONG left = hostRefs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        Stop();
        if (life_.Drop() == 0) delete this;
    }
    return left;
}

HRESULT WasapiCaptureBuffer::GetStatus(LPDWORD status) {
    if (!status) return DSERR_INVALIDPARAM;
    if (Gone()) return DSERR_NODRIVER;
    *status = running_ ? DSCBSTATUS_CAPTURING | DSCBSTATUS_LOOPING : 0;
    return DS_OK;
}

HRESULT WasapiCaptureBuffer::Initialize(LPDIRECTSOUNDCAPTURE, LPCDSCBUFFERDESC) {
    return DSERR_ALREADYINITIALIZED;
}

HRESULT WasapiCaptureBuffer::Start(DWORD flags) {
    if (!(flags & DSCBSTART_LOOPING)) return DSERR_INVALIDPARAM;
    if (Gone()) return DSERR_NODRIVER;
    if (running_) return DS_OK;

    Session* session = nullptr;
    try {
        session = new Session();
    } catch (const std::exception&) {
        return DSERR_OUTOFMEMORY;
    }
    session->buffer = this;
    session->number = session_.fetch_add(1, std::memory_order_acq_rel) + 1;
    session->opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread holds the library loaded while it runs, so a host that unloads it
    // after a stop that timed out does not pull the code from under the thread: a
    // thread that cannot pin it does not start.
    session->module = nullptr;
    const bool pinned = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                           reinterpret_cast<LPCWSTR>(&WasapiCaptureBuffer::ThreadMain),
                                           &session->module) != FALSE;
    life_.Add();
    HANDLE thread = session->opened && pinned
                        ? CreateThread(nullptr, 0, &WasapiCaptureBuffer::ThreadMain, session, 0, nullptr)
                        : nullptr;
    if (!thread) {
        life_.Drop();
        if (pinned) FreeLibrary(session->module);
        session->holders.store(1, std::memory_order_relaxed);
        if (!session->opened) {
            delete session;
            return DSERR_GENERIC;
        }
        session->Drop();
        return DSERR_GENERIC;
    }

    const bool answered = WaitForSingleObject(session->opened, kOpenWaitMs) == WAIT_OBJECT_0;
    const HRESULT result = answered ? session->result.load(std::memory_order_acquire) : E_FAIL;
    session->Drop();
    if (!answered) {
        // The stream's open hangs in the audio system: the thread is told to end and
        // ends on its own once that answers; waiting for it here would only add
        // Stop's bound to this one.
        session_.fetch_add(1, std::memory_order_acq_rel);
        CloseHandle(thread);
        return DSERR_NODRIVER;
    }
    thread_ = thread;
    running_ = true;
    if (FAILED(result)) {
        Stop();
        return DSERR_NODRIVER;
    }
    return DS_OK;
}

HRESULT WasapiCaptureBuffer::Stop() {
    if (running_) {
        // Moving the session number on tells the thread to end.
        session_.fetch_add(1, std::memory_order_acq_rel);
        WaitForSingleObject(thread_, kStopWaitMs);
        CloseHandle(thread_);
        thread_ = nullptr;
        running_ = false;
    }
    return Gone() ? DSERR_NODRIVER : DS_OK;
}

DWORD WINAPI WasapiCaptureBuffer::ThreadMain(void* param) {
    auto* session = static_cast<Session*>(param);
    WasapiCaptureBuffer* buffer = session->buffer;
    const HMODULE module = session->module;
    buffer->Capture(session);
    if (buffer->life_.Drop() == 0) delete buffer;
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

void WasapiCaptureBuffer::Capture(Session* session) {
    const uint32_t number = session->number;
    const DWORD rate = format_.nSamplesPerSec;
    auto answer = [session](HRESULT result) {
        session->result.store(result, std::memory_order_release);
        SetEvent(session->opened);
        session->Drop();
    };

    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(joined)) {
        answer(joined);
        return;
    }
    EndpointStream stream;
    // One resampler per channel of the ring, each fed the same number of frames.
    const unsigned ringChannels = format_.nChannels;
    platform::Resampler resamplers[2];
    std::vector<float> mono;
    std::vector<int16_t> converted;
    std::vector<int16_t> interleaved;
    HRESULT result = stream.Open(endpointId_, options_, rate);
    // The ring's channels were set from the endpoint's when the buffer was made; the
    // frames it mixes are the stream's.
    if (SUCCEEDED(result)) {
        if (platform::RingChannels(ringChannels, stream.Layout().channels) != ringChannels)
            result = AUDCLNT_E_UNSUPPORTED_FORMAT;
        else
            MixFromChannels(stream.Layout().channels);
    }
    if (SUCCEEDED(result) && !stream.Converted()) {
        try {
            for (unsigned c = 0; c < ringChannels; ++c)
                if (!resamplers[c].Init(stream.Rate(), rate)) throw std::bad_alloc();
            mono.resize(stream.BufferFrames() > 0 ? stream.BufferFrames() : 1);
            converted.resize(ringChannels * resamplers[0].MaxOutput(mono.size()));
            interleaved.resize(converted.size());
        } catch (const std::exception&) {
            result = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(result)) result = stream.Client()->Start();
    answer(result);
    if (FAILED(result)) {
        stream.Close();
        CoUninitialize();
        return;
    }

    IAudioClient* const client = stream.Client();
    IAudioCaptureClient* const capture = stream.Capture();
    const bool direct = stream.Converted();
    const platform::FrameLayout layout = stream.Layout();
    float* const monoData = mono.data();
    const size_t monoSize = mono.size();
    int16_t* const out = converted.data();
    int16_t* const pairs = interleaved.data();
    const size_t outStride = converted.size() / (ringChannels > 0 ? ringChannels : 1);

    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    const double framesPerTick = static_cast<double>(rate) / static_cast<double>(frequency.QuadPart);
    const double slackFrames = static_cast<double>(rate) * kSilenceAfterMs / 1000.0;
    LONGLONG lastData = now.QuadPart;
    uint64_t silenceWritten = 0;

    while (Current(number)) {
        Sleep(kPollMs);
        bool arrived = false;
        UINT32 packet = 0;
        // Some systems report an endpoint that went away only here, not when asked for
        // the next packet.
        HRESULT status = client->GetCurrentPadding(&packet);
        if (SUCCEEDED(status)) status = capture->GetNextPacketSize(&packet);
        while (SUCCEEDED(status) && packet > 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            status = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
            if (FAILED(status)) break;
            const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || !data;
            if (direct) {
                if (silent) WriteSilence(frames);
                else WriteFrames(reinterpret_cast<const int16_t*>(data), frames);
            } else {
                const BYTE* in = data;
                for (UINT32 left = frames; left > 0;) {
                    const size_t piece = left < monoSize ? left : monoSize;
                    size_t made = 0;
                    for (unsigned c = 0; c < ringChannels; ++c) {
                        if (silent)
                            std::memset(monoData, 0, piece * sizeof(float));
                        else if (ringChannels == 1)
                            platform::DownMix(in, piece, layout, monoData);
                        else
                            platform::TakeChannel(in, piece, layout, c, monoData);
                        made = resamplers[c].Process(monoData, piece, out + c * outStride);
                    }
                    if (ringChannels == 1) {
                        ring_.Write(out, made * sizeof(int16_t));
                    } else {
                        for (size_t i = 0; i < made; ++i) {
                            pairs[2 * i] = out[i];
                            pairs[2 * i + 1] = out[outStride + i];
                        }
                        ring_.Write(pairs, made * 2 * sizeof(int16_t));
                    }
                    in += piece * layout.bytesPerFrame;
                    left -= static_cast<UINT32>(piece);
                }
            }
            arrived = arrived || frames > 0;
            status = capture->ReleaseBuffer(frames);
            if (SUCCEEDED(status)) status = capture->GetNextPacketSize(&packet);
        }
        if (FAILED(status)) {
            // AUDCLNT_E_DEVICE_INVALIDATED and its kind: the stream does not come back.
            MarkGone();
            break;
        }
        QueryPerformanceCounter(&now);
        if (arrived) {
            lastData = now.QuadPart;
            silenceWritten = 0;
            continue;
        }
        const double due = static_cast<double>(now.QuadPart - lastData) * framesPerTick - slackFrames;
        if (due > static_cast<double>(silenceWritten)) {
            const auto target = static_cast<uint64_t>(due);
            WriteSilence(static_cast<size_t>(target - silenceWritten));
            silenceWritten = target;
        }
    }
    stream.Client()->Stop();
    stream.Close();
    CoUninitialize();
}

}  // namespace halvane::wasapi
