// The DirectSound capture interface: the platform's own on Windows, ours elsewhere.
#pragma once

// HALVANE_DSOUND_SHIM selects ours on Windows too, for tests against the fake backend.
#if defined(_WIN32) && !defined(HALVANE_DSOUND_SHIM)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
#else
#include "platform/dsound.h"
#endif
