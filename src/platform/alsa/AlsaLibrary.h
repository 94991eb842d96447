// libasound, opened when the backend is first used rather than linked: on a machine
// without it the shared library still loads, and this backend lists no device. Its
// declarations are the installed headers'. Inside halvane::alsa, a call of one of the
// functions below goes through the table (platform/shared/LoadedLibrary.h), the
// functions the headers' macros call (the _sizeof ones of the _alloca macros) among
// them; a function the backend starts calling is added to the list, or the link of
// libhalvane.so fails on its undefined name.
#pragma once

// As C: see AlsaLib.h.
extern "C" {
#include <alsa/asoundlib.h>
}

#include "platform/shared/LoadedLibrary.h"

// X(name) for each libasound function the backend calls.
#define HALVANE_ALSA_FUNCTIONS(X)                                                                           \
    X(snd_config_delete) X(snd_config_get_string) X(snd_config_get_type) X(snd_config_search)              \
    X(snd_config_search_definition) X(snd_config_unref) X(snd_config_update_ref)                           \
    X(snd_device_name_free_hint) X(snd_device_name_get_hint) X(snd_device_name_hint)                       \
    X(snd_lib_error_set_local) X(snd_pcm_close) X(snd_pcm_drop) X(snd_pcm_hw_free) X(snd_pcm_hw_params)    \
    X(snd_pcm_hw_params_any) X(snd_pcm_hw_params_get_period_size) X(snd_pcm_hw_params_get_rate)           \
    X(snd_pcm_hw_params_set_access) X(snd_pcm_hw_params_set_buffer_size_near)                             \
    X(snd_pcm_hw_params_set_channels) X(snd_pcm_hw_params_set_format)                                     \
    X(snd_pcm_hw_params_set_period_size_near) X(snd_pcm_hw_params_set_rate_near)                          \
    X(snd_pcm_hw_params_set_rate_resample) X(snd_pcm_hw_params_sizeof) X(snd_pcm_open)                    \
    X(snd_pcm_poll_descriptors) X(snd_pcm_poll_descriptors_count) X(snd_pcm_poll_descriptors_revents)     \
    X(snd_pcm_prepare) X(snd_pcm_readi) X(snd_pcm_resume) X(snd_pcm_start) X(snd_pcm_state)                \
    X(snd_pcm_sw_params)                                                                                   \
    X(snd_pcm_sw_params_current) X(snd_pcm_sw_params_set_avail_min) X(snd_pcm_sw_params_sizeof)

namespace halvane::alsa {

// The soname the backend opens: the ABI the headers declare.
constexpr const char* kAlsaLibrary = "libasound.so.2";

struct AlsaFunctions {
#define HALVANE_ALSA_MEMBER(name) decltype(&::name) name = nullptr;
    HALVANE_ALSA_FUNCTIONS(HALVANE_ALSA_MEMBER)
#undef HALVANE_ALSA_MEMBER

    // Filled by LoadAlsa; all null until then, and for good when it fails.
    static AlsaFunctions functions;
};

// Opens libasound and looks up every function of the list, the first time it is
// called (from any thread; later calls wait for the first and return its answer). True
// when the library and all its functions are there; nothing of libasound may be
// called otherwise. The library stays loaded.
bool LoadAlsa();

#define HALVANE_ALSA_CALL(name) HALVANE_LIBRARY_CALL(AlsaFunctions, name)
HALVANE_ALSA_FUNCTIONS(HALVANE_ALSA_CALL)
#undef HALVANE_ALSA_CALL

}  // namespace halvane::alsa
