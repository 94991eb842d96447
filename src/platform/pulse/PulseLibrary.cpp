/*
 * Fills the shared function table in one assignment from a local copy, so a failed lookup leaves
 * every entry null.
 */
#include "platform/pulse/PulseLibrary.h"

namespace halvane::pulse {

PulseFunctions PulseFunctions::functions;

namespace {

bool Open() {
    platform::LoadedLibrary library(kPulseLibrary);
    PulseFunctions found;
    bool complete = library.Opened();
// Find stands left of && so that each name is looked up even after one fails.
#define HALVANE_PULSE_FIND(name) complete = library.Find(#name, found.name) && complete;
    HALVANE_PULSE_FUNCTIONS(HALVANE_PULSE_FIND)
#undef HALVANE_PULSE_FIND
    if (!complete) return false;
    library.Keep();
    PulseFunctions::functions = found;
    return true;
}

}  // namespace

bool LoadPulse() {
    static const bool loaded = Open();
    return loaded;
}

}  // namespace halvane::pulse
