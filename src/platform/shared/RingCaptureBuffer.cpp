#include "platform/shared/RingCaptureBuffer.h"

#include <cstring>
#include <new>

#include "platform/shared/ChannelMix.h"

namespace halvane::platform {

namespace {

constexpr WORD kBytesPerSample = 2;
// The largest ring offered, as DirectSound bounds its buffers.
constexpr DWORD kMaxRingBytes = 0x0FFFFFFF;
constexpr DWORD kMinRingBytes = 4;

}  // namespace

HRESULT CheckBufferDescription(const DSCBUFFERDESC* desc, DWORD maxRate) {
    if (!desc || desc->dwSize != sizeof(DSCBUFFERDESC) || desc->dwFXCount != 0) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX* f = desc->lpwfxFormat;
    if (!f) return DSERR_INVALIDPARAM;
    const DWORD frameBytes = kBytesPerSample * static_cast<DWORD>(f->nChannels);
    if (f->wFormatTag != WAVE_FORMAT_PCM || (f->nChannels != 1 && f->nChannels != 2) || f->wBitsPerSample != 16 ||
        f->nBlockAlign != frameBytes || f->nSamplesPerSec == 0 || f->nSamplesPerSec > maxRate ||
        f->nAvgBytesPerSec != f->nSamplesPerSec * frameBytes)
        return DSERR_BADFORMAT;
    if (desc->dwBufferBytes < kMinRingBytes || desc->dwBufferBytes > kMaxRingBytes ||
        desc->dwBufferBytes % frameBytes != 0)
        return DSERR_INVALIDPARAM;
    return DS_OK;
}

WAVEFORMATEX Pcm16(DWORD rate, WORD channels) {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.nBlockAlign = static_cast<WORD>(kBytesPerSample * channels);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.wBitsPerSample = 8 * kBytesPerSample;
    format.cbSize = 0;
    return format;
}

void RingCaptureBuffer::DeliverFrom(DWORD rate, unsigned wanted, unsigned deviceChannels) {
    deviceChannels_ = deviceChannels > 0 ? deviceChannels : 1;
    format_ = Pcm16(rate, static_cast<WORD>(RingChannels(wanted, deviceChannels_)));
}

void RingCaptureBuffer::WriteFrames(const int16_t* frames, size_t count) {
    const unsigned ringChannels = format_.nChannels;
    while (count > 0) {
        const size_t piece = count < kMixFrames ? count : kMixFrames;
        MixFrames(frames, piece, deviceChannels_, ringChannels, mixed_);
        ring_.Write(mixed_, piece * format_.nBlockAlign);
        frames += piece * deviceChannels_;
        count -= piece;
    }
}

HRESULT RingCaptureBuffer::GetCaps(LPDSCBCAPS caps) {
    if (!caps || caps->dwSize != sizeof(DSCBCAPS)) return DSERR_INVALIDPARAM;
    if (Gone()) return DSERR_NODRIVER;
    caps->dwFlags = 0;
    caps->dwBufferBytes = ring_.Size();
    caps->dwReserved = 0;
    return DS_OK;
}

HRESULT RingCaptureBuffer::GetCurrentPosition(LPDWORD capturePosition, LPDWORD readPosition) {
    if (!capturePosition && !readPosition) return DSERR_INVALIDPARAM;
    if (Gone()) return DSERR_NODRIVER;
    const DWORD position = ring_.WritePosition();
    if (capturePosition) *capturePosition = position;
    if (readPosition) *readPosition = position;
    return DS_OK;
}

HRESULT RingCaptureBuffer::GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) {
    if (!format || sizeAllocated < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
    if (Gone()) return DSERR_NODRIVER;
    std::memcpy(format, &format_, sizeof format_);
    if (sizeWritten) *sizeWritten = sizeof format_;
    return DS_OK;
}

bool RingCaptureBuffer::AllocateRing(uint32_t size) {
    if (staging_ || !ring_.Allocate(size)) return false;
    staging_ = new (std::nothrow) unsigned char[size];
    return staging_ != nullptr;
}

RingCaptureBuffer::~RingCaptureBuffer() { delete[] staging_; }

uint64_t RingCaptureBuffer::LatestAt(DWORD offset) const {
    // One load: the position and the count must belong together.
    const uint64_t written = ring_.Written();
    const DWORD size = ring_.Size();
    const DWORD behind = static_cast<DWORD>((written % size + size - offset) % size);
    // Before the first byte: nothing was ever written there, and the read fails.
    return behind <= written ? written - behind : kNeverWritten;
}

HRESULT RingCaptureBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD audio1Bytes, LPVOID* audio2,
                                LPDWORD audio2Bytes, DWORD /*flags*/) {
    const DWORD size = ring_.Size();
    if (!audio1 || !audio1Bytes || offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    const DWORD firstBytes = bytes <= size - offset ? bytes : size - offset;
    if (firstBytes < bytes && (!audio2 || !audio2Bytes)) return DSERR_INVALIDPARAM;
    if (Gone()) return DSERR_NODRIVER;
    // A reader goes on where its last read ended; one that asks for another offset
    // (it resynchronised after a lap) means the latest bytes written there.
    if (readFrom_ == kNeverWritten || offset != readFrom_ % size) readFrom_ = LatestAt(offset);
    intact_ = readFrom_ != kNeverWritten && ring_.Read(readFrom_, staging_, bytes);
    locked_ = bytes;
    *audio1 = staging_;
    *audio1Bytes = firstBytes;
    if (audio2) *audio2 = firstBytes < bytes ? staging_ + firstBytes : nullptr;
    if (audio2Bytes) *audio2Bytes = bytes - firstBytes;
    return DS_OK;
}

HRESULT RingCaptureBuffer::Unlock(LPVOID audio1, DWORD audio1Bytes, LPVOID audio2, DWORD audio2Bytes) {
    const auto* first = static_cast<const unsigned char*>(audio1);
    const auto* second = static_cast<const unsigned char*>(audio2);
    const bool asLocked = locked_ > 0 && first == staging_ &&
                          (second ? second == staging_ + audio1Bytes && audio1Bytes + audio2Bytes == locked_
                                  : audio1Bytes == locked_);
    if (!asLocked) return DSERR_INVALIDPARAM;
    locked_ = 0;
    if (!intact_) return HLV_E_RING_LAPPED;
    readFrom_ += audio1Bytes + (second ? audio2Bytes : 0);
    if (Gone()) return DSERR_NODRIVER;
    return DS_OK;
}

}  // namespace halvane::platform
