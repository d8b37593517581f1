// The standard controls of user32: buttons (push, check, radio, three-state,
// group box, owner-drawn), statics (text, frames, bitmaps), single-line edits
// (limits, numbers only, case, read-only), list boxes, combo boxes (the list
// drops down as a popup list box) and scroll bars, with their messages and
// the notifications they send their parents.
#include <errhandlingapi.h>

#include <algorithm>
#include <unordered_map>

#include "ui/ui_internal.h"

namespace plat::ui {
namespace {

// The base of every control's per-window state. The virtual destructor lets the shared map delete
// each derived state through its base pointer.
struct ControlState {
  virtual ~ControlState() = default;
  // The font from WM_SETFONT. Null means DefaultGuiFont is used when measuring and drawing.
  HFONT font = nullptr;
};

std::unordered_map<HWND, std::unique_ptr<ControlState>>& States() {
  // Created once and never freed, so it stays usable however late in the process a window is
  // destroyed. It holds the state of all control kinds, keyed by HWND.
  static auto* m = new std::unordered_map<HWND, std::unique_ptr<ControlState>>;
  return *m;
}

// Creates the state on the first message a window gets. The static_cast assumes a window is always
// asked for the same T, which holds because each window procedure asks only for its own type.
template <class T>
T* StateOf(HWND hwnd) {
  auto& m = States();
  auto it = m.find(hwnd);
  if (it == m.end()) {
    it = m.emplace(hwnd, std::make_unique<T>()).first;
  }
  return static_cast<T*>(it->second.get());
}

// Called on WM_NCDESTROY. A message arriving afterwards would start from fresh default state.
void Forget(HWND hwnd) {
  States().erase(hwnd);
}

DWORD StyleOf(HWND hwnd) {
  return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}

bool Enabled(HWND hwnd) {
  return IsWindowEnabled(hwnd) != 0;
}

// Casting through SHORT keeps the sign, so with capture a point left of or above the client area
// comes out negative. For example, a low word of 0xFFFF gives x = -1.
POINT MousePoint(LPARAM lp) {
  return {static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp))};
}

// Asks the parent for the colours and brush of a control (WM_CTLCOLOR*), as
// the platform's controls do before painting.
HBRUSH ParentColours(HWND hwnd, HDC dc, UINT msg) {
  HWND parent = GetParent(hwnd);
  LRESULT r =
      parent
          ? SendMessageW(parent, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd))
          : DefWindowProcW(hwnd, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd));
  return r ? reinterpret_cast<HBRUSH>(r)
           : GetSysColorBrush(msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX ? COLOR_WINDOW
                                                                                  : COLOR_BTNFACE);
}

// Empty when the window is unknown.
wstring TextOf(HWND hwnd) {
  WindowPtr w = FindQuiet(hwnd);
  return w ? w->text : wstring();
}

// Common handling of the font and focus messages; true when handled.
bool CommonMessage(ControlState* s, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  switch (msg) {
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      if (LOWORD(lp)) {
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      *result = 0;
      return true;
    case WM_GETFONT:
      *result = reinterpret_cast<LRESULT>(s->font);
      return true;
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      *result = 0;
      return true;
  }
  return false;
}

// ---- Buttons ----

struct ButtonState : ControlState {
  // One of the BST_ values 0 to 2. BM_SETCHECK keeps it in that range.
  UINT check = BST_UNCHECKED;
  // Drawn pressed. It is set by a press or by Space, follows the pointer while captured and is
  // cleared on release.
  bool pushed = false;
  bool focused = false;
  // Set by BM_SETIMAGE. It is drawn only on push-like buttons with BS_BITMAP.
  HANDLE image = nullptr;
};

UINT ButtonType(HWND hwnd) {
  return StyleOf(hwnd) & BS_TYPEMASK;
}

// The button type decides the drawing in this order: owner-drawn, group box, push-like (including
// BS_PUSHLIKE boxes), then check box or radio button.
void PaintButton(HWND hwnd, ButtonState* s, HDC dc) {
  RECT r;
  GetClientRect(hwnd, &r);
  UINT type = ButtonType(hwnd);
  DWORD style = StyleOf(hwnd);
  bool enabled = Enabled(hwnd);
  wstring text = TextOf(hwnd);
  if (type == BS_OWNERDRAW) {
    DRAWITEMSTRUCT dis{
        ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, ODA_DRAWENTIRE, 0, hwnd, dc, r, 0};
    dis.itemState = (s->pushed ? ODS_SELECTED : 0) | (s->focused ? ODS_FOCUS : 0) |
                    (enabled ? 0 : ODS_DISABLED);
    SendMessageW(GetParent(hwnd), WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID),
                 reinterpret_cast<LPARAM>(&dis));
    return;
  }
  COLORREF textColour = enabled ? SysColor(COLOR_BTNTEXT) : SysColor(COLOR_GRAYTEXT);
  if (type == BS_GROUPBOX) {
    // Only the frame and the title: what lies inside stays the parent's.
    Fill(dc, r, RGB(255, 0, 255));
    HBRUSH brush = ParentColours(hwnd, dc, WM_CTLCOLORSTATIC);
    SIZE size{};
    HGDIOBJ old = SelectObject(dc, s->font ? s->font : DefaultGuiFont());
    wstring shown = text;
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    SelectObject(dc, old);
    // The frame starts half a text line down, so the title sits across the top edge. For example,
    // a 14-pixel-high title puts the frame 7 pixels below the top.
    RECT frame{r.left, r.top + size.cy / 2, r.right, r.bottom};
    RECT inner = frame;
    InflateRect(&inner, -1, -1);
    // A two-pixel shadow outline with a one-pixel highlight inset inside it gives the etched
    // frame.
    Fill(dc, {frame.left, frame.top, frame.right, frame.top + 2}, SysColor(COLOR_BTNSHADOW));
    Fill(dc, {frame.left, frame.top, frame.left + 2, frame.bottom}, SysColor(COLOR_BTNSHADOW));
    Fill(dc, {frame.left, frame.bottom - 2, frame.right, frame.bottom}, SysColor(COLOR_BTNSHADOW));
    Fill(dc, {frame.right - 2, frame.top, frame.right, frame.bottom}, SysColor(COLOR_BTNSHADOW));
    Fill(dc, {frame.left + 1, frame.top + 1, frame.right - 2, frame.top + 2},
         SysColor(COLOR_BTNHIGHLIGHT));
    Fill(dc, {frame.left + 1, frame.top + 1, frame.left + 2, frame.bottom - 2},
         SysColor(COLOR_BTNHIGHLIGHT));
    Fill(dc, {frame.left + 1, frame.bottom - 1, frame.right, frame.bottom},
         SysColor(COLOR_BTNHIGHLIGHT));
    Fill(dc, {frame.right - 1, frame.top + 1, frame.right, frame.bottom},
         SysColor(COLOR_BTNHIGHLIGHT));
    if (!text.empty()) {
      // The parent's brush clears a strip under the title from 8 pixels in, 4 pixels wider than
      // the text. The text is drawn 2 pixels into that strip.
      RECT t{r.left + 8, r.top, r.left + 8 + size.cx + 4, r.top + size.cy};
      FillRect(dc, &t, brush);
      t.left += 2;
      DrawTextIn(dc, text, t, DT_SINGLELINE | DT_LEFT, textColour, s->font);
    }
    return;
  }
  if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || (style & BS_PUSHLIKE)) {
    Fill(dc, r, SysColor(COLOR_BTNFACE));
    RECT b = r;
    // The default push button gets a one-pixel black border, and its bevel is drawn one pixel
    // inside it.
    if (type == BS_DEFPUSHBUTTON) {
      Fill(dc, {b.left, b.top, b.right, b.top + 1}, 0);
      Fill(dc, {b.left, b.bottom - 1, b.right, b.bottom}, 0);
      Fill(dc, {b.left, b.top, b.left + 1, b.bottom}, 0);
      Fill(dc, {b.right - 1, b.top, b.right, b.bottom}, 0);
      InflateRect(&b, -1, -1);
    }
    // A push-like box counts as down whenever its check is nonzero, indeterminate included.
    bool down = s->pushed || (style & BS_PUSHLIKE && s->check);
    Bevel(dc, b, !down, true);
    RECT t = b;
    if (down) {
      OffsetRect(&t, 1, 1);
    }
    if (s->image && (style & BS_BITMAP)) {
      HDC mem = CreateCompatibleDC(dc);
      BITMAP bm{};
      GetObjectW(s->image, sizeof bm, &bm);
      HGDIOBJ old = SelectObject(mem, s->image);
      // The bitmap is centred in the content area, which already carries the one-pixel press
      // offset.
      BitBlt(dc, t.left + (t.right - t.left - bm.bmWidth) / 2,
             t.top + (t.bottom - t.top - bm.bmHeight) / 2, bm.bmWidth, bm.bmHeight, mem, 0, 0,
             SRCCOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
    } else {
      DrawTextIn(dc, text, t, DT_SINGLELINE | DT_CENTER | DT_VCENTER, textColour, s->font);
    }
    if (s->focused) {
      RECT f = b;
      InflateRect(&f, -4, -4);
      DrawFocusRect(dc, &f);
    }
    return;
  }
  // Check boxes and radio buttons: the mark, then the text beside it.
  HBRUSH brush = ParentColours(hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &r, brush);
  bool leftText = (style & BS_LEFTTEXT) != 0;
  // The mark is a 13-pixel square centred vertically. For example, a 20-pixel-high client puts its
  // top at 3.
  int top = r.top + (r.bottom - r.top - 13) / 2;
  RECT box = leftText ? RECT{r.right - 13, top, r.right, top + 13}
                      : RECT{r.left, top, r.left + 13, top + 13};
  bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
  // The inside turns the button face colour while pressed or disabled.
  COLORREF inside = s->pushed || !enabled ? SysColor(COLOR_BTNFACE) : SysColor(COLOR_WINDOW);
  if (radio) {
    HBRUSH b = CreateSolidBrush(inside);
    HPEN p = CreatePen(PS_SOLID, 1, SysColor(COLOR_BTNSHADOW));
    HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, p);
    Ellipse(dc, box.left, box.top, box.right, box.bottom);
    if (s->check) {
      HBRUSH dot = CreateSolidBrush(textColour);
      SelectObject(dc, dot);
      Ellipse(dc, box.left + 4, box.top + 4, box.right - 4, box.bottom - 4);
      SelectObject(dc, b);
      DeleteObject(dot);
    }
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(b);
    DeleteObject(p);
  } else {
    Fill(dc, box, s->check == BST_INDETERMINATE ? SysColor(COLOR_BTNFACE) : inside);
    Bevel(dc, box, false, true);
    if (s->check) {
      COLORREF mark = s->check == BST_INDETERMINATE ? SysColor(COLOR_BTNSHADOW) : textColour;
      // A check mark of short vertical strokes.
      for (int i = 0; i < 7; ++i) {
        // Seven one-pixel columns, each 3 pixels tall, from 3 pixels in. Their tops step down for
        // i 0 to 2 (5, 6, 7 below the box top) and back up for i 3 to 6 (6, 5, 4, 3).
        int x = box.left + 3 + i;
        int y = i < 3 ? box.top + 5 + i : box.top + 7 - (i - 2);
        Fill(dc, {x, y, x + 1, y + 3}, mark);
      }
    }
  }
  // The text starts 4 pixels from the mark, on whichever side BS_LEFTTEXT puts it.
  RECT t = leftText ? RECT{r.left, r.top, box.left - 4, r.bottom}
                    : RECT{box.right + 4, r.top, r.right, r.bottom};
  UINT format = (style & BS_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER);
  DrawTextIn(dc, text, t, format, textColour, s->font);
  if (s->focused && !text.empty()) {
    RECT f = t;
    // DT_CALCRECT only measures into f. The focus rectangle is then centred vertically on the
    // client and widened one pixel each side.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &f, DT_CALCRECT | DT_SINGLELINE);
    int h = f.bottom - f.top;
    OffsetRect(&f, 0, (r.bottom - r.top - h) / 2 - f.top + r.top);
    InflateRect(&f, 1, 0);
    DrawFocusRect(dc, &f);
  }
}

// What a click does: toggles an automatic box, checks an automatic radio
// button and clears the others of its group, then tells the parent.
void ButtonClicked(HWND hwnd, ButtonState* s) {
  // Check changes go through BM_SETCHECK, so radio buttons get their tab-stop update on every
  // path.
  switch (ButtonType(hwnd)) {
    case BS_AUTOCHECKBOX:
      SendMessageW(hwnd, BM_SETCHECK, s->check ? BST_UNCHECKED : BST_CHECKED, 0);
      break;
    case BS_AUTO3STATE:
      // Cycles unchecked, checked, indeterminate, then back to unchecked.
      SendMessageW(hwnd, BM_SETCHECK, (s->check + 1) % 3, 0);
      break;
    case BS_AUTORADIOBUTTON: {
      HWND parent = GetParent(hwnd);
      SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
      HWND dlg = parent;
      // Walks the dialog group with GetNextDlgGroupItem until it wraps back to hwnd or runs out.
      // It clears only automatic radio buttons with the same parent.
      for (HWND other = GetNextDlgGroupItem(dlg, hwnd, FALSE); other && other != hwnd;
           other = GetNextDlgGroupItem(dlg, other, FALSE)) {
        if (GetParent(other) == parent && (StyleOf(other) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
          SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
        }
      }
      // Hidden or disabled members of the group are cleared too.
      WindowPtr p = FindQuiet(parent);
      if (p) {
        std::vector<HWND> kids(p->children.begin(), p->children.end());
        auto me = std::find(kids.begin(), kids.end(), hwnd);
        // The group runs from the nearest WS_GROUP child at or before hwnd up to the next WS_GROUP
        // child after it. For children [A(WS_GROUP), B, C, D(WS_GROUP)] and hwnd C, start is 0 and
        // end is 3, so A and B are cleared. hwnd must be one of the parent's children.
        size_t at = static_cast<size_t>(me - kids.begin()), start = at, end = at + 1;
        while (start > 0 && !(StyleOf(kids[start]) & WS_GROUP)) {
          --start;
        }
        while (end < kids.size() && !(StyleOf(kids[end]) & WS_GROUP)) {
          ++end;
        }
        for (size_t i = start; i < end; ++i) {
          if (kids[i] != hwnd && (StyleOf(kids[i]) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
            SendMessageW(kids[i], BM_SETCHECK, BST_UNCHECKED, 0);
          }
        }
      }
      break;
    }
  }
  // Sent for every button type, including push buttons.
  NotifyParent(hwnd, BN_CLICKED);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // State and the common messages come first, so font and enable changes apply to every button
  // type.
  auto* s = StateOf<ButtonState>(hwnd);
  LRESULT result;
  if (CommonMessage(s, hwnd, msg, wp, lp, &result)) {
    return result;
  }
  UINT type = ButtonType(hwnd);
  switch (msg) {
    case WM_NCDESTROY:
      Forget(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        PaintButton(hwnd, s, dc);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Painting covers the whole client area, so erasing is skipped to avoid flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      switch (type) {
        case BS_DEFPUSHBUTTON:
          return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_PUSHBUTTON:
        case BS_OWNERDRAW:
          return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
          return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX:
          return DLGC_STATIC;
      }
      return DLGC_BUTTON;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Group boxes ignore the mouse. Other buttons take focus and capture, so the release is seen
      // even outside the button.
      if (type == BS_GROUPBOX) {
        return 0;
      }
      SetFocus(hwnd);
      SetCapture(hwnd);
      s->pushed = true;
      InvalidateRect(hwnd, nullptr, TRUE);
      // BN_DBLCLK goes only to owner-drawn and radio buttons, or to others with BS_NOTIFY.
      if (msg == WM_LBUTTONDBLCLK && (type == BS_OWNERDRAW || type == BS_RADIOBUTTON ||
                                      type == BS_AUTORADIOBUTTON || (StyleOf(hwnd) & BS_NOTIFY))) {
        NotifyParent(hwnd, BN_DBLCLK);
      }
      return 0;
    case WM_MOUSEMOVE:
      if (GetCapture() == hwnd) {
        RECT r;
        GetClientRect(hwnd, &r);
        bool inside = PtInRect(&r, MousePoint(lp));
        // While captured, pushed tracks whether the pointer is inside, and the button repaints
        // only when that changes.
        if (inside != s->pushed) {
          s->pushed = inside;
          InvalidateRect(hwnd, nullptr, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      if (GetCapture() != hwnd) {
        return 0;
      }
      RECT r;
      GetClientRect(hwnd, &r);
      // The click counts only if the release lands inside. Releasing outside just restores the up
      // look.
      bool inside = PtInRect(&r, MousePoint(lp));
      s->pushed = false;
      ReleaseCapture();
      InvalidateRect(hwnd, nullptr, TRUE);
      if (inside) {
        ButtonClicked(hwnd, s);
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      // lp is the window taking capture. Losing capture to any other window cancels the press.
      if (s->pushed && reinterpret_cast<HWND>(lp) != hwnd) {
        s->pushed = false;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_KEYDOWN:
      // Space down presses and Space up clicks. Because WM_KILLFOCUS clears pushed, moving focus
      // in between cancels the click.
      if (wp == VK_SPACE && type != BS_GROUPBOX) {
        s->pushed = true;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_KEYUP:
      if (wp == VK_SPACE && s->pushed) {
        s->pushed = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        ButtonClicked(hwnd, s);
      }
      return 0;
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(hwnd, nullptr, TRUE);
      if (StyleOf(hwnd) & BS_NOTIFY) {
        NotifyParent(hwnd, BN_SETFOCUS);
      }
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      if (s->pushed) {
        s->pushed = false;
        if (GetCapture() == hwnd) {
          ReleaseCapture();
        }
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      if (StyleOf(hwnd) & BS_NOTIFY) {
        NotifyParent(hwnd, BN_KILLFOCUS);
      }
      return 0;
    case WM_SETTEXT:
      DefWindowProcW(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case BM_GETCHECK:
      return s->check;
    case BM_SETCHECK: {
      // Values above indeterminate become checked, and indeterminate on a two-state button also
      // becomes checked. For example, wp 5 on a check box gives BST_CHECKED.
      UINT check = static_cast<UINT>(wp);
      bool threeState = type == BS_3STATE || type == BS_AUTO3STATE;
      if (check > BST_INDETERMINATE || (check == BST_INDETERMINATE && !threeState)) {
        check = BST_CHECKED;
      }
      // The value is checked before these types are refused. Push buttons, group boxes and
      // owner-drawn buttons keep no check.
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_GROUPBOX ||
          type == BS_OWNERDRAW) {
        return 0;
      }
      if (check != s->check) {
        s->check = check;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      // A checked radio button becomes a tab stop; the platform does this for
      // automatic radio buttons.
      if (type == BS_AUTORADIOBUTTON) {
        DWORD style = StyleOf(hwnd);
        SetWindowLongW(hwnd, GWL_STYLE,
                       static_cast<LONG>(check ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP)));
      }
      return 0;
    }
    case BM_GETSTATE:
      return s->check | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
      s->pushed = wp != 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_SETSTYLE: {
      // Only the low 16 bits (the button style) are replaced, and window style bits above them are
      // kept. For example, WS_TABSTOP stays set.
      DWORD style = (StyleOf(hwnd) & ~0xFFFFu) | (static_cast<DWORD>(wp) & 0xFFFF);
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(style));
      if (LOWORD(lp)) {
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case BM_CLICK:
      // Disabled buttons and group boxes ignore it. Otherwise it clicks without the pressed look.
      if (Enabled(hwnd) && type != BS_GROUPBOX) {
        ButtonClicked(hwnd, s);
      }
      return 0;
    case BM_GETIMAGE:
      return reinterpret_cast<LRESULT>(s->image);
    case BM_SETIMAGE: {
      HANDLE old = s->image;
      // Returns the previous image. The control never deletes images itself.
      s->image = reinterpret_cast<HANDLE>(lp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Statics ----

namespace {
// Holds the image from STM_SETIMAGE or STM_SETICON together with the IMAGE_ type it was given as.
struct StaticState : ControlState {
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;
};
}  // namespace

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = StateOf<StaticState>(hwnd);
  LRESULT result;
  if (CommonMessage(s, hwnd, msg, wp, lp, &result)) {
    return result;
  }
  DWORD style = StyleOf(hwnd);
  UINT type = style & SS_TYPEMASK;
  switch (msg) {
    case WM_NCDESTROY:
      Forget(hwnd);
      return 0;
    case WM_NCHITTEST:
      // Without SS_NOTIFY the static is transparent to hit-testing, so clicks fall through to the
      // window beneath.
      return (style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
      if (style & SS_NOTIFY) {
        NotifyParent(hwnd, STN_CLICKED);
      }
      return 0;
    case WM_LBUTTONDBLCLK:
      if (style & SS_NOTIFY) {
        NotifyParent(hwnd, STN_DBLCLK);
      }
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_SETTEXT:
      DefWindowProcW(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case STM_SETIMAGE:
    case STM_SETICON: {
      HANDLE old = s->image;
      // STM_SETICON carries the icon in wp. STM_SETIMAGE carries the type in wp and the handle in
      // lp. Both return the previous handle.
      s->image = reinterpret_cast<HANDLE>(msg == STM_SETICON ? wp : lp);
      s->imageType = msg == STM_SETICON ? IMAGE_ICON : static_cast<UINT>(wp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
    case STM_GETICON:
      return reinterpret_cast<LRESULT>(s->image);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (!dc) {
        return 0;
      }
      RECT r;
      GetClientRect(hwnd, &r);
      HBRUSH brush = ParentColours(hwnd, dc, WM_CTLCOLORSTATIC);
      // Read after ParentColours, so a text colour the parent set while handling WM_CTLCOLORSTATIC
      // is used.
      COLORREF text = GetTextColor(dc);
      switch (type) {
        case SS_BLACKRECT:
        case SS_GRAYRECT:
        case SS_WHITERECT:
          Fill(dc, r,
               type == SS_BLACKRECT  ? 0
               : type == SS_GRAYRECT ? SysColor(COLOR_BTNSHADOW)
                                     : SysColor(COLOR_BTNHIGHLIGHT));
          break;
        case SS_BLACKFRAME:
        case SS_GRAYFRAME:
        case SS_WHITEFRAME:
        case SS_ETCHEDFRAME:
          FillRect(dc, &r, brush);
          if (type == SS_ETCHEDFRAME) {
            Bevel(dc, r, false, false);
          } else {
            HBRUSH b = CreateSolidBrush(type == SS_BLACKFRAME  ? 0
                                        : type == SS_GRAYFRAME ? SysColor(COLOR_BTNSHADOW)
                                                               : SysColor(COLOR_BTNHIGHLIGHT));
            FrameRect(dc, &r, b);
            DeleteObject(b);
          }
          break;
        case SS_ETCHEDHORZ:
          FillRect(dc, &r, brush);
          Fill(dc, {r.left, r.top, r.right, r.top + 1}, SysColor(COLOR_BTNSHADOW));
          Fill(dc, {r.left, r.top + 1, r.right, r.top + 2}, SysColor(COLOR_BTNHIGHLIGHT));
          break;
        case SS_ETCHEDVERT:
          FillRect(dc, &r, brush);
          Fill(dc, {r.left, r.top, r.left + 1, r.bottom}, SysColor(COLOR_BTNSHADOW));
          Fill(dc, {r.left + 1, r.top, r.left + 2, r.bottom}, SysColor(COLOR_BTNHIGHLIGHT));
          break;
        case SS_OWNERDRAW: {
          DRAWITEMSTRUCT dis{
              ODT_STATIC, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, ODA_DRAWENTIRE, 0, hwnd, dc, r,
              0};
          SendMessageW(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
          break;
        }
        case SS_BITMAP:
        case SS_ICON:
          FillRect(dc, &r, brush);
          // Only bitmaps are drawn. SS_CENTERIMAGE centres them on the client, otherwise they go
          // at the top left.
          if (s->image && s->imageType == IMAGE_BITMAP) {
            BITMAP bm{};
            GetObjectW(s->image, sizeof bm, &bm);
            HDC mem = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(mem, s->image);
            int x = (style & SS_CENTERIMAGE) ? (r.right - bm.bmWidth) / 2 : 0;
            int y = (style & SS_CENTERIMAGE) ? (r.bottom - bm.bmHeight) / 2 : 0;
            BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
          }
          break;
        default: {
          FillRect(dc, &r, brush);
          // Left, centre and right text wraps. Any other type draws one unwrapped line on the
          // left.
          UINT format = type == SS_CENTER  ? DT_CENTER | DT_WORDBREAK
                        : type == SS_RIGHT ? DT_RIGHT | DT_WORDBREAK
                        : type == SS_LEFT  ? DT_LEFT | DT_WORDBREAK
                                           : DT_LEFT | DT_SINGLELINE;
          if (style & SS_NOPREFIX) {
            format |= DT_NOPREFIX;
          }
          // SS_CENTERIMAGE on text turns it into one vertically centred line.
          if (style & SS_CENTERIMAGE) {
            format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
          }
          DrawTextIn(dc, TextOf(hwnd), r, format, Enabled(hwnd) ? text : SysColor(COLOR_GRAYTEXT),
                     s->font);
        }
      }
      // The sunken edge is drawn over whatever the type painted.
      if (style & SS_SUNKEN) {
        Bevel(dc, r, false, false);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Edits ----

namespace {
struct EditState : ControlState {
  // selStart is the anchor and selEnd the caret, in either order. Users of the selection take the
  // min and max.
  size_t selStart = 0, selEnd = 0;
  // The character limit. Typed and replaced text is cut to fit it, but WM_SETTEXT is not.
  size_t limit = 30000;
  // Set only by typing and key edits, cleared by WM_SETTEXT, and read and written with
  // EM_GET/SETMODIFY.
  bool modified = false;
  bool focused = false;
  // Shown in place of every character while ES_PASSWORD is set.
  WCHAR password = u'*';
};

void EditReplace(HWND hwnd, EditState* s, wstring insert, bool byUser) {
  WindowPtr w = FindQuiet(hwnd);
  if (!w) {
    return;
  }
  DWORD style = w->style;
  // With ES_NUMBER, any non-digit rejects the whole insertion, so a pasted "12a" inserts nothing.
  if (style & ES_NUMBER) {
    for (char16_t c : insert) {
      if (c < u'0' || c > u'9') {
        MessageBeep(0);
        return;  // the platform refuses the character (and shows a balloon)
      }
    }
  }
  for (char16_t& c : insert) {
    // Case conversion covers only the ASCII letters A to Z.
    if (style & ES_UPPERCASE) {
      c = static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
    } else if (style & ES_LOWERCASE) {
      c = static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c);
    }
  }
  size_t a = std::min(s->selStart, s->selEnd), b = std::max(s->selStart, s->selEnd);
  a = std::min(a, w->text.size());
  b = std::min(b, w->text.size());
  // room is the limit minus the text that stays. For example, limit 10, text 8 and 2 selected
  // gives room 4, so 6 inserted characters are cut to 4 and EN_MAXTEXT follows. If the text
  // already exceeds the limit, room is 0.
  size_t room = s->limit - std::min(s->limit, w->text.size() - (b - a));
  bool truncated = insert.size() > room;
  if (truncated) {
    insert.resize(room);
  }
  // Nothing to insert and nothing selected changes nothing, for example Backspace at position 0.
  // Only the limit notice may still go out.
  if (insert.empty() && a == b) {
    if (truncated) {
      NotifyParent(hwnd, EN_MAXTEXT);
    }
    return;
  }
  w->text.replace(a, b - a, insert);
  // The selection collapses to just after the inserted text.
  s->selStart = s->selEnd = a + insert.size();
  if (byUser) {
    s->modified = true;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  // Each change sends EN_UPDATE and then EN_CHANGE, whether it came from the user or from
  // EM_REPLACESEL.
  NotifyParent(hwnd, EN_UPDATE);
  NotifyParent(hwnd, EN_CHANGE);
  if (truncated) {
    NotifyParent(hwnd, EN_MAXTEXT);
  }
}

// The character position nearest to x in the edit's text.
size_t EditHit(HWND hwnd, EditState* s, int x) {
  wstring text = TextOf(hwnd);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, s->font ? s->font : DefaultGuiFont());
  size_t best = text.size();
  for (size_t i = 0; i <= text.size(); ++i) {
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(i), &size);
    if (size.cx + 2 >= x) {
      best = i;
      break;
    }
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return best;
}
}  // namespace

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = StateOf<EditState>(hwnd);
  LRESULT result;
  if (CommonMessage(s, hwnd, msg, wp, lp, &result)) {
    return result;
  }
  WindowPtr w = FindQuiet(hwnd);
  if (!w) {
    return 0;
  }
  // Read-only stops typing and deletion but not caret movement or programmatic changes.
  bool readOnly = (w->style & ES_READONLY) != 0;
  switch (msg) {
    case WM_NCDESTROY:
      Forget(hwnd);
      return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if ((w->style & ES_MULTILINE) && (w->style & ES_WANTRETURN)) {
        // Only multi-line edits with ES_WANTRETURN ask for Enter, so elsewhere Enter stays with
        // the dialog.
        code |= DLGC_WANTMESSAGE;
      }
      return code;
    }
    case WM_SETTEXT:
      // Replaces the text without applying the limit or the digit and case filters, and resets the
      // selection and the modified flag.
      w->text = lp ? wstring(reinterpret_cast<LPCWSTR>(lp)) : wstring();
      s->selStart = s->selEnd = 0;
      s->modified = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      if (!(w->style & ES_MULTILINE)) {
        NotifyParent(hwnd, EN_UPDATE);
        NotifyParent(hwnd, EN_CHANGE);
      }
      return TRUE;
    case WM_CHAR: {
      if (readOnly) {
        return 0;
      }
      WCHAR c = static_cast<WCHAR>(wp);
      if (c == VK_BACK) {
        // Backspace with no selection first extends the selection one character left, then deletes
        // the selection.
        if (s->selStart == s->selEnd && s->selStart > 0) {
          --s->selStart;
        }
        EditReplace(hwnd, s, u"", true);
      } else if (c == u'\r' && (w->style & ES_MULTILINE)) {
        EditReplace(hwnd, s, u"\r\n", true);
      } else if (c >= 0x20) {
        EditReplace(hwnd, s, wstring(1, c), true);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      size_t n = w->text.size();
      bool shift = GetKeyState(VK_SHIFT) < 0;
      // Movement starts from the caret. Without Shift the anchor follows, collapsing the
      // selection.
      size_t caret = s->selEnd;
      switch (wp) {
        case VK_LEFT:
          caret = caret > 0 ? caret - 1 : 0;
          break;
        case VK_RIGHT:
          caret = std::min(n, caret + 1);
          break;
        case VK_HOME:
          caret = 0;
          break;
        case VK_END:
          caret = n;
          break;
        case VK_DELETE:
          if (!readOnly) {
            // Delete with no selection takes the character right of the caret.
            if (s->selStart == s->selEnd && s->selEnd < n) {
              ++s->selEnd;
            }
            EditReplace(hwnd, s, u"", true);
          }
          return 0;
        default:
          return DefWindowProcW(hwnd, msg, wp, lp);
      }
      s->selEnd = caret;
      if (!shift) {
        s->selStart = caret;
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(hwnd);
      // A double-click selects everything. A single click places the caret from x alone.
      if (msg == WM_LBUTTONDBLCLK) {
        s->selStart = 0;
        s->selEnd = w->text.size();
      } else {
        s->selStart = s->selEnd = EditHit(hwnd, s, MousePoint(lp).x);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(hwnd, nullptr, TRUE);
      NotifyParent(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      NotifyParent(hwnd, EN_KILLFOCUS);
      return 0;
    case EM_GETSEL: {
      DWORD a = static_cast<DWORD>(std::min(s->selStart, s->selEnd)),
            b = static_cast<DWORD>(std::max(s->selStart, s->selEnd));
      if (wp) {
        *reinterpret_cast<DWORD*>(wp) = a;
      }
      if (lp) {
        *reinterpret_cast<DWORD*>(lp) = b;
      }
      // Each half of the return is capped at 0xFFFF, while the pointers get the full values. For
      // example, a selection 10 to 70000 returns (10, 65535).
      return MAKELRESULT(std::min<DWORD>(a, 0xFFFF), std::min<DWORD>(b, 0xFFFF));
    }
    case EM_SETSEL: {
      size_t n = w->text.size();
      auto clamp = [&](WPARAM v) {
        // Any negative value means the end of the text, so (0, -1) selects everything. Larger
        // values are clamped to the length.
        return static_cast<INT_PTR>(v) < 0 ? n : std::min<size_t>(v, n);
      };
      if (static_cast<INT_PTR>(wp) == -1) {
        s->selStart = s->selEnd = s->selEnd;  // -1: no selection
      } else {
        s->selStart = clamp(wp);
        s->selEnd = clamp(static_cast<WPARAM>(lp));
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case EM_REPLACESEL:
      // Programmatic replacement leaves the modified flag alone.
      EditReplace(hwnd, s, lp ? wstring(reinterpret_cast<LPCWSTR>(lp)) : wstring(), false);
      return 0;
    case EM_LIMITTEXT:
      // Zero asks for the largest limit.
      s->limit = wp == 0 ? 0x7FFFFFFE : static_cast<size_t>(wp);
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(s->limit);
    case EM_GETMODIFY:
      return s->modified;
    case EM_SETMODIFY:
      s->modified = wp != 0;
      return 0;
    case EM_SETREADONLY:
      w->style = wp ? (w->style | ES_READONLY) : (w->style & ~ES_READONLY);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case EM_SETPASSWORDCHAR:
      s->password = static_cast<WCHAR>(wp);
      w->style = wp ? (w->style | ES_PASSWORD) : (w->style & ~ES_PASSWORD);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case EM_GETLINECOUNT:
      // Counts '\n' characters plus one, so an empty edit has one line.
      return 1 + std::count(w->text.begin(), w->text.end(), u'\n');
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (!dc) {
        return 0;
      }
      RECT r;
      GetClientRect(hwnd, &r);
      bool enabled = Enabled(hwnd);
      // Disabled and read-only edits ask for the static colours, as the platform does.
      HBRUSH brush = enabled && !readOnly ? ParentColours(hwnd, dc, WM_CTLCOLOREDIT)
                                          : ParentColours(hwnd, dc, WM_CTLCOLORSTATIC);
      COLORREF textColour = enabled ? GetTextColor(dc) : SysColor(COLOR_GRAYTEXT);
      FillRect(dc, &r, brush);
      wstring shown = (w->style & ES_PASSWORD) ? wstring(w->text.size(), s->password) : w->text;
      HGDIOBJ old = SelectObject(dc, s->font ? s->font : DefaultGuiFont());
      // Adds the same 2-pixel left margin the text rectangle uses, and that EditHit assumes.
      auto xAt = [&](size_t i) {
        SIZE size{};
        GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(std::min(i, shown.size())),
                              &size);
        return static_cast<int>(size.cx) + 2;
      };
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      // A single line is centred vertically. Multi-line text starts 1 pixel down.
      int top = (w->style & ES_MULTILINE) ? 1 : std::max<int>(0, (r.bottom - tm.tmHeight) / 2);
      size_t a = std::min(s->selStart, s->selEnd), b = std::max(s->selStart, s->selEnd);
      if (s->focused && a != b) {
        Fill(dc, {xAt(a), top, xAt(b), top + tm.tmHeight}, SysColor(COLOR_HIGHLIGHT));
      }
      SelectObject(dc, old);
      RECT t{r.left + 2, top, r.right - 1, r.bottom};
      DrawTextIn(dc, shown, t,
                 DT_NOPREFIX | ((w->style & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE),
                 textColour, s->font);
      // The selected part is drawn again over the highlight in the highlight text colour.
      if (s->focused && a != b) {
        RECT sel{xAt(a), top, xAt(b), top + tm.tmHeight};
        DrawTextIn(dc, shown.substr(a, b - a), sel, DT_NOPREFIX | DT_SINGLELINE,
                   SysColor(COLOR_HIGHLIGHTTEXT), s->font);
      }
      // The caret is a one-pixel black line, drawn only when focused with no selection.
      if (s->focused && a == b) {
        int x = xAt(s->selEnd);
        Fill(dc, {x, top, x + 1, top + tm.tmHeight}, 0);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- List boxes ----

namespace {
// One list entry. Lists without strings keep only data, and selected is used only by multi-select
// lists.
struct ListItem {
  wstring text;
  ULONG_PTR data = 0;
  bool selected = false;
};
struct ListState : ControlState {
  std::vector<ListItem> items;
  // -1 means none. InsertItem and LB_DELETESTRING keep it pointing at the same entry.
  int cur = -1;  // selection (single) or caret (multiple)
  // Index of the first visible row. EnsureVisible keeps it between 0 and count minus visible rows.
  int top = 0;
  // Replaced by the font height plus one on WM_SETFONT unless measured is set.
  int itemHeight = 13;
  // Set by WM_MEASUREITEM or LB_SETITEMHEIGHT. After that, font changes keep the height.
  bool measured = false;
  bool focused = false;
  // Set on WM_CREATE from the create parameter when the class is ComboLBox. It reroutes
  // notifications, colours and owner-draw to the combo box.
  HWND combo = nullptr;   // the combo box this list drops down for
  bool armed = false;     // a press inside the dropped list, waiting for its release
  std::vector<int> tabs;  // LBS_USETABSTOPS positions in dialog units
  // After the explicit stops, further stops come every this many dialog units past the last one.
  int every = 32;         // stops past the listed ones, every so many units
};

// Draws an entry's text, at the tab stops when the list uses them.
void DrawEntry(HWND hwnd, ListState* s, HDC dc, const wstring& text, RECT r, COLORREF colour) {
  if (!(StyleOf(hwnd) & LBS_USETABSTOPS) || text.find(u'\t') == wstring::npos) {
    DrawTextIn(dc, text, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, colour, s->font);
    return;
  }
  // Stops are in quarter units of the parent's base width. With baseX 8 and no listed stops, the
  // first stop is 32 * 8 / 4 = 64 pixels in.
  int baseX = DialogUnits(GetParent(hwnd)).cx;
  size_t start = 0;
  int column = 0;
  int left = r.left;
  for (;;) {
    size_t end = text.find(u'\t', start);
    RECT part{left, r.top, r.right, r.bottom};
    DrawTextIn(dc, text.substr(start, end == wstring::npos ? wstring::npos : end - start), part,
               DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, colour, s->font);
    if (end == wstring::npos) {
      break;
    }
    int listed = static_cast<int>(s->tabs.size());
    // A column past the listed stops takes the last stop plus every for each column beyond. For
    // example, tabs {20} with every 32 gives 20, then 52, then 84.
    int stop = column < listed ? s->tabs[static_cast<size_t>(column)]
                               : (listed ? s->tabs.back() : 0) + s->every * (column - listed + 1);
    left = r.left + MulDiv(stop, baseX, 4);
    ++column;
    start = end + 1;
  }
}

bool MultiSelect(DWORD style) {
  return (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
}

bool HasStrings(DWORD style) {
  // Lists that are not owner-drawn always hold strings. Owner-drawn lists hold strings only with
  // LBS_HASSTRINGS, and otherwise the add messages carry item data.
  return !(style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (style & LBS_HASSTRINGS);
}

int VisibleRows(HWND hwnd, ListState* s) {
  RECT r;
  GetClientRect(hwnd, &r);
  // Whole rows only, at least one. For example, a 100-pixel client with 13-pixel rows gives 7.
  return std::max(1, static_cast<int>(r.bottom) / std::max(1, s->itemHeight));
}

// Scrolls just enough to show index, then clamps top. For example, 20 items, 7 rows, top 0 and
// index 15 gives top 9. A WS_VSCROLL bar gets the matching range, page and position.
void EnsureVisible(HWND hwnd, ListState* s, int index) {
  int rows = VisibleRows(hwnd, s);
  if (index < s->top) {
    s->top = index;
  } else if (index >= s->top + rows) {
    s->top = index - rows + 1;
  }
  s->top = std::max(0, std::min(s->top, static_cast<int>(s->items.size()) - rows));
  s->top = std::max(0, s->top);
  WindowPtr w = FindQuiet(hwnd);
  if (w && (w->style & WS_VSCROLL)) {
    w->vscroll.nMin = 0;
    w->vscroll.nMax = std::max(0, static_cast<int>(s->items.size()) - 1);
    w->vscroll.nPage = static_cast<UINT>(rows);
    w->vscroll.nPos = s->top;
    w->frameDirty = true;
  }
}

void ListNotify(HWND hwnd, ListState* s, WORD code) {
  if (s->combo) {
    // A combo's list reports to the combo box with a private message in the WM_USER range. The
    // combo box picks out the LBN_SELCHANGE case.
    SendMessageW(s->combo, WM_USER + 0x300 + code, 0, 0);  // the combo box's own protocol
    return;
  }
  // A standalone list tells its parent only with LBS_NOTIFY.
  if (StyleOf(hwnd) & LBS_NOTIFY) {
    NotifyParent(hwnd, code);
  }
}

int InsertItem(HWND hwnd, ListState* s, int index, LPARAM lp) {
  DWORD style = StyleOf(hwnd);
  ListItem item;
  if (HasStrings(style)) {
    if (!lp) {
      return LB_ERR;
    }
    item.text = reinterpret_cast<LPCWSTR>(lp);
  } else {
    item.data = static_cast<ULONG_PTR>(lp);
  }
  // Sorting applies only to LB_ADDSTRING (index -1) on string lists. The new item goes after
  // entries that compare equal once case-folded, so equal entries keep the order they were added
  // in.
  if (index < 0) {
    index = static_cast<int>(s->items.size());
    if ((style & LBS_SORT) && HasStrings(style)) {
      index = 0;
      while (index < static_cast<int>(s->items.size()) &&
             FoldCase(s->items[index].text) <= FoldCase(item.text)) {
        ++index;
      }
    }
  } else if (index > static_cast<int>(s->items.size())) {
    return LB_ERR;
  }
  s->items.insert(s->items.begin() + index, item);
  // Shifts cur so it still names the same entry once something is inserted at or before it.
  if (s->cur >= index) {
    ++s->cur;
  }
  EnsureVisible(hwnd, s, std::max(0, s->cur));
  InvalidateRect(hwnd, nullptr, TRUE);
  return index;
}

int FindItem(ListState* s, int after, LPCWSTR text, bool exact) {
  if (!text) {
    return LB_ERR;
  }
  wstring needle = FoldCase(text);
  int n = static_cast<int>(s->items.size());
  for (int k = 1; k <= n; ++k) {
    // With after = 2 and 5 items, the order is 3, 4, 0, 1, 2, so the start item comes last. With
    // after < 0 the search runs from 0 in order.
    int i = (after + k + n) % n;
    if (after < 0) {
      i = k - 1;
    }
    wstring hay = FoldCase(s->items[i].text);
    // Matching ignores case. The non-exact search matches prefixes, so an empty needle matches the
    // first entry tried.
    if (exact ? hay == needle : hay.compare(0, needle.size(), needle) == 0) {
      return i;
    }
  }
  return LB_ERR;
}

void SelectByUser(HWND hwnd, ListState* s, int index) {
  DWORD style = StyleOf(hwnd);
  // Out-of-range indexes and LBS_NOSEL lists are ignored.
  if (index < 0 || index >= static_cast<int>(s->items.size()) || (style & LBS_NOSEL)) {
    return;
  }
  if (MultiSelect(style)) {
    // A multiple-selection list toggles the entry. An extended-selection list selects just this
    // entry and clears the rest.
    s->items[index].selected = !s->items[index].selected || (style & LBS_EXTENDEDSEL);
    if (style & LBS_EXTENDEDSEL) {
      for (int i = 0; i < static_cast<int>(s->items.size()); ++i) {
        s->items[i].selected = i == index;
      }
    }
  }
  // Multi-select lists always report a change. Single-select lists report one only when cur moves.
  bool changed = s->cur != index || MultiSelect(style);
  s->cur = index;
  EnsureVisible(hwnd, s, index);
  InvalidateRect(hwnd, nullptr, TRUE);
  if (changed) {
    ListNotify(hwnd, s, LBN_SELCHANGE);
  }
}

void PaintList(HWND hwnd, ListState* s, HDC dc) {
  RECT r;
  GetClientRect(hwnd, &r);
  DWORD style = StyleOf(hwnd);
  bool enabled = Enabled(hwnd);
  // A combo's list asks the combo box for its colours, so the combo's parent colours both.
  HBRUSH brush = ParentColours(s->combo ? s->combo : hwnd, dc, WM_CTLCOLORLISTBOX);
  COLORREF text = enabled ? GetTextColor(dc) : SysColor(COLOR_GRAYTEXT);
  FillRect(dc, &r, brush);
  bool ownerDraw = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
  for (int i = s->top; i < static_cast<int>(s->items.size()); ++i) {
    int y = (i - s->top) * s->itemHeight;
    if (y >= r.bottom) {
      break;
    }
    RECT row{0, y, r.right, y + s->itemHeight};
    bool selected = MultiSelect(style) ? s->items[i].selected : i == s->cur;
    if (ownerDraw) {
      // Owner-drawn rows in a combo's list go to the combo's parent as ODT_COMBOBOX with the
      // combo's ID, as if the combo box drew them.
      HWND owner = s->combo ? GetParent(s->combo) : GetParent(hwnd);
      HWND item = s->combo ? s->combo : hwnd;
      DRAWITEMSTRUCT dis{static_cast<UINT>(s->combo ? ODT_COMBOBOX : ODT_LISTBOX),
                         static_cast<UINT>(GetDlgCtrlID(item)),
                         static_cast<UINT>(i),
                         ODA_DRAWENTIRE,
                         static_cast<UINT>((selected ? ODS_SELECTED : 0) |
                                           (s->focused && i == s->cur ? ODS_FOCUS : 0) |
                                           (enabled ? 0 : ODS_DISABLED)),
                         item,
                         dc,
                         row,
                         s->items[i].data};
      SendMessageW(owner, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
      continue;
    }
    if (selected) {
      Fill(dc, row, SysColor(COLOR_HIGHLIGHT));
    }
    RECT t = row;
    t.left += 2;
    DrawEntry(hwnd, s, dc, s->items[i].text, t, selected ? SysColor(COLOR_HIGHLIGHTTEXT) : text);
    if (s->focused && i == s->cur) {
      DrawFocusRect(dc, &row);
    }
  }
}
}  // namespace

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = StateOf<ListState>(hwnd);
  LRESULT result;
  if (CommonMessage(s, hwnd, msg, wp, lp, &result)) {
    // The font is already stored at this point. The row height follows it unless measured is set.
    if (msg == WM_SETFONT) {
      HDC dc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(dc, s->font ? s->font : DefaultGuiFont());
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      SelectObject(dc, old);
      DeleteDC(dc);
      if (!s->measured) {
        s->itemHeight = std::max<int>(1, tm.tmHeight + 1);
      }
    }
    return result;
  }
  DWORD style = StyleOf(hwnd);
  int count = static_cast<int>(s->items.size());
  // The cast to int makes a WPARAM of -1 invalid instead of huge.
  auto valid = [&](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < count; };
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // ComboBoxProc creates its list with the combo's handle as lpCreateParams, which links the
      // two.
      if (cs && cs->lpCreateParams && EqualNoCase(FindQuiet(hwnd)->cls->name, u"ComboLBox")) {
        s->combo = static_cast<HWND>(cs->lpCreateParams);
      }
      // Owner-drawn lists ask their owner once, proposing 13. The answer (at least 1) fixes the
      // row height.
      if (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) {
        HWND item = s->combo ? s->combo : hwnd;
        MEASUREITEMSTRUCT mis{static_cast<UINT>(s->combo ? ODT_COMBOBOX : ODT_LISTBOX),
                              static_cast<UINT>(GetDlgCtrlID(item)),
                              0,
                              0,
                              13,
                              0};
        SendMessageW(GetParent(item), WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
        s->itemHeight = std::max<int>(1, mis.itemHeight);
        s->measured = true;
      }
      return 0;
    }
    case WM_NCDESTROY:
      Forget(hwnd);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(hwnd, nullptr, TRUE);
      ListNotify(hwnd, s, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      ListNotify(hwnd, s, LBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!s->combo) {
        SetFocus(hwnd);
      } else {
        RECT r;
        GetClientRect(hwnd, &r);
        // With capture, presses outside the dropped list arrive here too. Such a press closes it,
        // cancelling the choice.
        if (!PtInRect(&r, MousePoint(lp))) {
          SendMessageW(s->combo, WM_USER + 0x3FF, FALSE, 0);  // a press outside closes it
          return 0;
        }
        // Only a press inside the list arms it. The release of the press that dropped the list
        // finds armed false and is ignored.
        s->armed = true;
      }
      int index = s->top + MousePoint(lp).y / std::max(1, s->itemHeight);
      // Presses below the last row select nothing.
      if (index < count) {
        SelectByUser(hwnd, s, index);
        if (msg == WM_LBUTTONDBLCLK) {
          ListNotify(hwnd, s, LBN_DBLCLK);
        }
      }
      return 0;
    }
    case WM_LBUTTONUP:
      // The release of the press that dropped the list is not a choice.
      if (s->combo && s->armed) {
        s->armed = false;
        POINT p = MousePoint(lp);
        RECT r;
        GetClientRect(hwnd, &r);
        // A release inside keeps the new selection, and one outside restores the selection from
        // before the drop.
        SendMessageW(s->combo, WM_USER + 0x3FF, PtInRect(&r, p), 0);  // close up, keep or cancel
      }
      return 0;
    case WM_KEYDOWN: {
      // With nothing selected (cur -1), Up and Down both land on 0. With no items next is -1 and
      // nothing happens.
      int next = s->cur;
      switch (wp) {
        case VK_UP:
          next = std::max(0, s->cur - 1);
          break;
        case VK_DOWN:
          next = std::min(count - 1, s->cur + 1);
          break;
        case VK_HOME:
          next = 0;
          break;
        case VK_END:
          next = count - 1;
          break;
        case VK_PRIOR:
          next = std::max(0, s->cur - VisibleRows(hwnd, s));
          break;
        case VK_NEXT:
          next = std::min(count - 1, s->cur + VisibleRows(hwnd, s));
          break;
        default:
          return DefWindowProcW(hwnd, msg, wp, lp);
      }
      if (next >= 0 && next != s->cur) {
        SelectByUser(hwnd, s, next);
      }
      return 0;
    }
    case WM_VSCROLL: {
      int rows = VisibleRows(hwnd, s);
      switch (LOWORD(wp)) {
        case SB_LINEUP:
          s->top--;
          break;
        case SB_LINEDOWN:
          s->top++;
          break;
        case SB_PAGEUP:
          s->top -= rows;
          break;
        case SB_PAGEDOWN:
          s->top += rows;
          break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
          // The thumb position is only 16 bits wide. The result is clamped like the relative
          // moves.
          s->top = HIWORD(wp);
          break;
      }
      s->top = std::max(0, std::min(s->top, count - rows));
      EnsureVisible(hwnd, s, s->top);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        PaintList(hwnd, s, dc);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case LB_ADDSTRING:
      return InsertItem(hwnd, s, -1, lp);
    case LB_INSERTSTRING:
      // A wp of -1 appends at the end without sorting.
      return InsertItem(hwnd, s, static_cast<int>(wp) == -1 ? count : static_cast<int>(wp), lp);
    case LB_DELETESTRING:
      if (!valid(wp)) {
        return LB_ERR;
      }
      s->items.erase(s->items.begin() + static_cast<int>(wp));
      if (s->cur == static_cast<int>(wp)) {
        s->cur = -1;
      } else if (s->cur > static_cast<int>(wp)) {
        --s->cur;
      }
      // Scrolls back to the top after a deletion. The return value is the new count.
      EnsureVisible(hwnd, s, 0);
      InvalidateRect(hwnd, nullptr, TRUE);
      return count - 1;
    case LB_RESETCONTENT:
      s->items.clear();
      s->cur = -1;
      s->top = 0;
      EnsureVisible(hwnd, s, 0);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT:
      return count;
    case LB_SETCURSEL:
      if (MultiSelect(style)) {
        return LB_ERR;
      }
      if (!valid(wp)) {
        s->cur = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        // Any invalid index, -1 included, clears the selection and returns LB_ERR.
        return static_cast<int>(wp) == -1 ? LB_ERR : LB_ERR;
      }
      s->cur = static_cast<int>(wp);
      EnsureVisible(hwnd, s, s->cur);
      InvalidateRect(hwnd, nullptr, TRUE);
      return s->cur;
    case LB_GETCURSEL:
      return s->cur;
    case LB_GETTEXTLEN:
      return valid(wp) ? static_cast<LRESULT>(s->items[wp].text.size()) : LB_ERR;
    case LB_GETTEXT:
      if (!valid(wp) || !lp) {
        return LB_ERR;
      }
      // Lists without strings copy the item data into lp instead of text.
      if (!HasStrings(style)) {
        *reinterpret_cast<ULONG_PTR*>(lp) = s->items[wp].data;
        return sizeof(ULONG_PTR);
      }
      // The caller's buffer must hold the text plus its terminator.
      std::copy(s->items[wp].text.begin(), s->items[wp].text.end(), reinterpret_cast<LPWSTR>(lp));
      reinterpret_cast<LPWSTR>(lp)[s->items[wp].text.size()] = 0;
      return static_cast<LRESULT>(s->items[wp].text.size());
    case LB_SETITEMDATA:
      if (!valid(wp)) {
        return LB_ERR;
      }
      s->items[wp].data = static_cast<ULONG_PTR>(lp);
      return TRUE;
    case LB_GETITEMDATA:
      return valid(wp) ? static_cast<LRESULT>(s->items[wp].data) : LB_ERR;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return FindItem(s, static_cast<int>(wp), reinterpret_cast<LPCWSTR>(lp),
                      msg == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      int i = FindItem(s, static_cast<int>(wp), reinterpret_cast<LPCWSTR>(lp), false);
      // In multi-select lists the match is found but nothing is selected. Its index is still
      // returned.
      if (i != LB_ERR && !MultiSelect(style)) {
        s->cur = i;
        EnsureVisible(hwnd, s, i);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return i;
    }
    case LB_SETSEL:
      if (!MultiSelect(style)) {
        return LB_ERR;
      }
      // lp -1 applies the state to every entry.
      if (static_cast<int>(lp) == -1) {
        for (auto& item : s->items) {
          item.selected = wp != 0;
        }
      } else if (static_cast<int>(lp) >= 0 && static_cast<int>(lp) < count) {
        s->items[lp].selected = wp != 0;
      } else {
        return LB_ERR;
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case LB_GETSEL:
      if (!valid(wp)) {
        return LB_ERR;
      }
      return MultiSelect(style) ? s->items[wp].selected : static_cast<int>(wp) == s->cur;
    case LB_GETSELCOUNT:
      return MultiSelect(style) ? std::count_if(s->items.begin(), s->items.end(),
                                                [](auto& i) { return i.selected; })
                                : LB_ERR;
    case LB_GETSELITEMS: {
      if (!MultiSelect(style)) {
        return LB_ERR;
      }
      int n = 0;
      // Writes at most wp selected indexes, in ascending order.
      for (int i = 0; i < count && n < static_cast<int>(wp); ++i) {
        if (s->items[i].selected) {
          reinterpret_cast<int*>(lp)[n++] = i;
        }
      }
      return n;
    }
    case LB_SETTOPINDEX:
      if (!valid(wp)) {
        return LB_ERR;
      }
      s->top = static_cast<int>(wp);
      // The requested top is clamped so the last page stays full.
      EnsureVisible(hwnd, s, s->top);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case LB_GETTOPINDEX:
      return s->top;
    case LB_GETITEMRECT: {
      if (!valid(wp) || !lp) {
        return LB_ERR;
      }
      RECT r;
      GetClientRect(hwnd, &r);
      // Relative to the current top, so rows scrolled off give rectangles outside the client area.
      int y = (static_cast<int>(wp) - s->top) * s->itemHeight;
      *reinterpret_cast<RECT*>(lp) = {0, y, r.right, y + s->itemHeight};
      return 1;
    }
    case LB_SETITEMHEIGHT:
      // Heights from 1 to 255 are accepted. Setting one pins the height against later font
      // changes.
      if (LOWORD(lp) == 0 || LOWORD(lp) > 255) {
        return LB_ERR;
      }
      s->itemHeight = LOWORD(lp);
      s->measured = true;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case LB_GETITEMHEIGHT:
      return s->itemHeight;
    case LB_SETTABSTOPS:
      if (!(style & LBS_USETABSTOPS)) {
        return FALSE;
      }
      s->tabs.clear();
      s->every = 32;
      // A single value sets the interval with no explicit stops. Otherwise the values become the
      // stops, and the interval goes back to 32.
      if (wp == 1 && lp) {
        s->every =
            std::max(1, *reinterpret_cast<const int*>(lp));  // one value: stops every so many units
      } else {
        for (WPARAM i = 0; lp && i < wp; ++i) {
          s->tabs.push_back(reinterpret_cast<const int*>(lp)[i]);
        }
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Combo boxes ----

namespace {
// State of a combo box whose items live in a separate popup list box. selectionOnDrop lets a
// cancelled drop restore the earlier choice.
struct ComboState : ControlState {
  HWND list = nullptr;
  bool dropped = false;
  bool focused = false;
  int selectionOnDrop = -1;
};

// Order matters. The list hides, a cancel restores the earlier selection, SELENDOK or SELENDCANCEL
// is sent, then CLOSEUP. Only a kept, changed choice copies the new text and sends CBN_SELCHANGE.
void CloseUp(HWND hwnd, ComboState* s, bool keep) {
  if (!s->dropped) {
    return;
  }
  s->dropped = false;
  if (GetCapture() == s->list) {
    ReleaseCapture();
  }
  ShowWindow(s->list, SW_HIDE);
  int now = static_cast<int>(SendMessageW(s->list, LB_GETCURSEL, 0, 0));
  if (!keep) {
    SendMessageW(s->list, LB_SETCURSEL, static_cast<WPARAM>(s->selectionOnDrop), 0);
  }
  NotifyParent(hwnd, keep ? CBN_SELENDOK : CBN_SELENDCANCEL);
  NotifyParent(hwnd, CBN_CLOSEUP);
  if (keep && now != s->selectionOnDrop) {
    WindowPtr w = FindQuiet(hwnd);
    LRESULT len = SendMessageW(s->list, LB_GETTEXTLEN, static_cast<WPARAM>(now), 0);
    // With no selection LB_GETTEXTLEN gives LB_ERR, so the text is left as it was.
    if (w && len >= 0) {
      wstring text(static_cast<size_t>(len), u'\0');
      SendMessageW(s->list, LB_GETTEXT, static_cast<WPARAM>(now),
                   reinterpret_cast<LPARAM>(text.data()));
      w->text = text;
    }
    NotifyParent(hwnd, CBN_SELCHANGE);
  }
  InvalidateRect(hwnd, nullptr, TRUE);
}

void DropDown(HWND hwnd, ComboState* s) {
  if (s->dropped) {
    return;
  }
  // Notifies before counting, so the parent can fill the list while handling CBN_DROPDOWN.
  NotifyParent(hwnd, CBN_DROPDOWN);
  RECT r;
  GetWindowRect(hwnd, &r);
  int count = static_cast<int>(SendMessageW(s->list, LB_GETCOUNT, 0, 0));
  int itemHeight = static_cast<int>(SendMessageW(s->list, LB_GETITEMHEIGHT, 0, 0));
  // The template's height is the dropped list's; at least one row shows.
  WindowPtr w = FindQuiet(hwnd);
  // Up to eight rows plus 2 for the border, with at least one row. For example, 3 rows of 15 give
  // 47, and an empty list gives 17.
  int wanted = std::max(itemHeight, std::min(count, 8) * itemHeight) + 2;
  SetWindowPos(s->list, HWND_TOP, r.left, r.bottom, r.right - r.left, wanted,
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
  s->selectionOnDrop = static_cast<int>(SendMessageW(s->list, LB_GETCURSEL, 0, 0));
  s->dropped = true;
  // Capture sends every later press to the list, which closes the drop when the press lands
  // outside it.
  SetCapture(s->list);
  (void)w;
}

// Combo box messages that map one to one onto the list's.
UINT ListMessageFor(UINT msg) {
  switch (msg) {
    case CB_ADDSTRING:
      return LB_ADDSTRING;
    case CB_INSERTSTRING:
      return LB_INSERTSTRING;
    case CB_DELETESTRING:
      return LB_DELETESTRING;
    case CB_GETCOUNT:
      return LB_GETCOUNT;
    case CB_GETCURSEL:
      return LB_GETCURSEL;
    case CB_GETLBTEXT:
      return LB_GETTEXT;
    case CB_GETLBTEXTLEN:
      return LB_GETTEXTLEN;
    case CB_RESETCONTENT:
      return LB_RESETCONTENT;
    case CB_FINDSTRING:
      return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT:
      return LB_FINDSTRINGEXACT;
    case CB_GETITEMDATA:
      return LB_GETITEMDATA;
    case CB_SETITEMDATA:
      return LB_SETITEMDATA;
    case CB_GETITEMHEIGHT:
      return LB_GETITEMHEIGHT;
  }
  return 0;
}

// The combo's window text mirrors the list's current entry and is cleared when nothing is
// selected.
void SyncText(HWND hwnd, ComboState* s) {
  WindowPtr w = FindQuiet(hwnd);
  int cur = static_cast<int>(SendMessageW(s->list, LB_GETCURSEL, 0, 0));
  if (!w) {
    return;
  }
  if (cur < 0) {
    w->text.clear();
  } else {
    LRESULT len = SendMessageW(s->list, LB_GETTEXTLEN, static_cast<WPARAM>(cur), 0);
    wstring text(static_cast<size_t>(std::max<LRESULT>(len, 0)), u'\0');
    if (len > 0) {
      SendMessageW(s->list, LB_GETTEXT, static_cast<WPARAM>(cur),
                   reinterpret_cast<LPARAM>(text.data()));
    }
    w->text = text;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
}
}  // namespace

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = StateOf<ComboState>(hwnd);
  // Forwarded before CommonMessage returns, so the list remeasures its rows for the same font.
  if (msg == WM_SETFONT && s->list) {
    SendMessageW(s->list, WM_SETFONT, wp, lp);
  }
  LRESULT result;
  if (CommonMessage(s, hwnd, msg, wp, lp, &result)) {
    return result;
  }
  DWORD style = StyleOf(hwnd);
  if (UINT lm = ListMessageFor(msg)) {
    if (!s->list) {
      return CB_ERR;
    }
    LRESULT r = SendMessageW(s->list, lm, wp, lp);
    // Deleting or clearing entries can remove the current one, so the shown text is refreshed.
    if (msg == CB_DELETESTRING || msg == CB_RESETCONTENT) {
      SyncText(hwnd, s);
    }
    return r;
  }
  switch (msg) {
    case WM_CREATE: {
      // The list: a popup owned by the combo box's window, holding the items.
      DWORD listStyle = WS_POPUP | WS_BORDER | WS_VSCROLL | (style & CBS_SORT ? LBS_SORT : 0) |
                        (style & CBS_OWNERDRAWFIXED ? LBS_OWNERDRAWFIXED : 0) |
                        (style & CBS_OWNERDRAWVARIABLE ? LBS_OWNERDRAWVARIABLE : 0) |
                        (style & CBS_HASSTRINGS ? LBS_HASSTRINGS : 0);
      // The combo's handle goes in as the create parameter. ListBoxProc uses it to route the
      // list's notifications back here.
      s->list = CreateWindowExW(WS_EX_TOOLWINDOW, u"ComboLBox", u"", listStyle, 0, 0, 10, 10, hwnd,
                                nullptr, nullptr, hwnd);
      if (!s->list) {
        return -1;
      }
      // The control's own height is one row; the template's is the list's.
      WindowPtr w = FindQuiet(hwnd);
      if (w) {
        // The closed control is one 21-pixel row. WM_WINDOWPOSCHANGING keeps that height on every
        // resize.
        w->rect.bottom = w->rect.top + 21;
      }
      return 0;
    }
    case WM_NCDESTROY:
      Forget(hwnd);
      return 0;
    case WM_DESTROY:
      // The popup list is destroyed with the combo box. The combo's own state goes later, on
      // WM_NCDESTROY.
      if (s->list) {
        DestroyWindow(s->list);
        s->list = nullptr;
      }
      return 0;
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!(pos->flags & SWP_NOSIZE)) {
        pos->cy = 21;
      }
      return 0;
    }
    case WM_GETDLGCODE:
      // While dropped it asks for all keys, so Enter and Escape reach it instead of the dialog.
      return DLGC_WANTARROWS | DLGC_WANTCHARS | (s->dropped ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(hwnd, nullptr, TRUE);
      NotifyParent(hwnd, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      // Losing focus cancels an open drop.
      CloseUp(hwnd, s, false);
      InvalidateRect(hwnd, nullptr, TRUE);
      NotifyParent(hwnd, CBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(hwnd);
      if (s->dropped) {
        CloseUp(hwnd, s, false);
      } else {
        DropDown(hwnd, s);
      }
      return 0;
    case WM_KEYDOWN: {
      if (s->dropped) {
        if (wp == VK_RETURN || wp == VK_ESCAPE) {
          CloseUp(hwnd, s, wp == VK_RETURN);
          return 0;
        }
        // While dropped, the list handles navigation. Its LBN_SELCHANGE reports are ignored until
        // the drop closes.
        return SendMessageW(s->list, msg, wp, lp);
      }
      if (wp == VK_F4) {
        DropDown(hwnd, s);
        return 0;
      }
      int cur = static_cast<int>(SendMessageW(s->list, LB_GETCURSEL, 0, 0));
      int count = static_cast<int>(SendMessageW(s->list, LB_GETCOUNT, 0, 0));
      int next = cur;
      // While closed, the arrows step the selection directly. Text and CBN_SELCHANGE follow at
      // once.
      if (wp == VK_DOWN || wp == VK_RIGHT) {
        next = std::min(count - 1, cur + 1);
      } else if (wp == VK_UP || wp == VK_LEFT) {
        next = std::max(0, cur - 1);
      } else if (wp == VK_HOME) {
        next = 0;
      } else if (wp == VK_END) {
        next = count - 1;
      } else {
        return DefWindowProcW(hwnd, msg, wp, lp);
      }
      if (next != cur && next >= 0) {
        SendMessageW(s->list, LB_SETCURSEL, static_cast<WPARAM>(next), 0);
        SyncText(hwnd, s);
        NotifyParent(hwnd, CBN_SELCHANGE);
      }
      return 0;
    }
    case WM_USER + 0x300 + LBN_SELCHANGE:
      return 0;  // the list's selection follows the mouse while dropped
    case WM_USER + 0x3FF:
      // The list's close request: a nonzero wp keeps the choice.
      CloseUp(hwnd, s, wp != 0);
      return 0;
    case CB_SETCURSEL: {
      // Programmatic selection refreshes the text but sends no notification.
      LRESULT r = SendMessageW(s->list, LB_SETCURSEL, wp, 0);
      SyncText(hwnd, s);
      return r;
    }
    case CB_SELECTSTRING: {
      LRESULT r = SendMessageW(s->list, LB_SELECTSTRING, wp, lp);
      SyncText(hwnd, s);
      return r;
    }
    case CB_SHOWDROPDOWN:
      if (wp) {
        DropDown(hwnd, s);
      } else {
        CloseUp(hwnd, s, false);
      }
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return s->dropped;
    case CB_GETDROPPEDCONTROLRECT: {
      if (!lp) {
        return CB_ERR;
      }
      RECT r;
      GetWindowRect(hwnd, &r);
      *reinterpret_cast<RECT*>(lp) = r;
      return TRUE;
    }
    case CB_SETITEMHEIGHT:
      return SendMessageW(s->list, LB_SETITEMHEIGHT, wp, lp);
    case CB_LIMITTEXT:
      // Accepted and ignored. The control draws its text itself and has no edit field to limit.
      return TRUE;
    case CB_GETEDITSEL:
    case CB_SETEDITSEL:
      // The low two bits hold the combo kind. A drop-down list has no edit selection and gets
      // CB_ERR, while the other kinds report 0.
      return (style & 3) == CBS_DROPDOWNLIST ? CB_ERR : 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (!dc) {
        return 0;
      }
      RECT r;
      GetClientRect(hwnd, &r);
      bool enabled = Enabled(hwnd);
      HBRUSH brush = ParentColours(hwnd, dc, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
      FillRect(dc, &r, brush);
      Bevel(dc, r, false, true);
      // The drop button is 16 pixels wide at the right edge and looks pressed while the list is
      // open.
      RECT button{r.right - 18, r.top + 2, r.right - 2, r.bottom - 2};
      Fill(dc, button, SysColor(COLOR_BTNFACE));
      Bevel(dc, button, !s->dropped, true);
      DrawTextIn(dc, u"\u25BC", button, DT_SINGLELINE | DT_CENTER | DT_VCENTER,
                 enabled ? 0 : SysColor(COLOR_GRAYTEXT), nullptr);
      RECT t{r.left + 3, r.top + 3, button.left - 1, r.bottom - 3};
      int cur = static_cast<int>(SendMessageW(s->list, LB_GETCURSEL, 0, 0));
      // The owner draws the closed face for the current entry, marked ODS_COMBOBOXEDIT and
      // selected while focused.
      if (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) {
        DRAWITEMSTRUCT dis{
            ODT_COMBOBOX,
            static_cast<UINT>(GetDlgCtrlID(hwnd)),
            static_cast<UINT>(cur),
            ODA_DRAWENTIRE,
            static_cast<UINT>(ODS_COMBOBOXEDIT | (s->focused ? ODS_SELECTED | ODS_FOCUS : 0) |
                              (enabled ? 0 : ODS_DISABLED)),
            hwnd,
            dc,
            t,
            cur >= 0 ? static_cast<ULONG_PTR>(
                           SendMessageW(s->list, LB_GETITEMDATA, static_cast<WPARAM>(cur), 0))
                     : 0};
        SendMessageW(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
      } else {
        // Only a focused, closed drop-down list shows its text highlighted with a focus rectangle.
        bool highlight = s->focused && (style & 3) == CBS_DROPDOWNLIST && !s->dropped;
        if (highlight) {
          Fill(dc, t, SysColor(COLOR_HIGHLIGHT));
        }
        RECT tt = t;
        tt.left += 1;
        DrawTextIn(dc, TextOf(hwnd), tt, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
                   highlight ? SysColor(COLOR_HIGHLIGHTTEXT)
                   : enabled ? GetTextColor(dc)
                             : SysColor(COLOR_GRAYTEXT),
                   s->font);
        if (highlight) {
          DrawFocusRect(dc, &t);
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Scroll bars ----

namespace {
struct ScrollState : ControlState {
  // Starts with range 0 to 100, no page and position 0.
  SCROLLINFO info{sizeof(SCROLLINFO), 0, 0, 100, 0, 0, 0};
  bool dragging = false;
  // Distance from the thumb's leading edge to the press, so the thumb keeps the same spot under
  // the pointer while dragged.
  int grab = 0;  // where in the thumb it was taken
  // The position the drag currently points at. SIF_TRACKPOS reports it while dragging.
  int track = 0;
};

// Applies SCROLLINFO fields the way SetScrollInfo does: the page is clamped
// to the range and the position to the range less the page.
int ApplyScrollInfo(SCROLLINFO* to, const SCROLLINFO& from) {
  if (from.fMask & SIF_RANGE) {
    to->nMin = from.nMin;
    // A maximum below the minimum is raised to it.
    to->nMax = std::max(from.nMin, from.nMax);
  }
  if (from.fMask & SIF_PAGE) {
    to->nPage = std::min<UINT>(from.nPage, static_cast<UINT>(to->nMax - to->nMin + 1));
  }
  if (from.fMask & SIF_POS) {
    to->nPos = from.nPos;
  }
  // The position is clamped again even when only the range or page changed. For example, range 0
  // to 100 with page 10 allows positions 0 to 91, so 95 becomes 91.
  int top = to->nMax - std::max<int>(static_cast<int>(to->nPage) - 1, 0);
  to->nPos = std::clamp(to->nPos, to->nMin, std::max(to->nMin, top));
  return to->nPos;
}

// length runs along the bar and thick across it, both taken from the client size.
void Geometry(HWND hwnd, bool* vertical, int* length, int* thick) {
  RECT r;
  GetClientRect(hwnd, &r);
  *vertical = (StyleOf(hwnd) & SBS_VERT) != 0;
  *length = *vertical ? r.bottom : r.right;
  *thick = *vertical ? r.right : r.bottom;
}

void SendScroll(HWND hwnd, WORD code, int pos) {
  bool vertical = (StyleOf(hwnd) & SBS_VERT) != 0;
  // Only the low 16 bits of pos fit in the message.
  SendMessageW(GetParent(hwnd), vertical ? WM_VSCROLL : WM_HSCROLL,
               MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(hwnd));
}

// A press on an arrow steps a line, on the track a page, on the thumb it
// starts dragging (SB_THUMBTRACK while moving, SB_THUMBPOSITION at the end).
void ScrollPress(HWND hwnd, ScrollState* s, POINT p) {
  bool vertical;
  int length, thick;
  Geometry(hwnd, &vertical, &length, &thick);
  int at = vertical ? p.y : p.x;
  int arrow, start = 0, size = 0;
  bool thumb = ThumbSpan(length, thick, s->info, &arrow, &start, &size);
  WORD code;
  // The arrows take arrow pixels at each end. With no thumb, a press between them does nothing.
  // Page codes depend on which side of the thumb the press falls.
  if (at < arrow) {
    code = SB_LINEUP;
  } else if (at >= length - arrow) {
    code = SB_LINEDOWN;
  } else if (!thumb) {
    return;
  } else if (at < start) {
    code = SB_PAGEUP;
  } else if (at >= start + size) {
    code = SB_PAGEDOWN;
  } else {
    s->dragging = true;
    s->grab = at - start;
    s->track = s->info.nPos;
    SetCapture(hwnd);
    return;
  }
  // The bar's own position is not changed here. It moves only when the parent sets it.
  SendScroll(hwnd, code, 0);
  SendScroll(hwnd, SB_ENDSCROLL, 0);
}
}  // namespace

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = StateOf<ScrollState>(hwnd);
  LRESULT result;
  if (CommonMessage(s, hwnd, msg, wp, lp, &result)) {
    return result;
  }
  switch (msg) {
    case WM_NCDESTROY:
      Forget(hwnd);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      ScrollPress(hwnd, s, MousePoint(lp));
      return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      if (s->dragging) {
        bool vertical;
        int length, thick;
        Geometry(hwnd, &vertical, &length, &thick);
        POINT p = MousePoint(lp);
        // The pointer less the grab offset gives the thumb's leading edge, which is turned back
        // into a position. The stored position is not changed.
        s->track = PosFromThumb(length, thick, s->info, (vertical ? p.y : p.x) - s->grab);
        if (msg == WM_MOUSEMOVE) {
          SendScroll(hwnd, SB_THUMBTRACK, s->track);
        } else {
          // The release ends the drag, frees capture and reports the final position before
          // SB_ENDSCROLL.
          s->dragging = false;
          ReleaseCapture();
          SendScroll(hwnd, SB_THUMBPOSITION, s->track);
          SendScroll(hwnd, SB_ENDSCROLL, 0);
        }
      }
      return 0;
    case WM_KEYDOWN: {
      bool vertical = (StyleOf(hwnd) & SBS_VERT) != 0;
      WORD code;
      switch (wp) {
        case VK_UP:
        case VK_LEFT:
          code = SB_LINEUP;
          break;
        case VK_DOWN:
        case VK_RIGHT:
          code = SB_LINEDOWN;
          break;
        case VK_PRIOR:
          code = SB_PAGEUP;
          break;
        case VK_NEXT:
          code = SB_PAGEDOWN;
          break;
        case VK_HOME:
          code = SB_TOP;
          break;
        case VK_END:
          code = SB_BOTTOM;
          break;
        default:
          return DefWindowProcW(hwnd, msg, wp, lp);
      }
      UINT m = vertical ? WM_VSCROLL : WM_HSCROLL;
      // Keys are reported to the parent like presses, each followed by SB_ENDSCROLL. Home and End
      // map to SB_TOP and SB_BOTTOM.
      SendMessageW(GetParent(hwnd), m, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(hwnd));
      SendMessageW(GetParent(hwnd), m, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    case SBM_SETPOS: {
      int old = s->info.nPos;
      SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, static_cast<int>(wp), 0};
      // Clamped like any other change. Returns the previous position and repaints only when lp is
      // nonzero.
      ApplyScrollInfo(&s->info, si);
      if (lp) {
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return old;
    }
    case SBM_GETPOS:
      return s->info.nPos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      int old = s->info.nPos;
      // Both range messages repaint, and both return the position from before the change.
      SCROLLINFO si{sizeof si, SIF_RANGE, static_cast<int>(wp), static_cast<int>(lp), 0, 0, 0};
      ApplyScrollInfo(&s->info, si);
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case SBM_GETRANGE:
      if (wp) {
        *reinterpret_cast<int*>(wp) = s->info.nMin;
      }
      if (lp) {
        *reinterpret_cast<int*>(lp) = s->info.nMax;
      }
      return 0;
    case SBM_SETSCROLLINFO: {
      auto* si = reinterpret_cast<SCROLLINFO*>(lp);
      if (!si) {
        return 0;
      }
      int pos = ApplyScrollInfo(&s->info, *si);
      if (wp) {
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return pos;
    }
    case SBM_GETSCROLLINFO: {
      auto* si = reinterpret_cast<SCROLLINFO*>(lp);
      if (!si) {
        return FALSE;
      }
      if (si->fMask & SIF_RANGE) {
        si->nMin = s->info.nMin;
        si->nMax = s->info.nMax;
      }
      if (si->fMask & SIF_PAGE) {
        si->nPage = s->info.nPage;
      }
      if (si->fMask & SIF_POS) {
        si->nPos = s->info.nPos;
      }
      if (si->fMask & SIF_TRACKPOS) {
        // While dragging this is the dragged position, otherwise the current position.
        si->nTrackPos = s->dragging ? s->track : s->info.nPos;
      }
      return TRUE;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        RECT r;
        GetClientRect(hwnd, &r);
        DrawScrollBarIn(dc, r, (StyleOf(hwnd) & SBS_VERT) != 0, s->info, Enabled(hwnd));
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

namespace {
// Gives a window's own vertical or horizontal bar. Other bar values give null, and SB_CTL is
// handled by the callers before this.
SCROLLINFO* WindowBar(HWND hwnd, int bar) {
  WindowPtr w = FindQuiet(hwnd);
  if (!w) {
    return nullptr;
  }
  return bar == SB_VERT ? &w->vscroll : bar == SB_HORZ ? &w->hscroll : nullptr;
}
}  // namespace

}  // namespace plat::ui

using namespace plat;
using namespace plat::ui;

extern "C" int WINAPI SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO si, BOOL redraw) {
  if (!si || !Find(hwnd)) {
    return 0;
  }
  // Scroll bar controls keep their own state, so the call goes to the control.
  if (bar == SB_CTL) {
    return static_cast<int>(
        SendMessageW(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(si)));
  }
  SCROLLINFO* own = WindowBar(hwnd, bar);
  if (!own) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Window bars are updated directly and their frame is marked for repaint, whatever redraw says.
  int pos = ApplyScrollInfo(own, *si);
  if (WindowPtr w = FindQuiet(hwnd)) {
    w->frameDirty = true;
  }
  return pos;
}

extern "C" BOOL WINAPI GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO si) {
  if (!si || !Find(hwnd)) {
    return FALSE;
  }
  if (bar == SB_CTL) {
    return static_cast<BOOL>(
        SendMessageW(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(si)));
  }
  SCROLLINFO* own = WindowBar(hwnd, bar);
  if (!own) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  UINT mask = si->fMask;
  if (mask & SIF_RANGE) {
    si->nMin = own->nMin;
    si->nMax = own->nMax;
  }
  if (mask & SIF_PAGE) {
    si->nPage = own->nPage;
  }
  if (mask & SIF_POS) {
    si->nPos = own->nPos;
  }
  if (mask & SIF_TRACKPOS) {
    // Window bars are never dragged here, so the tracking position is the current one.
    si->nTrackPos = own->nPos;
  }
  return TRUE;
}

extern "C" int WINAPI SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  // Returns the position from before the change, or 0 when it could not be read.
  SCROLLINFO old{sizeof old, SIF_POS, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd, bar, &old);
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(hwnd, bar, &si, redraw);
  return old.nPos;
}

extern "C" int WINAPI GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

extern "C" BOOL WINAPI SetScrollRange(HWND hwnd, int bar, int lo, int hi, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_RANGE, lo, hi, 0, 0, 0};
  // Success is the returned position being non-negative while the window still exists.
  return SetScrollInfo(hwnd, bar, &si, redraw) >= 0 && IsWindow(hwnd);
}

extern "C" BOOL WINAPI GetScrollRange(HWND hwnd, int bar, LPINT lo, LPINT hi) {
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  if (!lo || !hi || !GetScrollInfo(hwnd, bar, &si)) {
    return FALSE;
  }
  *lo = si.nMin;
  *hi = si.nMax;
  return TRUE;
}

// Makes no sound and always reports success. EditReplace calls it when it rejects a non-digit.
extern "C" BOOL WINAPI MessageBeep(UINT) {
  return TRUE;
}
