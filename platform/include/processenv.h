// The process environment. The stand-in keeps its own copy, taken from the
// host's at first use: changes stay in the process and never reach the host.
// Names compare without regard to case, as on the platform.
#pragma once

#include "windef.h"

XL_EXTERN_C_BEGIN

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
// A null lpValue deletes the variable.
BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
// Replaces each %NAME% of a set variable by its value (unset ones stay as
// written). Returns the size of the result including the NUL, also when
// nSize is too small for it.
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
// The whole environment as one block: "NAME=value\0" entries, sorted by
// name, ended by an empty entry. Freed with FreeEnvironmentStringsW.
LPWSTR WINAPI GetEnvironmentStringsW(void);
BOOL WINAPI FreeEnvironmentStringsW(LPWSTR penv);

XL_EXTERN_C_END

#ifdef UNICODE
#define GetEnvironmentVariable GetEnvironmentVariableW
#define SetEnvironmentVariable SetEnvironmentVariableW
#define ExpandEnvironmentStrings ExpandEnvironmentStringsW
#define GetEnvironmentStrings GetEnvironmentStringsW
#define FreeEnvironmentStrings FreeEnvironmentStringsW
#endif
