// Helpers of the fuzz targets that read files: a private machine root made
// once per process, and the input written to a file in it (or in the host's
// temporary folder) before each run.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/machine.h"

namespace fuzz {

// A fresh machine root for this process, set once.
inline const std::filesystem::path& MachineRoot() {
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "xlfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    plat::SetMachineRoot(pattern);
    return std::filesystem::path(pattern);
  }();
  return root;
}

// Replaces the file at `host` with the input bytes.
inline void WriteInput(const std::filesystem::path& host, const uint8_t* data, size_t size) {
  std::filesystem::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::abort();
  }
}

// The host path of a Windows path inside the machine root.
inline std::filesystem::path Host(const char16_t* windowsPath) {
  (void)MachineRoot();
  std::filesystem::path host;
  if (!plat::MapPath(windowsPath, &host)) {
    std::abort();
  }
  return host;
}

// A file of this process in the host's temporary folder.
inline std::filesystem::path TempFile(const char* suffix) {
  return std::filesystem::temp_directory_path() / ("xlfuzz-" + std::to_string(getpid()) + suffix);
}

}  // namespace fuzz
