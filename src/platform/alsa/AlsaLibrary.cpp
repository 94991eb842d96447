#include "platform/alsa/AlsaLibrary.h"

namespace halvane::alsa {

AlsaFunctions AlsaFunctions::functions;

namespace {

bool Open() {
    platform::LoadedLibrary library(kAlsaLibrary);
    AlsaFunctions found;
    bool complete = library.Opened();
    // Some of these have an older version beside the default one (ALSA_0.9 beside
    // ALSA_0.9.0rc4): Find takes the default, which the headers declare.
#define HALVANE_ALSA_FIND(name) complete = library.Find(#name, found.name) && complete;
    HALVANE_ALSA_FUNCTIONS(HALVANE_ALSA_FIND)
#undef HALVANE_ALSA_FIND
    if (!complete) return false;
    library.Keep();
    AlsaFunctions::functions = found;
    return true;
}

}  // namespace

bool LoadAlsa() {
    static const bool loaded = Open();
    return loaded;
}

}  // namespace halvane::alsa
