/*
 * Tests for the spool file, run through a fixture that points the machine root at a fresh
 * temporary folder and gives the context a fixed printer handle. Helpers open a spool file in
 * output mode 2, append bytes, close segments with an id and booklet side, and read the headers
 * back with findSegment. The tests check the header byte layout, the segment walk, booklet order,
 * replay of collated copies and small jobs, the fallbacks when no file can be made or written, and
 * the manual-duplex job information with its shared FILE_NAME block. TearDown deletes the spool
 * files before removing the root.
 */
#include "render/core/spool_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "render/core/job_mode.h"
#include "render/core/job_test_support.h"

namespace xl::render {
namespace {

namespace fs = std::filesystem;
using testing::JobContextTest;

class SpoolFileTest : public JobContextTest {
 protected:
  // The mkdtemp folder becomes the machine root, so the temporary folder createSpoolFile writes
  // into lies under root_ and SpoolFilesLeft only has to search that tree. The printer handle
  // 0x5A0 is what names the shared blocks ("5a0PORT" below).
  void SetUp() override {
    JobContextTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "xlspool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    plat::SetMachineRoot(root_);
    dc_->printer = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x5A0));
  }
  // deleteSpoolFiles goes first so the context's own spool paths are deleted before the folder
  // tree is removed.
  void TearDown() override {
    deleteSpoolFiles(dc_);
    std::error_code ec;
    fs::remove_all(root_, ec);
    JobContextTest::TearDown();
  }

  // A spool file for output mode 2, as chooseJobMode leaves it.
  void StartSpool() {
    ASSERT_TRUE(createSpoolFile(dc_->spoolFileName));
    // kNewSegmentPending makes the first append reserve 64 bytes for a header before its data, as
    // chooseJobMode would leave it.
    setJobFlag(dc_, kSpoolToFile | kSpoolFileOpen | kNewSegmentPending, true);
    dc_->outputMode = kOutputSpoolFile;
  }
  void Append(const std::string& bytes) {
    ASSERT_TRUE(appendToSpoolFile(dc_, reinterpret_cast<const BYTE*>(bytes.data()),
                                  static_cast<DWORD>(bytes.size())));
  }
  // With an empty string nothing is appended, so closeSegment writes a header with length 0;
  // `side` ends up in the header's booklet side field at offset 52.
  void AddSegment(DWORD id, const std::string& bytes, WORD side = 0) {
    if (!bytes.empty()) {
      Append(bytes);
    }
    setBookletSide(dc_, side);
    ASSERT_TRUE(closeSegment(dc_, id));
  }
  // Reads the whole file in one ReadFile, sized by GetFileSize, so header offsets can be checked
  // against absolute byte positions.
  static std::string FileBytes(const WCHAR* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr));
    CloseHandle(file);
    return bytes;
  }
  std::optional<SegmentHeader> Find(DWORD id) {
    HANDLE file =
        CreateFileW(dc_->spoolFileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    auto header = findSegment(file, id);
    CloseHandle(file);
    return header;
  }
  // Used to record PageCopies offsets as absolute file positions, which is how the header stores
  // them.
  DWORD GetFileSizeOf() { return static_cast<DWORD>(FileBytes(dc_->spoolFileName).size()); }
  // Files named like spool files anywhere on the machine's drives.
  std::vector<fs::path> SpoolFilesLeft() const {
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && (name.rfind("vl", 0) == 0 || name.rfind("VL", 0) == 0)) {
        left.push_back(entry.path());
      }
    }
    return left;
  }
  // The host folder behind the temporary folder (made to exist first).
  fs::path TempFolder() {
    WCHAR path[MAX_PATH];
    EXPECT_TRUE(createSpoolFile(path));
    auto files = SpoolFilesLeft();
    EXPECT_EQ(files.size(), 1u);
    DeleteFileW(path);
    return files.empty() ? fs::path() : files[0].parent_path();
  }

  fs::path root_;
};

// Worked layout: copies 0x0203 is stored as 03 02, and sourceFlags 0x41 has bit 6 set, so
// feed-not-automatic stays 0. The first header sits at 0, so the data offset is 64.
TEST_F(SpoolFileTest, SegmentHeaderBytes) {
  PrivateDevmode& priv = dc_->devmode.priv;
  dc_->copies = 0x0203;
  setJobFlag(dc_, kDuplexCollate | kManualDuplexFront | kBookletByDriver, true);
  priv.jobTicket.sourceFlags = 0x41;  // bit 6 set: automatic feed
  priv.jobTicket.pagesRotated = 0x0A0B0C0D;
  priv.jobTicket.processorSource = 0x0104;
  priv.duplexFlags = 0x0301;
  dc_->pagesPerSheet = 2;
  priv.jobTicket.duplexPicture = 0x33;
  dc_->devmode.dm.dmOrientation = 2;
  dc_->devmode.dm.dmDefaultSource = 0x0107;
  priv.anotherTray = 0x0F;

  StartSpool();
  Append("abc");
  sheetPosition(dc_) = 0x11223344;
  copiesPatchStart(dc_) = 0x65;
  copiesPatchEnd(dc_) = 0x66;
  setBookletSide(dc_, 2);
  ASSERT_TRUE(closeSegment(dc_, 7));

  const BYTE expected[64] = {
      2,    0,    0,    0,    64,   0,    0,    0,     // version, header size
      7,    0,    0,    0,    'V',  'L',  'M',  '5',   // id, magic
      3,    0,    0,    0,    64,   0,    0,    0,     // data length, data offset
      1,    1,    0,    1,    0x03, 0x02, 0,    0,     // flags, copies, feed not automatic
      0x0D, 0x0C, 0x0B, 0x0A, 0x04, 0x01, 0x01, 0x03,  // rotation, helper source, duplex
      2,    0x33, 2,    0,    0x07, 0x01, 0x41, 0,     // pages/sheet, picture, orient., source
      0x44, 0x33, 0x22, 0x11, 2,    0,    0,    0,     // sheet position, booklet side
      0x65, 0,    0,    0,    0x66, 0,    0,    0,     // PageCopies value start and end
  };
  const std::string bytes = FileBytes(dc_->spoolFileName);
  ASSERT_EQ(bytes.size(), 67u);
  EXPECT_EQ(bytes.substr(0, 64), std::string(reinterpret_cast<const char*>(expected), 64));
  EXPECT_EQ(bytes.substr(64), "abc");
  // closeSegment resets the PageCopies offsets after writing them into the header.
  EXPECT_EQ(copiesPatchStart(dc_), 0u);
  EXPECT_EQ(copiesPatchEnd(dc_), 0u);

  // The other-pages tray replaces both sources; the feed byte bit 6 clear.
  setJobFlag(dc_, kOtherTray, true);
  priv.jobTicket.sourceFlags = 0;
  AddSegment(8, "d");
  // The second header starts after 64 + "abc" = 67 bytes, so its data offset is 67 + 64 = 131
  // (0x83) and its length is 1.
  const std::string second = FileBytes(dc_->spoolFileName).substr(67);
  EXPECT_EQ(second.substr(16, 8), std::string("\x01\0\0\0\x83\0\0\0", 8));  // length, offset
  EXPECT_EQ(second[30], 1);
  EXPECT_EQ(second[36], 0x0F);
  EXPECT_EQ(second[44], 0x0F);
}

TEST_F(SpoolFileTest, SegmentsAreFoundByIdUntilAHeaderLacksTheMagic) {
  StartSpool();
  AddSegment(kSegmentPrologue, "PRO");
  AddSegment(1, "P1");
  AddSegment(2, "");  // nothing appended: an empty segment
  AddSegment(kSegmentBlankLeft, "BL");
  AddSegment(kSegmentEpilogue, "EPI");

  ASSERT_TRUE(Find(2));
  EXPECT_EQ(Find(2)->dataLength, 0u);
  // Five headers plus data of 3 + 2 + 0 + 2 bytes before the epilogue's data: 320 + 7 = 327.
  EXPECT_EQ(Find(kSegmentEpilogue)->dataOffset, 64u * 5 + 3 + 2 + 2);
  EXPECT_FALSE(Find(3));

  // A withdrawn segment is never found by id; a new one is.
  ASSERT_TRUE(withdrawSegment(dc_, kSegmentBlankLeft));
  EXPECT_FALSE(Find(kSegmentBlankLeft));
  AddSegment(kSegmentBlankLeft, "bl");
  EXPECT_EQ(Find(kSegmentBlankLeft)->dataLength, 2u);

  // A header without "VLM5" ends the walk: nothing after it is found.
  HANDLE file = CreateFileW(dc_->spoolFileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  DWORD headerOf2 = 0;
  ASSERT_TRUE(findSegment(file, 2, &headerOf2));
  // Header offset + 12 is the magic; "VLM4" there stops the walk at segment 2, so segment 1 before
  // it is still found and nothing from segment 2 on is.
  SetFilePointer(file, static_cast<LONG>(headerOf2 + 12), nullptr, FILE_BEGIN);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "VLM4", 4, &written, nullptr));
  EXPECT_TRUE(findSegment(file, 1));
  EXPECT_FALSE(findSegment(file, 2));
  EXPECT_FALSE(findSegment(file, kSegmentEpilogue));
  CloseHandle(file);
}

// Pages round up to a multiple of 4: 2 gives 4, so (4,1),(2,3); 5 gives 8; 9 gives 12, so 6 sheets
// starting (12,1). Zero pages gives no sheets.
TEST(BookletSheets, PagesPairedForFoldedSheets) {
  using Sheets = std::vector<std::pair<DWORD, DWORD>>;
  EXPECT_EQ(bookletSheets(0), Sheets{});
  EXPECT_EQ(bookletSheets(1), (Sheets{{1, 0}}));
  EXPECT_EQ(bookletSheets(2), (Sheets{{4, 1}, {2, 3}}));
  EXPECT_EQ(bookletSheets(4), (Sheets{{4, 1}, {2, 3}}));
  EXPECT_EQ(bookletSheets(5), (Sheets{{8, 1}, {2, 7}, {6, 3}, {4, 5}}));
  EXPECT_EQ(bookletSheets(9).size(), 6u);
  EXPECT_EQ(bookletSheets(9)[0], (std::pair<DWORD, DWORD>{12, 1}));
}

// Sheets (8,1),(2,7),(6,3),(4,5). Pages 6 to 8 do not exist, so 8 and 6 become the left blank "[_"
// and 7 the right blank "_]", giving "<[_12_][_345>".
TEST_F(SpoolFileTest, BookletOfFivePagesIsImposedAsEightWithBlanks) {
  setJobFlag(dc_, kBookletByDriver, true);
  StartSpool();
  AddSegment(kSegmentPrologue, "<");
  AddSegment(kSegmentBlankLeft, "[_", 1);
  AddSegment(kSegmentBlankRight, "_]", 2);
  // Page 1 is the right half of the outer sheet; sides alternate from there.
  for (DWORD page = 1; page <= 5; ++page) {
    AddSegment(page, std::to_string(page), page % 2 == 1 ? 2 : 1);
  }
  AddSegment(kSegmentEpilogue, ">");
  bookletFirst(dc_) = 1;
  bookletNext(dc_) = 6;

  replayBooklet(dc_);
  EXPECT_EQ(spooler_.bytes, "<[_12_][_345>");
  // After the booklet is sent, output goes on straight to the spooler.
  EXPECT_EQ(dc_->outputMode, kOutputSpooler);
}

// Two collated copies make chooseJobMode collate in the driver, writing to the spooler and the
// file together. The first copy reaches the spooler as it is written, and replayCopies sends
// copies - 1 = 1 more from the file.
TEST_F(SpoolFileTest, CollatedCopiesAreSentOnceWhileSpooledThenFromTheFile) {
  dc_->copies = 2;
  dc_->devmode.priv.jobTicket.collate = 1;
  chooseJobMode(dc_);
  ASSERT_TRUE(jobFlag(dc_, kCollateByDriver));
  ASSERT_EQ(dc_->outputMode, kOutputSpoolerAndFile);
  ASSERT_EQ(SpoolFilesLeft().size(), 1u);

  auto send = [&](const std::string& text, DWORD id) {
    ASSERT_TRUE(
        write(dc_, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size())));
    ASSERT_TRUE(flush(dc_));
    ASSERT_TRUE(closeSegment(dc_, id));
  };
  send("<job>", kSegmentPrologue);
  // The post-increment gives each page segment the next page number as its id.
  send("[page 1]", pageSegmentCount(dc_)++);
  send("[page 2]", pageSegmentCount(dc_)++);
  send("</job>", kSegmentEpilogue);
  const std::string once = "<job>[page 1][page 2]</job>";
  EXPECT_EQ(spooler_.bytes, once);

  replayCopies(dc_);
  EXPECT_EQ(spooler_.bytes, once + once);
  deleteSpoolFiles(dc_);
  EXPECT_TRUE(SpoolFilesLeft().empty());
}

// Three copies with one already sent: the bytes between the recorded offsets are replaced by a
// value for 2, seen as 0x01 turning into 0x02 while the other bytes stay.
TEST_F(SpoolFileTest, SmallJobIsSentOnceWithThePageCopiesPatched) {
  dc_->copies = 3;
  setJobFlag(dc_, kCollateByDriver, true);
  StartSpool();
  AddSegment(kSegmentPrologue, "<");
  Append("AA");
  // Recorded after "AA", so the start points just past the page's header and its first two data
  // bytes.
  copiesPatchStart(dc_) = GetFileSizeOf();
  Append(std::string("\xC1\x01\x00\xF8\x31", 5));
  copiesPatchEnd(dc_) = GetFileSizeOf();
  Append("BB");
  ASSERT_TRUE(closeSegment(dc_, pageSegmentCount(dc_)++));
  AddSegment(kSegmentEpilogue, ">");

  replaySmallJob(dc_);
  // Two copies are still owed: the first went out while the job was written.
  EXPECT_EQ(spooler_.bytes, std::string("<AA\xC1\x02\x00\xF8\x31"
                                        "BB>",
                                        11));
}

// The temporary folder cannot hold a new file (a plain file stands in its
// place): every mode falls back as its failure rule says, and no file is left.
TEST_F(SpoolFileTest, SpoolFileThatCannotBeCreatedFallsBack) {
  // One row per job mode: its setup and the output mode, abort and suppression flags and copy
  // count expected after the failure.
  struct Case {
    const char* what;
    void (*setup)(DeviceContext*);
    BYTE outputMode;
    bool aborted;
    bool drawingSuppressed;
    DWORD copies;
  };
  const Case cases[] = {
      {"collated copies continue to the spooler",
       [](DeviceContext* dc) {
         dc->copies = 3;
         dc->devmode.priv.jobTicket.collate = 1;
       },
       kOutputSpooler, false, false, 1},
      {"a booklet loses its only sink", [](DeviceContext* dc) { dc->devmode.priv.booklet = 1; },
       kOutputDiscard, true, false, 1},
      {"manual duplex stops drawing",
       [](DeviceContext* dc) {
         dc->copies = 2;
         dc->devmode.priv.duplexFlags = 0x100;
       },
       kOutputDiscard, false, true, 2},
  };
  const fs::path temp = TempFolder();
  ASSERT_FALSE(temp.empty());
  // A plain file in place of the temporary folder makes createSpoolFile fail for every case.
  fs::remove_all(temp);
  std::ofstream(temp) << "not a folder";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Flags and modes are cleared so one case's fallback does not carry into the next.
    dc_->docFlags = 0;
    resetJobModes(dc_);
    c.setup(dc_);
    chooseJobMode(dc_);
    EXPECT_EQ(dc_->outputMode, c.outputMode);
    EXPECT_EQ((dc_->docFlags & kDocOutputAborted) != 0, c.aborted);
    EXPECT_EQ((dc_->docFlags & kDocDrawingSuppressed) != 0, c.drawingSuppressed);
    // Only the manual-duplex case marks the spool file given up, the same case that suppresses
    // drawing.
    EXPECT_EQ(jobFlag(dc_, kSpoolFailed), c.drawingSuppressed);
    EXPECT_EQ(dc_->copies, c.copies);
    EXPECT_FALSE(jobFlag(dc_, kSpoolFileOpen));
    EXPECT_EQ(dc_->spoolFileName[0], 0);
  }
  EXPECT_TRUE(SpoolFilesLeft().empty());
}

// The file disappears under a running collated job: the append fails, the
// channel drops the file and the job goes on to the spooler alone.
TEST_F(SpoolFileTest, FailedAppendBesideTheSpoolerGivesUpTheFile) {
  dc_->copies = 2;
  dc_->devmode.priv.jobTicket.collate = 1;
  chooseJobMode(dc_);
  ASSERT_EQ(dc_->outputMode, kOutputSpoolerAndFile);
  const fs::path temp = SpoolFilesLeft().at(0).parent_path();
  // The file is already open; removing its folder makes the next append fail at flush, not at
  // write.
  fs::remove_all(temp);
  std::ofstream(temp) << "not a folder";
  const BYTE data[3] = {'a', 'b', 'c'};
  ASSERT_TRUE(write(dc_, data, 3));
  EXPECT_TRUE(flush(dc_));
  EXPECT_EQ(dc_->outputMode, kOutputSpooler);
  EXPECT_EQ(dc_->docFlags & kDocOutputAborted, 0u);
  // Giving up the file also gives up driver collation and drops copies to 1, so the replay below
  // adds nothing.
  EXPECT_FALSE(jobFlag(dc_, kCollateByDriver));
  EXPECT_EQ(dc_->copies, 1u);
  EXPECT_EQ(spooler_.bytes, "abc");
  replayCopies(dc_);  // nothing more: the copies fell back to one
  EXPECT_EQ(spooler_.bytes, "abc");
}

TEST_F(SpoolFileTest, ManualDuplexJobInformationAndFileNameBlock) {
  // The interface library's "PORT" block for this printer handle.
  const std::u16string port = u"FILE:out.prn";
  HANDLE portBlock = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                        sharedBlockName(dc_->printer, TEXT("PORT")).c_str());
  ASSERT_NE(portBlock, nullptr);
  BYTE* view = static_cast<BYTE*>(MapViewOfFile(portBlock, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The port string goes at offset 4; the first 4 bytes of the block are left as the fresh
  // mapping's zeros.
  std::memcpy(view + 4, port.c_str(), (port.size() + 1) * 2);
  UnmapViewOfFile(view);
  // The block name is the printer handle in lower-case hex followed by the suffix: 0x5A0 gives
  // "5a0PORT".
  EXPECT_EQ(sharedBlockName(dc_->printer, TEXT("PORT")), u"5a0PORT");

  SetDocumentName(TEXT("Doc"));
  SetWide(dc_->helperName, TEXT("VLHELP05"));
  dc_->devmode.priv.duplexFlags = 0x100;
  chooseJobMode(dc_);
  ASSERT_TRUE(jobFlag(dc_, kManualDuplex));
  ASSERT_EQ(dc_->outputMode, kOutputSpoolFile);
  AddSegment(kSegmentPrologue, "<");
  ASSERT_TRUE(writeJobInformation(dc_));
  CloseHandle(portBlock);

  const std::u16string path(dc_->spoolFileName);
  auto info = Find(kSegmentJobInformation);
  ASSERT_TRUE(info);
  const std::string bytes = FileBytes(dc_->spoolFileName);
  // 2, then printer name (none from this handle), document, port, helper.
  const std::u16string text =
      std::u16string(u"\0", 0) + u'\0' + u"Doc" + u'\0' + port + u'\0' + u"VLHELP05.DLL" + u'\0';
  EXPECT_EQ(bytes.substr(info->dataOffset, info->dataLength),
            std::string("\2\0\0\0", 4) +
                std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
  auto name = Find(kSegmentFileName);
  ASSERT_TRUE(name);
  // The file name segment holds the spool path with its terminating NUL.
  EXPECT_EQ(bytes.substr(name->dataOffset, name->dataLength),
            std::string(reinterpret_cast<const char*>(path.c_str()), (path.size() + 1) * 2));

  // The "FILE_NAME" block: its own handle, then the path with its NUL, in
  // 2 x length + 6 bytes; the reader closes it through the stored handle.
  HANDLE block = OpenFileMappingW(FILE_MAP_READ, FALSE,
                                  sharedBlockName(dc_->printer, TEXT("FILE_NAME")).c_str());
  ASSERT_NE(block, nullptr);
  const BYTE* published = static_cast<const BYTE*>(MapViewOfFile(block, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(published, nullptr);
  DWORD stored = 0;
  // The first 4 bytes of the FILE_NAME block hold the mapping handle that a reader uses to close
  // it.
  std::memcpy(&stored, published, 4);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(published + 4)), path);
  UnmapViewOfFile(published);
  CloseHandle(block);
  // Closing through the stored value, as the reader would, succeeds only if it is a live handle in
  // this process.
  EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(stored))));
}

}  // namespace
}  // namespace xl::render
