/*
 * Exercises the form calls through their public entry points. Form builds a caller's form with a
 * 4000 margin on each side. The first test enumerates through the server handle, checks the sizes
 * of well-known built-ins and the position of Letter, then shows that built-ins cannot be deleted,
 * changed or added again. The second test adds a user form on one printer, reads it through the
 * server handle under a differently cased name, widens it, deletes it, and checks the errors for
 * bad forms and a bad level.
 */
#include "spooler/spooler_fixture.h"

namespace {

using Forms = plat::SpoolerTest;

// The margin is subtracted from both edges, so a form narrower than 8000 ends up with an
// inside-out area; at 1000, for example, left is 4000 and right is -3000.
FORM_INFO_1W Form(const char16_t* name, LONG cx, LONG cy) {
  FORM_INFO_1W f{};
  f.pName = const_cast<LPWSTR>(name);
  f.Size = {cx, cy};
  f.ImageableArea = {4000, 4000, cx - 4000, cy - 4000};
  return f;
}

TEST_F(Forms, BuiltinFormsAreListedWithTheirSizesAndKept) {
  HANDLE server = nullptr;
  ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
  auto buffer = Fetch([&](BYTE* b, DWORD cb, DWORD* n) {
    DWORD r = 0;
    return EnumFormsW(server, 1, b, cb, n, &r);
  });
  DWORD needed = 0, count = 0;
  // The enumeration runs again into the buffer that Fetch returned, because the count inside the
  // lambda is thrown away.
  ASSERT_TRUE(
      EnumFormsW(server, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count));
  const auto* forms = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
  struct Expect {
    const char16_t* name;
    LONG cx, cy;
  } expected[] = {{u"Letter", 215900, 279400},       {u"Legal", 215900, 355600},
                  {u"A4", 210000, 297000},           {u"A5", 148000, 210000},
                  {u"B5 (JIS)", 182000, 257000},     {u"Executive", 184150, 266700},
                  {u"Envelope #10", 104775, 241300}, {u"Envelope DL", 110000, 220000},
                  {u"Envelope C5", 162000, 229000},  {u"Envelope Monarch", 98425, 190500}};
  for (const Expect& e : expected) {
    const FORM_INFO_1W* found = nullptr;
    for (DWORD i = 0; i < count; ++i) {
      if (std::u16string(forms[i].pName) == e.name) {
        found = &forms[i];
      }
    }
    ASSERT_NE(found, nullptr) << plat::ToUtf8(e.name);
    EXPECT_EQ(found->Flags, static_cast<DWORD>(FORM_BUILTIN));
    EXPECT_EQ(found->Size.cx, e.cx);
    EXPECT_EQ(found->Size.cy, e.cy);
    // A built-in's imageable area spans the whole sheet, so its right edge equals the width.
    EXPECT_EQ(found->ImageableArea.right, e.cx);
  }
  // Letter comes first because the built-ins are emitted in table order, before any stored form.
  EXPECT_EQ(std::u16string(forms[0].pName), u"Letter");

  // Lower case still matches the built-in A4, and delete refuses it with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(DeleteFormW(server, const_cast<LPWSTR>(u"a4")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  FORM_INFO_1W a4 = Form(u"A4", 100000, 100000);
  EXPECT_FALSE(SetFormW(server, const_cast<LPWSTR>(u"A4"), 1, reinterpret_cast<BYTE*>(&a4)));
  // Adding a built-in's name reports ERROR_FILE_EXISTS, even though it uses the same struct that
  // SetFormW just refused.
  EXPECT_FALSE(AddFormW(server, 1, reinterpret_cast<BYTE*>(&a4)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  ClosePrinter(server);
}

TEST_F(Forms, UserFormsAreAddedChangedAndDeletedForEveryPrinter) {
  HANDLE h = AddTestPrinter(u"Office", u"null:");
  FORM_INFO_1W custom = Form(u"Postcard 4x6", 101600, 152400);
  ASSERT_TRUE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&custom)));
  // The second add finds the same folded name already in the store.
  EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&custom)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

  // Seen through another handle, as forms are the machine's.
  HANDLE server = nullptr;
  ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
  auto buffer = Fetch([&](BYTE* b, DWORD cb, DWORD* n) {
    // An upper-case lookup finds the form, and the name returned keeps its stored spelling.
    return GetFormW(server, const_cast<LPWSTR>(u"POSTCARD 4X6"), 1, b, cb, n);
  });
  const auto& got = *reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
  EXPECT_EQ(std::u16string(got.pName), u"Postcard 4x6");
  // A form added without the FORM_PRINTER bit reads back as FORM_USER.
  EXPECT_EQ(got.Flags, static_cast<DWORD>(FORM_USER));
  EXPECT_EQ(got.Size.cy, 152400);
  EXPECT_EQ(got.ImageableArea.left, 4000);

  FORM_INFO_1W wider = Form(u"Postcard 4x6", 120000, 152400);
  ASSERT_TRUE(SetFormW(h, const_cast<LPWSTR>(u"Postcard 4x6"), 1, reinterpret_cast<BYTE*>(&wider)));
  buffer = Fetch([&](BYTE* b, DWORD cb, DWORD* n) {
    return GetFormW(h, const_cast<LPWSTR>(u"Postcard 4x6"), 1, b, cb, n);
  });
  EXPECT_EQ(reinterpret_cast<const FORM_INFO_1W*>(buffer.data())->Size.cx, 120000);

  // Deleting by a lower-case spelling removes the row, because the match is on the folded name.
  ASSERT_TRUE(DeleteFormW(h, const_cast<LPWSTR>(u"postcard 4x6")));
  DWORD needed = 0;
  // The missing form is reported before any buffer is needed, so a null buffer of size 0 still
  // gets the name error.
  EXPECT_FALSE(GetFormW(h, const_cast<LPWSTR>(u"Postcard 4x6"), 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FORM_NAME));
  EXPECT_FALSE(DeleteFormW(h, const_cast<LPWSTR>(u"Postcard 4x6")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FORM_NAME));

  struct Case {
    FORM_INFO_1W form;
    DWORD error;
  } bad[] = {
      {Form(u"", 1000, 1000), ERROR_INVALID_FORM_NAME},
      {Form(u"Zero", 0, 1000), ERROR_INVALID_FORM_SIZE},
      {Form(u"Inside out", 1000, 1000), ERROR_INVALID_FORM_SIZE},
  };
  for (Case& c : bad) {
    EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&c.form)));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Level 2 is rejected before the form is examined.
  EXPECT_FALSE(AddFormW(h, 2, reinterpret_cast<BYTE*>(&custom)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  ClosePrinter(server);
  ClosePrinter(h);
}

}  // namespace
