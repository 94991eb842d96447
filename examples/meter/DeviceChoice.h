// Which capture device a --device value names.
#ifndef HALVANE_METER_DEVICE_CHOICE_H
#define HALVANE_METER_DEVICE_CHOICE_H

#include <string>
#include <vector>

namespace meter {

// The device index to start capture on for `wanted`, given the listed descriptions:
// -1 (the default device) when `wanted` is empty; the index itself when `wanted` is a
// whole number below the device count; otherwise the first description that contains
// `wanted`, ignoring ASCII case. On failure returns false and says why in `error`.
bool ChooseDevice(const std::vector<std::string>& names, const std::string& wanted, int& index,
                  std::string& error);

}  // namespace meter

#endif
