// Leftovers of processes that died: the temporary files of the machine (made
// by GetTempFileNameW) stay held by the process that made them until it
// deletes them or ends, so a file nobody holds is debris of a dead run.
#pragma once

#include <filesystem>

namespace plat {

// Removes the temporary files in `folder` (a host folder) that no live
// process holds; returns how many went. Files of other names are left alone.
int RemoveStaleTempFiles(const std::filesystem::path& folder);

}  // namespace plat
