// A fresh machine with one installed driver ("Test Driver", its files staged
// from the host) for spooler tests, and a helper to add printers on a port.
#pragma once

#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <winerror.h>
#include <winspool.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/paths_fixture.h"
#include "spooler/spooler_host.h"

namespace plat {

class SpoolerTest : public TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    std::filesystem::path staging = root_ / "host-files";
    std::filesystem::create_directories(staging);
    for (const char* name : {"XLRENDER.DLL", "kq5800.ppd", "XLCONFIG.DLL", "xlhelp.hlp",
                             "XLSTRING.DLL", "XLCOLORS.DLL"}) {
      std::ofstream(staging / name) << "contents of " << name;
      wstring windowsPath;
      ASSERT_TRUE(StageDriverFile(staging / name, &windowsPath));
      staged_.push_back(windowsPath);
    }
    std::u16string deps = staged_[4] + u'\0' + staged_[5] + u'\0';
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = const_cast<LPWSTR>(u"Test Driver");
    info.pEnvironment = const_cast<LPWSTR>(u"Windows NT x86");
    info.pDriverPath = staged_[0].data();
    info.pDataFile = staged_[1].data();
    info.pConfigFile = staged_[2].data();
    info.pHelpFile = staged_[3].data();
    info.pDependentFiles = deps.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info))) << GetLastError();
  }

  // Adds a printer on a port; returns its handle (all access) or null.
  HANDLE AddTestPrinter(const char16_t* name, const char16_t* port, DWORD attributes = 0) {
    PRINTER_INFO_2W info{};
    info.pPrinterName = const_cast<LPWSTR>(name);
    info.pPortName = const_cast<LPWSTR>(port);
    info.pDriverName = const_cast<LPWSTR>(u"Test Driver");
    info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
    info.Attributes = attributes;
    return AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  }

  HANDLE Open(const char16_t* name, ACCESS_MASK access) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(name), &h, &defaults)) << GetLastError();
    return h;
  }

  // Calls a query the platform's two-call way: size first, then the data.
  template <class Query>
  std::vector<BYTE> Fetch(Query query) {
    DWORD needed = 0;
    EXPECT_FALSE(query(nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    DWORD again = 0;
    EXPECT_TRUE(query(buffer.data(), needed, &again)) << GetLastError();
    EXPECT_EQ(again, needed);
    return buffer;
  }

  std::vector<wstring> staged_;
};

}  // namespace plat
