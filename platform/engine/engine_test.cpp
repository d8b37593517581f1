// The engine's bitmaps and drawing: formats and layouts, the raster
// operations against their boolean formulas, masks, clipping, colour
// translation, stretching modes and bitmap allocation faults.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <winerror.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine_host.h"
#include "engine/engine_internal.h"

namespace plat::engine {
namespace {

// A bitmap surface, locked, deleted at the end.
struct TestBitmap {
  // Null when EngCreateBitmap refuses the request; the destructor and `so` both depend on this.
  HSURF hsurf = nullptr;
  // Stays null when creation failed, so tests that can meet a refused bitmap check `so` before
  // touching pixels.
  SURFOBJ* so = nullptr;
  // A row size of 0 and null bits let the engine pick the stride and allocate zeroed memory
  // itself, as FormatsAndScanLineLayout checks. Top-down is the default, so row 0 is the first row
  // in memory unless `fl` says otherwise.
  TestBitmap(LONG cx, LONG cy, ULONG format, FLONG fl = BMF_TOPDOWN) {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap({cx, cy}, 0, format, fl, nullptr));
    so = hsurf ? EngLockSurface(hsurf) : nullptr;
  }
  // Unlocks before deleting, the reverse of construction, and skips each step whose earlier step
  // failed.
  ~TestBitmap() {
    if (so)
      EngUnlockSurface(so);
    if (hsurf)
      EngDeleteSurface(hsurf);
  }
  // Both go through GetPixel/PutPixel on `so`, so they require a locked surface.
  ULONG At(LONG x, LONG y) const { return GetPixel(so, x, y); }
  void Set(LONG x, LONG y, ULONG v) { PutPixel(so, x, y, v); }
};

// Only the solid colour is set; the rest of the brush stays zeroed.
BRUSHOBJ Solid(ULONG color) {
  BRUSHOBJ b{};
  b.iSolidColor = color;
  return b;
}

TEST(EngineBitmap, FormatsAndScanLineLayout) {
  struct Case {
    ULONG format;
    LONG cx;
    // Expected bytes per row are the pixel bits rounded up to a multiple of four bytes. For
    // example, 33 one-bit pixels need 5 bytes, giving 8; nine 4-bit pixels need 5 bytes, giving 8;
    // three 24-bit pixels need 9 bytes, giving 12.
    LONG stride;
  } cases[] = {{BMF_1BPP, 33, 8}, {BMF_4BPP, 9, 8},   {BMF_8BPP, 5, 8},
               {BMF_16BPP, 3, 8}, {BMF_24BPP, 3, 12}, {BMF_32BPP, 3, 12}};
  for (const Case& c : cases) {
    // Each format is checked in both row orders; FLONG(0) asks for bottom-up.
    for (FLONG fl : {FLONG(BMF_TOPDOWN), FLONG(0)}) {
      TestBitmap bm(c.cx, 4, c.format, fl);
      ASSERT_NE(bm.so, nullptr) << c.format;
      // Four rows with no padding beyond each row's stride.
      EXPECT_EQ(bm.so->cjBits, ULONG(c.stride * 4)) << c.format;
      EXPECT_EQ(bm.so->iType, STYPE_BITMAP);
      // Row 0 is the first row in memory top-down and the last bottom-up.
      BYTE* first = static_cast<BYTE*>(bm.so->pvBits);
      if (fl & BMF_TOPDOWN) {
        EXPECT_EQ(bm.so->pvScan0, first);
        EXPECT_EQ(bm.so->lDelta, c.stride);
      } else {
        // With height 4, row 0 of a bottom-up bitmap starts 3 strides into the buffer, and moving
        // down a row steps backwards.
        EXPECT_EQ(bm.so->pvScan0, first + 3 * c.stride);
        EXPECT_EQ(bm.so->lDelta, -c.stride);
      }
      // Zero-initialised, and the last pixel of row 0 lands in row 0's bytes.
      EXPECT_EQ(bm.At(c.cx - 1, 0), 0u);
      // The last pixel of row 0 is the one most likely to spill into the next row's bytes, such as
      // bit 32 of a 33-pixel 1-bit row. Reading row 1 afterwards shows it did not. The value 1
      // fits every format.
      bm.Set(c.cx - 1, 0, 1);
      EXPECT_EQ(bm.At(c.cx - 1, 0), 1u);
      EXPECT_EQ(bm.At(c.cx - 1, 1), 0u);
    }
  }
}

TEST(EngineBitmap, BadRequestsAndHandlesAreRefused) {
  SetLastError(0);
  // A zero width is refused with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(EngCreateBitmap({0, 5}, 0, BMF_24BPP, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // 99 is not one of the BMF_ formats.
  EXPECT_EQ(EngCreateBitmap({5, 5}, 0, 99, 0, nullptr), nullptr);
  HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap({4, 4}, 0, BMF_8BPP, 0, nullptr));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(EngDeleteSurface(h));
  // A handle already deleted no longer names a surface, so a second delete fails and sets
  // ERROR_INVALID_HANDLE.
  EXPECT_FALSE(EngDeleteSurface(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  // A handle value the engine never issued cannot be locked.
  EXPECT_EQ(EngLockSurface(reinterpret_cast<HSURF>(0x1234)), nullptr);
  // `h` is already deleted here, so banding is refused as well.
  EXPECT_FALSE(EngMarkBandingSurface(h));
}

// Every named raster operation against its documented formula, on 1-bit
// pixels (all eight pattern/source/destination combinations) and on 24-bit
// pixels (each bit of the value).
TEST(EngineRop, NamedOperationsFollowTheirFormulas) {
  using F = std::function<ULONG(ULONG, ULONG, ULONG)>;
  // Formulas work on whole 32-bit values; callers mask the result to the pixel size, because `~`
  // sets bits above it.
  struct Case {
    DWORD rop;
    F formula;
  } cases[] = {
      {BLACKNESS, [](ULONG, ULONG, ULONG) { return 0u; }},
      {NOTSRCERASE, [](ULONG, ULONG s, ULONG d) { return ~(s | d); }},
      {NOTSRCCOPY, [](ULONG, ULONG s, ULONG) { return ~s; }},
      {SRCERASE, [](ULONG, ULONG s, ULONG d) { return s & ~d; }},
      {DSTINVERT, [](ULONG, ULONG, ULONG d) { return ~d; }},
      {PATINVERT, [](ULONG p, ULONG, ULONG d) { return p ^ d; }},
      {SRCINVERT, [](ULONG, ULONG s, ULONG d) { return s ^ d; }},
      {SRCAND, [](ULONG, ULONG s, ULONG d) { return s & d; }},
      {MERGEPAINT, [](ULONG, ULONG s, ULONG d) { return ~s | d; }},
      {MERGECOPY, [](ULONG p, ULONG s, ULONG) { return p & s; }},
      {SRCCOPY, [](ULONG, ULONG s, ULONG) { return s; }},
      {SRCPAINT, [](ULONG, ULONG s, ULONG d) { return s | d; }},
      {PATCOPY, [](ULONG p, ULONG, ULONG) { return p; }},
      {PATPAINT, [](ULONG p, ULONG s, ULONG d) { return p | ~s | d; }},
      {WHITENESS, [](ULONG, ULONG, ULONG) { return 0xFFFFFFFFu; }},
      {0x00B80000, [](ULONG p, ULONG s, ULONG d) { return ((d ^ p) & s) ^ p; }},  // PSDPxax
      {0x00E20000, [](ULONG p, ULONG s, ULONG d) { return ((p ^ d) & s) ^ d; }},  // DSPDxax
      {0x00960000, [](ULONG p, ULONG s, ULONG d) { return d ^ p ^ s; }},          // DPSxx
      {0x000A0000, [](ULONG p, ULONG, ULONG d) { return d & ~p; }},               // DPna
      {0x005F0000, [](ULONG p, ULONG, ULONG d) { return ~(d & p); }},             // DPan
      {0x00770000, [](ULONG, ULONG s, ULONG d) { return ~(d & s); }},             // DSan
  };
  for (const Case& c : cases) {
    // The ternary code sits in bits 16 to 23 of a named operation. For example, SRCCOPY 0x00CC0020
    // gives 0xCC.
    ULONG rop3 = c.rop >> 16 & 0xFF;
    // With the same code in both bytes, foreground and background agree, so the blit needs no
    // mask. SRCCOPY becomes 0xCCCC.
    ROP4 rop4 = rop3 | rop3 << 8;
    // 1 bit: S = 1100, D = 1010 across four pixels, P = 0 and 1.
    for (ULONG p : {0u, 1u}) {
      TestBitmap dst(4, 1, BMF_1BPP), src(4, 1, BMF_1BPP);
      for (LONG x = 0; x < 4; ++x) {
        // Source is 1,1,0,0 and destination is 1,0,1,0, so the four pixels hold (S,D) = (1,1),
        // (1,0), (0,1), (0,0). Together with both pattern values this covers all eight inputs.
        src.Set(x, 0, x < 2);
        dst.Set(x, 0, x % 2 == 0);
      }
      BRUSHOBJ brush = Solid(p);
      RECTL r{0, 0, 4, 1};
      POINTL at{0, 0};
      // No mask, clip or translation: the source is read at `at`, and the brush's solid colour is
      // the pattern.
      ASSERT_TRUE(EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &r, &at, nullptr, &brush,
                            nullptr, rop4))
          << std::hex << rop3;
      for (LONG x = 0; x < 4; ++x) {
        // Each 1-bit input is widened to all ones or all zeros, and bit 0 of the formula is the
        // expected pixel. For SRCERASE at x = 1: s = ~0, d = 0, s & ~d = ~0, so the pixel is 1.
        ULONG want = c.formula(p ? ~0u : 0u, x < 2 ? ~0u : 0u, x % 2 == 0 ? ~0u : 0u) & 1;
        EXPECT_EQ(dst.At(x, 0), want) << std::hex << "rop " << rop3 << " p " << p << " x " << x;
      }
    }
    // 24 bits: every bit of the value is its own combination.
    TestBitmap dst(1, 1, BMF_24BPP), src(1, 1, BMF_24BPP);
    // At 24 bits, each bit position of the three values forms its own pattern/source/destination
    // triple, so one pixel checks 24 combinations at once.
    dst.Set(0, 0, 0x00AA55CC);
    src.Set(0, 0, 0x00CC33F0);
    BRUSHOBJ brush = Solid(0x00F00F3C);
    RECTL r{0, 0, 1, 1};
    POINTL at{0, 0};
    ASSERT_TRUE(EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &r, &at, nullptr, &brush,
                          nullptr, rop4));
    // The mask drops the top byte that complemented formulas set.
    EXPECT_EQ(dst.At(0, 0), c.formula(0x00F00F3C, 0x00CC33F0, 0x00AA55CC) & 0xFFFFFF)
        << std::hex << rop3;
  }
}

TEST(EngineRop, Rop4ChoosesForegroundWhereTheMaskIsSet) {
  TestBitmap dst(8, 1, BMF_24BPP), src(8, 1, BMF_24BPP), mask(8, 1, BMF_1BPP);
  for (LONG x = 0; x < 8; ++x) {
    dst.Set(x, 0, 0x111111);
    src.Set(x, 0, 0x222222);
    // Mask bits are set for pixels 0 to 2 only.
    mask.Set(x, 0, x < 3);
  }
  RECTL r{0, 0, 8, 1};
  POINTL at{0, 0}, maskAt{0, 0};
  // Foreground source copy, background leaves the destination (0xAA).
  ASSERT_TRUE(EngBitBlt(dst.so, src.so, mask.so, nullptr, nullptr, &r, &at, &maskAt, nullptr,
                        nullptr, 0xAACC));
  // Pixels 0 to 2 take the source; pixels 3 to 7 keep the destination.
  for (LONG x = 0; x < 8; ++x) {
    EXPECT_EQ(dst.At(x, 0), x < 3 ? 0x222222u : 0x111111u) << x;
  }
  // A ROP4 that needs a mask refuses to run without one.
  SetLastError(0);
  // 0xAACC has different foreground and background codes, so it depends on a mask; with a null
  // mask the call fails.
  EXPECT_FALSE(EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &r, &at, nullptr, nullptr,
                         nullptr, 0xAACC));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// Source and destination are the same pixels, shifted one to the right.
TEST(EngineRop, OverlappingCopyOnOneSurfaceReadsTheOriginal) {
  TestBitmap bm(6, 1, BMF_8BPP);
  for (LONG x = 0; x < 6; ++x)
    bm.Set(x, 0, ULONG(x + 1));
  RECTL r{1, 0, 6, 1};
  POINTL at{0, 0};
  // Destination pixels 1 to 5 take source pixels 0 to 4. A copy that read pixels after they had
  // already been overwritten would spread pixel 0's value along the row (1,1,1,1,1,1). x = 0 lies
  // outside the rectangle and keeps 1.
  ASSERT_TRUE(EngCopyBits(bm.so, bm.so, nullptr, nullptr, &r, &at));
  ULONG want[] = {1, 1, 2, 3, 4, 5};
  for (LONG x = 0; x < 6; ++x)
    EXPECT_EQ(bm.At(x, 0), want[x]) << x;
}

TEST(EngineClip, DrawingStaysInsideTheRegionAndEnumerates) {
  TestBitmap bm(10, 10, BMF_8BPP);
  // The second rectangle reaches past the given bounds; the third lies outside the drawn
  // rectangle.
  Clip clip({{0, 0, 3, 3}, {6, 6, 20, 20}, {4, 0, 5, 1}}, {0, 0, 10, 10});
  EXPECT_EQ(clip.co.iDComplexity, DC_COMPLEX);
  EXPECT_EQ(clip.co.rclBounds.right, 10);  // cut at the given bounds
  BRUSHOBJ brush = Solid(7);
  RECTL r{2, 2, 8, 8};
  // No source or mask; 0xF0F0 is the pattern copy in both bytes.
  ASSERT_TRUE(EngBitBlt(bm.so, nullptr, nullptr, &clip.co, nullptr, &r, nullptr, nullptr, &brush,
                        nullptr, 0xF0F0));
  int painted = 0;
  for (LONG y = 0; y < 10; ++y) {
    for (LONG x = 0; x < 10; ++x) {
      // The drawn rectangle 2..8 meets {0,0,3,3} only at (2,2), and meets {6,6,20,20} in the 2×2
      // block at 6..7. The third clip rectangle lies at y = 0, above it. That makes five painted
      // pixels.
      bool inside = (x == 2 && y == 2) || (x >= 6 && x < 8 && y >= 6 && y < 8);
      EXPECT_EQ(bm.At(x, y), inside ? 7u : 0u) << x << "," << y;
      painted += bm.At(x, y) == 7;
    }
  }
  EXPECT_EQ(painted, 5);

  // Enumerated right-down, in pieces as the caller's buffer allows.
  EXPECT_EQ(CLIPOBJ_cEnumStart(&clip.co, FALSE, CT_RECTANGLES, CD_RIGHTDOWN, 0), 3u);
  // Same layout as the engine's rectangle list: a count followed by room for two rectangles.
  struct {
    ULONG c;
    RECTL arcl[2];
  } buffer;
  // TRUE means rectangles remain. Right-down order takes the two with top 0 first, left 0 before
  // left 4.
  EXPECT_TRUE(CLIPOBJ_bEnum(&clip.co, sizeof buffer, reinterpret_cast<ULONG*>(&buffer)));
  ASSERT_EQ(buffer.c, 2u);
  EXPECT_EQ(buffer.arcl[0].left, 0);
  EXPECT_EQ(buffer.arcl[1].left, 4);
  // The last batch returns FALSE and holds only the rectangle starting at row 6.
  EXPECT_FALSE(CLIPOBJ_bEnum(&clip.co, sizeof buffer, reinterpret_cast<ULONG*>(&buffer)));
  ASSERT_EQ(buffer.c, 1u);
  EXPECT_EQ(buffer.arcl[0].top, 6);
  // A limit of 2, below the three rectangles, gives 0xFFFFFFFF instead of a count.
  EXPECT_EQ(CLIPOBJ_cEnumStart(&clip.co, FALSE, CT_RECTANGLES, CD_ANY, 2), 0xFFFFFFFFu);
}

TEST(EngineXlate, IndexedSourceIntoBgrAndMonochromeTargets) {
  Palette indexed;
  indexed.mode = PAL_INDEXED;
  // Entries keep red in the low byte, the reverse of the 24-bit pixel layout.
  indexed.entries = {0x000000, 0x0000FF /* red */, 0xC0C0C0, 0x202020};
  Palette bgr = DefaultPalette(BMF_24BPP);
  Xlate toBgr(indexed, bgr);
  // An indexed source translates through a table, one target value per entry.
  EXPECT_EQ(toBgr.xo.flXlate & XO_TABLE, ULONG(XO_TABLE));
  ASSERT_NE(XLATEOBJ_piVector(&toBgr.xo), nullptr);
  EXPECT_EQ(XLATEOBJ_iXlate(&toBgr.xo, 1), 0x00FF0000u);  // red in the high byte
  ULONG entries[4] = {};
  // The source palette reads back as given, with red still in the low byte.
  EXPECT_EQ(XLATEOBJ_cGetPalette(&toBgr.xo, XO_SRCPALETTE, 4, entries), 4u);
  EXPECT_EQ(entries[1], 0x0000FFu);

  TestBitmap src(4, 1, BMF_8BPP), dst(4, 1, BMF_24BPP), mono(4, 1, BMF_1BPP);
  for (LONG x = 0; x < 4; ++x)
    src.Set(x, 0, ULONG(x));
  RECTL r{0, 0, 4, 1};
  POINTL at{0, 0};
  ASSERT_TRUE(EngCopyBits(dst.so, src.so, nullptr, &toBgr.xo, &r, &at));
  EXPECT_EQ(dst.At(1, 0), 0x00FF0000u);
  // 0xC0C0C0 is the same in either byte order.
  EXPECT_EQ(dst.At(2, 0), 0x00C0C0C0u);

  // The nearest of black and white: light grey white, dark grey black.
  Xlate toMono(indexed, DefaultPalette(BMF_1BPP));
  // Two-colour targets are flagged as monochrome.
  EXPECT_TRUE(toMono.xo.flXlate & XO_TO_MONO);
  ASSERT_TRUE(EngCopyBits(mono.so, src.so, nullptr, &toMono.xo, &r, &at));
  EXPECT_EQ(mono.At(2, 0), 1u);
  EXPECT_EQ(mono.At(3, 0), 0u);

  // Bit fields both ways, and identical palettes translate nothing.
  Palette rgb565;
  rgb565.mode = PAL_BITFIELDS;
  rgb565.masks[0] = 0xF800;
  rgb565.masks[1] = 0x07E0;
  rgb565.masks[2] = 0x001F;
  // The 24-bit red 0x00FF0000 lands in the 5-6-5 red field 0xF800, and the full green field comes
  // back as 0x0000FF00.
  EXPECT_EQ(Xlate(bgr, rgb565).Translate(0x00FF0000), 0xF800u);
  EXPECT_EQ(Xlate(rgb565, bgr).Translate(0x07E0), 0x0000FF00u);
  Xlate same(bgr, bgr);
  // Identical palettes are marked trivial and get no table.
  EXPECT_TRUE(same.xo.flXlate & XO_TRIVIAL);
  EXPECT_EQ(XLATEOBJ_piVector(&same.xo), nullptr);
}

// Masks are given in red, green, blue order, matching masks[0..2].
Palette Fields(ULONG red, ULONG green, ULONG blue) {
  Palette p;
  p.mode = PAL_BITFIELDS;
  p.masks[0] = red;
  p.masks[1] = green;
  p.masks[2] = blue;
  return p;
}

// Copies between 24/32-bit surfaces take a row-at-a-time path; each must give
// what translating pixel by pixel gives: the translated source value cut to
// the target's pixel size, inside the clip only, with the source read at its
// offset and in either row order.
TEST(EngineXlate, RowCopiesMatchPixelByPixelTranslation) {
  Palette bgr = DefaultPalette(BMF_24BPP), rgb;
  // Left default apart from its mode, which makes it a PAL_RGB palette.
  rgb.mode = PAL_RGB;
  Palette redLow = Fields(0x0000FF, 0x00FF00, 0xFF0000);
  Palette redTop = Fields(0xFF000000, 0x00FF00, 0x0000FF);  // only whole in 32-bit pixels
  Palette rgb565 = Fields(0xF800, 0x07E0, 0x001F);
  // Three adjacent 10-bit fields.
  Palette wide = Fields(0x3FF00000, 0x000FFC00, 0x000003FF);
  struct Case {
    const char* name;
    ULONG from, to;                  // bitmap formats
    const Palette *source, *target;  // null: no translation
  } cases[] = {
      {"bgr24 to device24", BMF_24BPP, BMF_24BPP, &bgr, &redLow},
      {"bgr24 same", BMF_24BPP, BMF_24BPP, &bgr, &bgr},
      {"untranslated 24 to 32", BMF_24BPP, BMF_32BPP, nullptr, nullptr},
      {"untranslated 32 to 24", BMF_32BPP, BMF_24BPP, nullptr, nullptr},
      {"untranslated 32 to 32", BMF_32BPP, BMF_32BPP, nullptr, nullptr},
      {"bgr32 to rgb24", BMF_32BPP, BMF_24BPP, &bgr, &rgb},
      {"rgb24 to bgr32", BMF_24BPP, BMF_32BPP, &rgb, &bgr},
      {"red in top byte to bgr24", BMF_32BPP, BMF_24BPP, &redTop, &bgr},
      {"bgr24 to red in top byte", BMF_24BPP, BMF_32BPP, &bgr, &redTop},
      {"red in top byte of a 24-bit pixel", BMF_24BPP, BMF_24BPP, &redTop, &bgr},
      {"bgr24 to 5-6-5 masks in 32", BMF_24BPP, BMF_32BPP, &bgr, &rgb565},
      {"10-bit channels to bgr24", BMF_32BPP, BMF_24BPP, &wide, &bgr},
  };
  const LONG w = 9, h = 5;
  for (const Case& c : cases) {
    for (FLONG order : {FLONG(BMF_TOPDOWN), FLONG(0)}) {
      SCOPED_TRACE(std::string(c.name) + (order ? " top-down" : " bottom-up"));
      // The source has two extra columns and one extra row, so the offset read at (2,1) stays
      // inside it. Destination columns 1 to 8 read source columns 2 to 9 (of 11), and rows 0 to 4
      // read rows 1 to 5 (of 6).
      TestBitmap src(w + 2, h + 1, c.from, order), dst(w, h, c.to);
      ASSERT_NE(src.so, nullptr);
      unsigned seed = 12345;
      // A fixed linear congruential sequence, so each run and each row order sees the same pixel
      // values.
      auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
      for (LONG y = 0; y < h + 1; ++y)
        for (LONG x = 0; x < w + 2; ++x)
          src.Set(x, y, next());
      for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x)
          dst.Set(x, y, 0x5A5A5A5A);
      std::unique_ptr<Xlate> xlate;
      if (c.source != nullptr)
        xlate = std::make_unique<Xlate>(*c.source, *c.target);
      XLATEOBJ* pxlo = xlate ? &xlate->xo : nullptr;
      // Expected values are cut to the destination's pixel size: 24 bits or 32.
      ULONG mask = c.to == BMF_24BPP ? 0xFFFFFFu : 0xFFFFFFFFu;

      Clip clip({{0, 0, 4, 2}, {2, 3, 9, 5}}, {0, 0, w, h});
      RECTL r{1, 0, 9, 5};
      POINTL at{2, 1};
      ASSERT_TRUE(EngCopyBits(dst.so, src.so, &clip.co, pxlo, &r, &at));
      for (LONG y = 0; y < h; ++y) {
        for (LONG x = 0; x < w; ++x) {
          // Inside means in the copy rectangle (x ≥ 1) and in one of the two clip rectangles.
          bool inside = x >= 1 && ((x < 4 && y < 2) || (x >= 2 && y >= 3));
          ULONG want = 0x5A5A5A5A & mask;
          if (inside) {
            // A destination pixel maps back through the offset. For example, (1,0) reads source
            // (2,1).
            ULONG s = src.At(at.x + x - r.left, at.y + y - r.top);
            want = (xlate ? xlate->Translate(s) : s) & mask;
          }
          ASSERT_EQ(dst.At(x, y), want) << x << "," << y;
        }
      }
    }
  }
}

TEST(EngineStretch, ModesOnSmallImages) {
  TestBitmap src(4, 1, BMF_24BPP);
  // Stretches below pass no translation, so these pixel values are copied or averaged as they are.
  ULONG row[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00};
  for (LONG x = 0; x < 4; ++x)
    src.Set(x, 0, row[x]);

  {  // Enlarged twice: each pixel repeated.
    TestBitmap dst(8, 1, BMF_24BPP);
    // At twice the width, destination x samples source x / 2.
    RECTL d{0, 0, 8, 1}, s{0, 0, 4, 1};
    ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s,
                              nullptr, COLORONCOLOR));
    for (LONG x = 0; x < 8; ++x)
      EXPECT_EQ(dst.At(x, 0), row[x / 2]) << x;
  }
  {  // An inverted destination mirrors.
    TestBitmap dst(4, 1, BMF_24BPP);
    // A destination whose left exceeds its right is drawn mirrored.
    RECTL d{4, 0, 0, 1}, s{0, 0, 4, 1};
    ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s,
                              nullptr, COLORONCOLOR));
    for (LONG x = 0; x < 4; ++x)
      EXPECT_EQ(dst.At(x, 0), row[3 - x]) << x;
  }
  {  // Halved: halftone averages the covered pixels' colours.
    TestBitmap dst(2, 1, BMF_24BPP);
    RECTL d{0, 0, 2, 1}, s{0, 0, 4, 1};
    ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s,
                              nullptr, HALFTONE));
    // Channels are averaged with rounding. 0x00 and 0xFF give 128 = 0x80 in every channel, and
    // 0x0000FF with 0x00FF00 give 0x008080.
    EXPECT_EQ(dst.At(0, 0), 0x808080u);
    EXPECT_EQ(dst.At(1, 0), 0x008080u);  // half red, half green
  }
  {  // Halved on 1 bit: black on white keeps black pixels, white on black white ones.
    TestBitmap mono(4, 1, BMF_1BPP), dst(2, 1, BMF_1BPP);
    // Halving pairs (1,0) and (1,1).
    ULONG bits[] = {1, 0, 1, 1};
    for (LONG x = 0; x < 4; ++x)
      mono.Set(x, 0, bits[x]);
    RECTL d{0, 0, 2, 1}, s{0, 0, 4, 1};
    ASSERT_TRUE(EngStretchBlt(dst.so, mono.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s,
                              nullptr, BLACKONWHITE));
    // BLACKONWHITE ANDs each pair: 1 & 0 = 0, 1 & 1 = 1.
    EXPECT_EQ(dst.At(0, 0), 0u);
    EXPECT_EQ(dst.At(1, 0), 1u);
    ASSERT_TRUE(EngStretchBlt(dst.so, mono.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s,
                              nullptr, WHITEONBLACK));
    // WHITEONBLACK ORs each pair, so the first pair gives 1 | 0 = 1.
    EXPECT_EQ(dst.At(0, 0), 1u);
  }
  {  // A mask that is not one bit a pixel is refused (masked stretches: draw_test.cpp).
    TestBitmap dst(2, 1, BMF_24BPP), mask(4, 1, BMF_8BPP);
    RECTL d{0, 0, 2, 1}, s{0, 0, 4, 1};
    // The 8-bit mask is rejected with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(EngStretchBlt(dst.so, src.so, mask.so, nullptr, nullptr, nullptr, nullptr, &d, &s,
                               nullptr, COLORONCOLOR));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
}

// Each destination pixel of a stretch worked out on its own from the modes'
// definitions: the source pixel under its centre (COLORONCOLOR), or the
// source span its step covers, cut at the source's edge, averaged as colours
// (HALFTONE) or combined with AND / OR (BLACKONWHITE / WHITEONBLACK).
void StretchByPixel(SURFOBJ* dstSo,
                    SURFOBJ* srcSo,
                    const RECTL& clip,
                    const Xlate& x,
                    RECTL dst,
                    RECTL src,
                    ULONG mode) {
  // One inverted rectangle mirrors; when both are inverted, the two cancel.
  bool mirrorX = (dst.left > dst.right) != (src.left > src.right);
  bool mirrorY = (dst.top > dst.bottom) != (src.top > src.bottom);
  if (dst.left > dst.right)
    std::swap(dst.left, dst.right);
  if (dst.top > dst.bottom)
    std::swap(dst.top, dst.bottom);
  if (src.left > src.right)
    std::swap(src.left, src.right);
  if (src.top > src.bottom)
    std::swap(src.top, src.bottom);
  LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  LONG sw = src.right - src.left, sh = src.bottom - src.top;
  // Spans and samples are cut at the source bitmap's real edges, not at the source rectangle.
  LONG cx = srcSo->sizlBitmap.cx, cy = srcSo->sizlBitmap.cy;
  // 32 bits are special-cased because shifting 1u by 32 is undefined.
  ULONG mask = dstSo->iBitmapFormat == BMF_32BPP ? 0xFFFFFFFFu
                                                 : (1u << BitsPerPixel(dstSo->iBitmapFormat)) - 1;
  // Step t of dn covers source pixels [floor(t·sn/dn), ceil((t+1)·sn/dn)), and always at least one
  // pixel. For sn = 8 and dn = 3 the steps cover 0..3, 2..6 and 5..8; a pixel a step only partly
  // covers counts in both steps. The 64-bit products keep large rectangles from overflowing.
  auto span = [](LONG t, LONG dn, LONG sn, LONG* a, LONG* b) {
    *a = LONG(int64_t(t) * sn / dn);
    *b = std::max(*a + 1, LONG((int64_t(t + 1) * sn + dn - 1) / dn));
  };
  // Only pixels inside both the clip and the destination rectangle are computed.
  for (LONG y = std::max(clip.top, dst.top); y < std::min(clip.bottom, dst.bottom); ++y) {
    for (LONG px = std::max(clip.left, dst.left); px < std::min(clip.right, dst.right); ++px) {
      // When mirrored, the step is counted from the far edge.
      LONG tx = mirrorX ? dw - 1 - (px - dst.left) : px - dst.left;
      LONG ty = mirrorY ? dh - 1 - (y - dst.top) : y - dst.top;
      ULONG v;
      if (mode == COLORONCOLOR) {
        // floor((tx + ½)·sw / dw) is the source pixel under the step's centre. Enlarging 4 to 8,
        // tx = 3 gives 7·4/16 = 1.
        LONG sx = src.left + LONG(int64_t(2 * tx + 1) * sw / (2 * dw));
        LONG sy = src.top + LONG(int64_t(2 * ty + 1) * sh / (2 * dh));
        // A centre outside the source bitmap leaves the destination pixel as it was, zero in a
        // fresh bitmap.
        if (sx < 0 || sx >= cx || sy < 0 || sy >= cy)
          continue;
        v = x.Translate(GetPixel(srcSo, sx, sy));
      } else {
        LONG x0, x1, y0, y1;
        span(tx, dw, sw, &x0, &x1);
        span(ty, dh, sh, &y0, &y1);
        // The spans move to the source rectangle's origin and are cut at the bitmap. Nothing left
        // means the pixel is skipped.
        x0 = std::max<LONG>(x0 + src.left, 0), x1 = std::min(x1 + src.left, cx);
        y0 = std::max<LONG>(y0 + src.top, 0), y1 = std::min(y1 + src.top, cy);
        if (x1 <= x0 || y1 <= y0)
          continue;
        uint64_t sum[3] = {0, 0, 0}, n = 0;
        // AND starts from all ones and OR from zero, so a single pixel passes through unchanged.
        v = mode == BLACKONWHITE ? 0xFFFFFFFFu : 0;
        for (LONG sy = y0; sy < y1; ++sy) {
          for (LONG sx = x0; sx < x1; ++sx, ++n) {
            // Averaging works on the source palette's RGB values; AND and OR work on translated
            // values.
            ULONG p = GetPixel(srcSo, sx, sy), rgb = x.source.ToRgb(p);
            for (int c = 0; c < 3; ++c)
              sum[c] += rgb >> (8 * c) & 0xFF;
            v = mode == BLACKONWHITE ? v & x.Translate(p) : v | x.Translate(p);
          }
        }
        if (mode == HALFTONE) {
          // A rounded mean per channel, (sum + n/2)/n, converted into the target's format. 255 and
          // 0 give 128.
          v = x.target.FromRgb(ULONG((sum[0] + n / 2) / n) | ULONG((sum[1] + n / 2) / n) << 8 |
                               ULONG((sum[2] + n / 2) / n) << 16);
        }
      }
      // Cut to the destination pixel's size.
      PutPixel(dstSo, px, y, v & mask);
    }
  }
}

// The engine's stretch, which steps through precomputed spans and translated
// source rows, against the pixel-by-pixel definition: enlarged, reduced,
// uneven factors, mirrored, reaching past the source's edge and clipped, for
// each mode and for byte-moving, indexed and bit-field translations.
TEST(EngineStretch, SteppedStretchMatchesPixelByPixel) {
  Palette bgr = DefaultPalette(BMF_24BPP);
  Palette redLow = Fields(0x0000FF, 0x00FF00, 0xFF0000);
  struct Format {
    const char* name;
    ULONG from, to;
    Palette source, target;
  } formats[] = {
      {"bgr24 to device24", BMF_24BPP, BMF_24BPP, bgr, redLow},
      {"bgr32 to bgr24", BMF_32BPP, BMF_24BPP, bgr, bgr},
      {"grey8 to bgr24", BMF_8BPP, BMF_24BPP, DefaultPalette(BMF_8BPP), bgr},
      {"555 to 565 in 32", BMF_16BPP, BMF_32BPP, DefaultPalette(BMF_16BPP),
       Fields(0xF800, 0x07E0, 0x001F)},
      {"bgr24 to mono", BMF_24BPP, BMF_1BPP, bgr, DefaultPalette(BMF_1BPP)},
  };
  struct Geometry {
    RECTL dst, src;
  } geometries[] = {
      {{0, 0, 12, 10}, {1, 1, 5, 4}},    // enlarged 3 x 10/3
      {{1, 2, 4, 5}, {0, 0, 8, 7}},      // reduced unevenly
      {{11, 9, 0, 0}, {0, 0, 7, 6}},     // mirrored both ways, 11/7
      {{0, 0, 12, 10}, {-2, 3, 9, 12}},  // reaching past the source's edges
      {{2, 0, 10, 10}, {6, 0, 0, 5}},    // source inverted: mirrored
  };
  const LONG W = 12, H = 10;
  for (const Format& f : formats) {
    Xlate xlate(f.source, f.target);
    // The source is bottom-up (flags 0), while the results are top-down.
    TestBitmap src(8, 7, f.from, 0);
    unsigned seed = 99;
    for (LONG y = 0; y < 7; ++y)
      for (LONG x = 0; x < 8; ++x)
        src.Set(x, y, (seed = seed * 1103515245u + 12345u) >> 3);
    for (const Geometry& g : geometries) {
      for (ULONG mode :
           {ULONG(BLACKONWHITE), ULONG(WHITEONBLACK), ULONG(COLORONCOLOR), ULONG(HALFTONE)}) {
        SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string(mode) + " to " +
                     std::to_string(g.dst.left) + "," + std::to_string(g.dst.top));
        TestBitmap got(W, H, f.to), want(W, H, f.to);
        // The clip is smaller than the destination on every side but the top and left by one
        // pixel, so stretched edges are cut.
        RECTL clipRect{1, 1, 11, 8};
        Clip clip({clipRect}, {0, 0, W, H});
        // Copies are passed because the call takes non-const pointers; the reference uses g's
        // rectangles.
        RECTL d = g.dst, s = g.src;
        ASSERT_TRUE(EngStretchBlt(got.so, src.so, nullptr, &clip.co, &xlate.xo, nullptr, nullptr,
                                  &d, &s, nullptr, mode));
        // The same clip rectangle and translation go to the pixel-by-pixel reference.
        StretchByPixel(want.so, src.so, clipRect, xlate, g.dst, g.src, mode);
        for (LONG y = 0; y < H; ++y)
          for (LONG x = 0; x < W; ++x)
            ASSERT_EQ(got.At(x, y), want.At(x, y)) << x << "," << y;
      }
    }
  }
}

TEST(EngineAllocation, LimitsRefuseBitmapsBySizeAndCount) {
  // Taken first, so the end of the test can show every surface made here was deleted.
  int before = LiveSurfaceCount();
  SetBitmapLimit({120, -1});
  // One row of forty 24-bit pixels is exactly 120 bytes, so it fits; two rows (240 bytes) are
  // refused for lack of memory.
  HBITMAP fits = EngCreateBitmap({40, 1}, 0, BMF_24BPP, 0, nullptr);  // 120 bytes
  SetLastError(0);
  EXPECT_EQ(EngCreateBitmap({40, 2}, 0, BMF_24BPP, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(fits, nullptr);
  EngDeleteSurface(reinterpret_cast<HSURF>(fits));

  SetBitmapLimit({0, 1});
  // With a count of 1, a second engine-allocated bitmap is refused while the first is alive.
  HBITMAP first = EngCreateBitmap({4, 4}, 0, BMF_1BPP, 0, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(EngCreateBitmap({4, 4}, 0, BMF_1BPP, 0, nullptr), nullptr);
  // Caller memory is no allocation of the engine's.
  BYTE bits[16] = {};
  // Rows of 4 bytes over the caller's 16-byte array.
  HBITMAP over = EngCreateBitmap({4, 4}, 4, BMF_8BPP, 0, bits);
  EXPECT_NE(over, nullptr);
  EngDeleteSurface(reinterpret_cast<HSURF>(first));
  EngDeleteSurface(reinterpret_cast<HSURF>(over));

  // The environment variable applies when no limit is set in the process.
  ClearBitmapLimit();
  setenv("XL_ENGINE_BITMAP_LIMIT", "bytes:64,count:5", 1);
  // 120 bytes exceed the variable's 64-byte limit.
  EXPECT_EQ(EngCreateBitmap({40, 1}, 0, BMF_24BPP, 0, nullptr), nullptr);
  unsetenv("XL_ENGINE_BITMAP_LIMIT");
  // With the variable unset and no process limit, the same request succeeds.
  HBITMAP again = EngCreateBitmap({40, 1}, 0, BMF_24BPP, 0, nullptr);
  EXPECT_NE(again, nullptr);
  EngDeleteSurface(reinterpret_cast<HSURF>(again));
  EXPECT_EQ(LiveSurfaceCount(), before);
}

TEST(EngineServices, ConversionsMemoryAndUnsupportedObjects) {
  WCHAR wide[8] = {};
  ULONG bytes = 0;
  char text[] = "abc";
  // Three characters become six bytes of UTF-16 within the 16-byte buffer.
  EngMultiByteToUnicodeN(wide, sizeof wide, &bytes, text, 3);
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(std::u16string(wide), u"abc");
  char back[4] = {};
  // The caller allows 2 bytes, so only two characters are written and counted.
  EngUnicodeToMultiByteN(back, 2, &bytes, wide, 6);  // cut at the caller's room
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(std::string(back, 2), "ab");

  auto* p = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, 32, 0x74736574));
  ASSERT_NE(p, nullptr);
  // FL_ZERO_MEMORY clears the whole block, down to its last byte.
  EXPECT_EQ(p[31], 0);
  EngFreeMem(p);

  ENG_TIME_FIELDS t{};
  EngQueryLocalTime(&t);
  // Only checks that the fields were filled in.
  EXPECT_GE(t.usYear, 2000);
  EXPECT_GE(t.usMonth, 1);

  SetLastError(0);
  // A text call with every argument null is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(EngTextOut(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // A device handle the engine never made has no data file name.
  EXPECT_EQ(EngGetPrinterDataFileName(reinterpret_cast<HDEV>(0x99)), nullptr);
}

}  // namespace
}  // namespace plat::engine
