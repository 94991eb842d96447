/*
 * Opens a shared-mode WASAPI capture stream on an endpoint, first asking for 16-bit samples at the
 * caller's rate and falling back to the endpoint's mix format. Open takes the device, then its
 * audio client, initializes the client and only then asks it for the capture service. The fallback
 * runs the mix format through LayoutOf, so a format that cannot be described as a frame layout is
 * refused before Initialize. A failure at any step goes through Close, which leaves the object
 * empty and ready for another Open.
 */
#include "platform/wasapi/EndpointStream.h"

#include <objbase.h>

#include "platform/shared/RingCaptureBuffer.h"
#include "platform/wasapi/Endpoints.h"

namespace halvane::wasapi {

namespace {

// The endpoint's buffer: ample for a thread that drains it every 10 ms.
constexpr REFERENCE_TIME kBufferDuration = 200 * 10000;
constexpr DWORD kConversionFlags = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
constexpr WORD kFormatPcm = 1;
constexpr WORD kFormatFloat = 3;

// The subtype GUIDs of WAVE_FORMAT_EXTENSIBLE carry the plain format tag in Data1.
bool SubtypeTag(const GUID& subtype, WORD& tag) {
    static const unsigned char kTail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    // Data1 must fit in 16 bits, so that the narrowing to WORD below loses nothing.
    if (subtype.Data1 > 0xFFFF || subtype.Data2 != 0x0000 || subtype.Data3 != 0x0010) return false;
    for (int i = 0; i < 8; ++i)
        if (subtype.Data4[i] != kTail[i]) return false;
    tag = static_cast<WORD>(subtype.Data1);
    return true;
}

template <typename T>
void ReleaseOf(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

bool LayoutOf(const WAVEFORMATEX* format, platform::FrameLayout& layout) {
    if (!format || format->nChannels == 0) return false;
    WORD tag = format->wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // cbSize counts the bytes after the plain WAVEFORMATEX; SubFormat may be read only when
        // they cover the whole extension.
        if (format->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return false;
        if (!SubtypeTag(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat, tag)) return false;
    }
    platform::SampleEncoding encoding;
    // wBitsPerSample is the container size: 24 valid bits in a 32-bit PCM container are read as
    // Int32.
    if (tag == kFormatPcm && format->wBitsPerSample == 16) encoding = platform::SampleEncoding::Int16;
    else if (tag == kFormatPcm && format->wBitsPerSample == 24) encoding = platform::SampleEncoding::Int24;
    else if (tag == kFormatPcm && format->wBitsPerSample == 32) encoding = platform::SampleEncoding::Int32;
    else if (tag == kFormatFloat && format->wBitsPerSample == 32) encoding = platform::SampleEncoding::Float32;
    else if (tag == kFormatFloat && format->wBitsPerSample == 64) encoding = platform::SampleEncoding::Float64;
    else return false;
    // Padding is allowed but overlap is not: two Int16 channels need a block of at least 4 bytes,
    // and a larger one is kept as the frame's stride.
    if (format->nBlockAlign < format->nChannels * platform::SampleBytes(encoding)) return false;
    layout = {encoding, format->nChannels, format->nBlockAlign};
    return true;
}

HRESULT EndpointStream::Open(const std::wstring& endpointId, const StreamOptions& options, uint32_t rate) {
    // Also resets converted_, which decides below whether the mix format is still needed.
    Close();
    HRESULT result = OpenEndpoint(endpointId, &device_);
    if (FAILED(result)) return result;
    result = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client_));
    if (FAILED(result)) {
        // Cleared so that Close does not release a pointer from a failed call.
        client_ = nullptr;
        Close();
        return result;
    }
    const DWORD loopback = options.loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;

    // The endpoint's own channels: the library mixes them itself, as on every platform.
    WORD channels = 0;
    {
        WAVEFORMATEX* mix = nullptr;
        result = client_->GetMixFormat(&mix);
        // On failure channels stays 0, which skips the converted attempt; the mix-format path then
        // asks again and reports its own error.
        if (SUCCEEDED(result)) channels = mix->nChannels;
        CoTaskMemFree(mix);
    }
    result = E_FAIL;
    if (options.askConverted && channels > 0) {
        WAVEFORMATEX wanted = platform::Pcm16(rate, channels);
        result = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, loopback | kConversionFlags, kBufferDuration, 0,
                                     &wanted, nullptr);
        if (SUCCEEDED(result)) {
            converted_ = true;
            // Frames are packed, 2 bytes a channel: six channels make 12 bytes.
            layout_ = {platform::SampleEncoding::Int16, channels, 2u * channels};
            rate_ = rate;
        } else {
            // A client that failed to initialize takes no second try.
            ReleaseOf(client_);
            result = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                       reinterpret_cast<void**>(&client_));
            if (FAILED(result)) {
                client_ = nullptr;
                Close();
                return result;
            }
            result = E_FAIL;
        }
    }
    // Reached with a client not yet successfully initialized, either the first one or its
    // replacement after a refusal.
    if (!converted_) {
        WAVEFORMATEX* mix = nullptr;
        result = client_->GetMixFormat(&mix);
        if (SUCCEEDED(result) && (!LayoutOf(mix, layout_) || mix->nSamplesPerSec == 0))
            result = AUDCLNT_E_UNSUPPORTED_FORMAT;
        if (SUCCEEDED(result)) {
            rate_ = mix->nSamplesPerSec;
            result = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, loopback, kBufferDuration, 0, mix, nullptr);
        }
        // Freed only after Initialize has read it; CoTaskMemFree accepts null, so the failure path
        // needs no check.
        CoTaskMemFree(mix);
    }
    // Each step runs only if the one before succeeded, so the first failure code is the one
    // returned.
    if (SUCCEEDED(result)) result = client_->GetBufferSize(&bufferFrames_);
    if (SUCCEEDED(result))
        result = client_->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture_));
    if (FAILED(result)) {
        capture_ = nullptr;
        Close();
        return result;
    }
    return S_OK;
}

void EndpointStream::Close() {
    ReleaseOf(capture_);
    ReleaseOf(client_);
    ReleaseOf(device_);
    converted_ = false;
    rate_ = 0;
    bufferFrames_ = 0;
}

bool LoopbackOpens(const std::wstring& endpointId) {
    EndpointStream stream;
    // Either format path counts as opening; the stream's destructor releases everything on each
    // return.
    if (FAILED(stream.Open(endpointId, StreamOptions{}, 44100))) return false;
    if (FAILED(stream.Client()->Start())) return false;
    stream.Client()->Stop();
    return true;
}

}  // namespace halvane::wasapi
