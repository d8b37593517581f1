// Runs `xlinspect model` on descriptions and caches written to a temporary
// folder and reads its JSON report back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/binary_model.h"

namespace {

namespace fs = std::filesystem;

class ModelCommand : public ::testing::Test {
 protected:
  // Each test gets its own folder from mkdtemp, which replaces the XXXXXX in the pattern. The tool
  // is found under XL_BIN_DIR, and a test without that variable fails at once.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xlmodelcmd-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const char* bin = std::getenv("XL_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    tool_ = fs::path(bin) / "xlinspect";
  }
  // Errors are collected in ec so that a failed clean-up cannot throw from TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the tool; returns its exit status and standard output.
  int Run(const std::string& args, std::string* out) {
    // Standard error is discarded, so out holds only standard output. A tool ended by a signal, or
    // a failed popen, gives -1.
    std::string cmd = tool_.string() + " model " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
      return -1;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      out->append(buf, n);
    }
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  nlohmann::json Json(const fs::path& file, int expectStatus) {
    std::string out;
    EXPECT_EQ(Run("--json '" + file.string() + "'", &out), expectStatus);
    // Parsing without exceptions turns output that is not JSON into a discarded value, which
    // callers catch by asserting an object.
    return nlohmann::json::parse(out, nullptr, false);
  }

  fs::path Write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  fs::path dir_;
  fs::path tool_;
};

// The constraint names *MediaType, which has no UI block here, so the report marks it unresolved.
// The text is 21 lines, each ending in a newline.
constexpr char kSmall[] = R"M(*FileVersion: "2.00"
*NickName: "Small"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4: "9"
*CloseUI: *PageSize
*OpenUI *InputSlot: PickOne
*DefaultInputSlot: Auto
*InputSlot Auto: "7"
*CloseUI: *InputSlot
*OpenUI *Resolution: PickOne
*DefaultResolution: 600dpi
*Resolution 600dpi: "600"
*CloseUI: *Resolution
*OpenUI *Duplex: PickOne
*DefaultDuplex: None
*Duplex None: ""
*Duplex DuplexTumble: "3"
*CloseUI: *Duplex
*Font Arial: Standard "(1)" Standard ROM
*UIConstraints: *Duplex DuplexTumble *MediaType Label
)M";

TEST_F(ModelCommand, ReportsTheShippedDescription) {
  const char* src = std::getenv("XL_SOURCE_ROOT");
  ASSERT_NE(src, nullptr);
  // The expected counts and names come from the shipped description in the source tree, found
  // through XL_SOURCE_ROOT.
  nlohmann::json r = Json(fs::path(src) / "resources/kq5800/KQ5800.PPD", 0);
  ASSERT_TRUE(r.is_object());
  EXPECT_TRUE(r["dropped"].empty());
  EXPECT_EQ(r["features"].size(), 31u);
  EXPECT_EQ(r["fonts"].size(), 72u);
  EXPECT_EQ(r["header"]["nick_name"], "Xeo kq5800");
  EXPECT_EQ(r["header"]["file_version"], "1.10");
  EXPECT_EQ(r["features"][0]["name"], "PageSize");
  EXPECT_EQ(r["features"][30]["name"], "VMOption");
  EXPECT_EQ(r["features"][30]["installable"], true);
}

TEST_F(ModelCommand, ListsDroppedStatementsAndCacheState) {
  // The two appended lines are numbered 22 and 23, after the 21 lines of kSmall. A UI kind of
  // Sometimes and a non-numeric FreeVM are both expected to be dropped, hence status 1.
  fs::path file =
      Write("SMALL.PPD", std::string(kSmall) + "*OpenUI *X: Sometimes\n*FreeVM: \"12q\"\n");
  nlohmann::json r = Json(file, 1);
  ASSERT_EQ(r["dropped"].size(), 2u);
  EXPECT_EQ(r["dropped"][0]["line"], 22);
  EXPECT_EQ(r["dropped"][0]["keyword"], "OpenUI");
  EXPECT_EQ(r["dropped"][1]["line"], 23);
  EXPECT_EQ(r["constraints"][0]["resolved"], false);
  EXPECT_EQ(r["cache"]["state"], "absent");

  // A cache built from the same text is current; from another file version
  // only the renderer would take it; garbage is unusable.
  auto build = [&](const std::string& text, const std::u16string& name) {
    auto d = model::ParseModelDescriptionText(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), name);
    auto m = model::BuildBinaryModel(*d);
    return std::string(reinterpret_cast<const char*>(m->Bytes().data()), m->Bytes().size());
  };
  file = Write("SMALL.PPD", kSmall);
  Write("SMALL.BDD", build(kSmall, u"C:\\drivers\\SMALL.PPD"));
  EXPECT_EQ(Json(file, 0)["cache"]["state"], "current");
  std::string older = kSmall;
  // Changing the file version from 2.00 to 1.00 makes the cache's version differ from the
  // description's, so only the version-free render load accepts it.
  older.replace(older.find("2.00"), 4, "1.00");
  Write("SMALL.BDD", build(older, u"C:\\drivers\\SMALL.PPD"));
  EXPECT_EQ(Json(file, 0)["cache"]["state"].get<std::string>().rfind("stale", 0), 0u);
  // A current cache with one bit flipped: its size field is intact, its
  // check record is not.
  std::string flipped = build(kSmall, u"C:\\drivers\\SMALL.PPD");
  flipped[flipped.size() / 2] ^= 0x01;
  Write("SMALL.BDD", flipped);
  EXPECT_EQ(Json(file, 0)["cache"]["state"].get<std::string>().rfind("damaged", 0), 0u);
  // 2000 bytes of x neither load nor carry a size field equal to their length, so they count as
  // unusable rather than damaged.
  Write("SMALL.BDD", std::string(2000, 'x'));
  EXPECT_EQ(Json(file, 0)["cache"]["state"].get<std::string>().rfind("unusable", 0), 0u);

  std::string out;
  // An unreadable file gives status 2. The text run then expects status 0, since kSmall drops
  // nothing and lacks no required keyword.
  EXPECT_EQ(Run("'" + (dir_ / "missing.ppd").string() + "'", &out), 2);
  out.clear();
  EXPECT_EQ(Run("'" + file.string() + "'", &out), 0);
  EXPECT_NE(out.find("Binary cache SMALL.BDD: unusable"), std::string::npos);
  EXPECT_NE(out.find("*Duplex DuplexTumble  x  *MediaType Label"), std::string::npos);
}

// Empty, one-byte, all-zero and cut-off descriptions parse with nothing
// dropped, but the driver refuses them: exit status 1 and the missing
// keywords, in the report and on standard error.
TEST_F(ModelCommand, RefusesModelsWithoutTheirRequiredKeywords) {
  // The fourth case cuts kSmall before its InputSlot block, so FileVersion, NickName and PageSize
  // survive and only the last two keywords are reported.
  const std::string small = kSmall;
  const std::string all = "*FileVersion, *NickName, *PageSize, *InputSlot, *Resolution";
  struct Case {
    std::string text;
    std::string missing;
  } cases[] = {
      {"", all},
      {"x", all},
      {std::string(1000, '\0'), all},
      {small.substr(0, small.find("*OpenUI *InputSlot")), "*InputSlot, *Resolution"},
  };
  for (const Case& c : cases) {
    fs::path file = Write("BAD.PPD", c.text);
    nlohmann::json r = Json(file, 1);
    ASSERT_TRUE(r.is_object());
    std::string listed;
    for (const auto& k : r["missing_required_keywords"]) {
      listed += (listed.empty() ? "" : ", ") + k.get<std::string>();
    }
    EXPECT_EQ(listed, c.missing);
    // The redirections run left to right: standard error goes to the pipe, then standard output is
    // discarded. fgets therefore reads the first line of the error message.
    std::string cmd = tool_.string() + " model '" + file.string() + "' 2>&1 >/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_NE(std::string(line).find("the required keywords " + c.missing + " are missing"),
              std::string::npos)
        << line;
  }
}

}  // namespace
