/*
 * Drives the printer-data entry points through their public winspool forms, each test on a printer
 * from AddTestPrinter that it closes at the end. Covered are case-insensitive names, size queries
 * and short buffers, keys kept apart by the Ex forms, handles opened with fewer rights,
 * enumeration as a size pass then an index pass, and sharing across processes. That last test
 * starts DISABLED_ReadAndWrite as a helper process on the same store: the parent writes FromParent
 * = 41, the child reads it and writes FromChild = 42, and the parent reads that back.
 */
#include <winreg.h>

#include <cstring>

#include "spooler/spooler_fixture.h"
#include "store/helper_process.h"

namespace {

using PrinterData = plat::SpoolerTest;

// The name is cast from const because SetPrinterDataW takes LPWSTR; the value goes in as four
// bytes under the driver data key.
DWORD SetDword(HANDLE h, const char16_t* name, DWORD value) {
  return SetPrinterDataW(h, const_cast<LPWSTR>(name), REG_DWORD, reinterpret_cast<BYTE*>(&value),
                         4);
}

TEST_F(PrinterData, TypesSizesAndMissingValues) {
  HANDLE h = AddTestPrinter(u"Office", u"null:");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(SetDword(h, u"Forms?", 1), static_cast<DWORD>(ERROR_SUCCESS));
  // Values 0 to 255 then 0 to 43 once the byte cast wraps, so a copy that shifts or truncates
  // fails the memcmp below.
  BYTE block[300];
  for (size_t i = 0; i < sizeof block; ++i) {
    block[i] = static_cast<BYTE>(i);
  }
  ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"PrinterData"), REG_BINARY, block, sizeof block),
            static_cast<DWORD>(ERROR_SUCCESS));

  DWORD type = 0, needed = 0, value = 0;
  // Read back in lower case, as the lookup folds case.
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"forms?"), &type,
                            reinterpret_cast<BYTE*>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(needed, 4u);

  // Too small and size queries: ERROR_MORE_DATA with the size and type.
  BYTE small[10];
  // Cleared so the check below proves the type is written even when the buffer is too small.
  type = 0;
  EXPECT_EQ(
      GetPrinterDataW(h, const_cast<LPWSTR>(u"PrinterData"), &type, small, sizeof small, &needed),
      static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(needed, sizeof block);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  // No buffer at all is a size query and also answers ERROR_MORE_DATA, with the size in needed.
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"PrinterData"), nullptr, nullptr, 0, &needed),
            static_cast<DWORD>(ERROR_MORE_DATA));
  BYTE back[300];
  ASSERT_EQ(
      GetPrinterDataW(h, const_cast<LPWSTR>(u"PrinterData"), &type, back, sizeof back, &needed),
      static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(std::memcmp(back, block, sizeof block), 0);

  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Tray1"), &type, back, sizeof back, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Forms?"), &type, back, sizeof back, nullptr),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // An arbitrary handle value is expected to fail as ERROR_INVALID_HANDLE.
  EXPECT_EQ(GetPrinterDataW(reinterpret_cast<HANDLE>(0x9999), const_cast<LPWSTR>(u"Forms?"), &type,
                            back, sizeof back, &needed),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // The Ex forms reach the same values under the driver data key, and others.
  EXPECT_EQ(GetPrinterDataExW(h, u"PrinterDriverData", u"Forms?", &type,
                              reinterpret_cast<BYTE*>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The same value name under another key, 2 bytes long; the driver-data value must still read as
  // 4 bytes.
  ASSERT_EQ(SetPrinterDataExW(h, u"Other", u"Forms?", REG_BINARY, block, 2),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Forms?"), &type,
                            reinterpret_cast<BYTE*>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(needed, 4u);

  // Deleting in upper case removes the value; a second delete finds nothing.
  EXPECT_EQ(DeletePrinterDataW(h, const_cast<LPWSTR>(u"FORMS?")),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(DeletePrinterDataW(h, const_cast<LPWSTR>(u"Forms?")),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ClosePrinter(h);
}

TEST_F(PrinterData, ChangingNeedsAdministerAccess) {
  HANDLE admin = AddTestPrinter(u"Office", u"null:");
  // The handle from AddTestPrinter may write; the use-only handle below may read but neither set
  // nor delete.
  ASSERT_EQ(SetDword(admin, u"Value", 5), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE user = Open(u"Office", PRINTER_ACCESS_USE);
  EXPECT_EQ(SetDword(user, u"Value", 6), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(DeletePrinterDataW(user, const_cast<LPWSTR>(u"Value")),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  DWORD value = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataW(user, const_cast<LPWSTR>(u"Value"), nullptr,
                            reinterpret_cast<BYTE*>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(value, 5u);
  // Full access on a second open, as a driver does to write as administrator.
  HANDLE full = Open(u"Office", PRINTER_ALL_ACCESS);
  EXPECT_EQ(SetDword(full, u"Value", 7), static_cast<DWORD>(ERROR_SUCCESS));
  for (HANDLE h : {admin, user, full}) {
    ClosePrinter(h);
  }
}

TEST_F(PrinterData, EnumerationGivesSizesThenValues) {
  HANDLE h = AddTestPrinter(u"Office", u"null:");
  DWORD nameSize = 0, dataSize = 0, type = 0;
  // A printer with no data answers the size query with ERROR_NO_MORE_ITEMS.
  EXPECT_EQ(EnumPrinterDataW(h, 0, nullptr, 0, &nameSize, &type, nullptr, 0, &dataSize),
            static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  ASSERT_EQ(SetDword(h, u"A", 1), static_cast<DWORD>(ERROR_SUCCESS));
  // UTF-16 "long" with its NUL, 10 bytes, larger than the 4-byte DWORD, so it sets the data
  // maximum.
  BYTE text[] = {'l', 0, 'o', 0, 'n', 0, 'g', 0, 0, 0};
  ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"Longer"), REG_SZ, text, sizeof text),
            static_cast<DWORD>(ERROR_SUCCESS));

  ASSERT_EQ(EnumPrinterDataW(h, 0, nullptr, 0, &nameSize, &type, nullptr, 0, &dataSize),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(nameSize, 14u);  // "Longer" and its NUL
  EXPECT_EQ(dataSize, sizeof text);

  WCHAR name[16];
  BYTE data[16];
  // Index 1 is "Longer" because values enumerate in the order written.
  ASSERT_EQ(
      EnumPrinterDataW(h, 1, name, sizeof name, &nameSize, &type, data, sizeof data, &dataSize),
      static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(std::u16string(name), u"Longer");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(dataSize, sizeof text);
  // A 4-byte name buffer is too small; the needed 14 bytes are still reported.
  EXPECT_EQ(EnumPrinterDataW(h, 1, name, 4, &nameSize, &type, data, sizeof data, &dataSize),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(nameSize, 14u);
  EXPECT_EQ(
      EnumPrinterDataW(h, 2, name, sizeof name, &nameSize, &type, data, sizeof data, &dataSize),
      static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  ClosePrinter(h);
}

TEST(PrinterDataHelper, DISABLED_ReadAndWrite) {
  // Fails when run directly, outside a helper process started by the parent test.
  ASSERT_TRUE(plat::IsTestHelper());
  HANDLE h = nullptr;
  // All access, so the SetPrinterDataW below passes the administer check.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office"), &h, &defaults));
  DWORD value = 0, needed = 0;
  ASSERT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"FromParent"), nullptr,
                            reinterpret_cast<BYTE*>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  value += 1;
  ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"FromChild"), REG_DWORD,
                            reinterpret_cast<BYTE*>(&value), 4),
            static_cast<DWORD>(ERROR_SUCCESS));
  ClosePrinter(h);
}

TEST_F(PrinterData, IsSharedWithAnotherProcess) {
  HANDLE h = AddTestPrinter(u"Office", u"null:");
  ASSERT_EQ(SetDword(h, u"FromParent", 41), static_cast<DWORD>(ERROR_SUCCESS));
  // The helper runs in its own process on root_, the fixture's store, and must exit with 0, which
  // needs each of its assertions to pass.
  ASSERT_EQ(
      plat::WaitTestHelper(plat::StartTestHelper("PrinterDataHelper.DISABLED_ReadAndWrite", root_)),
      0);
  DWORD value = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"FromChild"), nullptr,
                            reinterpret_cast<BYTE*>(&value), 4, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  // 42 is the parent's 41 plus the child's one.
  EXPECT_EQ(value, 42u);
  ClosePrinter(h);
}

}  // namespace
