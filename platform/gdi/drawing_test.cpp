// Drawing through a printer device context: a page drawn by the test is kept
// as a metafile that an independent reader (libUEMF) reads record for record,
// and played to the engine tests' driver, whose page then shows what was
// drawn; the DC's transforms and clipping; the text queries.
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

// Page pixels as pixel_ reports them: blue sits in the low byte here, while the COLORREF RGB(0, 0,
// 255) used for the brush keeps red in the low byte.
constexpr ULONG kBlue = 0x0000FF;
constexpr ULONG kBlack = 0x000000;

using Drawing = Printing;

// The record types of a metafile, read with libUEMF.
std::vector<uint32_t> RecordTypes(const std::vector<BYTE>& page) {
  // Walks the page one record at a time, each starting nSize bytes after the last. It stops at the
  // first record libUEMF refuses, adds a test failure, and returns the types read before that
  // record.
  std::vector<uint32_t> types;
  const char* base = reinterpret_cast<const char*>(page.data());
  for (size_t at = 0; at < page.size();) {
    const auto* emr = reinterpret_cast<const U_EMR*>(base + at);
    // The check comes before the step by nSize, so a damaged size is never used to reach the next
    // record.
    if (!U_emf_record_safe(base + at)) {
      ADD_FAILURE() << "libUEMF refuses record " << types.size() << " type " << emr->iType;
      return types;
    }
    types.push_back(emr->iType);
    at += emr->nSize;
  }
  return types;
}

// Returns the first record of `type`, walking by each record's nSize, or null if there is none. It
// checks no record itself; the test calls it only after RecordTypes has walked the same page.
const U_EMR* FindRecord(const std::vector<BYTE>& page, uint32_t type) {
  const char* base = reinterpret_cast<const char*>(page.data());
  for (size_t at = 0; at < page.size();) {
    const auto* emr = reinterpret_cast<const U_EMR*>(base + at);
    if (emr->iType == type) {
      return emr;
    }
    at += emr->nSize;
  }
  return nullptr;
}

// True when `wanted` is a subsequence of `types`. Each wanted type is searched from just after the
// previous match, so other records may lie between, but order matters. Example: types {HEADER,
// SELECTOBJECT, POLYGON, EOF} with wanted {HEADER, POLYGON} gives true; wanted {POLYGON, HEADER}
// gives false.
bool InOrder(const std::vector<uint32_t>& types, std::initializer_list<uint32_t> wanted) {
  auto it = types.begin();
  for (uint32_t w : wanted) {
    it = std::find(it, types.end(), w);
    if (it == types.end()) {
      return false;
    }
    // Stepping past the match means a repeated wanted type, such as the two SELECTOBJECTs, needs
    // two separate records.
    ++it;
  }
  return true;
}

TEST_F(Drawing, PageIsKeptAsAMetafileAndReachesTheDriverAsDrawn) {
  HDC dc = Create();
  ASSERT_NE(dc, nullptr) << GetLastError();
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  PrintPage(dc, [&] {
    SelectObject(dc, pen);
    SelectObject(dc, brush);
    POINT triangle[3] = {{2, 2}, {14, 2}, {2, 14}};
    EXPECT_TRUE(Polygon(dc, triangle, 3));
    EXPECT_TRUE(Ellipse(dc, 20, 2, 36, 14));
    EXPECT_TRUE(MoveToEx(dc, 2, 20, nullptr));
    EXPECT_TRUE(LineTo(dc, 30, 20));
    // The stock pen and brush replace the test's own, so those are no longer selected in the DC
    // when they are deleted at the end.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
  });
  auto object = gdi::ObjectAs<gdi::DcObject>(dc);
  ASSERT_TRUE(object);
  // The page just printed is kept on the DC's object as metafile bytes; it is read here after
  // PrintPage has returned.
  const std::vector<BYTE>& page = object->lastPage;
  std::vector<uint32_t> types = RecordTypes(page);
  // Only the order is checked, so records the writer adds between these, such as a deselect, do
  // not fail the test.
  EXPECT_TRUE(InOrder(types, {U_EMR_HEADER, U_EMR_EXTCREATEPEN, U_EMR_SELECTOBJECT,
                              U_EMR_CREATEBRUSHINDIRECT, U_EMR_SELECTOBJECT, U_EMR_POLYGON,
                              U_EMR_ELLIPSE, U_EMR_MOVETOEX, U_EMR_LINETO, U_EMR_EOF}));
  const auto* polygon = reinterpret_cast<const U_EMRPOLYGON*>(FindRecord(page, U_EMR_POLYGON));
  ASSERT_NE(polygon, nullptr);
  ASSERT_EQ(polygon->cptl, 3u);
  // With no transform set, points are recorded as drawn: the second vertex keeps x 14.
  EXPECT_EQ(polygon->aptl[1].x, 14);
  const auto* brushRecord = reinterpret_cast<const U_EMRCREATEBRUSHINDIRECT*>(
      FindRecord(page, U_EMR_CREATEBRUSHINDIRECT));
  ASSERT_NE(brushRecord, nullptr);
  // The brush's colour from RGB(0, 0, 255) is recorded with its blue component 255.
  EXPECT_EQ(brushRecord->lb.lbColor.Blue, 255);

  // On the page: filled with the brush, outlined with the pen, the line's
  // end point not drawn.
  EXPECT_EQ(pixel_(5, 5), kBlue);
  // (2,2) is a vertex of the triangle, so the pen's outline covers it.
  EXPECT_EQ(pixel_(2, 2), kRed);
  // (13,13) lies beyond the hypotenuse from (14,2) to (2,14), on which x + y is 16; 13 + 13 = 26,
  // so the pixel stays white.
  EXPECT_EQ(pixel_(13, 13), kWhite);
  // (28,8) is the centre of the ellipse's box (20,2)-(36,14), so it is filled with the brush;
  // (20,8) is on its left edge, so it is outlined with the pen.
  EXPECT_EQ(pixel_(28, 8), kBlue);
  EXPECT_EQ(pixel_(20, 8), kRed);
  EXPECT_EQ(pixel_(10, 20), kRed);
  // LineTo draws up to but not including its end point, so on the line to (30,20) the last inked
  // pixel is x 29.
  EXPECT_EQ(pixel_(29, 20), kRed);
  EXPECT_EQ(pixel_(30, 20), kWhite);
  ASSERT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(brush));
}

TEST_F(Drawing, TransformsAndClippingPlaceWhatIsDrawn) {
  struct Case {
    const char* name;
    std::function<void(HDC)> setup;
    RECT logical;  // a filled rectangle without a pen
    RECT device;   // where it lands
  };
  // Each expected rectangle is the mapped one with its right and bottom edges one pixel less,
  // since a rectangle filled without a pen leaves those edges out. Example: (0,0,6,6) with the
  // window origin at (-4,-3) maps to (4,3,10,9) and is expected as (4,3,9,8).
  const Case cases[] = {
      {"window origin",
       [](HDC dc) { SetWindowOrgEx(dc, -4, -3, nullptr); },
       {0, 0, 6, 6},
       {4, 3, 9, 8}},
      {"anisotropic scale",
       [](HDC dc) {
         // In anisotropic mode x and y scale apart. One logical unit becomes 2 pixels across and 3
         // down, so (1,1,6,5) maps to (2,3,12,15), which is expected as (2,3,11,14).
         SetMapMode(dc, MM_ANISOTROPIC);
         SetWindowExtEx(dc, 1, 1, nullptr);
         SetViewportExtEx(dc, 2, 3, nullptr);
       },
       {1, 1, 6, 5},
       {2, 3, 11, 14}},
      {"world translation",
       [](HDC dc) {
         // A world transform is only accepted in the advanced graphics mode, so the mode is set
         // first.
         SetGraphicsMode(dc, GM_ADVANCED);
         // No scale or shear, only a move 10 right and 5 down: (0,0,5,5) becomes (10,5,15,10),
         // which is expected as (10,5,14,9).
         XFORM move{1, 0, 0, 1, 10, 5};
         SetWorldTransform(dc, &move);
       },
       {0, 0, 5, 5},
       {10, 5, 14, 9}},
      {"clip rectangle",
       [](HDC dc) { IntersectClipRect(dc, 3, 3, 6, 6); },
       {0, 0, 20, 20},
       {3, 3, 6, 6}},
      {"excluded rectangle beside",
       [](HDC dc) { ExcludeClipRect(dc, 0, 0, 4, 30); },
       {0, 0, 8, 8},
       {4, 0, 7, 7}},
      {"saved and restored",
       [](HDC dc) {
         // Restoring to the saved level undoes the one-pixel clip, so (2,2,6,6) lands unclipped as
         // (2,2,5,5).
         int saved = SaveDC(dc);
         IntersectClipRect(dc, 0, 0, 1, 1);
         RestoreDC(dc, saved);
       },
       {2, 2, 6, 6},
       {2, 2, 5, 5}},
  };
  for (const Case& c : cases) {
    // Each case gets a new DC, so no map mode, transform or clip carries over into the next case.
    HDC dc = Create();
    ASSERT_NE(dc, nullptr);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    PrintPage(dc, [&] {
      c.setup(dc);
      // With the null pen only the brush paints, so the expected rectangle is exactly the fill.
      SelectObject(dc, GetStockObject(NULL_PEN));
      SelectObject(dc, red);
      EXPECT_TRUE(Rectangle(dc, c.logical.left, c.logical.top, c.logical.right, c.logical.bottom));
      // Deselecting the red brush lets it be deleted after the page.
      SelectObject(dc, GetStockObject(WHITE_BRUSH));
    });
    // Names the case in any failure from the page check below.
    SCOPED_TRACE(c.name);
    ExpectPage(c.device, kRed);
    DeleteDC(dc);
    DeleteObject(red);
  }
}

TEST_F(Drawing, TextIsDrawnAndMeasuredWithTheMappedFont) {
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  // 100 pixels an em: Liberation Sans keeps the platform face's widths.
  HFONT font = CreateFontW(-100, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, u"Arial");
  ASSERT_NE(font, nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  // At 100 pixels an em, 1366 × 100 / 2048 = 66.7 rounds to 67 and 1933 × 100 / 2048 = 94.4 rounds
  // to 94.
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"AW", 2, &size));
  EXPECT_EQ(size.cx, 67 + 94);  // 1366 and 1933 of 2048
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  // 1854 × 100 / 2048 = 90.5 rounds to 91 and 434 × 100 / 2048 = 21.2 rounds to 21, so the cell is
  // 112 high. Its internal leading is 112 − 100 = 12.
  EXPECT_EQ(tm.tmAscent, 91);   // winAscent 1854
  EXPECT_EQ(tm.tmDescent, 21);  // winDescent 434
  EXPECT_EQ(tm.tmHeight, size.cy);
  EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 100);
  ABC abc[2];
  // Fills abc[0] for 'A' and abc[1] for 'B'. For 'A', the widths A + B + C add up to its 67-pixel
  // advance, and B, the inked part, exceeds 50.
  ASSERT_TRUE(GetCharABCWidthsW(dc, u'A', u'B', abc));
  EXPECT_EQ(abc[0].abcA + int(abc[0].abcB) + abc[0].abcC, 67);
  EXPECT_GT(abc[0].abcB, 50u);
  WCHAR face[32];
  // The count of 16 includes the terminating null after the 15 characters of "Liberation Sans".
  EXPECT_EQ(GetTextFaceW(dc, 32, face), 16);
  EXPECT_EQ(std::u16string(face), u"Liberation Sans");
  // The table tag is packed with 'h' in the low byte. A null buffer asks only for the table's
  // size, and the 'head' table is 54 bytes long.
  EXPECT_EQ(GetFontData(dc, 'h' | 'e' << 8 | 'a' << 16 | 'd' << 24, 0, nullptr, 0), 54u);
  // A null buffer returns the size needed, which exceeds the structure because the name strings
  // follow it.
  UINT otmSize = GetOutlineTextMetricsW(dc, 0, nullptr);
  ASSERT_GT(otmSize, sizeof(OUTLINETEXTMETRICW));
  std::vector<BYTE> otm(otmSize);
  auto* o = reinterpret_cast<OUTLINETEXTMETRICW*>(otm.data());
  ASSERT_EQ(GetOutlineTextMetricsW(dc, otmSize, o), otmSize);
  EXPECT_EQ(o->otmEMSquare, 2048u);
  // otmpFamilyName holds an offset from the start of the structure rather than a pointer, so it is
  // added to the buffer's base.
  auto* family = reinterpret_cast<const char16_t*>(otm.data() + uintptr_t(o->otmpFamilyName));
  EXPECT_EQ(std::u16string(family), u"Liberation Sans");
  // Putting the old font back means the 100-pixel font is not selected when it is deleted at the
  // end.
  SelectObject(dc, old);

  // A small font on the 40 x 30 page: "I" is a bar from the top of the
  // cell down to the baseline, in the text colour.
  HFONT small = CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, u"Arial");
  PrintPage(dc, [&] {
    SelectObject(dc, small);
    SetTextColor(dc, RGB(0, 0, 255));
    // With baseline alignment, y 25 is the baseline, so the bar's ink ends in row 24.
    SetTextAlign(dc, TA_BASELINE | TA_LEFT);
    EXPECT_TRUE(TextOutW(dc, 10, 25, u"I", 1));
    SelectObject(dc, GetStockObject(DEVICE_DEFAULT_FONT));
  });
  int inked = 0;
  // Every pixel of the 40 × 30 page is scanned; any ink must be blue and lie inside the expected
  // cell.
  for (LONG y = 0; y < 30; ++y) {
    for (LONG x = 0; x < 40; ++x) {
      if (pixel_(x, y) != kWhite) {
        EXPECT_EQ(pixel_(x, y), kBlue) << x << "," << y;
        // Columns 10 to 15 and rows 10 to 24: from the text origin at x 10, down to the row just
        // above the baseline at 25.
        EXPECT_TRUE(x >= 10 && x < 16 && y >= 10 && y < 25) << x << "," << y;
        ++inked;
      }
    }
  }
  // More than 20 inked pixels shows that the glyph was drawn, not just a stray dot.
  EXPECT_GT(inked, 20);
  DeleteDC(dc);
  DeleteObject(font);
  DeleteObject(small);
}

TEST_F(Drawing, MisusedCallsFailWithoutDrawing) {
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  POINT two[2] = {{0, 0}, {5, 5}};
  // Outside a page, drawing fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(Polyline(dc, two, 2));  // outside a page
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  PrintPage(dc, [&] {
    // A polyline needs at least two points.
    EXPECT_FALSE(Polyline(dc, two, 1));
    POINT four[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    // PolyBezier takes a start point and three points per curve, that is 4, 7, 10 and so on; 3 is
    // none of these.
    EXPECT_FALSE(PolyBezier(dc, four, 3));  // not a start and whole curves
    EXPECT_FALSE(FillPath(dc));             // no path
    EXPECT_FALSE(EndPath(dc));              // no bracket open
    // Binary raster operations run from 1 to 16 (R2_BLACK to R2_WHITE), so 17 is refused.
    EXPECT_FALSE(SetROP2(dc, 17));
    // The background modes are TRANSPARENT (1) and OPAQUE (2), so 3 is refused.
    EXPECT_FALSE(SetBkMode(dc, 3));
    // A miter limit below 1 is refused.
    EXPECT_FALSE(SetMiterLimit(dc, 0.5f, nullptr));
    // No level has been saved, so there is no level 5 to restore.
    EXPECT_FALSE(RestoreDC(dc, 5));
    // A null region is allowed only with RGN_COPY, so RGN_AND fails.
    EXPECT_EQ(ExtSelectClipRgn(dc, nullptr, RGN_AND), ERROR);
    EXPECT_EQ(ExtTextOutW(dc, 0, 0, 0x40000, nullptr, u"x", 1, nullptr), FALSE);
  });
  // After all these failed calls, the page is checked for no ink.
  ExpectPage({0, 0, 0, 0}, kWhite);
  // Hatch styles run from HS_HORIZONTAL (0) to HS_DIAGCROSS (5), so style 9 yields no brush.
  EXPECT_EQ(CreateHatchBrush(9, 0), nullptr);
  LOGBRUSH solid{BS_SOLID, 0, 0};
  // A cosmetic pen must be one pixel wide, so width 3 is refused.
  EXPECT_EQ(ExtCreatePen(PS_COSMETIC | PS_SOLID, 3, &solid, 0, nullptr), nullptr);
  DWORD dashes[2] = {0, 0};
  // A user style whose dash entries are all zero is refused.
  EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE, 3, &solid, 2, dashes), nullptr);
  DeleteDC(dc);
}

}  // namespace
}  // namespace plat
