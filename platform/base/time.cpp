// Time: the clock in system (UTC) and local time, file times and their
// conversions, tick counts and the performance counter.
#include <errhandlingapi.h>
#include <sysinfoapi.h>
#include <timezoneapi.h>
#include <winerror.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// File times count 100-ns intervals from 1601-01-01 00:00 UTC.
constexpr ULONGLONG kTicksPerSecond = 10000000;
constexpr ULONGLONG kTicksPerDay = 86400 * kTicksPerSecond;
constexpr ULONGLONG kUnixEpochTicks = 116444736000000000ull;  // 1970-01-01
constexpr LONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFll;       // year 30828, the platform's limit

ULONGLONG ToTicks(const FILETIME& ft) {
  return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME FromTicks(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

ULONGLONG NowTicks() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpochTicks + ULONGLONG(ts.tv_sec) * kTicksPerSecond + ULONGLONG(ts.tv_nsec) / 100;
}

// Days from 1601-01-01 to a civil date and back (proleptic Gregorian).
bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

LONGLONG DaysFrom1601(int y, int m, int d) {
  LONGLONG years = y - 1601;
  LONGLONG days = years * 365 + years / 4 - years / 100 + years / 400;
  for (int k = 1; k < m; ++k) {
    days += DaysInMonth(y, k);
  }
  return days + d - 1;
}

SYSTEMTIME ToSystemTime(ULONGLONG ticks) {
  SYSTEMTIME st{};
  ULONGLONG days = ticks / kTicksPerDay;
  ULONGLONG rest = ticks % kTicksPerDay;
  st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  // 400-year cycles of 146097 days, then centuries, 4-year cycles and years.
  ULONGLONG cycles = days / 146097, r = days % 146097;
  ULONGLONG centuries = std::min<ULONGLONG>(r / 36524, 3);
  r -= centuries * 36524;
  ULONGLONG quads = r / 1461;
  r %= 1461;
  ULONGLONG years = std::min<ULONGLONG>(r / 365, 3);
  r -= years * 365;
  int y = static_cast<int>(1601 + cycles * 400 + centuries * 100 + quads * 4 + years);
  int m = 1;
  while (r >= static_cast<ULONGLONG>(DaysInMonth(y, m))) {
    r -= DaysInMonth(y, m++);
  }
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(r + 1);
  st.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  st.wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond) % 60);
  st.wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
  st.wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
  return st;
}

// The machine's offset of local time from UTC now, in ticks.
LONGLONG LocalOffsetTicks() {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return LONGLONG(local.tm_gmtoff) * LONGLONG(kTicksPerSecond);
}

bool ShiftFileTime(const FILETIME* in, FILETIME* out, LONGLONG delta) {
  if (!in || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  LONGLONG ticks = static_cast<LONGLONG>(ToTicks(*in));
  if (ticks < 0 || (delta < 0 && ticks < -delta) || (delta > 0 && ticks > kMaxFileTime - delta)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *out = FromTicks(static_cast<ULONGLONG>(ticks + delta));
  return true;
}

ULONGLONG MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ULONGLONG(ts.tv_sec) * 1000000000ull + ULONGLONG(ts.tv_nsec);
}

}  // namespace

extern "C" void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  *lpSystemTimeAsFileTime = FromTicks(NowTicks());
}

extern "C" void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  *lpSystemTime = ToSystemTime(NowTicks());
}

// XL_LOCAL_TIME="YYYY-MM-DD HH:MM:SS" fixes the local time a process sees, so
// that output carrying the time (a job's print log) can be compared byte for
// byte. Anything else in the variable is ignored.
static bool FixedLocalTime(SYSTEMTIME* st) {
  const char* text = std::getenv("XL_LOCAL_TIME");
  int y, mo, d, h, mi, s;
  if (text == nullptr || std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6 ||
      y < 1601 || y > 30827 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h < 0 ||
      h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
    return false;
  }
  const ULONGLONG days = static_cast<ULONGLONG>(DaysFrom1601(y, mo, d));
  *st = ToSystemTime(days * kTicksPerDay + ULONGLONG(h * 3600 + mi * 60 + s) * kTicksPerSecond);
  return true;
}

extern "C" void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (FixedLocalTime(lpSystemTime)) {
    return;
  }
  *lpSystemTime = ToSystemTime(NowTicks() + LocalOffsetTicks());
}

extern "C" BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime ||
      static_cast<LONGLONG>(ToTicks(*lpFileTime)) < 0) {  // beyond the platform's range
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpSystemTime = ToSystemTime(ToTicks(*lpFileTime));
  return TRUE;
}

// Every field is checked (wDayOfWeek is ignored); years 1601 to 30827.
extern "C" BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& st = *lpSystemTime;
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59 || st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG days = static_cast<ULONGLONG>(DaysFrom1601(st.wYear, st.wMonth, st.wDay));
  ULONGLONG seconds = ULONGLONG(st.wHour) * 3600 + st.wMinute * 60 + st.wSecond;
  *lpFileTime = FromTicks(days * kTicksPerDay + seconds * kTicksPerSecond +
                          ULONGLONG(st.wMilliseconds) * 10000);
  return TRUE;
}

extern "C" BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime,
                                               LPFILETIME lpLocalFileTime) {
  return ShiftFileTime(lpFileTime, lpLocalFileTime, LocalOffsetTicks()) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime,
                                               LPFILETIME lpFileTime) {
  return ShiftFileTime(lpLocalFileTime, lpFileTime, -LocalOffsetTicks()) ? TRUE : FALSE;
}

extern "C" LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  ULONGLONG a = ToTicks(*lpFileTime1), b = ToTicks(*lpFileTime2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Milliseconds since the machine started; wraps after 49.7 days as on the platform.
extern "C" DWORD WINAPI GetTickCount(void) {
  return static_cast<DWORD>(GetTickCount64());
}

extern "C" ULONGLONG WINAPI GetTickCount64(void) {
  return MonotonicNanoseconds() / 1000000;
}

// The counter runs at 10 MHz, the rate the platform's counter has on current machines.
extern "C" BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds() / 100);
  return TRUE;
}

extern "C" BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  lpFrequency->QuadPart = 10000000;
  return TRUE;
}
