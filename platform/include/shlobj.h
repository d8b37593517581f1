// Shell special folders.
#pragma once

#include "windef.h"

// Folder numbers for csidl; CSIDL_FLAG_MASK 0xFF00 splits off the ORed flags, e.g. CSIDL_APPDATA |
// CSIDL_FLAG_CREATE = 0x801a gives flags 0x8000 and folder 0x1a.
#define CSIDL_PERSONAL 0x0005
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_MASK 0xFF00

// dwFlags of SHGetFolderPath: the folder's current path or its default one.
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

XL_EXTERN_C_BEGIN
HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
XL_EXTERN_C_END

#ifdef UNICODE
#define SHGetFolderPath SHGetFolderPathW
#endif
