// Window classes and windows: creation and destruction, the parent/child and
// owner relations, styles, window longs and text, geometry, focus, capture,
// properties and global atoms.
#include <errhandlingapi.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "ui/ui_internal.h"

namespace plat::ui {
namespace {

// Keeps all windows and window classes in one process-wide table guarded by a recursive mutex, and
// implements the platform's window calls on top of it. Windows are keyed by handle values that
// count up from a fixed start. Top-level windows are listed front first in the table, and each
// window keeps its children front first, so the same lists drive hit testing, sibling walks and
// SetWindowPos restacking. A window is entered in the table before WM_NCCREATE and removed only
// after its WM_NCDESTROY. Focus, the active window and capture are held per thread, not per
// window. Class atoms and global string atoms draw from one counter.
struct Tables {
  // Recursive because code that holds the lock calls helpers that take it again, such as Unlink
  // and SetWindowPos calling FindQuiet.
  std::recursive_mutex lock;
  // Entries are added only by CreateWindowExW and erased only by DestroyWindow's tree walk.
  std::unordered_map<uintptr_t, WindowPtr> windows;
  std::vector<HWND> topLevels;  // z-order, front first
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Handles step by 4 from this start and the counter never goes back, so a destroyed window's
  // handle is not handed out again.
  uintptr_t nextHandle = 0x10010;
  // Class atoms and global string atoms share this counter. Values below 0xC000 are left to
  // integer atoms, which GlobalAddAtomW returns as they are.
  ATOM nextAtom = 0xC000;
  // Keyed by the case-folded name, so atom lookups ignore case. The pair holds the atom and its
  // reference count.
  std::map<wstring, std::pair<ATOM, int>> atoms;  // folded name -> atom, references
  // Keeps the spelling from the first add, for GlobalGetAtomNameW and for finding the folded key
  // again in GlobalDeleteAtom.
  std::map<ATOM, wstring> atomNames;
};

Tables& T() {
  // Allocated once and never freed, so the tables stay usable while static objects are being
  // destroyed.
  static Tables* t = new Tables;
  return *t;
}

// Each thread sees only its own focus, active window and capture. GetFocus on one thread never
// reports a window focused on another.
thread_local HWND tFocus = nullptr;
thread_local HWND tActive = nullptr;
thread_local HWND tCapture = nullptr;

DWORD ThreadId() {
  // A hash of std::thread::id truncated to 32 bits. It is stable for a thread, and it is the value
  // stored as a window's thread.
  return static_cast<DWORD>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

// Lookup order for a name, or for an atom when the name is an integer resource: a local class of
// the given instance wins at once. Otherwise the last matching global class is used. Otherwise any
// class with that name is used, whatever module registered it. For example, an application's local
// "Button" hides the built-in global one for its own instance only.
std::shared_ptr<WindowClass> FindClass(LPCWSTR name, HINSTANCE instance) {
  std::lock_guard g(T().lock);
  std::shared_ptr<WindowClass> global;
  for (auto& c : T().classes) {
    bool match = IS_INTRESOURCE(name)
                     ? c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                     : EqualNoCase(c->name, name);
    if (!match) {
      continue;
    }
    if (!c->global && c->instance == instance) {
      return c;
    }
    // A later global match replaces an earlier one, so the most recently registered global class
    // is the one kept.
    if (c->global) {
      global = c;
    }
  }
  if (global) {
    return global;
  }
  // A class registered by another module of the process is found too (the
  // platform's application-local classes are per module; callers here pass
  // the module that registered them or none).
  for (auto& c : T().classes) {
    bool match = IS_INTRESOURCE(name)
                     ? c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                     : EqualNoCase(c->name, name);
    if (match) {
      return c;
    }
  }
  return nullptr;
}

// Reports failure through ok. WM_NCCREATE returning 0 stops creation before WM_CREATE is sent, and
// WM_CREATE returning -1 fails it afterwards.
void SendCreateMessages(HWND hwnd, CREATESTRUCTW* cs, bool* ok) {
  *ok = SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(cs)) != 0;
  if (!*ok) {
    return;
  }
  // Looked up again because the procedure may have destroyed the window while handling
  // WM_NCCREATE. The created flag marks that WM_NCCREATE was accepted.
  if (auto w = FindQuiet(hwnd)) {
    w->created = true;
  }
  *ok = SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(cs)) != -1;
}

// Takes the window out of its parent's child list, or out of the top-level list. It leaves
// w.parent unchanged, so the caller must set the new relation. If the parent is already gone,
// nothing is removed.
void Unlink(Window& w) {
  std::lock_guard g(T().lock);
  if (w.parent) {
    if (auto p = FindQuiet(w.parent)) {
      std::erase(p->children, w.handle);
    }
  } else {
    std::erase(T().topLevels, w.handle);
  }
}

}  // namespace

// Releases the window's offscreen drawing surface. The old bitmap is selected back before the DC
// is deleted, and the bitmap is deleted last, because GDI objects should not be deleted while they
// are still selected into a DC.
Window::~Window() {
  if (dc) {
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
  }
  if (bitmap) {
    DeleteObject(bitmap);
  }
}

// Plain lookup that leaves the last error alone, for callers where a missing window is a normal
// case.
WindowPtr FindQuiet(HWND hwnd) {
  std::lock_guard g(T().lock);
  auto it = T().windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == T().windows.end() ? nullptr : it->second;
}

// Same lookup, but a miss sets ERROR_INVALID_WINDOW_HANDLE. API entry points use it to report bad
// handles.
WindowPtr Find(HWND hwnd) {
  WindowPtr w = FindQuiet(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  }
  return w;
}

// Returns a snapshot sorted by handle. Handles grow with each creation, so this is creation order.
// Callers can destroy windows while they walk it without invalidating the loop.
std::vector<WindowPtr> AllWindows() {
  std::lock_guard g(T().lock);
  std::vector<WindowPtr> out;
  for (auto& [h, w] : T().windows) {
    out.push_back(w);
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->handle < b->handle; });
  return out;
}

// Returns a copy of the front-first list, so callers may restack or destroy windows while they
// iterate.
std::vector<HWND> TopLevelWindows() {
  std::lock_guard g(T().lock);
  return T().topLevels;
}

bool IsChildStyle(const Window& w) {
  return (w.style & WS_CHILD) != 0;
}

// Follows parent links only, not owners, up to the window that has no parent. Returns null if a
// handle in the chain is no longer in the table.
HWND TopLevelOf(HWND hwnd) {
  for (WindowPtr w = FindQuiet(hwnd); w; w = FindQuiet(w->parent)) {
    if (!w->parent) {
      return w->handle;
    }
  }
  return nullptr;
}

// Approximates the non-client border in pixels. A top-level window gets 3 for a thick or dialog
// frame, or 1 for a plain border. A child adds up its edges: client edge 2, static edge 1, border
// 1. The caption adds 18 on top, and scroll bars add 16 on the right or bottom. Example: a child
// with a client edge, a border and a vertical scroll bar gets 3 on each side and 19 on the right.
RECT FrameInsets(const Window& w) {
  RECT in{0, 0, 0, 0};
  int edge = 0;
  if (!IsChildStyle(w)) {
    if ((w.style & WS_THICKFRAME) || (w.style & WS_DLGFRAME) || (w.exStyle & WS_EX_DLGMODALFRAME)) {
      edge = 3;
    } else if (w.style & WS_BORDER) {
      edge = 1;
    }
  } else {
    if (w.exStyle & WS_EX_CLIENTEDGE) {
      edge += 2;
    }
    if (w.exStyle & WS_EX_STATICEDGE) {
      edge += 1;
    }
    if (w.style & WS_BORDER) {
      edge += 1;
    }
  }
  in = {edge, edge, edge, edge};
  // WS_CAPTION is made of two bits, the border and the dialog frame. Both must be set, so a window
  // with only WS_BORDER gets no caption height.
  if ((w.style & WS_CAPTION) == WS_CAPTION) {
    in.top += 18;
  }
  if (w.style & WS_VSCROLL) {
    in.right += 16;
  }
  if (w.style & WS_HSCROLL) {
    in.bottom += 16;
  }
  return in;
}

// A child's rect is stored in its parent's client coordinates, and a top-level rect is already in
// screen coordinates. Through ClientOrigin this recurses up to the top level. Example: a top-level
// window at (100,50) with caption and thick frame has its client origin at (103,71), so a child at
// (10,10) is at (113,81) on screen.
RECT ScreenRect(const Window& w) {
  RECT r = w.rect;
  if (w.parent) {
    if (auto p = FindQuiet(w.parent)) {
      POINT o = ClientOrigin(*p);
      OffsetRect(&r, o.x, o.y);
    }
  }
  return r;
}

POINT ClientOrigin(const Window& w) {
  RECT r = ScreenRect(w);
  RECT in = FrameInsets(w);
  return {r.left + in.left, r.top + in.top};
}

// True only if every window from this one up to its top-level ancestor has WS_VISIBLE. A broken
// parent chain counts as not visible.
bool ReallyVisible(HWND hwnd) {
  for (WindowPtr w = FindQuiet(hwnd); w; w = FindQuiet(w->parent)) {
    if (!(w->style & WS_VISIBLE)) {
      return false;
    }
    if (!w->parent) {
      return true;
    }
  }
  return false;
}

namespace {

// Children are stored front first, so the first visible child containing the point is the topmost.
// The search then descends into it for the deepest hit. Hidden children are skipped and do not
// block what lies below them.
HWND HitChild(HWND parent, POINT screen) {
  WindowPtr p = FindQuiet(parent);
  if (!p) {
    return nullptr;
  }
  for (HWND c : p->children) {
    WindowPtr w = FindQuiet(c);
    if (!w || !(w->style & WS_VISIBLE)) {
      continue;
    }
    RECT r = ScreenRect(*w);
    if (PtInRect(&r, screen)) {
      // A group box lets the mouse through to what lies under it.
      if (w->cls && EqualNoCase(w->cls->name, u"Button") &&
          (w->style & BS_TYPEMASK) == BS_GROUPBOX) {
        continue;
      }
      HWND deeper = HitChild(c, screen);
      return deeper ? deeper : c;
    }
  }
  return nullptr;
}

}  // namespace

// Searches top-level windows front first and returns the deepest visible window under the point,
// or null when no visible top-level window contains it.
HWND HitTest(POINT screen) {
  for (HWND top : TopLevelWindows()) {
    WindowPtr w = FindQuiet(top);
    if (!w || !(w->style & WS_VISIBLE)) {
      continue;
    }
    RECT r = ScreenRect(*w);
    if (PtInRect(&r, screen)) {
      HWND c = HitChild(top, screen);
      return c ? c : top;
    }
  }
  return nullptr;
}

// A null procedure falls back to default processing instead of failing.
LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return proc ? proc(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

// Sends WM_COMMAND with the control's id cut to 16 bits in the low word and the notification code
// in the high word. A window without a parent gets nothing.
void NotifyParent(HWND control, WORD code) {
  WindowPtr w = FindQuiet(control);
  if (!w || !w->parent) {
    return;
  }
  SendMessageW(w->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w->id), code),
               reinterpret_cast<LPARAM>(control));
}

// Fills in the sender fields of the caller's header, which must not be null, and sends WM_NOTIFY
// to the parent. Returns 0 without sending when there is no parent.
LRESULT SendNotify(HWND control, UINT code, NMHDR* hdr) {
  WindowPtr w = FindQuiet(control);
  if (!w || !w->parent) {
    return 0;
  }
  hdr->hwndFrom = control;
  hdr->idFrom = w->id;
  hdr->code = code;
  return SendMessageW(w->parent, WM_NOTIFY, w->id, reinterpret_cast<LPARAM>(hdr));
}

// Registers a window procedure's class for the platform's own controls.
void RegisterOwn(const char16_t* name, WNDPROC proc, UINT style, int wndExtra, int background) {
  // Built-in classes are global and have no instance. This lets Register accept a local class with
  // the same name under a null instance.
  auto c = std::make_shared<WindowClass>();
  c->name = name;
  c->proc = proc;
  c->style = style | CS_GLOBALCLASS;
  c->wndExtra = wndExtra;
  c->global = true;
  // A negative index means no class background brush. Otherwise the class uses the system colour
  // brush for that index.
  c->background = background < 0 ? nullptr : GetSysColorBrush(background);
  std::lock_guard g(T().lock);
  c->atom = T().nextAtom++;
  T().classes.push_back(c);
}

void EnsureSystemClasses() {
  static std::once_flag once;
  // call_once makes concurrent first callers register the built-in classes only once. Every path
  // that registers, looks up or creates a class calls this first, so the built-in names are always
  // present for conflict checks.
  std::call_once(once, [] {
    RegisterOwn(u"Button", ButtonProc, CS_DBLCLKS | CS_PARENTDC, 0, -1);
    RegisterOwn(u"Static", StaticProc, CS_PARENTDC, 0, -1);
    RegisterOwn(u"Edit", EditProc, CS_DBLCLKS | CS_PARENTDC, 0, -1);
    RegisterOwn(u"ListBox", ListBoxProc, CS_DBLCLKS | CS_PARENTDC, 0, -1);
    RegisterOwn(u"ComboBox", ComboBoxProc, CS_DBLCLKS | CS_PARENTDC, 0, -1);
    // The drop-down list of a combo box reuses the list box procedure under its own class name.
    RegisterOwn(u"ComboLBox", ListBoxProc, CS_DBLCLKS | CS_SAVEBITS, 0, -1);
    RegisterOwn(u"ScrollBar", ScrollBarProc, CS_DBLCLKS | CS_PARENTDC, 0, -1);
    // The dialog class reserves DLGWINDOWEXTRA bytes of window extra and paints with the
    // button-face colour.
    RegisterOwn(u"#32770", DialogClassProc, CS_DBLCLKS | CS_SAVEBITS, DLGWINDOWEXTRA,
                COLOR_BTNFACE);
    RegisterOwn(UPDOWN_CLASSW, UpDownProc, CS_HREDRAW | CS_VREDRAW, 0, -1);
    RegisterOwn(TRACKBAR_CLASSW, TrackBarProc, CS_HREDRAW | CS_VREDRAW, 0, -1);
    RegisterOwn(WC_TABCONTROLW, TabProc, CS_DBLCLKS, 0, -1);
  });
}

bool IsDialog(HWND hwnd) {
  WindowPtr w = FindQuiet(hwnd);
  return w && w->dialog != nullptr;
}

DWORD CurrentThread() {
  return ThreadId();
}

// Changes focus without sending WM_KILLFOCUS or WM_SETFOCUS and without activating anything.
void SetFocusRaw(HWND hwnd) {
  tFocus = hwnd;
}

HWND ActiveRaw() {
  return tActive;
}

}  // namespace plat::ui

using namespace plat;
using namespace plat::ui;

namespace {

// Rejects a null name, negative extra sizes, and more than 40000 bytes of window extra, setting
// ERROR_INVALID_PARAMETER.
ATOM Register(const WNDCLASSEXW& wc) {
  if (wc.lpszClassName == nullptr || wc.cbClsExtra < 0 || wc.cbWndExtra < 0 ||
      wc.cbWndExtra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  EnsureSystemClasses();
  std::lock_guard g(T().lock);
  bool global = (wc.style & CS_GLOBALCLASS) != 0;
  // A name clashes with a class of the same instance, or with another global class when the new
  // one is global too. A local class registered under a null instance may still reuse the name of
  // a built-in global class, which has no instance.
  for (auto& c : T().classes) {
    if (EqualNoCase(c->name, wc.lpszClassName) &&
        (c->instance == wc.hInstance || (global && c->global)) &&
        !(c->global && !global && c->instance == nullptr)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto c = std::make_shared<WindowClass>();
  // A name given as an integer resource is not kept as text, so the class is found by the atom
  // returned here.
  c->name = IS_INTRESOURCE(wc.lpszClassName) ? wstring() : wstring(wc.lpszClassName);
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->clsExtra = wc.cbClsExtra;
  c->wndExtra = wc.cbWndExtra;
  c->instance = wc.hInstance;
  c->icon = wc.hIcon;
  c->cursor = wc.hCursor;
  c->background = wc.hbrBackground;
  c->global = global;
  c->atom = T().nextAtom++;
  T().classes.push_back(c);
  return c->atom;
}

}  // namespace

extern "C" ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Widens the plain structure field by field in WNDCLASSEXW order, with no small icon, so both
  // entry points share Register.
  WNDCLASSEXW ex{sizeof(ex),        wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                 wc->cbWndExtra,    wc->hInstance,    wc->hIcon,         wc->hCursor,
                 wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return Register(ex);
}

extern "C" ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
  // cbSize must equal the structure size exactly, or the call fails with ERROR_INVALID_PARAMETER.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register(*wc);
}

extern "C" BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE instance) {
  std::lock_guard g(T().lock);
  for (auto it = T().classes.begin(); it != T().classes.end(); ++it) {
    auto& c = *it;
    bool match = IS_INTRESOURCE(name)
                     ? c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                     : EqualNoCase(c->name, name);
    // Matches by name, or by atom for an integer resource, for the given instance or for any
    // global class. The dialog class is never removed. Because the function returns right after
    // the erase, the erased iterator is never used again.
    if (match && (c->instance == instance || c->global) && c->proc != DialogClassProc) {
      // A class still used by any live window stays registered, and the call fails with
      // ERROR_CLASS_HAS_WINDOWS.
      for (auto& [h, w] : T().windows) {
        if (w->cls == c) {
          SetLastError(ERROR_CLASS_HAS_WINDOWS);
          return FALSE;
        }
      }
      T().classes.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}

// A null name or a null output both report ERROR_CLASS_DOES_NOT_EXIST. cbSize in the output is
// left as the caller set it.
extern "C" BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR name, LPWNDCLASSEXW out) {
  EnsureSystemClasses();
  auto c = name ? FindClass(name, instance) : nullptr;
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->style = c->style;
  out->lpfnWndProc = c->proc;
  out->cbClsExtra = c->clsExtra;
  out->cbWndExtra = c->wndExtra;
  out->hInstance = c->instance;
  out->hIcon = c->icon;
  out->hCursor = c->cursor;
  out->hbrBackground = c->background;
  // The menu name and small icon are not stored with the class, so they come back null. The class
  // name returned is the caller's own pointer.
  out->lpszMenuName = nullptr;
  out->lpszClassName = name;
  out->hIconSm = nullptr;
  return TRUE;
}

// Goes through the extended query and drops cbSize and hIconSm. Only a null output sets its own
// error; other failures keep the error set by GetClassInfoExW.
extern "C" BOOL WINAPI GetClassInfoW(HINSTANCE instance, LPCWSTR name, LPWNDCLASSW out) {
  WNDCLASSEXW ex{};
  ex.cbSize = sizeof(ex);
  if (!out || !GetClassInfoExW(instance, name, &ex)) {
    if (!out) {
      SetLastError(ERROR_INVALID_PARAMETER);
    }
    return FALSE;
  }
  *out = {ex.style, ex.lpfnWndProc, ex.cbClsExtra,    ex.cbWndExtra,   ex.hInstance,
          ex.hIcon, ex.hCursor,     ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
  return TRUE;
}

// Copies at most size-1 characters and always adds a terminator. Returns the count copied.
// Example: "Button" with size 4 gives "But" and returns 3.
extern "C" int WINAPI GetClassNameW(HWND hwnd, LPWSTR buffer, int size) {
  WindowPtr w = Find(hwnd);
  if (!w || !buffer || size <= 0) {
    return 0;
  }
  int n = std::min<int>(static_cast<int>(w->cls->name.size()), size - 1);
  std::copy_n(w->cls->name.data(), n, buffer);
  buffer[n] = 0;
  return n;
}

// Only the background brush and the class procedure are readable. Any other index sets
// ERROR_INVALID_INDEX and returns 0.
extern "C" ULONG_PTR WINAPI GetClassLongPtrW(HWND hwnd, int index) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return 0;
  }
  switch (index) {
    case GCLP_HBRBACKGROUND:
      return reinterpret_cast<ULONG_PTR>(w->cls->background);
    case GCLP_WNDPROC:
      return reinterpret_cast<ULONG_PTR>(w->cls->proc);
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

extern "C" HWND WINAPI CreateWindowExW(DWORD exStyle,
                                       LPCWSTR className,
                                       LPCWSTR windowName,
                                       DWORD style,
                                       int x,
                                       int y,
                                       int width,
                                       int height,
                                       HWND parent,
                                       HMENU menu,
                                       HINSTANCE instance,
                                       LPVOID param) {
  EnsureSystemClasses();
  if (className == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto cls = FindClass(className, instance);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // A given parent must exist. A WS_CHILD window without a parent fails with
  // ERROR_TLW_WITH_WSCHILD.
  WindowPtr parentWindow;
  if (parent) {
    parentWindow = Find(parent);
    if (!parentWindow) {
      return nullptr;
    }
  } else if (style & WS_CHILD) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  auto w = std::make_shared<Window>();
  w->cls = cls;
  w->proc = cls->proc;
  w->style = style;
  w->exStyle = exStyle;
  w->instance = instance;
  w->extra.assign(cls->wndExtra, 0);
  w->thread = CurrentThread();
  // For a child, the menu argument is its control id. For a top-level window it is not stored.
  if (style & WS_CHILD) {
    w->parent = parent;
    w->id = reinterpret_cast<UINT_PTR>(menu);
  } else {
    // A top-level window's owner is the top-level window of the one given.
    w->owner = parent ? TopLevelOf(parent) : nullptr;
    // An overlapped window with a full caption clips its siblings. Popups keep the style they were
    // given.
    if ((style & WS_CAPTION) == WS_CAPTION && !(style & WS_POPUP)) {
      w->style |= WS_CLIPSIBLINGS;
    }
  }
  // CW_USEDEFAULT in x places the window at (40,40) whatever y holds. The same value in width sets
  // 400x300 whatever height holds.
  if (x == CW_USEDEFAULT) {
    x = 40;
    y = 40;
  }
  if (width == CW_USEDEFAULT) {
    width = 400;
    height = 300;
  }
  // Negative sizes become 0. Example: x=10, y=20, width=-5, height=30 gives {10,20,10,50}.
  w->rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
  {
    // The handle is assigned and entered in the table before any message is sent, so the procedure
    // can already look the window up during WM_NCCREATE.
    std::lock_guard g(T().lock);
    w->handle = reinterpret_cast<HWND>(T().nextHandle);
    T().nextHandle += 4;
    T().windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
    // New windows go on top of their siblings; a dialog's controls are put
    // below the ones made before them by the dialog code.
    if (w->parent) {
      parentWindow->children.insert(parentWindow->children.begin(), w->handle);
    } else {
      T().topLevels.insert(T().topLevels.begin(), w->handle);
    }
  }
  HWND hwnd = w->handle;
  // Field order follows CREATESTRUCTW: creation parameter, instance, menu, parent, then cy, cx, y,
  // x, style, name, class, extended style.
  CREATESTRUCTW cs{
      param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
      windowName, className, exStyle};
  bool ok = false;
  SendCreateMessages(hwnd, &cs, &ok);
  if (!ok) {
    // A refused creation tears the window down through the normal destroy path, which sends
    // WM_DESTROY and WM_NCDESTROY, and then reports ERROR_INVALID_PARAMETER.
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!FindQuiet(hwnd)) {
    return nullptr;  // destroyed while being created
  }
  // Sent with the requested size and position after defaults, not the clamped rect. MAKELPARAM
  // keeps only 16 bits of each value.
  SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(width, height));
  SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (w->parent && !(exStyle & WS_EX_NOPARENTNOTIFY)) {
    SendMessageW(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(w->id)),
                 reinterpret_cast<LPARAM>(hwnd));
  }
  // The visible bit is cleared first so that ShowWindow sees a change and goes through its full
  // show path: WM_SHOWWINDOW, raising, activation and the display update.
  if (FindQuiet(hwnd) && (style & WS_VISIBLE)) {
    w->style &= ~WS_VISIBLE;
    ShowWindow(hwnd, SW_SHOW);
  }
  // Any of the messages above may have destroyed the window, so success is checked once more.
  return FindQuiet(hwnd) ? hwnd : nullptr;
}

// Setting destroying before any message makes a nested DestroyWindow on the same window return
// TRUE without doing anything.
extern "C" BOOL WINAPI DestroyWindow(HWND hwnd) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return FALSE;
  }
  if (w->destroying) {
    return TRUE;
  }
  w->destroying = true;
  // Owned top-level windows go first, then the window itself and its children
  // (WM_DESTROY parent first, WM_NCDESTROY children first).
  for (auto& o : AllWindows()) {
    if (o->owner == hwnd && !o->destroying) {
      DestroyWindow(o->handle);
    }
  }
  // The visible bit is cleared directly, so no WM_SHOWWINDOW is sent during destruction.
  if (w->style & WS_VISIBLE) {
    w->style &= ~WS_VISIBLE;
  }
  // Only this thread's focus and capture are cleared, because both are thread-local.
  if (tFocus && (tFocus == hwnd || IsChild(hwnd, tFocus))) {
    tFocus = nullptr;
  }
  if (tCapture && (tCapture == hwnd || IsChild(hwnd, tCapture))) {
    tCapture = nullptr;
  }
  if (w->parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY)) {
    SendMessageW(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(w->id)),
                 reinterpret_cast<LPARAM>(hwnd));
  }
  // The child list is copied before recursing because each child's Unlink edits the parent's list.
  // A window leaves the table only after all of its children have.
  std::function<void(HWND)> destroyTree = [&](HWND h) {
    WindowPtr x = FindQuiet(h);
    if (!x) {
      return;
    }
    x->destroying = true;
    SendMessageW(h, WM_DESTROY, 0, 0);
    std::vector<HWND> kids = x->children;
    for (HWND k : kids) {
      destroyTree(k);
    }
    // Timers are stopped before WM_NCDESTROY, so none fire for a window that is already half gone.
    KillAllTimers(h);
    SendMessageW(h, WM_NCDESTROY, 0, 0);
    Unlink(*x);
    std::lock_guard g(T().lock);
    T().windows.erase(reinterpret_cast<uintptr_t>(h));
  };
  destroyTree(hwnd);
  // If the destroyed window was active, activation moves to its owner when the owner still exists.
  if (tActive == hwnd) {
    tActive = nullptr;
    if (w->owner && IsWindow(w->owner)) {
      SetActiveWindow(w->owner);
    }
  }
  // Only top-level windows are reported to the display. Children disappear when their parent's
  // area is repainted.
  if (!w->parent) {
    if (Display* d = ActiveDisplay()) {
      d->WindowChanged(hwnd);
    }
  }
  return TRUE;
}

extern "C" BOOL WINAPI IsWindow(HWND hwnd) {
  return FindQuiet(hwnd) != nullptr;
}

// Follows parent links only, not owners. A window is not counted as its own child.
extern "C" BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
  for (WindowPtr w = FindQuiet(hwnd); w && w->parent; w = FindQuiet(w->parent)) {
    if (w->parent == parent) {
      return TRUE;
    }
  }
  return FALSE;
}

extern "C" HWND WINAPI GetParent(HWND hwnd) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return nullptr;
  }
  // A child returns its parent, and a popup returns its owner. Other top-level windows return null
  // even when they have an owner.
  return w->parent ? w->parent : ((w->style & WS_POPUP) ? w->owner : nullptr);
}

// Unlinks the window, then puts it at the front of its new sibling list. Its style is left
// unchanged. Returns the old parent, which is null for a window that was top-level.
extern "C" HWND WINAPI SetParent(HWND child, HWND newParent) {
  WindowPtr w = Find(child);
  if (!w) {
    return nullptr;
  }
  WindowPtr p = newParent ? Find(newParent) : nullptr;
  if (newParent && !p) {
    return nullptr;
  }
  HWND old = w->parent;
  Unlink(*w);
  std::lock_guard g(T().lock);
  w->parent = newParent;
  if (p) {
    p->children.insert(p->children.begin(), child);
  } else {
    T().topLevels.insert(T().topLevels.begin(), child);
  }
  return old;
}

extern "C" HWND WINAPI GetWindow(HWND hwnd, UINT cmd) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return nullptr;
  }
  if (cmd == GW_OWNER) {
    return w->owner;
  }
  // Children are stored front first, so this returns the topmost child.
  if (cmd == GW_CHILD) {
    return w->children.empty() ? nullptr : w->children.front();
  }
  // Siblings are a copy of the parent's child list, or of the top-level list. NEXT is the window
  // below this one and PREV the window above it. A window missing from the list has neither.
  std::vector<HWND> siblings;
  if (w->parent) {
    if (auto p = FindQuiet(w->parent)) {
      siblings = p->children;
    }
  } else {
    siblings = TopLevelWindows();
  }
  auto it = std::find(siblings.begin(), siblings.end(), hwnd);
  switch (cmd) {
    case GW_HWNDFIRST:
      return siblings.empty() ? nullptr : siblings.front();
    case GW_HWNDLAST:
      return siblings.empty() ? nullptr : siblings.back();
    case GW_HWNDNEXT:
      return (it == siblings.end() || it + 1 == siblings.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return (it == siblings.end() || it == siblings.begin()) ? nullptr : *(it - 1);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// There is no desktop window object. Top-level windows have a null parent instead.
extern "C" HWND WINAPI GetDesktopWindow(void) {
  return nullptr;
}

// Searches top-level windows front first. The class matches by atom or without regard to case. The
// title must match exactly, case included. A null filter matches anything.
extern "C" HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  for (HWND h : TopLevelWindows()) {
    WindowPtr w = FindQuiet(h);
    if (!w) {
      continue;
    }
    if (className &&
        !(IS_INTRESOURCE(className) ? w->cls->atom == reinterpret_cast<ULONG_PTR>(className)
                                    : EqualNoCase(w->cls->name, className))) {
      continue;
    }
    if (windowName && w->text != windowName) {
      continue;
    }
    return h;
  }
  return nullptr;
}

extern "C" BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lp) {
  WindowPtr p = Find(parent);
  if (!p || !proc) {
    return FALSE;
  }
  // Every descendant, each child before its own children, in z-order.
  std::vector<HWND> all;
  std::function<void(const Window&)> collect = [&](const Window& x) {
    for (HWND c : x.children) {
      all.push_back(c);
      if (auto cw = FindQuiet(c)) {
        collect(*cw);
      }
    }
  };
  collect(*p);
  for (HWND c : all) {
    if (IsWindow(c) && !proc(c, lp)) {
      break;
    }
  }
  return TRUE;
}

extern "C" BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return FALSE;
  }
  bool was = (w->style & WS_VISIBLE) != 0;
  // Every command except SW_HIDE shows the window. The return value is the previous visibility,
  // not whether anything changed.
  bool show = cmd != SW_HIDE;
  if (was != show) {
    SendMessageW(hwnd, WM_SHOWWINDOW, show, 0);
    if (show) {
      w->style |= WS_VISIBLE;
      InvalidateAll(hwnd);
      // Showing raises a top-level window to the front unless a no-activate variant was asked for.
      if (!w->parent && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE) {
        std::lock_guard g(T().lock);
        std::erase(T().topLevels, hwnd);
        T().topLevels.insert(T().topLevels.begin(), hwnd);
      }
    } else {
      w->style &= ~WS_VISIBLE;
      if (w->parent) {
        // The hidden area is invalidated in the parent, using the child's rect in the parent's
        // client coordinates.
        InvalidateRect(w->parent, &w->rect, TRUE);
      }
      if (tFocus && (tFocus == hwnd || IsChild(hwnd, tFocus))) {
        tFocus = nullptr;
      }
    }
    if (!w->parent) {
      if (show && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE) {
        SetActiveWindow(hwnd);
      }
      if (Display* d = ActiveDisplay()) {
        d->WindowChanged(hwnd);
      }
    }
  }
  return was;
}

extern "C" BOOL WINAPI IsWindowVisible(HWND hwnd) {
  return ReallyVisible(hwnd);
}

extern "C" BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return FALSE;
  }
  // Returns the previous disabled state. Example: enabling a disabled window returns TRUE. When
  // the state already matches the request, no message is sent.
  bool wasDisabled = (w->style & WS_DISABLED) != 0;
  if (wasDisabled == !enable) {
    return wasDisabled;
  }
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    // Disabling drops focus from the window and its descendants, and releases capture if the
    // window itself holds it.
    w->style |= WS_DISABLED;
    if (tFocus == hwnd || IsChild(hwnd, tFocus)) {
      tFocus = nullptr;
    }
    if (tCapture == hwnd) {
      ReleaseCapture();
    }
  }
  SendMessageW(hwnd, WM_ENABLE, enable, 0);
  InvalidateAll(hwnd);
  return wasDisabled;
}

extern "C" BOOL WINAPI IsWindowEnabled(HWND hwnd) {
  WindowPtr w = FindQuiet(hwnd);
  return w && !(w->style & WS_DISABLED);
}

extern "C" BOOL WINAPI
SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return FALSE;
  }
  // The rect is computed from the flags, then offered to the procedure through
  // WM_WINDOWPOSCHANGING. Whatever position and size the procedure leaves in pos become the new
  // rect.
  RECT old = w->rect;
  RECT r = old;
  if (!(flags & SWP_NOMOVE)) {
    OffsetRect(&r, x - r.left, y - r.top);
  }
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + std::max(cx, 0);
    r.bottom = r.top + std::max(cy, 0);
  }
  WINDOWPOS pos{hwnd, after, r.left, r.top, r.right - r.left, r.bottom - r.top, flags};
  SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  w->rect = {pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
  if (!(flags & SWP_NOZORDER)) {
    std::lock_guard g(T().lock);
    std::vector<HWND>* list = &T().topLevels;
    WindowPtr p = w->parent ? FindQuiet(w->parent) : nullptr;
    if (p) {
      list = &p->children;
    }
    std::erase(*list, hwnd);
    // HWND_BOTTOM moves the window to the back. TOP, TOPMOST and NOTOPMOST all move it to the
    // front, since there is no separate topmost band. Any other value places it just behind that
    // sibling, or at the back if no such sibling exists.
    if (after == HWND_BOTTOM) {
      list->push_back(hwnd);
    } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
      list->insert(list->begin(), hwnd);
    } else {
      auto it = std::find(list->begin(), list->end(), after);
      list->insert(it == list->end() ? list->end() : it + 1, hwnd);
    }
  }
  // Visibility changes go through ShowWindow, with SWP_NOACTIVATE mapped to SW_SHOWNA.
  if (flags & SWP_SHOWWINDOW) {
    ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  } else if (flags & SWP_HIDEWINDOW) {
    ShowWindow(hwnd, SW_HIDE);
  }
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  // When the rect or frame changed, both the old area in the parent and the whole window are
  // invalidated. Top-level changes are also reported to the display.
  if (!EqualRect(&old, &w->rect) || (flags & SWP_FRAMECHANGED)) {
    if (w->parent) {
      InvalidateRect(w->parent, &old, TRUE);
    }
    InvalidateAll(hwnd);
    if (!w->parent) {
      if (Display* d = ActiveDisplay()) {
        d->WindowChanged(hwnd);
      }
    }
  }
  return TRUE;
}

// Keeps the z-order and never activates. Repainting is expressed only as SWP_NOREDRAW.
extern "C" BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

extern "C" BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT out) {
  WindowPtr w = Find(hwnd);
  if (!w || !out) {
    return FALSE;
  }
  *out = ScreenRect(*w);
  return TRUE;
}

extern "C" BOOL WINAPI GetClientRect(HWND hwnd, LPRECT out) {
  WindowPtr w = Find(hwnd);
  if (!w || !out) {
    return FALSE;
  }
  // The client size is the window size minus the frame insets, clamped at 0. Example: a 400x300
  // top-level window with caption and thick frame has insets 3,21,3,3, giving a client area of
  // 394x276.
  RECT in = FrameInsets(*w);
  *out = {0, 0, std::max<LONG>(0, w->rect.right - w->rect.left - in.left - in.right),
          std::max<LONG>(0, w->rect.bottom - w->rect.top - in.top - in.bottom)};
  return TRUE;
}

extern "C" BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT p) {
  WindowPtr w = Find(hwnd);
  if (!w || !p) {
    return FALSE;
  }
  POINT o = ClientOrigin(*w);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

extern "C" BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT p) {
  WindowPtr w = Find(hwnd);
  if (!w || !p) {
    return FALSE;
  }
  POINT o = ClientOrigin(*w);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

// A null from or to stands for screen coordinates, with origin (0,0). Every point is shifted by
// the difference of the two client origins. Example: from (110,80) to (100,50) adds 10 and 30, and
// the result packs dx in the low word and dy in the high word.
extern "C" int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{0, 0}, b{0, 0};
  if (from) {
    WindowPtr w = Find(from);
    if (!w) {
      return 0;
    }
    a = ClientOrigin(*w);
  }
  if (to) {
    WindowPtr w = Find(to);
    if (!w) {
      return 0;
    }
    b = ClientOrigin(*w);
  }
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

extern "C" HWND WINAPI WindowFromPoint(POINT p) {
  return HitTest(p);
}

// The point is in the parent's client coordinates, as are the child rects. The first child in
// z-order that contains it is returned, even if hidden or disabled. A point inside the client area
// but on no child returns the parent, and a point outside it returns null.
extern "C" HWND WINAPI ChildWindowFromPoint(HWND parent, POINT p) {
  WindowPtr w = Find(parent);
  if (!w) {
    return nullptr;
  }
  RECT client;
  GetClientRect(parent, &client);
  if (!PtInRect(&client, p)) {
    return nullptr;
  }
  for (HWND c : w->children) {
    WindowPtr cw = FindQuiet(c);
    if (cw && PtInRect(&cw->rect, p)) {
      return c;
    }
  }
  return parent;
}

// The text is stored by the window's procedure through WM_SETTEXT. The result is whether the
// procedure returned nonzero.
extern "C" BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!Find(hwnd)) {
    return FALSE;
  }
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

extern "C" int WINAPI GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
  if (!Find(hwnd) || !buffer || size <= 0) {
    return 0;
  }
  // The procedure fills the buffer and reports the length. The buffer size is passed in wParam.
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, size, reinterpret_cast<LPARAM>(buffer)));
}

extern "C" int WINAPI GetWindowTextLengthW(HWND hwnd) {
  if (!Find(hwnd)) {
    return 0;
  }
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

extern "C" LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return 0;
  }
  // A non-negative index is a byte offset into the window extra bytes, and the whole LONG_PTR must
  // fit. Example: with 16 extra bytes and an 8-byte LONG_PTR, index 8 works and index 12 fails.
  // memcpy allows offsets that are not aligned.
  if (index >= 0) {
    if (static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
      // The dialog values live in the dialog's state.
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      // Gives the parent for a child and the owner for a top-level window.
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
      return static_cast<LONG_PTR>(w->id);
    case GWLP_USERDATA:
      return w->userData;
    case GWL_STYLE:
      // Styles pass through LONG, so a set high bit comes back sign-extended.
      return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->exStyle);
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

extern "C" LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return 0;
  }
  LONG_PTR old = 0;
  if (index >= 0) {
    if (static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_ID:
      old = static_cast<LONG_PTR>(w->id);
      w->id = static_cast<UINT_PTR>(value);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    // Returns the old owner. A top-level window's owner is replaced. A child is neither reparented
    // nor changed.
    case GWLP_HWNDPARENT:
      old = reinterpret_cast<LONG_PTR>(w->owner);
      if (!w->parent) {
        w->owner = reinterpret_cast<HWND>(value);
      }
      return old;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      // The procedure sees the old and new values in WM_STYLECHANGING and may edit styleNew.
      // Whatever styleNew holds afterwards is stored, and WM_STYLECHANGED then reports it. No
      // repaint or frame recalculation follows.
      DWORD& field = index == GWL_STYLE ? w->style : w->exStyle;
      STYLESTRUCT ss{field, static_cast<DWORD>(value)};
      SendMessageW(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(&ss));
      old = static_cast<LONG>(field);
      field = ss.styleNew;
      SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(&ss));
      return old;
    }
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// Truncates the pointer-sized result to 32 bits.
extern "C" LONG WINAPI GetWindowLongW(HWND hwnd, int index) {
  return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
}

extern "C" LONG WINAPI SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

extern "C" DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD process) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return 0;
  }
  // The process id comes from getpid. The thread value is the hashed id recorded when the window
  // was created.
  if (process) {
    *process = static_cast<DWORD>(getpid());
  }
  return w->thread;
}

extern "C" HWND WINAPI SetFocus(HWND hwnd) {
  HWND old = tFocus;
  // Setting the current focus again sends no messages.
  if (hwnd == old) {
    return old;
  }
  if (hwnd) {
    WindowPtr w = Find(hwnd);
    // An unknown or disabled window is refused with null, and focus stays where it was.
    if (!w || (w->style & WS_DISABLED)) {
      return nullptr;
    }
    // The window's top-level ancestor is activated before focus moves, so the activation messages
    // come before the focus messages.
    HWND top = TopLevelOf(hwnd);
    if (top != tActive) {
      SetActiveWindow(top);
    }
  }
  tFocus = hwnd;
  if (old && IsWindow(old)) {
    SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  }
  // WM_SETFOCUS is skipped if the WM_KILLFOCUS handler moved focus elsewhere or destroyed the
  // target. A null target just clears focus.
  if (hwnd && tFocus == hwnd && IsWindow(hwnd)) {
    SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

extern "C" HWND WINAPI GetFocus(void) {
  // A focused window that was destroyed on another path reads as null here.
  return tFocus && IsWindow(tFocus) ? tFocus : nullptr;
}

extern "C" HWND WINAPI SetActiveWindow(HWND hwnd) {
  HWND old = tActive;
  if (hwnd == old) {
    return old;
  }
  if (hwnd && !Find(hwnd)) {
    return nullptr;
  }
  // Activation always lands on the top-level ancestor of the window given. The old window receives
  // WM_NCACTIVATE and WM_ACTIVATE first, then the new one, each with the other window in lParam.
  tActive = hwnd ? TopLevelOf(hwnd) : nullptr;
  if (old && IsWindow(old)) {
    SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(tActive));
  }
  if (tActive) {
    SendMessageW(tActive, WM_NCACTIVATE, TRUE, 0);
    SendMessageW(tActive, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  }
  return old;
}

extern "C" HWND WINAPI GetActiveWindow(void) {
  return tActive && IsWindow(tActive) ? tActive : nullptr;
}

extern "C" BOOL WINAPI SetForegroundWindow(HWND hwnd) {
  // Succeeds if there was a previous active window, or if the target's top-level ancestor is now
  // active.
  return SetActiveWindow(hwnd) != nullptr || GetActiveWindow() == TopLevelOf(hwnd);
}

// There is no separate foreground state. It is this thread's active window.
extern "C" HWND WINAPI GetForegroundWindow(void) {
  return GetActiveWindow();
}

// A null window clears capture. The previous holder gets WM_CAPTURECHANGED naming the new holder,
// unless it is the same window.
extern "C" HWND WINAPI SetCapture(HWND hwnd) {
  HWND old = tCapture;
  if (hwnd && !Find(hwnd)) {
    return nullptr;
  }
  tCapture = hwnd;
  if (old && old != hwnd && IsWindow(old)) {
    SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  }
  return old;
}

extern "C" HWND WINAPI GetCapture(void) {
  return tCapture && IsWindow(tCapture) ? tCapture : nullptr;
}

// Always returns TRUE, even when nothing had capture.
extern "C" BOOL WINAPI ReleaseCapture(void) {
  HWND old = tCapture;
  tCapture = nullptr;
  if (old && IsWindow(old)) {
    SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  }
  return TRUE;
}

extern "C" BOOL WINAPI SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
  WindowPtr w = Find(hwnd);
  if (!w || !name) {
    return FALSE;
  }
  // An integer-resource name becomes "#" plus its decimal value, and a string is case-folded. So
  // "Data" and "data" name the same property. Setting an existing name overwrites its value.
  wstring key = IS_INTRESOURCE(name)
                    ? u"#" + FromUtf8(std::to_string(reinterpret_cast<ULONG_PTR>(name)))
                    : FoldCase(name);
  w->props[key] = data;
  return TRUE;
}

// A missing window or property returns null without setting an error.
extern "C" HANDLE WINAPI GetPropW(HWND hwnd, LPCWSTR name) {
  WindowPtr w = FindQuiet(hwnd);
  if (!w || !name) {
    return nullptr;
  }
  wstring key = IS_INTRESOURCE(name)
                    ? u"#" + FromUtf8(std::to_string(reinterpret_cast<ULONG_PTR>(name)))
                    : FoldCase(name);
  auto it = w->props.find(key);
  return it == w->props.end() ? nullptr : it->second;
}

// Returns the value that was stored, so the caller can free it, and removes the entry.
extern "C" HANDLE WINAPI RemovePropW(HWND hwnd, LPCWSTR name) {
  WindowPtr w = FindQuiet(hwnd);
  if (!w || !name) {
    return nullptr;
  }
  wstring key = IS_INTRESOURCE(name)
                    ? u"#" + FromUtf8(std::to_string(reinterpret_cast<ULONG_PTR>(name)))
                    : FoldCase(name);
  auto it = w->props.find(key);
  if (it == w->props.end()) {
    return nullptr;
  }
  HANDLE h = it->second;
  w->props.erase(it);
  return h;
}

// Global atoms: strings of up to 255 characters with a reference count;
// "#123" and integer atoms (below 0xC000) stand for themselves.
extern "C" ATOM WINAPI GlobalAddAtomW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Integer atoms from 1 to 0xBFFF are returned unchanged and never enter the table, so they need
  // no delete.
  if (IS_INTRESOURCE(name)) {
    ATOM a = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    if (a == 0 || a >= 0xC000) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return a;
  }
  wstring text(name);
  // Names must be 1 to 255 characters long.
  if (text.empty() || text.size() > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // "#" followed only by digits is an integer atom: "#123" gives 123. "#0" and anything from
  // "#49152" (0xC000) up are rejected.
  if (text[0] == u'#' && text.size() > 1 &&
      std::all_of(text.begin() + 1, text.end(),
                  [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    unsigned long v = std::stoul(ToUtf8(text.substr(1)));
    if (v == 0 || v >= 0xC000) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return static_cast<ATOM>(v);
  }
  std::lock_guard g(T().lock);
  wstring key = FoldCase(text);
  auto it = T().atoms.find(key);
  // Adding a name that already exists, in any case, returns the same atom and increases its count.
  if (it != T().atoms.end()) {
    ++it->second.second;
    return it->second.first;
  }
  // The first add takes a new atom from the shared counter and records the spelling it came with.
  ATOM a = T().nextAtom++;
  T().atoms[key] = {a, 1};
  T().atomNames[a] = text;
  return a;
}

extern "C" ATOM WINAPI GlobalFindAtomW(LPCWSTR name) {
  // An integer atom is returned as given, without a range check. A null name returns 0.
  if (!name || IS_INTRESOURCE(name)) {
    return name ? static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name)) : 0;
  }
  std::lock_guard g(T().lock);
  auto it = T().atoms.find(FoldCase(name));
  if (it == T().atoms.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return it->second.first;
}

extern "C" ATOM WINAPI GlobalDeleteAtom(ATOM atom) {
  // Integer atoms are not counted, so deleting one does nothing and reports success (0).
  if (atom < 0xC000) {
    return 0;
  }
  std::lock_guard g(T().lock);
  auto n = T().atomNames.find(atom);
  if (n == T().atomNames.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    // An unknown string atom sets ERROR_INVALID_HANDLE and returns the atom itself as the failure
    // value.
    return atom;
  }
  auto it = T().atoms.find(FoldCase(n->second));
  // Each delete undoes one add. The name and the atom are freed when the count reaches 0.
  if (--it->second.second == 0) {
    T().atoms.erase(it);
    T().atomNames.erase(n);
  }
  return 0;
}

extern "C" UINT WINAPI GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  wstring text;
  // Integer atoms are formatted as "#" plus the number. Atom 0 goes to the table, where it is not
  // found.
  if (atom < 0xC000 && atom != 0) {
    text = u"#" + FromUtf8(std::to_string(atom));
  } else {
    std::lock_guard g(T().lock);
    auto n = T().atomNames.find(atom);
    if (n == T().atomNames.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    text = n->second;
  }
  // Truncates to size-1 characters and always terminates. Example: "Hello" with size 3 gives "He"
  // and returns 2.
  int count = std::min<int>(static_cast<int>(text.size()), size - 1);
  std::copy_n(text.data(), count, buffer);
  buffer[count] = 0;
  return static_cast<UINT>(count);
}

extern "C" LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Unlike CallProc, a null procedure is an error here with ERROR_INVALID_PARAMETER, not a
  // fallback to default processing.
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return proc(hwnd, msg, wp, lp);
}
