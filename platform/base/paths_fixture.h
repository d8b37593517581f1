// A fresh machine root for one test: a new temporary folder chosen with
// SetMachineRoot, the current directory back at C:\, removed afterwards.
#pragma once

#include <fileapi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/machine.h"

namespace plat {

class TempMachineRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "xlroot-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    SetMachineRoot(root_);
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // The host folder of C:\.
  std::filesystem::path Drive() const { return root_ / "c"; }

  std::filesystem::path root_;
};

}  // namespace plat
