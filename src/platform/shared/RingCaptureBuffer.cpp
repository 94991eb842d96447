/*
 * Validates the buffer a host asks for and answers the DirectSound calls that need only the ring
 * and its format. Each operation checks its arguments first and the device second, so a malformed
 * call gets DSERR_INVALIDPARAM even after the device has gone. Lock turns a byte range into one or
 * two pointers into the ring, and Unlock checks such pointers before it ends the read.
 */
#include "platform/shared/RingCaptureBuffer.h"

#include <cstring>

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
    // The derived fields must agree with the basic ones: at 44100 Hz the block is 2 bytes and the
    // average 88200 bytes per second. cbSize is not looked at.
    if (f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels != 1 || f->wBitsPerSample != 16 ||
        f->nBlockAlign != kBytesPerSample || f->nSamplesPerSec == 0 || f->nSamplesPerSec > maxRate ||
        f->nAvgBytesPerSec != f->nSamplesPerSec * kBytesPerSample)
        return DSERR_BADFORMAT;
    // An odd size would split a sample at the wrap. The upper bound is itself odd, so the largest
    // size that passes is 0x0FFFFFFE.
    if (desc->dwBufferBytes < kMinRingBytes || desc->dwBufferBytes > kMaxRingBytes ||
        desc->dwBufferBytes % kBytesPerSample != 0)
        return DSERR_INVALIDPARAM;
    return DS_OK;
}

WAVEFORMATEX MonoPcm16(DWORD rate) {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = rate;
    format.nAvgBytesPerSec = rate * kBytesPerSample;
    format.nBlockAlign = kBytesPerSample;
    format.wBitsPerSample = 8 * kBytesPerSample;
    format.cbSize = 0;
    return format;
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
    // Read once, so that both results agree even if the filling thread advances between the two
    // stores.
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

HRESULT RingCaptureBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD audio1Bytes, LPVOID* audio2,
                                LPDWORD audio2Bytes, DWORD /*flags*/) {
    const DWORD size = ring_.Size();
    if (!audio1 || !audio1Bytes || offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    // In a ring of 1000 bytes, 300 bytes from offset 900 become 100 up to the end and 200 from the
    // start. The check above keeps offset below size, so the subtraction cannot wrap.
    const DWORD firstBytes = bytes <= size - offset ? bytes : size - offset;
    // A range that wraps needs somewhere to put its second part; it is refused before any output
    // is written.
    if (firstBytes < bytes && (!audio2 || !audio2Bytes)) return DSERR_INVALIDPARAM;
    if (Gone()) return DSERR_NODRIVER;
    *audio1 = ring_.Bytes() + offset;
    *audio1Bytes = firstBytes;
    // Without a wrap the second region is null with 0 bytes, a pair Unlock accepts.
    if (audio2) *audio2 = firstBytes < bytes ? ring_.Bytes() : nullptr;
    if (audio2Bytes) *audio2Bytes = bytes - firstBytes;
    return DS_OK;
}

HRESULT RingCaptureBuffer::Unlock(LPVOID audio1, DWORD audio1Bytes, LPVOID audio2, DWORD audio2Bytes) {
    const unsigned char* begin = ring_.Bytes();
    const unsigned char* end = begin + ring_.Size();
    const auto* first = static_cast<const unsigned char*>(audio1);
    const auto* second = static_cast<const unsigned char*>(audio2);
    // The first region must lie wholly inside the ring, and a second one can only begin at the
    // ring's start, as Lock gives it. The sizes are not compared with those of the Lock call.
    const bool inRing = first && first >= begin && first < end &&
                        audio1Bytes <= static_cast<size_t>(end - first) &&
                        (!second || (second == begin && audio2Bytes <= ring_.Size()));
    if (!inRing) return DSERR_INVALIDPARAM;
    // Comes before the device check, so a read is ended even when the device went away during it.
    ring_.EndRead();
    if (Gone()) return DSERR_NODRIVER;
    return DS_OK;
}

}  // namespace halvane::platform
