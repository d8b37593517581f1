// Input and pictures for the host: synthesized mouse and keyboard input, the
// key state and cursor they leave, drawing a window with its children into
// one picture and writing it as PNG; and the services behind it that have no
// window of their own (HTML Help, popup menus, cursors).
#include <errhandlingapi.h>
#include <htmlhelp.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "ui/ui_host.h"
#include "ui/ui_internal.h"

namespace plat::ui {
namespace {

// Per-thread key state, indexed by the low byte of a virtual-key code, where 0x80 means down.
// MouseButton and PressKey set it and GetKeyState reads it, so a key held on one thread is never
// seen as down on another.
thread_local BYTE tKeys[256];
// Last pointer position in screen coordinates. MouseButton and SetCursorPos set it, and
// GetCursorPos returns it.
thread_local POINT tCursor{};

// Guards the recorded help calls, the popup-menu answer, the menu table and the next menu handle.
std::mutex gHostLock;
std::vector<host::HelpCall> gHelpCalls;
HWND gHelpWindow = nullptr;
// Set by AnswerPopupMenus and called by TrackPopupMenu with the menu and its item texts. It
// returns the chosen item id, and 0 dismisses the menu.
std::function<UINT_PTR(HMENU, const std::vector<wstring>&)> gMenuAnswer;

struct Menu {
  std::vector<std::pair<UINT_PTR, wstring>> items;
};
// Menus are only entries in this map: their handles are counter values from gNextMenu, added by
// CreatePopupMenu and erased by DestroyMenu.
std::map<HMENU, Menu> gMenus;
uintptr_t gNextMenu = 0x20000;

// Client coordinates are packed into the low and high words of lParam. The WORD casts keep a
// negative coordinate as its 16-bit pattern, so x = -3 becomes 0xFFFD.
void PostInput(HWND target, UINT msg, WPARAM wp, POINT client) {
  PostMessageW(target, msg, wp,
               MAKELPARAM(static_cast<WORD>(client.x), static_cast<WORD>(client.y)));
}

// The window that gets the mouse at a screen point: the capture, or the
// window under it; a disabled window passes nothing on.
HWND MouseTarget(POINT screen) {
  if (HWND c = GetCapture()) {
    return c;
  }
  return HitTest(screen);
}

// Each step is followed by PumpPending, so the handlers of one step run before the next step is
// posted. It returns false only when the press finds no enabled target.
bool MouseButton(POINT screen, bool right, bool twice) {
  HWND target = MouseTarget(screen);
  if (!target || !IsWindowEnabled(target)) {
    return false;
  }
  HWND top = TopLevelOf(target);
  // A click activates its top-level window first, as on the platform. This is skipped while some
  // window holds the capture.
  if (top && GetActiveWindow() != top && !GetCapture()) {
    SetActiveWindow(top);
  }
  tCursor = screen;
  POINT client = screen;
  ScreenToClient(target, &client);
  // The move goes first so that controls which track hovering see the pointer before the press.
  PostInput(target, WM_MOUSEMOVE, 0, client);
  PostInput(target, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON,
            client);
  // The button is marked down while the press is handled, so GetKeyState inside the handler
  // reports it as held.
  tKeys[right ? VK_RBUTTON : VK_LBUTTON] = 0x80;
  PumpPending();
  // The release goes where the press left the capture.
  HWND up = MouseTarget(screen);
  if (up) {
    client = screen;
    ScreenToClient(up, &client);
    PostInput(up, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, client);
  }
  tKeys[right ? VK_RBUTTON : VK_LBUTTON] = 0;
  PumpPending();
  // The context menu goes to the window under the point whatever holds the capture, with screen
  // coordinates in lParam.
  if (right) {
    HWND under = HitTest(screen);
    if (under) {
      PostMessageW(under, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(under),
                   MAKELPARAM(screen.x, screen.y));
      PumpPending();
    }
  }
  // The second click is a WM_LBUTTONDBLCLK in place of a second press, and always with the left
  // button.
  if (twice) {
    HWND again = MouseTarget(screen);
    if (again && IsWindowEnabled(again)) {
      client = screen;
      ScreenToClient(again, &client);
      PostInput(again, WM_LBUTTONDBLCLK, MK_LBUTTON, client);
      PumpPending();
      HWND up2 = MouseTarget(screen);
      client = screen;
      ScreenToClient(up2, &client);
      PostInput(up2, WM_LBUTTONUP, 0, client);
      PumpPending();
    }
  }
  return true;
}

bool Usable(HWND hwnd) {
  return hwnd && IsWindow(hwnd) && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd);
}

// Copies the window's surface into the picture within clip, given in screen coordinates. It then
// draws the children, clipped to this window's visible client area. rootOrigin maps screen to
// picture coordinates: with the root at (100,50), screen pixel (110,60) lands in row 10, column
// 10.
void Compose(HWND hwnd, POINT rootOrigin, const RECT& clip, host::Picture* out) {
  WindowPtr w = FindQuiet(hwnd);
  if (!w || !(w->style & WS_VISIBLE) || !w->bits) {
    return;
  }
  RECT screen = ScreenRect(*w);
  RECT area;
  if (!IntersectRect(&area, &screen, &clip)) {
    return;
  }
  // A group box keeps what lies under it where it drew nothing.
  bool keyed = EqualNoCase(w->cls->name, u"Button") && (w->style & BS_TYPEMASK) == BS_GROUPBOX;
  const auto* src = static_cast<const uint32_t*>(w->bits);
  for (LONG y = area.top; y < area.bottom; ++y) {
    for (LONG x = area.left; x < area.right; ++x) {
      uint32_t p =
          src[static_cast<size_t>(y - screen.top) * w->surfaceWidth + (x - screen.left)] & 0xFFFFFF;
      if (keyed && p == 0xFF00FF) {
        continue;
      }
      out->pixels[static_cast<size_t>(y - rootOrigin.y) * out->width + (x - rootOrigin.x)] = p;
    }
  }
  // Children can only show inside the client area, so their clip is the client rectangle
  // intersected with the part of this window already visible.
  POINT co = ClientOrigin(*w);
  RECT client;
  GetClientRect(hwnd, &client);
  OffsetRect(&client, co.x, co.y);
  RECT inner;
  if (!IntersectRect(&inner, &client, &area)) {
    return;
  }
  // Bottom of the z-order first, so that the top child ends up in front.
  std::vector<HWND> kids = w->children;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    Compose(*it, rootOrigin, inner, out);
  }
}

}  // namespace
}  // namespace plat::ui

namespace plat::ui::host {

bool ClickAt(HWND window, POINT client, bool right) {
  if (!Usable(window)) {
    return false;
  }
  POINT screen = client;
  ClientToScreen(window, &screen);
  return MouseButton(screen, right, false);
}

// For a 100×20 check box the click lands at (6,10), and at (94,10) with BS_LEFTTEXT, which puts
// the box on the right. Push, default-push, owner-draw and push-like buttons are clicked at
// (50,10).
bool Click(HWND control) {
  if (!Usable(control)) {
    return false;
  }
  RECT r;
  GetClientRect(control, &r);
  // Check boxes and radio buttons are clicked on their box, the rest in the middle.
  POINT p{r.right / 2, r.bottom / 2};
  WindowPtr w = FindQuiet(control);
  if (w && EqualNoCase(w->cls->name, u"Button")) {
    UINT type = w->style & BS_TYPEMASK;
    if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_OWNERDRAW &&
        !(w->style & BS_PUSHLIKE)) {
      p.x = (w->style & BS_LEFTTEXT) ? r.right - 6 : 6;
    }
  }
  return ClickAt(control, p);
}

// GetDlgItem gives null for an unknown id, which Usable rejects, so the result is false.
bool ClickId(HWND dialog, int id) {
  return Click(GetDlgItem(dialog, id));
}

bool DoubleClick(HWND control) {
  if (!Usable(control)) {
    return false;
  }
  RECT r;
  GetClientRect(control, &r);
  POINT p{r.right / 2, r.bottom / 2};
  ClientToScreen(control, &p);
  return MouseButton(p, false, true);
}

// The key goes to the focus window, or to the active window when nothing has focus. The key-down
// lParam is a repeat count of 1. On key-up, 0xC0000001 also sets the previous-state and transition
// bits.
bool PressKey(UINT vk, bool shift) {
  HWND target = GetFocus();
  if (!target) {
    target = GetActiveWindow();
  }
  if (!target) {
    return false;
  }
  if (shift) {
    tKeys[VK_SHIFT] = 0x80;
  }
  tKeys[vk & 0xFF] = 0x80;
  PostMessageW(target, WM_KEYDOWN, vk, 1);
  PumpPending();
  // The key is released before WM_KEYUP, so its handler sees it as up.
  tKeys[vk & 0xFF] = 0;
  // The key-up goes to whatever has focus after the key-down was handled, for example the next
  // control after Tab.
  HWND now = GetFocus() ? GetFocus() : target;
  if (IsWindow(now)) {
    PostMessageW(now, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
    PumpPending();
  }
  // Shift is cleared even when this call did not set it.
  tKeys[VK_SHIFT] = 0;
  return true;
}

// Everything is selected first when the control accepts EM_SETSEL, so the typed text replaces what
// was there. Each UTF-16 unit is posted and handled on its own, so a surrogate pair arrives as two
// WM_CHARs.
bool TypeText(HWND control, std::u16string_view text) {
  if (!Usable(control)) {
    return false;
  }
  SetFocus(control);
  if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) {
    SendMessageW(control, EM_SETSEL, 0, -1);
  }
  for (char16_t c : text) {
    PostMessageW(control, WM_CHAR, c, 1);
    PumpPending();
  }
  return true;
}

// Works for list boxes, combo boxes and tab controls; any other class gives false. Items are
// clicked 4 pixels in from the left, vertically centred, after being scrolled into view. Tabs are
// clicked at their centre.
bool PickEntry(HWND control, int index) {
  WindowPtr w = FindQuiet(control);
  if (!w || !Usable(control) || index < 0) {
    return false;
  }
  const wstring& cls = w->cls->name;
  if (EqualNoCase(cls, u"ListBox")) {
    if (index >= SendMessageW(control, LB_GETCOUNT, 0, 0)) {
      return false;
    }
    SendMessageW(control, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);  // scrolled into view
    RECT r;
    SendMessageW(control, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    return ClickAt(control, {r.left + 4, (r.top + r.bottom) / 2});
  }
  if (EqualNoCase(cls, u"ComboBox")) {
    if (index >= SendMessageW(control, CB_GETCOUNT, 0, 0)) {
      return false;
    }
    if (!SendMessageW(control, CB_GETDROPPEDSTATE, 0, 0) && !Click(control)) {
      return false;
    }
    // The opened drop-down list is expected to hold the capture, which is how it is found. With no
    // capture the pick fails.
    HWND list = GetCapture();
    if (!list) {
      return false;
    }
    SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
    RECT r;
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    return ClickAt(list, {r.left + 4, (r.top + r.bottom) / 2});
  }
  if (EqualNoCase(cls, WC_TABCONTROLW)) {
    RECT r;
    // An index past the last tab makes TCM_GETITEMRECT fail, which ends the pick.
    if (!SendMessageW(control, TCM_GETITEMRECT, static_cast<WPARAM>(index),
                      reinterpret_cast<LPARAM>(&r))) {
      return false;
    }
    return ClickAt(control, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  }
  return false;
}

// Any class other than ComboBox is searched as a list box. A wParam of -1 searches the whole list.
// Not found is -1, which gives false.
bool PickEntryText(HWND control, std::u16string_view text) {
  WindowPtr w = FindQuiet(control);
  if (!w) {
    return false;
  }
  wstring t(text);
  bool combo = EqualNoCase(w->cls->name, u"ComboBox");
  LRESULT i = SendMessageW(control, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT,
                           static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(t.c_str()));
  return i >= 0 && PickEntry(control, static_cast<int>(i));
}

// The window is painted and GDI flushed before its surface is read. Pixels that no window covers
// keep COLOR_BACKGROUND.
bool Render(HWND window, Picture* out) {
  WindowPtr w = FindQuiet(window);
  if (!w || !out) {
    return false;
  }
  PaintNow(window, true);
  GdiFlush();
  RECT r = ScreenRect(*w);
  out->width = r.right - r.left;
  out->height = r.bottom - r.top;
  if (out->width <= 0 || out->height <= 0) {
    return false;
  }
  out->pixels.assign(static_cast<size_t>(out->width) * out->height, SysColor(COLOR_BACKGROUND));
  bool wasVisible = (w->style & WS_VISIBLE) != 0;
  // Compose skips windows without WS_VISIBLE, so a hidden root is marked visible and repainted for
  // the capture, then restored. Hidden children are still left out.
  w->style |= WS_VISIBLE;  // a hidden window may be drawn too
  if (!wasVisible) {
    PaintNow(window, true);
    GdiFlush();
  }
  Compose(window, {r.left, r.top}, r, out);
  if (!wasVisible) {
    w->style &= ~WS_VISIBLE;
  }
  // GDI's 0x00RRGGBB DIB pixels are what Picture holds.
  return true;
}

// The file is written as 8-bit RGB without alpha. 0x00336699 becomes the bytes 0x33, 0x66, 0x99.
bool WritePng(const Picture& picture, const std::string& path) {
  if (picture.width <= 0 || picture.height <= 0) {
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  std::vector<png_byte> row(static_cast<size_t>(picture.width) * 3);
  // libpng longjmps back here on an error, which leaves ok false. The file is still closed, and a
  // failing fclose also makes the result false.
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        uint32_t p = picture.At(x, y);
        row[x * 3] = static_cast<png_byte>(p >> 16);
        row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
        row[x * 3 + 2] = static_cast<png_byte>(p);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

bool RenderToPng(HWND window, const std::string& path) {
  Picture p;
  return Render(window, &p) && WritePng(p, path);
}

// The list is taken and emptied under one lock, so each call is returned once.
std::vector<HelpCall> TakeHelpCalls() {
  std::lock_guard g(gHostLock);
  return std::exchange(gHelpCalls, {});
}

void AnswerPopupMenus(std::function<UINT_PTR(HMENU, const std::vector<std::u16string>&)> answer) {
  std::lock_guard g(gHostLock);
  gMenuAnswer = std::move(answer);
}

// Only windows of the calling thread are returned, in the order TopLevelWindows gives.
std::vector<HWND> TopLevels() {
  std::vector<HWND> out;
  DWORD me = CurrentThread();
  for (HWND h : TopLevelWindows()) {
    WindowPtr w = FindQuiet(h);
    if (w && w->thread == me) {
      out.push_back(h);
    }
  }
  return out;
}

// The title must match exactly, case included, and hidden windows are skipped. The first match
// wins.
HWND FindTopLevel(std::u16string_view title) {
  for (HWND h : TopLevels()) {
    WindowPtr w = FindQuiet(h);
    if (w && (w->style & WS_VISIBLE) && w->text == title) {
      return h;
    }
  }
  return nullptr;
}

}  // namespace plat::ui::host

using namespace plat;
using namespace plat::ui;

// Only the down bit is reported, as a negative SHORT; the toggle bit is never set.
extern "C" SHORT WINAPI GetKeyState(int vk) {
  return (tKeys[vk & 0xFF] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

extern "C" SHORT WINAPI GetAsyncKeyState(int vk) {
  return GetKeyState(vk);
}

extern "C" BOOL WINAPI GetCursorPos(LPPOINT p) {
  if (!p) {
    return FALSE;
  }
  *p = tCursor;
  return TRUE;
}

extern "C" BOOL WINAPI SetCursorPos(int x, int y) {
  tCursor = {x, y};
  return TRUE;
}

// The handle is only remembered per thread and the previous one returned; nothing is drawn.
extern "C" HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  static thread_local HCURSOR current = nullptr;
  return std::exchange(current, cursor);
}

// IDC_ARROW (32512) becomes handle 0x17F00, and the same id always gives the same handle. Module
// or named cursors fail.
extern "C" HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // The system cursors exist as handles (there is no pointer to draw headless).
  if (instance == nullptr && IS_INTRESOURCE(name)) {
    return reinterpret_cast<HCURSOR>(
        static_cast<ULONG_PTR>(0x10000 + reinterpret_cast<ULONG_PTR>(name)));
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// Handles count up from 0x20000 and are never reused.
extern "C" HMENU WINAPI CreatePopupMenu(void) {
  std::lock_guard g(gHostLock);
  auto h = reinterpret_cast<HMENU>(gNextMenu++);
  gMenus[h] = {};
  return h;
}

// Items are kept in order of appending, and duplicate ids are accepted.
extern "C" BOOL WINAPI AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard g(gHostLock);
  auto it = gMenus.find(menu);
  if (it == gMenus.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  it->second.items.push_back(
      {id, (flags & 0x800) || !text ? wstring() : wstring(text)});  // MF_SEPARATOR has no text
  return TRUE;
}

extern "C" BOOL WINAPI DestroyMenu(HMENU menu) {
  std::lock_guard g(gHostLock);
  return gMenus.erase(menu) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI
TrackPopupMenu(HMENU menu, UINT flags, int, int, int, HWND hwnd, const RECT*) {
  std::vector<wstring> texts;
  std::vector<UINT_PTR> ids;
  std::function<UINT_PTR(HMENU, const std::vector<wstring>&)> answer;
  {
    std::lock_guard g(gHostLock);
    auto it = gMenus.find(menu);
    if (it == gMenus.end() || !IsWindow(hwnd)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    for (auto& [id, text] : it->second.items) {
      ids.push_back(id);
      texts.push_back(text);
    }
    // The items and the answer are copied under the lock, and the answer is called after the lock
    // is released. The answer may therefore use the menu functions here without blocking on the
    // non-recursive mutex.
    answer = gMenuAnswer;
  }
  // Headless, the host's answer stands for the person's pick; without one
  // the menu is dismissed.
  UINT_PTR picked = answer ? answer(menu, texts) : 0;
  // A returned id that is not among the items counts as a dismissal.
  if (picked && std::find(ids.begin(), ids.end(), picked) == ids.end()) {
    picked = 0;
  }
  // With TPM_RETURNCMD the id (0 when dismissed) is returned and no WM_COMMAND is posted.
  if (flags & TPM_RETURNCMD) {
    return static_cast<BOOL>(picked);
  }
  if (picked) {
    PostMessageW(hwnd, WM_COMMAND, picked, 0);
  }
  return TRUE;
}

// HTML Help: the topic asked for is recorded; a hidden top-level window
// stands for the help viewer (the platform returns its handle), destroyed by
// HH_CLOSE_ALL.
extern "C" HWND WINAPI HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data) {
  // Every call is recorded, failing ones included. The topic is read only for the three commands
  // whose data is a string.
  host::HelpCall call{caller, file ? wstring(file) : wstring(), command, data, {}};
  if ((command == HH_DISPLAY_TOPIC || command == HH_DISPLAY_TOC || command == HH_DISPLAY_INDEX) &&
      data) {
    call.topic = reinterpret_cast<LPCWSTR>(data);
  }
  {
    std::lock_guard g(gHostLock);
    gHelpCalls.push_back(call);
  }
  switch (command) {
    case HH_CLOSE_ALL:
      if (gHelpWindow && IsWindow(gHelpWindow)) {
        DestroyWindow(gHelpWindow);
      }
      gHelpWindow = nullptr;
      return nullptr;
    case HH_DISPLAY_TOPIC:
    case HH_HELP_CONTEXT:
    case HH_DISPLAY_TOC:
    case HH_DISPLAY_INDEX:
      if (!file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      if (!gHelpWindow || !IsWindow(gHelpWindow)) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"HH Parent";
        // The static local registers the class once per process.
        static bool registered = RegisterClassW(&wc) != 0;
        (void)registered;
        gHelpWindow = CreateWindowExW(0, u"HH Parent", u"HTML Help", WS_OVERLAPPEDWINDOW, 0, 0, 400,
                                      300, nullptr, nullptr, nullptr, nullptr);
      }
      // The title records what is shown, for example "app.chm::intro.htm".
      SetWindowTextW(gHelpWindow,
                     (call.file + (call.topic.empty() ? wstring() : u"::" + call.topic)).c_str());
      return gHelpWindow;
    default:
      return nullptr;  // the window-type and initialisation commands have no window
  }
}
