// libpulse, opened when the backend is first used rather than linked: on a machine
// without it the shared library still loads, and this backend finds no server. Its
// declarations are the installed headers'. Inside halvane::pulse, a call of one of the
// functions below goes through the table (platform/shared/LoadedLibrary.h); a function
// the backend starts calling is added to the list, or the link of libhalvane.so fails
// on its undefined name.
#pragma once

#include <pulse/pulseaudio.h>

#include "platform/shared/LoadedLibrary.h"

// X(name) for each libpulse function the backend calls.
#define HALVANE_PULSE_FUNCTIONS(X)                                                                          \
    X(pa_context_connect) X(pa_context_disconnect) X(pa_context_get_server_info)                           \
    X(pa_context_get_sink_info_list) X(pa_context_get_sink_input_info_list)                               \
    X(pa_context_get_source_info_list) X(pa_context_get_state) X(pa_context_new) X(pa_context_rttime_new) \
    X(pa_context_set_state_callback) X(pa_context_set_subscribe_callback) X(pa_context_subscribe)         \
    X(pa_context_unref) X(pa_frame_size) X(pa_operation_cancel) X(pa_proplist_gets)                       \
    X(pa_operation_get_state) X(pa_operation_set_state_callback) X(pa_operation_unref) X(pa_rtclock_now)  \
    X(pa_sample_size) X(pa_stream_connect_record) X(pa_stream_cork) X(pa_stream_disconnect)               \
    X(pa_stream_drop) X(pa_stream_get_sample_spec) X(pa_stream_get_state) X(pa_stream_new)                \
    X(pa_stream_peek) X(pa_stream_set_monitor_stream) X(pa_stream_set_read_callback)                      \
    X(pa_stream_set_state_callback) X(pa_stream_unref)                                                    \
    X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_get_api) X(pa_threaded_mainloop_lock)             \
    X(pa_threaded_mainloop_new) X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_start)              \
    X(pa_threaded_mainloop_stop) X(pa_threaded_mainloop_unlock) X(pa_threaded_mainloop_wait)              \
    X(pa_usec_to_bytes)

namespace halvane::pulse {

// The soname the backend opens: the ABI the headers declare.
constexpr const char* kPulseLibrary = "libpulse.so.0";

struct PulseFunctions {
#define HALVANE_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
    HALVANE_PULSE_FUNCTIONS(HALVANE_PULSE_MEMBER)
#undef HALVANE_PULSE_MEMBER

    // Filled by LoadPulse; all null until then, and for good when it fails.
    static PulseFunctions functions;
};

// Opens libpulse and looks up every function of the list, the first time it is called
// (from any thread; later calls wait for the first and return its answer). True when
// the library and all its functions are there; nothing of libpulse may be called
// otherwise. The library stays loaded.
bool LoadPulse();

#define HALVANE_PULSE_CALL(name) HALVANE_LIBRARY_CALL(PulseFunctions, name)
HALVANE_PULSE_FUNCTIONS(HALVANE_PULSE_CALL)
#undef HALVANE_PULSE_CALL

}  // namespace halvane::pulse
