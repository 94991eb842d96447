// The DirectSound capture declarations the shared pieces are written against: the
// platform's own on Windows, ours (platform/dsound.h) elsewhere and wherever
// HALVANE_DSOUND_SHIM asks for ours.
#pragma once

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
