// What the drawing entry points record about the band and the page: any
// drawing marks the band, bitmaps of many colours mark the page as holding
// photographs.
#include <gtest/gtest.h>
#include <winddi.h>

#include <windows.h>
#include <cstring>

#include "engine/engine_host.h"
#include "render/core/device_context.h"
#include "render/core/job_test_support.h"

namespace xl::render {
namespace {

struct Bitmap {
  HSURF hsurf = nullptr;
  SURFOBJ* so = nullptr;
  Bitmap(LONG cx, LONG cy, ULONG format) {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap({cx, cy}, 0, format, BMF_TOPDOWN, nullptr));
    so = hsurf != nullptr ? EngLockSurface(hsurf) : nullptr;
  }
  ~Bitmap() {
    if (so != nullptr) {
      EngUnlockSurface(so);
    }
    if (hsurf != nullptr) {
      EngDeleteSurface(hsurf);
    }
  }
};

class DrawingRecordTest : public testing::JobContextTest {
 protected:
  void SetUp() override {
    JobContextTest::SetUp();
    ASSERT_NE(band_.so, nullptr);
    band_.so->dhpdev = reinterpret_cast<DHPDEV>(dc_);  // the driver's band bitmap
  }

  enum class Call { kBitBlt, kStretchBlt, kCopyBits };

  // Draws a `format` bitmap (none: a pattern fill) into the band; the result
  // of the engine's drawing.
  BOOL Draw(Call call, ULONG format) {
    Bitmap source(4, 4, format == 0 ? BMF_24BPP : format);
    SURFOBJ* src = format == 0 ? nullptr : source.so;
    RECTL to{0, 0, 4, 4};
    RECTL from{0, 0, 4, 4};
    POINTL at{0, 0};
    BRUSHOBJ brush{};
    brush.iSolidColor = 0;
    switch (call) {
      case Call::kBitBlt:
        return DrvBitBlt(band_.so, src, nullptr, nullptr, nullptr, &to, src ? &at : nullptr,
                         nullptr, &brush, nullptr, src ? 0xCCCC : 0xF0F0);
      case Call::kStretchBlt:
        return DrvStretchBlt(band_.so, source.so, nullptr, nullptr, nullptr, nullptr, nullptr, &to,
                             &from, nullptr, COLORONCOLOR);
      case Call::kCopyBits:
        return DrvCopyBits(band_.so, source.so, nullptr, nullptr, &to, &at);
    }
    return FALSE;
  }

  Bitmap band_{64, 64, BMF_24BPP};
};

TEST_F(DrawingRecordTest, DrawingMarksTheBandAndPhotographsMarkThePage) {
  struct Case {
    ULONG format;  // 0: no source bitmap
    bool photo;
  };
  const Case cases[] = {{0, false},        {BMF_1BPP, false}, {BMF_4BPP, false}, {BMF_8BPP, true},
                        {BMF_16BPP, true}, {BMF_24BPP, true}, {BMF_32BPP, true}};
  for (Call call : {Call::kBitBlt, Call::kStretchBlt, Call::kCopyBits}) {
    for (const Case& c : cases) {
      if (c.format == 0 && call != Call::kBitBlt) {
        continue;
      }
      SCOPED_TRACE(::testing::Message() << "call " << int(call) << " format " << c.format);
      dc_->contentFlags = 0;
      Draw(call, c.format);
      EXPECT_EQ(dc_->contentFlags, c.photo ? kBandContent | kPhotoContent : kBandContent);
    }
  }
}

TEST_F(DrawingRecordTest, TheEngineStillDrawsTheBitmap) {
  Bitmap source(4, 4, BMF_24BPP);
  for (LONG y = 0; y < 4; ++y) {
    for (LONG x = 0; x < 4; ++x) {
      BYTE* px = static_cast<BYTE*>(source.so->pvScan0) + y * source.so->lDelta + x * 3;
      px[0] = 1, px[1] = 2, px[2] = 3;
    }
  }
  RECTL to{2, 2, 6, 6};
  POINTL at{0, 0};
  ASSERT_TRUE(DrvCopyBits(band_.so, source.so, nullptr, nullptr, &to, &at));
  const BYTE* px = static_cast<BYTE*>(band_.so->pvScan0) + 3 * band_.so->lDelta + 3 * 3;
  EXPECT_EQ(px[0], 1);
  EXPECT_EQ(px[2], 3);
}

TEST_F(DrawingRecordTest, PhotographsAreNotRecordedWhereThePageSaysSo) {
  struct Case {
    const char* name;
    BYTE posterFactor, posterTile, posterWholePage, flags;
    bool photo;
  };
  const Case cases[] = {
      {"first poster tile", 3, 0, 0, 0, true},
      {"later poster tile", 3, 2, 0, 0, false},
      {"whole-page poster", 3, 2, 1, 0, true},
      {"page without photograph scan", 1, 0, 0, kPageNoPhotoScan, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dc_->posterFactor = c.posterFactor;
    dc_->posterTile = c.posterTile;
    dc_->posterWholePage = c.posterWholePage;
    dc_->contentFlags = c.flags;
    Draw(Call::kBitBlt, BMF_24BPP);
    EXPECT_NE(dc_->contentFlags & kBandContent, 0);
    EXPECT_EQ((dc_->contentFlags & kPhotoContent) != 0, c.photo);
  }
}

TEST_F(DrawingRecordTest, BlackInSmallPhotographsIsNotPureBlack) {
  // A 4 x 4 bitmap, black but for one grey pixel, drawn at (8, 8): 16 pixels
  // are small against the 64 x 64 band (at most a 24th), 24 x 24 are not.
  struct Case {
    const char* name;
    Call call;
    ULONG format;
    WORD pureBlack;
    LONG size;
    BYTE want;  // each channel of a black source pixel in the band
  };
  const Case cases[] = {
      {"copy", Call::kCopyBits, BMF_24BPP, 1, 4, 1},
      {"bit block transfer", Call::kBitBlt, BMF_24BPP, 1, 4, 1},
      {"stretch", Call::kStretchBlt, BMF_24BPP, 1, 4, 1},
      {"pure black off", Call::kCopyBits, BMF_24BPP, 0, 4, 0},
      {"line art", Call::kCopyBits, BMF_1BPP, 1, 4, 0},
      {"large photograph", Call::kStretchBlt, BMF_24BPP, 1, 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(band_.so->pvScan0, 0xFF, size_t(band_.so->lDelta) * 64);
    dc_->colorState.params.pureBlack = c.pureBlack;
    Bitmap source(4, 4, c.format);
    std::memset(source.so->pvScan0, 0, size_t(source.so->lDelta) * 4);
    BYTE* grey = static_cast<BYTE*>(source.so->pvScan0);
    if (c.format == BMF_24BPP) {
      grey[0] = grey[1] = grey[2] = 0x80;
    }
    RECTL to{8, 8, 8 + c.size, 8 + c.size};
    RECTL from{0, 0, 4, 4};
    POINTL at{0, 0};
    BOOL ok = FALSE;
    switch (c.call) {
      case Call::kCopyBits:
        ok = DrvCopyBits(band_.so, source.so, nullptr, nullptr, &to, &at);
        break;
      case Call::kBitBlt:
        ok = DrvBitBlt(band_.so, source.so, nullptr, nullptr, nullptr, &to, &at, nullptr, nullptr,
                       nullptr, 0xCCCC);
        break;
      case Call::kStretchBlt:
        ok = DrvStretchBlt(band_.so, source.so, nullptr, nullptr, nullptr, nullptr, nullptr, &to,
                           &from, nullptr, COLORONCOLOR);
        break;
    }
    ASSERT_TRUE(ok);
    auto pixel = [&](LONG x, LONG y) {
      return static_cast<BYTE*>(band_.so->pvScan0) + y * band_.so->lDelta + x * 3;
    };
    const BYTE* black = pixel(8 + c.size - 1, 8 + c.size - 1);
    EXPECT_EQ(black[0], c.want);
    EXPECT_EQ(black[1], c.want);
    EXPECT_EQ(black[2], c.want);
    if (c.format == BMF_24BPP) {
      EXPECT_EQ(pixel(8, 8)[0], 0x80);  // other colours as they are
    }
    EXPECT_EQ(pixel(7, 7)[0], 0xFF);  // nothing outside the rectangle
    EXPECT_EQ(pixel(8 + c.size, 8 + c.size)[0], 0xFF);
  }
}

TEST_F(DrawingRecordTest, WithoutMemoryForTheCopyBlackStaysAsItIs) {
  dc_->colorState.params.pureBlack = 1;
  Bitmap source(4, 4, BMF_24BPP);
  std::memset(source.so->pvScan0, 0, size_t(source.so->lDelta) * 4);
  RECTL to{8, 8, 12, 12};
  POINTL at{0, 0};
  plat::SetBitmapLimit({0, 0});  // no further bitmap can be made
  const BOOL ok = DrvCopyBits(band_.so, source.so, nullptr, nullptr, &to, &at);
  plat::ClearBitmapLimit();
  ASSERT_TRUE(ok);  // drawn plainly
  const BYTE* px = static_cast<BYTE*>(band_.so->pvScan0) + 8 * band_.so->lDelta + 8 * 3;
  EXPECT_EQ(px[0], 0);
  // Pure black is given up for the rest of the device context.
  EXPECT_EQ(dc_->colorState.params.pureBlack, 0);
}

TEST_F(DrawingRecordTest, NothingIsRecordedOffTheBand) {
  // Reading the band back is no drawing.
  Bitmap copy(16, 16, BMF_24BPP);
  RECTL to{0, 0, 4, 4};
  POINTL at{0, 0};
  ASSERT_TRUE(DrvCopyBits(copy.so, band_.so, nullptr, nullptr, &to, &at));
  EXPECT_EQ(dc_->contentFlags, 0);
  // A device surface has no bands: a photograph drawn there marks no
  // photographic content for the band's colour conversion.
  dc_->devmode.priv.gMode = 1;
  Draw(Call::kBitBlt, BMF_24BPP);
  EXPECT_EQ(dc_->contentFlags & kPhotoContent, 0);
}

}  // namespace
}  // namespace xl::render
