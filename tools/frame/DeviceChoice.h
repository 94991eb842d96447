// Which capture device a --device value names.
#ifndef HALVANE_TOOLS_DEVICE_CHOICE_H
#define HALVANE_TOOLS_DEVICE_CHOICE_H

#include <string>
#include <vector>

namespace tools {

// The --device value that asks for the system's default capture device.
constexpr const char* kDefaultDevice = "default";

// The device to start on when none is named: what the machine is playing, where the
// list has it: the first "Loopback: " entry (Windows lists the default output's first),
// else the first "Monitor of " entry (the Linux sound server lists its default
// output's monitor first among the monitors); otherwise -1, the system's default
// capture device.
int DefaultDevice(const std::vector<std::string>& names);

// What each listed device is, read from the order the library lists them in: the
// first "Monitor of " entry is the default output's monitor, the others other
// outputs' monitors; the first "Loopback: " entry (Windows) the default output's
// loopback, the others other outputs'; the first of the rest the default input where
// the library lists the default input first (Linux), the others inputs; an
// "Application: " entry an application.
std::vector<std::string> DeviceKinds(const std::vector<std::string>& names);
constexpr const char* kDefaultInput = "the default input";

// The device index to start capture on for `wanted`, given the listed descriptions:
// DefaultDevice(names) when `wanted` is empty; -1 (the default capture device) for
// "default"; the index itself when `wanted` is a whole number below the device count;
// otherwise the first description that contains
// `wanted`, ignoring ASCII case. On failure returns false and says why in `error`.
bool ChooseDevice(const std::vector<std::string>& names, const std::string& wanted, int& index,
                  std::string& error);

// What the library's listing says before the name of an application that plays (on
// Linux through a sound server); such an entry follows the application.
constexpr const char* kApplicationPrefix = "Application: ";
bool IsApplication(const std::string& name);

// The first application entry whose name (after the prefix) contains `part`, ignoring
// ASCII case; -1 when none does.
int ApplicationDevice(const std::vector<std::string>& names, const std::string& part);

}  // namespace tools

#endif
