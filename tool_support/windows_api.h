// <windows.h> as the tools include it, on Windows only: without its min and
// max macros, which would clash with the C++ library's, and without the
// parts of the API that no tool calls.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
