// Host-side calls of the user-interface stand-in, for tests and tools: drive
// windows with synthesized input, bound message loops, and draw any window to
// a picture. The system's code never sees these.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::ui::host {

// Actions run one at a time whenever a message loop of the thread has nothing
// else to do: the way a test answers a modal dialog.
void QueueAction(std::function<void()> action);
size_t PendingActions();
void ClearActions();

// How long a loop may wait (virtual time spent jumping to timers, real time
// spent blocked) before it is ended with WM_QUIT; counted from the last test
// action. TakeBoundsReached tells how often a loop was ended so (and resets).
void SetLoopBounds(std::chrono::milliseconds virtualTime, std::chrono::milliseconds realTime);
int TakeBoundsReached();

// The queues' clock: virtual (the default headless) or real.
void UseRealClock(bool real);
// Moves the virtual clock on and lets the timers that fell due fire.
void AdvanceClock(DWORD ms);
// Processes what is posted and paints what needs painting.
void Pump();

// Synthesized input. Each posts what the platform would post for a person's
// action (mouse moves, button presses, key strokes at the window with the
// focus) and processes it; false when the target is missing, hidden or
// disabled, as a person could not do it either.
bool ClickAt(HWND window, POINT client, bool right = false);
bool Click(HWND control);
bool ClickId(HWND dialog, int id);
bool DoubleClick(HWND control);
bool PressKey(UINT vk, bool shift = false);
bool TypeText(HWND control, std::u16string_view text);
// Picks an entry of a list box, combo box, list view, tree view (by index in
// display order) or tab control, with the mouse.
bool PickEntry(HWND control, int index);
bool PickEntryText(HWND control, std::u16string_view text);

// The window's picture: its surface with its visible children composed over
// it, 32-bit 0x00RRGGBB pixels, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
bool Render(HWND window, Picture* out);
bool WritePng(const Picture& picture, const std::string& path);
bool RenderToPng(HWND window, const std::string& path);

// What HtmlHelpW was asked for.
struct HelpCall {
  HWND caller;
  std::u16string file;
  UINT command;
  DWORD_PTR data;
  std::u16string topic;  // the topic path for HH_DISPLAY_TOPIC with a string
};
std::vector<HelpCall> TakeHelpCalls();

// The command a popup menu returns when shown (0: dismissed).
void AnswerPopupMenus(
    std::function<UINT_PTR(HMENU menu, const std::vector<std::u16string>& items)> answer);

// The on-screen back end (X11): opens the display (null: $DISPLAY) and shows
// every visible top-level window on it, forwarding mouse and keyboard; the
// queues then run on the real clock. False when the display cannot be opened.
bool OpenDisplay(const char* name = nullptr);
void CloseDisplay();
// The whole screen of the open display.
bool DisplayScreenshot(Picture* out);

// The top-level windows of the thread, front first.
std::vector<HWND> TopLevels();
// The first visible top-level window with this title (a dialog that appeared).
HWND FindTopLevel(std::u16string_view title);

}  // namespace plat::ui::host
