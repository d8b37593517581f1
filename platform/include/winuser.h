// User-interface services of the platform. This part: resource types and
// string-table strings.
#pragma once

#include "libloaderapi.h"
#include "windef.h"

// Standard resource types.
#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_FONTDIR MAKEINTRESOURCE(7)
#define RT_FONT MAKEINTRESOURCE(8)
#define RT_ACCELERATOR MAKEINTRESOURCE(9)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_MESSAGETABLE MAKEINTRESOURCE(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_MANIFEST MAKEINTRESOURCE(24)

XL_EXTERN_C_BEGIN
// String uID of the module's string tables (block uID / 16 + 1, entry uID % 16).
// With cchBufferMax 0, lpBuffer receives a read-only pointer to the string in
// the resource, which is not NUL-terminated; the result is its length.
int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
// Fills a rectangle (right and bottom edges excluded) with a brush.
int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
XL_EXTERN_C_END

#define LoadString LoadStringW
