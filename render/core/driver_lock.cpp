#include "render/core/driver_lock.h"

#include <windows.h>

namespace xl::render {
namespace {

CRITICAL_SECTION gDriverLock;
// Enabling the driver again (the engine may do it per process) keeps the
// one lock; a device context created without an enabled driver still gets it.
bool gLockReady = false;

}  // namespace

void InitDriverLock() {
  if (!gLockReady) {
    InitializeCriticalSection(&gDriverLock);
    gLockReady = true;
  }
}

void DeleteDriverLock() {
  if (gLockReady) {
    DeleteCriticalSection(&gDriverLock);
    gLockReady = false;
  }
}

void EnterDriverLock() {
  InitDriverLock();
  EnterCriticalSection(&gDriverLock);
}

void LeaveDriverLock() {
  LeaveCriticalSection(&gDriverLock);
}

}  // namespace xl::render
