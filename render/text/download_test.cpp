// Removing downloaded fonts: when printer memory runs short, the fonts the
// page does not use leave the printer and give their memory back; at the end
// of a job every font leaves. And the argument checks of
// DrvQueryAdvanceWidths.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/memory_pool.h"
#include "engine/engine_draw.h"
#include "engine/engine_text.h"
#include "render/core/job_test_support.h"
#include "render/text/download.h"
#include "render/text/text_out.h"

namespace xl::text {
namespace {

class FontRecords : public render::testing::JobContextTest {
 protected:
  void SetUp() override {
    JobContextTest::SetUp();
    dc_->pool = PoolCreate();
    ASSERT_NE(dc_->pool, nullptr);
    dc_->fontRecords =
        static_cast<DownloadedFont*>(PoolAlloc(dc_->pool, 3 * sizeof(DownloadedFont)));
    dc_->fontRecordCapacity = 3;
    const WORD lastUsed[3] = {1, 2, 0};
    for (int i = 0; i < 3; ++i) {
      DownloadedFont& r = dc_->fontRecords[i];
      r = DownloadedFont{};
      std::snprintf(r.name, sizeof r.name, "%05d", 16385 + i);
      r.lastUsedPage = lastUsed[i];
      r.bytesInPrinter = 1000u * (i + 1);
      r.numGlyphs = 4;
      r.codes = static_cast<WORD*>(PoolAlloc(dc_->pool, 8));
    }
    dc_->fontRecordCount = 3;
    dc_->textState.fontBudget = 500;
  }
  void TearDown() override {
    PoolDestroy(dc_->pool);
    JobContextTest::TearDown();
  }
  std::string Names() const {
    std::string names;
    for (DWORD i = 0; i < dc_->fontRecordCount; ++i) {
      names += std::string(dc_->fontRecords[i].name) + " ";
    }
    return names;
  }
};

// RemoveFont: FontName as a ubyte array with a uint16 length, then 0x55.
std::string RemoveFontBytes(const char* name) {
  std::string b = "\xC8\xC1";
  b += static_cast<char>(std::strlen(name));
  b += '\0';
  b += name;
  b += "\xF8\xA8\x55";
  return b;
}

TEST_F(FontRecords, FontsNotUsedOnThePageLeaveWhenMemoryRunsShort) {
  render::ChannelSink sink(dc_);
  xl2hb::Encoder e(sink, dc_->graphicsState);
  dc_->pageCount = 2;
  ASSERT_TRUE(FreeFontMemory(dc_, e, 2));
  ASSERT_TRUE(render::flush(dc_));
  EXPECT_EQ(spooler_.bytes, RemoveFontBytes("16385"));
  EXPECT_EQ(Names(), "16386 16387 ");
  EXPECT_EQ(dc_->textState.fontBudget, 1500u);
  // The end of the job: every font leaves, used or not.
  spooler_.bytes.clear();
  ASSERT_TRUE(FreeFontMemory(dc_, e, 0));
  ASSERT_TRUE(render::flush(dc_));
  EXPECT_EQ(spooler_.bytes, RemoveFontBytes("16386") + RemoveFontBytes("16387"));
  EXPECT_EQ(dc_->fontRecordCount, 0u);
  EXPECT_EQ(dc_->textState.fontBudget, 6500u);
}

TEST_F(FontRecords, AResetCopiesRecordsAndTheirArrays) {
  dc_->fontRecords[1].codes[3] = 7;
  std::unique_ptr<uint64_t[]> block =
      std::make_unique<uint64_t[]>(render::kDeviceContextBytes / 8 + 1);
  auto* to = reinterpret_cast<render::DeviceContext*>(block.get());
  to->pool = PoolCreate();
  ASSERT_TRUE(CopyDownloadRecords(to, dc_));
  ASSERT_EQ(to->fontRecordCount, 3u);
  EXPECT_STREQ(to->fontRecords[1].name, "16386");
  EXPECT_NE(to->fontRecords[1].codes, dc_->fontRecords[1].codes);
  EXPECT_EQ(to->fontRecords[1].codes[3], 7);
  PoolDestroy(to->pool);
}

TEST_F(FontRecords, QueryAdvanceWidthsChecksItsArguments) {
  auto handle = reinterpret_cast<DHPDEV>(dc_);
  FONTOBJ font{};
  HGLYPH glyph = 'A';
  USHORT width = 0;
  dc_->deviceFontCount = 1;
  font.iFace = 0;  // not a device font
  SetLastError(0);
  EXPECT_FALSE(DrvQueryAdvanceWidths(handle, &font, 0, &glyph, &width, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  font.iFace = 2;  // beyond the fonts reported
  EXPECT_FALSE(DrvQueryAdvanceWidths(handle, &font, 0, &glyph, &width, 1));
  font.iFace = 1;
  SetLastError(0);
  EXPECT_FALSE(DrvQueryAdvanceWidths(handle, &font, 2, &glyph, &width, 1));  // mode
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(DrvQueryAdvanceWidths(handle, &font, 1, &glyph, &width, 0));  // nothing asked
  EXPECT_FALSE(DrvQueryAdvanceWidths(nullptr, &font, 0, &glyph, &width, 1));
}

// A font file and a run of its glyphs as the engine hands them to a driver.
struct EngineRun {
  plat::engine::TextRun run;
  bool Build(std::shared_ptr<const std::vector<BYTE>> file, std::vector<HGLYPH> glyphs) {
    plat::engine::DrawText text;
    text.font.file = std::move(file);
    text.font.emPixels = 100;
    text.font.id = ++next;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      text.positions.push_back({LONG(100 + 60 * i), 200});
    }
    text.glyphs = std::move(glyphs);
    return run.Build(text, {0, 0});
  }
  static inline ULONG next = 0x7000;
};

std::shared_ptr<const std::vector<BYTE>> DejaVu() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  return std::make_shared<const std::vector<BYTE>>(std::istreambuf_iterator<char>(in),
                                                   std::istreambuf_iterator<char>());
}

class Download : public FontRecords {};

// "AéA": the header once, 'A' once, 'é' with the glyphs it is built from;
// the codes run from 1, and a font whose licence forbids embedding is not
// downloaded at all.
TEST_F(Download, GlyphsOnceCompositesWithTheirPartsRestrictedFontsNever) {
  dc_->fontRecordCount = 0;
  dc_->devmode.dm.dmPrintQuality = 600;
  dc_->textState.fontBudget = 1u << 24;
  const auto file = DejaVu();
  ASSERT_GT(file->size(), 1000u);
  TrueTypeFile tt;
  ASSERT_TRUE(tt.Open(*file, 0));
  const WORD a = tt.GlyphOfCode('A'), e = tt.GlyphOfCode(0xE9);
  std::span<const BYTE> eData;
  std::vector<WORD> parts;
  ASSERT_TRUE(tt.Glyph(e, &eData));
  ASSERT_TRUE(CompositeComponents(eData, &parts));
  ASSERT_FALSE(parts.empty()) << "the font's é is not a composite glyph";

  EngineRun run;
  ASSERT_TRUE(run.Build(file, {a, e, a}));
  render::ChannelSink sink(dc_);
  xl2hb::Encoder enc(sink, dc_->graphicsState);
  DownloadedRun out;
  ASSERT_TRUE(SelectDownloadedFont(dc_, enc, run.run.Font(), run.run.Str(), false, 100, &out));
  ASSERT_TRUE(render::flush(dc_));
  EXPECT_EQ(out.codes, (std::vector<WORD>{1, 2, 1}));
  ASSERT_EQ(dc_->fontRecordCount, 1u);
  EXPECT_STREQ(dc_->fontRecords[0].name, "16385");
  EXPECT_EQ(dc_->fontRecords[0].nextCode, 2 + parts.size());  // A, é and é's parts
  EXPECT_EQ(dc_->fontRecords[0].codes[parts[0]], 3);          // the first part follows é
  EXPECT_GT(dc_->fontRecords[0].bytesInPrinter, eData.size());

  // The same file with the licence bits of no embedding.
  auto restricted = std::make_shared<std::vector<BYTE>>(*file);
  const std::span<const BYTE> os2 = tt.Table(FontTag("OS/2"));
  const size_t at = static_cast<size_t>(os2.data() - file->data()) + 8;
  (*restricted)[at] = 0;
  (*restricted)[at + 1] = 2;
  EngineRun other;
  ASSERT_TRUE(other.Build(restricted, {a}));
  spooler_.bytes.clear();
  EXPECT_FALSE(SelectDownloadedFont(dc_, enc, other.run.Font(), other.run.Str(), false, 100, &out));
  ASSERT_TRUE(render::flush(dc_));
  EXPECT_EQ(spooler_.bytes, "");
  EXPECT_EQ(dc_->fontRecordCount, 1u);
}

}  // namespace
}  // namespace xl::text
