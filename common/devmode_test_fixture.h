// Test fixture of the DEVMODE and settings-file tests: a fresh machine with
// the kq5800 driver and printer installed, its model loaded, and helpers to
// place settings files and printer data.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/locale.h"
#include "common/devmode_defaults.h"
#include "common/model_machine_fixture.h"
#include "common/shared_model.h"

namespace xl {

class DevmodeMachineTest : public model::ModelMachineTest {
 protected:
  void SetUp() override {
    ModelMachineTest::SetUp();
    InstallPrinter();
    model_ = model::AcquireModel(printer_, false);
    ASSERT_NE(model_, nullptr);
  }
  void TearDown() override {
    if (model_) {
      model::ReleaseModel(model_);
    }
    plat::SetMachineLocale(0);
    ModelMachineTest::TearDown();
  }

  // Writes a text file at a Windows path (its folder created).
  void WriteFile(const std::u16string& windowsPath, const std::string& text) {
    std::filesystem::path host = Host(windowsPath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << text;
  }
  std::string ReadFile(const std::u16string& windowsPath) {
    std::ifstream in(Host(windowsPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The folder of the installed configuration library, with its backslash.
  std::u16string DriverFolder() {
    DWORD needed = 0;
    GetPrinterDriverW(printer_, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(GetPrinterDriverW(printer_, nullptr, 2, buffer.data(), needed, &needed));
    std::u16string config = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data())->pConfigFile;
    return config.substr(0, config.find_last_of(u'\\') + 1);
  }

  void SetDword(const char16_t* name, DWORD value) {
    ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(name), REG_DWORD,
                              reinterpret_cast<BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
  }
  void SetText(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(name), REG_SZ,
                              reinterpret_cast<BYTE*>(const_cast<char16_t*>(value.c_str())),
                              static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
  }

  std::unique_ptr<DriverDevmode> Default(bool metric,
                                         DriverLibrary library = DriverLibrary::kRender) {
    auto dm = std::make_unique<DriverDevmode>();
    ProcessorInfo info;
    DefaultContext context;
    context.library = library;
    EXPECT_TRUE(
        BuildDefaultDevmode(dm.get(), u"Xeo kq5800", *model_, metric, printer_, &info, context));
    return dm;
  }

  model::BinaryModel* model_ = nullptr;
};

}  // namespace xl
