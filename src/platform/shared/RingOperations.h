// The DirectSound operations of a capture buffer that look only at its ring and its
// format, answered the same way by every Linux backend. The backend adds how the ring
// is filled, starting and stopping, and when its device has gone: `gone` fails a call
// with DSERR_NODRIVER once its arguments have been checked.
#pragma once

#include "platform/DirectSoundTypes.h"
#include "platform/shared/CaptureRing.h"

namespace halvane::platform {

// A ring description the capture device may ask for: 16-bit mono PCM at a rate from 1
// to maxRate, a ring of an even size from 4 bytes up, no effects. DS_OK, or the code
// DirectSound gives for what is wrong.
HRESULT CheckBufferDescription(const DSCBUFFERDESC* desc, DWORD maxRate);

// The record of 16-bit mono PCM at `rate`.
WAVEFORMATEX MonoPcm16(DWORD rate);

HRESULT RingCaps(const CaptureRing& ring, bool gone, LPDSCBCAPS caps);

// Both positions are the published write position: everything written is safe to read.
HRESULT RingPosition(const CaptureRing& ring, bool gone, LPDWORD capturePosition, LPDWORD readPosition);

HRESULT CopyFormat(const WAVEFORMATEX& format, bool gone, LPWAVEFORMATEX out, DWORD sizeAllocated,
                   LPDWORD sizeWritten);

// The regions point into the ring itself: the reader copies what it needs, and reads
// only up to the published write position.
HRESULT RingLock(CaptureRing& ring, bool gone, DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD audio1Bytes,
                 LPVOID* audio2, LPDWORD audio2Bytes, DWORD flags);

// Ends the read the regions were locked for.
HRESULT RingUnlock(CaptureRing& ring, bool gone, LPVOID audio1, DWORD audio1Bytes, LPVOID audio2,
                   DWORD audio2Bytes);

}  // namespace halvane::platform
