// The Windows headers the backend needs, included in one place so every
// file sees the same settings.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // std::min/std::max stay usable
#endif

#include <windows.h>
// windows.h first: these need its types.
#include <objbase.h>
#include <userenv.h>
#include <wtsapi32.h>
