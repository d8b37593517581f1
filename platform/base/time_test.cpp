/*
 * Checks the time conversions against fixed tick values and round trips, the refusal of
 * out-of-range fields, local-time shifting under a chosen TZ, the counters, the reported version
 * and the XL_LOCAL_TIME override. Ticks and Ft pack a FILETIME with the high word in
 * dwHighDateTime, as the code under test does, so expected values can be written as plain 64-bit
 * numbers. Tests that change TZ or XL_LOCAL_TIME restore or unset it at the end.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

ULONGLONG Ticks(const FILETIME& ft) {
  return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME Ft(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

TEST(Time, SystemTimeAndFileTimeAgree) {
  struct Case {
    SYSTEMTIME st;  // year, month, day of week, day, h, m, s, ms
    ULONGLONG ticks;
  };
  // Trace for 1900-03-01: 299 years give 299*365 + 74 - 2 + 0 = 109207 days, plus 31 + 28 for
  // January and a 28-day February gives 109266. That is 94405824000000000 ticks, and (109266 + 1)
  // % 7 = 4, a Thursday.
  const Case cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{1900, 3, 4, 1, 0, 0, 0, 0}, 94405824000000000ull},  // 1900 is no leap year
      {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
      {{2026, 12, 2, 15, 4, 5, 6, 7}, 134417811060070000ull},
      {{30827, 12, 5, 31, 23, 59, 59, 999}, 0x7FFF35F4F06C58F0ull},  // the last valid day
  };
  for (const auto& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ(Ticks(ft), c.ticks) << c.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    // Comparing the whole struct also checks wDayOfWeek. SystemTimeToFileTime ignores that field,
    // but FileTimeToSystemTime computes it.
    EXPECT_EQ(std::memcmp(&back, &c.st, sizeof back), 0)
        << c.st.wYear << " day of week " << back.wDayOfWeek;
  }
  // Every millisecond-exact time of a few centuries round-trips.
  for (ULONGLONG t = 0; t < 0x0300000000000000ull; t += 9876543210000ull) {
    // The step 9876543210000 is 987654321 whole milliseconds, so every t has no sub-millisecond
    // ticks to lose in the SYSTEMTIME round trip.
    SYSTEMTIME st;
    FILETIME ft = Ft(t), again;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    ASSERT_TRUE(SystemTimeToFileTime(&st, &again));
    ASSERT_EQ(Ticks(again), t);
  }
}

TEST(Time, InvalidTimesAreRefused) {
  const SYSTEMTIME bad[] = {
      {1600, 12, 0, 31, 0, 0, 0, 0}, {30828, 1, 0, 1, 0, 0, 0, 0}, {2001, 2, 0, 29, 0, 0, 0, 0},
      {1900, 2, 0, 29, 0, 0, 0, 0},  {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 0, 0, 1, 0, 0, 0, 0},
      {2024, 4, 0, 31, 0, 0, 0, 0},  {2024, 1, 0, 0, 0, 0, 0, 0},  {2024, 1, 0, 1, 24, 0, 0, 0},
      {2024, 1, 0, 1, 0, 60, 0, 0},  {2024, 1, 0, 1, 0, 0, 60, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const auto& st : bad) {
    FILETIME ft{1, 2};
    // Clearing the error first shows that ERROR_INVALID_PARAMETER comes from this call.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  SYSTEMTIME leap = {2024, 2, 0, 29, 0, 0, 0, 0};
  FILETIME ft;
  EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
  FILETIME tooLate = Ft(0x8000000000000000ull);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Time, LocalTimeUsesTheMachineOffset) {
  const char* saved = std::getenv("TZ");
  std::string savedTz = saved ? saved : "";
  setenv("TZ", "XLT-2", 1);  // two hours east of UTC, no daylight saving
  // tzset makes the new TZ take effect for the localtime_r call behind LocalOffsetTicks.
  tzset();
  FILETIME utc = Ft(134417811060070000ull), local, back;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(Ticks(local) - Ticks(utc), 2 * 3600 * 10000000ull);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(Ticks(back), Ticks(utc));

  FILETIME nowUtc, nowLocal;
  SYSTEMTIME sys, loc;
  GetSystemTimeAsFileTime(&nowUtc);
  GetSystemTime(&sys);
  GetLocalTime(&loc);
  FILETIME sysFt, locFt;
  ASSERT_TRUE(SystemTimeToFileTime(&sys, &sysFt));
  ASSERT_TRUE(SystemTimeToFileTime(&loc, &locFt));
  // The difference is unsigned. Adding one second maps any gap between minus one and plus one
  // second into 0 to 2 seconds, while a larger negative gap wraps to a huge value and fails.
  EXPECT_LT(Ticks(sysFt) - Ticks(nowUtc) + 10000000ull, 20000000ull);  // within a second
  ASSERT_TRUE(FileTimeToLocalFileTime(&sysFt, &nowLocal));
  EXPECT_LT(Ticks(locFt) - Ticks(nowLocal) + 10000000ull, 20000000ull);

  FILETIME zero = Ft(0);
  // The offset here is -72000000000 ticks, which is more than the 0 ticks given, so ShiftFileTime
  // refuses rather than go below 1601.
  EXPECT_FALSE(LocalFileTimeToFileTime(&zero, &back));  // before 1601 in UTC
  if (saved) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Time, CompareAndCounters) {
  FILETIME a = Ft(5), b = Ft(0x100000000ull), c = Ft(5);
  EXPECT_EQ(CompareFileTime(&a, &b), -1);  // the high part decides
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &c), 0);

  LARGE_INTEGER freq, q0, q1;
  ASSERT_TRUE(QueryPerformanceFrequency(&freq));
  EXPECT_EQ(freq.QuadPart, 10000000);
  ULONGLONG t0 = GetTickCount64();
  ASSERT_TRUE(QueryPerformanceCounter(&q0));
  Sleep(30);
  ASSERT_TRUE(QueryPerformanceCounter(&q1));
  // At 10 MHz, 30 ms is 300000 counts.
  EXPECT_GE(q1.QuadPart - q0.QuadPart, 30 * freq.QuadPart / 1000);  // Sleep never returns early
  EXPECT_GE(GetTickCount64() - t0, 29u);
  EXPECT_EQ(GetTickCount(), DWORD(GetTickCount64()));
}

TEST(Version, AnswersWindowsXp) {
  // 5 | 1 << 8 | 2600 << 16 gives 0x0A280105, since 2600 is 0x0A28.
  EXPECT_EQ(GetVersion(), 0x0A280105u);
  OSVERSIONINFOW info{};
  EXPECT_FALSE(GetVersionExW(&info));  // size not set
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 2600u);
  EXPECT_EQ(info.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(std::u16string(info.szCSDVersion), u"Service Pack 3");
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.wServicePackMajor, 3);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  OSVERSIONINFOA narrow{};
  narrow.dwOSVersionInfoSize = sizeof narrow;
  ASSERT_TRUE(GetVersionExA(&narrow));
  EXPECT_STREQ(narrow.szCSDVersion, "Service Pack 3");
}

TEST(Time, LocalTimeCanBeFixed) {
  setenv("XL_LOCAL_TIME", "2024-02-29 13:05:09", 1);
  SYSTEMTIME t{};
  GetLocalTime(&t);
  EXPECT_EQ(t.wYear, 2024);
  EXPECT_EQ(t.wMonth, 2);
  EXPECT_EQ(t.wDay, 29);
  // 2024-02-29 is day 154556 from 1601-01-01, and (154556 + 1) % 7 = 4.
  EXPECT_EQ(t.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(t.wHour, 13);
  EXPECT_EQ(t.wMinute, 5);
  EXPECT_EQ(t.wSecond, 9);
  EXPECT_EQ(t.wMilliseconds, 0);
  setenv("XL_LOCAL_TIME", "2023-02-29 13:05:09", 1);  // no such day: the clock again
  GetLocalTime(&t);
  EXPECT_NE(t.wYear, 2023);
  unsetenv("XL_LOCAL_TIME");
}

}  // namespace
