// Memory device contexts: drawing on their bitmaps, and blits, stretches and
// masked blits from them onto a printer's page, kept as the page's metafile
// (read back by libUEMF) and played to the test driver.
#include <gtest/gtest.h>

#include <cstring>

#include "gdi/gdi_objects.h"
#include "gdi/printing_fixture.h"

extern "C" {
#include <uemf.h>
#include <uemf_safe.h>
}

namespace plat {
namespace {

constexpr ULONG kBlue = 0x0000FF;
constexpr ULONG kGreen = 0x00FF00;

using Bitmaps = Printing;

// The records of the DC's last page, each checked by libUEMF.
std::vector<const U_EMR*> PageRecords(HDC dc) {
  std::vector<const U_EMR*> out;
  auto object = gdi::ObjectAs<gdi::DcObject>(dc);
  const std::vector<BYTE>& page = object->lastPage;
  const char* base = reinterpret_cast<const char*>(page.data());
  for (size_t at = 0; at < page.size();) {
    const auto* emr = reinterpret_cast<const U_EMR*>(base + at);
    if (!U_emf_record_safe(base + at)) {
      ADD_FAILURE() << "libUEMF refuses record type " << emr->iType;
      return out;
    }
    out.push_back(emr);
    at += emr->nSize;
  }
  return out;
}

template <class T>
const T* Find(const std::vector<const U_EMR*>& records, uint32_t type) {
  for (const U_EMR* r : records) {
    if (r->iType == type) {
      return reinterpret_cast<const T*>(r);
    }
  }
  return nullptr;
}

// Whether a page rectangle is all `inside`.
void ExpectArea(XlTestDriverPixelFn pixel, const RECT& r, ULONG inside) {
  for (LONG y = r.top; y < r.bottom; ++y) {
    for (LONG x = r.left; x < r.right; ++x) {
      ASSERT_EQ(pixel(x, y), inside) << x << "," << y;
    }
  }
}

TEST_F(Bitmaps, DrawingOnAMemoryDcIsBlittedAndStretchedOntoThePage) {
  TestDriverConfig config;
  config.bandHeight = 8;
  config.hooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_COPYBITS | HOOK_STRETCHBLTROP;
  Configure(config);
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  HDC mem = CreateCompatibleDC(dc);
  ASSERT_NE(mem, nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 6);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ first = SelectObject(mem, bitmap);
  ASSERT_NE(first, nullptr);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  // White with a blue block at 2..5 x 1..4; the source read from the window
  // origin (2, 1), so that logical (2, 1) is the bitmap's first pixel.
  ASSERT_TRUE(PatBlt(mem, 0, 0, 8, 6, WHITENESS));
  RECT block{2, 1, 6, 5};
  ASSERT_TRUE(FillRect(mem, &block, blue));
  SetWindowOrgEx(mem, 2, 1, nullptr);
  PrintPage(dc, [&] {
    SetStretchBltMode(dc, COLORONCOLOR);
    EXPECT_TRUE(BitBlt(dc, 1, 2, 8, 6, mem, 2, 1, SRCAND));
    EXPECT_TRUE(StretchBlt(dc, 12, 2, 16, 12, mem, 2, 1, 8, 6, SRCCOPY));
    // Reaching past the bitmap: only the part inside it is drawn (inverted,
    // to tell it from the page).
    EXPECT_TRUE(BitBlt(dc, 30, 20, 10, 10, mem, 6, 3, NOTSRCCOPY));
  });
  // The page keeps both blits with the source bits, as an independent reader sees them.
  std::vector<const U_EMR*> records = PageRecords(dc);
  const auto* blt = Find<U_EMRBITBLT>(records, U_EMR_BITBLT);
  ASSERT_NE(blt, nullptr);
  EXPECT_EQ(blt->Dest.x, 1);
  EXPECT_EQ(blt->cDest.x, 8);
  EXPECT_EQ(blt->dwRop, uint32_t(SRCAND));
  EXPECT_EQ(blt->Src.x, 2);
  EXPECT_FLOAT_EQ(blt->xformSrc.eDx, -2.0f);  // logical source to the bitmap's pixels
  EXPECT_GT(blt->cbBitsSrc, 0u);
  const auto* stretch = Find<U_EMRSTRETCHBLT>(records, U_EMR_STRETCHBLT);
  ASSERT_NE(stretch, nullptr);
  EXPECT_EQ(stretch->cSrc.x, 8);
  EXPECT_EQ(stretch->cDest.y, 12);

  // The driver is asked for a blit with a source and for a stretch.
  std::vector<std::string> calls = Calls({"BitBlt", "StretchBlt", "CopyBits"});
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "BitBlt 1,2,9,8 clip=none rop=8888 src=0,0");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "StretchBlt 12,2,28,14 from 0,0,8,6 mode=3"),
            calls.end());
  // On the page: the block where it was drawn, white around it.
  ExpectArea(pixel_, {3, 3, 7, 7}, kBlue);
  ExpectArea(pixel_, {1, 2, 3, 8}, kWhite);
  ExpectArea(pixel_, {16, 4, 24, 12}, kBlue);
  ExpectArea(pixel_, {12, 2, 16, 14}, kWhite);
  // The last blit reads bitmap pixels 4..7 x 2..5 (the block's right
  // columns 4 and 5 in rows 2 to 4) into 30..33 x 20..23, inverted; the
  // page beyond them stays white.
  constexpr ULONG kYellow = 0xFFFF00, kBlack = 0;
  ExpectArea(pixel_, {30, 20, 32, 23}, kYellow);
  ExpectArea(pixel_, {32, 20, 34, 24}, kBlack);
  ExpectArea(pixel_, {30, 23, 32, 24}, kBlack);
  ExpectArea(pixel_, {34, 20, 40, 30}, kWhite);
  ExpectArea(pixel_, {30, 24, 34, 30}, kWhite);
  // The bitmap a memory DC starts with is not deleted: it comes back.
  EXPECT_TRUE(DeleteObject(first));
  EXPECT_EQ(SelectObject(mem, first), bitmap);
  EXPECT_TRUE(DeleteDC(mem));
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteObject(blue));
  DeleteDC(dc);
}

TEST_F(Bitmaps, DibSectionShowsWhatWasDrawnAfterGdiFlush) {
  HDC mem = CreateCompatibleDC(nullptr);
  ASSERT_NE(mem, nullptr);
  BITMAPINFO bmi{};
  bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), 6, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  ASSERT_NE(bits, nullptr);
  HGDIOBJ first = SelectObject(mem, section);
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  RECT r{1, 1, 4, 3};
  ASSERT_TRUE(FillRect(mem, &r, green));
  ASSERT_TRUE(GdiFlush());
  const auto* px = static_cast<const DWORD*>(bits);
  for (LONG y = 0; y < 4; ++y) {
    for (LONG x = 0; x < 6; ++x) {
      bool in = x >= 1 && x < 4 && y >= 1 && y < 3;
      EXPECT_EQ(px[y * 6 + x] & 0xFFFFFF, in ? 0x00FF00u : 0u) << x << "," << y;
    }
  }
  DIBSECTION ds{};
  ASSERT_EQ(GetObjectW(section, sizeof ds, &ds), int(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmBits, bits);
  EXPECT_EQ(ds.dsBm.bmWidthBytes, 24);
  EXPECT_EQ(ds.dsBmih.biHeight, -4);
  SelectObject(mem, first);
  DeleteDC(mem);
  DeleteObject(section);
  DeleteObject(green);
}

TEST_F(Bitmaps, MaskBltAndMonochromeSourcesFollowThePlatformsRules) {
  TestDriverConfig config;
  config.hooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_COPYBITS | HOOK_STRETCHBLTROP;
  Configure(config);
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  // A red 4 x 4 source, and a mask whose left two columns are set.
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP red = CreateCompatibleBitmap(dc, 4, 4);
  HGDIOBJ first = SelectObject(mem, red);
  HBRUSH redBrush = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 4, 4};
  FillRect(mem, &all, redBrush);
  const WORD maskRows[4] = {0x00C0, 0x00C0, 0x00C0, 0x00C0};  // rows of two bytes
  HBITMAP mask = CreateBitmap(4, 4, 1, 1, maskRows);
  ASSERT_NE(mask, nullptr);
  // A monochrome bitmap of a fresh memory DC: 0 bits on the left, 1 bits
  // on the right.
  HDC monoDc = CreateCompatibleDC(dc);
  HBITMAP mono = CreateCompatibleBitmap(monoDc, 4, 2);
  BITMAP info{};
  ASSERT_EQ(GetObjectW(mono, sizeof info, &info), int(sizeof info));
  EXPECT_EQ(info.bmBitsPixel, 1);
  HGDIOBJ monoFirst = SelectObject(monoDc, mono);
  PatBlt(monoDc, 0, 0, 2, 2, BLACKNESS);
  PatBlt(monoDc, 2, 0, 2, 2, WHITENESS);
  PrintPage(dc, [&] {
    EXPECT_TRUE(MaskBlt(dc, 5, 5, 4, 4, mem, 0, 0, mask, 0, 0,
                        MAKEROP4(SRCCOPY, 0x00AA0029)));  // background: leave the page
    SetTextColor(dc, RGB(0, 255, 0));
    SetBkColor(dc, RGB(0, 0, 255));
    EXPECT_TRUE(BitBlt(dc, 20, 5, 4, 2, monoDc, 0, 0, SRCCOPY));
  });
  std::vector<const U_EMR*> records = PageRecords(dc);
  const auto* masked = Find<U_EMRMASKBLT>(records, U_EMR_MASKBLT);
  ASSERT_NE(masked, nullptr);
  EXPECT_GT(masked->cbBmiMask, 0u);
  EXPECT_EQ(masked->dwRop, uint32_t(MAKEROP4(SRCCOPY, 0x00AA0029)));
  std::vector<std::string> calls = Calls({"BitBlt"});
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "BitBlt 5,5,9,9 clip=none rop=AACC src=0,0 mask=0,0");
  ExpectArea(pixel_, {5, 5, 7, 9}, kRed);
  ExpectArea(pixel_, {7, 5, 9, 9}, kWhite);
  // 0 bits take the text colour, 1 bits the background colour.
  ExpectArea(pixel_, {20, 5, 22, 7}, kGreen);
  ExpectArea(pixel_, {22, 5, 24, 7}, kBlue);

  SelectObject(mem, first);
  SelectObject(monoDc, monoFirst);
  DeleteDC(mem);
  DeleteDC(monoDc);
  for (HGDIOBJ o : {HGDIOBJ(red), HGDIOBJ(mask), HGDIOBJ(mono), HGDIOBJ(redBrush)}) {
    EXPECT_TRUE(DeleteObject(o));
  }
  DeleteDC(dc);
}

TEST_F(Bitmaps, MisuseIsRefused) {
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  HDC mem = CreateCompatibleDC(dc);
  HDC other = CreateCompatibleDC(dc);
  HBITMAP colour = CreateCompatibleBitmap(dc, 4, 4);
  ASSERT_TRUE(SelectObject(mem, colour));
  BITMAPINFO bmi{};
  bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    std::function<bool()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"a bitmap in a printer DC", [&] { return SelectObject(dc, colour) != nullptr; },
       ERROR_INVALID_PARAMETER},
      {"one bitmap in two memory DCs", [&] { return SelectObject(other, colour) != nullptr; },
       ERROR_BUSY},
      {"deleting a selected bitmap", [&] { return DeleteObject(colour) != FALSE; }, ERROR_BUSY},
      {"a printer as a blit's source",
       [&] {
         HDC page = Create();
         bool ok = BitBlt(mem, 0, 0, 2, 2, page, 0, 0, SRCCOPY) != FALSE;
         DeleteDC(page);
         return ok;
       },
       ERROR_INVALID_PARAMETER},
      {"a colour mask",
       [&] { return MaskBlt(other, 0, 0, 2, 2, mem, 0, 0, colour, 0, 0, SRCCOPY); },
       ERROR_INVALID_PARAMETER},
      {"a section in a file mapping",
       [&] {
         return CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, nullptr, HANDLE(1), 0) != nullptr;
       },
       ERROR_NOT_SUPPORTED},
      {"palette indices",
       [&] {
         return CreateDIBSection(nullptr, &bmi, DIB_PAL_COLORS, nullptr, nullptr, 0) != nullptr;
       },
       ERROR_NOT_SUPPORTED},
      {"a bitmap too large", [&] { return CreateCompatibleBitmap(dc, 65536, 65536) != nullptr; },
       ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const Case& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  DeleteDC(mem);  // the bitmap is released with the DC
  EXPECT_TRUE(DeleteObject(colour));
  DeleteDC(other);
  DeleteDC(dc);
}

}  // namespace
}  // namespace plat
