// The picture front door against the sample photographs and copies of them
// cut short or with a damaged byte: a picture that cannot be decoded whole is
// refused with one line, never printed with a grey remainder.
#include "image_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace xlprint {
namespace {

namespace fs = std::filesystem;

class ImageSource : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* src = std::getenv("XL_SOURCE_ROOT");
    ASSERT_NE(src, nullptr);
    examples_ = fs::path(src) / "examples";
    dir_ = fs::temp_directory_path() / ("xlimage-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Bytes(const std::string& name) {
    std::ifstream in(examples_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string Write(const std::string& bytes) {
    const fs::path p = dir_ / "picture";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p.string();
  }

  fs::path examples_;
  fs::path dir_;
};

TEST_F(ImageSource, PicturesCutShortOrDamagedAreRefused) {
  for (const char* name : {"photo.jpg", "photo.png"}) {
    const std::string whole = Bytes(name);
    ASSERT_GT(whole.size(), 10000u) << name;
    FileKind kind = FileKind::kUnknown;
    std::string error;
    Picture picture;
    const std::string path = Write(whole);
    ASSERT_TRUE(SniffFile(path, &kind, &error)) << error;
    ASSERT_TRUE(LoadPicture(path, kind, true, &picture, &error)) << name << ": " << error;

    std::vector<std::string> damaged;
    for (size_t keep : {whole.size() / 4, whole.size() / 2, whole.size() - 100}) {
      damaged.push_back(whole.substr(0, keep));
    }
    // A marker in the middle of the JPEG's coded data; for the PNG a byte of
    // its image data, which its chunk check catches.
    std::string hit = whole;
    hit[whole.size() / 2] = static_cast<char>(0xFF);
    hit[whole.size() / 2 + 1] = static_cast<char>(0xD9);
    damaged.push_back(hit);
    for (const std::string& bytes : damaged) {
      const std::string cut = Write(bytes);
      Picture out;
      // The header alone still reads; the whole picture does not.
      EXPECT_TRUE(LoadPicture(cut, kind, false, &out, &error)) << name << ": " << error;
      EXPECT_FALSE(LoadPicture(cut, kind, true, &out, &error)) << name << " " << bytes.size();
      EXPECT_NE(error.find("image is damaged"), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace xlprint
