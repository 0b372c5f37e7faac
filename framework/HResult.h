// 32-bit result codes with the usual Windows values; error texts show them as
// "%s - %u - %x". A failing media-framework call reports the nearest code. On Windows the
// type, the codes and SUCCEEDED/FAILED are the SDK's own; elsewhere they are defined here
// with the same values.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include "framework/WindowsSdk.h"
#else
using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265u);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = static_cast<HRESULT>(0x80040256u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
#endif

constexpr HRESULT MakeHResult(uint32_t v) { return static_cast<HRESULT>(v); }

// The Win32 error ERROR_FILE_NOT_FOUND as a result code.
constexpr HRESULT HRESULT_FILE_NOT_FOUND = MakeHResult(0x80070002u);
// The Win32 error ERROR_BAD_FILE_TYPE as a result code: a name that is no regular file (a
// pipe, a device).
constexpr HRESULT HRESULT_NOT_REGULAR_FILE = MakeHResult(0x800700DEu);

// Error texts and stored codes rely on these values on every system.
static_assert(sizeof(HRESULT) == 4);
static_assert(S_OK == 0 && S_FALSE == 1);
static_assert(E_FAIL == MakeHResult(0x80004005u) && E_POINTER == MakeHResult(0x80004003u) &&
              E_NOINTERFACE == MakeHResult(0x80004002u) && E_INVALIDARG == MakeHResult(0x80070057u) &&
              E_OUTOFMEMORY == MakeHResult(0x8007000Eu) && E_NOTIMPL == MakeHResult(0x80004001u) &&
              E_UNEXPECTED == MakeHResult(0x8000FFFFu));
static_assert(VFW_E_NOT_FOUND == MakeHResult(0x80040216u) && VFW_E_NOT_CONNECTED == MakeHResult(0x80040209u) &&
              VFW_E_NOT_STOPPED == MakeHResult(0x80040224u) && VFW_E_WRONG_STATE == MakeHResult(0x80040227u) &&
              VFW_E_TYPE_NOT_ACCEPTED == MakeHResult(0x8004022Au) &&
              VFW_E_NO_ACCEPTABLE_TYPES == MakeHResult(0x80040207u) &&
              VFW_E_CANNOT_CONNECT == MakeHResult(0x80040217u) && VFW_E_UNSUPPORTED_STREAM == MakeHResult(0x80040265u) &&
              VFW_E_CANNOT_RENDER == MakeHResult(0x80040218u) && VFW_E_NO_AUDIO_HARDWARE == MakeHResult(0x80040256u));
static_assert(SUCCEEDED(S_OK) && SUCCEEDED(S_FALSE) && FAILED(E_FAIL) && !FAILED(S_FALSE));
