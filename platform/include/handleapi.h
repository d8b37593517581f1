// Kernel object handles: every handle the stand-in hands out (files, mappings,
// processes, events) is closed with CloseHandle.
#pragma once

#include "windef.h"

XL_EXTERN_C_BEGIN
BOOL WINAPI CloseHandle(HANDLE hObject);
XL_EXTERN_C_END
