// Kernel object table of the stand-in. Handles are small integers disguised as
// pointers, never host addresses, so a stale or forged handle is refused
// (ERROR_INVALID_HANDLE) instead of being dereferenced.
#pragma once

#include <windef.h>

#include <memory>

namespace plat {

class KernelObject {
 public:
  virtual ~KernelObject();
};

// Registers an object and returns its new handle (never null or INVALID_HANDLE_VALUE).
HANDLE NewHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null if the handle is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object behind a handle if it is of type T; otherwise null and ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> HandleAs(HANDLE handle);

// Removes a handle; the object lives on while other handles or holders keep it.
bool ReleaseHandle(HANDLE handle);

}  // namespace plat

#include <errhandlingapi.h>
#include <winerror.h>

template <class T>
std::shared_ptr<T> plat::HandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return object;
}
