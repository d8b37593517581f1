// Runs `xlinspect devmode` on DEVMODE files written to a temporary folder and
// reads its JSON report back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/private_devmode.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder, removed afterwards; the tool is found in XL_BIN_DIR.
class DevmodeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xldevmodecmd-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern then holds the created folder's path.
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

  // Writes the bytes to dm.bin, runs the tool with --json with standard error discarded, checks
  // the exit status and parses standard output.
  nlohmann::json Report(const void* bytes, size_t size, int expectStatus) {
    fs::path file = dir_ / "dm.bin";
    std::ofstream(file, std::ios::binary)
        .write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    std::string cmd = tool_.string() + " devmode --json '" + file.string() + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
    }
    // -1 when popen failed; WIFEXITED gives -1 too when the tool did not exit normally.
    int status = p ? pclose(p) : -1;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, expectStatus);
    // With exceptions off, output that is not JSON gives a discarded value instead of throwing.
    return nlohmann::json::parse(out, nullptr, false);
  }

  fs::path dir_;
  fs::path tool_;
};

// Sets the three header values the command checks, plus the signature, private version and end
// marker; other fields stay zero. The first test expects this to pass the driver's checks.
xl::DriverDevmode Valid() {
  xl::DriverDevmode d{};
  d.dm.dmSize = xl::kPublicDevmodeSize;
  d.dm.dmDriverExtra = xl::kPrivateDevmodeSize;
  d.dm.dmSpecVersion = xl::kDevmodeSpecVersion;
  d.dm.dmOrientation = 2;
  // Six bytes: "A4" and its terminator as UTF-16.
  std::memcpy(d.dm.dmFormName, u"A4", 6);
  std::memcpy(d.priv.signature, "PRIV", 4);
  d.priv.privateVersion = xl::kPrivateVersion;
  d.priv.multiPage = -4;
  // Eleven bytes: ten characters and the terminator.
  std::memcpy(d.priv.modelName, "Xeo kq5800", 11);
  std::memcpy(d.priv.jobTicket.endMarker, "EOSC", 4);
  d.priv.jobTicket.wmarkRop = 0x008800C6;
  return d;
}

TEST_F(DevmodeCommand, ShowsFieldsByNameAndTheValidation) {
  xl::DriverDevmode d = Valid();
  nlohmann::json r = Report(&d, sizeof d, 0);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["public"]["dm_orientation"], 2);
  EXPECT_EQ(r["public"]["dm_form_name"], "A4");
  EXPECT_EQ(r["private"]["signature"], "PRIV");
  EXPECT_EQ(r["private"]["multi_page"], -4);
  EXPECT_EQ(r["private"]["model_name"], "Xeo kq5800");
  EXPECT_EQ(r["job_ticket"]["wmark_rop"], 0x008800C6);
  EXPECT_EQ(r["job_ticket"]["end_marker"], "EOSC");
  EXPECT_EQ(r["valid_private"], true);

  // Filling mopyJob leaves no terminator; the field is then shown to its end, 256 one-byte
  // characters.
  std::fill(std::begin(d.priv.mopyJob), std::end(d.priv.mopyJob), u'J');
  r = Report(&d, sizeof d, 1);
  EXPECT_EQ(r["valid_private"], false);
  EXPECT_EQ(r["first_failing_check"], "mopyJob");
  EXPECT_EQ(r["private"]["mopy_job"].get<std::string>().size(), 256u);  // shown up to the field end
}

TEST_F(DevmodeCommand, OtherSizesAndVersionsAreNotReadAsFields) {
  xl::DriverDevmode d = Valid();
  // 188 + 36 = 224 bytes fails the size check before any field is read.
  nlohmann::json r = Report(&d, 188 + 36, 1);
  EXPECT_FALSE(r.contains("public"));
  EXPECT_NE(r["error"].get<std::string>().find("224 bytes"), std::string::npos);

  // The full size with a changed dmSize reaches the header check instead.
  d.dm.dmSize = 188;
  r = Report(&d, sizeof d, 1);
  EXPECT_FALSE(r.contains("private"));
  EXPECT_NE(r["error"].get<std::string>().find("another DEVMODE version"), std::string::npos);
}

}  // namespace
