// While one lives, ALSA's own error messages from this thread are dropped rather
// than written to the host's standard error. Only this thread is affected, and a
// handler the host set for the whole process still gets every message.
#pragma once

#include "platform/alsa/AlsaLib.h"

namespace halvane::alsa {

class QuietAlsa {
public:
    QuietAlsa() : previous_(snd_lib_error_set_local(&Drop)) {}
    ~QuietAlsa() { snd_lib_error_set_local(previous_); }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

private:
    static void Drop(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
                     const char* /*format*/, va_list /*arguments*/) {}

    snd_local_error_handler_t previous_;
};

}  // namespace halvane::alsa
