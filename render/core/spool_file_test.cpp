#include "render/core/spool_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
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
  void SetUp() override {
    JobContextTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "xlspool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    plat::SetMachineRoot(root_);
    dc_->printer = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x5A0));
  }
  void TearDown() override {
    deleteSpoolFiles(dc_);
    std::error_code ec;
    fs::remove_all(root_, ec);
    JobContextTest::TearDown();
  }

  // A spool file for output mode 2, as chooseJobMode leaves it.
  void StartSpool() {
    ASSERT_TRUE(createSpoolFile(dc_->spoolFileName));
    setJobFlag(dc_, kSpoolToFile | kSpoolFileOpen | kNewSegmentPending, true);
    dc_->outputMode = kOutputSpoolFile;
  }
  void Append(const std::string& bytes) {
    ASSERT_TRUE(appendToSpoolFile(dc_, reinterpret_cast<const BYTE*>(bytes.data()),
                                  static_cast<DWORD>(bytes.size())));
  }
  void AddSegment(DWORD id, const std::string& bytes, WORD side = 0) {
    if (!bytes.empty()) {
      Append(bytes);
    }
    setBookletSide(dc_, side);
    ASSERT_TRUE(closeSegment(dc_, id));
  }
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
  DWORD GetFileSizeOf() {
    return static_cast<DWORD>(FileBytes(dc_->spoolFileName).size());
  }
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
  EXPECT_EQ(copiesPatchStart(dc_), 0u);
  EXPECT_EQ(copiesPatchEnd(dc_), 0u);

  // The other-pages tray replaces both sources; the feed byte bit 6 clear.
  setJobFlag(dc_, kOtherTray, true);
  priv.jobTicket.sourceFlags = 0;
  AddSegment(8, "d");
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
  SetFilePointer(file, static_cast<LONG>(headerOf2 + 12), nullptr, FILE_BEGIN);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "VLM4", 4, &written, nullptr));
  EXPECT_TRUE(findSegment(file, 1));
  EXPECT_FALSE(findSegment(file, 2));
  EXPECT_FALSE(findSegment(file, kSegmentEpilogue));
  CloseHandle(file);
}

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
  EXPECT_EQ(dc_->outputMode, kOutputSpooler);
}

TEST_F(SpoolFileTest, CollatedCopiesAreSentOnceWhileSpooledThenFromTheFile) {
  dc_->copies = 2;
  dc_->devmode.priv.jobTicket.collate = 1;
  chooseJobMode(dc_);
  ASSERT_TRUE(jobFlag(dc_, kCollateByDriver));
  ASSERT_EQ(dc_->outputMode, kOutputSpoolerAndFile);
  ASSERT_EQ(SpoolFilesLeft().size(), 1u);

  auto send = [&](const std::string& text, DWORD id) {
    ASSERT_TRUE(write(dc_, reinterpret_cast<const BYTE*>(text.data()),
                      static_cast<DWORD>(text.size())));
    ASSERT_TRUE(flush(dc_));
    ASSERT_TRUE(closeSegment(dc_, id));
  };
  send("<job>", kSegmentPrologue);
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

TEST_F(SpoolFileTest, SmallJobIsSentOnceWithThePageCopiesPatched) {
  dc_->copies = 3;
  setJobFlag(dc_, kCollateByDriver, true);
  StartSpool();
  AddSegment(kSegmentPrologue, "<");
  Append("AA");
  copiesPatchStart(dc_) = GetFileSizeOf();
  Append(std::string("\xC1\x01\x00\xF8\x31", 5));
  copiesPatchEnd(dc_) = GetFileSizeOf();
  Append("BB");
  ASSERT_TRUE(closeSegment(dc_, pageSegmentCount(dc_)++));
  AddSegment(kSegmentEpilogue, ">");

  replaySmallJob(dc_);
  // Two copies are still owed: the first went out while the job was written.
  EXPECT_EQ(spooler_.bytes, std::string("<AA\xC1\x02\x00\xF8\x31" "BB>", 11));
}

}  // namespace
}  // namespace xl::render
