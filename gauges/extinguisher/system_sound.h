// The operating system's multimedia file I/O, ACM metrics, DirectSound and message boxes:
// the system's own headers on Windows, the platform layer's stand-ins on Linux.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>
#include <dsound.h>
#else
#include "windows_sound.h"
#endif
