#include "capture/DSCapture.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "capture/CaptureBackends.h"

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

DSCapture::DSCapture() { ListCaptureDevices(&DSCapture::ListDevice, this); }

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
    frameBytes = kBytesPerSample;
    pickedAt = 0;
    if (channel < 0 || channel > 2) return false;
    // Outside this range a platform may end or hang the process (Windows under Wine,
    // below 50 Hz), abort in its client library (above 384000 Hz on the sound server),
    // or start a ring that never holds a frame: the platform is not asked.
    if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate) return false;

    const GUID* guid = (index >= 0 && index < deviceCount) ? &deviceGuids[index] : nullptr;
    if (OpenCaptureDevice(guid, &captureDevice, &backend) != DS_OK) {
        captureDevice = nullptr;
        backend = nullptr;
        return false;
    }

    // Channel 0 is the device's mono mix; the first or second channel alone comes from a
    // ring of two channels, as long in time as the mono ring asked for.
    const WORD channels = channel == 0 ? 1 : 2;
    if (bufferBytes > UINT32_MAX / channels) {
        Stop();
        return false;
    }
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = static_cast<DWORD>(sampleRate);
    // Unsigned: four times any rate Start accepts fits.
    format.nAvgBytesPerSec = kBytesPerSample * channels * static_cast<DWORD>(sampleRate);
    format.nBlockAlign = static_cast<WORD>(kBytesPerSample * channels);
    format.wBitsPerSample = 16;
    format.cbSize = 0;

    DSCBUFFERDESC desc = {};
    desc.dwSize = sizeof(DSCBUFFERDESC);
    desc.dwFlags = 0;
    desc.dwBufferBytes = bufferBytes * channels;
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
    // close it rather than leave it open and idle. Asked for two channels, a device
    // with only one may give one (the library's own backends do): that serves the
    // first channel and has no second.
    const int blockAlign = CurrentBlockAlign();
    const bool served = channel == 0 ? blockAlign == kBytesPerSample
                                     : blockAlign == 2 * kBytesPerSample || (blockAlign == kBytesPerSample && channel == 1);
    if (actualRate != static_cast<DWORD>(sampleRate) || !served) {
        Stop();
        return false;
    }
    frameBytes = static_cast<uint32_t>(blockAlign);
    // The byte of each frame the wanted sample starts at.
    pickedAt = blockAlign == kBytesPerSample ? 0 : kBytesPerSample * static_cast<uint32_t>(channel - 1);

    readOffset = 0;
    lost = false;
    watchStillness = !backend->reportsLoss;
    lastPosition = 0;
    lastAskedAt = unchangedSince = Now();
    // A ring that did not start never delivers: a start reported as done must capture.
    if (captureBuffer->Start(DSCBSTART_LOOPING) != DS_OK) {
        Stop();
        return false;
    }
    return true;
}

DWORD DSCapture::Now() const { return backend && backend->clock ? backend->clock() : GetTickCount(); }

void DSCapture::Observe(DWORD position) {
    const DWORD now = Now();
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

void DSCapture::PickSamples(const unsigned char* frames, uint32_t count, unsigned char* out) const {
    const unsigned char* in = frames + pickedAt;
    for (uint32_t i = 0; i < count; ++i, in += frameBytes, out += kBytesPerSample) std::memcpy(out, in, kBytesPerSample);
}

bool DSCapture::Read(void* destination, uint32_t bytes) {
    if (!captureBuffer || lost || !destination || bytes == 0) return false;
    // The ring's bytes for `bytes` of samples of one channel.
    if (frameBytes != kBytesPerSample && (bytes % kBytesPerSample != 0 || bytes > UINT32_MAX / 2)) return false;
    const uint32_t span = frameBytes == kBytesPerSample ? bytes : bytes / kBytesPerSample * frameBytes;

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
    if (available <= span) return false;

    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    if (captureBuffer->Lock(readOffset, span, &first, &firstBytes, &second, &secondBytes, 0) != DS_OK) {
        lost = true;
        return false;
    }

    // The regions must cover exactly the span asked for, in whole frames: anything
    // longer would be copied past the end of the caller's block.
    const bool exact = first && firstBytes <= span && (frameBytes == kBytesPerSample || firstBytes % frameBytes == 0) &&
                       (second ? secondBytes == span - firstBytes : firstBytes == span);
    if (!exact) {
        captureBuffer->Unlock(first, firstBytes, second, secondBytes);
        return false;
    }

    auto* out = static_cast<unsigned char*>(destination);
    uint32_t taken = firstBytes;
    if (frameBytes == kBytesPerSample) {
        std::memcpy(out, first, firstBytes);
        if (second) std::memcpy(out + firstBytes, second, secondBytes);
    } else {
        // One sample of each two-channel frame.
        const uint32_t firstFrames = firstBytes / frameBytes;
        PickSamples(static_cast<const unsigned char*>(first), firstFrames, out);
        if (second) PickSamples(static_cast<const unsigned char*>(second), secondBytes / frameBytes,
                                out + kBytesPerSample * firstFrames);
    }
    if (second) taken += secondBytes;
    const uint32_t lockedAt = readOffset;
    readOffset = ringSize ? (readOffset + taken) % ringSize : 0;

    const HRESULT unlocked = captureBuffer->Unlock(first, firstBytes, second, secondBytes);
    if (unlocked == HLV_E_RING_LAPPED) {
        // The platform wrote over the span while it waited or was copied: it is torn or
        // spliced, and none of it is analysed.
        readOffset = lockedAt;
        Resynchronise(ringSize);
        return false;
    }
    return unlocked == DS_OK;
}

void DSCapture::Resynchronise(uint32_t ringSize) {
    DWORD writePosition = 0;
    if (captureBuffer->GetCurrentPosition(nullptr, &writePosition) != DS_OK) {
        lost = true;
        return;
    }
    // Half a ring behind the writer, on a whole frame: as far from being lapped again
    // as from running dry.
    const uint32_t half = ringSize / 2 / frameBytes * frameBytes;
    uint32_t offset = (writePosition % ringSize + ringSize - half) % ringSize;
    offset -= offset % frameBytes;
    readOffset = offset;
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
    backend = nullptr;
}

}  // namespace halvane
