// Internals of the user-interface stand-in: the window table, window classes,
// the per-thread message queues and the window surfaces (each window paints
// into a bitmap of its own; a top-level window's picture is its bitmap with
// its children's composed over it).
#pragma once

#include <commctrl.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/wstr.h"

// A page: the caller's PROPSHEETPAGEW copied (with room for what follows it,
// the Common Property Sheet UI's PSPINFO), its template and its window.
struct _PSP {
  std::vector<BYTE> copy;
  const BYTE* templ = nullptr;
  size_t templSize = 0;
  std::u16string title;
  bool released = false;
  PROPSHEETPAGEW* Page() { return reinterpret_cast<PROPSHEETPAGEW*>(copy.data()); }
};

namespace plat::ui {

struct WindowClass {
  wstring name;  // as registered
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  bool global = false;  // CS_GLOBALCLASS or one of the platform's own
};

struct DialogState;

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // child windows only
  HWND owner = nullptr;   // top-level windows only
  UINT_PTR id = 0;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  std::vector<BYTE> extra;
  wstring text;
  RECT rect{};                 // in the parent's client coordinates, or the screen's
  std::vector<HWND> children;  // z-order, top first
  DWORD thread = 0;
  bool created = false;  // WM_NCCREATE went through
  bool destroying = false;
  std::map<wstring, HANDLE> props;

  // Painting: what is left to paint, and the window's own surface.
  bool dirty = false;
  bool erase = false;
  bool frameDirty = false;
  RECT invalid{};
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ oldBitmap = nullptr;
  void* bits = nullptr;  // 32-bit top-down pixels of the surface
  int surfaceWidth = 0;
  int surfaceHeight = 0;
  int dcUsers = 0;

  // Window scroll bars (WS_HSCROLL/WS_VSCROLL).
  SCROLLINFO hscroll{sizeof(SCROLLINFO), 0, 0, 100, 0, 0, 0};
  SCROLLINFO vscroll{sizeof(SCROLLINFO), 0, 0, 100, 0, 0, 0};

  std::unique_ptr<DialogState> dialog;
  ~Window();
};

using WindowPtr = std::shared_ptr<Window>;

// The window behind a handle, or null (last error ERROR_INVALID_WINDOW_HANDLE).
WindowPtr Find(HWND hwnd);
WindowPtr FindQuiet(HWND hwnd);
// All live windows, oldest first.
std::vector<WindowPtr> AllWindows();
// The top-level window that holds hwnd (hwnd itself when it is top-level).
HWND TopLevelOf(HWND hwnd);
bool IsChildStyle(const Window& w);

// Geometry: the client area's offset inside the window rectangle, and the
// window rectangle and client origin in screen coordinates.
RECT FrameInsets(const Window& w);
RECT ScreenRect(const Window& w);
POINT ClientOrigin(const Window& w);
// Whether the window and all its parents are visible.
bool ReallyVisible(HWND hwnd);
// The deepest visible, enabled-or-not window under a screen point, starting
// from the top-level windows (front first).
HWND HitTest(POINT screen);

// Standard classes registered on first use of the toolkit.
void EnsureSystemClasses();

// Messages.
DWORD CurrentThread();
void KillAllTimers(HWND hwnd);
std::vector<HWND> TopLevelWindows();
LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Sends WM_COMMAND with a notification code to a control's parent.
void NotifyParent(HWND control, WORD code);
LRESULT SendNotify(HWND control, UINT code, NMHDR* hdr);
// The clock of the message queues (milliseconds; virtual when headless).
DWORD Now();
// Ensures timers and paints of the calling thread are processed: used by the
// host helpers after synthesized input.
void PumpPending();
// The innermost modal loop of the calling thread: runs until *done is true
// (or WM_QUIT arrives or the test's bound is reached); false when the loop
// was ended by WM_QUIT or the bound.
bool RunModalLoop(HWND dialog, const bool* done);
int ModalDepth();

// Painting.
void InvalidateAll(HWND hwnd);
void PaintNow(HWND hwnd, bool children);
HDC SurfaceDC(Window& w);
void DrawFrame(Window& w);
HFONT DefaultGuiFont();
COLORREF SysColor(int index);
void Fill(HDC dc, const RECT& r, COLORREF colour);
void Bevel(HDC dc, RECT r, bool raised, bool thick);
bool ThumbSpan(int length, int thick, const SCROLLINFO& si, int* arrow, int* start, int* size);
int PosFromThumb(int length, int thick, const SCROLLINFO& si, int start);
void DrawScrollBarIn(HDC dc, RECT r, bool vertical, const SCROLLINFO& si, bool enabled);
void DrawTextIn(HDC dc, const wstring& text, RECT r, UINT format, COLORREF colour, HFONT font);

// Controls: the procedures of the standard classes.
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK UpDownProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TrackBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TabProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DialogClassProc(HWND, UINT, WPARAM, LPARAM);

// Dialogs.
struct DialogState {
  DLGPROC proc = nullptr;
  LRESULT msgResult = 0;
  LONG_PTR user = 0;
  HFONT font = nullptr;
  bool ownFont = false;
  int baseX = 6;  // dialog base units of the dialog font (average width, height)
  int baseY = 13;
  bool ended = false;
  bool modal = false;
  INT_PTR result = 0;
  HWND focusBeforeDeactivation = nullptr;
  UINT defId = IDOK;
};
bool IsDialog(HWND hwnd);
// How many loops the bounds have ended so far (the host's counter, not reset).
int LoopsEnded();

// A template's size in dialog units and its caption; false when damaged.
bool TemplateInfo(const BYTE* data, size_t size, SIZE* units, wstring* caption);
bool FindTemplate(HINSTANCE instance, LPCWSTR name, const BYTE** data, size_t* size);
// A property sheet page: the template made a child dialog of parent.
HWND CreatePage(HINSTANCE instance,
                const BYTE* data,
                size_t size,
                HWND parent,
                DLGPROC proc,
                LPARAM init);
// The dialog base units of a dialog (average character width, height).
SIZE DialogUnits(HWND dialog);

// Dialog templates made in memory (message boxes, the property sheet frame,
// the common dialogs), in the extended template format.
class TemplateBuilder {
 public:
  TemplateBuilder(DWORD style,
                  short x,
                  short y,
                  short cx,
                  short cy,
                  const wstring& caption,
                  DWORD exStyle = 0);
  // A control of a predefined class (0x80 Button ... 0x85 ComboBox) or a named one.
  void Add(WORD classOrdinal,
           const wstring& title,
           DWORD id,
           DWORD style,
           short x,
           short y,
           short cx,
           short cy,
           DWORD exStyle = 0);
  void Add(const wstring& className,
           const wstring& title,
           DWORD id,
           DWORD style,
           short x,
           short y,
           short cx,
           short cy,
           DWORD exStyle = 0);
  const DLGTEMPLATE* Get();

 private:
  void Word(WORD v);
  void Dword(DWORD v);
  void Text(const wstring& s);
  void Align();
  std::vector<BYTE> bytes_;
  WORD count_ = 0;
};

// Display back end hooks (set while a display is open).
struct Display {
  virtual ~Display() = default;
  // Waits at most timeoutMs for display events and turns them into posted
  // input; returns whether anything arrived.
  virtual bool Wait(int timeoutMs) = 0;
  virtual void WindowChanged(HWND topLevel) = 0;
};
Display* ActiveDisplay();
void SetActiveDisplay(Display* display);

}  // namespace plat::ui
