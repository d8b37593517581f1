/*
 * Tests of the spooler's printer and driver calls, run on a fresh machine from the SpoolerTest
 * fixture, which installs "Test Driver" before each test. Each test adds printers with
 * AddTestPrinter and reads data back through Fetch, which asks for the size first and then the
 * data. The tests check the returned structures, last-error codes, buffer rules, access rights,
 * default-printer handling and the order of driver events. MakeDevmode and MultiSz build inputs
 * and decode outputs. The global moments vector is filled by the hook and is only read by the hook
 * test, which clears it first.
 */
#include <cstring>

#include "base/machine.h"
#include "spooler/spooler_fixture.h"

namespace {

using Printers = plat::SpoolerTest;

// Returns sizeof(DEVMODEW)+extra bytes. The public part is zeroed after the fill, so only the
// driver extra keeps `fill`: extra 100 with fill 0x5A gives 100 trailing 0x5A bytes. dmSize and
// dmDriverExtra tell the spooler the full length that the tests compare with memcmp.
std::vector<BYTE> MakeDevmode(WORD extra, BYTE fill) {
  std::vector<BYTE> bytes(sizeof(DEVMODEW) + extra, fill);
  auto* dm = reinterpret_cast<DEVMODEW*>(bytes.data());
  std::memset(dm, 0, sizeof(DEVMODEW));
  // "Test" is four char16_t plus the NUL, 5 × 2 = 10 bytes, so the device name ends terminated.
  std::memcpy(dm->dmDeviceName, u"Test", 10);
  dm->dmSpecVersion = 0x0401;
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmDriverExtra = extra;
  return bytes;
}

// Walks strings that each end in a NUL, up to an empty string, stepping past each string and its
// NUL. A list that starts with the empty string yields an empty vector.
std::vector<std::u16string> MultiSz(const WCHAR* p) {
  std::vector<std::u16string> out;
  for (; *p; p += std::char_traits<char16_t>::length(p) + 1) {
    out.emplace_back(p);
  }
  return out;
}

TEST_F(Printers, DriverFilesAreInstalledAndReportedWithFullPaths) {
  HANDLE h = AddTestPrinter(u"Office", u"null:");
  ASSERT_NE(h, nullptr) << GetLastError();
  auto buffer = Fetch([&](BYTE* b, DWORD cb, DWORD* needed) {
    return GetPrinterDriverW(h, nullptr, 3, b, cb, needed);
  });
  // The structure sits at the start of the buffer, and its string pointers aim further into the
  // same buffer.
  const auto& info = *reinterpret_cast<const DRIVER_INFO_3W*>(buffer.data());
  const std::u16string dir = u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\";
  EXPECT_EQ(info.cVersion, 3u);
  EXPECT_EQ(std::u16string(info.pName), u"Test Driver");
  EXPECT_EQ(std::u16string(info.pEnvironment), u"Windows NT x86");
  EXPECT_EQ(std::u16string(info.pDriverPath), dir + u"XLRENDER.DLL");
  EXPECT_EQ(std::u16string(info.pDataFile), dir + u"kq5800.ppd");
  EXPECT_EQ(std::u16string(info.pConfigFile), dir + u"XLCONFIG.DLL");
  EXPECT_EQ(std::u16string(info.pHelpFile), dir + u"xlhelp.hlp");
  // Dependent files come back as full version-folder paths, in the order given at install.
  EXPECT_EQ(MultiSz(info.pDependentFiles),
            (std::vector<std::u16string>{dir + u"XLSTRING.DLL", dir + u"XLCOLORS.DLL"}));
  // Every string lies inside the caller's buffer.
  EXPECT_GE(reinterpret_cast<const BYTE*>(info.pDataFile), buffer.data() + sizeof info);
  EXPECT_LT(reinterpret_cast<const BYTE*>(info.pDataFile), buffer.data() + buffer.size());

  // The files are in the version folder of the driver directory.
  std::filesystem::path installed;
  // MapPath turns the Windows path into a host path, so the installed copy written by the
  // fixture's staging can be read.
  ASSERT_TRUE(plat::MapPath((dir + u"kq5800.ppd").c_str(), &installed));
  std::ifstream in(installed);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "contents of kq5800.ppd");

  WCHAR directory[MAX_PATH];
  DWORD needed = 0;
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(directory),
                                         sizeof directory, &needed));
  EXPECT_EQ(std::u16string(directory), u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86");
  // The size is in bytes: the 40 UTF-16 characters of the path plus the NUL, times 2, gives 82.
  EXPECT_EQ(needed, (std::u16string(directory).size() + 1) * 2);
  // needed - 2 leaves no room for the NUL, so the call must fail.
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(directory),
                                          needed - 2, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ClosePrinter(h);
}

TEST_F(Printers, InstallErrors) {
  DRIVER_INFO_3W info{};
  info.pName = const_cast<LPWSTR>(u"Other");
  std::u16string missing = u"C:\\nowhere\\x.dll";
  info.pDriverPath = missing.data();
  info.pDataFile = staged_[1].data();
  info.pConfigFile = staged_[2].data();
  // staged_[1] and staged_[2] are real staged files, so only the driver path that does not exist
  // can cause this refusal.
  EXPECT_FALSE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  info.pDriverPath = staged_[0].data();
  // Any environment other than the machine's single "Windows NT x86" is refused.
  info.pEnvironment = const_cast<LPWSTR>(u"Windows 4.0");
  EXPECT_FALSE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ENVIRONMENT));
  // A host path is not a Windows path of this machine.
  std::u16string host = u"/etc/passwd";
  info.pEnvironment = nullptr;
  info.pDriverPath = host.data();
  // Only the failure is checked here; no error code is expected.
  EXPECT_FALSE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info)));

  struct Case {
    const char16_t* name;
    const char16_t* port;
    const char16_t* driver;
    DWORD error;
  } cases[] = {
      {u"P", u"null:", u"No Such Driver", ERROR_UNKNOWN_PRINTER_DRIVER},
      {u"P", u"LPT9:", u"Test Driver", ERROR_UNKNOWN_PORT},
      {u"P", u"socket://host", u"Test Driver", ERROR_UNKNOWN_PORT},
      {u"P", u"socket://host:99999", u"Test Driver", ERROR_UNKNOWN_PORT},
      {u"", u"null:", u"Test Driver", ERROR_INVALID_PRINTER_NAME},
      {u"A,B", u"null:", u"Test Driver", ERROR_INVALID_PRINTER_NAME},
  };
  // The cases are an unknown driver, an unknown LPT port, a socket without a port, a socket port
  // above 65535, an empty name and a comma in the name. The port is printed to tell failing cases
  // apart.
  for (const Case& c : cases) {
    PRINTER_INFO_2W p{};
    p.pPrinterName = const_cast<LPWSTR>(c.name);
    p.pPortName = const_cast<LPWSTR>(c.port);
    p.pDriverName = const_cast<LPWSTR>(c.driver);
    EXPECT_EQ(AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&p)), nullptr);
    EXPECT_EQ(GetLastError(), c.error) << plat::ToUtf8(c.port);
  }
  HANDLE h = AddTestPrinter(u"Office", u"null:");
  ASSERT_NE(h, nullptr);
  // Printer names compare without regard to case, so "OFFICE" collides with "Office".
  EXPECT_EQ(AddTestPrinter(u"OFFICE", u"null:"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_ALREADY_EXISTS));
  // Driver lookup also ignores case. A driver stays in use, and cannot be deleted, until its
  // printer is deleted.
  EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, const_cast<LPWSTR>(u"test driver")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_IN_USE));
  ASSERT_TRUE(DeletePrinter(h));
  ClosePrinter(h);
  EXPECT_TRUE(DeletePrinterDriverW(nullptr, nullptr, const_cast<LPWSTR>(u"test driver")));
}

TEST_F(Printers, Level2RoundTripAndBufferConventions) {
  HANDLE h = AddTestPrinter(u"Office", u"socket://127.0.0.1:9100");
  ASSERT_NE(h, nullptr);
  auto buffer =
      Fetch([&](BYTE* b, DWORD cb, DWORD* needed) { return GetPrinterW(h, 2, b, cb, needed); });
  // This is a copy, so its fields can be changed for SetPrinterW. Its strings still point into
  // buffer, which stays valid until it is reassigned.
  auto info = *reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(std::u16string(info.pPrinterName), u"Office");
  EXPECT_EQ(std::u16string(info.pPortName), u"socket://127.0.0.1:9100");
  EXPECT_EQ(std::u16string(info.pDatatype), u"RAW");
  EXPECT_EQ(info.pDevMode, nullptr);
  EXPECT_TRUE(info.Attributes & PRINTER_ATTRIBUTE_LOCAL);

  // A buffer one byte short is refused and left alone.
  std::vector<BYTE> small(buffer.size() - 1, 0xCD);
  DWORD needed = 0;
  // The 0xCD fill shows that a refused call writes nothing. needed still reports the full size.
  EXPECT_FALSE(GetPrinterW(h, 2, small.data(), static_cast<DWORD>(small.size()), &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, buffer.size());
  EXPECT_EQ(small[0], 0xCD);

  // Change comment, port and DEVMODE; the DEVMODE comes back after the
  // structure with its driver extra.
  auto devmode = MakeDevmode(100, 0x5A);
  info.pComment = const_cast<LPWSTR>(u"Second floor");
  info.pPortName = const_cast<LPWSTR>(u"null:");
  info.pDevMode = reinterpret_cast<DEVMODEW*>(devmode.data());
  // A command of 0 means the level 2 data is applied rather than a control action.
  ASSERT_TRUE(SetPrinterW(h, 2, reinterpret_cast<BYTE*>(&info), 0)) << GetLastError();
  buffer = Fetch([&](BYTE* b, DWORD cb, DWORD* n) { return GetPrinterW(h, 2, b, cb, n); });
  const auto& changed = *reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(std::u16string(changed.pComment), u"Second floor");
  EXPECT_EQ(std::u16string(changed.pPortName), u"null:");
  ASSERT_NE(changed.pDevMode, nullptr);
  // The whole DEVMODE, including its 100 driver-extra bytes, comes back byte for byte after the
  // strings.
  EXPECT_EQ(std::memcmp(changed.pDevMode, devmode.data(), devmode.size()), 0);
  // The DEVMODE placed among the strings must still be aligned for its type.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(changed.pDevMode) % alignof(DEVMODEW), 0u);

  // GetPrinterW refuses level 3 even before any buffer is given.
  EXPECT_FALSE(GetPrinterW(h, 3, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  ClosePrinter(h);
}

TEST_F(Printers, DefaultDevmodesAndAccessRights) {
  HANDLE admin = AddTestPrinter(u"Office", u"null:");
  ASSERT_NE(admin, nullptr);
  // The lowercase name opens the same printer, with use rights only.
  HANDLE user = Open(u"office", PRINTER_ACCESS_USE);
  auto global = MakeDevmode(8, 1);
  auto mine = MakeDevmode(8, 2);
  // Fill 1 for the global DEVMODE and fill 2 for the per-user one tell them apart when read back.
  PRINTER_INFO_8W eight{reinterpret_cast<DEVMODEW*>(global.data())};
  PRINTER_INFO_9W nine{reinterpret_cast<DEVMODEW*>(mine.data())};

  // Global settings need administer access; the per-user DEVMODE does not.
  EXPECT_FALSE(SetPrinterW(user, 8, reinterpret_cast<BYTE*>(&eight), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Level 0 with PRINTER_CONTROL_PAUSE is a control command, and it needs administer access like
  // level 8.
  EXPECT_FALSE(SetPrinterW(user, 0, nullptr, PRINTER_CONTROL_PAUSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeletePrinter(user));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetPrinterW(admin, 8, reinterpret_cast<BYTE*>(&eight), 0));
  ASSERT_TRUE(SetPrinterW(user, 9, reinterpret_cast<BYTE*>(&nine), 0));

  // PRINTER_INFO_8W and PRINTER_INFO_9W each hold only a pDevMode, so the single cast below serves
  // both levels.
  for (auto [level, expected] : {std::pair{8u, &global}, std::pair{9u, &mine}}) {
    auto buffer =
        Fetch([&](BYTE* b, DWORD cb, DWORD* n) { return GetPrinterW(user, level, b, cb, n); });
    const DEVMODEW* dm = reinterpret_cast<const PRINTER_INFO_8W*>(buffer.data())->pDevMode;
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(std::memcmp(dm, expected->data(), expected->size()), 0) << level;
  }
  // Clearing the per-user DEVMODE; a damaged one is refused.
  nine.pDevMode = nullptr;
  ASSERT_TRUE(SetPrinterW(user, 9, reinterpret_cast<BYTE*>(&nine), 0));
  BYTE buffer[64];
  DWORD needed = 0;
  // With the per-user DEVMODE cleared, the answer is only a null pointer, so 64 bytes are enough.
  ASSERT_TRUE(GetPrinterW(user, 9, buffer, sizeof buffer, &needed));
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_9W*>(buffer)->pDevMode, nullptr);
  // A dmSize of 12 is below the size of the DEVMODEW fixed part, so the stored global DEVMODE is
  // not replaced.
  reinterpret_cast<DEVMODEW*>(global.data())->dmSize = 12;
  EXPECT_FALSE(SetPrinterW(admin, 8, reinterpret_cast<BYTE*>(&eight), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HANDLE none = nullptr;
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Nobody"), &none, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  // This arbitrary value was never returned as a handle.
  EXPECT_FALSE(GetPrinterW(reinterpret_cast<HANDLE>(0x7777), 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // A deleted printer's open handles report it.
  ASSERT_TRUE(DeletePrinter(admin));
  // The user handle stays open after deletion, and its calls report the deletion.
  EXPECT_FALSE(GetPrinterW(user, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DELETED));
  ClosePrinter(user);
  ClosePrinter(admin);
}

TEST_F(Printers, EnumerationAndDefaultPrinter) {
  WCHAR name[64];
  DWORD count = 64;
  // Before any printer exists there is no default, and the call reports ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(GetDefaultPrinterW(name, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE a = AddTestPrinter(u"Alpha", u"null:");
  HANDLE b = AddTestPrinter(u"Beta", u"FILE:");
  ASSERT_TRUE(a && b);
  // The count from this lambda is discarded, so the call below repeats the query to read returned.
  auto buffer = Fetch([&](BYTE* p, DWORD cb, DWORD* n) {
    DWORD returned = 0;
    return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 1, p, cb, n, &returned);
  });
  DWORD returned = 0, needed = 0;
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 1, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &needed, &returned));
  ASSERT_EQ(returned, 2u);
  const auto* one = reinterpret_cast<const PRINTER_INFO_1W*>(buffer.data());
  EXPECT_EQ(std::u16string(one[0].pName), u"Alpha");
  // Level 1 descriptions join the name, the driver and a third field, which is empty for Beta,
  // with commas.
  EXPECT_EQ(std::u16string(one[1].pDescription), u"Beta,Test Driver,");

  buffer = Fetch([&](BYTE* p, DWORD cb, DWORD* n) {
    DWORD r = 0;
    return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, p, cb, n, &r);
  });
  EXPECT_EQ(std::u16string(reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data())[1].pPrinterName),
            u"Beta");

  // The first printer became the default; it can be changed and follows deletion.
  count = 3;
  EXPECT_FALSE(GetDefaultPrinterW(name, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The count is in characters, not bytes: "Alpha" is 5 plus the NUL, which gives 6.
  EXPECT_EQ(count, 6u);
  ASSERT_TRUE(GetDefaultPrinterW(name, &count));
  EXPECT_EQ(std::u16string(name), u"Alpha");
  // The name matches without regard to case, yet the stored spelling "Beta" is returned.
  ASSERT_TRUE(SetDefaultPrinterW(u"BETA"));
  count = 64;
  ASSERT_TRUE(GetDefaultPrinterW(name, &count));
  EXPECT_EQ(std::u16string(name), u"Beta");
  EXPECT_FALSE(SetDefaultPrinterW(u"Gamma"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  ASSERT_TRUE(DeletePrinter(b));
  count = 64;
  // Deleting the default leaves no default; it does not move to Alpha.
  EXPECT_FALSE(GetDefaultPrinterW(name, &count));
  ClosePrinter(a);
  ClosePrinter(b);
}

// The hook is a plain function pointer, so its capture-less lambda can reach only globals like
// this one.
std::vector<std::pair<plat::DriverEventMoment, std::u16string>> moments;

TEST_F(Printers, DriverEventMomentsReachTheHook) {
  moments.clear();
  plat::SetDriverEventHook(
      [](plat::DriverEventMoment m, const plat::wstring& name) { moments.emplace_back(m, name); });
  HANDLE h = AddTestPrinter(u"Office", u"null:");
  // This deletion fails because the driver is in use, and it adds no kDriverDeleting entry.
  // kDriverInstalled is absent because the fixture installed the driver before the hook was set.
  EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, const_cast<LPWSTR>(u"Test Driver")));
  ASSERT_TRUE(DeletePrinter(h));
  ClosePrinter(h);
  ASSERT_TRUE(DeletePrinterDriverW(nullptr, nullptr, const_cast<LPWSTR>(u"TEST DRIVER")));
  // The hook is unset before the check so that later calls do not append to moments.
  plat::SetDriverEventHook(nullptr);
  using M = plat::DriverEventMoment;
  EXPECT_EQ(moments,
            (std::vector<std::pair<M, std::u16string>>{{M::kPrinterAdded, u"Office"},
                                                       {M::kPrinterDeleting, u"Office"},
                                                       {M::kDriverDeleting, u"Test Driver"}}));
}

}  // namespace
