// The library's own declarations of the DirectSound capture interface, for platforms
// that do not supply it (included through DirectSoundCapture.h).
//
// Only what the capture device uses is declared: the record layouts, result codes
// and flags it passes, the two capture interfaces with the operations it calls, the
// listing callback, and the kernel's Sleep and GetTickCount (platform/posix/). The
// backends under src/platform/<name>/ implement the interfaces; each lists and opens
// its devices through its row (CaptureBackend.h).
//
// What every backend must do, operation by operation (on Windows as well, over the
// platform's declarations):
// - Its row's list and open behave as DirectSoundCaptureEnumerateA and
//   DirectSoundCaptureCreate (CaptureBackend.h).
// - CreateCaptureBuffer makes a ring of desc->dwBufferBytes in the given format,
//   not yet running: 16-bit PCM of one channel (the library's mix of the device's
//   channels) or two (the device's first two; a device of one channel gives one).
//   GetFormat reports the format actually delivered. GetCaps fills dwBufferBytes
//   with the ring size.
// - Start(DSCBSTART_LOOPING) fills the ring continuously, wrapping at its end.
//   GetCurrentPosition's read position is the byte offset up to which captured data
//   is safe to read; it is published only after the data before it is written.
// - Lock returns one region, or two when the span runs past the end of the ring
//   (the second holds what lies from the ring's beginning), covering exactly the
//   span asked. Unlock gives HLV_E_RING_LAPPED (DirectSoundCapture.h) when the
//   writer had lapped the reader, so that the regions held torn or spliced data; the
//   capture device then reads on from another offset, and takes no loss from it.
// - Any operation may fail once the device has gone away; failure is any result
//   other than DS_OK, and nothing may hang or crash afterwards.
// - Loss: the capture device takes a running ring as lost (HlvGetState 2) as soon as
//   GetCaps, GetCurrentPosition or Lock fails on it, and reads it no more. A buffer
//   whose device or server has gone must therefore fail those three, with any code
//   (the Linux backends give DSERR_NODRIVER), every time from then on. Where the
//   backend's row says it cannot tell (reportsLoss false), a ring whose read position
//   stands still for 2 seconds while it is asked at least twice a second is taken as
//   lost too.
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using BOOL = int;
using WORD = uint16_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using LPVOID = void*;
using LPDWORD = DWORD*;
using LPCSTR = const char*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Calling convention of callbacks; only 32-bit Windows has one to name.
#ifndef CALLBACK
#define CALLBACK
#endif
// Calling convention of interface methods, likewise (the platform's headers name it on
// Windows); lets one class implement either declaration of an interface.
#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif

#define DS_OK ((HRESULT)0)
#define DSERR_GENERIC ((HRESULT)0x80004005)
#define DSERR_INVALIDPARAM ((HRESULT)0x80070057)
#define DSERR_OUTOFMEMORY ((HRESULT)0x8007000E)
#define DSERR_NODRIVER ((HRESULT)0x88780078)
#define DSERR_BADFORMAT ((HRESULT)0x88780064)

#define WAVE_FORMAT_PCM 1
#define DSCBSTART_LOOPING 0x00000001

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using LPGUID = GUID*;
using LPCGUID = const GUID*;

// The platform's record is packed: 18 bytes, as the capture device passes it.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
using LPWAVEFORMATEX = WAVEFORMATEX*;

struct DSCEFFECTDESC;

struct DSCBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat;
    DWORD dwFXCount;
    DSCEFFECTDESC* lpDSCFXDesc;
};
using LPCDSCBUFFERDESC = const DSCBUFFERDESC*;

struct DSCBCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
};
using LPDSCBCAPS = DSCBCAPS*;

struct IUnknown;
using LPUNKNOWN = IUnknown*;

struct IDirectSoundCaptureBuffer {
    virtual ULONG Release() = 0;
    virtual HRESULT GetCaps(LPDSCBCAPS caps) = 0;
    virtual HRESULT GetCurrentPosition(LPDWORD capturePosition, LPDWORD readPosition) = 0;
    virtual HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) = 0;
    virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD audio1Bytes, LPVOID* audio2,
                         LPDWORD audio2Bytes, DWORD flags) = 0;
    virtual HRESULT Start(DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(LPVOID audio1, DWORD audio1Bytes, LPVOID audio2, DWORD audio2Bytes) = 0;

protected:
    ~IDirectSoundCaptureBuffer() = default;
};
using LPDIRECTSOUNDCAPTUREBUFFER = IDirectSoundCaptureBuffer*;

struct IDirectSoundCapture {
    virtual ULONG Release() = 0;
    virtual HRESULT CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                        LPUNKNOWN outer) = 0;

protected:
    ~IDirectSoundCapture() = default;
};
using LPDIRECTSOUNDCAPTURE = IDirectSoundCapture*;

using LPDSENUMCALLBACKA = BOOL(CALLBACK*)(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context);

void Sleep(DWORD milliseconds);
// Milliseconds since some fixed moment, wrapping at 2^32 (about 49.7 days), steady:
// never set back by a change of the clock. The capture device times a frozen ring by it.
DWORD GetTickCount();
