/*
 * Tests command-line splitting on its own, then process starts inside a temporary machine root.
 * One test runs a real host script and checks that its arguments arrive without passing through a
 * shell, plus the errors for files that are not programs or are missing. Another test installs a
 * starter and checks which starts it takes over and which fall through to the host.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/machine.h"
#include "base/paths_fixture.h"
#include "base/process_host.h"

namespace {

TEST(ProcessTest, CommandLinesSplitByThePlatformsRules) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> args;
  };
  // Each case pairs a line with the arguments expected; a line of only blanks gives none, while a
  // bare pair of quotes gives one empty argument.
  const Case cases[] = {
      {u"a b\tc", {u"a", u"b", u"c"}},
      {u"\"a b\" c", {u"a b", u"c"}},
      {u"a\\\\\"b c\" d", {u"a\\b c", u"d"}},  // 2n backslashes: n, and the quote groups
      {u"a\\\"b", {u"a\"b"}},                  // 2n+1: n and a literal quote
      {u"a\\b", {u"a\\b"}},                    // backslashes not before a quote stay
      {u"  ", {}},
      {u"\"\"", {u""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::SplitCommandLine(c.line), c.args) << plat::ToUtf8(c.line);
  }
}

class ProcessMachineTest : public plat::TempMachineRoot {};

// A program is started from the machine root with its arguments as given,
// never through a shell; a missing or non-executable one is refused.
TEST_F(ProcessMachineTest, StartsHostProgramsWithoutAShell) {
  std::filesystem::path folder = Drive() / "tools";
  std::filesystem::create_directories(folder);
  const std::filesystem::path out = folder / "out.txt";
  {
    // A shell script that writes each argument after argv[0] followed by '|', so the output shows
    // exactly where the arguments were split.
    std::ofstream script(folder / "echo.exe");
    script << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << out.string() << "'\n";
  }
  // owner_all sets the owner execute bit that Start requires before it spawns anything.
  std::filesystem::permissions(folder / "echo.exe", std::filesystem::perms::owner_all);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::u16string line = u"echo.exe \"a b\" $(touch x) ;c";
  // The upper-case path still has to reach the lower-case tools/echo.exe created above.
  ASSERT_TRUE(CreateProcessW(u"C:\\TOOLS\\ECHO.EXE", line.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &info))
      << GetLastError();
  EXPECT_EQ(WaitForInputIdle(info.hProcess, 2000), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_GUI_PROCESS));
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  std::string text;
  // The child runs on its own, so the output file is polled for up to about two seconds (100 tries
  // of 20 ms each).
  for (int i = 0; i < 100 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(out);
    std::getline(in, text);
  }
  EXPECT_EQ(text, "a b|$(touch|x)|;c|");  // split as the platform splits, no shell
  // No file named x exists, which shows that $(touch x) was never evaluated.
  EXPECT_FALSE(std::filesystem::exists(folder / "x"));

  // Written without an execute bit, so Start refuses it with ERROR_BAD_EXE_FORMAT.
  std::ofstream(folder / "plain.exe") << "not a program";
  std::u16string plain = u"plain.exe";
  EXPECT_FALSE(CreateProcessW(u"C:\\tools\\plain.exe", plain.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  EXPECT_FALSE(CreateProcessW(u"C:\\tools\\none.exe", plain.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProcessMachineTest, AStarterTakesStartsOver) {
  std::u16string seen;
  plat::SetProgramStarter([&](const plat::wstring& program, const plat::wstring& line) {
    seen = line;
    return program == u"C:\\helper.exe" ? plat::ProgramStart::kTaken
                                        : plat::ProgramStart::kNotTaken;
  });
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::u16string line = u"1033 C:\\a b.tmp";
  EXPECT_TRUE(CreateProcessW(u"C:\\helper.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &info));
  // The starter receives the whole command line as written, not split into arguments.
  EXPECT_EQ(seen, line);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // Not taken: started on the host, where it does not exist.
  EXPECT_FALSE(CreateProcessW(u"C:\\other.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // The starter captures seen by reference, so it has to be removed before seen goes out of scope;
  // removing it also lets later tests start programs on the host.
  plat::SetProgramStarter(nullptr);
}

}  // namespace
