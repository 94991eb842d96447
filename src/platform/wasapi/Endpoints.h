// The machine's audio endpoints as the Windows core audio API lists them, and the
// GUIDs of the loopback entries. Everything here runs inside a multithreaded COM
// apartment of the library's own (RunInApartment).
#pragma once

#include <mmdeviceapi.h>

#include <string>
#include <vector>

#include "platform/seam/DirectSoundCapture.h"

namespace halvane::wasapi {

struct Endpoint {
    std::wstring id;
    std::string name;  // the friendly name in the ANSI code page
};

// The active endpoints of `flow` (eRender or eCapture), the default one first.
HRESULT ListEndpoints(EDataFlow flow, std::vector<Endpoint>& endpoints);

// Opens the endpoint with this id; the caller releases it.
HRESULT OpenEndpoint(const std::wstring& id, IMMDevice** device);

// The GUID of the loopback entry of the render endpoint `id`: the same in every
// process and run, and marked as a name-based GUID of our own kind (version 8), which
// the random (version 4) GUIDs of DirectSound's devices never are.
GUID LoopbackGuid(const std::wstring& id);
bool IsLoopbackGuid(const GUID& guid);

// `text` in the ANSI code page, as DirectSound's A functions give names.
std::string AnsiText(const wchar_t* text);

}  // namespace halvane::wasapi
