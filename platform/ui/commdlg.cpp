// The common dialogs, each a dialog of its own made from a template in
// memory: opening and saving a file (the machine's folders through the file
// functions), choosing a colour and choosing a font (the installed families).
// Hooks and custom templates are not provided: asking for them fails with
// CDERR_NOTEMPLATE / CDERR_DIALOGFAILURE instead of being ignored.
#include <commdlg.h>
#include <errhandlingapi.h>
#include <fileapi.h>
#include <processenv.h>

#include <algorithm>
#include <cstddef>

#include "fonts/fonts.h"
#include "ui/ui_internal.h"

namespace plat::ui {
namespace {

// Error code for the calling thread, read by CommDlgExtendedError. Each entry point sets it to 0
// on entry, so a call that succeeds, or one the user cancels, leaves 0.
thread_local DWORD tDialogError = 0;

// Control ids of the platform's file dialog (dlgs.h).
constexpr int kPath = 0x0440;
constexpr int kList = 0x0460;
constexpr int kTypes = 0x0470;
constexpr int kName = 0x0480;

// State shared between RunFileDialog and FileProc through DWLP_USER. It lives on RunFileDialog's
// stack for the whole modal loop. dir has no trailing backslash, except at a drive root such as
// "C:\".
struct FileDialog {
  OPENFILENAMEW* ofn = nullptr;
  bool save = false;
  wstring dir;
  std::vector<std::pair<wstring, wstring>> filters;  // description, patterns
  // Entry i says whether list box row i is a bracketed folder. FillList rebuilds it together with
  // the rows, so the same index can be used for both.
  std::vector<bool> isFolder;
};

// "Text files\0*.txt;*.log\0All\0*.*\0\0" as pairs.
std::vector<std::pair<wstring, wstring>> ParseFilters(LPCWSTR f) {
  // Walks a list of strings, each ended by a null, with the whole list ended by an empty string.
  // Each description is followed by its pattern. The example above yields two pairs, ("Text
  // files", "*.txt;*.log") and ("All", "*.*").
  std::vector<std::pair<wstring, wstring>> out;
  while (f && *f) {
    wstring description(f);
    f += description.size() + 1;
    // A description with no pattern after it ends the walk and is dropped.
    if (!*f) {
      break;
    }
    wstring pattern(f);
    f += pattern.size() + 1;
    out.push_back({description, pattern});
  }
  // A null or empty filter gives one catch-all entry, so filters is never empty. FillList and
  // WM_INITDIALOG rely on this when they use size() - 1.
  if (out.empty()) {
    out.push_back({u"All files", u"*.*"});
  }
  return out;
}

// Splits patterns on ';' and compares each piece with the name, both case-folded. "*.*" and "*"
// match anything. "*suffix" matches any name ending in suffix. Any other piece must equal the name
// exactly. For example, "Notes.TXT" against "*.txt;*.log" matches on the first piece.
bool Matches(const wstring& name, const wstring& patterns) {
  size_t start = 0;
  // Using <= lets an empty piece after a trailing ';' still be examined. The loop actually ends at
  // the npos break.
  while (start <= patterns.size()) {
    size_t end = patterns.find(u';', start);
    wstring p =
        FoldCase(patterns.substr(start, end == wstring::npos ? wstring::npos : end - start));
    wstring n = FoldCase(name);
    if (p == u"*.*" || p == u"*") {
      return true;
    }
    // The length check keeps n.size() - (p.size() - 1) from wrapping around before the suffix
    // comparison.
    if (p.size() > 1 && p[0] == u'*' && n.size() >= p.size() - 1 &&
        n.compare(n.size() - (p.size() - 1), wstring::npos, p.substr(1)) == 0) {
      return true;
    }
    if (p == n) {
      return true;
    }
    if (end == wstring::npos) {
      break;
    }
    start = end + 1;
  }
  return false;
}

DWORD Attributes(const wstring& path) {
  return GetFileAttributesW(path.c_str());
}

// A name with a drive colon at index 1, or one starting with a backslash, is already absolute and
// is returned as is. Otherwise exactly one backslash joins the two. Join("C:\Docs", "a.txt") gives
// "C:\Docs\a.txt", and Join("C:\", "a.txt") gives "C:\a.txt".
wstring Join(const wstring& dir, const wstring& name) {
  if (name.size() > 1 && (name[1] == u':' || name[0] == u'\\')) {
    return name;
  }
  return dir.empty() || dir.back() == u'\\' ? dir + name : dir + u"\\" + name;
}

// Cuts at the last backslash. A cut at index 2 or earlier keeps three characters, so the root
// keeps its backslash: "C:\Docs" gives "C:\", and "C:\Docs\Sub" gives "C:\Docs". A string with no
// backslash is returned unchanged.
wstring Parent(const wstring& dir) {
  size_t at = dir.find_last_of(u'\\');
  if (at == wstring::npos) {
    return dir;
  }
  return at <= 2 ? dir.substr(0, 3) : dir.substr(0, at);
}

// Rebuilds the list for dir under the filter chosen in kTypes. Folders come first, then matching
// files, each group sorted by case-folded name, with folders shown in brackets. It reads the combo
// selection, so the combo must be filled first.
void FillList(HWND dlg, FileDialog* d) {
  HWND list = GetDlgItem(dlg, kList);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  d->isFolder.clear();
  SetDlgItemTextW(dlg, kPath, d->dir.c_str());
  // CB_GETCURSEL gives -1 when nothing is selected. The max and clamp below turn any result into a
  // valid filters index.
  int type = static_cast<int>(SendDlgItemMessageW(dlg, kTypes, CB_GETCURSEL, 0, 0));
  wstring patterns = d->filters[std::clamp<size_t>(static_cast<size_t>(std::max(type, 0)), 0,
                                                   d->filters.size() - 1)]
                         .second;
  std::vector<wstring> folders, files;
  WIN32_FIND_DATAW fd;
  // Searching "dir\*" returns every entry. Only files are then filtered with Matches; folders are
  // always listed.
  HANDLE h = FindFirstFileW(Join(d->dir, u"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      wstring name(fd.cFileName);
      // The search's own "." and ".." are skipped. A ".." row is added below only when it leads
      // somewhere.
      if (name == u"." || name == u"..") {
        continue;
      }
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        folders.push_back(name);
      } else if (Matches(name, patterns)) {
        files.push_back(name);
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  auto byName = [](const wstring& a, const wstring& b) { return FoldCase(a) < FoldCase(b); };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  // A dir longer than three characters is not a drive root like "C:\", so a ".." row goes at the
  // top.
  if (d->dir.size() > 3) {
    folders.insert(folders.begin(), u"..");
  }
  for (auto& f : folders) {
    wstring shown = u"[" + f + u"]";
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
    d->isFolder.push_back(true);
  }
  for (auto& f : files) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
    d->isFolder.push_back(false);
  }
}

// Returns the row's text, with the brackets stripped from folder rows: "[Docs]" gives "Docs". A
// length of zero or less, which includes LB_ERR, gives an empty string.
wstring ItemName(HWND dlg, FileDialog* d, int index) {
  LRESULT len = SendDlgItemMessageW(dlg, kList, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (len <= 0) {
    return {};
  }
  wstring text(static_cast<size_t>(len), u'\0');
  SendDlgItemMessageW(dlg, kList, LB_GETTEXT, static_cast<WPARAM>(index),
                      reinterpret_cast<LPARAM>(text.data()));
  if (d->isFolder[static_cast<size_t>(index)]) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

// ".." moves to the parent; any other name is joined to dir, and an absolute name is kept as
// typed. The move happens only if the target exists and is a directory. It then clears the name
// box and refills the list. It returns false for files and missing paths, which is how Accept
// tells a folder from a file name.
bool Enter(HWND dlg, FileDialog* d, const wstring& name) {
  wstring target = name == u".." ? Parent(d->dir) : Join(d->dir, name);
  DWORD a = Attributes(target);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  d->dir = target;
  SetDlgItemTextW(dlg, kName, u"");
  FillList(dlg, d);
  return true;
}

// The OK button: a folder is entered; a file name is checked as the flags
// ask and handed back.
void Accept(HWND dlg, FileDialog* d) {
  WCHAR buffer[MAX_PATH * 2];
  GetDlgItemTextW(dlg, kName, buffer, MAX_PATH * 2);
  wstring name(buffer);
  // Trailing spaces are trimmed so that "a.txt  " names the same file as "a.txt".
  while (!name.empty() && name.back() == u' ') {
    name.pop_back();
  }
  // An empty name does nothing. A name that turns out to be a folder is entered, and the dialog
  // stays open.
  if (name.empty() || Enter(dlg, d, name)) {
    return;
  }
  OPENFILENAMEW* ofn = d->ofn;
  wstring path = Join(d->dir, name);
  size_t slash = path.find_last_of(u'\\');
  wstring file = path.substr(slash + 1);
  // The default extension is added only when the file part has no dot: "report" with "txt" becomes
  // "report.txt", while "report.v2" is left as is.
  if (file.find(u'.') == wstring::npos && ofn->lpstrDefExt && *ofn->lpstrDefExt) {
    path += u"." + wstring(ofn->lpstrDefExt);
    file += u"." + wstring(ofn->lpstrDefExt);
  }
  wstring folder = path.substr(0, slash);
  // For "C:\a.txt" the folder is "C:". A backslash is added so that the drive's root is queried,
  // since "C:" alone names that drive's current directory.
  DWORD folderAttributes = Attributes(folder.size() == 2 ? folder + u"\\" : folder);
  bool folderExists =
      folderAttributes != INVALID_FILE_ATTRIBUTES && (folderAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // This is true for any existing entry, folders included.
  bool exists = Attributes(path) != INVALID_FILE_ATTRIBUTES;
  wstring caption =
      ofn->lpstrTitle ? wstring(ofn->lpstrTitle) : wstring(d->save ? u"Save As" : u"Open");
  // The checks run in this order: folder exists; file exists (open only); create prompt (open
  // only); overwrite prompt (save only). A failed check or a "No" answer returns and leaves the
  // dialog open, so the user can change the name.
  if ((ofn->Flags & OFN_PATHMUSTEXIST) && !folderExists) {
    MessageBoxW(dlg, (path + u"\nPath does not exist.\nCheck the path and try again.").c_str(),
                caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (!d->save && (ofn->Flags & OFN_FILEMUSTEXIST) && !exists) {
    MessageBoxW(
        dlg, (file + u"\nFile not found.\nPlease verify the correct file name was given.").c_str(),
        caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (!d->save && (ofn->Flags & OFN_CREATEPROMPT) && !exists &&
      MessageBoxW(dlg, (file + u"\nThis file does not exist.\nDo you want to create it?").c_str(),
                  caption.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return;
  }
  if (d->save && (ofn->Flags & OFN_OVERWRITEPROMPT) && exists &&
      MessageBoxW(dlg, (file + u" already exists.\nDo you want to replace it?").c_str(),
                  caption.c_str(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
    return;
  }
  // nMaxFile counts characters including the terminator, so a path of 300 characters needs 301. A
  // shorter buffer ends the dialog with FALSE and FNERR_BUFFERTOOSMALL.
  if (path.size() + 1 > ofn->nMaxFile) {
    // Too small: the first two bytes of the buffer get the size needed.
    if (ofn->nMaxFile >= 1) {
      ofn->lpstrFile[0] = static_cast<WCHAR>(path.size() + 1);
    }
    tDialogError = FNERR_BUFFERTOOSMALL;
    EndDialog(dlg, FALSE);
    return;
  }
  std::copy(path.begin(), path.end(), ofn->lpstrFile);
  ofn->lpstrFile[path.size()] = 0;
  // Offsets into lpstrFile: for "C:\Docs\a.txt", nFileOffset is 8 and nFileExtension is 10, the
  // 't' after the last dot. Without a dot, nFileExtension points at the terminator.
  ofn->nFileOffset = static_cast<WORD>(slash + 1);
  size_t dot = file.find_last_of(u'.');
  ofn->nFileExtension = static_cast<WORD>(dot == wstring::npos ? path.size() : slash + 1 + dot + 1);
  // The title is written only if it fits with its terminator; otherwise the caller's buffer is
  // left untouched.
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > file.size()) {
    std::copy(file.begin(), file.end(), ofn->lpstrFileTitle);
    ofn->lpstrFileTitle[file.size()] = 0;
  }
  // nFilterIndex is 1-based, so combo row 0 is reported as 1.
  ofn->nFilterIndex = static_cast<DWORD>(SendDlgItemMessageW(dlg, kTypes, CB_GETCURSEL, 0, 0) + 1);
  if (!(ofn->Flags & OFN_NOCHANGEDIR)) {
    SetCurrentDirectoryW(folder.size() == 2 ? (folder + u"\\").c_str() : folder.c_str());
  }
  tDialogError = 0;
  EndDialog(dlg, TRUE);
}

// The FileDialog pointer is fetched from DWLP_USER on every message. WM_INITDIALOG stores it there
// from the parameter RunFileDialog passes.
INT_PTR CALLBACK FileProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = reinterpret_cast<FileDialog*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      d = reinterpret_cast<FileDialog*>(lp);
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      for (auto& [description, pattern] : d->filters) {
        SendDlgItemMessageW(dlg, kTypes, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(description.c_str()));
      }
      // nFilterIndex is 1-based and 0 picks the first filter. An index past the end selects the
      // last filter.
      DWORD index = d->ofn->nFilterIndex ? d->ofn->nFilterIndex - 1 : 0;
      SendDlgItemMessageW(dlg, kTypes, CB_SETCURSEL, std::min<size_t>(index, d->filters.size() - 1),
                          0);
      // An initial file name containing a backslash is split in two. The folder part becomes dir
      // only when lpstrInitialDir is null, and slash == 2 keeps a root as "C:\". For
      // "C:\Docs\a.txt" this gives dir "C:\Docs" and name "a.txt".
      if (d->ofn->lpstrFile && d->ofn->lpstrFile[0]) {
        wstring initial(d->ofn->lpstrFile);
        size_t slash = initial.find_last_of(u'\\');
        if (slash != wstring::npos) {
          if (!d->ofn->lpstrInitialDir) {
            d->dir = initial.substr(0, slash == 2 ? 3 : slash);
          }
          initial = initial.substr(slash + 1);
        }
        SetDlgItemTextW(dlg, kName, initial.c_str());
      }
      // This must come after CB_SETCURSEL, because FillList reads the chosen filter.
      FillList(dlg, d);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          Accept(dlg, d);
          return TRUE;
        case IDCANCEL:
          tDialogError = 0;
          EndDialog(dlg, FALSE);
          return TRUE;
        case kTypes:
          if (HIWORD(wp) == CBN_SELCHANGE) {
            FillList(dlg, d);
          }
          return TRUE;
        // A single click on a file copies its name into the name box, while a single click on a
        // folder does nothing. A double click enters a folder, or copies a file's name and accepts
        // it at once.
        case kList: {
          int index = static_cast<int>(SendDlgItemMessageW(dlg, kList, LB_GETCURSEL, 0, 0));
          if (index < 0) {
            return TRUE;
          }
          wstring name = ItemName(dlg, d, index);
          if (HIWORD(wp) == LBN_SELCHANGE && !d->isFolder[static_cast<size_t>(index)]) {
            SetDlgItemTextW(dlg, kName, name.c_str());
          } else if (HIWORD(wp) == LBN_DBLCLK) {
            if (d->isFolder[static_cast<size_t>(index)]) {
              Enter(dlg, d, name);
            } else {
              SetDlgItemTextW(dlg, kName, name.c_str());
              Accept(dlg, d);
            }
          }
          return TRUE;
        }
      }
      return FALSE;
  }
  return FALSE;
}

// Checks the structure and its flags, builds the dialog in memory and runs it modally. The size
// check accepts both the full structure and the shorter one that ends before pvReserved. The
// result is TRUE only when Accept ended the dialog with TRUE. Cancel and a too-small buffer give
// FALSE, and a negative result from DialogBoxIndirectParamW means the dialog could not be created.
BOOL RunFileDialog(LPOPENFILENAMEW ofn, bool save) {
  tDialogError = 0;
  if (!ofn || (ofn->lStructSize != sizeof(OPENFILENAMEW) &&
               ofn->lStructSize != offsetof(OPENFILENAMEW, pvReserved))) {
    tDialogError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  // Hooks and multiple selection report CDERR_DIALOGFAILURE; template flags alone report
  // CDERR_NOTEMPLATE.
  if (ofn->Flags & (OFN_ENABLETEMPLATE | 0x80 /* OFN_ENABLETEMPLATEHANDLE */ | OFN_ENABLEHOOK |
                    OFN_ALLOWMULTISELECT)) {
    tDialogError = (ofn->Flags & OFN_ENABLEHOOK) || (ofn->Flags & OFN_ALLOWMULTISELECT)
                       ? CDERR_DIALOGFAILURE
                       : CDERR_NOTEMPLATE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    tDialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
  FileDialog d;
  d.ofn = ofn;
  d.save = save;
  d.filters = ParseFilters(ofn->lpstrFilter);
  WCHAR current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  d.dir = ofn->lpstrInitialDir && *ofn->lpstrInitialDir ? wstring(ofn->lpstrInitialDir)
                                                        : wstring(current);
  // A trailing backslash is dropped except at a root like "C:\" (three characters), matching the
  // form Join and Parent produce.
  if (d.dir.size() > 3 && d.dir.back() == u'\\') {
    d.dir.pop_back();
  }
  wstring caption =
      ofn->lpstrTitle ? wstring(ofn->lpstrTitle) : wstring(save ? u"Save As" : u"Open");
  TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 280, 164,
                    caption);
  t.Add(0x82, save ? u"Save &in:" : u"Look &in:", 0xFFFF, WS_VISIBLE, 7, 9, 40, 8);
  t.Add(0x82, u"", kPath, WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_SUNKEN, 50, 7, 223, 12);
  t.Add(0x83, u"", kList, WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 7, 24, 266,
        88);
  t.Add(0x82, u"File &name:", 0xFFFF, WS_VISIBLE, 7, 120, 50, 8);
  t.Add(0x81, u"", kName, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 60, 118, 156, 12);
  t.Add(0x82, save ? u"Save as &type:" : u"Files of &type:", 0xFFFF, WS_VISIBLE, 7, 140, 50, 8);
  t.Add(0x85, u"", kTypes, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 60, 138, 156, 60);
  t.Add(0x80, save ? u"&Save" : u"&Open", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 223,
        117, 50, 14);
  t.Add(0x80, u"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 223, 137, 50, 14);
  // &d is valid here because the call does not return until the dialog has ended.
  INT_PTR r = DialogBoxIndirectParamW(ofn->hInstance, t.Get(), ofn->hwndOwner, FileProc,
                                      reinterpret_cast<LPARAM>(&d));
  if (r < 0) {
    tDialogError = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  return r == TRUE;
}

// ---- Colour ----

constexpr COLORREF kBasicColours[16] = {
    RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
    RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
    RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};
// The 16 swatch buttons use ids kSwatch to kSwatch + 15, in kBasicColours order.
constexpr int kSwatch = 0x2D0;
constexpr int kRed = 0x2C2, kGreen = 0x2C3, kBlue = 0x2C4, kSample = 0x2C5;

// Reads the three boxes, clamping each to 255, so "300" gives 255. The ok flag is never checked,
// so a box whose text can't be read contributes whatever GetDlgItemInt returns.
COLORREF ColourOf(HWND dlg) {
  BOOL ok;
  auto part = [&](int id) {
    return static_cast<BYTE>(std::min<UINT>(255, GetDlgItemInt(dlg, id, &ok, FALSE)));
  };
  return RGB(part(kRed), part(kGreen), part(kBlue));
}

// Setting the boxes' text sends EN_CHANGE, which also repaints the sample.
void ShowColour(HWND dlg, COLORREF c) {
  SetDlgItemInt(dlg, kRed, GetRValue(c), FALSE);
  SetDlgItemInt(dlg, kGreen, GetGValue(c), FALSE);
  SetDlgItemInt(dlg, kBlue, GetBValue(c), FALSE);
}

INT_PTR CALLBACK ColourProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* cc = reinterpret_cast<CHOOSECOLORW*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      cc = reinterpret_cast<CHOOSECOLORW*>(lp);
      for (int id : {kRed, kGreen, kBlue}) {
        // A three-digit limit allows up to 999; ColourOf clamps the result.
        SendDlgItemMessageW(dlg, id, EM_LIMITTEXT, 3, 0);
      }
      // Without CC_RGBINIT the dialog starts at black.
      ShowColour(dlg, (cc->Flags & CC_RGBINIT) ? cc->rgbResult : 0);
      return TRUE;
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      // Only the sample and the swatches are owner-drawn. Any other id is a swatch, indexed by its
      // offset from kSwatch.
      COLORREF c = dis->CtlID == static_cast<UINT>(kSample) ? ColourOf(dlg)
                                                            : kBasicColours[dis->CtlID - kSwatch];
      Fill(dis->hDC, dis->rcItem, c);
      Bevel(dis->hDC, dis->rcItem, false, true);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wp);
      if (id >= kSwatch && id < kSwatch + 16) {
        ShowColour(dlg, kBasicColours[id - kSwatch]);
        InvalidateRect(GetDlgItem(dlg, kSample), nullptr, TRUE);
      } else if ((id == kRed || id == kGreen || id == kBlue) && HIWORD(wp) == EN_CHANGE) {
        InvalidateRect(GetDlgItem(dlg, kSample), nullptr, TRUE);
      } else if (id == IDOK) {
        // The caller's rgbResult is written only on OK.
        cc->rgbResult = ColourOf(dlg);
        EndDialog(dlg, TRUE);
      } else if (id == IDCANCEL) {
        EndDialog(dlg, FALSE);
      }
      return TRUE;
    }
  }
  return FALSE;
}

// ---- Font ----

constexpr int kFaces = 0x470, kStyles = 0x471, kSizes = 0x472, kFontSample = 0x444;
// The candidate sizes, which ChooseFontW narrows under CF_LIMITSIZE.
constexpr int kPointSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
// A row index encodes the style as (bold ? 2 : 0) + (italic ? 1 : 0). Chosen and WM_INITDIALOG
// both depend on this order.
constexpr const char16_t* kStyleNames[] = {u"Regular", u"Italic", u"Bold", u"Bold Italic"};

// faces and sizes are stored in the same order as the list rows, so a selection index maps
// straight into them.
struct FontDialog {
  CHOOSEFONTW* cf = nullptr;
  std::vector<wstring> faces;
  std::vector<int> sizes;
  HFONT sample = nullptr;
};

// Builds a LOGFONTW from the three list selections, defaulting to 10 points when no size is
// chosen. The negative height is the character height in pixels, points * dpi / 72: 12 points at
// 96 dpi gives -16. The printer's dpi is used only with CF_PRINTERFONTS and an hDC.
LOGFONTW Chosen(HWND dlg, FontDialog* d, int* points) {
  LOGFONTW lf{};
  int face = static_cast<int>(SendDlgItemMessageW(dlg, kFaces, LB_GETCURSEL, 0, 0));
  int style = static_cast<int>(SendDlgItemMessageW(dlg, kStyles, LB_GETCURSEL, 0, 0));
  int size = static_cast<int>(SendDlgItemMessageW(dlg, kSizes, LB_GETCURSEL, 0, 0));
  *points = size >= 0 ? d->sizes[static_cast<size_t>(size)] : 10;
  int dpi =
      (d->cf->Flags & CF_PRINTERFONTS) && d->cf->hDC ? GetDeviceCaps(d->cf->hDC, LOGPIXELSY) : 96;
  lf.lfHeight = -MulDiv(*points, dpi, 72);
  lf.lfWeight = style >= 2 ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = style == 1 || style == 3;
  lf.lfCharSet = DEFAULT_CHARSET;
  if (face >= 0) {
    const wstring& name = d->faces[static_cast<size_t>(face)];
    // The name is cut to LF_FACESIZE - 1 characters. The zeroed lf supplies the terminator.
    std::copy_n(name.data(), std::min<size_t>(name.size(), LF_FACESIZE - 1), lf.lfFaceName);
  }
  return lf;
}

INT_PTR CALLBACK FontProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = reinterpret_cast<FontDialog*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      d = reinterpret_cast<FontDialog*>(lp);
      for (auto& f : d->faces) {
        SendDlgItemMessageW(dlg, kFaces, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
      }
      for (auto* s : kStyleNames) {
        SendDlgItemMessageW(dlg, kStyles, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      }
      for (int s : d->sizes) {
        wstring text = FromUtf8(std::to_string(s));
        SendDlgItemMessageW(dlg, kSizes, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      }
      int face = 0, style = 0, size = 0;
      // The caller's LOGFONTW is read only under CF_INITTOLOGFONTSTRUCT. A face not found in the
      // list falls back to the first row.
      const LOGFONTW* lf = d->cf->lpLogFont;
      if (d->cf->Flags & CF_INITTOLOGFONTSTRUCT) {
        LRESULT f = SendDlgItemMessageW(dlg, kFaces, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                        reinterpret_cast<LPARAM>(lf->lfFaceName));
        face = f >= 0 ? static_cast<int>(f) : 0;
        style = (lf->lfWeight >= FW_BOLD ? 2 : 0) + (lf->lfItalic ? 1 : 0);
        // The height is turned into points at 96 dpi whatever its sign: -16 and 16 both give 12,
        // and 0 gives 10.
        int points = lf->lfHeight < 0 ? MulDiv(-lf->lfHeight, 72, 96)
                     : lf->lfHeight   ? MulDiv(lf->lfHeight, 72, 96)
                                      : 10;
        // Picks the nearest listed size. On a tie the earlier size wins because of the strict <,
        // so 13 selects 12 rather than 14.
        for (size_t i = 0; i < d->sizes.size(); ++i) {
          if (std::abs(d->sizes[i] - points) <
              std::abs(d->sizes[static_cast<size_t>(size)] - points)) {
            size = static_cast<int>(i);
          }
        }
      }
      SendDlgItemMessageW(dlg, kFaces, LB_SETCURSEL, static_cast<WPARAM>(face), 0);
      SendDlgItemMessageW(dlg, kStyles, LB_SETCURSEL, static_cast<WPARAM>(style), 0);
      SendDlgItemMessageW(dlg, kSizes, LB_SETCURSEL, static_cast<WPARAM>(size), 0);
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      int points;
      LOGFONTW lf = Chosen(dlg, d, &points);
      // The preview is always sized at 96 dpi. The font is created for each paint and deleted
      // afterwards.
      lf.lfHeight = -MulDiv(points, 96, 72);
      HFONT font = CreateFontIndirectW(&lf);
      Fill(dis->hDC, dis->rcItem, SysColor(COLOR_BTNFACE));
      Bevel(dis->hDC, dis->rcItem, false, false);
      DrawTextIn(dis->hDC, u"AaBbYyZz", dis->rcItem, DT_SINGLELINE | DT_CENTER | DT_VCENTER,
                 d->cf->rgbColors, font);
      DeleteObject(font);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        int points;
        *d->cf->lpLogFont = Chosen(dlg, d, &points);
        d->cf->iPointSize = points * 10;
        LOGFONTW& lf = *d->cf->lpLogFont;
        d->cf->nFontType = static_cast<WORD>(
            SCREEN_FONTTYPE | (lf.lfWeight >= FW_BOLD ? BOLD_FONTTYPE : REGULAR_FONTTYPE) |
            (lf.lfItalic ? ITALIC_FONTTYPE : 0));
        EndDialog(dlg, TRUE);
      } else if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, FALSE);
      } else if (HIWORD(wp) == LBN_SELCHANGE) {
        InvalidateRect(GetDlgItem(dlg, kFontSample), nullptr, TRUE);
      }
      return TRUE;
  }
  return FALSE;
}

}  // namespace
}  // namespace plat::ui

using namespace plat;
using namespace plat::ui;

extern "C" BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW ofn) {
  return RunFileDialog(ofn, false);
}

extern "C" BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW ofn) {
  return RunFileDialog(ofn, true);
}

extern "C" BOOL WINAPI ChooseColorW(LPCHOOSECOLORW cc) {
  tDialogError = 0;
  if (!cc || cc->lStructSize != sizeof(CHOOSECOLORW)) {
    tDialogError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  // A hook reports CDERR_DIALOGFAILURE; the template flags alone report CDERR_NOTEMPLATE.
  if (cc->Flags & (CC_ENABLEHOOK | 0x20 | 0x40)) {  // hooks and templates
    tDialogError = (cc->Flags & CC_ENABLEHOOK) ? CDERR_DIALOGFAILURE : CDERR_NOTEMPLATE;
    return FALSE;
  }
  if (!cc->lpCustColors) {
    tDialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
  TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 170, 130,
                    u"Color");
  t.Add(0x82, u"&Basic colors:", 0xFFFF, WS_VISIBLE, 7, 6, 100, 8);
  // The swatches form two rows of eight: i % 8 gives the column and i / 8 the row, so i = 9 sits
  // at x 27, y 33.
  for (int i = 0; i < 16; ++i) {
    t.Add(0x80, u"", static_cast<DWORD>(kSwatch + i), WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
          static_cast<short>(7 + (i % 8) * 20), static_cast<short>(17 + (i / 8) * 16), 16, 12);
  }
  t.Add(0x82, u"&Red:", 0xFFFF, WS_VISIBLE, 7, 56, 30, 8);
  t.Add(0x81, u"", kRed, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_NUMBER, 40, 54, 30, 12);
  t.Add(0x82, u"&Green:", 0xFFFF, WS_VISIBLE, 7, 72, 30, 8);
  t.Add(0x81, u"", kGreen, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_NUMBER, 40, 70, 30, 12);
  t.Add(0x82, u"Bl&ue:", 0xFFFF, WS_VISIBLE, 7, 88, 30, 8);
  t.Add(0x81, u"", kBlue, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_NUMBER, 40, 86, 30, 12);
  t.Add(0x82, u"", kSample, WS_VISIBLE | SS_OWNERDRAW, 90, 54, 70, 44);
  t.Add(0x80, u"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 56, 108, 50, 14);
  t.Add(0x80, u"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 112, 108, 50, 14);
  INT_PTR r = DialogBoxIndirectParamW(nullptr, t.Get(), cc->hwndOwner, ColourProc,
                                      reinterpret_cast<LPARAM>(cc));
  if (r < 0) {
    tDialogError = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  return r == TRUE;
}

extern "C" BOOL WINAPI ChooseFontW(LPCHOOSEFONTW cf) {
  tDialogError = 0;
  if (!cf || cf->lStructSize != sizeof(CHOOSEFONTW)) {
    tDialogError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (cf->Flags & (CF_ENABLEHOOK | 0x10 | 0x20)) {  // hooks and templates
    tDialogError = (cf->Flags & CF_ENABLEHOOK) ? CDERR_DIALOGFAILURE : CDERR_NOTEMPLATE;
    return FALSE;
  }
  if (!cf->lpLogFont) {
    tDialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
  FontDialog d;
  d.cf = cf;
  // An empty family list fails with CFERR_NOFONTS before any dialog is shown.
  d.faces = fonts::FamilyNames();
  std::sort(d.faces.begin(), d.faces.end(),
            [](auto& a, auto& b) { return FoldCase(a) < FoldCase(b); });
  if (d.faces.empty()) {
    tDialogError = CFERR_NOFONTS;
    return FALSE;
  }
  for (int s : kPointSizes) {
    // Under CF_LIMITSIZE only sizes within [nSizeMin, nSizeMax] are kept: 10 to 14 keeps 10, 11,
    // 12 and 14.
    if (!(cf->Flags & CF_LIMITSIZE) || (s >= cf->nSizeMin && s <= cf->nSizeMax)) {
      d.sizes.push_back(s);
    }
  }
  // If the limits exclude every listed size, the only size offered is nSizeMin (at least 1), so
  // sizes is never empty.
  if (d.sizes.empty()) {
    d.sizes.push_back(std::max(1, cf->nSizeMin));
  }
  TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 250, 150,
                    u"Font");
  t.Add(0x82, u"&Font:", 0xFFFF, WS_VISIBLE, 7, 6, 100, 8);
  t.Add(0x83, u"", kFaces, WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 7, 16,
        110, 80);
  t.Add(0x82, u"Font st&yle:", 0xFFFF, WS_VISIBLE, 122, 6, 60, 8);
  t.Add(0x83, u"", kStyles, WS_VISIBLE | WS_TABSTOP | WS_BORDER | LBS_NOTIFY, 122, 16, 64, 50);
  t.Add(0x82, u"&Size:", 0xFFFF, WS_VISIBLE, 191, 6, 40, 8);
  t.Add(0x83, u"", kSizes, WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 191, 16,
        52, 80);
  t.Add(0x82, u"", kFontSample, WS_VISIBLE | SS_OWNERDRAW, 7, 102, 180, 40);
  t.Add(0x80, u"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 193, 108, 50, 14);
  t.Add(0x80, u"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 193, 128, 50, 14);
  INT_PTR r = DialogBoxIndirectParamW(cf->hInstance, t.Get(), cf->hwndOwner, FontProc,
                                      reinterpret_cast<LPARAM>(&d));
  if (r < 0) {
    tDialogError = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  return r == TRUE;
}

// Reports the code left by the last common dialog call made on this thread.
extern "C" DWORD WINAPI CommDlgExtendedError(void) {
  return tDialogError;
}
