/*
 * Keeps one process-wide table, guarded by a mutex, that maps handle values to shared kernel
 * objects. NewHandle hands out values that rise in steps of 4 and are not reused, so a closed
 * handle stays unknown. LookupHandle and ReleaseHandle search the same map under the same lock.
 * CloseHandle turns a failed release into ERROR_INVALID_HANDLE.
 */
#include "base/handles.h"

#include <handleapi.h>

#include <mutex>
#include <unordered_map>

namespace plat {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Handle values are multiples of 4, as on the platform, starting well above
  // the pseudo-handles.
  uintptr_t next = 0x100;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destructors of modules
  return *table;
}

}  // namespace

KernelObject::~KernelObject() = default;

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  // Returns a copy of the shared_ptr, so the caller keeps the object alive after the lock is
  // dropped, even if another thread closes the handle at the same moment.
  return it == t.objects.end() ? nullptr : it->second;
}

bool ReleaseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> doomed;  // destroyed outside the lock
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) {
    return false;
  }
  // Moving the object out means its destructor runs after the guard is released. A destructor that
  // opens or closes handles itself would otherwise block on this non-recursive mutex.
  doomed = std::move(it->second);
  t.objects.erase(it);
  return true;
}

}  // namespace plat

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (!plat::ReleaseHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
