// Exporting a name from the stand-in libraries of the loader test.
#pragma once

#if defined(_WIN32)
#define BANDSTOP_FAKE_EXPORT __declspec(dllexport)
#else
#define BANDSTOP_FAKE_EXPORT __attribute__((visibility("default")))
#endif
