#include "job_model.h"

#include "job_fixture.h"
#include "job_png.h"
#include "job_report.h"
#include "print_model.h"
#include "raster_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

namespace xlinspect {
namespace {

using fixture::JobBytes;
using fixture::WithChecksum;

Job Analyse(const std::vector<uint8_t>& bytes, bool keepPixels = false) {
  Parsed parsed = ParseJob(bytes);
  AnalyseOptions options;
  options.keepPixels = keepPixels;
  return AnalyseJob(parsed, bytes, options);
}

TEST(JobModelTest, AWellFormedRasterJobPassesAndIsSummarised) {
  JobBytes j = fixture::RasterJob();
  Job job = Analyse(j.bytes);
  ASSERT_FALSE(job.fault) << job.fault->offset << ": " << job.fault->message;
  ASSERT_EQ(job.pages.size(), 1u);
  const Page& p = job.pages[0];
  EXPECT_EQ(p.mediaSize, "A4");
  EXPECT_EQ(p.mediaSource, "tray 1");
  EXPECT_EQ(p.mediaType, "dRegular");
  EXPECT_EQ(p.duplex, "simplex");
  EXPECT_EQ(p.blocks, 2);
  ASSERT_TRUE(p.raster);
  EXPECT_EQ(p.raster->width, 32);
  EXPECT_TRUE(p.raster->planes[kYellow].deltaRows);
  EXPECT_DOUBLE_EQ(p.raster->coverage(kCyan), 0.5);     // 2 of 4 rows full
  EXPECT_DOUBLE_EQ(p.raster->coverage(kBlack), 0.125);  // half of one row
  EXPECT_DOUBLE_EQ(p.raster->coverage(kMagenta), 0.0);
  EXPECT_EQ(job.jobNames, std::vector<std::string>{"test"});
}

// Each case damages the good job and names the byte where the check must
// stop.
TEST(JobModelTest, DamagedJobsFailAtTheRightOffset) {
  const JobBytes good = fixture::RasterJob();
  auto at = [&](const char* mark, size_t plus = 0) { return good.marks.at(mark) + plus; };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    size_t offset;
    const char* message;
  };
  const size_t cyanData = at("cyanData", 2);  // after the FB length prefix
  const size_t blackData = at("blackData", 2);
  const Case cases[] = {
      {"EOJ name differs", [&](auto& b) { b[at("eoj", 16)] = 'X'; }, at("eoj"), "EOJ name"},
      {"block checksum", [&](auto& b) { b[cyanData + 40]++; }, cyanData + 40, "checksum"},
      {"block length field",
       [&](auto& b) {
         b[cyanData + 11]++;
         b[cyanData + 40]--;
       },
       cyanData + 8, "length field"},
      {"BlockHeight against the block's rows", [&](auto& b) { b[at("cyanBlock", 6)] = 1; },
       cyanData + 6, "rows"},
      {"delta-row checksum", [&](auto& b) { b[blackData + 7]++; }, blackData + 7, "checksum"},
      {"delta-row command count",
       [&](auto& b) {
         b[blackData]++;
         b[blackData + 7]--;
       },
       blackData + 6, "row 0"},
      {"delta-row command past the row",
       [&](auto& b) {
         b[blackData + 1]++;
         b[blackData + 7]--;
       },
       blackData + 1, "4-byte row"},
      {"ColorDepth out of range", [&](auto& b) { b[at("beginImage", 5)] = 5; }, at("beginImage", 4),
       "ColorDepth value 5"},
      {"unknown attribute", [&](auto& b) { b[at("beginImage", 3)] = 0x01; }, at("beginImage", 3),
       "unknown attribute"},
      {"image not closed",
       [&](auto& b) {
         b[at("endImage")] = 0x61; /* PushGS */
       },
       at("endPage"), "image"},
      {"stream header version", [&](auto& b) { b[at("header", 16)] = '2'; }, at("header"),
       "version"},
      {"no universal exit first", [&](auto& b) { b[0] = '@'; }, 0, "universal exit"},
      // Secure-print lines: a value the driver never writes, a PIN that is not
      // four digits (never shown), a line out of its place.
      {"HOLD value", [&](auto& b) { b[at("hold", 18)] = 'X'; }, at("hold"), "HOLD has the value"},
      {"HOLDTYPE value", [&](auto& b) { b[at("holdType", 24)] = 'X'; }, at("holdType"),
       "HOLDTYPE has the value \"PRIVATX\""},
      {"HOLDKEY not digits", [&](auto& b) { b[at("holdKey", 19)] = 'A'; }, at("holdKey"),
       "HOLDKEY is not a PIN of four decimal digits"},
      {"HOLDKEY empty",
       [&](auto& b) {
         b.erase(b.begin() + static_cast<ptrdiff_t>(at("holdKey", 17)),
                 b.begin() + static_cast<ptrdiff_t>(at("holdKey", 21)));
       },
       at("holdKey"), "HOLDKEY is not a PIN"},
      {"job name line without CR", [&](auto& b) { b[at("jobName", 20)] = ' '; }, at("jobName"),
       "does not end with CR LF"},
      // The page raster is drawn dot for dot: a height raised over its
      // destination size is a damaged header.
      {"raster height raised", [&](auto& b) { b[at("beginImage", 14)] = 6; },
       at("cyanBlock") - 1 /* the BeginImage byte */, "destination size 32 x 4"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good.bytes;
    c.damage(bytes);
    Job job = Analyse(bytes);
    ASSERT_TRUE(job.fault) << c.what;
    EXPECT_EQ(job.fault->offset, c.offset) << c.what << ": " << job.fault->message;
    EXPECT_NE(job.fault->message.find(c.message), std::string::npos)
        << c.what << ": " << job.fault->message;
  }
}

// 4-bit (CAPT) pages: coverage weighs each dot by its level (code 15 is the
// full level 8, code 8 is level 1).
TEST(JobModelTest, CaptCoverageWeighsDotLevels) {
  struct Case {
    std::vector<uint8_t> row;  // one coded row of 4 bytes (8 dots)
    double coverage;
  };
  const Case cases[] = {
      {{0x1B}, 1.0},          // four 0xFF bytes
      {{0x01, 0x63}, 0.125},  // 0x88 four times, as one repeated code
      {{0x13}, 0.0},          // four zero bytes
  };
  for (const Case& c : cases) {
    JobBytes j;
    fixture::Prologue(j);
    fixture::BeginPage(j);
    j.ub(0).attr(0x64).ub(1).attr(0x62).u16(8).attr(0x6C).u16(1).attr(0x6B).u16xy(8, 1).attr(0x67);
    j.u16Array({0, 3, 1, 1, 5, 0, 12, 0, 1, 5, 1, 12, 0, 1, 5, 2, 12, 0, 1, 5, 3, 12, 0})
        .attr(0x81)
        .op(0xB0);
    std::vector<uint8_t> block = {
        0x00, 0x0C, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(c.row.size())};
    block.insert(block.end(), c.row.begin(), c.row.end());
    block.resize(block.size() + (4 - c.row.size() % 4) % 4, 0);
    block.insert(block.end(), {0x00, static_cast<uint8_t>(c.row.size()), 0x00, 0x00});
    block[11] = static_cast<uint8_t>(block.size() + 1);
    j.u16(0).attr(0x6D).u16(1).attr(0x63).ub(1).attr(0x65).u16(0).attr(0x81).op(0xB1);
    j.data(WithChecksum(block)).op(0xB2).op(0x44);
    fixture::Epilogue(j);
    Job job = Analyse(j.bytes);
    ASSERT_FALSE(job.fault) << job.fault->message;
    EXPECT_DOUBLE_EQ(job.pages[0].raster->coverage(kBlack), c.coverage);
    EXPECT_EQ(job.pages[0].raster->bitsPerDot, 4);
  }
}

TEST(JobModelTest, StartLineOrderAndEmbeddedLengthsAreChecked) {
  // A second cyan block that starts inside the first.
  JobBytes j;
  fixture::Prologue(j);
  fixture::BeginPage(j);
  j.ub(0).attr(0x64).ub(0).attr(0x62).u16(32).attr(0x6C).u16(4).attr(0x6B).u16xy(32, 4).attr(0x67);
  j.u16Array(
       {0, 3, 0, 1, 5, 0, 4, 0x020C, 1, 5, 1, 4, 0x0214, 1, 5, 2, 4, 0x0214, 1, 5, 3, 4, 0x0208})
      .attr(0x81)
      .op(0xB0);
  const std::vector<uint8_t> block =
      WithChecksum({0x00, 0x04, 0x02, 0x08, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x19,
                    0x00, 0x00, 0x00, 0x02, 0x83, 0x5A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00});
  j.u16(2).attr(0x6D).u16(1).attr(0x63).ub(1).attr(0x65).u16(3).attr(0x81).op(0xB1).data(block);
  j.mark("second").u16(1).attr(0x6D).u16(1).attr(0x63).ub(1).attr(0x65).u16(3).attr(0x81);
  j.op(0xB1).data(block).op(0xB2).op(0x44);
  fixture::Epilogue(j);
  Job job = Analyse(j.bytes);
  ASSERT_TRUE(job.fault);
  EXPECT_EQ(job.fault->offset, j.marks["second"] + 19) << job.fault->message;  // the operator byte
  EXPECT_NE(job.fault->message.find("StartLine 1"), std::string::npos) << job.fault->message;

  // Embedded data whose length points past the end of the file.
  std::vector<uint8_t> cut(j.bytes.begin(),
                           j.bytes.begin() + static_cast<long>(j.marks["second"]) - 10);
  job = Analyse(cut);
  ASSERT_TRUE(job.fault);
  EXPECT_FALSE(job.readToEnd);
  EXPECT_NE(job.fault->message.find("runs past the end"), std::string::npos) << job.fault->message;
  ASSERT_EQ(job.pages.size(), 1u);  // the partial result keeps what was read
}

// A page recorded as a stream: one ReadStream frame of exactly 100 bytes,
// framed as C2 64 00 00 00 F8 8C 5C FA 64 00 00 00, then executed on a page.
TEST(JobModelTest, RecordedStreamsAreDefinedBeforeTheyAreExecuted) {
  JobBytes content;
  content.text(") VORLANE XL2HB;1;0\n").s16xy(10, 20).attr(0x4C).op(0x6B);
  content.raw(std::vector<uint8_t>(100 - content.size(), ' '));
  ASSERT_EQ(content.size(), 100u);

  auto build = [&](const std::string& execName) {
    JobBytes j;
    fixture::Prologue(j);
    j.mark("define").ubArray("PDATA0001").attr(0x8B).op(0x5B);
    j.mark("frame").raw(
        {0xC2, 0x64, 0x00, 0x00, 0x00, 0xF8, 0x8C, 0x5C, 0xFA, 0x64, 0x00, 0x00, 0x00});
    j.raw(content.bytes).op(0x5D);
    fixture::BeginPage(j);
    j.mark("exec").ubArray(execName).attr(0x8B).op(0x5E);
    j.text("PW0,0;SP0SVFP1").op(0x44);
    j.ubArray("PDATA0001").attr(0x8B).op(0x5F);
    fixture::Epilogue(j);
    return j;
  };
  JobBytes good = build("PDATA0001");
  Parsed parsed = ParseJob(good.bytes);
  ASSERT_FALSE(parsed.fault) << parsed.fault->message;
  const auto frame = std::find_if(parsed.items.begin(), parsed.items.end(),
                                  [](const Item& i) { return i.op.code == xl::kReadStream; });
  ASSERT_NE(frame, parsed.items.end());
  EXPECT_EQ(frame->offset, good.marks["frame"]);
  EXPECT_EQ(frame->length, 113u);
  ASSERT_EQ(parsed.streams.size(), 1u);
  EXPECT_EQ(parsed.streams[0]->bytes.size(), 100u);
  AnalyseOptions keep;
  keep.keepPixels = true;
  Job job = AnalyseJob(parsed, good.bytes, keep);
  ASSERT_FALSE(job.fault) << job.fault->offset << ": " << job.fault->message;
  EXPECT_EQ(job.streams, 1);
  // The stream's HP-GL/2 run is drawn on the page that executes it.
  EXPECT_EQ(std::count_if(job.pages[0].drawing.begin(), job.pages[0].drawing.end(),
                          [](const DrawCommand& c) { return c.kind == DrawCommand::Kind::kHpgl; }),
            1);

  std::ostringstream dump;
  WriteDump(dump, parsed, {});
  EXPECT_NE(dump.str().find("recorded stream \"PDATA0001\": 100 bytes in 1 ReadStream frames"),
            std::string::npos);
  // The cursor operator inside the stream is shown at its file offset.
  EXPECT_NE(dump.str().find(std::to_string(good.marks["frame"] + 13 + 20) + "  SetCursor"),
            std::string::npos)
      << dump.str();
  EXPECT_NE(dump.str().find("HP-GL/2  PW0,0;SP0SVFP1"), std::string::npos);
  EXPECT_NE(dump.str().find("(stream defined at"), std::string::npos);

  JobBytes bad = build("PDATA0002");
  job = Analyse(bad.bytes);
  ASSERT_TRUE(job.fault);
  EXPECT_EQ(job.fault->offset, bad.marks["exec"] + 14);  // the ExecStream byte
  EXPECT_NE(job.fault->message.find("not defined"), std::string::npos);
}

// Job names are sent in the printer character set the job declares; the
// summary and JSON show them in UTF-8, and bytes with no character cannot
// make the JSON invalid.
TEST(JobModelTest, JobNamesAreDecodedFromTheDeclaredCharacterSet) {
  struct Case {
    std::string name;  // as sent
    std::string codeSet;
    std::string shown;
  } cases[] = {
      {"caf\xC5.pdf", "", "caf\xC3\xA9.pdf"},             // HP Roman-8 when none is declared
      {"caf\xC5.pdf", "HPROMAN8", "caf\xC3\xA9.pdf"},     // é
      {"\xB9\xE1\x20", "ISO88592", "\xC5\xA1\xC3\xA1 "},  // š á
      {"\xBF\xD0", "ISO88595", "\xD0\x9F\xD0\xB0"},       // П а
      {"\x81", "JISX02011976", "\xEF\xBF\xBD"},           // a lead byte alone
  };
  for (const Case& c : cases) {
    JobBytes j;
    fixture::Prologue(j, c.name, c.codeSet);
    fixture::Epilogue(j, c.name);
    Job job = Analyse(j.bytes);
    ASSERT_FALSE(job.fault) << c.codeSet << ": " << job.fault->message;
    EXPECT_EQ(job.jobNames, std::vector<std::string>{c.shown}) << c.codeSet;
    EXPECT_NO_THROW((void)SummaryJson(job, j.size(), {}).dump()) << c.codeSet;
  }
}

// Whatever else a job carries is shown in the JSON summary as valid UTF-8,
// bytes with no character as U+FFFD.
TEST(JobModelTest, SummaryJsonIsValidUtf8WhateverTheJobHolds) {
  JobBytes setting;
  setting.uel().text("@PJL \n").text("@PJL SET USERNAME=caf\xE9\n");
  fixture::Epilogue(setting);
  const std::vector<uint8_t> cases[] = {
      setting.bytes,
      {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X', '@', 'P', 'J', 'L', 0x92, '\n'},
  };
  for (const std::vector<uint8_t>& bytes : cases) {
    std::string json;
    ASSERT_NO_THROW(json = SummaryJson(Analyse(bytes), bytes.size(), {}).dump());
    EXPECT_NE(json.find("\xEF\xBF\xBD"), std::string::npos) << json;
  }
}

TEST(JobModelTest, SecurePrintPinIsMaskedUnlessAsked) {
  JobBytes j = fixture::RasterJob();
  Parsed parsed = ParseJob(j.bytes);
  std::ostringstream masked, shown;
  WriteDump(masked, parsed, {});
  ReportOptions secrets;
  secrets.showSecrets = true;
  WriteDump(shown, parsed, secrets);
  EXPECT_EQ(masked.str().find("0042"), std::string::npos);
  EXPECT_NE(masked.str().find("HOLDKEY=****"), std::string::npos);
  EXPECT_NE(shown.str().find("HOLDKEY=0042"), std::string::npos);
  Job job = AnalyseJob(parsed, j.bytes);
  EXPECT_EQ(SummaryJson(job, j.size(), {})["pjl"]["HOLDKEY"], "****");
}

TEST(JobModelTest, PreviewCombinesPlanesSubtractively) {
  JobBytes j = fixture::RasterJob();
  Job job = Analyse(j.bytes, true);
  ASSERT_FALSE(job.fault);
  RgbImage img;
  std::string error;
  ASSERT_TRUE(RenderPage(job.pages[0], 600, &img, &error)) << error;
  EXPECT_EQ(img.width, 4961);  // A4 at 600 dpi
  auto px = [&](int x, int y) {
    const uint8_t* p = img.pixels.data() + (static_cast<size_t>(y) * img.width + x) * 3;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // Dots print as the printer model says inks look on paper.
  auto printed = [](double c, double k) {
    const auto rgb = PrintedSrgb({c, 0, 0, k});
    return std::vector<int>{rgb[0], rgb[1], rgb[2]};
  };
  EXPECT_EQ(px(100, 100), printed(1, 0));  // cyan
  EXPECT_EQ(px(100, 101), printed(1, 1));  // cyan under black
  EXPECT_EQ(px(101, 101), printed(1, 0));
  EXPECT_EQ(px(100, 102), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(px(99, 100), (std::vector<int>{255, 255, 255}));  // left of the image
  job.pages[0].mediaWidthMm = 0;                              // the canvas is then just the image
  ASSERT_TRUE(RenderPage(job.pages[0], 300, &img, &error));
  // 2 x 2 dots: cyan, cyan, cyan under black, cyan -> cyan over the whole
  // pixel, black over a quarter of it.
  EXPECT_EQ(px(50, 50), printed(1, 0.25));
  const auto cyan = printed(1, 0);
  EXPECT_LT(cyan[0], cyan[1]);  // cyan absorbs red most
  EXPECT_LT(cyan[0], cyan[2]);
}

TEST(JobModelTest, DeviceImagesDecodeEveryCompressionAndLandAtTheCursor) {
  // A 2 x 2 RGB image: red, green / blue, white.
  const std::vector<uint8_t> plain = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  struct Case {
    const char* what;
    int mode;  // -1: CompressMode left out
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"none", 0, plain},
      {"PackBits", 1, {0x05, 255, 0, 0, 0, 255, 0, 0x05, 0, 0, 255, 255, 255, 255}},
      {"16-bit delta rows",
       3,
       {0x07, 0x00, 0xA0, 255, 0, 0, 0, 255, 0, 0x07, 0x00, 0xA0, 0, 0, 255, 255, 255, 255}},
      {"delta rows with counts",
       -1,
       {0x01, 0x05, 255, 0, 0, 0, 255, 0, 0x02, 0x02, 0, 0, 255, 0x81, 255}},
  };
  for (const Case& c : cases) {
    JobBytes j;
    fixture::Prologue(j);
    fixture::BeginPage(j);
    j.ub(2).attr(0x03).op(0x6A).s16xy(200, 300).attr(0x4C).op(0x6B);
    j.ub(0).attr(0x64).ub(2).attr(0x62).u16(2).attr(0x6C).u16(2).attr(0x6B).u16xy(2, 2).attr(0x67);
    j.op(0xB0).u16(0).attr(0x6D).u16(2).attr(0x63);
    if (c.mode >= 0) {
      j.ub(static_cast<unsigned>(c.mode)).attr(0x65);
    }
    j.ub(1).attr(0x6E).op(0xB1).data(c.data).op(0xB2).op(0x44);
    fixture::Epilogue(j);
    Job job = Analyse(j.bytes, true);
    ASSERT_FALSE(job.fault) << c.what << ": " << job.fault->message;
    ASSERT_EQ(job.pages[0].images.size(), 1u);
    EXPECT_EQ(job.pages[0].images[0].rgb, plain) << c.what;
    RgbImage img;
    std::string error;
    job.pages[0].mediaWidthMm = job.pages[0].mediaHeightMm = 0;  // canvas: just the image
    ASSERT_TRUE(RenderPage(job.pages[0], 600, &img, &error));
    // The cursor (200, 300) plus the page origin (100, 100): red at (300, 400),
    // blue at (300, 401).
    const uint8_t* p = img.pixels.data() + (static_cast<size_t>(400) * img.width + 300) * 3;
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{255, 0, 0})) << c.what;
    p += static_cast<size_t>(img.width) * 3;
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0, 0, 255})) << c.what;
  }
}

// Bounded work on hostile input: every truncation and many single-byte
// changes of a good job either pass or fail cleanly; a run-length code that
// asks for a gigantic row stops at the row length.
TEST(JobModelTest, DamagedInputNeverCrashesAndStaysBounded) {
  const JobBytes good = fixture::RasterJob();
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + static_cast<long>(n));
    Job job = Analyse(cut, true);
    EXPECT_TRUE(job.fault) << "truncated at " << n;
  }
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t v : {0x00, 0xFF, 0xC2, 0xFA}) {
      std::vector<uint8_t> bytes = good.bytes;
      bytes[i] = v;
      Job job = Analyse(bytes, true);
      for (const Page& p : job.pages) {
        RgbImage img;
        std::string error;
        (void)RenderPage(p, 10, &img, &error);
      }
    }
  }
  std::vector<uint8_t> bomb = {0x3F};
  bomb.insert(bomb.end(), 1 << 20, 0xFF);
  std::vector<uint8_t> row;
  EXPECT_FALSE(DecodeSymbolRow(bomb, 8, 4, &row).ok);
}

}  // namespace
}  // namespace xlinspect
