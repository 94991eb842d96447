/*
 * Opens a device on its own server connection and lets it make capture buffers. Opening connects
 * first, then compares the GUID with those of the names the server lists now, leaving at most one
 * of source_ and application_ set; a null GUID leaves both empty. PulseCaptureBuffer::Open reads
 * these names to choose between recording a source and following an application.
 */
#include "platform/pulse/PulseCaptureDevice.h"

#include <exception>
#include <new>
#include <vector>

#include "platform/shared/NameGuid.h"
#include "platform/pulse/PulseApplications.h"
#include "platform/pulse/PulseCaptureBuffer.h"
#include "platform/pulse/PulseSources.h"

namespace halvane::pulse {

HRESULT PulseCaptureDevice::Open(const GUID* guid, PulseCaptureDevice** device, bool* answered) {
    *device = nullptr;
    if (answered) *answered = false;
    auto* made = new (std::nothrow) PulseCaptureDevice();
    if (!made) return DSERR_OUTOFMEMORY;
    if (!made->connection_.Open()) {
        made->Release();
        return DSERR_NODRIVER;
    }
    // Set before the GUID is looked up, so that DSERR_NODRIVER with true here means no such
    // device, and with false no server.
    if (answered) *answered = true;
    if (guid) {
        // The sources are listed afresh: a GUID is a hash of a source's name, and the
        // source may have gone since it was listed. So are the applications: one that
        // no longer plays is not opened.
        bool found = false;
        try {
            std::vector<Source> sources;
            if (ListSources(made->connection_, sources)) {
                for (const Source& source : sources) {
                    if (platform::SameGuid(SourceGuid(source.name), *guid)) {
                        made->source_ = source.name;
                        found = true;
                        break;
                    }
                }
            }
            // Not a source: an application playing now.
            std::vector<PlaybackStream> streams;
            // Also reached when listing the sources failed, as found is still false then.
            if (!found && ListPlaybackStreams(made->connection_, streams)) {
                for (const Application& application : PlayingApplications(streams)) {
                    if (platform::SameGuid(ApplicationGuid(application.name), *guid)) {
                        made->application_ = application.name;
                        found = true;
                        break;
                    }
                }
            }
        } catch (const std::exception&) {
            // A failed allocation while listing thus ends as DSERR_NODRIVER, like a GUID that
            // matches nothing.
            found = false;
        }
        if (!found) {
            made->Release();
            return DSERR_NODRIVER;
        }
    }
    *device = made;
    return DS_OK;
}

ULONG PulseCaptureDevice::Release() {
    const ULONG left = refs_.Drop();
    // With one buffer alive the host's release leaves 1 and the connection stays open; the
    // buffer's destructor drops the last reference and the device goes.
    if (left == 0) delete this;
    return left;
}

HRESULT PulseCaptureDevice::CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                                LPUNKNOWN outer) {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_INVALIDPARAM;
    PulseCaptureBuffer* made = nullptr;
    const HRESULT result = PulseCaptureBuffer::Open(this, desc, &made);
    if (result == DS_OK) *buffer = made;
    return result;
}

}  // namespace halvane::pulse
