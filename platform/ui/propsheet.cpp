// Property sheets: pages (CreatePropertySheetPageW) in a frame with a tab
// control and the OK, Cancel, Apply and Help buttons (PropertySheetW) and the
// PSN_* notifications and PSM_* messages between them; and the Common
// Property Sheet UI (CommonPropertySheetUIW), which assembles a sheet from
// groups of pages that callers and the drivers they load add through its
// callback, and tells the groups of the results their pages set.
#include <compstui.h>
#include <errhandlingapi.h>

#include <algorithm>
#include <cstring>

#include "ui/ui_internal.h"

namespace plat::ui {
namespace {

// Dialog id of the frame's tab control; FrameProc answers WM_NOTIFY only from this id, and
// PageArea, Activate and AddTab reach the control through it.
constexpr int kTabId = 0x3020;
// Dialog id of the Apply button; UpdateButtons enables it, and PSBTN_APPLYNOW and PSM_APPLY lead
// to the same Apply path.
constexpr int kApplyId = 0x3021;

}  // namespace
}  // namespace plat::ui

namespace plat::ui {
namespace {

// Guards gPages, which every create, destroy and PSM_ADDPAGE call reads or changes, possibly from
// different threads.
std::mutex gPagesLock;
std::vector<HPROPSHEETPAGE> gPages;  // live pages, to refuse handles that are not

// A null handle is never live; any other handle is live only while it is in gPages, and a linear
// search under the lock finds it.
bool LivePage(HPROPSHEETPAGE p) {
  std::lock_guard g(gPagesLock);
  return p && std::find(gPages.begin(), gPages.end(), p) != gPages.end();
}

// Leaves the registry first, so a second release of the same handle returns at the search and the
// PSPCB_RELEASE callback and delete run only once; the callback runs after the lock is dropped.
void ReleasePage(HPROPSHEETPAGE p) {
  {
    std::lock_guard g(gPagesLock);
    auto it = std::find(gPages.begin(), gPages.end(), p);
    if (it == gPages.end()) {
      return;
    }
    gPages.erase(it);
  }
  PROPSHEETPAGEW* page = p->Page();
  if ((page->dwFlags & PSP_USECALLBACK) && page->pfnCallback) {
    page->pfnCallback(nullptr, PSPCB_RELEASE, page);
  }
  delete p;
}

// Copies the caller's structure, finds its dialog template and title, sends PSPCB_ADDREF and
// registers the result; every failure deletes the partial page and returns null before it is
// registered.
HPROPSHEETPAGE MakePage(const PROPSHEETPAGEW* src, size_t trailer) {
  // Accepts only sizes that reach at least through pcRefParent, and at most 4096 bytes.
  if (!src || src->dwSize < offsetof(PROPSHEETPAGEW, pcRefParent) + sizeof(UINT*) ||
      src->dwSize > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = new _PSP;
  p->copy.assign(reinterpret_cast<const BYTE*>(src),
                 reinterpret_cast<const BYTE*>(src) + src->dwSize);
  // resize zero-fills, so a caller structure shorter than PROPSHEETPAGEW reads as zero beyond its
  // dwSize, and trailer extra zero bytes follow for the caller to fill.
  p->copy.resize(std::max<size_t>(src->dwSize, sizeof(PROPSHEETPAGEW)) + trailer);
  PROPSHEETPAGEW* page = p->Page();
  page->dwSize = src->dwSize;
  // With PSP_DLGINDIRECT, pResource is the template in memory, and the size passed on is a fixed 1
  // << 20 bytes.
  if (page->dwFlags & PSP_DLGINDIRECT) {
    p->templ = reinterpret_cast<const BYTE*>(page->pResource);
    p->templSize = 1 << 20;
  } else if (!FindTemplate(page->hInstance, page->pszTemplate, &p->templ, &p->templSize)) {
    delete p;
    return nullptr;
  }
  SIZE units;
  wstring caption;
  // TemplateInfo gives the template's size in dialog units and its caption; the caption is the
  // title unless PSP_USETITLE replaces it.
  if (!p->templ || !TemplateInfo(p->templ, p->templSize, &units, &caption)) {
    delete p;
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  p->title = caption;
  if ((page->dwFlags & PSP_USETITLE) && page->pszTitle) {
    // A buffer length of 0 makes LoadStringW return a read-only pointer into the resource plus its
    // length, with no terminating NUL, so the wstring is built from the explicit count; a missing
    // string gives an empty title.
    if (IS_INTRESOURCE(page->pszTitle)) {
      const WCHAR* text = nullptr;
      int n = LoadStringW(page->hInstance,
                          static_cast<UINT>(reinterpret_cast<ULONG_PTR>(page->pszTitle)),
                          reinterpret_cast<LPWSTR>(&text), 0);
      p->title = n > 0 ? wstring(text, static_cast<size_t>(n)) : wstring();
    } else {
      p->title = page->pszTitle;
    }
  }
  // PSPCB_ADDREF here is paired with the PSPCB_RELEASE sent by ReleasePage.
  if ((page->dwFlags & PSP_USECALLBACK) && page->pfnCallback) {
    page->pfnCallback(nullptr, PSPCB_ADDREF, page);
  }
  std::lock_guard g(gPagesLock);
  gPages.push_back(p);
  return p;
}

// State of one running sheet; pages, windows and changed are parallel vectors kept the same length
// and index, a windows entry stays null until that page is first shown, and current is -1 while no
// page is active.
struct Sheet {
  PROPSHEETHEADERW header{};
  std::vector<HPROPSHEETPAGE> pages;
  std::vector<HWND> windows;
  std::vector<bool> changed;
  int current = -1;
  int start = 0;
  bool applied = false;
  bool restart = false;
  bool reboot = false;
  bool cancelToClose = false;
  HWND frame = nullptr;
  SIZE pageUnits{};
  wstring title;
};

PSHNOTIFY Notification(HWND page, UINT code, LPARAM lp) {
  PSHNOTIFY n{};
  // The page's parent is the frame, so pages see the sheet as the sender.
  n.hdr.hwndFrom = GetParent(page);
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lp;
  return n;
}

// Sends a PSN_ notification to a page and returns what the page answered
// through DWLP_MSGRESULT (or its procedure's result).
LRESULT NotifyPage(HWND page, UINT code, LPARAM lp = 0) {
  // A null or destroyed page answers 0, which every caller reads as no objection.
  if (!page || !IsWindow(page)) {
    return 0;
  }
  PSHNOTIFY n = Notification(page, code, lp);
  return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Converts the tab control's screen rectangle into frame client coordinates, then TCM_ADJUSTRECT
// with FALSE shrinks it to the display area under the tabs.
RECT PageArea(Sheet* s) {
  HWND tab = GetDlgItem(s->frame, kTabId);
  RECT r;
  GetWindowRect(tab, &r);
  POINT tl{r.left, r.top}, br{r.right, r.bottom};
  ScreenToClient(s->frame, &tl);
  ScreenToClient(s->frame, &br);
  RECT area{tl.x, tl.y, br.x, br.y};
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  return area;
}

// Creates a page window only on first use and reuses it afterwards; a PSPCB_CREATE callback
// returning 0 vetoes creation, and the new window is positioned over the display area but left
// hidden for Activate to show.
HWND EnsurePageWindow(Sheet* s, int index) {
  if (s->windows[index] && IsWindow(s->windows[index])) {
    return s->windows[index];
  }
  HPROPSHEETPAGE p = s->pages[index];
  PROPSHEETPAGEW* page = p->Page();
  if ((page->dwFlags & PSP_USECALLBACK) && page->pfnCallback &&
      !page->pfnCallback(nullptr, PSPCB_CREATE, page)) {
    return nullptr;
  }
  HWND w = CreatePage(page->hInstance, p->templ, p->templSize, s->frame, page->pfnDlgProc,
                      reinterpret_cast<LPARAM>(page));
  if (!w) {
    return nullptr;
  }
  RECT area = PageArea(s);
  SetWindowPos(w, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
               SWP_NOACTIVATE);
  s->windows[index] = w;
  return w;
}

void UpdateButtons(Sheet* s) {
  // Apply is enabled exactly while at least one page is marked changed; Help while the current
  // page has PSP_HASHELP or the header has PSH_HASHELP.
  bool any = std::find(s->changed.begin(), s->changed.end(), true) != s->changed.end();
  if (HWND apply = GetDlgItem(s->frame, kApplyId)) {
    EnableWindow(apply, any);
  }
  if (HWND help = GetDlgItem(s->frame, IDHELP)) {
    bool pageHelp = s->current >= 0 && (s->pages[s->current]->Page()->dwFlags & PSP_HASHELP);
    EnableWindow(help, pageHelp || (s->header.dwFlags & PSH_HASHELP));
  }
}

// Does not ask the old page with PSN_KILLACTIVE; callers that switch pages call MayLeave first,
// and the answer to PSN_SETACTIVE is ignored.
bool Activate(Sheet* s, int index) {
  if (index < 0 || index >= static_cast<int>(s->pages.size())) {
    return false;
  }
  HWND w = EnsurePageWindow(s, index);
  if (!w) {
    return false;
  }
  if (s->current >= 0 && s->current != index && s->windows[s->current]) {
    ShowWindow(s->windows[s->current], SW_HIDE);
  }
  s->current = index;
  SendDlgItemMessageW(s->frame, kTabId, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  NotifyPage(w, PSN_SETACTIVE);
  ShowWindow(w, SW_SHOW);
  UpdateButtons(s);
  return true;
}

// Asks the current page whether it may be left (PSN_KILLACTIVE).
bool MayLeave(Sheet* s) {
  // A nonzero answer to PSN_KILLACTIVE keeps the user on the page; with no current page, leaving
  // is always allowed.
  return s->current < 0 || !NotifyPage(s->windows[s->current], PSN_KILLACTIVE);
}

// PSN_APPLY to every page made; a page that refuses is shown.
bool Apply(Sheet* s, bool closing) {
  if (!MayLeave(s)) {
    return false;
  }
  // Pages never shown have no window and get no PSN_APPLY; lParam is 1 when OK is closing the
  // sheet, 0 for Apply.
  for (size_t i = 0; i < s->pages.size(); ++i) {
    if (!s->windows[i]) {
      continue;
    }
    LRESULT r = NotifyPage(s->windows[i], PSN_APPLY, closing);
    // Either refusal stops before the remaining pages and keeps every changed flag; PSNRET_INVALID
    // also switches to the refusing page, PSNRET_INVALID_NOCHANGEPAGE stays where the user is.
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
      if (r == PSNRET_INVALID) {
        Activate(s, static_cast<int>(i));
      }
      return false;
    }
  }
  // Only a full pass clears the changed flags and sets applied, which RunSheet turns into a return
  // value of 1.
  std::fill(s->changed.begin(), s->changed.end(), false);
  s->applied = true;
  UpdateButtons(s);
  return true;
}

int IndexOfWindow(Sheet* s, HWND page) {
  auto it = std::find(s->windows.begin(), s->windows.end(), page);
  return it == s->windows.end() ? -1 : static_cast<int>(it - s->windows.begin());
}

void AddTab(Sheet* s, int index) {
  TCITEMW item{TCIF_TEXT, 0, 0, s->pages[index]->title.data(), 0, 0, 0};
  SendDlgItemMessageW(s->frame, kTabId, TCM_INSERTITEMW, static_cast<WPARAM>(index),
                      reinterpret_cast<LPARAM>(&item));
}

INT_PTR CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG stores the Sheet pointer in DWLP_USER.
  auto* s = reinterpret_cast<Sheet*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      s = reinterpret_cast<Sheet*>(lp);
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      s->frame = hwnd;
      for (int i = 0; i < static_cast<int>(s->pages.size()); ++i) {
        AddTab(s, i);
      }
      // PSCB_INITIALIZED arrives after all tabs exist but before any page window is made.
      if ((s->header.dwFlags & PSH_USECALLBACK) && s->header.pfnCallback) {
        s->header.pfnCallback(hwnd, PSCB_INITIALIZED, 0);
      }
      // Falls back to page 0 when the start page cannot be made; if that fails too, the dialog
      // ends with -1, which RunSheet returns as -1.
      if (!Activate(s, s->start) && !Activate(s, 0)) {
        EndDialog(hwnd, -1);
        return TRUE;
      }
      // Returning FALSE tells the dialog manager that focus was already set on the page's first
      // tab stop.
      if (HWND first = GetNextDlgTabItem(s->windows[s->current], nullptr, FALSE)) {
        SetFocus(first);
        return FALSE;
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (!s || hdr->idFrom != static_cast<UINT_PTR>(kTabId)) {
        return FALSE;
      }
      if (hdr->code == TCN_SELCHANGING) {
        // DWLP_MSGRESULT TRUE cancels the tab change while the current page refuses to be left.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, !MayLeave(s));
        return TRUE;
      }
      if (hdr->code == TCN_SELCHANGE) {
        Activate(s, static_cast<int>(SendDlgItemMessageW(hwnd, kTabId, TCM_GETCURSEL, 0, 0)));
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND:
      if (!s || HIWORD(wp) != BN_CLICKED) {
        return FALSE;
      }
      switch (LOWORD(wp)) {
        case IDOK:
          // OK ends the dialog with 1 only when every made page accepted PSN_APPLY; otherwise the
          // sheet stays open.
          if (Apply(s, true)) {
            EndDialog(hwnd, 1);
          }
          return TRUE;
        case kApplyId:
          Apply(s, false);
          return TRUE;
        case IDCANCEL:
          // A nonzero PSN_QUERYCANCEL answer keeps the sheet open; otherwise every made page gets
          // PSN_RESET (NotifyPage skips null windows) and the dialog ends with 0.
          if (s->current >= 0 && NotifyPage(s->windows[s->current], PSN_QUERYCANCEL)) {
            return TRUE;  // the page keeps the sheet open
          }
          for (HWND w : s->windows) {
            NotifyPage(w, PSN_RESET);
          }
          EndDialog(hwnd, 0);
          return TRUE;
        case IDHELP:
          if (s->current >= 0) {
            NotifyPage(s->windows[s->current], PSN_HELP);
          }
          return TRUE;
      }
      return FALSE;
    case PSM_CHANGED:
    case PSM_UNCHANGED: {
      // wParam is the page window; a window that is not one of this sheet's pages changes nothing.
      int i = IndexOfWindow(s, reinterpret_cast<HWND>(wp));
      if (i >= 0) {
        s->changed[i] = msg == PSM_CHANGED;
        UpdateButtons(s);
      }
      return TRUE;
    }
    case PSM_SETCURSEL: {
      int index = static_cast<int>(wp);
      // A page handle in lParam takes precedence over the index in wParam; the result is TRUE only
      // if the current page may be left and the target page can be made.
      if (lp) {
        auto it = std::find(s->pages.begin(), s->pages.end(), reinterpret_cast<HPROPSHEETPAGE>(lp));
        index = it == s->pages.end() ? -1 : static_cast<int>(it - s->pages.begin());
      }
      bool ok = index >= 0 && MayLeave(s) && Activate(s, index);
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, ok);
      return TRUE;
    }
    case PSM_PRESSBUTTON: {
      int id = wp == PSBTN_OK         ? IDOK
               : wp == PSBTN_CANCEL   ? IDCANCEL
               : wp == PSBTN_APPLYNOW ? kApplyId
               : wp == PSBTN_HELP     ? IDHELP
                                      : 0;
      if (id) {
        // Posted rather than sent, so the click runs after this message returns, through the same
        // WM_COMMAND path as a real click; an unknown button value does nothing.
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hwnd, id)));
      }
      return TRUE;
    }
    case PSM_APPLY:
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, Apply(s, false));
      return TRUE;
    case PSM_GETCURRENTPAGEHWND:
      SetWindowLongPtrW(
          hwnd, DWLP_MSGRESULT,
          reinterpret_cast<LONG_PTR>(s->current >= 0 ? s->windows[s->current] : nullptr));
      return TRUE;
    case PSM_GETTABCONTROL:
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(GetDlgItem(hwnd, kTabId)));
      return TRUE;
    case PSM_CANCELTOCLOSE:
      s->cancelToClose = true;
      EnableWindow(GetDlgItem(hwnd, IDCANCEL), FALSE);
      SetDlgItemTextW(hwnd, IDOK, u"Close");
      return TRUE;
    case PSM_RESTARTWINDOWS:
      // This flag and the reboot flag only take effect when RunSheet reads them after the dialog
      // ends.
      s->restart = true;
      return TRUE;
    case PSM_REBOOTSYSTEM:
      s->reboot = true;
      return TRUE;
    case PSM_SETTITLEW:
      SetWindowTextW(hwnd, reinterpret_cast<LPCWSTR>(lp));
      return TRUE;
    case PSM_QUERYSIBLINGS:
      for (HWND w : s->windows) {
        if (w && IsWindow(w)) {
          // The first page answering nonzero ends the loop and its answer becomes the result; 0
          // when none answers.
          if (LRESULT r = SendMessageW(w, PSM_QUERYSIBLINGS, wp, lp)) {
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, r);
            return TRUE;
          }
        }
      }
      return TRUE;
    case PSM_ADDPAGE: {
      auto p = reinterpret_cast<HPROPSHEETPAGE>(lp);
      // Only registered handles are accepted; the page is appended with no window and its tab at
      // the end, and is not activated.
      if (!LivePage(p)) {
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, FALSE);
        return TRUE;
      }
      s->pages.push_back(p);
      s->windows.push_back(nullptr);
      s->changed.push_back(false);
      AddTab(s, static_cast<int>(s->pages.size()) - 1);
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case PSM_REMOVEPAGE: {
      int index = static_cast<int>(wp);
      if (lp) {
        auto it = std::find(s->pages.begin(), s->pages.end(), reinterpret_cast<HPROPSHEETPAGE>(lp));
        index = it == s->pages.end() ? -1 : static_cast<int>(it - s->pages.begin());
      }
      if (index < 0 || index >= static_cast<int>(s->pages.size())) {
        return TRUE;
      }
      // The window goes first, then the same index leaves all three parallel vectors and the tab
      // strip, and the handle is released, so it is no longer valid afterwards.
      if (s->windows[index]) {
        DestroyWindow(s->windows[index]);
      }
      HPROPSHEETPAGE removed = s->pages[index];
      s->pages.erase(s->pages.begin() + index);
      s->windows.erase(s->windows.begin() + index);
      s->changed.erase(s->changed.begin() + index);
      SendDlgItemMessageW(hwnd, kTabId, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
      ReleasePage(removed);
      // When the shown page is removed, the page now at its index, or else the new last page, is
      // shown; with 3 pages and index 2 removed, min(2, 1) activates page 1, and with no pages
      // left Activate(-1) fails and current stays -1.
      if (s->current == index) {
        s->current = -1;
        Activate(s, std::min(index, static_cast<int>(s->pages.size()) - 1));
      } else if (s->current > index) {
        --s->current;
      }
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Takes ownership of the pages: every handle still in the sheet when the dialog ends is released,
// whatever the result; restart and reboot may be null.
INT_PTR RunSheet(const PROPSHEETHEADERW* header,
                 std::vector<HPROPSHEETPAGE> pages,
                 int start,
                 bool* restart,
                 bool* reboot) {
  Sheet s;
  s.header = *header;
  s.pages = std::move(pages);
  s.windows.assign(s.pages.size(), nullptr);
  s.changed.assign(s.pages.size(), false);
  s.start = start;
  // The frame holds the largest page, the tab strip and the buttons below.
  SIZE units{0, 0};
  // The frame is sized for the widest and the tallest template, in dialog units, which may come
  // from different pages.
  for (HPROPSHEETPAGE p : s.pages) {
    SIZE u;
    wstring caption;
    TemplateInfo(p->templ, p->templSize, &u, &caption);
    units.cx = std::max(units.cx, u.cx);
    units.cy = std::max(units.cy, u.cy);
  }
  // An integer resource id as caption gives an empty title; PSH_PROPTITLE then appends "
  // Properties".
  wstring title = header->pszCaption && !IS_INTRESOURCE(header->pszCaption)
                      ? wstring(header->pszCaption)
                      : wstring();
  if (header->dwFlags & PSH_PROPTITLE) {
    title += u" Properties";
  }
  bool hasHelp = (header->dwFlags & PSH_HASHELP) != 0;
  for (HPROPSHEETPAGE p : s.pages) {
    hasHelp = hasHelp || (p->Page()->dwFlags & PSP_HASHELP);
  }
  // For pages of 200 by 150 units: a frame 214 wide and 188 high (150 + 14 + 4 + 20), and a tab
  // control at 4,4 that is 206 by 164.
  short width = static_cast<short>(units.cx + 14);
  short height = static_cast<short>(units.cy + 14 + 4 + 20);
  TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_3DLOOK, 0,
                    0, width, height, title, WS_EX_CONTROLPARENT);
  t.Add(WC_TABCONTROLW, u"", kTabId, WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 4, 4,
        static_cast<short>(units.cx + 6), static_cast<short>(units.cy + 14));
  std::vector<std::pair<int, const char16_t*>> buttons = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
  if (!(header->dwFlags & PSH_NOAPPLYNOW)) {
    buttons.push_back({kApplyId, u"&Apply"});
  }
  if (hasHelp) {
    buttons.push_back({IDHELP, u"Help"});
  }
  // Buttons are 50 wide on a 54-unit pitch, right-aligned: width 214 with 3 buttons gives x = 214
  // - 4 - 162 + 4 = 52, so they sit at 52, 106 and 160 and the last ends 4 units from the edge.
  short x = static_cast<short>(width - 4 - static_cast<int>(buttons.size()) * 54 + 4);
  for (auto& [id, label] : buttons) {
    t.Add(0x80, label, static_cast<DWORD>(id),
          WS_VISIBLE | WS_TABSTOP | (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x,
          static_cast<short>(height - 18), 50, 14);
    x = static_cast<short>(x + 54);
  }
  INT_PTR r = DialogBoxIndirectParamW(header->hInstance, t.Get(), header->hwndParent, FrameProc,
                                      reinterpret_cast<LPARAM>(&s));
  for (HPROPSHEETPAGE p : s.pages) {
    ReleasePage(p);
  }
  if (restart) {
    *restart = s.restart;
  }
  if (reboot) {
    *reboot = s.reboot;
  }
  // Precedence of the result: a failed dialog gives -1, then reboot, then restart, then 1 if
  // anything was applied, otherwise 0.
  if (r < 0) {
    return -1;
  }
  if (s.reboot) {
    return ID_PSREBOOTSYSTEM;
  }
  if (s.restart) {
    return ID_PSRESTARTWINDOWS;
  }
  return s.applied ? 1 : 0;
}

}  // namespace plat::ui

using namespace plat;
using namespace plat::ui;

extern "C" HPROPSHEETPAGE WINAPI CreatePropertySheetPageW(LPCPROPSHEETPAGEW page) {
  // No trailer, so nothing follows the copied structure but zero padding up to
  // sizeof(PROPSHEETPAGEW).
  return MakePage(page, 0);
}

extern "C" BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  // Only handles still registered are accepted, so a handle already released fails with
  // ERROR_INVALID_HANDLE instead of being released twice.
  if (!LivePage(page)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ReleasePage(page);
  return TRUE;
}

extern "C" INT_PTR WINAPI PropertySheetW(LPCPROPSHEETHEADERW header) {
  // Accepts 1 to 100 pages and refuses modeless sheets.
  if (!header || header->dwSize < offsetof(PROPSHEETHEADERW, pfnCallback) || header->nPages == 0 ||
      header->nPages > 100 || (header->dwFlags & PSH_MODELESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::vector<HPROPSHEETPAGE> pages;
  for (UINT i = 0; i < header->nPages; ++i) {
    HPROPSHEETPAGE p = nullptr;
    if (header->dwFlags & PSH_PROPSHEETPAGE) {
      // The array is stepped by the first entry's dwSize, so entry i begins i * dwSize bytes after
      // ppsp.
      const auto* src =
          reinterpret_cast<const PROPSHEETPAGEW*>(reinterpret_cast<const BYTE*>(header->ppsp) +
                                                  static_cast<size_t>(i) * header->ppsp->dwSize);
      p = MakePage(src, 0);
    } else {
      // Caller handles are taken over as well: a later failure releases them along with pages made
      // here, and RunSheet releases them when the sheet ends.
      p = LivePage(header->phpage[i]) ? header->phpage[i] : nullptr;
    }
    if (!p) {
      for (HPROPSHEETPAGE made : pages) {
        ReleasePage(made);
      }
      return -1;
    }
    pages.push_back(p);
  }
  int start = static_cast<int>(header->nStartPage);
  if (header->dwFlags & PSH_USEPSTARTPAGE) {
    // The start page named by its title (or a string resource id).
    start = 0;
    // Null or an integer resource id matches nothing and leaves page 0; the loop does not stop at
    // a match, so the last page with that title wins.
    for (size_t i = 0;
         header->pStartPage && !IS_INTRESOURCE(header->pStartPage) && i < pages.size(); ++i) {
      if (pages[i]->title == header->pStartPage) {
        start = static_cast<int>(i);
      }
    }
  }
  // An nStartPage out of range is caught by WM_INITDIALOG, which falls back to page 0.
  return RunSheet(header, std::move(pages), start, nullptr, nullptr);
}
