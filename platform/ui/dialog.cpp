// Dialogs from templates (DLGTEMPLATE and DLGTEMPLATEEX, read with every
// length checked), the dialog manager (DefDlgProcW, keyboard navigation in
// IsDialogMessageW, the modal loop of DialogBoxParamW and EndDialog), the
// dialog item functions and MessageBoxW.
#include <errhandlingapi.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "ui/ui_internal.h"

namespace plat::ui {
namespace {

// Parses dialog templates in the classic and extended binary layouts into Template and Item
// records through a bounds-checked Reader, then CreateFromTemplate builds the dialog window and
// its controls, scaling dialog units by base units measured from the dialog's font. A new dialog's
// DialogState is handed to DefDlgProcW through two thread-local pending pointers, which it adopts
// on WM_NCCREATE; from then on DefDlgProcW routes each message to the dialog procedure and
// supplies default handling. RunModal disables the owner and runs RunModalLoop until EndDialog
// sets the state's ended flag, then re-enables the owner and destroys the dialog.
// IsDialogMessageW, GetNextDlgTabItem and GetNextDlgGroupItem move the focus over the controls in
// z-order, which is template order. TemplateBuilder writes extended templates in memory, and
// MessageBoxW uses it to build its dialog.
constexpr size_t kIndirectLimit = 1 << 20;  // a template given by pointer is read at most this far

// One control record from a template; data holds the item's creation bytes, which are passed to
// the control as its creation parameter.
struct Item {
  DWORD style = 0, exStyle = 0, helpId = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  WORD classOrdinal = 0;
  wstring className;
  bool titleIsOrdinal = false;
  WORD titleOrdinal = 0;
  wstring title;
  std::vector<BYTE> data;
};

// The parsed dialog header; ex marks the extended layout, and the font defaults stay in place when
// the template carries no weight, italic or charset.
struct Template {
  bool ex = false;
  DWORD style = 0, exStyle = 0, helpId = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  WORD classOrdinal = 0;
  wstring className;
  wstring caption;
  bool hasFont = false;
  WORD pointSize = 8, weight = FW_NORMAL;
  BYTE italic = 0, charset = DEFAULT_CHARSET;
  wstring face;
  std::vector<Item> items;
};

// Reads the template's little-endian fields, failing at the end of the data.
class Reader {
 public:
  // The cursor at_ starts at 0 and only moves forward, except for the single rewind in
  // NameOrOrdinal.
  Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}
  // Bytes 0x34 0x12 give 0x1234; the bounds check comes first, so a failed read leaves the cursor
  // where it was.
  bool Word(WORD* v) {
    if (at_ + 2 > size_) {
      return false;
    }
    *v = static_cast<WORD>(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  // The low word comes first; a failure on the high word leaves the cursor past the low word, but
  // the caller abandons the parse in that case.
  bool Dword(DWORD* v) {
    WORD lo, hi;
    if (!Word(&lo) || !Word(&hi)) {
      return false;
    }
    *v = lo | static_cast<DWORD>(hi) << 16;
    return true;
  }
  // The bits are reinterpreted, so 0xFFFF reads as -1, which lets templates carry negative
  // coordinates.
  bool Short(short* v) {
    WORD w;
    if (!Word(&w)) {
      return false;
    }
    *v = static_cast<short>(w);
    return true;
  }
  bool Byte(BYTE* v) {
    if (at_ + 1 > size_) {
      return false;
    }
    *v = data_[at_++];
    return true;
  }
  // Reads UTF-16 units up to and including the terminating zero; if the data ends before a zero,
  // it fails and leaves a partial string.
  bool String(wstring* s) {
    s->clear();
    for (;;) {
      WORD c;
      if (!Word(&c)) {
        return false;
      }
      if (c == 0) {
        return true;
      }
      *s += static_cast<char16_t>(c);
    }
  }
  // A name or ordinal field: 0 none, 0xFFFF then an ordinal, or a string.
  bool NameOrOrdinal(WORD* ordinal, wstring* name, bool* isOrdinal) {
    WORD first;
    if (!Word(&first)) {
      return false;
    }
    *ordinal = 0;
    name->clear();
    *isOrdinal = false;
    if (first == 0) {
      return true;
    }
    if (first == 0xFFFF) {
      *isOrdinal = true;
      return Word(ordinal);
    }
    // Rewinds so the unit just read becomes the string's first character.
    at_ -= 2;
    return String(name);
  }
  // n comes from a WORD, so it is at most 65535.
  bool Bytes(size_t n, std::vector<BYTE>* out) {
    if (at_ + n > size_) {
      return false;
    }
    out->assign(data_ + at_, data_ + at_ + n);
    at_ += n;
    return true;
  }
  // Rounds the offset up to a multiple of 4, counted from the start of the data (13 becomes 16),
  // and fails if the padding runs past the end.
  bool Align() {
    at_ = (at_ + 3) & ~size_t{3};
    return at_ <= size_;
  }

 private:
  const BYTE* data_;
  size_t size_;
  size_t at_ = 0;
};

// Returns nullopt on any read that runs past size; the item count and every string are taken from
// the data itself, never trusted beyond size.
std::optional<Template> Parse(const BYTE* data, size_t size) {
  Reader r(data, size);
  Template t;
  WORD version = 0, signature = 0;
  if (!r.Word(&version) || !r.Word(&signature)) {
    return std::nullopt;
  }
  WORD count = 0;
  // The extended header starts with version 1 and signature 0xFFFF; any other pair means the four
  // bytes were the classic header's style, so the reader is rewound and reads them again as style.
  if (version == 1 && signature == 0xFFFF) {
    t.ex = true;
    if (!r.Dword(&t.helpId) || !r.Dword(&t.exStyle) || !r.Dword(&t.style)) {
      return std::nullopt;
    }
  } else {
    r = Reader(data, size);
    if (!r.Dword(&t.style) || !r.Dword(&t.exStyle)) {
      return std::nullopt;
    }
  }
  // The menu, the caption ordinal and the shared isOrdinal flag are read only to keep the cursor
  // in step and are then dropped.
  bool isOrdinal = false;
  WORD menuOrdinal;
  wstring menu;
  WORD captionOrdinal;
  if (!r.Word(&count) || !r.Short(&t.x) || !r.Short(&t.y) || !r.Short(&t.cx) || !r.Short(&t.cy) ||
      !r.NameOrOrdinal(&menuOrdinal, &menu, &isOrdinal) ||
      !r.NameOrOrdinal(&t.classOrdinal, &t.className, &isOrdinal) ||
      !r.NameOrOrdinal(&captionOrdinal, &t.caption, &isOrdinal)) {
    return std::nullopt;
  }
  // The font block exists only with DS_SETFONT; the classic layout holds just the point size and
  // face, while the extended one adds weight, italic and charset.
  if (t.style & DS_SETFONT) {
    t.hasFont = true;
    if (!r.Word(&t.pointSize)) {
      return std::nullopt;
    }
    if (t.ex && (!r.Word(&t.weight) || !r.Byte(&t.italic) || !r.Byte(&t.charset))) {
      return std::nullopt;
    }
    if (!r.String(&t.face)) {
      return std::nullopt;
    }
  }
  // Each item header starts on a DWORD boundary.
  for (WORD i = 0; i < count; ++i) {
    Item item;
    if (!r.Align()) {
      return std::nullopt;
    }
    if (t.ex) {
      if (!r.Dword(&item.helpId) || !r.Dword(&item.exStyle) || !r.Dword(&item.style)) {
        return std::nullopt;
      }
    } else if (!r.Dword(&item.style) || !r.Dword(&item.exStyle)) {
      return std::nullopt;
    }
    if (!r.Short(&item.x) || !r.Short(&item.y) || !r.Short(&item.cx) || !r.Short(&item.cy)) {
      return std::nullopt;
    }
    // The control id is 32 bits in the extended layout and 16 bits in the classic one.
    if (t.ex) {
      if (!r.Dword(&item.id)) {
        return std::nullopt;
      }
    } else {
      WORD id;
      if (!r.Word(&id)) {
        return std::nullopt;
      }
      item.id = id;
    }
    bool classIsOrdinal = false;
    WORD extra = 0;
    if (!r.NameOrOrdinal(&item.classOrdinal, &item.className, &classIsOrdinal) ||
        !r.NameOrOrdinal(&item.titleOrdinal, &item.title, &item.titleIsOrdinal) ||
        !r.Word(&extra)) {
      return std::nullopt;
    }
    // A class field whose first word is 0 yields neither an ordinal nor a name.
    if (!classIsOrdinal && item.className.empty()) {
      return std::nullopt;  // a control needs a class
    }
    // The creation data's length counts the length word itself in the old
    // format and not in the extended one.
    size_t n = extra;
    // For example, a classic extra of 6 means 4 bytes of data follow.
    if (!t.ex && n >= 2) {
      n -= 2;
    }
    // With n of zero nothing is read, and item.data stays empty, so the control gets a null
    // creation parameter.
    if (n && !r.Bytes(n, &item.data)) {
      return std::nullopt;
    }
    t.items.push_back(std::move(item));
  }
  return t;
}

// Maps the system control ordinals 0x80 to 0x85 to class names; any other ordinal gives null, and
// the caller then uses the ordinal itself as a class atom.
const char16_t* PredefinedClass(WORD ordinal) {
  switch (ordinal) {
    case 0x80:
      return u"Button";
    case 0x81:
      return u"Edit";
    case 0x82:
      return u"Static";
    case 0x83:
      return u"ListBox";
    case 0x84:
      return u"ScrollBar";
    case 0x85:
      return u"ComboBox";
  }
  return nullptr;
}

// CreateFromTemplate sets these immediately before CreateWindowExW, and DefDlgProcW takes them on
// that window's WM_NCCREATE; being thread-local, creations on different threads cannot take each
// other's state.
thread_local DialogState* tPendingDialog = nullptr;
thread_local DLGPROC tPendingProc = nullptr;

// The average width is half the width of two letters, rounded: an extent of 312 gives 312/26 = 12,
// then (12+1)/2 = 6. Both units are kept at least 1, so scaled sizes never collapse to zero.
void BaseUnits(HFONT font, int* x, int* y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &size);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  *x = std::max<int>(1, (size.cx / 26 + 1) / 2);
  *y = std::max<int>(1, tm.tmHeight);
}

// An unknown handle counts as not focusable.
bool Focusable(HWND h) {
  WindowPtr w = FindQuiet(h);
  return w && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

// The dialog's controls in z-order, entering children that hold controls of
// their own (WS_EX_CONTROLPARENT: property sheet pages).
void Controls(HWND parent, std::vector<HWND>* out) {
  WindowPtr p = FindQuiet(parent);
  if (!p) {
    return;
  }
  for (HWND c : p->children) {
    WindowPtr w = FindQuiet(c);
    if (!w) {
      continue;
    }
    if (w->exStyle & WS_EX_CONTROLPARENT) {
      if (w->style & WS_VISIBLE) {
        Controls(c, out);
      }
    } else {
      out->push_back(c);
    }
  }
}

// Returns null when no visible, enabled control has WS_TABSTOP.
HWND FirstTabStop(HWND dialog) {
  std::vector<HWND> all;
  Controls(dialog, &all);
  for (HWND c : all) {
    if (Focusable(c) && (GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP)) {
      return c;
    }
  }
  return nullptr;
}

// With no message, wParam and lParam are both 0.
LRESULT DlgCode(HWND h, MSG* msg) {
  return SendMessageW(h, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg));
}

// Controls that report DLGC_HASSETSEL, such as edits, get all their text selected (0 to -1) when
// reached from the keyboard or by default focus.
void FocusControl(HWND h) {
  if (!h) {
    return;
  }
  SetFocus(h);
  if (DlgCode(h, nullptr) & DLGC_HASSETSEL) {
    SendMessageW(h, EM_SETSEL, 0, -1);
  }
}

// Returns null with a last error on a bad template, a class that does not run the dialog manager,
// a failed control without DS_NOFAILCREATE, or a dialog that destroyed itself during
// WM_INITDIALOG.
HWND CreateFromTemplate(HINSTANCE instance,
                        const BYTE* data,
                        size_t size,
                        HWND parent,
                        DLGPROC proc,
                        LPARAM init,
                        bool modal,
                        bool asPage = false) {
  std::optional<Template> t = Parse(data, size);
  if (!t) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // x and y are zeroed so the page sits at the sheet's client origin.
  if (asPage) {
    // A property sheet page is a child of the sheet whatever its template says.
    t->style = (t->style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME |
                             WS_VISIBLE | DS_CENTER | DS_ABSALIGN)) |
               WS_CHILD | DS_CONTROL;
    t->exStyle = (t->exStyle & ~(WS_EX_DLGMODALFRAME | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE)) |
                 WS_EX_CONTROLPARENT;
    t->x = t->y = 0;
  }
  EnsureSystemClasses();
  auto state = std::make_unique<DialogState>();
  state->modal = modal;
  // A negative height asks for the character height in pixels at 96 dpi: 8 points gives -MulDiv(8,
  // 96, 72) = -11.
  if (t->hasFont) {
    wstring face = t->face;
    // DS_SHELLFONT is several bits together, so all of them must be present.
    if ((t->style & DS_SHELLFONT) == DS_SHELLFONT && EqualNoCase(face, u"MS Shell Dlg")) {
      face = u"MS Shell Dlg 2";
    }
    state->font = CreateFontW(-MulDiv(t->pointSize, 96, 72), 0, 0, 0, t->weight, t->italic, 0, 0,
                              t->charset, 0, 0, 0, 0, face.c_str());
    // ownFont is set only when the font was created here, so that WM_NCDESTROY deletes only this
    // font and never the shared default one.
    state->ownFont = state->font != nullptr;
  }
  if (!state->font) {
    state->font = DefaultGuiFont();
  }
  BaseUnits(state->font, &state->baseX, &state->baseY);
  const int baseX = state->baseX, baseY = state->baseY;
  // A horizontal dialog unit is a quarter of baseX and a vertical one an eighth of baseY: with
  // baseX 6, 200 units become 300 pixels; with baseY 13, 100 units become 163.
  auto toX = [=](int v) { return MulDiv(v, baseX, 4); };
  auto toY = [=](int v) { return MulDiv(v, baseY, 8); };

  // The dialog stays hidden until its controls exist and WM_INITDIALOG has run; it is shown at the
  // end only if the template asked for WS_VISIBLE.
  DWORD style = t->style & ~WS_VISIBLE;
  if (!(style & WS_CHILD)) {
    style |= WS_POPUP;
  }
  // The template gives the client size, so the frame insets for this style are added to get the
  // window size.
  Window probe;
  probe.style = style;
  probe.exStyle = t->exStyle;
  RECT in = FrameInsets(probe);
  int width = toX(t->cx) + in.left + in.right, height = toY(t->cy) + in.top + in.bottom;
  int x = toX(t->x), y = toY(t->y);
  HWND owner = parent;
  // A top-level dialog is owned by the parent's top-level window and placed within that window's
  // rectangle, or within the screen when there is no owner.
  if (!(style & WS_CHILD)) {
    owner = parent ? TopLevelOf(parent) : nullptr;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner) {
      GetWindowRect(owner, &area);
    }
    // For example, a 300-pixel-wide dialog in a 1920-pixel-wide screen gets x = (1920 - 300) / 2 =
    // 810.
    if (t->style & DS_CENTER) {
      x = area.left + (area.right - area.left - width) / 2;
      y = area.top + (area.bottom - area.top - height) / 2;
    } else if (!(t->style & DS_ABSALIGN) && owner) {
      POINT o{0, 0};
      ClientToScreen(owner, &o);
      x += o.x;
      y += o.y;
    }
  }
  // The standard dialog class is used unless the template names a class by string or by ordinal
  // atom.
  LPCWSTR className = u"#32770";
  if (!t->className.empty()) {
    className = t->className.c_str();
  } else if (t->classOrdinal) {
    className = MAKEINTATOM(t->classOrdinal);
  }
  // Ownership passes to the thread-local; once DefDlgProcW adopts it, the window holds it.
  tPendingDialog = state.release();
  tPendingProc = proc;
  HWND dlg = CreateWindowExW(t->exStyle, className, t->caption.c_str(), style, x, y, width, height,
                             owner, nullptr, instance, reinterpret_cast<LPVOID>(init));
  if (tPendingDialog) {
    // Not taken: the class does not run the dialog manager.
    delete tPendingDialog;
    tPendingDialog = nullptr;
  }
  if (!dlg) {
    return nullptr;
  }
  // A class whose procedure never reaches DefDlgProcW leaves the window without dialog state.
  WindowPtr w = FindQuiet(dlg);
  if (!w || !w->dialog) {
    DestroyWindow(dlg);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HFONT font = w->dialog->font;
  // DefDlgProcW stores the font handle it receives, so the dialog procedure and WM_GETFONT both
  // see it.
  if (t->hasFont) {
    SendMessageW(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  // A control class is resolved in this order: its name string, the predefined name for its
  // ordinal, then the ordinal as an atom.
  for (const Item& item : t->items) {
    const char16_t* predefined =
        item.className.empty() ? PredefinedClass(item.classOrdinal) : nullptr;
    LPCWSTR cls = item.className.empty() ? predefined : item.className.c_str();
    if (!cls) {
      cls = MAKEINTATOM(item.classOrdinal);
    }
    // A title given as an ordinal becomes empty text.
    wstring title = item.titleIsOrdinal ? wstring() : item.title;
    // Every control is forced to WS_CHILD without WS_POPUP and is created with
    // WS_EX_NOPARENTNOTIFY; its id travels in the menu argument.
    HWND c = CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, cls, title.c_str(),
                             (item.style | WS_CHILD) & ~WS_POPUP, toX(item.x), toY(item.y),
                             toX(item.cx), toY(item.cy), dlg,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), instance,
                             item.data.empty() ? nullptr : const_cast<BYTE*>(item.data.data()));
    if (!c) {
      if (t->style & DS_NOFAILCREATE) {
        continue;
      }
      DWORD error = GetLastError();
      DestroyWindow(dlg);
      // If the failed creation set no error, the missing class is assumed.
      SetLastError(error ? error : ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // Template order is tab order: each control goes below the ones before it.
    SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  // WM_INITDIALOG gets the first tab stop; a nonzero return asks for default focus, which is
  // looked up again because the procedure may have hidden or added controls, and only if it did
  // not destroy the dialog.
  HWND first = FirstTabStop(dlg);
  if (SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init) && IsWindow(dlg)) {
    FocusControl(FirstTabStop(dlg));
  }
  if (!IsWindow(dlg)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (t->style & WS_VISIBLE) {
    ShowWindow(dlg, SW_SHOWNORMAL);
  }
  return dlg;
}

// Returns -1 when the dialog cannot be created, otherwise EndDialog's result or the outcomes
// described below.
INT_PTR RunModal(HINSTANCE instance,
                 const BYTE* data,
                 size_t size,
                 HWND parent,
                 DLGPROC proc,
                 LPARAM init) {
  HWND owner = parent ? TopLevelOf(parent) : nullptr;
  // The owner's enabled state is recorded first, so an owner that was already disabled is left
  // disabled afterwards.
  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  HWND dlg = CreateFromTemplate(instance, data, size, parent, proc, init, true);
  if (!dlg) {
    return -1;
  }
  WindowPtr w = FindQuiet(dlg);
  // EndDialog may already have run during WM_INITDIALOG; then the owner is not disabled and the
  // loop is skipped.
  if (ownerWasEnabled && !w->dialog->ended) {
    EnableWindow(owner, FALSE);
  }
  // A change in LoopsEnded() across the loop selects ERROR_TIMEOUT and -1; no change selects
  // ERROR_CANCELLED and 0.
  int endedBefore = LoopsEnded();
  bool ok = true;
  if (!w->dialog->ended) {
    ShowWindow(dlg, SW_SHOWNORMAL);
    ok = RunModalLoop(dlg, &w->dialog->ended);
  }
  INT_PTR result = w->dialog->result;
  // The owner is enabled again before the dialog is destroyed, so SetActiveWindow afterwards can
  // return activation to it.
  if (ownerWasEnabled && IsWindow(owner)) {
    EnableWindow(owner, TRUE);
  }
  bool boundReached = LoopsEnded() != endedBefore;
  if (IsWindow(dlg)) {
    DestroyWindow(dlg);
  }
  if (owner && IsWindow(owner)) {
    SetActiveWindow(owner);
  }
  if (!ok || !w->dialog->ended) {
    SetLastError(boundReached ? ERROR_TIMEOUT : ERROR_CANCELLED);
    return boundReached ? -1 : 0;
  }
  return result;
}

// The resource size bounds the parser, unlike the indirect calls, which have only kIndirectLimit.
bool TemplateResource(HINSTANCE instance, LPCWSTR name, const BYTE** data, size_t* size) {
  HRSRC res = FindResourceW(instance, name, RT_DIALOG);
  if (!res) {
    return false;
  }
  HGLOBAL loaded = LoadResource(instance, res);
  *data = static_cast<const BYTE*>(LockResource(loaded));
  *size = SizeofResource(instance, res);
  return *data != nullptr;
}

}  // namespace

// Reports the size in dialog units, not pixels.
bool TemplateInfo(const BYTE* data, size_t size, SIZE* units, wstring* caption) {
  std::optional<Template> t = Parse(data, size);
  if (!t) {
    return false;
  }
  *units = {t->cx, t->cy};
  *caption = t->caption;
  return true;
}

// A window without dialog state gets fixed units of 6 by 13.
SIZE DialogUnits(HWND dialog) {
  WindowPtr w = FindQuiet(dialog);
  if (!w || !w->dialog) {
    return {6, 13};
  }
  return {w->dialog->baseX, w->dialog->baseY};
}

// Builds a non-modal page with the page style rewrite in CreateFromTemplate.
HWND CreatePage(HINSTANCE instance,
                const BYTE* data,
                size_t size,
                HWND parent,
                DLGPROC proc,
                LPARAM init) {
  return CreateFromTemplate(instance, data, size, parent, proc, init, false, true);
}

bool FindTemplate(HINSTANCE instance, LPCWSTR name, const BYTE** data, size_t* size) {
  return TemplateResource(instance, name, data, size);
}

// Always writes an extended header with DS_SETFONT and an 8-point MS Shell Dlg font; the item
// count sits at byte offsets 16 and 17, after the version, signature, help id, extended style and
// style fields.
TemplateBuilder::TemplateBuilder(DWORD style,
                                 short x,
                                 short y,
                                 short cx,
                                 short cy,
                                 const wstring& caption,
                                 DWORD exStyle) {
  Word(1);
  Word(0xFFFF);
  Dword(0);
  Dword(exStyle);
  Dword(style | DS_SETFONT);
  Word(0);  // count, filled in by Get
  Word(static_cast<WORD>(x));
  Word(static_cast<WORD>(y));
  Word(static_cast<WORD>(cx));
  Word(static_cast<WORD>(cy));
  Word(0);  // menu
  Word(0);  // class
  Text(caption);
  Word(8);
  Word(FW_NORMAL);
  bytes_.push_back(0);
  bytes_.push_back(DEFAULT_CHARSET);
  Text(u"MS Shell Dlg");
}

// Little-endian, as Reader expects.
void TemplateBuilder::Word(WORD v) {
  bytes_.push_back(static_cast<BYTE>(v));
  bytes_.push_back(static_cast<BYTE>(v >> 8));
}

void TemplateBuilder::Dword(DWORD v) {
  Word(static_cast<WORD>(v));
  Word(static_cast<WORD>(v >> 16));
}

// Writes each UTF-16 unit and then a terminating zero.
void TemplateBuilder::Text(const wstring& s) {
  for (char16_t c : s) {
    Word(c);
  }
  Word(0);
}

// Padding counts from the start of bytes_, as Reader::Align counts from the start of the data.
void TemplateBuilder::Align() {
  while (bytes_.size() % 4) {
    bytes_.push_back(0);
  }
}

// Writes an extended item: help id 0, styles with WS_CHILD added, coordinates, a 32-bit id, the
// class as 0xFFFF plus ordinal, the title and a zero creation-data length.
void TemplateBuilder::Add(WORD classOrdinal,
                          const wstring& title,
                          DWORD id,
                          DWORD style,
                          short x,
                          short y,
                          short cx,
                          short cy,
                          DWORD exStyle) {
  Align();
  Dword(0);
  Dword(exStyle);
  Dword(style | WS_CHILD);
  Word(static_cast<WORD>(x));
  Word(static_cast<WORD>(y));
  Word(static_cast<WORD>(cx));
  Word(static_cast<WORD>(cy));
  Dword(id);
  Word(0xFFFF);
  Word(classOrdinal);
  Text(title);
  Word(0);
  ++count_;
}

// The class name is written as a string; an empty name writes a lone zero word, which Parse
// rejects.
void TemplateBuilder::Add(const wstring& className,
                          const wstring& title,
                          DWORD id,
                          DWORD style,
                          short x,
                          short y,
                          short cx,
                          short cy,
                          DWORD exStyle) {
  Align();
  Dword(0);
  Dword(exStyle);
  Dword(style | WS_CHILD);
  Word(static_cast<WORD>(x));
  Word(static_cast<WORD>(y));
  Word(static_cast<WORD>(cx));
  Word(static_cast<WORD>(cy));
  Dword(id);
  Text(className);
  Text(title);
  Word(0);
  ++count_;
}

// Patches the count into offsets 16 and 17, truncated to 16 bits; the pointer refers to bytes_, so
// a later Add may move the data it points to.
const DLGTEMPLATE* TemplateBuilder::Get() {
  bytes_[16] = static_cast<BYTE>(count_);
  bytes_[17] = static_cast<BYTE>(count_ >> 8);
  return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data());
}

// Every message of the dialog class goes straight to the dialog manager.
LRESULT CALLBACK DialogClassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefDlgProcW(hwnd, msg, wp, lp);
}

}  // namespace plat::ui

using namespace plat;
using namespace plat::ui;

// An unknown handle gets 0.
extern "C" LRESULT WINAPI DefDlgProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WindowPtr w = FindQuiet(hwnd);
  if (!w) {
    return 0;
  }
  // The window's extra bytes must reach past DWLP_USER; returning FALSE fails creation, and the
  // state then stays pending for CreateFromTemplate to delete.
  if (msg == WM_NCCREATE && tPendingDialog && !w->dialog) {
    if (w->extra.size() < static_cast<size_t>(DWLP_USER + sizeof(LONG_PTR))) {
      return FALSE;  // a dialog class needs DLGWINDOWEXTRA bytes
    }
    w->dialog.reset(tPendingDialog);
    tPendingDialog = nullptr;
    SetWindowLongPtrW(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(tPendingProc));
  }
  // A window that never adopted dialog state behaves as a plain window.
  if (!w->dialog) {
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC));
  if (proc) {
    // Cleared before each call, so a result left by an earlier message is never returned for this
    // one.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(hwnd, msg, wp, lp);
    // The procedure may destroy the dialog, and then nothing more may touch it.
    if (!IsWindow(hwnd)) {
      return r;
    }
    // A nonzero return means handled; for these messages the return value itself is the result,
    // such as a brush or the focus flag, while other messages take their result from
    // DWLP_MSGRESULT.
    if (r) {
      switch (msg) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_INITDIALOG:
          return r;
      }
      return GetWindowLongPtrW(hwnd, DWLP_MSGRESULT);
    }
  }
  // Reached when there is no procedure or it returned 0.
  DialogState& d = *w->dialog;
  switch (msg) {
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wp);
      // WM_CTLCOLORDLG is sent to the dialog itself, so its procedure can supply the brush; a null
      // brush falls back to the button face colour.
      auto brush = reinterpret_cast<HBRUSH>(
          SendMessageW(hwnd, WM_CTLCOLORDLG, wp, reinterpret_cast<LPARAM>(hwnd)));
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_CLOSE: {
      // The close becomes a posted IDCANCEL click unless a Cancel control exists and is disabled;
      // lParam is that control, or null.
      HWND cancel = GetDlgItem(hwnd, IDCANCEL);
      if (!cancel || IsWindowEnabled(cancel)) {
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(cancel));
      }
      return 0;
    }
    case WM_ACTIVATE:
      // The focused child is remembered on deactivation and restored on reactivation.
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND f = GetFocus();
        if (f && IsChild(hwnd, f)) {
          d.focusBeforeDeactivation = f;
        }
      } else if (d.focusBeforeDeactivation && IsWindow(d.focusBeforeDeactivation)) {
        SetFocus(d.focusBeforeDeactivation);
      }
      return 0;
    case WM_SETFOCUS: {
      // Focus given to the dialog itself is passed on to the remembered control, or to the first
      // tab stop.
      HWND target = d.focusBeforeDeactivation && IsWindow(d.focusBeforeDeactivation)
                        ? d.focusBeforeDeactivation
                        : FirstTabStop(hwnd);
      if (target) {
        SetFocus(target);
      }
      return 0;
    }
    case WM_NEXTDLGCTL: {
      // A nonzero lParam means wParam is the control handle; otherwise a nonzero wParam means the
      // previous tab stop.
      HWND target = lp ? reinterpret_cast<HWND>(wp) : GetNextDlgTabItem(hwnd, GetFocus(), wp != 0);
      FocusControl(target);
      return 0;
    }
    case DM_GETDEFID:
      // The high word is always DC_HASDEFID.
      return MAKELRESULT(d.defId, DC_HASDEFID);
    case DM_SETDEFID:
      d.defId = static_cast<UINT>(wp);
      return TRUE;
    case WM_SETFONT:
      // Only records the font; nothing is redrawn.
      d.font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d.font);
    case WM_NCDESTROY:
      // Only a font created from the template is deleted.
      if (d.ownFont && d.font) {
        DeleteObject(d.font);
        d.font = nullptr;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

extern "C" HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance,
                                                  LPCDLGTEMPLATEW tmpl,
                                                  HWND parent,
                                                  DLGPROC proc,
                                                  LPARAM init) {
  if (!tmpl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The size of the data behind the pointer is not known, so the parser may read up to
  // kIndirectLimit bytes.
  return CreateFromTemplate(instance, reinterpret_cast<const BYTE*>(tmpl), kIndirectLimit, parent,
                            proc, init, false);
}

extern "C" HWND WINAPI
CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  const BYTE* data;
  size_t size;
  if (!TemplateResource(instance, name, &data, &size)) {
    return nullptr;
  }
  return CreateFromTemplate(instance, data, size, parent, proc, init, false);
}

extern "C" INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance,
                                                  LPCDLGTEMPLATEW tmpl,
                                                  HWND parent,
                                                  DLGPROC proc,
                                                  LPARAM init) {
  if (!tmpl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // A null template fails with -1, the same value as a failed creation.
  return RunModal(instance, reinterpret_cast<const BYTE*>(tmpl), kIndirectLimit, parent, proc,
                  init);
}

extern "C" INT_PTR WINAPI
DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  const BYTE* data;
  size_t size;
  if (!TemplateResource(instance, name, &data, &size)) {
    return -1;
  }
  return RunModal(instance, data, size, parent, proc, init);
}

// Called again before the loop ends, the last result counts; a modeless dialog is only flagged and
// stays as it is.
extern "C" BOOL WINAPI EndDialog(HWND hwnd, INT_PTR result) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return FALSE;
  }
  if (!w->dialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Called again before the loop ends, the last result counts, as on the
  // platform; the dialog is hidden at once and destroyed by its loop.
  w->dialog->result = result;
  w->dialog->ended = true;
  if (w->dialog->modal) {
    // The owner is enabled at once, before the loop returns, so it can take activation when the
    // dialog hides.
    if (HWND owner = w->owner) {
      EnableWindow(owner, TRUE);
    }
    ShowWindow(hwnd, SW_HIDE);
  }
  return TRUE;
}

// Returns FALSE only for messages outside the dialog; each other message is translated and
// dispatched here, handled or not, and TRUE is returned.
extern "C" BOOL WINAPI IsDialogMessageW(HWND dlg, LPMSG msg) {
  if (!dlg || !msg || !IsWindow(dlg)) {
    return FALSE;
  }
  if (msg->hwnd != dlg && !IsChild(dlg, msg->hwnd)) {
    return FALSE;
  }
  if (msg->message == WM_KEYDOWN) {
    HWND focus = GetFocus();
    // Keys act on the focused control when it belongs to the dialog, otherwise on the message's
    // own window.
    HWND target = focus && (focus == dlg || IsChild(dlg, focus)) ? focus : msg->hwnd;
    LRESULT code = DlgCode(target, msg);
    bool shift = GetKeyState(VK_SHIFT) < 0;
    switch (msg->wParam) {
      case VK_TAB:
        // Unless the control wants Tab, Shift+Tab moves back; when the dialog itself has the
        // focus, the search starts from no control, giving the first or last tab stop.
        if (!(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) {
          FocusControl(GetNextDlgTabItem(dlg, target == dlg ? nullptr : target, shift));
          return TRUE;
        }
        break;
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN:
        // Arrows move within the group, left and up backwards; a radio button reached this way is
        // clicked so that it becomes the checked one. The key is consumed even if nothing moves.
        if (!(code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)) && target != dlg) {
          HWND next =
              GetNextDlgGroupItem(dlg, target, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
          if (next && next != target) {
            SetFocus(next);
            if (DlgCode(next, nullptr) & DLGC_RADIOBUTTON) {
              SendMessageW(next, BM_CLICK, 0, 0);
            }
          }
          return TRUE;
        }
        break;
      case VK_RETURN:
        if (!(code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE))) {
          int id = 0;
          HWND button = nullptr;
          // A focused push button answers Enter itself; otherwise the default id from DM_GETDEFID
          // is used, with IDOK as fallback.
          if (code & DLGC_DEFPUSHBUTTON || code & DLGC_UNDEFPUSHBUTTON) {
            button = target;
            id = GetDlgCtrlID(target);
          } else {
            LRESULT def = SendMessageW(dlg, DM_GETDEFID, 0, 0);
            id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
            button = GetDlgItem(dlg, id);
          }
          // The command goes out when the button is missing or enabled, and is swallowed when the
          // button is disabled.
          if (!button || IsWindowEnabled(button)) {
            SendMessageW(GetParent(button) && button ? GetParent(button) : dlg, WM_COMMAND,
                         MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
          }
          return TRUE;
        }
        break;
      case VK_ESCAPE:
        // Escape acts like WM_CLOSE, but the command is sent at once rather than posted.
        if (!(code & DLGC_WANTALLKEYS)) {
          HWND cancel = GetDlgItem(dlg, IDCANCEL);
          if (!cancel || IsWindowEnabled(cancel)) {
            SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
          }
          return TRUE;
        }
        break;
    }
    // Keys aimed at the dialog are redirected before dispatch.
    if (msg->hwnd == dlg && target != dlg) {
      msg->hwnd = target;  // keys go to the control with the focus
    }
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

// Only direct children are searched, in child order, and the first match wins; controls inside a
// WS_EX_CONTROLPARENT page are not found through the sheet.
extern "C" HWND WINAPI GetDlgItem(HWND dlg, int id) {
  WindowPtr w = Find(dlg);
  if (!w) {
    return nullptr;
  }
  for (HWND c : w->children) {
    WindowPtr cw = FindQuiet(c);
    if (cw && static_cast<int>(cw->id) == id) {
      return c;
    }
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

extern "C" int WINAPI GetDlgCtrlID(HWND hwnd) {
  WindowPtr w = Find(hwnd);
  // A window without a parent has id 0.
  return w && w->parent ? static_cast<int>(w->id) : 0;
}

extern "C" BOOL WINAPI SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dlg, id);
  return c && SetWindowTextW(c, text);
}

extern "C" UINT WINAPI GetDlgItemTextW(HWND dlg, int id, LPWSTR buffer, int size) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    // A missing control still leaves an empty string in a usable buffer.
    if (buffer && size > 0) {
      buffer[0] = 0;
    }
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(c, buffer, size));
}

extern "C" BOOL WINAPI SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned) {
  // A signed write reinterprets the bits, so 0xFFFFFFFF is written as "-1".
  std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  return SetDlgItemTextW(dlg, id, FromUtf8(s).c_str());
}

extern "C" UINT WINAPI GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL isSigned) {
  if (translated) {
    *translated = FALSE;
  }
  WCHAR buffer[64];
  // The text is read into a 64-unit buffer, so longer text is cut short and then fails as
  // untranslated.
  if (!GetDlgItem(dlg, id)) {
    return 0;
  }
  GetDlgItemTextW(dlg, id, buffer, 64);
  // Leading and trailing blanks are allowed; anything else, or a value that
  // does not fit, is not translated.
  wstring text(buffer);
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') {
    ++i;
  }
  bool negative = false;
  // A sign is accepted only for signed reads.
  if (isSigned && i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  unsigned long long v = 0;
  size_t digits = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    v = v * 10 + (text[i] - u'0');
    ++i;
    // More than ten digits fail early, which keeps v below 10^11 and free of overflow; leading
    // zeros count, so "00000000001" fails.
    if (++digits > 10) {
      return 0;
    }
  }
  while (i < text.size() && text[i] == u' ') {
    ++i;
  }
  if (digits == 0 || i != text.size()) {
    return 0;
  }
  // Signed reads accept -2147483648 to 2147483647, unsigned ones 0 to 4294967295.
  if (isSigned ? v > (negative ? 2147483648ULL : 2147483647ULL) : v > 0xFFFFFFFFULL) {
    return 0;
  }
  if (translated) {
    *translated = TRUE;
  }
  // "-5" gives v = 5, returned as 0xFFFFFFFB.
  return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

extern "C" BOOL WINAPI CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    return FALSE;
  }
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

extern "C" UINT WINAPI IsDlgButtonChecked(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

// Every existing control with an id from first to last is checked or unchecked; a check id outside
// the range unchecks them all, and TRUE is returned even if none exists.
extern "C" BOOL WINAPI CheckRadioButton(HWND dlg, int first, int last, int check) {
  if (!Find(dlg)) {
    return FALSE;
  }
  for (int id = first; id <= last; ++id) {
    if (HWND c = GetDlgItem(dlg, id)) {
      SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
  return TRUE;
}

extern "C" LRESULT WINAPI SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SendMessageW(c, msg, wp, lp) : 0;
}

// Stops wrap around: with three stops and ctl at index 0, previous gives index 2. A ctl that is
// not a stop gives the first or last stop, and with no stops ctl itself comes back.
extern "C" HWND WINAPI GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
  if (!Find(dlg)) {
    return nullptr;
  }
  std::vector<HWND> all;
  Controls(dlg, &all);
  std::vector<HWND> stops;
  for (HWND c : all) {
    if (Focusable(c) && (GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP)) {
      stops.push_back(c);
    }
  }
  if (stops.empty()) {
    return ctl;
  }
  auto it = std::find(stops.begin(), stops.end(), ctl);
  if (it == stops.end()) {
    return previous ? stops.back() : stops.front();
  }
  size_t i = static_cast<size_t>(it - stops.begin());
  return previous ? stops[(i + stops.size() - 1) % stops.size()] : stops[(i + 1) % stops.size()];
}

// Returns null when ctl is not among the controls, and ctl itself when no other group member is
// focusable.
extern "C" HWND WINAPI GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL previous) {
  if (!Find(dlg)) {
    return nullptr;
  }
  std::vector<HWND> all;
  Controls(dlg, &all);
  auto it = std::find(all.begin(), all.end(), ctl);
  if (it == all.end()) {
    return nullptr;
  }
  // The group: from the WS_GROUP control at or before ctl up to the next one.
  size_t at = static_cast<size_t>(it - all.begin());
  size_t start = at;
  while (start > 0 && !(GetWindowLongW(all[start], GWL_STYLE) & WS_GROUP)) {
    --start;
  }
  size_t end = at + 1;
  while (end < all.size() && !(GetWindowLongW(all[end], GWL_STYLE) & WS_GROUP)) {
    ++end;
  }
  // With controls [A with WS_GROUP, B, C, D with WS_GROUP] and ctl C at 2, the group is 0 to 3 and
  // n is 3; the next step gives index (2+1)%3 = 0, A, and the previous one gives (2+3-1)%3 = 1, B.
  size_t n = end - start;
  for (size_t step = 1; step < n; ++step) {
    size_t i = previous ? start + (at - start + n - step) % n : start + (at - start + step) % n;
    if (Focusable(all[i])) {
      return all[i];
    }
  }
  return ctl;
}

extern "C" BOOL WINAPI MapDialogRect(HWND dlg, LPRECT rect) {
  WindowPtr w = Find(dlg);
  if (!w || !w->dialog || !rect) {
    if (w && !w->dialog) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return FALSE;
  }
  // Uses the same scaling as CreateFromTemplate, so template units map to the pixels the controls
  // were given.
  rect->left = MulDiv(rect->left, w->dialog->baseX, 4);
  rect->right = MulDiv(rect->right, w->dialog->baseX, 4);
  rect->top = MulDiv(rect->top, w->dialog->baseY, 8);
  rect->bottom = MulDiv(rect->bottom, w->dialog->baseY, 8);
  return TRUE;
}

extern "C" LONG WINAPI GetDialogBaseUnits(void) {
  // Measured once, on the first call, from the stock system font; x is in the low word and y in
  // the high word.
  static LONG units = [] {
    int x, y;
    BaseUnits(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)), &x, &y);
    return MAKELONG(x, y);
  }();
  return units;
}

namespace {

// Any button click ends the box with that button's id; TRUE from WM_INITDIALOG asks for default
// focus.
INT_PTR CALLBACK MessageBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    EndDialog(hwnd, LOWORD(wp));
    return TRUE;
  }
  return msg == WM_INITDIALOG;
}

}  // namespace

extern "C" int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  struct Button {
    int id;
    const char16_t* label;
  };
  std::vector<Button> buttons;
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      buttons = {{IDOK, u"OK"}};
      break;
    case MB_OKCANCEL:
      buttons = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
      break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
      break;
    case MB_YESNOCANCEL:
      buttons = {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
      break;
    case MB_YESNO:
      buttons = {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
      break;
    case MB_RETRYCANCEL:
      buttons = {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  // The default-button bits shifted right by 8 give an index (MB_DEFBUTTON2 gives 1), clamped to
  // the last button.
  size_t def = std::min<size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
  wstring body = text ? wstring(text) : wstring();
  // Size the text in dialog units: about 4 units a character, wrapped at 240.
  int lines = 1;
  int longest = 0, run = 0;
  for (char16_t c : body) {
    if (c == u'\n') {
      ++lines;
      run = 0;
    } else {
      longest = std::max(longest, ++run);
    }
  }
  short textWidth = static_cast<short>(std::clamp(longest * 4, 80, 240));
  // Long lines add wrapped lines: longest 100 gives 400 / 240 = 1 extra.
  lines += longest * 4 / 240;
  short textHeight = static_cast<short>(lines * 9);
  bool icon = (type & MB_ICONMASK) != 0;
  short left = icon ? 36 : 10;
  // Each button takes 56 units (50 wide with a 6 gap) plus a 14-unit margin; three buttons need at
  // least 182.
  short width = static_cast<short>(
      std::max<int>(left + textWidth + 10, static_cast<int>(buttons.size()) * 56 + 14));
  // The 46 extra units hold the top margin and the button row, which sits 24 units above the
  // bottom.
  short height = static_cast<short>(textHeight + 46);
  TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, width,
                    height, caption ? wstring(caption) : wstring(u"Error"));
  if (icon) {
    const char16_t* mark = (type & MB_ICONMASK) == MB_ICONHAND       ? u"X"
                           : (type & MB_ICONMASK) == MB_ICONQUESTION ? u"?"
                                                                     : u"!";
    t.Add(0x82, mark, 0xFFFF, WS_VISIBLE | SS_CENTER | WS_BORDER, 8, 10, 18, 18);
  }
  t.Add(0x82, body, 0xFFFF, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, left, 10, textWidth, textHeight);
  // The buttons span n * 56 - 6 units and are centred: width 182 with three buttons gives (182 -
  // 168 + 6) / 2 = 10.
  short x = static_cast<short>((width - static_cast<int>(buttons.size()) * 56 + 6) / 2);
  for (size_t i = 0; i < buttons.size(); ++i) {
    // Only the first button starts a group, so the arrow keys move among all the buttons; the
    // chosen default button gets BS_DEFPUSHBUTTON.
    DWORD style = WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) |
                  (i == 0 ? WS_GROUP : 0);
    t.Add(0x80, buttons[i].label, static_cast<DWORD>(buttons[i].id), style,
          static_cast<short>(x + i * 56), static_cast<short>(height - 24), 50, 14);
  }
  // -1 from a failed dialog becomes 0; otherwise the result is the id of the clicked button.
  INT_PTR r = DialogBoxIndirectParamW(nullptr, t.Get(), owner, MessageBoxProc, 0);
  return r < 0 ? 0 : static_cast<int>(r);
}
