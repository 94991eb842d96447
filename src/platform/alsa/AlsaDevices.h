// ALSA's capture devices, as its device hints name them, and the GUID each one is
// known by.
#pragma once

#include <string>
#include <vector>

#include "platform/dsound.h"

namespace halvane::alsa {

struct Device {
    std::string name;         // what ALSA opens, e.g. "plughw:CARD=Device,DEV=0"
    std::string description;  // what a person reads, e.g. "USB Audio Device, USB Audio - Default Audio..."
};

// The capture devices of ALSA's device hints, in ALSA's order: the entries for
// capture or for both directions. The sound server's own devices are left out: with
// no server answering they would fail, wait on a server that hangs, or start one.
// False when the hints cannot be read or memory runs out; `devices` is then empty.
bool ListDevices(std::vector<Device>& devices);

// What the null GUID opens: ALSA's "default", unless that is the sound server's
// device; then "sysdefault", the default of the machine's own sound card.
std::string DefaultDeviceName();

// The GUID of the device named `name`, the same in every process and run, and never
// one of the sound server backend's GUIDs.
GUID DeviceGuid(const std::string& name);

}  // namespace halvane::alsa
