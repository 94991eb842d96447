#include "platform/pulse/PulseBackend.h"

#include <exception>
#include <vector>

#include "platform/pulse/PulseApplications.h"
#include "platform/pulse/PulseCaptureDevice.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseSources.h"

namespace halvane::pulse {

namespace {

HRESULT Enumerate(LPDSENUMCALLBACKA callback, LPVOID context, bool* answered) {
    *answered = false;
    if (!callback) return DSERR_INVALIDPARAM;
    std::vector<Source> sources;
    std::vector<Application> applications;
    try {
        // A connection of its own, closed before the first callback: the callback may
        // do anything, including opening devices.
        PulseConnection connection;
        // No server: no devices.
        if (!connection.Open()) return DS_OK;
        *answered = true;
        if (!ListSources(connection, sources)) return DSERR_GENERIC;
        // The applications come after every source, so that the sources' places in the
        // list never depend on what plays; a server that does not list its streams
        // has none to offer.
        std::vector<PlaybackStream> streams;
        if (ListPlaybackStreams(connection, streams)) applications = PlayingApplications(streams);
    } catch (const std::exception&) {
        return DSERR_OUTOFMEMORY;
    }
    if (sources.empty()) return DS_OK;

    // First the entry of the default device, the server's default source.
    if (!callback(nullptr, "Primary Sound Capture Driver", "", context)) return DS_OK;
    for (const Source& source : sources) {
        GUID guid = SourceGuid(source.name);
        if (!callback(&guid, source.description.c_str(), source.name.c_str(), context)) return DS_OK;
    }
    for (const Application& application : applications) {
        GUID guid = ApplicationGuid(application.name);
        const std::string description = kApplicationPrefix + application.name;
        if (!callback(&guid, description.c_str(), application.name.c_str(), context)) break;
    }
    return DS_OK;
}

HRESULT Create(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, bool* answered) {
    *answered = false;
    if (!device) return DSERR_INVALIDPARAM;
    *device = nullptr;
    PulseCaptureDevice* made = nullptr;
    const HRESULT result = PulseCaptureDevice::Open(guid, &made, answered);
    if (result == DS_OK) *device = made;
    return result;
}

}  // namespace

const platform::CaptureBackend kBackend = {kTag, "PulseAudio", true, false, &Enumerate, &Create, nullptr};

}  // namespace halvane::pulse
