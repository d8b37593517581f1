// What the print tests look at inside a machine root through the platform
// stand-in, in plain types: kept apart from the tests' image libraries,
// whose type names clash with the platform's.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace probe {

// The status words of a printer's jobs in the machine root, in queue order;
// empty when the printer cannot be opened.
std::vector<unsigned long> JobStatuses(const std::filesystem::path& machine,
                                       const std::string& printer);

// The status word of a failed job.
unsigned long FailedJobStatus();

// Runs `while_held` while this process holds the write lock of the machine
// root's store, as another program changing it would; whether the lock was
// taken.
bool WithStoreLocked(const std::filesystem::path& machine, const std::function<void()>& whileHeld);

}  // namespace probe
