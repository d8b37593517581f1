/*
 * Tests for the Win32 memory functions: global and local handle blocks with their lock counts and
 * reallocation, private heaps with free, size and destroy, the memory status reports, and the fill
 * and copy macros. Each test checks both return values and last-error codes. Within a test the
 * calls run in order, because later checks depend on the lock count, size or contents that earlier
 * steps leave behind.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

TEST(GlobalMemory, FixedBlockIsItsOwnHandle) {
  HGLOBAL h = GlobalAlloc(GPTR, 16);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<BYTE*>(GlobalLock(h));
  // GPTR gives a fixed, zeroed block, so the locked pointer is the handle itself and GlobalHandle
  // maps the pointer back to it.
  EXPECT_EQ(p, h);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(p[i], 0);
  }
  EXPECT_EQ(GlobalSize(h), 16u);
  EXPECT_EQ(GlobalHandle(p), h);
  EXPECT_TRUE(GlobalUnlock(h));
  // A fixed block grows only when it may move.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GlobalReAlloc(h, 8, 0), h);  // shrinking stays in place
  std::memset(p, 0xAB, 8);
  // After the shrink the block holds 8 bytes of 0xAB; growing it to 64 with GMEM_ZEROINIT keeps
  // those 8 bytes and zeroes only the new ones, so q[7] is the last kept byte and q[8] through
  // q[63] read 0.
  HGLOBAL moved = GlobalReAlloc(h, 64, GMEM_MOVEABLE | GMEM_ZEROINIT);
  ASSERT_NE(moved, nullptr);
  auto* q = static_cast<BYTE*>(GlobalLock(moved));
  EXPECT_EQ(q[7], 0xAB);
  EXPECT_EQ(q[8], 0);
  EXPECT_EQ(q[63], 0);
  EXPECT_EQ(GlobalSize(moved), 64u);
  // GlobalFree returns NULL on success.
  EXPECT_EQ(GlobalFree(moved), nullptr);
}

TEST(GlobalMemory, MoveableBlockLockCounting) {
  // GHND is moveable and zeroed, so the locked pointer differs from the handle, while GlobalHandle
  // still maps it back.
  HGLOBAL h = GlobalAlloc(GHND, 32);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);
  EXPECT_EQ(GlobalHandle(p), h);
  // A second lock returns the same pointer and raises the count to 2, so the first unlock returns
  // TRUE.
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_TRUE(GlobalUnlock(h));  // still locked once
  // The preset error shows that the unlock bringing the count to zero returns FALSE but clears the
  // last error to NO_ERROR; only a further unlock sets ERROR_NOT_LOCKED.
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
  EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));

  std::strcpy(static_cast<char*>(GlobalLock(h)), "kept");
  GlobalUnlock(h);
  // An unlocked moveable block may move; its handle stays.
  EXPECT_EQ(GlobalReAlloc(h, 4096, GMEM_ZEROINIT), h);
  auto* grown = static_cast<char*>(GlobalLock(h));
  EXPECT_STREQ(grown, "kept");
  // The contents survive the move, and GMEM_ZEROINIT zeroes the grown tail up to byte 4095.
  EXPECT_EQ(grown[4095], 0);
  // A locked one grows only with GMEM_MOVEABLE.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, 0), nullptr);
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE), h);
  GlobalUnlock(h);
  // Size 0 discards the memory; the handle stays valid.
  EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MOVEABLE), h);
  // A discarded block locks to null and reports size 0, but it can still be freed.
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, InvalidHandlesAndLocalVariants) {
  int onStack = 0;
  HGLOBAL stale = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_EQ(GlobalFree(stale), nullptr);
  // A stack address and a handle that was already freed are both rejected in the same ways.
  for (HGLOBAL bad : {static_cast<HGLOBAL>(&onStack), stale}) {
    SetLastError(0);
    EXPECT_EQ(GlobalFree(bad), bad);  // failure returns the handle
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalLock(bad), nullptr);
    EXPECT_EQ(GlobalSize(bad), 0u);
    EXPECT_EQ(GlobalHandle(bad), nullptr);
  }
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  // A request for 1 << 40 bytes fails and sets ERROR_NOT_ENOUGH_MEMORY.
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_T(1) << 40), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));

  HLOCAL fixed = LocalAlloc(LPTR, 10);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(LocalLock(fixed), fixed);
  EXPECT_FALSE(LocalUnlock(fixed));  // fixed local blocks are never locked
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));
  EXPECT_EQ(LocalSize(fixed), 10u);
  EXPECT_EQ(LocalFree(fixed), nullptr);
  HLOCAL moveable = LocalAlloc(LHND, 10);
  EXPECT_NE(LocalLock(moveable), nullptr);
  // A moveable local block locked once is unlocked to a count of zero, so LocalUnlock returns
  // FALSE.
  EXPECT_FALSE(LocalUnlock(moveable));
  EXPECT_EQ(LocalFree(moveable), nullptr);
}

TEST(HeapMemory, AllocationsAndErrors) {
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  auto* p = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[99], 0);
  EXPECT_EQ(HeapSize(heap, 0, p), 100u);
  p[0] = 7;
  // Growing from 100 to 1000 bytes keeps byte 0 and zeroes the new tail through byte 999.
  auto* q = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 1000));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[0], 7);
  EXPECT_EQ(q[999], 0);
  // In-place-only growth to 5000 fails, while shrinking to 10 keeps the same address.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, q, 5000), nullptr);
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, q, 10), q);

  int other = 0;
  EXPECT_FALSE(HeapFree(heap, 0, &other));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // HeapSize reports a foreign pointer as SIZE_T(-1), not 0.
  EXPECT_EQ(HeapSize(heap, 0, &other), SIZE_T(-1));
  // Freeing null succeeds.
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  EXPECT_TRUE(HeapFree(heap, 0, q));
  EXPECT_FALSE(HeapFree(heap, 0, q));  // twice

  // A block of one heap is not another's.
  void* fromProcess = HeapAlloc(GetProcessHeap(), 0, 8);
  EXPECT_FALSE(HeapFree(heap, 0, fromProcess));
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, fromProcess));
  // The process heap can't be destroyed; a destroyed heap fails a second destroy with
  // ERROR_INVALID_HANDLE and allocates nothing.
  EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
  EXPECT_TRUE(HeapDestroy(heap));
  EXPECT_FALSE(HeapDestroy(heap));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(HeapAlloc(heap, 0, 8), nullptr);
}

TEST(HeapMemory, DestroyFreesEverythingAndMaximumHolds) {
  // Run under the address sanitizer, a block left behind would be reported.
  HANDLE heap = HeapCreate(0, 0, 0);
  // 100 blocks of 1000 to 1099 bytes are left unfreed on purpose, so HeapDestroy alone must
  // release them.
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(HeapAlloc(heap, 0, 1000 + i), nullptr);
  }
  EXPECT_TRUE(HeapDestroy(heap));

  HANDLE bounded = HeapCreate(0, 0, 4096);
  void* a = HeapAlloc(bounded, 0, 3000);
  ASSERT_NE(a, nullptr);
  // With a maximum of 4096, the 3000-byte block leaves too little room for 2000 more; once it is
  // freed, the 2000-byte block fits.
  EXPECT_EQ(HeapAlloc(bounded, 0, 2000), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(HeapFree(bounded, 0, a));
  EXPECT_NE(HeapAlloc(bounded, 0, 2000), nullptr);
  EXPECT_TRUE(HeapDestroy(bounded));
  // An initial size above the maximum (8192 > 4096) is refused.
  EXPECT_EQ(HeapCreate(0, 8192, 4096), nullptr);
}

TEST(MemoryStatus, ReadsTheMachine) {
  MEMORYSTATUSEX status{};
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));  // dwLength not set
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_GT(status.ullTotalPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  EXPECT_GE(status.ullTotalPageFile, status.ullTotalPhys);
  // Both structures must report the same fixed total virtual size.
  EXPECT_EQ(status.ullTotalVirtual, 0x7FFE0000u);

  MEMORYSTATUS old{};
  GlobalMemoryStatus(&old);
  EXPECT_EQ(old.dwLength, sizeof old);
  // The older structure's DWORD fields clamp the physical total at 0x7FFFFFFF.
  EXPECT_EQ(old.dwTotalPhys, std::min<DWORDLONG>(status.ullTotalPhys, 0x7FFFFFFF));
  EXPECT_LE(old.dwAvailPhys, old.dwTotalPhys);
  EXPECT_EQ(old.dwTotalVirtual, 0x7FFE0000u);
}

TEST(MemoryMacros, FillCopyMove) {
  char buf[8];
  FillMemory(buf, sizeof buf, 'x');
  ZeroMemory(buf, 2);
  CopyMemory(buf + 2, "ab", 2);
  MoveMemory(buf + 3, buf + 2, 3);
  // Filling gives "xxxxxxxx", zeroing two bytes gives "\0\0xxxxxx", copying gives "\0\0abxxxx",
  // and the overlapping move of "abx" one byte right gives "\0\0aabxxx".
  EXPECT_EQ(std::memcmp(buf, "\0\0aabxxx", 8), 0);
}

}  // namespace
