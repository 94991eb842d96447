#pragma once
// An options record that asks for nothing: all zeros, with its size, which is what a
// caller sets before filling in the fields it wants.
#include <cstring>

#include "halvane.h"

namespace halvane::test {

inline HlvOptions BlankOptions() {
    HlvOptions options;
    std::memset(&options, 0, sizeof options);
    options.size = sizeof options;
    return options;
}

}  // namespace halvane::test
