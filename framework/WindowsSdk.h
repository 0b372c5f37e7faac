// The Windows SDK's declarations that the framework takes as its own on Windows: the result
// type and codes, the wave format and its sub-format GUID. Only those come in, so that this
// header brings none of the SDK's window-message, drawing or min/max macros into the files
// that include it (a macro PostMessage would rename members of that name).
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Each switch is taken back afterwards, so that a file may still include the rest itself.
#ifndef NOUSER
#define NOUSER
#define BANDSTOP_UNDEF_NOUSER
#endif
#ifndef NOGDI
#define NOGDI
#define BANDSTOP_UNDEF_NOGDI
#endif
#ifndef NOBITMAP
#define NOBITMAP
#define BANDSTOP_UNDEF_NOBITMAP
#endif

#include <windows.h>
#include <mmreg.h>
#include <vfwmsgs.h>

#ifdef BANDSTOP_UNDEF_NOUSER
#undef NOUSER
#undef BANDSTOP_UNDEF_NOUSER
#endif
#ifdef BANDSTOP_UNDEF_NOGDI
#undef NOGDI
#undef BANDSTOP_UNDEF_NOGDI
#endif
#ifdef BANDSTOP_UNDEF_NOBITMAP
#undef NOBITMAP
#undef BANDSTOP_UNDEF_NOBITMAP
#endif

#endif
