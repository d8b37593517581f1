// `xlprint admin`: the printer's administrator lock, as the device options'
// Administrator group sets it: who may change it is proven by the
// administrator's password, read from the terminal without echo or from a
// descriptor, never from the command line.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/private_devmode.h"

namespace xlprint {

struct AdminArgs {
  std::string printer;
  bool setPassword = false;       // choose a new password
  std::vector<std::string> lock;  // groups to lock: copies, layout, color, watermark
  bool unlock = false;            // lift every lock
  int passwordFd = -1;            // read passwords from here, one a line
};

// Shows the lock, or changes it. Throws Failure (a wrong password, a group
// that does not exist, a copy that cannot be written).
int RunAdmin(const AdminArgs& args);

// The groups of the lock byte by name, for messages.
std::string LockedGroups(BYTE lock);

// Refuses job settings that change what the administrator locked: `edited`
// is `defaults` changed by the person's options, `defaults` carries the
// lock. Throws Failure naming the locked settings.
void CheckAdminLock(const xl::DriverDevmode& defaults, const xl::DriverDevmode& edited);

}  // namespace xlprint
