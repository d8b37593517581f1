// Property sheets and the Common Property Sheet UI driven by synthesized
// input: the PSN_* notifications pages get, the results that reach the
// groups, help; and the common dialogs.
#include <commdlg.h>
#include <compstui.h>
#include <gtest/gtest.h>
#include <htmlhelp.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/paths_fixture.h"
#include "ui/ui_host.h"

namespace plat {
namespace {

// The module holding the demo dialogs (libxluidemo.so beside the test program).
HMODULE DemoModule() {
  // Loaded once on first call; every later call returns the same handle.
  static HMODULE module = LoadLibraryW(u"xluidemo.dll");
  return module;
}

// Dialog template resource ids of the two demo pages in that module.
constexpr int kPage1 = 102;
constexpr int kPage2 = 103;

// Every page and group callback appends here; tests compare the whole sequence, and SetUp clears
// it.
std::vector<std::string> gLog;

// The first page has the name box.
std::string Name(HWND page) {
  // Anything without control 201 is reported as the second page.
  return GetDlgItem(page, 201) ? "first" : "second";
}

INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      // lParam is the page's PROPSHEETPAGEW; pages of the Common Property
      // Sheet UI find a PSPINFO right after it.
      auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(lp);
      // Kept so PSN_APPLY can reach the page's lParam and whatever the sheet placed after the
      // structure.
      SetWindowLongPtrW(page, DWLP_USER, lp);
      gLog.push_back(Name(page) + " init " + std::to_string(psp->lParam));
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == 201 && HIWORD(wp) == EN_CHANGE) {
        // Marks this page changed, which is what enables the sheet's Apply button.
        PropSheet_Changed(GetParent(page), page);
      }
      return TRUE;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      std::string who = Name(page);
      switch (hdr->code) {
        case PSN_SETACTIVE:
          gLog.push_back(who + " setactive");
          return TRUE;
        case PSN_KILLACTIVE: {
          WCHAR text[32] = {};
          GetDlgItemTextW(page, 201, text, 32);
          // Only the exact text "bad" refuses; the nonzero DWLP_MSGRESULT keeps the user on this
          // page.
          bool bad = std::u16string(text) == u"bad";
          gLog.push_back(who + (bad ? " killactive refused" : " killactive"));
          SetWindowLongPtrW(page, DWLP_MSGRESULT, bad);
          return TRUE;
        }
        case PSN_APPLY: {
          gLog.push_back(who + " apply");
          auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(GetWindowLongPtrW(page, DWLP_USER));
          // 77 marks the driver's pages; they report CPSUI_OK to their group, which arrives there
          // as PROPSHEETUI_REASON_SET_RESULT and is logged as "driver result 1".
          if (psp->lParam == 77) {
            auto* info = reinterpret_cast<PSPINFO*>(reinterpret_cast<BYTE*>(psp) + psp->dwSize);
            info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_SET_RESULT,
                                  reinterpret_cast<LPARAM>(info->hCPSUIPage), CPSUI_OK);
          }
          SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
          return TRUE;
        }
        case PSN_RESET:
          gLog.push_back(who + " reset");
          return TRUE;
        case PSN_HELP:
          gLog.push_back(who + " help");
          // The host records this call, and the first test reads it back through TakeHelpCalls.
          HtmlHelpW(page, u"C:\\help\\driver.chm", HH_DISPLAY_TOPIC,
                    reinterpret_cast<DWORD_PTR>(u"html/idx_basic_setup.htm"));
          return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

PROPSHEETPAGEW Page(int id, LPARAM lp) {
  PROPSHEETPAGEW p{};
  p.dwSize = sizeof p;
  // PSP_HASHELP on every page makes the sheet build a Help button.
  p.dwFlags = PSP_HASHELP;
  p.hInstance = DemoModule();
  p.pszTemplate = MAKEINTRESOURCEW(id);
  p.pfnDlgProc = PageProc;
  p.lParam = lp;
  return p;
}

// A driver's group: two pages inserted by index, the second first, and the
// reasons it is called with.
LONG APIENTRY DriverSheets(PPROPSHEETUI_INFO info, LPARAM lp) {
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      gLog.push_back("driver init " + std::to_string(info->lParamInit));
      PROPSHEETPAGEW second = Page(kPage2, 77), first = Page(kPage1, 77);
      // Both inserts use index mode with index 0, so first, inserted last, ends up before second
      // and is the page shown.
      INSERTPSUIPAGE_INFO ins{sizeof ins,
                              PSUIPAGEINSERT_PROPSHEETPAGE,
                              INSPSUIPAGE_MODE_INDEX,
                              reinterpret_cast<ULONG_PTR>(&second),
                              0,
                              0};
      if (!info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_INSERT_PSUIPAGEW, 0,
                                 reinterpret_cast<LPARAM>(&ins))) {
        return -1;
      }
      ins.dwData1 = reinterpret_cast<ULONG_PTR>(&first);
      if (!info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_INSERT_PSUIPAGEW, 0,
                                 reinterpret_cast<LPARAM>(&ins))) {
        return -1;
      }
      // 5 comes back in the destroy log line, proving UserData survives from INIT to DESTROY.
      info->UserData = 5;
      info->Result = 0;
      return 1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* h = reinterpret_cast<PPROPSHEETUI_INFO_HEADER>(lp);
      // No Apply button and " Properties" after the title; the OK case checks both.
      h->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
      h->pTitle = const_cast<LPWSTR>(u"Test Printer");
      return 1;
    }
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto* r = reinterpret_cast<PSETRESULT_INFO>(lp);
      gLog.push_back("driver result " + std::to_string(r->Result));
      info->Result = static_cast<ULONG_PTR>(r->Result);
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY:
      gLog.push_back("driver destroy " + std::to_string(info->UserData));
      return 1;
  }
  // Any other reason is refused.
  return -1;
}

class Sheets : public TempMachineRoot {
 protected:
  // Each test starts with an empty log, no queued input actions and no recorded help calls.
  void SetUp() override {
    TempMachineRoot::SetUp();
    gLog.clear();
    ui::host::ClearActions();
    ui::host::TakeHelpCalls();
    ui::host::SetLoopBounds(std::chrono::minutes(10), std::chrono::seconds(20));
  }
};

// The log order shows pages are made lazily: the second page's init comes only after the first may
// be left.
TEST_F(Sheets, PropertySheetNotifiesPagesAndReportsWhetherAnythingWasApplied) {
  PROPSHEETPAGEW pages[] = {Page(kPage1, 1), Page(kPage2, 2)};
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPSHEETPAGE;
  h.pszCaption = u"Sheet";
  h.nPages = 2;
  h.ppsp = pages;
  // Typing marks the page changed (Apply enabled); "bad" keeps the user on
  // the page; a good value lets the tab change; OK applies every page made.
  ui::host::QueueAction([] {
    HWND sheet = ui::host::FindTopLevel(u"Sheet");
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, 0x3021)));
    // Typing fires EN_CHANGE, so Apply turns on even though the text will be refused.
    ui::host::TypeText(GetDlgItem(page, 201), u"bad");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, 0x3021)));
    ui::host::PickEntry(PropSheet_GetTabControl(sheet), 1);
    // The refused PSN_KILLACTIVE kept the first page current.
    EXPECT_EQ(PropSheet_GetCurrentPageHwnd(sheet), page);
    ui::host::TypeText(GetDlgItem(page, 201), u"good");
    ui::host::PickEntry(PropSheet_GetTabControl(sheet), 1);
    // Help goes to the second page, now current, which logs it and calls HtmlHelpW.
    ui::host::ClickId(sheet, IDHELP);
    ui::host::ClickId(sheet, IDOK);
  });
  // 1 because OK applied both made pages.
  EXPECT_EQ(PropertySheetW(&h), 1);
  EXPECT_EQ(gLog, (std::vector<std::string>{"first init 1", "first setactive",
                                            "first killactive refused", "first killactive",
                                            "second init 2", "second setactive", "second help",
                                            "second killactive", "first apply", "second apply"}));
  auto help = ui::host::TakeHelpCalls();
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].topic, u"html/idx_basic_setup.htm");
  EXPECT_EQ(help[0].command, static_cast<UINT>(HH_DISPLAY_TOPIC));

  // Cancel resets the pages made and reports nothing applied.
  gLog.clear();
  // Escape acts as Cancel; only the first page was made, so it alone gets PSN_RESET and the second
  // page's init never appears.
  ui::host::QueueAction([] { ui::host::PressKey(VK_ESCAPE); });
  EXPECT_EQ(PropertySheetW(&h), 0);
  EXPECT_EQ(gLog, (std::vector<std::string>{"first init 1", "first setactive", "first reset"}));
}

// The same group runs once per case; its lParamInit is the 9 passed to CommonPropertySheetUIW, and
// the log shows only the first page is ever made.
TEST_F(Sheets, CommonPropertySheetUiDeliversThePagesResultToTheirGroup) {
  // The driver's group at the top, as PrinterProperties shows its sheet.
  struct Case {
    const char* what;
    PFNPROPSHEETUI top;
    std::function<void()> act;
    DWORD result;
    std::vector<std::string> log;
  } cases[] = {
      {"OK",
       DriverSheets,
       [] {
         HWND sheet = ui::host::FindTopLevel(u"Test Printer Properties");
         EXPECT_EQ(GetDlgItem(sheet, 0x3021), nullptr);  // no Apply button
         ui::host::ClickId(sheet, IDOK);
       },
       CPSUI_OK,
       {"driver init 9", "first init 77", "first setactive", "first killactive", "first apply",
        "driver result 1", "driver destroy 5"}},
      {"Cancel",
       DriverSheets,
       [] { ui::host::ClickId(ui::host::FindTopLevel(u"Test Printer Properties"), IDCANCEL); },
       CPSUI_CANCEL,
       {"driver init 9", "first init 77", "first setactive", "first reset", "driver destroy 5"}},
  };
  for (auto& c : cases) {
    gLog.clear();
    ui::host::QueueAction(c.act);
    // 99 shows that the call always overwrites the result.
    DWORD result = 99;
    EXPECT_GT(CommonPropertySheetUIW(nullptr, c.top, 9, &result), 0) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(gLog, c.log) << c.what;
  }
  // A group that fails INIT: nothing is shown and the call fails.
  auto refuses = [](PPROPSHEETUI_INFO info, LPARAM) -> LONG {
    return info->Reason == PROPSHEETUI_REASON_INIT ? -1 : 1;
  };
  DWORD result = 99;
  EXPECT_LT(CommonPropertySheetUIW(nullptr, refuses, 0, &result), 0);
  EXPECT_EQ(result, static_cast<DWORD>(CPSUI_CANCEL));
  // A group that adds no page.
  auto empty = [](PPROPSHEETUI_INFO, LPARAM) -> LONG { return 1; };
  // Returning 1 for every reason but inserting nothing yields ERR_CPSUI_NO_PROPSHEETPAGE.
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, empty, 0, &result), ERR_CPSUI_NO_PROPSHEETPAGE);
}

class CommonDialogs : public Sheets {};

TEST_F(CommonDialogs, OpenAndSaveCheckTheNameAsTheFlagsAsk) {
  std::filesystem::create_directories(Drive() / "docs" / "sub");
  std::ofstream(Drive() / "docs" / "a.txt") << "a";
  std::ofstream(Drive() / "docs" / "b.log") << "b";
  WCHAR file[MAX_PATH] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = u"Text\0*.txt\0All\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = u"C:\\docs";
  ofn.lpstrDefExt = u"txt";
  // OFN_FILEMUSTEXIST makes a typed name of a file that does not exist be refused before the
  // dialog closes.
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
  // The list shows the folder and the files of the filter; a missing file
  // is refused with a message; "a" with the default extension is taken.
  ui::host::QueueAction([] {
    HWND dlg = ui::host::FindTopLevel(u"Open");
    EXPECT_EQ(SendDlgItemMessageW(dlg, 0x460, LB_GETCOUNT, 0, 0), 3);  // [..], [sub], a.txt
    ui::host::TypeText(GetDlgItem(dlg, 0x480), u"missing");
    ui::host::ClickId(dlg, IDOK);
  });
  ui::host::QueueAction([] { ui::host::PressKey(VK_RETURN); });  // the "File not found" message
  ui::host::QueueAction([] {
    HWND dlg = ui::host::FindTopLevel(u"Open");
    ui::host::TypeText(GetDlgItem(dlg, 0x480), u"a");
    ui::host::ClickId(dlg, IDOK);
  });
  ASSERT_TRUE(GetOpenFileNameW(&ofn)) << CommDlgExtendedError();
  EXPECT_EQ(std::u16string(file), u"C:\\docs\\a.txt");
  // In "C:\docs\a.txt" the name starts at index 8 and "txt" at 10; the "a" typed got the default
  // extension.
  EXPECT_EQ(ofn.nFileOffset, 8);
  EXPECT_EQ(ofn.nFileExtension, 10);
  // Saving over a file asks first; "No" keeps the dialog, Cancel ends it.
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR;
  ui::host::QueueAction([] {
    HWND dlg = ui::host::FindTopLevel(u"Save As");
    ui::host::TypeText(GetDlgItem(dlg, 0x480), u"a.txt");
    ui::host::ClickId(dlg, IDOK);
  });
  ui::host::QueueAction([] { ui::host::ClickId(ui::host::FindTopLevel(u"Save As"), IDNO); });
  ui::host::QueueAction([] { ui::host::ClickId(ui::host::FindTopLevel(u"Save As"), IDCANCEL); });
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  // Cancel is not an error, so the extended error stays 0.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // A buffer too small for the name.
  ofn.nMaxFile = 5;
  ui::host::QueueAction([] {
    HWND dlg = ui::host::FindTopLevel(u"Open");
    ui::host::TypeText(GetDlgItem(dlg, 0x480), u"a.txt");
    ui::host::ClickId(dlg, IDOK);
  });
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  EXPECT_EQ(file[0], 14);  // "C:\\docs\\a.txt" and its NUL
  // A size smaller than the structure is refused before any dialog appears, so no action is
  // queued.
  ofn.lStructSize = 12;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
}

TEST_F(CommonDialogs, ColourAndFontAreChosen) {
  COLORREF custom[16] = {};
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.lpCustColors = custom;
  cc.rgbResult = RGB(1, 2, 3);
  cc.Flags = CC_RGBINIT;
  ui::host::QueueAction([] {
    HWND dlg = ui::host::FindTopLevel(u"Color");
    // The field reads 3, the blue part of RGB(1, 2, 3); typing 64 into it later turns the picked
    // red into RGB(255, 0, 64).
    EXPECT_EQ(GetDlgItemInt(dlg, 0x2C4, nullptr, FALSE), 3u);
    ui::host::ClickId(dlg, 0x2D0 + 9);  // the basic red
    ui::host::TypeText(GetDlgItem(dlg, 0x2C4), u"64");
    ui::host::ClickId(dlg, IDOK);
  });
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(255, 0, 64));
  cc.lpCustColors = nullptr;
  // A null custom colour array fails with CDERR_INITIALIZATION.
  EXPECT_FALSE(ChooseColorW(&cc));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));

  LOGFONTW lf{};
  lf.lfHeight = -16;  // 12 points
  lf.lfWeight = FW_BOLD;
  std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = &lf;
  cf.Flags = CF_INITTOLOGFONTSTRUCT | CF_SCREENFONTS;
  ui::host::QueueAction([] {
    HWND dlg = ui::host::FindTopLevel(u"Font");
    ui::host::PickEntryText(GetDlgItem(dlg, 0x471), u"Bold Italic");
    ui::host::ClickId(dlg, IDOK);
  });
  ASSERT_TRUE(ChooseFontW(&cf)) << CommDlgExtendedError();
  EXPECT_EQ(std::u16string(lf.lfFaceName), face);
  // iPointSize is in tenths of a point, so 12 points is 120.
  EXPECT_EQ(cf.iPointSize, 120);
  EXPECT_EQ(lf.lfHeight, -16);
  // Picking "Bold Italic" keeps face, height and weight and only adds italic; nFontType reports
  // both flags.
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_TRUE(lf.lfItalic);
  EXPECT_EQ(cf.nFontType & (BOLD_FONTTYPE | ITALIC_FONTTYPE), BOLD_FONTTYPE | ITALIC_FONTTYPE);
}

}  // namespace
}  // namespace plat
