#include "render/vector/hpgl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace xl::vector {
namespace {

// The commands as one text; pool memory from the heap (or none).
class TextOutput final : public HpglOutput {
 public:
  bool write(const char* text, size_t length) override {
    written.append(text, length);
    return true;
  }
  void* allocate(size_t bytes) override {
    if (!pool) {
      return nullptr;
    }
    blocks.emplace_back(bytes);
    return blocks.back().data();
  }
  std::string written;
  bool pool = true;
  std::vector<std::vector<char>> blocks;
};

// A realized brush block: header, 1- or 24-bit rows, palette.
struct Brush {
  std::vector<DWORD> block;  // DWORD-aligned
  BRUSHOBJ bo{0xFFFFFFFF, nullptr, 0};
  Brush(DWORD width,
        DWORD height,
        DWORD format,
        DWORD hatch,
        const std::vector<BYTE>& rows,
        std::vector<DWORD> palette) {
    raster::RealizedBrush head{};
    head.width = width;
    head.height = height;
    head.format = format;
    head.hatch = hatch;
    head.paletteCount = static_cast<DWORD>(palette.size());
    head.paletteOffset = sizeof head + head.rowBytes() * height;
    const size_t bytes = head.paletteOffset + palette.size() * 4;
    block.assign((bytes + 3) / 4, 0);
    auto* base = reinterpret_cast<BYTE*>(block.data());
    std::memcpy(base, &head, sizeof head);
    std::memcpy(base + sizeof head, rows.data(), rows.size());
    std::memcpy(base + head.paletteOffset, palette.data(), palette.size() * 4);
    bo.pvRbrush = block.data();
  }
};

BRUSHOBJ Solid(DWORD colour) {
  return BRUSHOBJ{colour, nullptr, 0};
}

struct Fixture {
  HpglState state{};
  TextOutput out;
  HpglSettings settings;
  Fixture() { ResetPens(state); }
  HpglWriter writer() { return HpglWriter(state, out, settings); }
  std::string Take() {
    std::string s = out.written;
    out.written.clear();
    return s;
  }
};

TEST(HpglTest, SolidUnderlinesSelectDefaultAndDefinedPens) {
  Fixture f;
  BRUSHOBJ black = Solid(0x000000);
  ASSERT_TRUE(f.writer().FillTextBrush(&black, 2, nullptr));
  EXPECT_EQ(f.Take(), "PW0,0;SP0SVSP0FTFP1");
  // Pure red is pen 1, defined already; a colour of its own is pen 8,
  // defined once.
  BRUSHOBJ red = Solid(0x0000FF);
  ASSERT_TRUE(f.writer().FillTextBrush(&red, 2, nullptr));
  EXPECT_EQ(f.Take(), "PW0,1;SP1SVSP1FTFP1");
  BRUSHOBJ own = Solid(0x1E140A);  // RGB (10, 20, 30)
  ASSERT_TRUE(f.writer().FillTextBrush(&own, 2, nullptr));
  EXPECT_EQ(f.Take(), "PC8,10,20,30;PW0,8;SP8SVSP8FTFP1");
  ASSERT_TRUE(f.writer().FillTextBrush(&own, 0, nullptr));
  EXPECT_EQ(f.Take(), "SP8SVSP8FTFP");
}

TEST(HpglTest, MonochromeGivesGreyLevels) {
  Fixture f;
  f.settings.monochrome = true;
  struct Case {
    DWORD colour;
    bool stroke;
    const char* text;
  };
  const Case cases[] = {
      {0x808080, false, "FT130,50"}, {0xFFFFFF, false, "FT10,0"}, {0x000000, false, "FT"},
      {0x808080, true, "SV130,50"},  {0xFFFFFF, true, "SV1,0"},   {0x000000, true, "SV"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(f.writer().SelectPen(c.colour, c.stroke));
    EXPECT_EQ(f.Take(), c.text) << std::hex << c.colour;
  }
  for (const PenEntry& pen : f.state.pens) {
    EXPECT_EQ(pen.width, -1);  // nothing written to the pen table
  }
}

TEST(HpglTest, HatchesFillWithLines) {
  Fixture f;
  Brush hatch(8, 8, raster::kBrush1Bit, 2, std::vector<BYTE>(32, 0), {0xFFFFFF, 0x000000});
  ASSERT_TRUE(f.writer().FillTextBrush(&hatch.bo, 2, nullptr));
  EXPECT_EQ(f.Take(), "PW0,0;SP0SVFT3,20,135FP1");
}

TEST(HpglTest, RasterFillsAreDefinedOnceAndStartPixelPlacementOnce) {
  Fixture f;
  // Rows 10 and 01, palette black and white.
  Brush checker(2, 2, raster::kBrush1Bit, 99, {0x80, 0, 0, 0, 0x40, 0, 0, 0}, {0x000000, 0xFFFFFF});
  ASSERT_TRUE(f.writer().SetFillBrush(&checker.bo, nullptr));
  EXPECT_EQ(f.Take(), "PP1RF8,2,2,1,0,0,1PC1,255,255,255;FT11,8");
  ASSERT_TRUE(f.writer().SetFillBrush(&checker.bo, nullptr));
  EXPECT_EQ(f.Take(), "FT11,8");
  // After an image the pens are the printer's again: only the definition of
  // pen 1 comes back.
  ResetPens(f.state);
  ASSERT_TRUE(f.writer().SetFillBrush(&checker.bo, nullptr));
  EXPECT_EQ(f.Take(), "PC1,255,255,255;FT11,8");
  // The brush origin turns the rows and columns.
  POINTL origin{1, 0};
  ASSERT_TRUE(f.writer().SetFillBrush(&checker.bo, &origin));
  EXPECT_EQ(f.Take(), "RF8,2,2,0,1,1,0FT11,8");
  // Without pool memory the pens come first and the fill is not kept.
  f.out.pool = false;
  f.state.lastRasterFill = {};
  ResetPens(f.state);
  ASSERT_TRUE(f.writer().SetFillBrush(&checker.bo, nullptr));
  EXPECT_EQ(f.Take(), "PC1,255,255,255;RF8,2,2,1,0,0,1FT11,8");
}

TEST(HpglTest, UniformPatternsFillAsColours) {
  Fixture f;
  Brush allSet(8, 1, raster::kBrush1Bit, 99, {0xFF, 0, 0, 0}, {0x000000, 0x0000FF});
  ASSERT_TRUE(f.writer().SetFillBrush(&allSet.bo, nullptr));
  EXPECT_EQ(f.Take(), "PP1SP1FT");
  // The same colour again with a pen selected: nothing.
  ASSERT_TRUE(f.writer().SetFillBrush(&allSet.bo, nullptr));
  EXPECT_EQ(f.Take(), "");
  Brush white(1, 1, raster::kBrush24Bit, 99, {0xFF, 0xFF, 0xFF, 0}, {});
  ASSERT_TRUE(f.writer().SetFillBrush(&white.bo, nullptr));
  EXPECT_EQ(f.Take(), "SP7FT");
}

}  // namespace
}  // namespace xl::vector
