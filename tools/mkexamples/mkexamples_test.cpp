// The sample documents in examples/ are what the generator makes: running it
// again gives the committed files byte for byte, so they can be remade after a
// change to the drawing instead of being edited by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the comparison sees bytes exactly as written; a missing
// file gives an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs args[0] with args as its argv and waits for it; a failed execv makes the child exit 127,
// and a child ended by a signal gives -1, so only a normal exit returns its status.
int RunTool(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
      // The c_str pointers stay valid because args outlives the exec; execv needs a char* array
      // ending in a null pointer.
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MkexamplesTest : public ::testing::Test {
 protected:
  // Both variables are required: the built tool lives in XL_BIN_DIR and the committed samples in
  // XL_SOURCE_ROOT/examples. mkdtemp fills in the XXXXXX in place, giving each test a fresh
  // directory.
  void SetUp() override {
    const char* bin = std::getenv("XL_BIN_DIR");
    const char* src = std::getenv("XL_SOURCE_ROOT");
    ASSERT_NE(bin, nullptr);
    ASSERT_NE(src, nullptr);
    tool_ = fs::path(bin) / "mkexamples";
    examples_ = fs::path(src) / "examples";
    std::string pattern = (fs::temp_directory_path() / "mkexamples-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  fs::path tool_, examples_, dir_;
};

TEST_F(MkexamplesTest, ReproducesTheCommittedSamples) {
  // Given a directory, the tool writes all three samples into it.
  ASSERT_EQ(RunTool({tool_.string(), dir_.string()}), 0);
  for (const char* name : {"brochure.pdf", "photo.jpg", "photo.png"}) {
    SCOPED_TRACE(name);
    std::string made = ReadAll(dir_ / name);
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(made == ReadAll(examples_ / name))
        << "examples/" << name << " differs from what tools/mkexamples makes; run "
        << "mkexamples examples/ and commit the result with the drawing change";
  }
}

TEST_F(MkexamplesTest, LongerBrochuresAndBadArguments) {
  fs::path eight = dir_ / "eight.pdf";
  ASSERT_EQ(RunTool({tool_.string(), "--pages", "8", eight.string()}), 0);
  // The page tree's root counts the pages.
  std::string pdf = ReadAll(eight);
  EXPECT_NE(pdf.find("/Type /Pages"), std::string::npos);
  // The newline keeps a count such as 80 from matching.
  EXPECT_NE(pdf.find("/Count 8\n"), std::string::npos);

  // A zero or non-numeric page count must fail, and the refused run must leave no file behind; no
  // arguments at all must fail too.
  EXPECT_NE(RunTool({tool_.string(), "--pages", "0", (dir_ / "zero.pdf").string()}), 0);
  EXPECT_NE(RunTool({tool_.string(), "--pages", "3x", (dir_ / "bad.pdf").string()}), 0);
  EXPECT_FALSE(fs::exists(dir_ / "zero.pdf"));
  EXPECT_NE(RunTool({tool_.string()}), 0);
}

}  // namespace
