/*
 * Tests the printer-interface events: the adaptive sleep advice drawn from a port's interval
 * history, the document events at DC creation, document start and end and DC deletion, and the
 * printer, driver and upgrade events. The pure SleepAdvice cases need no printer, while EventsTest
 * installs the model printer in SetUp so each test starts from its printer data. Its helpers read
 * the "JIT" printer data back as parsed entries, fetch the default DEVMODE, drive DrvDocumentEvent
 * and probe the named file mappings of the document channels. Several tests depend on order: a
 * start and end of document creates the table entry, and a rewritten table then changes what the
 * next CREATEDCPRE writes into the DEVMODE.
 */
#include "config/services/events.h"

#include <gtest/gtest.h>
#include <memoryapi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/process_host.h"
#include "common/devmode_core.h"
#include "common/model_machine_fixture.h"
#include "common/printer_data.h"
#include "common/settings_file.h"
#include "config/services/admin_record.h"
#include "config/services/driver_services.h"

namespace {

using model::JobIntervalEntry;

// The adaptive sleep time over the port's history (newest last).
TEST(SleepAdviceTest, FromIntervalAndHistory) {
  // interval is the gap in seconds handed to AdviseSleep, history the entry's earlier gaps with
  // the newest last, and sleep the expected autoSleepTime.
  struct Case {
    uint64_t interval;
    std::vector<uint32_t> history;
    DWORD sleep;
  };
  const Case cases[] = {
      {200, {}, 240},                                  // a short gap keeps the longest sleep time
      {200, {20000, 20000}, 240},                      //
      {20000, {}, 5},                                  // a long gap and nothing known
      {20000, {100, 20000}, 0},                        // a long gap after another long gap
      {1200, {}, 220},                                 // 240 - 1200 / 60
      {1200, {600, 1800}, 220},                        // 240 - 3600 / 180
      {14400, {14400, 14400, 14400}, 0},               // the gaps add up to the limit
      {20000, {20000, 20000, 20000, 14400, 100}, 40},  // 240 - 72100 / 360
      {20000, {20000, 14400, 14400, 14400, 14400, 500}, 0},  // four long gaps end the count
      {3600, {14400, 14400, 14400, 14400, 14400}, 0},        // ...and so does the sum
  };
  // Each case starts from a zeroed entry, so only the first historyCount slots of history carry
  // values.
  for (const Case& c : cases) {
    JobIntervalEntry e{};
    e.historyCount = uint32_t(c.history.size());
    std::copy(c.history.begin(), c.history.end(), e.history);
    xlconfig::SleepAdvice a = xlconfig::AdviseSleep(&e, c.interval);
    EXPECT_EQ(a.autoSleepTime, c.sleep) << c.interval << " with " << c.history.size();
    // Whatever sleep time comes out, idleSeconds always echoes the interval passed in.
    EXPECT_EQ(a.idleSeconds, c.interval);
  }
  // A null entry, meaning the port has no record yet, gives the struct's defaults of 240 and 0 and
  // ignores the 5000 seconds.
  xlconfig::SleepAdvice none = xlconfig::AdviseSleep(nullptr, 5000);
  EXPECT_EQ(none.autoSleepTime, 240u);
  EXPECT_EQ(none.idleSeconds, 0u);
}

class EventsTest : public model::ModelMachineTest {
 protected:
  void SetUp() override {
    ModelMachineTest::SetUp();
    InstallPrinter();
  }

  // The first GetPrinterDataW call has no buffer and only learns the size. A missing value (needed
  // stays 0) or a failed second read yields an empty table, which is how the first test proves no
  // job has run yet.
  std::vector<JobIntervalEntry> Table() {
    DWORD type = 0, needed = 0;
    GetPrinterDataW(printer_, const_cast<LPWSTR>(u"JIT"), &type, nullptr, 0, &needed);
    std::vector<BYTE> block(needed);
    if (needed == 0 || GetPrinterDataW(printer_, const_cast<LPWSTR>(u"JIT"), &type, block.data(),
                                       needed, &needed) != ERROR_SUCCESS) {
      return {};
    }
    return model::ParseJobIntervalTable(block);
  }

  // A fixed buffer of 3472 bytes is used, the full DEVMODE size that DrvDocumentProperties reports
  // for this printer.
  std::vector<BYTE> DefaultDevmode() {
    std::vector<BYTE> dm(3472);
    EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, nullptr,
                                    reinterpret_cast<DEVMODEW*>(dm.data()), nullptr, DM_COPY),
              1);
    return dm;
  }

  // DrvDocumentEvent at DC creation; the DEVMODE handed back.
  DEVMODEW* CreateDcPre(DEVMODEW* dm) {
    // The input record carries the driver name, the device name, the caller's DEVMODE and FALSE.
    DOCEVENT_CREATEDCPRE in{const_cast<PWSTR>(u"xlrender"), const_cast<PWSTR>(u"Xeo kq5800"), dm,
                            FALSE};
    // out starts as the non-null sentinel 1, so a later nullptr or the caller's own pointer can
    // only have been written by the event itself.
    DEVMODEW* out = reinterpret_cast<DEVMODEW*>(1);
    EXPECT_EQ(DrvDocumentEvent(printer_, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof in, &in,
                               sizeof out, &out),
              DOCUMENTEVENT_SUCCESS);
    return out;
  }

  int StartDoc(const char16_t* output) {
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = u"doc";
    doc.lpszOutput = output;
    const DOCINFOW* in = &doc;
    // STARTDOC takes a pointer to the DOCINFOW pointer, which is why cbIn is the size of a pointer
    // rather than of the record.
    return DrvDocumentEvent(printer_, nullptr, DOCUMENTEVENT_STARTDOC, sizeof in,
                            const_cast<DOCINFOW**>(&in), 0, nullptr);
  }
  void Event(int escape) {
    EXPECT_EQ(DrvDocumentEvent(printer_, nullptr, escape, 0, nullptr, 0, nullptr),
              DOCUMENTEVENT_SUCCESS);
  }

  // Opening the mapping only tests whether the named block still exists; the handle is closed
  // straight away so this probe never keeps the block alive.
  bool BlockExists(const char16_t* suffix) {
    HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE,
                                xlconfig::DocumentBlockName(printer_, suffix).c_str());
    if (h != nullptr) {
      CloseHandle(h);
    }
    return h != nullptr;
  }
};

// The first job on a port records it; the next DC learns the idle time.
TEST_F(EventsTest, JobIntervalTableFollowsTheJobs) {
  // The DEVMODE bytes are reused through the whole test, so each later CreateDcPre sees the fields
  // the earlier ones wrote.
  std::vector<BYTE> dm = DefaultDevmode();
  auto* d = reinterpret_cast<xl::DriverDevmode*>(dm.data());
  // sleepFlags 0 lets the event compute autoSleepTime; the end of the test sets 1 to show a fixed
  // value is kept.
  d->priv.sleepFlags = 0;
  ASSERT_EQ(CreateDcPre(&d->dm), &d->dm);
  // The print log's client names.
  WCHAR computer[16] = {};
  DWORD size = 16;
  // The comparison uses only the first size characters, the length GetComputerNameW returned.
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  EXPECT_EQ(xl::FieldText(d->priv.computerName), std::u16string(computer, size));
  EXPECT_FALSE(xl::FieldText(d->priv.jobTicket.userName).empty());
  EXPECT_EQ(d->priv.autoSleepTime, 240);
  EXPECT_EQ(d->priv.idleSeconds, 0u);
  // CREATEDCPRE alone records nothing in the table; only the document's start and end do.
  EXPECT_TRUE(Table().empty());

  ASSERT_EQ(StartDoc(nullptr), DOCUMENTEVENT_SUCCESS);
  Event(DOCUMENTEVENT_ENDDOC);
  std::vector<JobIntervalEntry> table = Table();
  ASSERT_EQ(table.size(), 1u);
  // With no output file the entry is keyed by the port name "null:", and a first job has no
  // history yet.
  EXPECT_STREQ(table[0].portName, "null:");
  EXPECT_EQ(table[0].historyCount, 0u);

  // Pretend the last job ended 1200 seconds ago, with two intervals known.
  SYSTEMTIME now;
  GetLocalTime(&now);
  FILETIME ft;
  SystemTimeToFileTime(&now, &ft);
  // FILETIME counts 100-nanosecond units, so 1200 seconds is 1200 × 10,000,000 subtracted before
  // converting back to local SYSTEMTIME.
  uint64_t t = (uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - 1200ull * 10000000ull;
  ft = FILETIME{DWORD(t), DWORD(t >> 32)};
  FileTimeToSystemTime(&ft, &table[0].lastJobEnd);
  table[0].historyCount = 2;
  table[0].history[0] = 600;
  table[0].history[1] = 1800;
  // The modified table is rebuilt and written back as REG_BINARY "JIT", the same value Table()
  // reads.
  std::vector<BYTE> block = model::BuildJobIntervalTable(table);
  ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(u"JIT"), REG_BINARY, block.data(),
                            DWORD(block.size())),
            ERROR_SUCCESS);
  CreateDcPre(&d->dm);
  // The 5-second tolerance covers the time between GetLocalTime and the event's own clock reading.
  EXPECT_NEAR(double(d->priv.idleSeconds), 1200.0, 5.0);
  // With history 600 and 1800 plus the new 1200 seconds, three gaps add up to 3600, and 240 - 3600
  // / 180 = 220, matching the table test above.
  EXPECT_EQ(d->priv.autoSleepTime, 220);

  // The job's start stores the interval, its end moves it into the history.
  ASSERT_EQ(StartDoc(nullptr), DOCUMENTEVENT_SUCCESS);
  Event(DOCUMENTEVENT_ENDDOC);
  table = Table();
  ASSERT_EQ(table.size(), 1u);
  // ENDDOC appends the interval stored at STARTDOC as history[2] and resets lastInterval to 0.
  ASSERT_EQ(table[0].historyCount, 3u);
  EXPECT_NEAR(double(table[0].history[2]), 1200.0, 5.0);
  EXPECT_EQ(table[0].lastInterval, 0u);

  // A fixed sleep time is left alone.
  d->priv.sleepFlags = 1;
  d->priv.autoSleepTime = 77;
  CreateDcPre(&d->dm);
  EXPECT_EQ(d->priv.autoSleepTime, 77);
}

TEST_F(EventsTest, ForeignDevmodeIsNotHandedBack) {
  std::vector<BYTE> dm = DefaultDevmode();
  auto* d = reinterpret_cast<xl::DriverDevmode*>(dm.data());
  // Overwriting the first four bytes of the private part is enough for the event to refuse the
  // DEVMODE.
  std::memcpy(&d->priv, "ABCD", 4);  // not this driver's private part
  EXPECT_EQ(CreateDcPre(&d->dm), nullptr);
  // A null DEVMODE also comes back as nullptr rather than the sentinel.
  EXPECT_EQ(CreateDcPre(nullptr), nullptr);
}

TEST_F(EventsTest, DeviceContextInTheEnvironment) {
  // The HDC is never dereferenced here, only its value is used: 0x1234 is 4660 in decimal, the
  // environment value expected below.
  HDC dc = reinterpret_cast<HDC>(uintptr_t(0x1234));
  // CREATEDCPOST returns 1 and stores the DC under the variable named for the printer handle.
  ASSERT_EQ(DrvDocumentEvent(printer_, dc, DOCUMENTEVENT_CREATEDCPOST, 0, nullptr, 0, nullptr), 1);
  const xlconfig::WString name = xlconfig::DcVariableName(printer_);
  WCHAR value[32] = {};
  ASSERT_GT(GetEnvironmentVariableW(name.c_str(), value, 32), 0u);
  EXPECT_EQ(std::u16string(value), u"4660");
  Event(DOCUMENTEVENT_DELETEDC);
  // DELETEDC removes the variable, so the lookup returns 0 characters.
  EXPECT_EQ(GetEnvironmentVariableW(name.c_str(), value, 32), 0u);
}

// Printing to a file hands the file name over in the "PORT" block, which
// ends with the document; printing to the port creates none.
TEST_F(EventsTest, PortBlockOnlyForAnOutputFile) {
  ASSERT_EQ(StartDoc(u"C:\\out\\job.prn"), 1);
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE,
                              xlconfig::DocumentBlockName(printer_, u"PORT").c_str());
  ASSERT_NE(h, nullptr);
  const BYTE* view = static_cast<const BYTE*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The block's first 4 bytes are skipped; the output file name follows them as a terminated
  // UTF-16 string.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(view + 4)), u"C:\\out\\job.prn");
  UnmapViewOfFile(view);
  CloseHandle(h);
  Event(DOCUMENTEVENT_ENDDOC);
  Event(DOCUMENTEVENT_ENDDOCPOST);
  // The block is gone only after ENDDOCPOST; ENDDOC alone comes before it in this sequence.
  EXPECT_FALSE(BlockExists(u"PORT"));

  ASSERT_EQ(StartDoc(nullptr), 1);
  EXPECT_FALSE(BlockExists(u"PORT"));
  // An empty output string is treated like no output file at all and creates no block.
  ASSERT_EQ(StartDoc(u""), 1);
  EXPECT_FALSE(BlockExists(u"PORT"));
}

// After a manual-duplex document the helper program is started with the
// spool file the renderer published, and the block is consumed.
TEST_F(EventsTest, FileNameBlockStartsTheDuplexHelper) {
  std::u16string program, line;
  // The starter is replaced so the test captures the program and command line instead of launching
  // anything; kTaken reports the start as done.
  plat::SetProgramStarter([&](const plat::wstring& p, const plat::wstring& l) {
    program = p;
    line = l;
    return plat::ProgramStart::kTaken;
  });
  Event(DOCUMENTEVENT_ENDDOCPOST);
  EXPECT_TRUE(program.empty()) << "no block, no start";

  const std::u16string path = u"C:\\WINDOWS\\TEMP\\my spool.tmp";
  // 4 leading bytes plus the path and its terminator at 2 bytes each: for a path of n characters,
  // 4 + 2(n + 1) = 2n + 6.
  const DWORD size = DWORD(2 * path.size() + 6);
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                      xlconfig::DocumentBlockName(printer_, u"FILE_NAME").c_str());
  ASSERT_NE(mapping, nullptr);
  BYTE* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size));
  // The first 4 bytes hold the mapping's own handle value, truncated to 32 bits, ahead of the
  // path.
  const DWORD own = DWORD(reinterpret_cast<uintptr_t>(mapping));
  std::memcpy(view, &own, 4);
  std::memcpy(view + 4, path.c_str(), (path.size() + 1) * 2);
  // Only the view is unmapped; the mapping handle stays open, so the block still exists when the
  // event runs.
  UnmapViewOfFile(view);

  // ENDDOCPOST now finds the FILE_NAME block, starts the helper and consumes the block.
  Event(DOCUMENTEVENT_ENDDOCPOST);
  plat::SetProgramStarter(nullptr);
  EXPECT_TRUE(program.size() > 12 && program.substr(program.size() - 12) == u"VLHELP05.EXE")
      << plat::ToUtf8(program);
  // The command line is "1033 " followed by the path exactly as written, with no quotes even
  // though it contains a space.
  EXPECT_EQ(line, u"1033 " + path);
  EXPECT_FALSE(BlockExists(u"FILE_NAME"));
}

TEST_F(EventsTest, MacroListKeepsTheJobsMacro) {
  std::vector<BYTE> dm = DefaultDevmode();
  auto* d = reinterpret_cast<xl::DriverDevmode*>(dm.data());
  // The readback file is a bare name, so the profile calls below resolve it themselves.
  const xlconfig::WString file = xlconfig::ReadbackFilePath(printer_);
  EXPECT_EQ(file, u"ookq5800.ini");  // no readback tool: the bare name
  // A list written with repeats shrinks to one key; the key after it goes.
  ASSERT_TRUE(
      WritePrivateProfileStringW(u"XLMACROS", u"IDLIST0", u"30,4,4,4,4,4,4,4,4,4", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"XLMACROS", u"IDLIST1", u"13", file.c_str()));
  // macroId 2 with kMacroRecordJob set and a name is what the event records in both sections.
  d->priv.macroId = 2;
  d->priv.macroFlags = xl::PrivateDevmode::kMacroRecordJob;
  xl::SetField(d->priv.macroName, u"Letterhead");
  // One CREATEDCPRE merges the repeated 4s, the 13 from IDLIST1 and the new 2 into a sorted list
  // without duplicates in IDLIST0, and removes IDLIST1.
  CreateDcPre(&d->dm);
  auto read = [&](const char16_t* section, const char16_t* key) {
    WCHAR buffer[200] = {};
    GetPrivateProfileStringW(section, key, u"<none>", buffer, 200, file.c_str());
    return std::u16string(buffer);
  };
  EXPECT_EQ(read(u"XLMACROS", u"IDLIST0"), u"2,4,13,30");
  EXPECT_EQ(read(u"XLMACROS", u"IDLIST1"), u"<none>");
  // Ten numbers a key.
  for (DWORD id = 100; id < 110; ++id) {
    d->priv.macroId = id;
    CreateDcPre(&d->dm);
  }
  EXPECT_EQ(read(u"XLMACROS", u"IDLIST0"), u"2,4,13,30,100,101,102,103,104,105");
  EXPECT_EQ(read(u"XLMACROS", u"IDLIST1"), u"106,107,108,109");
  // MACROCONFIG keeps the name under the id as its key.
  EXPECT_EQ(read(u"MACROCONFIG", u"2"), u"Letterhead");
}

// Installing a printer gives it the state the driver keeps for it.
TEST_F(EventsTest, PrinterInitialisationInstallsTheState) {
  // The installer's files: the device file beside the model description, the
  // administrator file in the system directory, the shipped watermarks.
  std::vector<BYTE> driver(4096);
  DWORD size = 0;
  // The driver's data file path locates the folder where the device file must sit.
  ASSERT_TRUE(GetPrinterDriverW(printer_, nullptr, 2, driver.data(), DWORD(driver.size()), &size));
  const std::filesystem::path dataFolder =
      Host(reinterpret_cast<DRIVER_INFO_2W*>(driver.data())->pDataFile).parent_path();
  std::filesystem::copy_file(resources_ / "KQ5800.DAT", dataFolder / "KQ5800.DAT");
  std::filesystem::copy_file(resources_ / "owkq5800.ini", dataFolder / "owkq5800.ini");
  WCHAR system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  std::filesystem::copy_file(resources_ / "oakq5800.dat", Host(system) / "oakq5800.dat");
  std::filesystem::copy_file(resources_ / "odkq5800.dat", Host(system) / "odkq5800.dat");
  // The settings master is overwritten with the shipped copy, so initialisation starts from known
  // values.
  std::filesystem::path master = Host(xl::ExInitPath(printer_));
  std::filesystem::copy_file(resources_ / "oekq5800.dat", master,
                             std::filesystem::copy_options::overwrite_existing);

  // One PRINTER_EVENT_INITIALIZE performs every import checked below: device file, settings copy,
  // administrator record, watermarks and the helper's language.
  ASSERT_TRUE(DrvPrinterEvent(const_cast<LPWSTR>(u"Xeo kq5800"), PRINTER_EVENT_INITIALIZE, 0, 0));
  xl::WString text;
  EXPECT_TRUE(xl::ReadPrinterText(printer_, u"DeviceName", &text));
  EXPECT_EQ(text, u"Xeo kq5800");
  EXPECT_TRUE(xl::ReadPrinterText(printer_, u"Admin", &text));
  EXPECT_EQ(text, u"oakq5800.dat");
  DWORD value = 0;
  EXPECT_TRUE(model::ReadPrinterDword(printer_, u"PrintRateA4", &value));
  EXPECT_EQ(value, 20u);
  EXPECT_TRUE(model::ReadPrinterDword(printer_, u"Forms?", &value));
  EXPECT_EQ(value, 2u);
  EXPECT_TRUE(model::ReadPrinterDword(printer_, u"DEFACC", &value));
  EXPECT_TRUE(model::ReadPrinterDword(printer_, u"Tray2", &value));
  EXPECT_EQ(value, model::kTrayNotInstalled);
  EXPECT_TRUE(model::ReadPrinterDword(printer_, u"RAM", &value));
  EXPECT_EQ(value, 64u);
  // DEFQPS is left unwritten when the value is the default, so the read fails.
  EXPECT_FALSE(model::ReadPrinterDword(printer_, u"DEFQPS", &value)) << "QPS 2 is the default";
  std::vector<BYTE> block;
  EXPECT_TRUE(model::ReadPrinterBlock(printer_, model::PrinterBlockKind::kPrinterData, &block));
  // The settings master copied into the machine's copy.
  EXPECT_TRUE(std::filesystem::exists(Host(xl::InitPath(printer_))));
  // The watermarks, the administrator record, the duplex helper's language.
  WCHAR title[64] = {};
  GetPrivateProfileStringW(u":vlwatermark:", u"0", u"", title, 64, xl::WatermarkFilePath().c_str());
  EXPECT_EQ(std::u16string(title), u"CONFIDENTIAL");
  EXPECT_EQ(xlconfig::ReadAdminPrinterData(printer_), xlconfig::FactoryAdminRecord());
  EXPECT_EQ(xlconfig::ReadAdminRegistry(printer_), xlconfig::FactoryAdminRecord());
  xl::DriverDevmode dm{};
  dm.dm.dmCopies = 3;
  // ApplyAdminSettings with the factory record returns 0 and leaves the DEVMODE's copies at 3.
  EXPECT_EQ(xlconfig::ApplyAdminSettings(printer_, &dm, xlconfig::AdminSource::kAutomatic), 0);
  EXPECT_EQ(dm.dm.dmCopies, 3);
  WCHAR language[16] = {};
  GetPrivateProfileStringW(u"duplexui", u"SplLang", u"", language, 16, u"VLPP2KA.INI");
  EXPECT_EQ(std::u16string(language), u"1033");

  // Other events leave everything alone; the driver's removal drops the cache.
  EXPECT_TRUE(DrvPrinterEvent(const_cast<LPWSTR>(u"Xeo kq5800"), PRINTER_EVENT_DELETE, 0, 0));
  EXPECT_TRUE(
      DrvPrinterEvent(const_cast<LPWSTR>(u"Xeo kq5800"), PRINTER_EVENT_CACHE_REFRESH, 0, 0));
}

TEST_F(EventsTest, UpgradeNeedsLevelOne) {
  DRIVER_UPGRADE_INFO_1 info{const_cast<LPWSTR>(u"Xeo kq5800"), nullptr};
  SetLastError(0);
  // SetLastError(0) first ensures ERROR_INVALID_PARAMETER comes from this call for the unsupported
  // level 2.
  EXPECT_FALSE(DrvUpgradePrinter(2, reinterpret_cast<BYTE*>(&info)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // Level 1 still needs the info record; a null one fails.
  EXPECT_FALSE(DrvUpgradePrinter(1, nullptr));
  EXPECT_TRUE(DrvUpgradePrinter(1, reinterpret_cast<BYTE*>(&info)));
}

TEST_F(EventsTest, DriverRemovalDeletesTheModelCache) {
  std::vector<BYTE> info(4096);
  DWORD needed = 0;
  ASSERT_TRUE(GetPrinterDriverW(printer_, nullptr, 2, info.data(), DWORD(info.size()), &needed));
  const auto* d = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
  std::u16string cache(d->pDataFile);
  // The cache path is the data file's path with its extension replaced by ".BDD".
  cache = cache.substr(0, cache.rfind(u'.')) + u".BDD";
  // The file is created through std::filesystem and checked through the platform call, so both
  // must name the same file.
  std::ofstream(Host(d->pDataFile).replace_extension(".BDD")) << "cache";
  ASSERT_NE(GetFileAttributesW(cache.c_str()), INVALID_FILE_ATTRIBUTES);
  // DRIVER_EVENT_DELETE at level 2 takes the same DRIVER_INFO_2W bytes and deletes the cache file.
  EXPECT_TRUE(DrvDriverEvent(DRIVER_EVENT_DELETE, 2, info.data(), 0));
  EXPECT_EQ(GetFileAttributesW(cache.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
