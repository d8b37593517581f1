// Painting: each window's surface (a 32-bit DIB section in a memory DC of the
// GDI stand-in, as big as the window), invalidation and WM_PAINT, the frames
// the platform draws around windows, the system colours and metrics, text
// and edge drawing of user32, rectangle helpers, and DefWindowProcW.
#include <errhandlingapi.h>

#include <algorithm>
#include <cstdlib>

#include "ui/ui_internal.h"

namespace plat::ui {
namespace {

// The classic 3-D scheme of the platform's Windows 2000 look.
constexpr COLORREF kSysColors[] = {
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(212, 208, 200),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
};
constexpr int kSysColorCount = static_cast<int>(std::size(kSysColors));

std::mutex gBrushLock;
HBRUSH gBrushes[kSysColorCount];

}  // namespace

// Out-of-range indexes, negative ones included, give 0 (black) rather than failing, so every
// caller of SysColor gets some colour.
COLORREF SysColor(int index) {
  return index >= 0 && index < kSysColorCount ? kSysColors[index] : 0;
}

// The default font is created once, on first call, and the same handle is returned to every caller
// afterwards; DrawTextIn falls back to it when no font is passed.
HFONT DefaultGuiFont() {
  static HFONT font =
      CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
  return font;
}

// Each call makes a solid brush, fills and deletes it, so no brush outlives the call; this is
// costly for callers that fill many one-pixel rectangles.
void Fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// The outer ring is drawn in the raised or sunken pair; with thick, a second ring one pixel
// further in is drawn with the inner pair. For example, raised gives a 3D-light top-left and a
// dark-shadow bottom-right outside, and a highlight and shadow inside.
void Bevel(HDC dc, RECT r, bool raised, bool thick) {
  COLORREF light = SysColor(COLOR_BTNHIGHLIGHT), dark = SysColor(COLOR_BTNSHADOW);
  COLORREF outerLight = raised ? SysColor(COLOR_3DLIGHT) : dark,
           outerDark = raised ? SysColor(COLOR_3DDKSHADOW) : light;
  COLORREF innerLight = raised ? light : SysColor(COLOR_3DDKSHADOW),
           innerDark = raised ? dark : SysColor(COLOR_3DLIGHT);
  // The top and left strips stop one pixel short of the far corner, and the bottom and right
  // strips are drawn after them, so both far corners take the dark colour.
  auto edge = [&](RECT q, COLORREF tl, COLORREF br) {
    Fill(dc, {q.left, q.top, q.right - 1, q.top + 1}, tl);
    Fill(dc, {q.left, q.top, q.left + 1, q.bottom - 1}, tl);
    Fill(dc, {q.left, q.bottom - 1, q.right, q.bottom}, br);
    Fill(dc, {q.right - 1, q.top, q.right, q.bottom}, br);
  };
  edge(r, outerLight, outerDark);
  if (thick) {
    InflateRect(&r, -1, -1);
    edge(r, innerLight, innerDark);
  }
}

// Text with '&' prefixes: "&&" is one '&', a single '&' marks the next
// character (underlined by the platform; drawn plain here).
wstring StripPrefix(const wstring& text) {
  wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) {
      ++i;
    }
    out += text[i];
  }
  return out;
}

// The font, background mode and text colour are each restored after drawing, so the caller's DC
// state is the same on return; TRANSPARENT keeps whatever is already painted behind the text.
void DrawTextIn(HDC dc, const wstring& text, RECT r, UINT format, COLORREF colour, HFONT font) {
  HGDIOBJ oldFont = SelectObject(dc, font ? font : DefaultGuiFont());
  int oldMode = SetBkMode(dc, TRANSPARENT);
  COLORREF oldColour = SetTextColor(dc, colour);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
  SetTextColor(dc, oldColour);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
}

// The surface is reused while the window size matches; otherwise a new DIB replaces the old one on
// the same DC. Sizes are at least 1 so that an empty window still gets a valid bitmap.
HDC SurfaceDC(Window& w) {
  int width = std::max<LONG>(1, w.rect.right - w.rect.left);
  int height = std::max<LONG>(1, w.rect.bottom - w.rect.top);
  if (w.dc && w.surfaceWidth == width && w.surfaceHeight == height) {
    return w.dc;
  }
  if (!w.dc) {
    w.dc = CreateCompatibleDC(nullptr);
    if (!w.dc) {
      return nullptr;
    }
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so row 0 of bits is the top of the window.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(w.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) {
    return nullptr;
  }
  // The bitmap that was in the DC first is kept only on the first selection, so later resizes
  // never overwrite it; each replaced bitmap is deleted once the new one is in the DC.
  HGDIOBJ old = SelectObject(w.dc, bitmap);
  if (w.bitmap) {
    DeleteObject(w.bitmap);
  } else {
    w.oldBitmap = old;
  }
  w.bitmap = bitmap;
  w.bits = bits;
  w.surfaceWidth = width;
  w.surfaceHeight = height;
  // A new surface holds nothing yet: all of it is painted again.
  w.dirty = w.frameDirty = w.erase = true;
  w.invalid = {0, 0, width, height};
  return w.dc;
}

// All three flags are set, so the next paint redraws the frame, erases and repaints; the huge
// invalid rectangle is cut down to the client area when BeginPaint intersects it.
void InvalidateAll(HWND hwnd) {
  if (WindowPtr w = FindQuiet(hwnd)) {
    w->dirty = w->frameDirty = w->erase = true;
    w->invalid = {0, 0, 0x7FFF, 0x7FFF};
  }
}

void DrawScrollBarIn(HDC dc, RECT r, bool vertical, const SCROLLINFO& si, bool enabled);

// The whole non-client area is drawn into the window's surface in surface coordinates; the client
// area itself is left to WM_PAINT.
void DrawFrame(Window& w) {
  HDC dc = SurfaceDC(w);
  if (!dc) {
    return;
  }
  RECT all{0, 0, w.surfaceWidth, w.surfaceHeight};
  RECT in = FrameInsets(w);
  int edge = in.left - ((w.style & WS_VSCROLL) ? 0 : 0);
  bool caption = (w.style & WS_CAPTION) == WS_CAPTION;
  // Top-level windows get a platform frame: a thick raised bevel over face colour when the inset
  // is 3 or more, or a black one-pixel line when it is exactly 1.
  if (!IsChildStyle(w)) {
    if (edge >= 3) {
      Fill(dc, all, SysColor(COLOR_BTNFACE));
      Bevel(dc, all, true, true);
    } else if (edge == 1) {
      Fill(dc, {0, 0, all.right, 1}, 0);
      Fill(dc, {0, 0, 1, all.bottom}, 0);
      Fill(dc, {0, all.bottom - 1, all.right, all.bottom}, 0);
      Fill(dc, {all.right - 1, 0, all.right, all.bottom}, 0);
    }
    if (caption) {
      bool active = GetActiveWindow() == w.handle;
      // The caption bar sits just inside the frame and is 18 pixels tall; the title rectangle
      // keeps 20 pixels free on the right for the close box.
      RECT bar{edge, edge, all.right - edge, edge + 18};
      Fill(dc, bar, SysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
      HFONT bold =
          CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
      RECT textRect{bar.left + 4, bar.top, bar.right - 20, bar.bottom};
      DrawTextIn(dc, w.text, textRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS,
                 SysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT), bold);
      DeleteObject(bold);
      if (w.style & WS_SYSMENU) {
        RECT box{bar.right - 18, bar.top + 2, bar.right - 2, bar.bottom - 2};
        Fill(dc, box, SysColor(COLOR_BTNFACE));
        Bevel(dc, box, true, true);
        DrawTextIn(dc, u"x", box, DT_SINGLELINE | DT_CENTER | DT_VCENTER, 0, nullptr);
      }
    }
  } else {
    // Child windows stack their edges from the outside in: client edge (2 pixels), then static
    // edge (1), then a black border inside whatever remains.
    RECT r = all;
    if (w.exStyle & WS_EX_CLIENTEDGE) {
      Bevel(dc, r, false, true);
      InflateRect(&r, -2, -2);
    }
    if (w.exStyle & WS_EX_STATICEDGE) {
      Bevel(dc, r, false, false);
      InflateRect(&r, -1, -1);
    }
    if (w.style & WS_BORDER) {
      Fill(dc, {r.left, r.top, r.right, r.top + 1}, 0);
      Fill(dc, {r.left, r.top, r.left + 1, r.bottom}, 0);
      Fill(dc, {r.left, r.bottom - 1, r.right, r.bottom}, 0);
      Fill(dc, {r.right - 1, r.top, r.right, r.bottom}, 0);
    }
  }
  bool enabled = !(w.style & WS_DISABLED);
  if (w.style & WS_VSCROLL) {
    // Scroll bars sit in the inset strip just outside the client area, 16 pixels thick, and end
    // where the other inset begins, so a window with both bars leaves the corner square undrawn.
    RECT r{all.right - in.right, in.top, all.right - in.right + 16, all.bottom - in.bottom};
    DrawScrollBarIn(dc, r, true, w.vscroll, enabled);
  }
  if (w.style & WS_HSCROLL) {
    RECT r{in.left, all.bottom - in.bottom, all.right - in.right, all.bottom - in.bottom + 16};
    DrawScrollBarIn(dc, r, false, w.hscroll, enabled);
  }
}

// Where the thumb of a scroll bar sits: arrows of thick x thick at both ends
// (less when the bar is short), the thumb's length in proportion to the page
// (or square without one) and its start in proportion to the position.
bool ThumbSpan(int length, int thick, const SCROLLINFO& si, int* arrow, int* start, int* size) {
  *arrow = std::min(thick, length / 2);
  int track = length - 2 * *arrow;
  int range = si.nMax - si.nMin + 1;
  if (track < 8 || range <= 0 || (si.nPage && static_cast<int>(si.nPage) >= range)) {
    return false;
  }
  *size = si.nPage ? std::max(8, static_cast<int>(static_cast<long long>(track) * si.nPage / range))
                   : std::min(thick, track);
  // Span is the number of scroll positions the thumb moves through. Without a page it is range
  // minus 1, and it is never below 1, so the division cannot be by zero.
  int span = std::max(1, range - static_cast<int>(si.nPage ? si.nPage : 1));
  *start = *arrow + static_cast<int>(static_cast<long long>(track - *size) *
                                     std::clamp(si.nPos - si.nMin, 0, span) / span);
  return true;
}

// Inverse of ThumbSpan: a thumb's pixel start is turned back into a position, rounded to the
// nearest. With the example above, start 46 gives track 60 and (30*90 + 30)/60 = 45. When no thumb
// can be shown, the current position is returned unchanged.
int PosFromThumb(int length, int thick, const SCROLLINFO& si, int start) {
  int arrow, at, size;
  if (!ThumbSpan(length, thick, si, &arrow, &at, &size)) {
    return si.nPos;
  }
  int track = length - 2 * arrow - size;
  int range = si.nMax - si.nMin + 1;
  int span = std::max(1, range - static_cast<int>(si.nPage ? si.nPage : 1));
  if (track <= 0) {
    return si.nMin;
  }
  return si.nMin +
         static_cast<int>(
             (static_cast<long long>(std::clamp(start - arrow, 0, track)) * span + track / 2) /
             track);
}

// The arrows, track and thumb of a scroll bar in r.
void DrawScrollBarIn(HDC dc, RECT r, bool vertical, const SCROLLINFO& si, bool enabled) {
  // The track is filled first; the arrow boxes and the thumb are painted over it.
  Fill(dc, r, RGB(234, 232, 228));
  int length = vertical ? r.bottom - r.top : r.right - r.left;
  int thick = vertical ? r.right - r.left : r.bottom - r.top;
  int arrow, at, thumb;
  bool hasThumb = ThumbSpan(length, thick, si, &arrow, &at, &thumb);
  RECT a = vertical ? RECT{r.left, r.top, r.right, r.top + arrow}
                    : RECT{r.left, r.top, r.left + arrow, r.bottom};
  RECT b = vertical ? RECT{r.left, r.bottom - arrow, r.right, r.bottom}
                    : RECT{r.right - arrow, r.top, r.right, r.bottom};
  COLORREF text = enabled ? 0 : SysColor(COLOR_GRAYTEXT);
  for (RECT* q : {&a, &b}) {
    Fill(dc, *q, SysColor(COLOR_BTNFACE));
    Bevel(dc, *q, true, true);
  }
  DrawTextIn(dc, vertical ? u"\u25B2" : u"\u25C0", a, DT_SINGLELINE | DT_CENTER | DT_VCENTER, text,
             nullptr);
  DrawTextIn(dc, vertical ? u"\u25BC" : u"\u25B6", b, DT_SINGLELINE | DT_CENTER | DT_VCENTER, text,
             nullptr);
  // A disabled bar or one with no room for a thumb shows only its arrows, which are grey when
  // disabled.
  if (!enabled || !hasThumb) {
    return;
  }
  RECT t = vertical ? RECT{r.left, r.top + at, r.right, r.top + at + thumb}
                    : RECT{r.left + at, r.top, r.left + at + thumb, r.bottom};
  Fill(dc, t, SysColor(COLOR_BTNFACE));
  Bevel(dc, t, true, true);
}

// Paints synchronously, skipping hidden windows. SurfaceDC runs first so a size change marks the
// new surface dirty before the flags are checked.
void PaintNow(HWND hwnd, bool children) {
  WindowPtr w = FindQuiet(hwnd);
  if (!w || !(w->style & WS_VISIBLE)) {
    return;
  }
  SurfaceDC(*w);
  if (w->dirty || w->frameDirty) {
    SendMessageW(hwnd, WM_PAINT, 0, 0);
    // The window is looked up again because the WM_PAINT handler may have destroyed it; the flags
    // are cleared even if the handler never called BeginPaint.
    if (WindowPtr again = FindQuiet(hwnd)) {
      again->dirty = again->frameDirty = false;
    }
  }
  if (children) {
    // The child list is copied because painting a child may add or remove children while the loop
    // runs.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids) {
      PaintNow(c, true);
    }
  }
}

}  // namespace plat::ui

using namespace plat;
using namespace plat::ui;

// Rounds half away from zero in 64-bit arithmetic. For example, MulDiv(7, 1, 2) = (7 + 1) / 2 = 4
// and MulDiv(-7, 1, 2) = -4. A zero denominator, or a result outside 32 bits, gives -1.
extern "C" int WINAPI MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) {
    return -1;
  }
  long long product = static_cast<long long>(number) * numerator;
  long long half = std::abs(static_cast<long long>(denominator)) / 2;
  bool negative = (product < 0) != (denominator < 0);
  long long q = (std::abs(product) + half) / std::abs(static_cast<long long>(denominator));
  q = negative ? -q : q;
  return q > 0x7FFFFFFF || q < -0x7FFFFFFFLL - 1 ? -1 : static_cast<int>(q);
}

// Every DC of a window is the same surface DC. The first user saves its state, then the origin is
// moved to the client area's corner and clipping is limited to the client rectangle, so callers
// draw in client coordinates.
extern "C" HDC WINAPI GetDC(HWND hwnd) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return nullptr;
  }
  HDC dc = SurfaceDC(*w);
  if (!dc) {
    return nullptr;
  }
  if (w->dcUsers++ == 0) {
    SaveDC(dc);
  }
  RECT in = FrameInsets(*w);
  SetViewportOrgEx(dc, in.left, in.top, nullptr);
  RECT client;
  GetClientRect(hwnd, &client);
  // The clip is reset before intersecting, so the clip from an earlier GetDC call does not shrink
  // this one.
  SelectClipRgn(dc, nullptr);
  IntersectClipRect(dc, client.left, client.top, client.right, client.bottom);
  return dc;
}

// Shares the user count with GetDC but leaves the origin and clip as they are, so drawing is in
// whole-window coordinates unless a GetDC call is still active.
extern "C" HDC WINAPI GetWindowDC(HWND hwnd) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return nullptr;
  }
  HDC dc = SurfaceDC(*w);
  if (dc && w->dcUsers++ == 0) {
    SaveDC(dc);
  }
  return dc;
}

// Only the window's own DC with at least one user is accepted; the last release restores the state
// saved by the first GetDC or GetWindowDC.
extern "C" int WINAPI ReleaseDC(HWND hwnd, HDC dc) {
  WindowPtr w = FindQuiet(hwnd);
  if (!w || w->dc != dc || w->dcUsers == 0) {
    return 0;
  }
  if (--w->dcUsers == 0) {
    RestoreDC(dc, -1);
  }
  return 1;
}

// The frame is painted before the client DC is taken, and frameDirty is cleared before sending so
// a repeat call inside the handler does not paint it again.
extern "C" HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  WindowPtr w = Find(hwnd);
  if (!w || !ps) {
    return nullptr;
  }
  if (w->frameDirty) {
    w->frameDirty = false;
    SendMessageW(hwnd, WM_NCPAINT, 1, 0);
  }
  HDC dc = GetDC(hwnd);
  if (!dc) {
    return nullptr;
  }
  RECT client;
  GetClientRect(hwnd, &client);
  RECT r{};
  // rcPaint is the invalid area clipped to the client rectangle, or empty when they do not
  // overlap.
  IntersectRect(&r, &w->invalid, &client);
  *ps = {};
  ps->hdc = dc;
  ps->rcPaint = r;
  ps->fErase = !w->erase;
  bool erase = w->erase;
  // Dirty, erase and invalid are cleared before WM_ERASEBKGND is sent, so invalidations made
  // during erasing or painting survive for the next paint.
  w->dirty = false;
  w->erase = false;
  w->invalid = {};
  if (erase) {
    // fErase reports true when the erase handler returned 0, meaning the background was not
    // erased.
    ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  }
  return dc;
}

// Releases the DC taken in BeginPaint. Only top-level windows tell the active display that their
// surface changed, since children draw into their own surfaces.
extern "C" BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) {
    return FALSE;
  }
  ReleaseDC(hwnd, ps->hdc);
  if (WindowPtr w = FindQuiet(hwnd); w && !w->parent) {
    if (Display* d = ActiveDisplay()) {
      d->WindowChanged(hwnd);
    }
  }
  return TRUE;
}

// A null handle invalidates every top-level window. Otherwise a null rect means the whole client
// area.
extern "C" BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!hwnd) {
    // The whole screen: every top-level window.
    for (HWND top : TopLevelWindows()) {
      InvalidateRect(top, nullptr, erase);
    }
    return TRUE;
  }
  WindowPtr w = Find(hwnd);
  if (!w) {
    return FALSE;
  }
  RECT client;
  GetClientRect(hwnd, &client);
  RECT r = rect ? *rect : client;
  // A new rectangle replaces any stale invalid area when the window is clean, and is merged into
  // it when the window is already dirty. The erase request stays set until BeginPaint clears it.
  if (w->dirty) {
    UnionRect(&w->invalid, &w->invalid, &r);
  } else {
    w->invalid = r;
  }
  w->dirty = true;
  w->erase = w->erase || erase;
  return TRUE;
}

// The whole pending client area is validated whatever rectangle is passed, while a pending frame
// or erase request is kept.
extern "C" BOOL WINAPI ValidateRect(HWND hwnd, const RECT*) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return FALSE;
  }
  w->dirty = false;
  w->invalid = {};
  return TRUE;
}

extern "C" BOOL WINAPI UpdateWindow(HWND hwnd) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return FALSE;
  }
  // Paints only when something is pending and the window is really visible; the flags are cleared
  // afterwards, on a fresh lookup in case the handler destroyed the window.
  if ((w->dirty || w->frameDirty) && ReallyVisible(hwnd)) {
    SendMessageW(hwnd, WM_PAINT, 0, 0);
    if (WindowPtr again = FindQuiet(hwnd)) {
      again->dirty = again->frameDirty = false;
    }
  }
  return TRUE;
}

extern "C" BOOL WINAPI RedrawWindow(HWND hwnd, const RECT* rect, HRGN, UINT flags) {
  if (flags & RDW_INVALIDATE) {
    InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0);
    if (flags & RDW_ALLCHILDREN) {
      if (WindowPtr w = FindQuiet(hwnd)) {
        for (HWND c : w->children) {
          // Children are invalidated without RDW_UPDATENOW, so painting happens once from the top,
          // through PaintNow's own walk of the children.
          RedrawWindow(c, nullptr, nullptr, flags & ~RDW_UPDATENOW);
        }
      }
    }
  }
  if (flags & RDW_UPDATENOW) {
    PaintNow(hwnd, (flags & RDW_ALLCHILDREN) != 0);
  }
  return IsWindow(hwnd);
}

// The rectangle is the pending area clipped to the client area, or empty when nothing is pending;
// the return value reports whether the window is dirty.
extern "C" BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return FALSE;
  }
  if (rect) {
    RECT client;
    GetClientRect(hwnd, &client);
    if (w->dirty) {
      IntersectRect(rect, &w->invalid, &client);
    } else {
      SetRectEmpty(rect);
    }
  }
  return w->dirty;
}

extern "C" DWORD WINAPI GetSysColor(int index) {
  return SysColor(index);
}

// Each valid index gets one brush, created on its first request under the lock and then returned
// to every later caller.
extern "C" HBRUSH WINAPI GetSysColorBrush(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kSysColors))) {
    return nullptr;
  }
  std::lock_guard g(gBrushLock);
  if (!gBrushes[index]) {
    gBrushes[index] = CreateSolidBrush(kSysColors[index]);
  }
  return gBrushes[index];
}

// Fixed values for a 1024 by 768 screen; any metric not listed here gives 0.
extern "C" int WINAPI GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return 1024;
    case SM_CYSCREEN:
      return 768;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 16;
    case SM_CYCAPTION:
      return 19;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
  }
  return 0;
}

extern "C" int WINAPI DrawTextW(HDC dc, LPCWSTR chars, int count, LPRECT rect, UINT format) {
  if (!dc || !rect || (!chars && count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative count means the text ends at its terminator.
  wstring text = count < 0 ? wstring(chars) : wstring(chars, static_cast<size_t>(count));
  if (!(format & DT_NOPREFIX)) {
    text = StripPrefix(text);
  }
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The line height is at least 1 so that vertical placement and totals never use a zero or
  // negative height.
  int lineHeight = std::max<int>(1, tm.tmHeight);
  auto width = [&](const wstring& s) {
    SIZE size{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return static_cast<int>(size.cx);
  };
  // Lines: hard breaks, and word wrapping within the rectangle's width.
  std::vector<wstring> lines;
  // A single line has its CR and LF characters removed rather than breaking.
  if (format & DT_SINGLELINE) {
    wstring one;
    for (char16_t c : text) {
      if (c != u'\r' && c != u'\n') {
        one += c;
      }
    }
    lines.push_back(one);
  } else {
    size_t start = 0;
    // Each LF starts a new paragraph and a CR before it is dropped, so "a\r\nb" gives two lines
    // and text ending in LF gives a final empty line.
    while (start <= text.size()) {
      size_t end = text.find(u'\n', start);
      wstring para = text.substr(start, end == wstring::npos ? wstring::npos : end - start);
      if (!para.empty() && para.back() == u'\r') {
        para.pop_back();
      }
      if (format & DT_WORDBREAK) {
        int limit = rect->right - rect->left;
        wstring line;
        size_t i = 0;
        // Each word keeps its trailing space. A word that would push the line past the rectangle's
        // width starts a new line after trailing spaces are trimmed, and a single word wider than
        // the limit still goes on a line by itself.
        while (i < para.size()) {
          size_t j = para.find(u' ', i);
          wstring word = para.substr(i, j == wstring::npos ? wstring::npos : j - i + 1);
          if (!line.empty() && width(line + word) > limit) {
            while (!line.empty() && line.back() == u' ') {
              line.pop_back();
            }
            lines.push_back(line);
            line.clear();
          }
          line += word;
          i = j == wstring::npos ? para.size() : j + 1;
        }
        lines.push_back(line);
      } else {
        lines.push_back(para);
      }
      if (end == wstring::npos) {
        break;
      }
      start = end + 1;
    }
  }
  int total = lineHeight * static_cast<int>(lines.size());
  // DT_CALCRECT only measures: the rectangle becomes the widest line by the total height, and
  // nothing is drawn.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (auto& l : lines) {
      widest = std::max(widest, width(l));
    }
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  int y = rect->top;
  // Vertical centring and bottom alignment apply only to single lines; multi-line text always
  // starts at the top.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) {
      y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    } else if (format & DT_BOTTOM) {
      y = rect->bottom - lineHeight;
    }
  }
  UINT oldAlign = SetTextAlign(dc, TA_LEFT | TA_TOP);
  for (auto& l : lines) {
    wstring shown = l;
    int w = width(shown);
    // Characters are removed from the end until the text plus "..." fits the width; if nothing
    // fits, only "..." remains.
    if ((format & DT_END_ELLIPSIS) && w > rect->right - rect->left) {
      while (!shown.empty() && width(shown + u"...") > rect->right - rect->left) {
        shown.pop_back();
      }
      shown += u"...";
      w = width(shown);
    }
    int x = rect->left;
    // Centred and right-aligned x positions use each line's own width, so lines wider than the
    // rectangle start left of it.
    if (format & DT_CENTER) {
      x = rect->left + (rect->right - rect->left - w) / 2;
    } else if (format & DT_RIGHT) {
      x = rect->right - w;
    }
    if (format & DT_NOCLIP) {
      ExtTextOutW(dc, x, y, 0, nullptr, shown.c_str(), static_cast<UINT>(shown.size()), nullptr);
    } else {
      ExtTextOutW(dc, x, y, ETO_CLIPPED, rect, shown.c_str(), static_cast<UINT>(shown.size()),
                  nullptr);
    }
    y += lineHeight;
  }
  SetTextAlign(dc, oldAlign);
  return total;
}

extern "C" BOOL WINAPI DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
  if (!dc || !rect) {
    return FALSE;
  }
  // Any sunken outer bit makes the edge sunken even if raised bits are also set; thick needs both
  // an inner and an outer bit.
  bool raised = (edge & (BDR_RAISEDOUTER | BDR_RAISEDINNER)) != 0 && !(edge & BDR_SUNKENOUTER);
  bool thick =
      (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) && (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER));
  // Only all four sides go through Bevel; other side sets draw one pixel per side, light top-left
  // and dark bottom-right when raised, the reverse when sunken.
  if ((flags & BF_RECT) == BF_RECT) {
    Bevel(dc, *rect, raised, thick);
  } else {
    COLORREF tl = SysColor(raised ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
    COLORREF br = SysColor(raised ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
    if (flags & BF_TOP) {
      Fill(dc, {rect->left, rect->top, rect->right, rect->top + 1}, tl);
    }
    if (flags & BF_LEFT) {
      Fill(dc, {rect->left, rect->top, rect->left + 1, rect->bottom}, tl);
    }
    if (flags & BF_BOTTOM) {
      Fill(dc, {rect->left, rect->bottom - 1, rect->right, rect->bottom}, br);
    }
    if (flags & BF_RIGHT) {
      Fill(dc, {rect->right - 1, rect->top, rect->right, rect->bottom}, br);
    }
  }
  return TRUE;
}

extern "C" BOOL WINAPI DrawFocusRect(HDC dc, const RECT* r) {
  if (!dc || !r) {
    return FALSE;
  }
  // A dotted frame: every other pixel of the edges.
  COLORREF c = RGB(0, 0, 0);
  // Dots start at the left and top corners and fall on every second pixel, so the corners are
  // always set.
  for (LONG x = r->left; x < r->right; x += 2) {
    Fill(dc, {x, r->top, x + 1, r->top + 1}, c);
    Fill(dc, {x, r->bottom - 1, x + 1, r->bottom}, c);
  }
  for (LONG y = r->top; y < r->bottom; y += 2) {
    Fill(dc, {r->left, y, r->left + 1, y + 1}, c);
    Fill(dc, {r->right - 1, y, r->right, y + 1}, c);
  }
  return TRUE;
}

extern "C" int WINAPI FrameRect(HDC dc, const RECT* r, HBRUSH brush) {
  if (!dc || !r || !brush) {
    return 0;
  }
  // Each side is one pixel wide; the corners are filled twice with the same brush.
  RECT sides[] = {{r->left, r->top, r->right, r->top + 1},
                  {r->left, r->bottom - 1, r->right, r->bottom},
                  {r->left, r->top, r->left + 1, r->bottom},
                  {r->right - 1, r->top, r->right, r->bottom}};
  for (RECT& s : sides) {
    FillRect(dc, &s, brush);
  }
  return 1;
}

extern "C" BOOL WINAPI SetRect(LPRECT r, int left, int top, int right, int bottom) {
  if (!r) {
    return FALSE;
  }
  *r = {left, top, right, bottom};
  return TRUE;
}

extern "C" BOOL WINAPI SetRectEmpty(LPRECT r) {
  return SetRect(r, 0, 0, 0, 0);
}

extern "C" BOOL WINAPI CopyRect(LPRECT dst, const RECT* src) {
  if (!dst || !src) {
    return FALSE;
  }
  *dst = *src;
  return TRUE;
}

extern "C" BOOL WINAPI InflateRect(LPRECT r, int dx, int dy) {
  if (!r) {
    return FALSE;
  }
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}

extern "C" BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) {
    return FALSE;
  }
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}

extern "C" BOOL WINAPI IsRectEmpty(const RECT* r) {
  // A null pointer counts as empty, as does zero or negative width or height.
  return !r || r->right <= r->left || r->bottom <= r->top;
}

extern "C" BOOL WINAPI IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) {
    return FALSE;
  }
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  // When there is no overlap, the result is zeroed and FALSE is returned, so callers may use
  // either the return value or the rectangle.
  if (IsRectEmpty(&r)) {
    *dst = {};
    return FALSE;
  }
  *dst = r;
  return TRUE;
}

extern "C" BOOL WINAPI UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) {
    return FALSE;
  }
  // An empty input is ignored rather than stretching the result towards its coordinates.
  if (IsRectEmpty(a)) {
    *dst = *b;
  } else if (IsRectEmpty(b)) {
    *dst = *a;
  } else {
    *dst = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
            std::max(a->bottom, b->bottom)};
  }
  return !IsRectEmpty(dst);
}

extern "C" BOOL WINAPI PtInRect(const RECT* r, POINT p) {
  // Right and bottom are exclusive, so {0,0,10,10} contains (9,9) but not (10,0).
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

extern "C" BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right &&
         a->bottom == b->bottom;
}

// Unknown windows and unhandled messages give 0.
extern "C" LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WindowPtr w = FindQuiet(hwnd);
  if (!w) {
    return 0;
  }
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // Integer resource names are skipped, since lpszName then holds no string.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
        w->text = cs->lpszName;
      }
      return TRUE;
    }
    case WM_SETTEXT:
      w->text = lp ? wstring(reinterpret_cast<LPCWSTR>(lp)) : wstring();
      // A top-level window or one with a caption shows its text in the frame, so the frame is
      // repainted as well as the client area.
      if (!w->parent || (w->style & WS_CAPTION) == WS_CAPTION) {
        w->frameDirty = true;
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case WM_GETTEXT: {
      // wp is the buffer size including the terminator; with wp 5 and text "Hello world", four
      // characters are copied and 4 is returned.
      if (wp == 0 || !lp) {
        return 0;
      }
      auto* out = reinterpret_cast<LPWSTR>(lp);
      size_t n = std::min<size_t>(w->text.size(), wp - 1);
      std::copy_n(w->text.data(), n, out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_NCPAINT:
      DrawFrame(*w);
      return 0;
    case WM_NCACTIVATE:
      // The caption colour depends on the active window, so the frame is marked for repainting.
      w->frameDirty = true;
      return TRUE;
    // BeginPaint and EndPaint clear the pending state and validate the window, so a window without
    // its own paint handler does not stay dirty.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls->background;
      if (!brush) {
        return 0;
      }
      // The class brush may be a colour index + 1, as the platform allows.
      if (reinterpret_cast<ULONG_PTR>(brush) <= 31) {
        brush = GetSysColorBrush(static_cast<int>(reinterpret_cast<ULONG_PTR>(brush)) - 1);
      }
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wp), &client, brush);
      return 1;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      // Edit and list box controls get the window colours; every other control type gets the
      // button-face colours.
      bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
      SetTextColor(dc, SysColor(window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
      SetBkColor(dc, SysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE));
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off before comparing.
      if ((wp & 0xFFF0) == SC_CLOSE) {
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_NCHITTEST: {
      // Coordinates are signed 16-bit screen values, so points on a monitor left of or above the
      // origin stay negative.
      POINT p{static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp))};
      RECT r = ScreenRect(*w);
      if (!PtInRect(&r, p)) {
        return HTNOWHERE;
      }
      ScreenToClient(hwnd, &p);
      RECT client;
      GetClientRect(hwnd, &client);
      if (PtInRect(&client, p)) {
        return HTCLIENT;
      }
      // Only points above the client area count as the caption; the rest of the frame reports
      // HTNOWHERE.
      return (w->style & WS_CAPTION) == WS_CAPTION && p.y < 0 ? HTCAPTION : HTNOWHERE;
    }
    case WM_MOUSEACTIVATE:
      // Children defer to their parent; a top-level window activates.
      return w->parent ? SendMessageW(w->parent, WM_MOUSEACTIVATE, wp, lp) : 1;  // MA_ACTIVATE
    case WM_SETCURSOR:
      return w->parent ? SendMessageW(w->parent, WM_SETCURSOR, wp, lp) : FALSE;
    case WM_CONTEXTMENU:
    case WM_HELP:
      // Children pass them to their parent.
      if (w->parent) {
        return SendMessageW(w->parent, msg, wp, lp);
      }
      return 0;
    case WM_KEYDOWN:
      if (wp == VK_F1) {
        // The control ID and handle identify the source, and the current cursor position is filled
        // in before WM_HELP is sent to this window.
        HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, static_cast<int>(w->id), hwnd, 0, {}};
        GetCursorPos(&hi.MousePos);
        SendMessageW(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
      }
      return 0;
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      // WM_SIZE carries the client size rather than the window size; WM_MOVE carries the position
      // from WINDOWPOS.
      if (!(pos->flags & SWP_NOSIZE)) {
        RECT client;
        GetClientRect(hwnd, &client);
        SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
      }
      if (!(pos->flags & SWP_NOMOVE)) {
        SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
      }
      return 0;
    }
    case WM_CANCELMODE:
      if (GetCapture() == hwnd) {
        ReleaseCapture();
      }
      return 0;
    case WM_GETFONT:
    case WM_GETDLGCODE:
      return 0;
  }
  return 0;
}
