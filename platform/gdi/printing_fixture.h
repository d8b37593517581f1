// The engine tests' driver installed as a printer in a fresh machine root,
// with its controls (configuration, call log, the last page's pixels) at
// hand: the fixture of the application side's printing tests.
#pragma once

#include <gtest/gtest.h>
#include <libloaderapi.h>
#include <windows.h>
#include <winspool.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/paths_fixture.h"
#include "engine/engine_host.h"
#include "engine/testdriver/testdriver.h"
#include "spooler/spooler_host.h"

namespace plat {

inline constexpr const char16_t* kPrinter = u"Engine Test";
inline constexpr ULONG kWhite = 0xFFFFFF;
inline constexpr ULONG kRed = 0xFF0000;  // the test driver's 24-bit pixels: red in the high byte

template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class Printing : public TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    const char* binDir = std::getenv("XL_BIN_DIR");
    std::filesystem::path bin = binDir
                                    ? std::filesystem::path(binDir)
                                    : std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::filesystem::path staging = root_ / "host-files";
    std::filesystem::create_directories(staging);
    // The driver module under its Windows name and as the shared object that name stands for.
    std::filesystem::copy_file(bin / "libxltestdrv.so", staging / "XLTESTDRV.DLL");
    std::filesystem::copy_file(bin / "libxltestdrv.so", staging / "libxltestdrv.so");
    std::ofstream(staging / "test.ppd") << "model";
    std::ofstream(staging / "XLTESTUI.DLL") << "interface";
    std::vector<wstring> staged;
    for (const char* name : {"XLTESTDRV.DLL", "test.ppd", "XLTESTUI.DLL", "libxltestdrv.so"}) {
      wstring path;
      ASSERT_TRUE(StageDriverFile(staging / name, &path));
      staged.push_back(path);
    }
    std::u16string deps = staged[3] + u'\0';
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = const_cast<LPWSTR>(u"Engine Test Driver");
    info.pEnvironment = const_cast<LPWSTR>(u"Windows NT x86");
    info.pDriverPath = staged[0].data();
    info.pDataFile = staged[1].data();
    info.pConfigFile = staged[2].data();
    info.pDependentFiles = deps.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info))) << GetLastError();
    std::filesystem::create_directories(Drive() / "out");
    PRINTER_INFO_2W printer{};
    printer.pPrinterName = const_cast<LPWSTR>(kPrinter);
    printer.pPortName = const_cast<LPWSTR>(u"C:\\Out\\job.prn");
    printer.pDriverName = info.pName;
    printer.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&printer));
    ASSERT_NE(h, nullptr) << GetLastError();

    // The same module the engine will load, for the test driver's own controls.
    std::vector<BYTE> driver(4096);
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 2, driver.data(), DWORD(driver.size()), &needed));
    ClosePrinter(h);
    driverPath_ = reinterpret_cast<DRIVER_INFO_2W*>(driver.data())->pDriverPath;
    module_ = LoadLibraryW(driverPath_.c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
    configure_ = Export<XlTestDriverConfigureFn>(module_, "XlTestDriverConfigure");
    log_ = Export<XlTestDriverLogFn>(module_, "XlTestDriverLog");
    clearLog_ = Export<XlTestDriverClearLogFn>(module_, "XlTestDriverClearLog");
    pixel_ = Export<XlTestDriverPixelFn>(module_, "XlTestDriverPixel");
    ASSERT_TRUE(configure_ && log_ && clearLog_ && pixel_);
    Configure(TestDriverConfig{});
    clearLog_();
  }

  void TearDown() override {
    ClearBitmapLimit();
    if (module_) {
      FreeLibrary(module_);
    }
    TempMachineRoot::TearDown();
  }

  void Configure(const TestDriverConfig& config) { configure_(&config); }

  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    std::istringstream in(log_());
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    clearLog_();
    return lines;
  }

  // The driver calls whose lines start with one of the given words.
  std::vector<std::string> Calls(std::initializer_list<const char*> words) {
    std::vector<std::string> out;
    for (const std::string& line : Log()) {
      for (const char* w : words) {
        if (line.rfind(w, 0) == 0) {
          out.push_back(line);
        }
      }
    }
    return out;
  }

  HDC Create(const DEVMODEW* dm = nullptr) { return CreateDCW(nullptr, kPrinter, nullptr, dm); }

  std::string Output() {
    std::ifstream in(Drive() / "out" / "job.prn", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Prints one page with the given drawing.
  template <class Draw>
  void PrintPage(HDC dc, Draw draw) {
    DOCINFOW doc{sizeof doc, u"Report", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &doc), 0) << GetLastError();
    ASSERT_GT(StartPage(dc), 0);
    draw();
    ASSERT_GT(EndPage(dc), 0) << GetLastError();
    ASSERT_GT(EndDoc(dc), 0) << GetLastError();
  }

  // Whether the page is `inside` in the rectangle and white elsewhere.
  void ExpectPage(const RECT& r, ULONG inside, LONG width = 40, LONG height = 30) {
    for (LONG y = 0; y < height; ++y) {
      for (LONG x = 0; x < width; ++x) {
        bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        ASSERT_EQ(pixel_(x, y), in ? inside : kWhite) << x << "," << y;
      }
    }
  }

  wstring driverPath_;
  HMODULE module_ = nullptr;
  XlTestDriverConfigureFn configure_ = nullptr;
  XlTestDriverLogFn log_ = nullptr;
  XlTestDriverClearLogFn clearLog_ = nullptr;
  XlTestDriverPixelFn pixel_ = nullptr;
};

}  // namespace plat
