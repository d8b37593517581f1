// Common controls: the up-down control (with its buddy number box), the track
// bar and the tab control.
#include <errhandlingapi.h>

#include <algorithm>
#include <unordered_map>

#include "ui/ui_internal.h"

namespace plat::ui {
namespace {

template <class T>
T* Own(HWND hwnd) {
  // One map per state type, keyed by window handle; the first message to a handle makes a default
  // T, so each procedure can use the pointer without a null check. The pointer stays put while the
  // map grows, because the entry owns it through unique_ptr.
  static auto* m = new std::unordered_map<HWND, std::unique_ptr<T>>;
  auto it = m->find(hwnd);
  if (it == m->end()) {
    it = m->emplace(hwnd, std::make_unique<T>()).first;
  }
  return it->second.get();
}

template <class T>
void Drop(HWND hwnd) {
  static_cast<void>(Own<T>(hwnd));
  // The map keeps the entry until the handle is reused; reset it here.
  *Own<T>(hwnd) = T{};
}

POINT At(LPARAM lp) {
  // lParam packs x in the low word and y in the high word; the SHORT casts keep negative
  // coordinates, which arrive while the mouse is captured and outside the window.
  return {static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp))};
}

// ---- Up-down ----

struct UpDown {
  // The press direction while the mouse button is down.
  int lo = 100, hi = 0;  // the platform's default range is 100..0 (up decreases)
  int pos = 0;
  HWND buddy = nullptr;
  int pressed = 0;  // 1 up, -1 down
  HFONT font = nullptr;
};

// The buddy gets the position as decimal text only with UDS_SETBUDDYINT; otherwise the buddy is
// left untouched.
void UpdateBuddy(HWND hwnd, UpDown* s) {
  if (s->buddy && (GetWindowLongW(hwnd, GWL_STYLE) & UDS_SETBUDDYINT)) {
    SetWindowTextW(s->buddy, FromUtf8(std::to_string(s->pos)).c_str());
  }
}

// One step up (+1) or down (-1): UDN_DELTAPOS may refuse it or change it;
// then the position moves within the range (wrapping with UDS_WRAP) and the
// parent gets WM_VSCROLL or WM_HSCROLL with SB_THUMBPOSITION.
void Step(HWND hwnd, UpDown* s, int direction) {
  DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
  // With the range reversed (min > max) "up" still goes towards max.
  int delta = s->lo <= s->hi ? direction : -direction;
  NMUPDOWN nm{{}, s->pos, delta};
  // The parent may also rewrite nm.iDelta before returning zero; the changed delta is what is
  // applied.
  if (SendNotify(hwnd, UDN_DELTAPOS, &nm.hdr)) {
    return;
  }
  int lo = std::min(s->lo, s->hi), hi = std::max(s->lo, s->hi);
  int next = s->pos + nm.iDelta;
  // With range 0..10 and position 10, one step up gives 11: UDS_WRAP turns it into 0, otherwise it
  // stays at 10, and the next check returns without notifying anyone.
  if (next > hi) {
    next = (style & UDS_WRAP) ? lo : hi;
  } else if (next < lo) {
    next = (style & UDS_WRAP) ? hi : lo;
  }
  if (next == s->pos) {
    return;
  }
  s->pos = next;
  UpdateBuddy(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
  UINT msg = (style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  // The position goes in the high word as a WORD, so only its low 16 bits reach the parent.
  SendMessageW(GetParent(hwnd), msg, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(s->pos)),
               reinterpret_cast<LPARAM>(hwnd));
  SendMessageW(GetParent(hwnd), msg, MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(s->pos)),
               reinterpret_cast<LPARAM>(hwnd));
}

}  // namespace

LRESULT CALLBACK UpDownProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  UpDown* s = Own<UpDown>(hwnd);
  DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
  bool horizontal = (style & UDS_HORZ) != 0;
  switch (msg) {
    case WM_CREATE:
      *s = UpDown{};
      if (style & UDS_AUTOBUDDY) {
        // The buddy is the window made just before: in a dialog being built
        // each control went below the ones before it, so that is the bottom
        // one; elsewhere new windows go on top, so it is the next one down.
        WindowPtr parent = FindQuiet(GetParent(hwnd));
        // The dialog case applies only when this up-down is not itself the last child and another
        // child comes before it.
        if (parent && parent->dialog && parent->children.size() > 1 &&
            parent->children.back() != hwnd) {
          s->buddy = parent->children.back();
        } else {
          s->buddy = GetWindow(hwnd, GW_HWNDNEXT);
        }
      }
      return 0;
    case WM_NCDESTROY:
      Drop<UpDown>(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!IsWindowEnabled(hwnd)) {
        return 0;
      }
      RECT r;
      GetClientRect(hwnd, &r);
      POINT p = At(lp);
      // The client area is split in half: the top half for a vertical control, the left half for a
      // horizontal one.
      bool first = horizontal ? p.x < r.right / 2 : p.y < r.bottom / 2;
      // Up (top) or right increases.
      s->pressed = horizontal ? (first ? -1 : 1) : (first ? 1 : -1);
      SetCapture(hwnd);
      Step(hwnd, s, s->pressed);
      // One step comes at once on the press; timer 1 fires after 400 ms and hands over to timer 2,
      // which repeats every 100 ms until release.
      SetTimer(hwnd, 1, 400, nullptr);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_TIMER:
      if (wp == 1 && s->pressed) {
        KillTimer(hwnd, 1);
        SetTimer(hwnd, 2, 100, nullptr);
        Step(hwnd, s, s->pressed);
      } else if (wp == 2 && s->pressed) {
        Step(hwnd, s, s->pressed);
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      // Losing the capture ends the press just like a button release, so the timers cannot go on
      // stepping after another window takes the mouse.
      if (s->pressed) {
        s->pressed = 0;
        KillTimer(hwnd, 1);
        KillTimer(hwnd, 2);
        if (GetCapture() == hwnd) {
          ReleaseCapture();
        }
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_KEYDOWN:
      // Without UDS_ARROWKEYS every key goes to the default procedure.
      if (style & UDS_ARROWKEYS) {
        if (wp == VK_UP || wp == VK_RIGHT) {
          Step(hwnd, s, 1);
          return 0;
        }
        if (wp == VK_DOWN || wp == VK_LEFT) {
          Step(hwnd, s, -1);
          return 0;
        }
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    case UDM_SETRANGE:
      // UDM_SETRANGE packs the maximum in the low word and the minimum in the high word, each a
      // signed 16-bit value; UDM_GETRANGE returns them in the same layout.
      s->lo = static_cast<SHORT>(HIWORD(lp));
      s->hi = static_cast<SHORT>(LOWORD(lp));
      return 0;
    case UDM_SETRANGE32:
      s->lo = static_cast<int>(wp);
      s->hi = static_cast<int>(lp);
      return 0;
    case UDM_GETRANGE:
      return MAKELONG(static_cast<WORD>(s->hi), static_cast<WORD>(s->lo));
    case UDM_GETRANGE32:
      if (wp) {
        *reinterpret_cast<int*>(wp) = s->lo;
      }
      if (lp) {
        *reinterpret_cast<int*>(lp) = s->hi;
      }
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = s->pos;
      int lo = std::min(s->lo, s->hi), hi = std::max(s->lo, s->hi);
      // The position is clamped to the range whichever way it is ordered, and the old position is
      // returned.
      s->pos = std::clamp(msg == UDM_SETPOS ? static_cast<int>(static_cast<SHORT>(LOWORD(lp)))
                                            : static_cast<int>(lp),
                          lo, hi);
      UpdateBuddy(hwnd, s);
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
      // With a buddy that holds a number, the buddy's text is the position.
      bool error = false;
      if (s->buddy && (style & UDS_SETBUDDYINT)) {
        WCHAR text[32];
        GetWindowTextW(s->buddy, text, 32);
        std::string digits = ToUtf8(text);
        try {
          size_t used = 0;
          int v = std::stoi(digits, &used);
          // The buddy's text must be a whole number inside the range: "12a" uses two of three
          // characters and counts as an error, and then the stored position is kept and returned.
          error = used != digits.size() || v < std::min(s->lo, s->hi) || v > std::max(s->lo, s->hi);
          if (!error) {
            s->pos = v;
          }
        } catch (...) {
          error = true;
        }
      }
      if (msg == UDM_GETPOS32) {
        if (lp) {
          *reinterpret_cast<BOOL*>(lp) = error;
        }
        return s->pos;
      }
      // The 16-bit form puts the position in the low word and 1 in the high word when the buddy's
      // text was refused.
      return MAKELONG(static_cast<WORD>(s->pos), error ? 1 : 0);
    }
    case UDM_SETBUDDY: {
      HWND old = s->buddy;
      s->buddy = reinterpret_cast<HWND>(wp);
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
      return reinterpret_cast<LRESULT>(s->buddy);
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        RECT r;
        GetClientRect(hwnd, &r);
        RECT a = horizontal ? RECT{0, 0, r.right / 2, r.bottom} : RECT{0, 0, r.right, r.bottom / 2};
        RECT b = horizontal ? RECT{r.right / 2, 0, r.right, r.bottom}
                            : RECT{0, r.bottom / 2, r.right, r.bottom};
        bool enabled = IsWindowEnabled(hwnd);
        int firstPressed = horizontal ? -1 : 1;
        for (int half = 0; half < 2; ++half) {
          RECT q = half ? b : a;
          Fill(dc, q, SysColor(COLOR_BTNFACE));
          // Half 0 (top or left) looks pressed when the press matches the direction that half
          // gives: +1 for the top, -1 for the left.
          bool down = s->pressed && ((half == 0) == (s->pressed == firstPressed));
          Bevel(dc, q, !down, true);
          const char16_t* arrow =
              horizontal ? (half ? u"\u25B6" : u"\u25C0") : (half ? u"\u25BC" : u"\u25B2");
          DrawTextIn(dc, arrow, q, DT_SINGLELINE | DT_CENTER | DT_VCENTER,
                     enabled ? 0 : SysColor(COLOR_GRAYTEXT), nullptr);
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Track bar ----

namespace {
struct TrackBar {
  int lo = 0, hi = 100, pos = 0;
  int line = 1, page = 20;
  bool dragging = false;
  bool focused = false;
};

RECT Channel(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  bool vertical = (GetWindowLongW(hwnd, GWL_STYLE) & TBS_VERT) != 0;
  // The channel is a 4-pixel strip across the middle, inset 8 pixels from both ends.
  return vertical ? RECT{r.right / 2 - 2, 8, r.right / 2 + 2, r.bottom - 8}
                  : RECT{8, r.bottom / 2 - 2, r.right - 8, r.bottom / 2 + 2};
}

int PosFromPoint(HWND hwnd, TrackBar* s, POINT p) {
  RECT c = Channel(hwnd);
  bool vertical = (GetWindowLongW(hwnd, GWL_STYLE) & TBS_VERT) != 0;
  int length = vertical ? c.bottom - c.top : c.right - c.left;
  int at = vertical ? p.y - c.top : p.x - c.left;
  if (length <= 0) {
    return s->lo;
  }
  // Rounds to the nearest value and clamps, so points beyond the ends give lo or hi. Example:
  // channel 200 px long, range 0..100, point 101 px in: (101 * 100 + 100) / 200 = 51.
  return std::clamp(
      s->lo +
          static_cast<int>((static_cast<long long>(at) * (s->hi - s->lo) + length / 2) / length),
      s->lo, s->hi);
}

void Move(HWND hwnd, TrackBar* s, int pos, WORD code) {
  pos = std::clamp(pos, s->lo, s->hi);
  bool changed = pos != s->pos;
  s->pos = pos;
  InvalidateRect(hwnd, nullptr, TRUE);
  UINT msg = (GetWindowLongW(hwnd, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  // The parent hears of line and page moves only when the position changed, but always gets
  // thumb-position and end-track; the high word carries the position only for the two thumb codes.
  if (changed || code == TB_THUMBPOSITION || code == TB_ENDTRACK) {
    WORD hi = code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? static_cast<WORD>(pos) : 0;
    SendMessageW(GetParent(hwnd), msg, MAKEWPARAM(code, hi), reinterpret_cast<LPARAM>(hwnd));
  }
}
}  // namespace

LRESULT CALLBACK TrackBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TrackBar* s = Own<TrackBar>(hwnd);
  bool vertical = (GetWindowLongW(hwnd, GWL_STYLE) & TBS_VERT) != 0;
  switch (msg) {
    case WM_CREATE:
      *s = TrackBar{};
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      s->focused = msg == WM_SETFOCUS;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      int target = PosFromPoint(hwnd, s, At(lp));
      // A press on the channel away from the thumb moves a page; on the
      // thumb it starts dragging.
      if (std::abs(target - s->pos) * 1LL * 10 <= (s->hi - s->lo)) {
        s->dragging = true;
        SetCapture(hwnd);
      } else {
        Move(hwnd, s, s->pos + (target > s->pos ? s->page : -s->page),
             target > s->pos ? TB_PAGEDOWN : TB_PAGEUP);
        // Each page move is followed by TB_ENDTRACK, so the parent always sees the end of the
        // action.
        Move(hwnd, s, s->pos, TB_ENDTRACK);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->dragging) {
        Move(hwnd, s, PosFromPoint(hwnd, s, At(lp)), TB_THUMBTRACK);
      }
      return 0;
    case WM_LBUTTONUP:
      if (s->dragging) {
        s->dragging = false;
        ReleaseCapture();
        // The drop point is sent as TB_THUMBPOSITION even when it equals the last tracked
        // position.
        Move(hwnd, s, PosFromPoint(hwnd, s, At(lp)), TB_THUMBPOSITION);
        Move(hwnd, s, s->pos, TB_ENDTRACK);
      }
      return 0;
    case WM_KEYDOWN: {
      int pos = s->pos;
      WORD code;
      switch (wp) {
        case VK_LEFT:
        case VK_UP:
          pos -= s->line;
          code = TB_LINEUP;
          break;
        case VK_RIGHT:
        case VK_DOWN:
          pos += s->line;
          code = TB_LINEDOWN;
          break;
        case VK_PRIOR:
          pos -= s->page;
          code = TB_PAGEUP;
          break;
        case VK_NEXT:
          pos += s->page;
          code = TB_PAGEDOWN;
          break;
        case VK_HOME:
          pos = s->lo;
          code = TB_TOP;
          break;
        case VK_END:
          pos = s->hi;
          code = TB_BOTTOM;
          break;
        default:
          return DefWindowProcW(hwnd, msg, wp, lp);
      }
      Move(hwnd, s, pos, code);
      // Every key move ends with TB_ENDTRACK, as a click does.
      Move(hwnd, s, s->pos, TB_ENDTRACK);
      return 0;
    }
    case TBM_GETPOS:
      return s->pos;
    case TBM_GETRANGEMIN:
      return s->lo;
    case TBM_GETRANGEMAX:
      return s->hi;
    case TBM_SETPOS:
      s->pos = std::clamp(static_cast<int>(lp), s->lo, s->hi);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case TBM_SETRANGE:
      // Low word minimum, high word maximum, each signed 16-bit; the position is pulled back into
      // the new range.
      s->lo = static_cast<SHORT>(LOWORD(lp));
      s->hi = static_cast<SHORT>(HIWORD(lp));
      s->pos = std::clamp(s->pos, s->lo, std::max(s->lo, s->hi));
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case TBM_SETRANGEMIN:
      s->lo = static_cast<int>(lp);
      s->pos = std::max(s->pos, s->lo);
      return 0;
    case TBM_SETRANGEMAX:
      s->hi = static_cast<int>(lp);
      s->pos = std::min(s->pos, s->hi);
      return 0;
    case TBM_SETPAGESIZE: {
      int old = s->page;
      s->page = static_cast<int>(lp);
      return old;
    }
    case TBM_GETPAGESIZE:
      return s->page;
    case TBM_SETLINESIZE: {
      int old = s->line;
      s->line = static_cast<int>(lp);
      return old;
    }
    case TBM_GETLINESIZE:
      return s->line;
    case TBM_SETTICFREQ:
    case TBM_SETTIC:
    case TBM_CLEARTICS:
      // Tick marks are not kept or drawn; these only repaint and report success.
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        RECT r;
        GetClientRect(hwnd, &r);
        HWND parent = GetParent(hwnd);
        // The parent's WM_CTLCOLORSTATIC answer gives the background, as for a static control;
        // without a brush the button face is used.
        auto brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORSTATIC,
                                                           reinterpret_cast<WPARAM>(dc),
                                                           reinterpret_cast<LPARAM>(hwnd)));
        FillRect(dc, &r, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
        RECT c = Channel(hwnd);
        Fill(dc, c, SysColor(COLOR_WINDOW));
        Bevel(dc, c, false, false);
        int length = vertical ? c.bottom - c.top : c.right - c.left;
        // The thumb's offset along the channel is proportional to the position; an empty or
        // reversed range puts it at the start.
        int at = s->hi > s->lo ? static_cast<int>(static_cast<long long>(length) *
                                                  (s->pos - s->lo) / (s->hi - s->lo))
                               : 0;
        RECT thumb =
            vertical ? RECT{r.right / 2 - 10, c.top + at - 5, r.right / 2 + 10, c.top + at + 5}
                     : RECT{c.left + at - 5, r.bottom / 2 - 10, c.left + at + 5, r.bottom / 2 + 10};
        Fill(dc, thumb, SysColor(COLOR_BTNFACE));
        Bevel(dc, thumb, true, true);
        if (s->focused) {
          RECT f = r;
          DrawFocusRect(dc, &f);
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Tab control ----

namespace {
struct TabItem {
  wstring text;
  LPARAM param = 0;
};
struct Tabs {
  std::vector<TabItem> items;
  int cur = -1;
  HFONT font = nullptr;
  bool focused = false;
};

constexpr int kTabHeight = 20;

RECT TabRect(HWND hwnd, Tabs* s, int index) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, s->font ? s->font : DefaultGuiFont());
  int x = 2;
  RECT out{};
  // Tabs are laid out left to right from x = 2, each at least 40 pixels or its text width plus 12.
  // Texts 20 and 50 pixels wide give {2,2,42,20} and {42,2,104,20}. An index past the end gives
  // the last tab's rectangle, and no tabs give an empty one.
  for (int i = 0; i <= index && i < static_cast<int>(s->items.size()); ++i) {
    SIZE size{};
    const wstring& t = s->items[i].text;
    GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size);
    int width = std::max<int>(40, size.cx + 12);
    out = {x, 2, x + width, kTabHeight};
    x += width;
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return out;
}

void SelectTab(HWND hwnd, Tabs* s, int index, bool byUser) {
  // Asking for the current tab or an index out of range does nothing and sends no notification.
  if (index == s->cur || index < 0 || index >= static_cast<int>(s->items.size())) {
    return;
  }
  // Only a user's choice sends TCN_SELCHANGING and TCN_SELCHANGE; a change made by message is
  // silent.
  if (byUser) {
    NMHDR nm{};
    if (SendNotify(hwnd, TCN_SELCHANGING, &nm)) {
      return;  // the parent refuses to leave the current tab
    }
  }
  s->cur = index;
  InvalidateRect(hwnd, nullptr, TRUE);
  if (byUser) {
    NMHDR nm{};
    SendNotify(hwnd, TCN_SELCHANGE, &nm);
  }
}
}  // namespace

LRESULT CALLBACK TabProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Tabs* s = Own<Tabs>(hwnd);
  int count = static_cast<int>(s->items.size());
  switch (msg) {
    case WM_CREATE:
      *s = Tabs{};
      return 0;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      s->focused = msg == WM_SETFOCUS;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN: {
      POINT p = At(lp);
      for (int i = 0; i < count; ++i) {
        RECT r = TabRect(hwnd, s, i);
        if (PtInRect(&r, p)) {
          SelectTab(hwnd, s, i, true);
          return 0;
        }
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_LEFT || wp == VK_RIGHT) {
        // Clamping stops at the ends instead of wrapping; at an end the same index comes back and
        // SelectTab does nothing.
        SelectTab(hwnd, s, std::clamp(s->cur + (wp == VK_LEFT ? -1 : 1), 0, count - 1), true);
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    case TCM_INSERTITEMW: {
      auto* item = reinterpret_cast<const TCITEMW*>(lp);
      if (!item) {
        return -1;
      }
      // An index past the end appends.
      int at = std::clamp(static_cast<int>(wp), 0, count);
      TabItem t;
      if ((item->mask & TCIF_TEXT) && item->pszText) {
        t.text = item->pszText;
      }
      if (item->mask & TCIF_PARAM) {
        t.param = item->lParam;
      }
      s->items.insert(s->items.begin() + at, t);
      // The first tab inserted becomes the current one; an insert at or before the current tab
      // moves the index up, so the same tab stays selected (tabs A, B, C with B current, insert at
      // 0: current goes from 1 to 2).
      if (s->cur < 0) {
        s->cur = 0;
      } else if (s->cur >= at && count > 0) {
        ++s->cur;
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case TCM_SETITEMW:
    case TCM_GETITEMW: {
      auto* item = reinterpret_cast<TCITEMW*>(lp);
      if (!item || static_cast<int>(wp) < 0 || static_cast<int>(wp) >= count) {
        return FALSE;
      }
      TabItem& t = s->items[wp];
      if (msg == TCM_SETITEMW) {
        if ((item->mask & TCIF_TEXT) && item->pszText) {
          t.text = item->pszText;
        }
        if (item->mask & TCIF_PARAM) {
          t.param = item->lParam;
        }
        InvalidateRect(hwnd, nullptr, TRUE);
      } else {
        if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
          // The copy is cut to leave room for the terminator: cchTextMax 4 and text "Paper" give
          // "Pap".
          size_t n = std::min<size_t>(t.text.size(), static_cast<size_t>(item->cchTextMax - 1));
          std::copy_n(t.text.data(), n, item->pszText);
          item->pszText[n] = 0;
        }
        if (item->mask & TCIF_PARAM) {
          item->lParam = t.param;
        }
      }
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (static_cast<int>(wp) < 0 || static_cast<int>(wp) >= count) {
        return FALSE;
      }
      s->items.erase(s->items.begin() + static_cast<int>(wp));
      // Only a selection past the new end moves, to the new last tab; deleting the only tab leaves
      // -1.
      if (s->cur >= static_cast<int>(s->items.size())) {
        s->cur = static_cast<int>(s->items.size()) - 1;
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      s->items.clear();
      s->cur = -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TCM_GETITEMCOUNT:
      return count;
    case TCM_GETCURSEL:
    case TCM_GETCURFOCUS:
      return s->cur;
    case TCM_SETCURSEL:
    case TCM_SETCURFOCUS: {
      int old = s->cur;
      if (static_cast<int>(wp) < 0 || static_cast<int>(wp) >= count) {
        return -1;
      }
      // A programmatic change, so no notifications; the previous index is returned even when it
      // was -1.
      SelectTab(hwnd, s, static_cast<int>(wp), false);
      return old;
    }
    case TCM_GETITEMRECT:
      if (static_cast<int>(wp) < 0 || static_cast<int>(wp) >= count || !lp) {
        return FALSE;
      }
      *reinterpret_cast<RECT*>(lp) = TabRect(hwnd, s, static_cast<int>(wp));
      return TRUE;
    case TCM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r) {
        return 0;
      }
      // The tab strip takes kTabHeight + 2 pixels at the top and the border 2 pixels all round;
      // display {10,40,110,140} becomes window {8,16,112,142}, and the other direction turns it
      // back.
      if (wp) {  // display rectangle to window rectangle
        r->top -= kTabHeight + 2;
        InflateRect(r, 2, 2);
      } else {
        r->top += kTabHeight + 2;
        InflateRect(r, -2, -2);
      }
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        RECT r;
        GetClientRect(hwnd, &r);
        Fill(dc, r, SysColor(COLOR_BTNFACE));
        RECT body{0, kTabHeight, r.right, r.bottom};
        Bevel(dc, body, true, true);
        for (int i = 0; i < count; ++i) {
          RECT t = TabRect(hwnd, s, i);
          // The current tab is drawn 2 pixels larger on every side so that it stands out from the
          // others.
          if (i == s->cur) {
            InflateRect(&t, 2, 0);
            t.top -= 2;
            t.bottom += 2;
          }
          Fill(dc, t, SysColor(COLOR_BTNFACE));
          Fill(dc, {t.left, t.top, t.right - 1, t.top + 1}, SysColor(COLOR_BTNHIGHLIGHT));
          Fill(dc, {t.left, t.top, t.left + 1, t.bottom}, SysColor(COLOR_BTNHIGHLIGHT));
          Fill(dc, {t.right - 1, t.top, t.right, t.bottom - 1}, SysColor(COLOR_3DDKSHADOW));
          Fill(dc, {t.right - 2, t.top + 1, t.right - 1, t.bottom - 1}, SysColor(COLOR_BTNSHADOW));
          DrawTextIn(dc, s->items[i].text, t, DT_SINGLELINE | DT_CENTER | DT_VCENTER,
                     SysColor(COLOR_BTNTEXT), s->font);
          if (i == s->cur && s->focused) {
            RECT f = t;
            InflateRect(&f, -3, -3);
            DrawFocusRect(dc, &f);
          }
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace plat::ui

extern "C" void WINAPI InitCommonControls(void) {
  plat::ui::EnsureSystemClasses();
}

extern "C" BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  // The size check makes sure the structure is the one this code reads; otherwise the call fails
  // with ERROR_INVALID_PARAMETER.
  if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // List views, tree views and tooltips are not provided by this stand-in:
  // asking for them fails rather than leaving the caller with no class.
  if (icc->dwICC & (ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Any other set of bits, including none, ends in the same call as InitCommonControls.
  plat::ui::EnsureSystemClasses();
  return TRUE;
}
