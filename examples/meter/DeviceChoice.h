// Which capture device a --device value names.
#ifndef HALVANE_METER_DEVICE_CHOICE_H
#define HALVANE_METER_DEVICE_CHOICE_H

#include <string>
#include <vector>

namespace meter {

// The device to start on when none is named: on Windows the first "Loopback: " entry
// (the default output's, what the computer plays) when there is one; otherwise -1,
// the system's default capture device.
int DefaultDevice(const std::vector<std::string>& names);

// The device index to start capture on for `wanted`, given the listed descriptions:
// DefaultDevice(names) when `wanted` is empty; the index itself when `wanted` is a
// whole number below the device count; otherwise the first description that contains
// `wanted`, ignoring ASCII case. On failure returns false and says why in `error`.
bool ChooseDevice(const std::vector<std::string>& names, const std::string& wanted, int& index,
                  std::string& error);

}  // namespace meter

#endif
