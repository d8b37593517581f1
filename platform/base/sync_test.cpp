/*
 * Tests the critical-section and interlocked functions: recursive entry by the owner, exclusion of
 * other threads, process-ending misuse, and the value each interlocked call returns. Other threads
 * only use TryEnterCriticalSection on a held section. A wrong result therefore shows up as a
 * failed expectation, not a hang.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CriticalSection, RecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the owner enters again
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Every successful entry by the owner counts, TryEnterCriticalSection included, so two enters
  // and one try give 3.
  EXPECT_EQ(cs.RecursionCount, 3);

  BOOL otherGot = TRUE;
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot);

  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot);  // still held once
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGot = TryEnterCriticalSection(&cs);
    // The other thread must leave before it ends. Otherwise DeleteCriticalSection would see a
    // section held by a thread other than its caller and abort.
    if (otherGot) {
      LeaveCriticalSection(&cs);
    }
  }).join();
  EXPECT_TRUE(otherGot);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, GuardsACounterAcrossThreads) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);
        counter = counter + 1;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSectionDeathTest, MisuseStopsTheProcess) {
  // Each death test re-runs the test binary instead of forking a process that may already have
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EXPECT_DEATH(LeaveCriticalSection(&cs), "does not own");
  DeleteCriticalSection(&cs);
  // DeleteCriticalSection cleared DebugInfo, so CheckInitialised refuses the section before any
  // lock is touched.
  EXPECT_DEATH(EnterCriticalSection(&cs), "not initialised");
}

TEST(Interlocked, ReturnsTheDocumentedValues) {
  LONG volatile v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  int a, b;
  PVOID volatile p = &a;
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
  EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &b);

  LONG volatile shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        InterlockedIncrement(&shared);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(shared, 40000);
}

}  // namespace
