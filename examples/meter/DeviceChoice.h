// Which capture device a --device value names.
#ifndef HALVANE_METER_DEVICE_CHOICE_H
#define HALVANE_METER_DEVICE_CHOICE_H

#include <string>
#include <vector>

namespace meter {

// The device index to start capture on for `wanted`, given the listed descriptions.
// Empty `wanted` asks for what the machine is playing: the first "Loopback: " entry
// (Windows lists the default output's first), else the first "Monitor of " entry (the
// Linux sound server lists its default output's monitor first among the monitors),
// else -1, the default capture device. "default" gives -1. A whole number below the
// device count gives that index; anything else the first description that contains
// `wanted`, ignoring ASCII case. On failure returns false and says why in `error`.
bool ChooseDevice(const std::vector<std::string>& names, const std::string& wanted, int& index,
                  std::string& error);

}  // namespace meter

#endif
