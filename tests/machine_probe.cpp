/*
 * Each entry point first points the platform at the given machine root, then either lists a
 * printer's job statuses or runs a callback inside a store write transaction.
 */
#include "machine_probe.h"

#include <windows.h>
#include <winspool.h>

#include "base/machine.h"
#include "base/wstr.h"
#include "store/store.h"

namespace probe {

std::vector<unsigned long> JobStatuses(const std::filesystem::path& machine,
                                       const std::string& printer) {
  plat::SetMachineRoot(machine);
  std::vector<unsigned long> statuses;
  HANDLE handle = nullptr;
  std::u16string name = plat::FromUtf8(printer);
  if (!OpenPrinterW(name.data(), &handle, nullptr)) {
    return statuses;
  }
  DWORD needed = 0, count = 0;
  // Sizing call: with no buffer it only reports the bytes needed for up to 1000 level-1 jobs
  // starting at job 0.
  EnumJobsW(handle, 0, 1000, 1, nullptr, 0, &needed, &count);
  // The extra byte keeps the buffer non-empty when no jobs are queued.
  std::vector<BYTE> buffer(needed + 1);
  if (EnumJobsW(handle, 0, 1000, 1, buffer.data(), needed, &needed, &count)) {
    const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      statuses.push_back(jobs[i].Status);
    }
  }
  ClosePrinter(handle);
  return statuses;
}

unsigned long FailedJobStatus() {
  return JOB_STATUS_ERROR;
}

bool WithStoreLocked(const std::filesystem::path& machine, const std::function<void()>& whileHeld) {
  plat::SetMachineRoot(machine);
  // The callback runs inside the write transaction, so the result is true only when Write returns
  // ERROR_SUCCESS.
  return plat::store::Write([&](plat::store::Txn&) -> DWORD {
           whileHeld();
           return ERROR_SUCCESS;
         }) == ERROR_SUCCESS;
}

}  // namespace probe
