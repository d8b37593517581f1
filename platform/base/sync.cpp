// Critical sections (recursive, as on the platform), interlocked operations
// and Sleep.
#include <synchapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::HostLock));
static_assert(alignof(std::recursive_mutex) <= 16);

std::recursive_mutex* HostLock(LPCRITICAL_SECTION cs) {
  return std::launder(reinterpret_cast<std::recursive_mutex*>(cs->HostLock));
}

// A thread's identity in OwningThread: a small number of its own, never 0.
HANDLE CurrentThreadTag() {
  static thread_local char tag;
  return &tag;
}

// Using a critical section that was never initialised, was deleted or was
// copied elsewhere corrupts state silently on the platform; here it stops the
// process with a message naming the call.
[[noreturn]] void Fail(const char* call, const char* what) {
  std::fprintf(stderr, "%s: %s\n", call, what);
  std::abort();
}

void CheckInitialised(LPCRITICAL_SECTION cs, const char* call) {
  if (!cs || cs->DebugInfo != cs) {
    Fail(call, "critical section not initialised (or copied)");
  }
}

HANDLE Owner(LPCRITICAL_SECTION cs) {
  return __atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED);
}

void SetOwner(LPCRITICAL_SECTION cs, HANDLE owner) {
  __atomic_store_n(&cs->OwningThread, owner, __ATOMIC_RELAXED);
}

void Acquired(LPCRITICAL_SECTION cs) {
  if (cs->RecursionCount++ == 0) {
    SetOwner(cs, CurrentThreadTag());
  }
  __atomic_add_fetch(&cs->LockCount, 1, __ATOMIC_RELAXED);
}

}  // namespace

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  InitializeCriticalSectionAndSpinCount(lpCriticalSection, 0);
}

extern "C" BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                             DWORD dwSpinCount) {
  auto* cs = lpCriticalSection;
  new (cs->HostLock) std::recursive_mutex;
  cs->DebugInfo = cs;  // marks the section initialised, at this address
  cs->LockCount = -1;  // the platform's value for a free section
  cs->RecursionCount = 0;
  cs->OwningThread = nullptr;
  cs->LockSemaphore = nullptr;
  cs->SpinCount = dwSpinCount;
  return TRUE;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CheckInitialised(lpCriticalSection, "EnterCriticalSection");
  HostLock(lpCriticalSection)->lock();
  Acquired(lpCriticalSection);
}

extern "C" BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CheckInitialised(lpCriticalSection, "TryEnterCriticalSection");
  if (!HostLock(lpCriticalSection)->try_lock()) {
    return FALSE;
  }
  Acquired(lpCriticalSection);
  return TRUE;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  auto* cs = lpCriticalSection;
  CheckInitialised(cs, "LeaveCriticalSection");
  if (Owner(cs) != CurrentThreadTag() || cs->RecursionCount <= 0) {
    Fail("LeaveCriticalSection", "the calling thread does not own the critical section");
  }
  __atomic_sub_fetch(&cs->LockCount, 1, __ATOMIC_RELAXED);
  if (--cs->RecursionCount == 0) {
    SetOwner(cs, nullptr);
  }
  HostLock(cs)->unlock();
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  auto* cs = lpCriticalSection;
  CheckInitialised(cs, "DeleteCriticalSection");
  if (cs->RecursionCount > 0 && Owner(cs) != CurrentThreadTag()) {
    Fail("DeleteCriticalSection", "the critical section is held by another thread");
  }
  // Deleting a section its own thread still holds is allowed on the platform.
  while (cs->RecursionCount > 0) {
    --cs->RecursionCount;
    HostLock(cs)->unlock();
  }
  HostLock(cs)->~recursive_mutex();
  cs->DebugInfo = nullptr;
  cs->OwningThread = nullptr;
  cs->LockCount = -1;
}

extern "C" LONG WINAPI InterlockedIncrement(LONG volatile* Addend) {
  return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

extern "C" LONG WINAPI InterlockedDecrement(LONG volatile* Addend) {
  return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

extern "C" LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

extern "C" LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
  return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}

// Returns the initial value of *Destination, whether or not it was replaced.
extern "C" LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination,
                                                  LONG Exchange,
                                                  LONG Comperand) {
  __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return Comperand;
}

extern "C" PVOID WINAPI InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

extern "C" PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* Destination,
                                                          PVOID Exchange,
                                                          PVOID Comperand) {
  __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return Comperand;
}

// Sleep(0) gives up the rest of the time slice; INFINITE never returns.
extern "C" void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
  } while (dwMilliseconds == INFINITE);
}
