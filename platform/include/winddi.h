#pragma once

#include "windef.h"

XL_EXTERN_C_BEGIN
// Modules for the graphics engine's drivers: a module loaded for its resources
// (no entry point is called), a resource of it by number, and its release.
HANDLE WINAPI EngLoadModule(LPWSTR pwsz);
PVOID WINAPI EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize);
VOID WINAPI EngFreeModule(HANDLE h);
XL_EXTERN_C_END
