// libasound's header, for every file of this backend. Some versions of it (1.2.8
// among them) declare snd_lib_error_set_local outside its extern "C" block, so C++
// would look for a mangled name that the library does not have: the whole header is
// included as C.
#pragma once

extern "C" {
#include <alsa/asoundlib.h>
}

#include "platform/alsa/AlsaLibrary.h"
