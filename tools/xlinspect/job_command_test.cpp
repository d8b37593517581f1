// Runs the built xlinspect on job files written to a temporary folder: what a
// person sees at the command line (usage, version, pictures of a file that is
// no job, JSON of a job with a non-ASCII name).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "job_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out;  // standard output and error
};

class JobCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xljobcmd-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const char* bin = std::getenv("XL_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    tool_ = fs::path(bin) / "xlinspect";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Result Run(const std::string& args, bool withStderr = true) {
    std::string cmd = "'" + tool_.string() + "' " + args + (withStderr ? " 2>&1" : " 2>/dev/null");
    FILE* p = popen(cmd.c_str(), "r");
    Result r{-1, {}};
    if (p == nullptr) {
      return r;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      r.out.append(buf, n);
    }
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return "'" + p.string() + "'";
  }

  fs::path dir_;
  fs::path tool_;
};

TEST_F(JobCommand, UsageAndVersion) {
  Result none = Run("");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.out.find("Usage:"), std::string::npos) << none.out;
  EXPECT_EQ(none.out.find("required"), std::string::npos) << none.out;
  Result version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "xlinspect 1.0.0\n");
}

// Pictures of an empty or random file: one line that says why, status 1,
// and no picture.
TEST_F(JobCommand, PicturesOfAFileThatIsNoJobFail) {
  std::string random(3000, '\0');
  for (size_t i = 0; i < random.size(); ++i) {
    random[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  for (const std::string& bytes : {std::string(), random}) {
    const std::string file = Write("bad.prn", bytes);
    Result r = Run(file + " --png '" + (dir_ / "p").string() + "'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find("no page to draw"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "p-1.png"));
  }
}

// A job printed from "café.pdf": the name is sent in HP Roman-8; the JSON is
// valid UTF-8 and shows the name as it was.
TEST_F(JobCommand, NonAsciiJobNameInJson) {
  xlinspect::fixture::JobBytes j;
  xlinspect::fixture::Prologue(j, "caf\xC5.pdf", "HPROMAN8");
  xlinspect::fixture::Epilogue(j, "caf\xC5.pdf");
  const std::string file =
      Write("cafe.prn", std::string(reinterpret_cast<const char*>(j.bytes.data()), j.size()));
  Result r = Run(file + " --json", false);
  ASSERT_EQ(r.status, 0) << r.out;
  nlohmann::json json = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << r.out;
  EXPECT_EQ(json["job_names"][0], "caf\xC3\xA9.pdf");
  Result plain = Run(file);
  EXPECT_NE(plain.out.find("job \"caf\xC3\xA9.pdf\""), std::string::npos) << plain.out;
}

}  // namespace
