// The handful of Windows type names and user-interface calls the modules use, for Linux
// builds. Windows builds include the system's <windows.h> instead, so everything here keeps
// the Windows names, sizes and meanings the module code relies on.
#pragma once

#if defined(_WIN32)
#error "Windows builds use the system's headers"
#endif

#include <cstddef>
#include <cstdint>

#define WINAPI

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using SIZE_T = size_t;
using LPVOID = void*;
using LPDWORD = DWORD*;
using LPSTR = char*;
using LPCSTR = const char*;
using HPSTR = char*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// A window handle. The Linux host has no windows, so the active window is always null.
struct HWND__;
using HWND = HWND__*;

extern "C" {

// The window of the calling thread that has the keyboard focus: always null on Linux.
HWND WINAPI GetActiveWindow();

// Message box styles and the one answer a headless box gives.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr int IDOK = 1;

// Reports `text` under `caption` without blocking: one line "caption: text" on standard
// error (trailing line feeds of the text dropped), and the unchanged texts to the message
// sink when one is set (messages.h). Always answers IDOK.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Global memory, fixed blocks only: the handle is the block's address.
using HGLOBAL = void*;
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// A block of `bytes` (zero-filled with GMEM_ZEROINIT), or null when it cannot be had.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Frees a block; null on success.
HGLOBAL WINAPI GlobalFree(HGLOBAL block);

}  // extern "C"
