// Test fixture: a fresh machine root with the kq5800 driver installed from the
// shipped data files (the model description as its data file) and one
// printer, for the tests of the file and printer-data sides of the model.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/machine.h"
#include "spooler/spooler_host.h"

namespace model {

class ModelMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "xlmodel-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    plat::SetMachineRoot(root_);
    const char* src = std::getenv("XL_SOURCE_ROOT");
    ASSERT_NE(src, nullptr);
    resources_ = std::filesystem::path(src) / "resources" / "kq5800";
  }

  void TearDown() override {
    if (printer_ != nullptr) {
      ClosePrinter(printer_);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Installs the driver with the shipped model description and adds printer
  // "Xeo kq5800" on a null port; printer_ has full access.
  void InstallPrinter() {
    std::filesystem::path staging = root_ / "host-files";
    std::filesystem::create_directories(staging);
    for (const char* name : {"XLRENDER.DLL", "XLCONFIG.DLL"}) {
      std::ofstream(staging / name) << "module " << name;
    }
    std::u16string driver, config, data;
    ASSERT_TRUE(plat::StageDriverFile(staging / "XLRENDER.DLL", &driver));
    ASSERT_TRUE(plat::StageDriverFile(staging / "XLCONFIG.DLL", &config));
    ASSERT_TRUE(plat::StageDriverFile(resources_ / "KQ5800.PPD", &data));
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = const_cast<LPWSTR>(u"Xeo kq5800");
    info.pEnvironment = const_cast<LPWSTR>(u"Windows NT x86");
    info.pDriverPath = driver.data();
    info.pDataFile = data.data();
    info.pConfigFile = config.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info))) << GetLastError();
    PRINTER_INFO_2W p{};
    p.pPrinterName = const_cast<LPWSTR>(u"Xeo kq5800");
    p.pPortName = const_cast<LPWSTR>(u"null:");
    p.pDriverName = const_cast<LPWSTR>(u"Xeo kq5800");
    p.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
    printer_ = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&p));
    ASSERT_NE(printer_, nullptr) << GetLastError();
  }

  HANDLE OpenByName(ACCESS_MASK access) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Xeo kq5800"), &h, &defaults)) << GetLastError();
    return h;
  }

  // Host path of a Windows path inside the machine root.
  std::filesystem::path Host(const std::u16string& windowsPath) {
    std::filesystem::path p;
    EXPECT_TRUE(plat::MapPath(windowsPath.c_str(), &p));
    return p;
  }

  std::filesystem::path root_;
  std::filesystem::path resources_;
  HANDLE printer_ = nullptr;
};

}  // namespace model
