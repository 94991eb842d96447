#include "capture/DSCapture.h"

#include <cstring>
#include <new>

#if defined(_WIN32) && !defined(HALVANE_DSOUND_SHIM)
// On Windows the capture device lists and opens devices through the library's own
// entry points: DirectSound's devices unchanged, then the loopback entries of the
// output endpoints, which DirectSound cannot capture.
#define DirectSoundCaptureEnumerateA halvane::windows::EnumerateCaptureDevices
#define DirectSoundCaptureCreate halvane::windows::CreateCaptureDevice
#define CaptureBufferReportsLoss halvane::windows::CaptureBufferReportsLoss
#endif

namespace halvane {

namespace {

constexpr WORD kBytesPerSample = 2;

// A copy of `text` in exactly its length plus one byte, or null when out of memory.
char* CopyString(const char* text) {
    if (!text) text = "";
    const size_t size = std::strlen(text) + 1;
    char* copy = new (std::nothrow) char[size];
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

}  // namespace

DSCapture::DSCapture() { DirectSoundCaptureEnumerateA(&DSCapture::ListDevice, this); }

DSCapture::~DSCapture() {
    Stop();
    for (int i = 0; i < kMaxDevices; ++i) {
        delete[] deviceNames[i];
        delete[] deviceModules[i];
    }
}

BOOL CALLBACK DSCapture::ListDevice(GUID* guid, const char* description, const char* module,
                                    void* context) {
    auto* self = static_cast<DSCapture*>(context);
    // The entry without a GUID is the default device under another name.
    if (!guid) return TRUE;
    // The list has 16 slots: later devices are not listed rather than overwriting
    // the first ones.
    if (self->deviceCount >= kMaxDevices) return FALSE;

    const int slot = self->deviceCount;
    self->deviceGuids[slot] = *guid;
    self->deviceNames[slot] = CopyString(description);
    self->deviceModules[slot] = CopyString(module);
    ++self->deviceCount;
    return self->deviceCount < kMaxDevices ? TRUE : FALSE;
}

bool DSCapture::Start(int32_t index, uint32_t bufferBytes, int32_t sampleRate, int channel) {
    Stop();
    deviceIndex = index;
    // Only the mono buffer is opened here, which has no first or second channel.
    if (channel != 0) return false;
    // Outside this range a platform may end or hang the process (Windows under Wine,
    // below 50 Hz), abort in its client library (above 384000 Hz on the sound server),
    // or start a ring that never holds a frame: the platform is not asked.
    if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate) return false;

    const GUID* guid = (index >= 0 && index < deviceCount) ? &deviceGuids[index] : nullptr;
    if (DirectSoundCaptureCreate(guid, &captureDevice, nullptr) != DS_OK) {
        captureDevice = nullptr;
        return false;
    }

    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = static_cast<DWORD>(sampleRate);
    // Unsigned: twice any positive 32-bit rate fits.
    format.nAvgBytesPerSec = kBytesPerSample * static_cast<DWORD>(sampleRate);
    format.nBlockAlign = kBytesPerSample;
    format.wBitsPerSample = 16;
    format.cbSize = 0;

    DSCBUFFERDESC desc = {};
    desc.dwSize = sizeof(DSCBUFFERDESC);
    desc.dwFlags = 0;
    desc.dwBufferBytes = bufferBytes;
    desc.dwReserved = 0;
    desc.lpwfxFormat = &format;
    desc.dwFXCount = 0;
    desc.lpDSCFXDesc = nullptr;

    if (captureDevice->CreateCaptureBuffer(&desc, &captureBuffer, nullptr) != DS_OK) {
        captureBuffer = nullptr;
        Stop();
        return false;
    }

    WAVEFORMATEX actual = {};
    const DWORD actualRate =
        captureBuffer->GetFormat(&actual, sizeof actual, nullptr) == DS_OK ? actual.nSamplesPerSec : 0;
    // A ring in another format than asked would be read as the wrong samples:
    // close it rather than leave it open and idle.
    if (actualRate != static_cast<DWORD>(sampleRate) || CurrentBlockAlign() != kBytesPerSample) {
        Stop();
        return false;
    }

    readOffset = 0;
    lost = false;
    watchStillness = !CaptureBufferReportsLoss(captureBuffer);
    lastPosition = 0;
    lastAskedAt = unchangedSince = GetTickCount();
    // A ring that did not start never delivers: a start reported as done must capture.
    if (captureBuffer->Start(DSCBSTART_LOOPING) != DS_OK) {
        Stop();
        return false;
    }
    return true;
}

void DSCapture::Observe(DWORD position) {
    const DWORD now = GetTickCount();
    // Unsigned differences stay right across the tick counter's wrap.
    if (position != lastPosition || now - lastAskedAt > kPollGapMs) unchangedSince = now;
    lastPosition = position;
    lastAskedAt = now;
    if (watchStillness && now - unchangedSince >= kFrozenLimitMs) lost = true;
}

int DSCapture::State() {
    if (!captureBuffer) return 0;
    if (!lost) {
        DWORD readPosition = 0;
        if (captureBuffer->GetCurrentPosition(nullptr, &readPosition) != DS_OK) lost = true;
        else Observe(readPosition);
    }
    return lost ? 2 : 1;
}

int DSCapture::CurrentBlockAlign() {
    if (!captureBuffer) return 0;
    WAVEFORMATEX actual = {};
    if (captureBuffer->GetFormat(&actual, sizeof actual, nullptr) != DS_OK) return 0;
    return actual.nBlockAlign;
}

bool DSCapture::Read(void* destination, uint32_t bytes) {
    if (!captureBuffer || lost || !destination || bytes == 0) return false;

    // A running ring whose size, position or data the platform no longer gives has
    // gone with its device: it is not asked again until the next Start.
    DSCBCAPS caps = {};
    caps.dwSize = sizeof caps;
    if (captureBuffer->GetCaps(&caps) != DS_OK) {
        lost = true;
        return false;
    }
    const uint32_t ringSize = caps.dwBufferBytes;

    Sleep(0);

    DWORD readPosition = 0;
    if (captureBuffer->GetCurrentPosition(nullptr, &readPosition) != DS_OK) {
        lost = true;
        return false;
    }
    Observe(readPosition);
    if (lost) return false;

    const uint32_t available =
        readPosition >= readOffset ? readPosition - readOffset : ringSize - readOffset + readPosition;
    // Strictly more than asked: with exactly `bytes` waiting the platform may still
    // be writing the sample at the read position.
    if (available <= bytes) return false;

    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    if (captureBuffer->Lock(readOffset, bytes, &first, &firstBytes, &second, &secondBytes, 0) != DS_OK) {
        lost = true;
        return false;
    }

    // The regions must cover exactly the span asked for: anything longer would be
    // copied past the end of the caller's block.
    const bool exact = first && firstBytes <= bytes && (second ? secondBytes == bytes - firstBytes
                                                              : firstBytes == bytes);
    if (!exact) {
        captureBuffer->Unlock(first, firstBytes, second, secondBytes);
        return false;
    }

    auto* out = static_cast<unsigned char*>(destination);
    std::memcpy(out, first, firstBytes);
    uint32_t taken = firstBytes;
    if (second) {
        std::memcpy(out + firstBytes, second, secondBytes);
        taken += secondBytes;
    }
    readOffset = ringSize ? (readOffset + taken) % ringSize : 0;

    return captureBuffer->Unlock(first, firstBytes, second, secondBytes) == DS_OK;
}

void DSCapture::Stop() {
    lost = false;
    if (captureBuffer) {
        captureBuffer->Stop();
        captureBuffer->Release();
        captureBuffer = nullptr;
    }
    if (captureDevice) {
        captureDevice->Release();
        captureDevice = nullptr;
    }
}

}  // namespace halvane
