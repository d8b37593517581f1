// Kernel services of the platform: errors, handles, files, memory, synchronisation,
// environment, time, private-profile files, modules and processes.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "errhandlingapi.h"
#include "handleapi.h"
#include "fileapi.h"
#include "memoryapi.h"
#include "heapapi.h"
#include "synchapi.h"
#include "processenv.h"
#include "sysinfoapi.h"
#include "timezoneapi.h"
#include "stringapiset.h"
#include "privateprofile.h"
#include "libloaderapi.h"
#include "processthreadsapi.h"

// The identity of the machine and of the user the process runs as.
#define MAX_COMPUTERNAME_LENGTH 15
XL_EXTERN_C_BEGIN
// The machine's name in capitals; *nSize: characters without the NUL, or on
// ERROR_BUFFER_OVERFLOW the size needed with it.
BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
// *pcbBuffer: characters with the NUL (also the size needed on
// ERROR_INSUFFICIENT_BUFFER).
BOOL WINAPI GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);
XL_EXTERN_C_END
#ifdef UNICODE
#define GetComputerName GetComputerNameW
#define GetUserName GetUserNameW
#endif
