// The built xlprint against a fresh machine root: install, printers, caps,
// options and devmode, and the one-line errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

// Outcome of one xlprint run: the exit code, or -1 when the process did not exit normally, and
// everything it wrote to stdout and stderr.
struct Result {
  int status;
  std::string out;
};

// Each test gets its own temporary directory, and xlprint's machine root lies inside it, so
// printers installed by one test are never seen by another.
class XlprintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // XL_BIN_DIR must be set; a missing binary skips the test instead of failing it.
    const char* bin = std::getenv("XL_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    xlprint_ = std::filesystem::path(bin) / "xlprint";
    if (!std::filesystem::exists(xlprint_)) {
      GTEST_SKIP() << "xlprint is not built";
    }
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer,
    // which the non-const string's data() provides.
    std::string pattern = (std::filesystem::temp_directory_path() / "xlprint-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The error code keeps teardown from throwing if the directory is already gone or cannot be
    // removed.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Runs xlprint with the machine root and the arguments; stdout and stderr together.
  Result Run(const std::string& args) {
    // Paths are single-quoted for the shell, but args is pasted in raw, so callers quote their own
    // arguments as the devmode test does; 2>&1 makes error messages part of out.
    std::string command = "'" + xlprint_.string() + "' --machine '" + (root_ / "machine").string() +
                          "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buffer;
    // fread returns 0 at end of output, which ends the loop.
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
      out.append(buffer.data(), n);
    }
    int status = pclose(pipe);
    // A run killed by a signal reports -1, which no test expects.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

  std::filesystem::path xlprint_;
  std::filesystem::path root_;
};

// Installing the same name twice succeeds and says so, and the list still holds exactly one
// printer.
TEST_F(XlprintTest, InstallTwiceAndList) {
  Result first = Run("install --name Office --port FILE:");
  ASSERT_EQ(first.status, 0) << first.out;
  Result second = Run("install --name Office --port FILE:");
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("already installed"), std::string::npos);

  Result list = Run("printers --json");
  ASSERT_EQ(list.status, 0) << list.out;
  auto printers = nlohmann::json::parse(list.out);
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0]["name"], "Office");
  EXPECT_EQ(printers[0]["port"], "FILE:");
  EXPECT_EQ(printers[0]["driver"], "Xeo kq5800");
  EXPECT_TRUE(printers[0].contains("defaults"));
}

// No printer is installed beforehand: caps itself must install the default one, which the later
// printers listing then shows.
TEST_F(XlprintTest, CapsOnFirstUseInstallTheDefaultPrinter) {
  Result caps = Run("caps --json");
  ASSERT_EQ(caps.status, 0) << caps.out;
  auto j = nlohmann::json::parse(caps.out);
  EXPECT_EQ(j["size"], 220);
  EXPECT_EQ(j["extra"], 3252);
  EXPECT_EQ(j["bins"], nlohmann::json({7, 1, 258, 4}));
  EXPECT_EQ(j["papers"].size(), j["paper_names"].size());
  EXPECT_EQ(j["paper_names"][0], "Letter");
  EXPECT_EQ(j["bin_names"][1], "Tray1");

  Result list = Run("printers");
  EXPECT_NE(list.out.find("Xeo kq5800"), std::string::npos) << list.out;
}

// Every feature must carry a non-empty default, and the devmode file must be 3472 bytes, which is
// caps' size 220 plus extra 3252.
TEST_F(XlprintTest, OptionsAndDevmode) {
  Result options = Run("options --json");
  ASSERT_EQ(options.status, 0) << options.out;
  auto j = nlohmann::json::parse(options.out);
  bool sawSlots = false;
  for (const auto& f : j["features"]) {
    EXPECT_FALSE(f["default"].get<std::string>().empty()) << f["keyword"];
    if (f["keyword"] == "InputSlot") {
      sawSlots = true;
      EXPECT_EQ(f["default"], "AutoSelect");
    }
  }
  EXPECT_TRUE(sawSlots);
  EXPECT_FALSE(j["constraints"].empty());

  std::filesystem::path file = root_ / "default.dm";
  Result dm = Run("devmode -o '" + file.string() + "'");
  ASSERT_EQ(dm.status, 0) << dm.out;
  EXPECT_EQ(std::filesystem::file_size(file), 3472u);
}

TEST_F(XlprintTest, UsageAndVersion) {
  // Runs xlprint without --machine, so usage and version output do not depend on a machine root.
  auto bare = [&](const std::string& args) {
    FILE* pipe = popen(("'" + xlprint_.string() + "' " + args + " 2>&1").c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
      out.append(buffer.data(), n);
    }
    int status = pclose(pipe);
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  };
  Result none = bare("");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.out.find("Usage:"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("install"), std::string::npos) << none.out;
  // With no arguments the usage text is printed without any complaint about a missing argument.
  EXPECT_EQ(none.out.find("required"), std::string::npos) << none.out;
  Result version = bare("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "xlprint 1.0.0\n");
}

TEST_F(XlprintTest, PrintersAndOptionsSpeakInNames) {
  ASSERT_EQ(Run("install --name Office").status, 0);
  Result list = Run("printers");
  ASSERT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("Letter, portrait, 1 copy, colour, simplex"), std::string::npos)
      << list.out;
  auto printers = nlohmann::json::parse(Run("printers --json").out);
  EXPECT_EQ(printers[0]["defaults"]["duplex"], "simplex");

  // A constraint stated both ways in the model is one rule.
  auto j = nlohmann::json::parse(Run("options --json").out);
  // Each rule is checked in both orders, so a model stating A/B and B/A fails here as a duplicate.
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& c : j["constraints"]) {
    std::pair<std::string, std::string> rule{c[0], c[1]};
    EXPECT_FALSE(seen.contains(rule) || seen.contains({rule.second, rule.first}))
        << rule.first << " / " << rule.second;
    seen.insert(rule);
  }
  EXPECT_FALSE(seen.empty());
  // Jobs default to four-level dots: that is the default quality shown.
  for (const auto& o : j["print_options"]) {
    if (o["option"] == "--quality") {
      EXPECT_EQ(o["default"], "fine");
    }
  }
  Result text = Run("options");
  EXPECT_NE(text.out.find("--quality 600|1200|*fine"), std::string::npos) << text.out;
  std::istringstream lines(text.out);
  std::set<std::string> constraintLines;
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 only matches at the start, making this a prefix test; each constraint
    // line must be new.
    if (line.rfind("constraint: ", 0) == 0) {
      EXPECT_TRUE(constraintLines.insert(line).second) << line;
    }
  }
}

// An empty, one-byte or random model description in the driver folder is
// refused by every command that needs the model, naming what it lacks.
TEST_F(XlprintTest, DamagedModelDescriptionIsRefusedWithItsMissingKeywords) {
  // The install puts the model description in place; its name is compared in upper case so any
  // spelling of the case matches, and only a copy in a folder named 3 is taken.
  ASSERT_EQ(Run("install").status, 0);
  std::filesystem::path data;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_ / "machine")) {
    std::string name = e.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    if (name == "KQ5800.PPD" && e.path().parent_path().filename() == "3") {
      data = e.path();
    }
  }
  ASSERT_FALSE(data.empty());
  // Three damaged contents: empty, a single byte, and 512 identical non-text bytes.
  for (const std::string& text : {std::string(), std::string("\x01"), std::string(512, '\xA5')}) {
    std::ofstream(data, std::ios::binary | std::ios::trunc) << text;
    for (const char* args : {"devmode -o x.dm", "options", "print /nonexistent.pdf"}) {
      Result r = Run(args);
      EXPECT_EQ(r.status, 1) << args;
      EXPECT_NE(r.out.find("the required keywords *FileVersion, *NickName, *PageSize, "
                           "*InputSlot, *Resolution are missing"),
                std::string::npos)
          << args << ": " << r.out;
      // Exactly one newline in the output means the error stays on one line with nothing else
      // printed.
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
  }
  // Installing again puts the shipped description back.
  ASSERT_EQ(Run("install").status, 0);
  // After the reinstall, options succeeds again.
  EXPECT_EQ(Run("options").status, 0);
}

TEST_F(XlprintTest, ErrorsAreOneLineWithFailureStatus) {
  // Each command that names an unknown printer must fail with exactly the same single line.
  for (const char* args :
       {"caps --printer Nowhere", "options --printer Nowhere", "devmode --printer Nowhere -o x"}) {
    Result r = Run(args);
    EXPECT_NE(r.status, 0) << args;
    EXPECT_EQ(r.out, "xlprint: unknown printer \"Nowhere\"\n") << args;
  }
}

}  // namespace
