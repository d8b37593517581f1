// The on-screen back end under a virtual X server: a click made by a real X
// input tool at a button's place on the screen reaches the dialog procedure
// as BN_CLICKED, and a screenshot of the server's screen shows the dialog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/paths_fixture.h"
#include "ui/ui_host.h"

// Declared here so Spawn can copy the current process environment into each child it starts.
extern char** environ;

namespace plat {
namespace {

// The module holding the demo dialogs (libxluidemo.so beside the test program).
HMODULE DemoModule() {
  // Loaded once on the first call; every later call returns the same handle.
  static HMODULE module = LoadLibraryW(u"xluidemo.dll");
  return module;
}

// Resource id of the demo dialog that DialogBoxParamW loads from DemoModule.
constexpr int kSmall = 101;

// Returns the first executable `program` found in a PATH directory, in PATH order, or an empty
// string if none is found. An unset PATH falls back to "/usr/bin:/bin". An empty entry, as in
// "/a::/b", yields just the bare program name, which is then checked relative to the working
// directory.
std::string OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The `<=` lets an empty entry after a trailing colon still be tried. When no colon is left,
  // `end` is npos and substr takes the rest of the string.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return {};
}

// Starts args[0] with the rest of args as its arguments. args[0] must be a full path, since
// posix_spawn does not search PATH. The child sees the current environment with DISPLAY set to
// `display`, and its stdout and stderr go to /dev/null. Returns the child's pid, or -1 if the
// spawn failed.
pid_t Spawn(const std::vector<std::string>& args, const std::string& display) {
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    // Drops any inherited DISPLAY entry so that the child sees only the one added below.
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) {
      envStrings.push_back(*e);
    }
  }
  envStrings.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& e : envStrings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Control ids from BN_CLICKED in arrival order; the test clears it before showing the dialog.
std::vector<WORD> gClicked;

// Ends the dialog with the clicked control's id, so DialogBoxParamW returns that id.
INT_PTR CALLBACK SmallProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) {
    return TRUE;
  }
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    gClicked.push_back(LOWORD(wp));
    EndDialog(dlg, LOWORD(wp));
    return TRUE;
  }
  return FALSE;
}

class UiDisplay : public TempMachineRoot {
 protected:
  // Closes the display connection before stopping the server it talks to, then reaps the server so
  // no zombie is left.
  void TearDown() override {
    ui::host::CloseDisplay();
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    TempMachineRoot::TearDown();
  }
  pid_t server_ = -1;
};

TEST_F(UiDisplay, ClickOnTheScreenReachesTheDialogAsBnClicked) {
  std::string xvfb = OnPath("Xvfb"), xdotool = OnPath("xdotool");
  if (xvfb.empty() || xdotool.empty()) {
    GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps.sh installs both): the "
                    "on-screen back end is not tested";
  }
  // A display number nobody uses.
  std::string display;
  // Takes the first display number from 71 to 98 that has neither a lock file nor a socket.
  for (int n = 71; n < 99 && display.empty(); ++n) {
    if (!std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
        !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
      display = ":" + std::to_string(n);
    }
  }
  ASSERT_FALSE(display.empty());
  server_ = Spawn({xvfb, display, "-screen", "0", "800x600x24", "-nolisten", "tcp"}, display);
  ASSERT_GT(server_, 0);
  bool open = false;
  // Up to 100 tries 100 ms apart, so the server gets about ten seconds to start accepting
  // connections.
  for (int i = 0; i < 100 && !open; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    open = ui::host::OpenDisplay(display.c_str());
  }
  ASSERT_TRUE(open) << "the virtual X server did not start";
  // Must follow OpenDisplay, which resets the loop bounds to effectively unlimited.
  ui::host::SetLoopBounds(std::chrono::minutes(1), std::chrono::seconds(20));

  pid_t tool = -1;
  ui::host::Picture shot;
  RECT okRect{};
  // Runs inside the dialog's message loop once the dialog exists. The screenshot is taken before
  // the click, because the click ends the dialog.
  ui::host::QueueAction([&] {
    HWND dlg = ui::host::FindTopLevel(u"Small");
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(ui::host::DisplayScreenshot(&shot));
    GetWindowRect(GetDlgItem(dlg, IDOK), &okRect);
    // The click lands at the centre of OK in screen coordinates; for example, left 100 and right
    // 180 give x 140.
    tool = Spawn({xdotool, "mousemove", std::to_string((okRect.left + okRect.right) / 2),
                  std::to_string((okRect.top + okRect.bottom) / 2), "click", "1"},
                 display);
  });
  gClicked.clear();
  INT_PTR r = DialogBoxParamW(DemoModule(), MAKEINTRESOURCEW(kSmall), nullptr, SmallProc, 0);
  // Reaps the xdotool child once the dialog has returned.
  if (tool > 0) {
    waitpid(tool, nullptr, 0);
  }
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(gClicked, std::vector<WORD>{IDOK});
  // The screenshot holds the dialog: its caption bar and its face, where the
  // dialog is.
  ASSERT_GT(shot.width, 0);
  int caption = 0, face = 0;
  // Scans from 60 px above OK down to its bottom edge, 10 px to either side, counting pixels that
  // exactly match the caption colour and the face colour. Points outside the screenshot are
  // skipped.
  for (LONG y = okRect.top - 60; y < okRect.bottom; ++y) {
    for (LONG x = okRect.left - 10; x < okRect.right + 10; ++x) {
      if (x >= 0 && y >= 0 && x < shot.width && y < shot.height) {
        caption += shot.At(x, y) == 0x0A246A;
        face += shot.At(x, y) == 0xD4D0C8;
      }
    }
  }
  EXPECT_GT(caption, 100);
  EXPECT_GT(face, 500);
  // Written to the temp directory, or to XL_UI_PNG_DIR when that is set.
  std::string out = (std::filesystem::temp_directory_path() / "xl_ui_screen.png").string();
  if (const char* dir = std::getenv("XL_UI_PNG_DIR")) {
    out = std::string(dir) + "/ui_screen.png";
  }
  EXPECT_TRUE(ui::host::WritePng(shot, out));
}

}  // namespace
}  // namespace plat
