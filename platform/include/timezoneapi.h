// Conversions between file times (100-ns intervals since 1601-01-01 UTC),
// system times and local time.
#pragma once

#include "windef.h"

XL_EXTERN_C_BEGIN

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// Local time uses the machine's current offset from UTC (daylight saving time
// included when it is in effect now), whatever the date converted.
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

XL_EXTERN_C_END
