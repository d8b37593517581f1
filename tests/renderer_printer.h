// Installs the renderer of this build as the kq5800 printer driver of the
// machine root a test runs in, and adds a printer that uses it, as the
// spooler's installer would: the driver files are staged from the build's
// bin folder (XL_BIN_DIR) and the source tree (XL_SOURCE_ROOT).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "spooler/spooler_host.h"

namespace xltest {

struct RendererPrinter {
  HANDLE printer = nullptr;
  std::u16string driverPath;  // the staged renderer, as the spooler names it
  std::u16string dataFile;    // the staged model description
};

// Adds the driver and a printer named `name` (also the driver's name) on
// `port`. Fails the calling test when a step fails; check HasFatalFailure().
inline void InstallRendererPrinter(const std::filesystem::path& root,
                                   const char16_t* name,
                                   const char16_t* port,
                                   RendererPrinter* out) {
  const char* bin = std::getenv("XL_BIN_DIR");
  const char* src = std::getenv("XL_SOURCE_ROOT");
  ASSERT_TRUE(bin && src);
  const std::filesystem::path staging = root / "host-files";
  std::filesystem::create_directories(staging);
  std::filesystem::copy_file(std::filesystem::path(bin) / "libxlrender.so",
                             staging / "XLRENDER.DLL");
  std::filesystem::copy_file(std::filesystem::path(bin) / "libxlrender.so",
                             staging / "libxlrender.so");
  std::filesystem::copy_file(std::filesystem::path(src) / "resources/kq5800/KQ5800.PPD",
                             staging / "KQ5800.PPD");
  std::ofstream(staging / "XLCONFIG.DLL") << "interface";
  std::u16string paths[4];
  const char* names[4] = {"XLRENDER.DLL", "KQ5800.PPD", "XLCONFIG.DLL", "libxlrender.so"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(plat::StageDriverFile(staging / names[i], &paths[i]));
  }
  std::u16string deps = paths[3] + u'\0';
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  info.pName = const_cast<LPWSTR>(name);
  info.pEnvironment = const_cast<LPWSTR>(u"Windows NT x86");
  info.pDriverPath = paths[0].data();
  info.pDataFile = paths[1].data();
  info.pConfigFile = paths[2].data();
  info.pDependentFiles = deps.data();
  ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info))) << GetLastError();
  PRINTER_INFO_2W p{};
  p.pPrinterName = const_cast<LPWSTR>(name);
  p.pPortName = const_cast<LPWSTR>(port);
  p.pDriverName = const_cast<LPWSTR>(name);
  p.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
  out->printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&p));
  ASSERT_NE(out->printer, nullptr) << GetLastError();
  out->driverPath = paths[0];
  out->dataFile = paths[1];
}

}  // namespace xltest
