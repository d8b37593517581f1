// Private-profile (initialisation) files: "[section]" headers and "key=value"
// lines, read and written by name. A file name without a path is in the
// Windows directory.
#pragma once

#include "windef.h"

// GetPrivateProfileStringW returns the characters copied without the NUL; on the platform a null
// lpAppName or lpKeyName lists all section or key names instead, each NUL-ended with one more NUL
// after the last, and a value too long for nSize is cut so that nSize - 1 comes back, e.g. 4 for
// "hello world" into 5 characters.
XL_EXTERN_C_BEGIN
DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName,
                                      LPCWSTR lpKeyName,
                                      LPCWSTR lpDefault,
                                      LPWSTR lpReturnedString,
                                      DWORD nSize,
                                      LPCWSTR lpFileName);
// The key's value read as a number, or nDefault when the key is absent; a negative nDefault comes
// back converted to UINT, so -1 reads as 0xFFFFFFFF.
UINT WINAPI GetPrivateProfileIntW(LPCWSTR lpAppName,
                                  LPCWSTR lpKeyName,
                                  INT nDefault,
                                  LPCWSTR lpFileName);
// On the platform a null lpKeyName removes the whole section and a null lpString removes only that
// key.
BOOL WINAPI WritePrivateProfileStringW(LPCWSTR lpAppName,
                                       LPCWSTR lpKeyName,
                                       LPCWSTR lpString,
                                       LPCWSTR lpFileName);
// The section comes back as "key=value" entries, each ended by a NUL, with one more NUL after the
// last.
DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR lpAppName,
                                       LPWSTR lpReturnedString,
                                       DWORD nSize,
                                       LPCWSTR lpFileName);
// lpString takes the same NUL-separated list form and replaces the section's contents.
BOOL WINAPI WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName);
// Section names in the same list form, ended by an empty name.
DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer,
                                            DWORD nSize,
                                            LPCWSTR lpFileName);

// Narrow-string forms of the calls above, with the same arguments and results.
DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName,
                                      LPCSTR lpKeyName,
                                      LPCSTR lpDefault,
                                      LPSTR lpReturnedString,
                                      DWORD nSize,
                                      LPCSTR lpFileName);
UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName,
                                  LPCSTR lpKeyName,
                                  INT nDefault,
                                  LPCSTR lpFileName);
BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName,
                                       LPCSTR lpKeyName,
                                       LPCSTR lpString,
                                       LPCSTR lpFileName);
DWORD WINAPI GetPrivateProfileSectionA(LPCSTR lpAppName,
                                       LPSTR lpReturnedString,
                                       DWORD nSize,
                                       LPCSTR lpFileName);
BOOL WINAPI WritePrivateProfileSectionA(LPCSTR lpAppName, LPCSTR lpString, LPCSTR lpFileName);
DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR lpszReturnBuffer, DWORD nSize, LPCSTR lpFileName);
XL_EXTERN_C_END

#ifdef UNICODE
#define GetPrivateProfileString GetPrivateProfileStringW
#define GetPrivateProfileInt GetPrivateProfileIntW
#define WritePrivateProfileString WritePrivateProfileStringW
#define GetPrivateProfileSection GetPrivateProfileSectionW
#define WritePrivateProfileSection WritePrivateProfileSectionW
#define GetPrivateProfileSectionNames GetPrivateProfileSectionNamesW
#endif
