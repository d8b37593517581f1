// The machine root: the host folder that stands for one Windows machine. Its
// drive folders hold the files (C:\ is <root>/c), and its store database holds
// the registry and everything the spooler keeps.
#pragma once

#include <windef.h>

#include <filesystem>

namespace plat {

// The machine root: the value given to SetMachineRoot, else $XL_MACHINE_ROOT,
// else $XDG_DATA_HOME/kq5800/machine (~/.local/share/kq5800/machine). Created on
// first use.
std::filesystem::path MachineRoot();

// Chooses the machine root for this process (a tool's --machine option, a test).
void SetMachineRoot(const std::filesystem::path& root);

// Maps a Windows path to its host path inside the machine root, resolving each
// component case-insensitively against what exists. Refuses (false,
// ERROR_ACCESS_DENIED) a path that would leave the root: ".." above a drive,
// host absolute paths, unmapped drive letters, device and UNC names.
bool MapPath(const WCHAR* windowsPath, std::filesystem::path* hostPath);

}  // namespace plat
