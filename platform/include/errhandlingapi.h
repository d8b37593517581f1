// Per-thread last error.
#pragma once

#include "windef.h"

// Each thread reads back only the value set by its own calls.
XL_EXTERN_C_BEGIN
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);
XL_EXTERN_C_END
