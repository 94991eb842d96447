// ALSA's capture devices, as its device hints name them, and the GUID each one is
// known by.
#pragma once

#include <string>
#include <vector>

#include "platform/seam/DirectSoundCapture.h"

namespace halvane::alsa {

struct Device {
    std::string name;         // what ALSA opens, e.g. "plughw:CARD=Device,DEV=0"
    std::string description;  // what a person reads, e.g. "USB Audio Device, USB Audio - Default Audio..."
};

// The capture devices of ALSA's device hints that a person can capture from: those
// that are a sound card's capture side or lead to it (its hw, plughw, sysdefault and
// dsnoop devices, and "default" when it is one of them): "default" first (the default
// input), then the cards' own devices, then the others, each in ALSA's order. Entries for playback alone, the sound server's devices and
// software devices that hear no card are left out. False when the hints cannot be
// read or memory runs out; `devices` is then empty.
bool ListDevices(std::vector<Device>& devices);

// What the null GUID opens: ALSA's "default" when it leads to a sound card, else
// "sysdefault" (the default of the machine's own card) when that does, else the first
// listed device; empty when there is none. Never a software device.
std::string DefaultDeviceName();

// The GUID of the device named `name`, the same in every process and run, and never
// one of the sound server backend's GUIDs.
GUID DeviceGuid(const std::string& name);

}  // namespace halvane::alsa
