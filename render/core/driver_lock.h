// The renderer's one lock: held while a new device context reads the printer
// driver information and loads the model description, so that two device
// contexts created at the same time do not load the model together.
#pragma once

namespace xl::render {

void InitDriverLock();
void DeleteDriverLock();
void EnterDriverLock();
void LeaveDriverLock();

// Holds the lock for a scope.
class DriverLockScope {
 public:
  DriverLockScope() { EnterDriverLock(); }
  ~DriverLockScope() { LeaveDriverLock(); }
  DriverLockScope(const DriverLockScope&) = delete;
  DriverLockScope& operator=(const DriverLockScope&) = delete;
};

}  // namespace xl::render
