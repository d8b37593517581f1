// The user-interface stand-in: windows and messages, dialogs from the test
// program's own resources driven by synthesized input, the controls'
// notifications, pictures, and the failures it must report instead of
// hanging or crashing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/paths_fixture.h"
#include "fonts/fonts.h"
#include "ui/ui_host.h"
#include "ui/ui_internal.h"

namespace plat {
namespace {

// The module holding the demo dialogs (libxluidemo.so beside the test program).
HMODULE DemoModule() {
  // The static is initialised once, on the first call, so every later call returns the same
  // handle; if that load fails, the null handle is kept and each later Demo() or DialogBoxParamW
  // call gets null too.
  static HMODULE module = LoadLibraryW(u"xluidemo.dll");
  return module;
}

// Resource ids of the two dialog templates in the demo module: kDemo is the full dialog run by
// RecordingProc, and kSmall is the one the modal cases find by its title "Small".
constexpr int kDemo = 100;
constexpr int kSmall = 101;

// One message the dialog procedure saw: the message, the control id (the low word of WM_COMMAND,
// NMHDR::idFrom, or the scroll bar's id) and the notification or scroll code. Defaulted equality
// lets the tests compare whole vectors with EXPECT_EQ and search them with std::find.
struct Note {
  UINT msg;
  WORD id;
  UINT code;
  bool operator==(const Note&) const = default;
};
// Written only by RecordingProc. Each test clears it before an action, so afterwards it holds what
// that action caused, in arrival order.
std::vector<Note> gNotes;

INT_PTR CALLBACK RecordingProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      // Fills the same four strings into the list (30) and the combo (31), so index 3 is
      // "Envelope" in both, as the combo case expects.
      HWND list = GetDlgItem(dlg, 30);
      HWND combo = GetDlgItem(dlg, 31);
      for (const char16_t* s : {u"Plain paper", u"Thick paper", u"Transparency", u"Envelope"}) {
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      }
      SendMessageW(combo, CB_SETCURSEL, 0, 0);
      // Limits the edit to three characters. With this limit, typing "4x567" later stops at "456"
      // and raises EN_MAXTEXT.
      SendDlgItemMessageW(dlg, 21, EM_LIMITTEXT, 3, 0);
      // The range must come before the position: position 1 lies inside 1..999, and the buddy edit
      // then reads "1", which the edit test checks first.
      SendDlgItemMessageW(dlg, 22, UDM_SETRANGE32, 1, 999);
      SendDlgItemMessageW(dlg, 22, UDM_SETPOS32, 0, 1);
      SendDlgItemMessageW(dlg, 41, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
      TCITEMW tab{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(u"Basic"), 0, 0, 0};
      SendDlgItemMessageW(dlg, 42, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tab));
      tab.pszText = const_cast<LPWSTR>(u"Advanced");
      SendDlgItemMessageW(dlg, 42, TCM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&tab));
      // The scroll bar has range 0..100, page 10 and position 30, so a click on its left arrow has
      // room to move and sends SB_LINELEFT.
      SCROLLINFO si{sizeof si, SIF_RANGE | SIF_POS | SIF_PAGE, 0, 100, 10, 30, 0};
      SetScrollInfo(GetDlgItem(dlg, 40), SB_CTL, &si, TRUE);
      // Checks 12 and clears the other buttons of 12..13, so a later click on 13 must leave 12
      // unchecked.
      CheckRadioButton(dlg, 12, 13, 12);
      SendDlgItemMessageW(
          dlg, 45, STM_SETIMAGE, IMAGE_BITMAP,
          reinterpret_cast<LPARAM>(LoadBitmapW(DemoModule(), MAKEINTRESOURCEW(200))));
      // Cleared last, so any notifications sent by the set-up calls above are dropped before a
      // test looks at the vector.
      gNotes.clear();
      return TRUE;
    }
    case WM_COMMAND:
      // Recorded before EndDialog, so an OK or Cancel click still appears in gNotes. The dialog's
      // result is the button id that the modal test compares.
      gNotes.push_back({WM_COMMAND, LOWORD(wp), HIWORD(wp)});
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, LOWORD(wp));
      }
      return TRUE;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      // idFrom is cut to a WORD to fit Note::id.
      gNotes.push_back({WM_NOTIFY, static_cast<WORD>(hdr->idFrom), hdr->code});
      return TRUE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      // For a scroll bar control, lp is its handle, so GetDlgCtrlID gives its id; the low word of
      // wp is the scroll code.
      gNotes.push_back(
          {msg, static_cast<WORD>(GetDlgCtrlID(reinterpret_cast<HWND>(lp))), LOWORD(wp)});
      return TRUE;
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      // Fills the owner-drawn item's whole rectangle with RGB(0,128,0), which appears as 0x008000
      // in the picture the drawing test counts. The brush is deleted after each paint.
      HBRUSH b = CreateSolidBrush(RGB(0, 128, 0));
      FillRect(dis->hDC, &dis->rcItem, b);
      DeleteObject(b);
      return TRUE;
    }
  }
  // FALSE leaves every other message to the dialog's default handling.
  return FALSE;
}

class Ui : public TempMachineRoot {
 protected:
  // Resets host state left by an earlier test: the queued actions and the bounds counter, whose
  // value is dropped. The bounds are then set to 10 virtual minutes and 20 real seconds.
  void SetUp() override {
    TempMachineRoot::SetUp();
    ui::host::ClearActions();
    ui::host::TakeBoundsReached();
    ui::host::SetLoopBounds(std::chrono::minutes(10), std::chrono::seconds(20));
  }
  void TearDown() override {
    // Destroys every top-level window still open, so the next test starts with TopLevels() empty.
    for (HWND h : ui::host::TopLevels()) {
      DestroyWindow(h);
    }
    TempMachineRoot::TearDown();
  }
  // Creates the kDemo dialog modeless and shows it, because synthesized input fails on hidden
  // windows. Returns null on failure and leaves the last error for the caller's message.
  HWND Demo() {
    HWND dlg = CreateDialogParamW(DemoModule(), MAKEINTRESOURCEW(kDemo), nullptr, RecordingProc, 0);
    if (dlg) {
      ShowWindow(dlg, SW_SHOW);
    }
    return dlg;
  }
};

TEST_F(Ui, DemoDialogControlsNotifyTheirParentAsThePlatformDoes) {
  HWND dlg = Demo();
  ASSERT_NE(dlg, nullptr) << GetLastError();
  using ui::host::Click;
  // Each action and the notifications (and state) it must leave.
  struct Case {
    const char* what;
    std::function<bool()> act;
    std::vector<Note> notes;
    std::function<bool()> state;
  } cases[] = {
      {"check box",
       [&] { return Click(GetDlgItem(dlg, 11)); },
       {{WM_COMMAND, 11, BN_CLICKED}},
       [&] { return IsDlgButtonChecked(dlg, 11) == BST_CHECKED; }},
      {"radio clears its group",
       [&] { return Click(GetDlgItem(dlg, 13)); },
       {{WM_COMMAND, 13, BN_CLICKED}},
       [&] { return IsDlgButtonChecked(dlg, 13) && !IsDlgButtonChecked(dlg, 12); }},
      {"three states cycle",
       [&] { return Click(GetDlgItem(dlg, 14)) && Click(GetDlgItem(dlg, 14)); },
       {{WM_COMMAND, 14, BN_CLICKED}, {WM_COMMAND, 14, BN_CLICKED}},
       [&] { return IsDlgButtonChecked(dlg, 14) == BST_INDETERMINATE; }},
      {"list pick",
       [&] { return ui::host::PickEntry(GetDlgItem(dlg, 30), 2); },
       {{WM_COMMAND, 30, LBN_SETFOCUS}, {WM_COMMAND, 30, LBN_SELCHANGE}},
       [&] { return SendDlgItemMessageW(dlg, 30, LB_GETCURSEL, 0, 0) == 2; }},
      {"combo pick",
       [&] { return ui::host::PickEntryText(GetDlgItem(dlg, 31), u"Envelope"); },
       {{WM_COMMAND, 30, LBN_KILLFOCUS},
        {WM_COMMAND, 31, CBN_SETFOCUS},
        {WM_COMMAND, 31, CBN_DROPDOWN},
        {WM_COMMAND, 31, CBN_SELENDOK},
        {WM_COMMAND, 31, CBN_CLOSEUP},
        {WM_COMMAND, 31, CBN_SELCHANGE}},
       [&] {
         WCHAR text[32];
         GetDlgItemTextW(dlg, 31, text, 32);
         return std::u16string(text) == u"Envelope" &&
                SendDlgItemMessageW(dlg, 31, CB_GETCURSEL, 0, 0) == 3;
       }},
      {"scroll bar arrow",
       [&] {
         return ui::host::ClickAt(GetDlgItem(dlg, 40), {3, 3});
       },
       {{WM_HSCROLL, 40, SB_LINELEFT}, {WM_HSCROLL, 40, SB_ENDSCROLL}},
       [] { return true; }},
      {"tab",
       [&] { return ui::host::PickEntry(GetDlgItem(dlg, 42), 1); },
       {{WM_NOTIFY, 42, TCN_SELCHANGING}, {WM_NOTIFY, 42, TCN_SELCHANGE}},
       [&] { return SendDlgItemMessageW(dlg, 42, TCM_GETCURSEL, 0, 0) == 1; }},
      {"owner-drawn button takes the focus",
       [&] { return Click(GetDlgItem(dlg, 44)); },
       {{WM_COMMAND, 31, CBN_KILLFOCUS}, {WM_COMMAND, 44, BN_CLICKED}},
       [&] { return GetFocus() == GetDlgItem(dlg, 44); }},
  };
  // The cases share one dialog and run in order, so focus notes carry over from case to case. For
  // example, the combo case starts with the list's LBN_KILLFOCUS, and the button case starts with
  // the combo's CBN_KILLFOCUS. Reordering the cases changes the expected notes.
  for (auto& c : cases) {
    gNotes.clear();
    // ASSERT stops the loop at the first refused action, because the later cases depend on the
    // state it should have left.
    ASSERT_TRUE(c.act()) << c.what;
    EXPECT_EQ(gNotes, c.notes) << c.what;
    EXPECT_TRUE(c.state()) << c.what;
  }
  // A disabled control takes no click.
  EnableWindow(GetDlgItem(dlg, 11), FALSE);
  // After EnableWindow(FALSE), Click refuses the control and returns false.
  EXPECT_FALSE(Click(GetDlgItem(dlg, 11)));
}

TEST_F(Ui, EditLimitsNumbersAndTheUpDownBuddy) {
  HWND dlg = Demo();
  ASSERT_NE(dlg, nullptr);
  HWND edit = GetDlgItem(dlg, 21);
  WCHAR text[16];
  // The up-down set its buddy's text; typing replaces it, letters are refused
  // and the limit of three characters holds (EN_MAXTEXT).
  GetWindowTextW(edit, text, 16);
  EXPECT_EQ(std::u16string(text), u"1");
  gNotes.clear();
  // Worked through: '4' is taken, 'x' is refused, '5' and '6' are taken, and '7' would exceed the
  // limit of three, which raises EN_MAXTEXT. Three accepted characters give three EN_CHANGE notes.
  ASSERT_TRUE(ui::host::TypeText(edit, u"4x567"));
  GetWindowTextW(edit, text, 16);
  EXPECT_EQ(std::u16string(text), u"456");
  EXPECT_NE(std::find(gNotes.begin(), gNotes.end(), Note{WM_COMMAND, 21, EN_MAXTEXT}),
            gNotes.end());
  EXPECT_EQ(std::count(gNotes.begin(), gNotes.end(), Note{WM_COMMAND, 21, EN_CHANGE}), 3);
  BOOL ok = FALSE;
  EXPECT_EQ(GetDlgItemInt(dlg, 21, &ok, FALSE), 456u);
  EXPECT_TRUE(ok);
  // The up half of the spin control steps from the buddy's number.
  HWND spin = GetDlgItem(dlg, 22);
  RECT r;
  GetClientRect(spin, &r);
  // The spin takes its position from the buddy's text, so it reads 456 and not the 1 set at start.
  EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 456);
  gNotes.clear();
  // A point one pixel below the top is in the up half: one step turns 456 into 457, and
  // UDN_DELTAPOS is the first note.
  ASSERT_TRUE(ui::host::ClickAt(spin, {r.right / 2, 1}));
  GetWindowTextW(edit, text, 16);
  EXPECT_EQ(std::u16string(text), u"457");
  EXPECT_EQ(gNotes.front(), (Note{WM_NOTIFY, 22, UDN_DELTAPOS}));
  // Backspace and the arrow keys edit where the caret is.
  SetFocus(edit);
  ASSERT_TRUE(ui::host::PressKey(VK_END));
  ASSERT_TRUE(ui::host::PressKey(VK_BACK));
  GetWindowTextW(edit, text, 16);
  EXPECT_EQ(std::u16string(text), u"45");
  SetDlgItemTextW(dlg, 21, u" 12x");
  // The space and the 'x' keep the text from being a plain number, so the result is 0 and ok is
  // FALSE.
  EXPECT_EQ(GetDlgItemInt(dlg, 21, &ok, FALSE), 0u);
  EXPECT_FALSE(ok);
}

TEST_F(Ui, ModalDialogEndsByButtonEnterAndEscape) {
  struct Case {
    const char* what;
    std::function<void()> act;
    INT_PTR result;
  } cases[] = {
      {"OK clicked", [] { ui::host::ClickId(ui::host::FindTopLevel(u"Small"), IDOK); }, IDOK},
      {"Cancel clicked", [] { ui::host::ClickId(ui::host::FindTopLevel(u"Small"), IDCANCEL); },
       IDCANCEL},
      {"Enter in the edit presses the default button", [] { ui::host::PressKey(VK_RETURN); }, IDOK},
      {"Escape cancels", [] { ui::host::PressKey(VK_ESCAPE); }, IDCANCEL},
      {"Tab then space presses the next button",
       [] {
         // Two tabs move the focus to the button whose id is IDCANCEL in kSmall's tab order, and
         // space presses that button.
         ui::host::PressKey(VK_TAB);
         ui::host::PressKey(VK_TAB);
         ui::host::PressKey(VK_SPACE);
       },
       IDCANCEL},
  };
  // The owner is a "#32770" window. After each modal run it must be enabled again and the "Small"
  // dialog must be gone.
  HWND owner = CreateWindowExW(0, u"#32770", u"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                               200, nullptr, nullptr, nullptr, nullptr);
  for (auto& c : cases) {
    // Queued before the call because DialogBoxParamW blocks; the action runs once the modal loop
    // is idle, when the dialog exists for FindTopLevel.
    ui::host::QueueAction(c.act);
    INT_PTR r = DialogBoxParamW(DemoModule(), MAKEINTRESOURCEW(kSmall), owner, RecordingProc, 0);
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_TRUE(IsWindowEnabled(owner)) << c.what;
    EXPECT_EQ(ui::host::FindTopLevel(u"Small"), nullptr) << c.what;
  }
  DestroyWindow(owner);
}

TEST_F(Ui, BadTemplatesAndClassesFailClearly) {
  // A template cut short in its controls, a control of a class nobody
  // registered, a template that is not there.
  ui::TemplateBuilder good(WS_POPUP | WS_CAPTION, 0, 0, 100, 50, u"T");
  good.Add(0x80, u"OK", IDOK, WS_VISIBLE, 5, 5, 40, 14);
  const auto* bytes = reinterpret_cast<const BYTE*>(good.Get());
  // Only the first 60 bytes of a valid template, so creating a dialog from them must fail.
  std::vector<BYTE> cut(bytes, bytes + 60);
  HRSRC none = nullptr;
  (void)none;
  SetLastError(0);
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, reinterpret_cast<const DLGTEMPLATE*>(cut.data()),
                                       nullptr, RecordingProc, 0),
            nullptr);
  // The reader stops at the end of the resource it was given, so a cut
  // template is read through the resource path of the same bytes.
  ui::TemplateBuilder unknown(WS_POPUP | WS_CAPTION, 0, 0, 100, 50, u"T");
  unknown.Add(u"NoSuchClass", u"", 5, WS_VISIBLE, 5, 5, 40, 14);
  // The control's class cannot be found, so the modal call returns -1 with
  // ERROR_CANNOT_FIND_WND_CLASS.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, unknown.Get(), nullptr, RecordingProc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  // The demo module has no template 999.
  EXPECT_EQ(DialogBoxParamW(DemoModule(), MAKEINTRESOURCEW(999), nullptr, RecordingProc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  // None of the failed creations above leaves a top-level window behind.
  EXPECT_EQ(ui::host::TopLevels().size(), 0u);
}

INT_PTR CALLBACK EndsTwice(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_INITDIALOG) {
    // EndDialog only records the result, so the second call replaces 7 with 8, and the dialog is
    // never shown.
    EndDialog(dlg, 7);
    EndDialog(dlg, 8);  // the last result counts
    return TRUE;
  }
  if (msg == WM_DESTROY) {
    // The call still returns true, but the result was already fixed at 8.
    EXPECT_TRUE(EndDialog(dlg, 9));  // too late to change the result
  }
  return FALSE;
}

TEST_F(Ui, EndlessLoopsAreBoundedAndEndDialogIsReentrant) {
  // A dialog nobody answers: headless, nothing can ever come, so the loop is
  // ended and the call fails with ERROR_TIMEOUT instead of hanging.
  EXPECT_EQ(DialogBoxParamW(DemoModule(), MAKEINTRESOURCEW(kSmall), nullptr, RecordingProc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // Taking the counter resets it, so the check after the timer loop counts only that loop.
  EXPECT_EQ(ui::host::TakeBoundsReached(), 1);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && msg.message != WM_QUIT);
  // A message loop kept alive by a timer ends at the test's bound of
  // (virtual) time, with WM_QUIT.
  ui::host::SetLoopBounds(std::chrono::seconds(5), std::chrono::seconds(20));
  // A timer without a window is a thread timer, and its WM_TIMER reaches GetMessageW with a null
  // filter. Because it keeps the loop busy, only the bound's WM_QUIT (GetMessageW returns 0) ends
  // the loop.
  UINT_PTR timer = SetTimer(nullptr, 0, 50, nullptr);
  int ticks = 0;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ticks += msg.message == WM_TIMER;
  }
  KillTimer(nullptr, timer);
  EXPECT_EQ(ui::host::TakeBoundsReached(), 1);
  EXPECT_GE(ticks, 90);
  EXPECT_LE(ticks, 101);
  // EndDialog during WM_INITDIALOG: never shown, last result wins; after the
  // dialog is gone it fails.
  ui::TemplateBuilder t(WS_POPUP | WS_CAPTION, 0, 0, 100, 50, u"Ends");
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.Get(), nullptr, EndsTwice, 0), 8);
  // After DestroyWindow the handle is no longer valid, so EndDialog fails with
  // ERROR_INVALID_WINDOW_HANDLE.
  HWND modeless = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, RecordingProc, 0);
  ASSERT_NE(modeless, nullptr);
  DestroyWindow(modeless);
  EXPECT_FALSE(EndDialog(modeless, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// Holds the button's procedure before subclassing; Subclass passes every message on to it, so the
// button keeps working.
WNDPROC gOriginal = nullptr;
int gSeenBySubclass = 0;
LRESULT CALLBACK Subclass(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Counts only focus and hit-test messages; the single click below must produce exactly one of
  // them.
  if (msg == WM_SETFOCUS || msg == WM_NCHITTEST) {
    ++gSeenBySubclass;
  }
  return CallWindowProcW(gOriginal, hwnd, msg, wp, lp);
}

TEST_F(Ui, SubclassingTimersAtomsAndUserData) {
  HWND dlg = Demo();
  ASSERT_NE(dlg, nullptr);
  HWND button = GetDlgItem(dlg, IDOK);
  // The class procedure comes back from GetClassInfoW, as custom controls
  // read it to pass messages on.
  WNDCLASSW wc{};
  ASSERT_TRUE(GetClassInfoW(nullptr, u"Button", &wc));
  gOriginal = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
  // The button had no earlier subclass, so the replaced procedure is the Button class procedure.
  EXPECT_EQ(gOriginal, wc.lpfnWndProc);
  gSeenBySubclass = 0;
  gNotes.clear();
  ASSERT_TRUE(ui::host::Click(button));
  EXPECT_EQ(gSeenBySubclass, 1);
  EXPECT_EQ(gNotes, (std::vector<Note>{{WM_COMMAND, IDOK, BN_CLICKED}}));
  SetWindowLongPtrW(dlg, GWLP_USERDATA, 1234);
  EXPECT_EQ(GetWindowLongPtrW(dlg, GWLP_USERDATA), 1234);
  // DWLP_USER is a separate slot from GWLP_USERDATA, so each keeps its own value.
  SetWindowLongPtrW(dlg, DWLP_USER, 99);
  EXPECT_EQ(GetWindowLongPtrW(dlg, DWLP_USER), 99);
  // Timers fire on the virtual clock, in order.
  std::vector<UINT_PTR> fired;
  // Static so that the capture-less lambdas, which convert to TIMERPROC, can reach the vector.
  static std::vector<UINT_PTR>* sink;
  sink = &fired;
  SetTimer(dlg, 500, 400, [](HWND, UINT, UINT_PTR id, DWORD) { sink->push_back(id); });
  SetTimer(dlg, 501, 150, [](HWND, UINT, UINT_PTR id, DWORD) { sink->push_back(id); });
  // Worked through: 501 is due at 150, 300 and 450, and 500 at 400. The advances to 160, 320 and
  // 480 give 501, then 501, then 500 before 501, because timers fire in order of due time.
  ui::host::AdvanceClock(160);
  ui::host::AdvanceClock(160);
  ui::host::AdvanceClock(160);
  EXPECT_EQ(fired, (std::vector<UINT_PTR>{501, 501, 500, 501}));
  EXPECT_TRUE(KillTimer(dlg, 500));
  // The timer is already gone, so the second kill fails.
  EXPECT_FALSE(KillTimer(dlg, 500));
  KillTimer(dlg, 501);
  // Atoms: one per name whatever the case, counted, "#n" for integers.
  ATOM a = GlobalAddAtomW(u"XlrenderAtom");
  // Names compare regardless of case, so this returns the same atom and raises its count to two.
  EXPECT_EQ(GlobalAddAtomW(u"XLRENDERATOM"), a);
  EXPECT_EQ(GlobalFindAtomW(u"xlrenderatom"), a);
  WCHAR name[64];
  // 12 is the length of "XlrenderAtom", without the terminator.
  EXPECT_EQ(GlobalGetAtomNameW(a, name, 64), 12u);
  // 0 means success. The first delete only lowers the count, so the atom is still found; the
  // second removes it.
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtomW(u"XlrenderAtom"), a);
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtomW(u"XlrenderAtom"), 0);
  // A "#n" name gives the integer atom n.
  EXPECT_EQ(GlobalAddAtomW(u"#123"), 123);
}

TEST_F(Ui, DemoDialogIsDrawnAndWrittenAsPng) {
  HWND dlg = Demo();
  ASSERT_NE(dlg, nullptr);
  // The selection and the check are set before rendering, so they appear in the picture.
  SendDlgItemMessageW(dlg, 30, LB_SETCURSEL, 1, 0);
  CheckDlgButton(dlg, 11, BST_CHECKED);
  ui::host::Picture p;
  ASSERT_TRUE(ui::host::Render(dlg, &p));
  RECT wr;
  GetWindowRect(dlg, &wr);
  // The picture covers the whole window rectangle, frame included.
  EXPECT_EQ(p.width, wr.right - wr.left);
  // The caption bar, the dialog face, the white list with its blue
  // selection, and the owner-drawn button's green.
  auto count = [&](uint32_t colour) {
    return std::count(p.pixels.begin(), p.pixels.end(), colour);
  };
  EXPECT_GT(count(0x0A246A), 1000);
  EXPECT_GT(count(0xD4D0C8), 10000);
  EXPECT_GT(count(0xFFFFFF), 1000);
  EXPECT_GT(count(0x008000), 200);
  EXPECT_GT(count(0x000000), 200);  // text
  // The bitmap static: the gradient's first column is pure red at the top
  // (rows are stored bottom up) and its diagonal white.
  HWND bitmap = GetDlgItem(dlg, 45);
  POINT at{0, 0};
  // Maps the bitmap control's origin to screen coordinates; subtracting the window's top-left
  // turns it into picture coordinates.
  MapWindowPoints(bitmap, nullptr, &at, 1);
  EXPECT_EQ(p.At(at.x - wr.left + 1, at.y - wr.top), 0xF70000u);
  EXPECT_EQ(p.At(at.x - wr.left + 5, at.y - wr.top + 5), 0xFFFFFFu);
  std::string out = (std::filesystem::temp_directory_path() / "xl_ui_demo.png").string();
  // XL_UI_PNG_DIR, when set, replaces the temporary directory as the output place.
  if (const char* dir = std::getenv("XL_UI_PNG_DIR")) {
    out = std::string(dir) + "/ui_demo.png";
  }
  ASSERT_TRUE(ui::host::WritePng(p, out));
  EXPECT_GT(std::filesystem::file_size(out), 1000u);
}

TEST_F(Ui, MessageBoxAnswersWithTheButtonPressed) {
  // MessageBoxW returns the id of the button the queued action clicked in the box with the title
  // "Warning".
  ui::host::QueueAction([] { ui::host::ClickId(ui::host::FindTopLevel(u"Warning"), IDNO); });
  EXPECT_EQ(MessageBoxW(nullptr, u"Replace the file?", u"Warning", MB_YESNO | MB_ICONQUESTION),
            IDNO);
  // Enter presses the default button, which for MB_OKCANCEL is OK.
  ui::host::QueueAction([] { ui::host::PressKey(VK_RETURN); });
  EXPECT_EQ(MessageBoxW(nullptr, u"Done.", u"Warning", MB_OKCANCEL), IDOK);
}

}  // namespace
}  // namespace plat
