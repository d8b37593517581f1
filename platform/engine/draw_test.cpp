// The engine's drawing of paths, lines, brushes, text and masked images on
// bitmap surfaces against hand-computed pixels and cairo references, and the
// band painter's calls as the test driver receives them.
#include <cairo.h>
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <libloaderapi.h>
#include <winerror.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/paths_fixture.h"
#include "engine/engine_draw.h"
#include "engine/engine_internal.h"
#include "engine/engine_text.h"
#include "engine/pdev.h"
#include "engine/testdriver/testdriver.h"
#include "spooler/spooler_host.h"

namespace plat::engine {
namespace {

// Tests the engine's fill, stroke, line, mix, brush, stretch, path, transform, region and
// glyph-set calls by drawing on small locked bitmaps and comparing pixels with hand-worked
// pictures or a cairo reference. The Painter fixture loads the test driver as a printer driver,
// plays one page through the band painter, and reads back what the driver saw. Tests inspect the
// driver's log through `Calls` and its pixels through `Rows`. `Open` sets the driver's
// configuration before the PDev is created and clears the log afterwards, so each test sees only
// the calls made by its own `Play`.
constexpr ULONG kWhite = 0xFFFFFF;

// A 24-bit bitmap surface filled white, locked, deleted at the end.
struct Canvas {
  HSURF hsurf = nullptr;
  SURFOBJ* so = nullptr;
  // A 1-bit surface is filled with index 1 and any other format with kWhite. Every pixel is
  // written, so the pictures do not depend on what a new bitmap holds.
  Canvas(LONG cx, LONG cy, ULONG format = BMF_24BPP) {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap({cx, cy}, 0, format, BMF_TOPDOWN, nullptr));
    so = EngLockSurface(hsurf);
    for (LONG y = 0; y < cy; ++y)
      for (LONG x = 0; x < cx; ++x)
        PutPixel(so, x, y, format == BMF_1BPP ? 1 : kWhite);
  }
  // The surface is unlocked before it is deleted, which is the reverse of the order used in the
  // constructor.
  ~Canvas() {
    EngUnlockSurface(so);
    EngDeleteSurface(hsurf);
  }
  ULONG At(LONG x, LONG y) const { return GetPixel(so, x, y); }
  // The picture as rows of '#' (not white) and '.' (white).
  std::string Rows(ULONG white = kWhite) const {
    std::string out;
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y) {
      for (LONG x = 0; x < so->sizlBitmap.cx; ++x)
        out += At(x, y) == white ? '.' : '#';
      out += '\n';
    }
    return out;
  }
};

// A path from integer pixel points: one figure, closed or open.
struct TestPath {
  Path path;
  // Points are multiplied by `scale`: 16 turns whole pixels into the 28.4 fixed-point units of
  // POINTFIX. Each later point goes in as a one-point line, and `Finish` seals the path before
  // `Get` is used.
  TestPath(std::initializer_list<POINTL> pts, bool closed, int scale = 16) {
    auto it = pts.begin();
    path.BeginFigure({FIX(it->x * scale), FIX(it->y * scale)});
    for (++it; it != pts.end(); ++it) {
      POINTFIX p{FIX(it->x * scale), FIX(it->y * scale)};
      path.AddLines(&p, 1);
    }
    path.EndFigure(closed);
    path.Finish();
  }
  // The pointer refers into this object, so it is valid only while the TestPath lives.
  PATHOBJ* Get() { return &path.po; }
};

TEST(EngineFill, ConventionAndFillModes) {
  struct Case {
    const char* name;
    std::vector<POINTL> figure;
    FLONG mode;
    const char* rows;
  };
  // A square inside a square in the same direction: winding fills the inner
  // one, alternate leaves it out.
  auto nested = [](FLONG mode, const char* rows) {
    // The outer and inner squares are traced in the same direction. Inside the inner one the
    // winding count is 2, which winding mode fills and alternate mode treats as even and leaves
    // out.
    return Case{"nested",
                {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}},
                mode,
                rows};
  };
  // Rectangle case: the figure spans x 1–4 and y 1–3. It fills columns 1, 2, 3 and rows 1, 2,
  // because left and top edges are drawn and right and bottom edges are not. Triangle case: row 0
  // covers x 0 to 6 without 6 (six pixels), and row 1 stops before 5.
  const Case cases[] = {
      {"rectangle: left/top in, right/bottom out",
       {{1, 1}, {4, 1}, {4, 3}, {1, 3}},
       FP_ALTERNATEMODE,
       "......\n.###..\n.###..\n......\n......\n......\n"},
      {"triangle: pixel centres inside",
       {{0, 0}, {6, 0}, {0, 6}},
       FP_WINDINGMODE,
       "######\n#####.\n####..\n###...\n##....\n#.....\n"},
      nested(FP_WINDINGMODE, "######\n######\n######\n######\n######\n######\n"),
      nested(FP_ALTERNATEMODE, "######\n######\n##..##\n##..##\n######\n######\n"),
  };
  for (const Case& c : cases) {
    Canvas canvas(6, 6);
    Path path;
    path.BeginFigure({FIX(c.figure[0].x * 16), FIX(c.figure[0].y * 16)});
    for (size_t i = 1; i < c.figure.size(); ++i) {
      POINTFIX p{FIX(c.figure[i].x * 16), FIX(c.figure[i].y * 16)};
      path.AddLines(&p, 1);
    }
    path.EndFigure(true);
    path.Finish();
    Brush brush;
    brush.bo.iSolidColor = 0;
    ASSERT_TRUE(EngFillPath(canvas.so, &path.po, nullptr, &brush.bo, nullptr,
                            MakeMix(R2_COPYPEN, R2_COPYPEN), c.mode));
    EXPECT_EQ(canvas.Rows(), c.rows) << c.name;
  }
}

TEST(EngineLine, CosmeticEndPointsAndStyles) {
  struct Case {
    const char* name;
    POINTL a, b;
    std::vector<LONG> style;
    const char* rows;
  };
  // Diagonal (0,0)→(4,2): at x=1 the exact y is 0.5, which rounds down to 0, and at x=3 the y of
  // 1.5 rounds down to 1. The end pixel (4,2) is not drawn. Style {2,1} gives two on and one off.
  // The one-entry style {1} is repeated with on and off swapped, giving alternate pixels.
  const Case cases[] = {
      {"horizontal: end left out", {1, 1}, {6, 1}, {}, "........\n.#####..\n........\n"},
      {"reversed: start drawn, end left out", {6, 1}, {1, 1}, {}, "........\n..#####.\n........\n"},
      {"x-major diagonal, halves rounded down",
       {0, 0},
       {4, 2},
       {},
       "##......\n..##....\n........\n"},
      {"dash 2 gap 1", {0, 1}, {8, 1}, {2, 1}, "........\n##.##.##\n........\n"},
      {"odd style repeats swapped", {0, 1}, {8, 1}, {1}, "........\n#.#.#.#.\n........\n"},
  };
  for (const Case& c : cases) {
    Canvas canvas(8, 3);
    Path path;
    path.BeginFigure({FIX(c.a.x * 16), FIX(c.a.y * 16)});
    POINTFIX end{FIX(c.b.x * 16), FIX(c.b.y * 16)};
    path.AddLines(&end, 1);
    path.EndFigure(false);
    path.Finish();
    Brush brush;
    brush.bo.iSolidColor = 0;
    std::vector<FLOAT_LONG> style;
    for (LONG v : c.style) {
      FLOAT_LONG s;
      s.l = v;
      style.push_back(s);
    }
    // An all-zero LINEATTRS gives a solid cosmetic line. Style entries are passed in `.l` and
    // counted by `cstyle`, and `style` must outlive the stroke because only its pointer is stored.
    LINEATTRS la{};
    if (!style.empty()) {
      la.fl = LA_STYLED;
      la.cstyle = ULONG(style.size());
      la.pstyle = style.data();
    }
    ASSERT_TRUE(EngStrokePath(canvas.so, &path.po, nullptr, nullptr, &brush.bo, nullptr, &la,
                              MakeMix(R2_COPYPEN, R2_COPYPEN)));
    EXPECT_EQ(canvas.Rows(), c.rows) << c.name;
  }
  // EngLineTo draws the same pixels as the stroked path.
  Canvas canvas(8, 3);
  Brush brush;
  brush.bo.iSolidColor = 0;
  // The same endpoints as the x-major diagonal case. The expected picture matches, which shows
  // both paths share one line rule.
  ASSERT_TRUE(EngLineTo(canvas.so, nullptr, &brush.bo, 0, 0, 4, 2, nullptr, R2_COPYPEN));
  EXPECT_EQ(canvas.Rows(), "##......\n..##....\n........\n");
}

TEST(EngineMix, AllBinaryOperations) {
  // Pen P and destination D on one bit of a 1-bit surface, every R2 code:
  // the result bit for (P, D) = (0,0), (0,1), (1,0), (1,1) reads the code minus one.
  for (ULONG r2 = R2_BLACK; r2 <= R2_WHITE; ++r2) {
    for (ULONG p = 0; p <= 1; ++p) {
      for (ULONG d = 0; d <= 1; ++d) {
        Canvas canvas(1, 1, BMF_1BPP);
        PutPixel(canvas.so, 0, 0, d);
        Brush brush;
        brush.bo.iSolidColor = p;
        ASSERT_TRUE(EngPaint(canvas.so, nullptr, &brush.bo, nullptr, MakeMix(r2, r2)));
        // The bit index is 2·P + D, and `>>` binds before `&`. For R2_COPYPEN (13), 13 − 1 = 12 =
        // 0b1100. That gives 0 for P=0 and 1 for P=1, whatever D is.
        ULONG expected = (r2 - 1) >> (p << 1 | d) & 1;
        EXPECT_EQ(canvas.At(0, 0), expected) << "R2 " << r2 << " P " << p << " D " << d;
      }
    }
  }
}

// How many pixels two pictures differ in.
int Differences(const Canvas& a, const std::vector<BYTE>& cairoMask, int stride) {
  int n = 0;
  for (LONG y = 0; y < a.so->sizlBitmap.cy; ++y)
    for (LONG x = 0; x < a.so->sizlBitmap.cx; ++x)
      n += (a.At(x, y) != kWhite) != (cairoMask[size_t(y) * stride + x] >= 128);
  return n;
}

TEST(EngineStroke, WideLinesAndCurvesAgreeWithCairo) {
  struct Case {
    const char* name;
    double width;
    ULONG cap, join;
    bool curve;
  };
  const Case cases[] = {
      {"wide polyline, miter joins, square caps", 7, ENDCAP_SQUARE, JOIN_MITER, false},
      {"wide polyline, round", 5, ENDCAP_ROUND, JOIN_ROUND, false},
      {"curve, butt caps", 4, ENDCAP_BUTT, JOIN_BEVEL, true},
  };
  for (const Case& c : cases) {
    const int w = 64, h = 48;
    Canvas canvas(w, h);
    Path path;
    // Coordinates are multiplied by 16 (28.4 fixed point) and match the cairo calls below in whole
    // pixels.
    path.BeginFigure({8 * 16, 40 * 16});
    if (c.curve) {
      POINTFIX b[3] = {{8 * 16, 0}, {56 * 16, 0}, {56 * 16, 40 * 16}};
      path.AddBeziers(b, 3);
    } else {
      POINTFIX l[2] = {{30 * 16, 8 * 16}, {56 * 16, 36 * 16}};
      path.AddLines(l, 2);
    }
    path.EndFigure(false);
    path.Finish();
    LINEATTRS la{};
    la.fl = LA_GEOMETRIC;
    la.elWidth.e = FLOATL(c.width);
    la.iEndCap = c.cap;
    la.iJoin = c.join;
    la.eMiterLimit = 10;
    Brush brush;
    brush.bo.iSolidColor = 0;
    ASSERT_TRUE(EngStrokePath(canvas.so, &path.po, nullptr, nullptr, &brush.bo, nullptr, &la,
                              MakeMix(R2_COPYPEN, R2_COPYPEN)));
    // The reference: cairo itself, pixel centres on integers.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // The half-pixel shift puts cairo's pixel centres on integer coordinates, the same convention
    // as the engine's fill rule.
    cairo_translate(cr, 0.5, 0.5);
    cairo_move_to(cr, 8, 40);
    if (c.curve)
      cairo_curve_to(cr, 8, 0, 56, 0, 56, 40);
    else {
      cairo_line_to(cr, 30, 8);
      cairo_line_to(cr, 56, 36);
    }
    cairo_set_line_width(cr, c.width);
    cairo_set_line_cap(cr, c.cap == ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                           : c.cap == ENDCAP_BUTT ? CAIRO_LINE_CAP_BUTT
                                                  : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, c.join == JOIN_MITER   ? CAIRO_LINE_JOIN_MITER
                            : c.join == JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                   : CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_surface_flush(s);
    int stride = cairo_image_surface_get_stride(s);
    // The mask is copied out before the surface is destroyed, because the data pointer belongs to
    // the surface.
    std::vector<BYTE> ref(cairo_image_surface_get_data(s),
                          cairo_image_surface_get_data(s) + size_t(stride) * h);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    int inked = 0;
    for (BYTE v : ref)
      inked += v >= 128;
    // Checking the reference first stops an empty cairo picture from passing the comparison
    // trivially.
    ASSERT_GT(inked, 100) << c.name;
    // Curves are flattened by the engine: a few edge pixels may differ.
    EXPECT_LE(Differences(canvas, ref, stride), inked / 50 + 2) << c.name;
  }
}

TEST(EngineBrush, HatchAndPatternTilesFromTheOrigin) {
  // A pattern of 2 x 2 device pixels (white, black / black, white) tiled from (1, 0).
  Canvas canvas(4, 2);
  Brush brush;
  // 0xFFFFFFFF as the solid colour marks the brush as not solid, so the `pattern` pixels are used.
  // `BRUSHOBJ_ulGetBrushColor` returns this value at the end.
  brush.bo.iSolidColor = 0xFFFFFFFF;
  brush.width = brush.height = 2;
  brush.pattern = {kWhite, 0, 0, kWhite};
  brush.background = {0, 0, 0, 0};
  POINTL org{1, 0};
  RECTL all{0, 0, 4, 2};
  // ROP4 0xF0F0 is a pattern copy for both foreground and background. Tiling from org (1,0) makes
  // pixel x use pattern column (x − 1) mod 2. So row 0, x=0 takes column 1 (black), and x=1 takes
  // column 0 (white).
  ASSERT_TRUE(EngBitBlt(canvas.so, nullptr, nullptr, nullptr, nullptr, &all, nullptr, nullptr,
                        &brush.bo, &org, 0xF0F0));
  EXPECT_EQ(canvas.Rows(), "#.#.\n.#.#\n");
  // A transparent fill leaves the pattern's background pixels alone.
  Canvas hatch(4, 2);
  // `background` marks pattern cells 0 and 3, the white ones. With R2_NOP as the background mix
  // those pixels keep the canvas's white, so the picture is the same as the opaque copy.
  brush.background = {1, 0, 0, 1};
  ASSERT_TRUE(EngPaint(hatch.so, nullptr, &brush.bo, &org, MakeMix(R2_COPYPEN, R2_NOP)));
  EXPECT_EQ(hatch.Rows(), "#.#.\n.#.#\n");
  EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(&brush.bo), 0xFFFFFFFFu);
}

TEST(EngineStretch, MaskKeepsTheDestinationWhereItIsClear) {
  // A 2 x 1 black source stretched to 4 x 2 through a mask whose left half is set.
  Canvas source(2, 1), mask(2, 1, BMF_1BPP), target(4, 2);
  PutPixel(source.so, 0, 0, 0);
  PutPixel(source.so, 1, 0, 0);
  PutPixel(mask.so, 0, 0, 1);
  PutPixel(mask.so, 1, 0, 0);
  RECTL dst{0, 0, 4, 2}, src{0, 0, 2, 1};
  POINTL at{0, 0};
  // Each source pixel covers a 2 × 2 block of the destination. Mask pixel 0 is set, so columns 0–1
  // get the black source, and mask pixel 1 is clear, so columns 2–3 keep their white.
  ASSERT_TRUE(EngStretchBlt(target.so, source.so, mask.so, nullptr, nullptr, nullptr, nullptr, &dst,
                            &src, &at, COLORONCOLOR));
  EXPECT_EQ(target.Rows(), "##..\n##..\n");
  // A ROP other than a copy: the source inverted onto the destination.
  Canvas inverted(4, 2);
  // ROP 0x3333 copies the inverted source. Black becomes white over the whole target, so no pixel
  // is inked.
  ASSERT_TRUE(EngStretchBltROP(inverted.so, source.so, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &dst, &src, nullptr, COLORONCOLOR, nullptr, 0x3333));
  EXPECT_EQ(inverted.Rows(), "....\n....\n");
}

TEST(EngineBadInput, NeverCrashes) {
  Canvas canvas(8, 8);
  Brush brush;
  brush.bo.iSolidColor = 0;
  MIX mix = MakeMix(R2_COPYPEN, R2_COPYPEN);
  // An empty path draws nothing.
  Path empty;
  // A path finished with no figures is accepted and draws nothing; the call still returns TRUE.
  empty.Finish();
  EXPECT_TRUE(EngFillPath(canvas.so, &empty.po, nullptr, &brush.bo, nullptr, mix, FP_WINDINGMODE));
  // Huge coordinates: the part on the surface is drawn.
  TestPath huge(
      {{-(1 << 26), -(1 << 26)}, {1 << 26, -(1 << 26)}, {1 << 26, 1 << 26}, {-(1 << 26), 1 << 26}},
      true);
  EXPECT_TRUE(EngFillPath(canvas.so, huge.Get(), nullptr, &brush.bo, nullptr, mix, FP_WINDINGMODE));
  EXPECT_EQ(canvas.At(0, 0), 0u);
  EXPECT_EQ(canvas.At(7, 7), 0u);
  LINEATTRS la{};
  TestPath line({{-(1 << 26), 3}, {1 << 26, 5}}, false);
  EXPECT_TRUE(EngStrokePath(canvas.so, line.Get(), nullptr, nullptr, &brush.bo, nullptr, &la, mix));
  la.fl = LA_GEOMETRIC;
  // A geometric width of 1e30 is only required not to fail; no pixels are checked.
  la.elWidth.e = 1e30f;
  EXPECT_TRUE(EngStrokePath(canvas.so, line.Get(), nullptr, nullptr, &brush.bo, nullptr, &la, mix));
  // A clip without rectangles draws nothing; bad mixes and surfaces are refused.
  Clip none({}, {0, 0, 8, 8});
  Canvas clean(8, 8);
  EXPECT_TRUE(EngFillPath(clean.so, huge.Get(), &none.co, &brush.bo, nullptr, mix, FP_WINDINGMODE));
  EXPECT_EQ(clean.At(3, 3), kWhite);
  EXPECT_FALSE(
      EngFillPath(clean.so, huge.Get(), nullptr, &brush.bo, nullptr, 0x40, FP_WINDINGMODE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(EngPaint(nullptr, nullptr, &brush.bo, nullptr, mix));
}

TEST(EnginePath, EnumeratesRecordsAndBounds) {
  Path path;
  path.BeginFigure({0, 0});
  POINTFIX bez[3] = {{16, 0}, {32, 16}, {32, 32}};
  path.AddBeziers(bez, 3);
  POINTFIX line{0, 32};
  path.AddLines(&line, 1);
  path.EndFigure(true);
  path.BeginFigure({40, 8});
  path.EndFigure(false);
  path.Finish();
  EXPECT_EQ(path.po.fl, ULONG(PO_BEZIERS));
  EXPECT_EQ(path.po.cCurves, 2u);
  RECTFX b;
  // The bounds include the lone point (40, 8) of the second figure, which is why xRight is 40 even
  // though the first figure stops at 32.
  PATHOBJ_vGetBounds(&path.po, &b);
  EXPECT_EQ(b.xLeft, 0);
  EXPECT_EQ(b.xRight, 40);
  EXPECT_EQ(b.yBottom, 32);
  PATHOBJ_vEnumStart(&path.po);
  std::vector<std::pair<FLONG, ULONG>> records;
  PATHDATA pd;
  BOOL more;
  do {
    more = PATHOBJ_bEnum(&path.po, &pd);
    records.push_back({pd.flags, pd.count});
  } while (more);
  // The start point and three Bézier controls form one four-point record. The closing line is a
  // separate one-point record. A figure of one point is both the beginning and the end of its
  // subpath.
  std::vector<std::pair<FLONG, ULONG>> expected = {
      {PD_BEGINSUBPATH | PD_BEZIERS, 4},
      {PD_ENDSUBPATH | PD_CLOSEFIGURE, 1},
      {PD_BEGINSUBPATH | PD_ENDSUBPATH, 1},
  };
  EXPECT_EQ(records, expected);
  // Transforms: a scale with an offset and its inverse.
  Xform xo;
  // The matrix gives x' = 2x + 10 and y' = 3y + 20. It has no off-diagonal terms, so it is a
  // scale. (1,1) maps to (12,23), and the inverse maps it back.
  xo.m = {2, 0, 0, 3, 10, 20};
  XFORML m;
  EXPECT_EQ(XFORMOBJ_iGetXform(&xo.xo, &m), ULONG(GX_SCALE));
  POINTL p[1] = {{1, 1}};
  ASSERT_TRUE(XFORMOBJ_bApplyXform(&xo.xo, XF_LTOL, 1, p, p));
  EXPECT_EQ(p[0].x, 12);
  EXPECT_EQ(p[0].y, 23);
  ASSERT_TRUE(XFORMOBJ_bApplyXform(&xo.xo, XF_INV_LTOL, 1, p, p));
  EXPECT_EQ(p[0].x, 1);
  EXPECT_EQ(p[0].y, 1);
}

// The band painter with the test driver loaded as a printer's driver.
class Painter : public TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    // The driver binaries come from XL_BIN_DIR when it is set, and otherwise from the directory of
    // the running executable.
    const char* binDir = std::getenv("XL_BIN_DIR");
    std::filesystem::path bin = binDir
                                    ? std::filesystem::path(binDir)
                                    : std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::filesystem::path staging = root_ / "host-files";
    std::filesystem::create_directories(staging);
    // The same shared object is copied under two names, and each copy is staged. The DLL name is
    // the path the PDev and LoadLibraryW use.
    std::filesystem::copy_file(bin / "libxltestdrv.so", staging / "XLTESTDRV.DLL");
    std::filesystem::copy_file(bin / "libxltestdrv.so", staging / "libxltestdrv.so");
    wstring dll, so;
    ASSERT_TRUE(StageDriverFile(staging / "XLTESTDRV.DLL", &dll));
    ASSERT_TRUE(StageDriverFile(staging / "libxltestdrv.so", &so));
    driverPath_ = dll;
    module_ = LoadLibraryW(dll.c_str());
    ASSERT_NE(module_, nullptr);
    configure_ = Export<XlTestDriverConfigureFn>("XlTestDriverConfigure");
    log_ = Export<XlTestDriverLogFn>("XlTestDriverLog");
    clearLog_ = Export<XlTestDriverClearLogFn>("XlTestDriverClearLog");
    pixel_ = Export<XlTestDriverPixelFn>("XlTestDriverPixel");
  }
  void TearDown() override {
    // The PDev is released while the driver module is still loaded, and FreeLibrary is skipped if
    // SetUp failed before loading it.
    pdev_.reset();
    if (module_)
      FreeLibrary(module_);
    TempMachineRoot::TearDown();
  }
  template <class Fn>
  Fn Export(const char* name) {
    // GetProcAddress's result is cast through a generic function pointer to the export's own type.
    // A missing export yields null, which is not checked here.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

  void Open(TestDriverConfig config) {
    // The configuration must reach the driver before `PDev::Create`, which enables it with these
    // settings. The log is cleared after the surface is enabled, so setup calls never show up in
    // `Calls`.
    configure_(&config);
    pdev_ = PDev::Create(driverPath_, u"", nullptr, nullptr, u"Painter");
    ASSERT_TRUE(pdev_ != nullptr) << GetLastError();
    ASSERT_TRUE(pdev_->EnableSurface());
    clearLog_();
  }

  bool Play(const std::function<bool(BandPainter&)>& draw) { return PlayPageBands(*pdev_, draw); }

  std::vector<std::string> Calls(const char* word) {
    std::vector<std::string> out;
    std::istringstream in(log_());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(word, 0) == 0)
        out.push_back(line);
    return out;
  }

  std::string Rows(LONG w, LONG h) {
    std::string out;
    for (LONG y = 0; y < h; ++y) {
      for (LONG x = 0; x < w; ++x)
        out += pixel_(x, y) == kWhite ? '.' : '#';
      out += '\n';
    }
    return out;
  }

  wstring driverPath_;
  HMODULE module_ = nullptr;
  XlTestDriverConfigureFn configure_ = nullptr;
  XlTestDriverLogFn log_ = nullptr;
  XlTestDriverClearLogFn clearLog_ = nullptr;
  XlTestDriverPixelFn pixel_ = nullptr;
  std::unique_ptr<PDev> pdev_;
};

// Hooking every drawing call makes the driver receive these calls itself rather than leaving them
// to the engine.
constexpr FLONG kAllDrawing = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_COPYBITS | HOOK_FILLPATH |
                              HOOK_STROKEPATH | HOOK_STROKEANDFILLPATH | HOOK_LINETO | HOOK_PAINT |
                              HOOK_TEXTOUT | HOOK_STRETCHBLTROP;

DrawPath Rectangle(LONG l, LONG t, LONG r, LONG b) {
  DrawPath p;
  // The corners are converted with ToFix, so callers pass whole pixels.
  p.MoveTo(ToFix(l), ToFix(t));
  p.LineTo(ToFix(r), ToFix(t));
  p.LineTo(ToFix(r), ToFix(b));
  p.LineTo(ToFix(l), ToFix(b));
  p.CloseFigure();
  return p;
}

DrawBrush SolidOf(COLORREF c) {
  DrawBrush b;
  b.color = c;
  return b;
}

TEST_F(Painter, BandsSeeTheirPartOfAPathWithClipComplexity) {
  TestDriverConfig config;
  config.pageWidth = 12;
  config.pageHeight = 8;
  config.bandHeight = 4;
  config.hooks = kAllDrawing;
  Open(config);
  // Two clip rectangles with a gap at x 4–6. The filled rectangle 2–10 then shows as columns 2–3
  // and 6–9 over rows 2–5.
  DrawClip two{true, {{0, 0, 4, 8}, {6, 0, 12, 8}}};
  ASSERT_TRUE(Play([&](BandPainter& band) {
    return band.FillPath(Rectangle(2, 2, 10, 6), SolidOf(0), MakeMix(R2_COPYPEN, R2_COPYPEN),
                         FP_WINDINGMODE, two);
  }));
  auto fills = Calls("FillPath");
  ASSERT_EQ(fills.size(), 2u);
  // The second band's path lies four rows up; its clip is the two rectangles cut to the band.
  EXPECT_NE(fills[0].find("[BEC 32,32 160,32 160,96 32,96]"), std::string::npos) << fills[0];
  // The page is 8 rows in bands of 4, so the second band sees the path shifted up by 4 rows (64
  // units). Its 96 becomes 32, and 32 becomes −32.
  EXPECT_NE(fills[1].find("[BEC 32,-32 160,-32 160,32 32,32]"), std::string::npos) << fills[1];
  EXPECT_NE(fills[1].find("clip=complex 0,0,12,4 [0,0,4,4 6,0,12,4]"), std::string::npos)
      << fills[1];
  EXPECT_EQ(Rows(12, 8),
            "............\n............\n..##..####..\n..##..####..\n"
            "..##..####..\n..##..####..\n............\n............\n");
  // One rectangle: DC_RECT; none: nothing reaches the driver.
  clearLog_();
  ASSERT_TRUE(Play([&](BandPainter& band) {
    return band.FillPath(Rectangle(0, 0, 2, 2), SolidOf(0), MakeMix(R2_COPYPEN, R2_COPYPEN),
                         FP_WINDINGMODE, DrawClip{true, {{0, 0, 1, 1}}}) &&
           band.FillPath(Rectangle(0, 0, 2, 2), SolidOf(0), MakeMix(R2_COPYPEN, R2_COPYPEN),
                         FP_WINDINGMODE, DrawClip{true, {}});
  }));
  // Only one FillPath is logged. The rectangle lies in the first band alone, and the call with an
  // empty rectangle list never reaches the driver.
  fills = Calls("FillPath");
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_NE(fills[0].find("clip=rect 0,0,1,1"), std::string::npos) << fills[0];
}

// A driver is never asked to draw outside its band: a call wholly inside the
// band gets a trivial clip, one that runs past it the band's rectangle.
TEST_F(Painter, CallsRunningPastTheBandAreClippedToIt) {
  TestDriverConfig config;
  config.pageWidth = 12;
  config.pageHeight = 16;
  config.bandHeight = 8;
  config.hooks = kAllDrawing;
  Open(config);
  // A 12x12 image for copies of the same size as their target.
  std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + 12 * 12 * 4);
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
  *h = {sizeof *h, 12, -12, 1, 32, BI_RGB};
  struct Case {
    const char* call;  // the driver's log line
    std::function<bool(BandPainter&, const RECTL&)> draw;
    const char* trivial;
    const char* band;
  };
  const MIX copy = MakeMix(R2_COPYPEN, R2_COPYPEN);
  const Case cases[] = {
      {"BitBlt", [&](BandPainter& b, const RECTL& r) { return b.PatBlt(r, SolidOf(0), 0xF0, {}); },
       "clip=none", "clip=0,0,12,8"},
      {"CopyBits",
       [&](BandPainter& b, const RECTL& r) {
         // The source is the same size as the target, so the image call is logged as CopyBits
         // rather than as a stretch.
         RECTL source{0, 0, r.right - r.left, r.bottom - r.top};
         return b.DrawImageRect({dib.data(), dib.size(), source}, r, 0xCCCC, {}, nullptr,
                                COLORONCOLOR, {});
       },
       "clip=none", "clip=0,0,12,8"},
      {"FillPath",
       [&](BandPainter& b, const RECTL& r) {
         return b.FillPath(Rectangle(r.left, r.top, r.right, r.bottom), SolidOf(0), copy,
                           FP_WINDINGMODE, {});
       },
       "clip=trivial", "clip=rect 0,0,12,8"},
      {"StrokePath",
       [&](BandPainter& b, const RECTL& r) {
         return b.StrokePath(Rectangle(r.left, r.top, r.right, r.bottom), DrawPen{}, SolidOf(0),
                             copy, {});
       },
       "clip=trivial", "clip=rect 0,0,12,8"},
      {"LineTo",
       [&](BandPainter& b, const RECTL& r) {
         return b.LineTo({r.left, r.top}, {r.right, r.bottom}, DrawPen{}, SolidOf(0), copy, {});
       },
       "clip=trivial", "clip=rect 0,0,12,8"},
  };
  for (const Case& c : cases) {
    // Inside the first band; then from the first band into the second and
    // past the page's right edge.
    for (const RECTL& r : {RECTL{3, 3, 6, 4}, RECTL{3, 5, 14, 12}}) {
      clearLog_();
      ASSERT_TRUE(Play([&](BandPainter& band) { return c.draw(band, r); })) << c.call;
      std::vector<std::string> calls = Calls(c.call);
      // Only the first rectangle has bottom 4, so this tells the two cases apart.
      const bool inside = r.bottom == 4;
      ASSERT_EQ(calls.size(), inside ? 1u : 2u) << c.call;
      for (const std::string& line : calls) {
        EXPECT_NE(line.find(inside ? c.trivial : c.band), std::string::npos) << line;
      }
    }
  }
}

TEST_F(Painter, UnhookedCallsDrawThroughTheEngine) {
  TestDriverConfig config;
  config.pageWidth = 8;
  config.pageHeight = 4;
  // With no hooks the engine draws into the band itself. No LineTo reaches the driver, but the
  // pixels still appear.
  config.hooks = 0;
  Open(config);
  DrawPen pen;
  ASSERT_TRUE(Play([&](BandPainter& band) {
    return band.LineTo({0, 1}, {8, 1}, pen, SolidOf(0), MakeMix(R2_COPYPEN, R2_COPYPEN), {}) &&
           band.Paint(DrawClip{true, {{0, 3, 2, 4}}}, SolidOf(0), MakeMix(R2_COPYPEN, R2_COPYPEN));
  }));
  EXPECT_TRUE(Calls("LineTo").empty());
  // The line's end at x=8 is left out, but it lies past the page anyway, so row 1 is full. The
  // paint's single clip rectangle inks only row 3, columns 0–1.
  EXPECT_EQ(Rows(8, 4), "........\n########\n........\n##......\n");
}

TEST_F(Painter, DriverReceivesRealizedHatchesLinesAndPaint) {
  TestDriverConfig config;
  config.pageWidth = 8;
  config.pageHeight = 8;
  config.hooks = kAllDrawing;
  Open(config);
  DrawBrush hatch;
  hatch.kind = DrawBrush::Kind::kHatch;
  hatch.hatch = 4;  // cross
  hatch.color = 0;
  DrawPen dashed;
  dashed.geometric = true;
  dashed.width = 2;
  dashed.style = {4, 2};
  ASSERT_TRUE(Play([&](BandPainter& band) {
    return band.PatBlt({0, 0, 8, 8}, hatch, 0xF0, {}) &&
           band.StrokePath(Rectangle(1, 1, 6, 6), dashed, SolidOf(0x0000FF),
                           MakeMix(R2_COPYPEN, R2_COPYPEN), {}) &&
           band.LineTo({0, 7}, {7, 7}, DrawPen{}, SolidOf(0), MakeMix(R2_XORPEN, R2_XORPEN), {});
  }));
  auto realize = Calls("RealizeBrush");
  ASSERT_EQ(realize.size(), 1u);
  // The hatch brush is realized only once for the whole page, as an 8 × 8 brush.
  EXPECT_EQ(realize[0].rfind("RealizeBrush 8x8 fmt=1 hatch=4", 0), 0u) << realize[0];
  auto blt = Calls("BitBlt");
  ASSERT_EQ(blt.size(), 1u);
  auto stroke = Calls("StrokePath");
  ASSERT_EQ(stroke.size(), 1u);
  EXPECT_NE(stroke[0].find("line=geometric w=2 join=0 cap=0 style=4,2"), std::string::npos)
      << stroke[0];
  // The log shows the stroke colour as FF0000, the COLORREF 0x0000FF with its bytes in reverse
  // order.
  EXPECT_NE(stroke[0].find("brush=solid:FF0000"), std::string::npos) << stroke[0];
  ASSERT_EQ(Calls("LineTo").size(), 1u);
  // The hatch's first two rows are solid.
  EXPECT_EQ(Rows(8, 2), "########\n########\n");
}

TEST_F(Painter, TextReachesTheDriverAndTheBand) {
  const char* fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::ifstream in(fontPath, std::ios::binary);
  if (!in) {
    GTEST_SKIP() << "no font file";
  }
  // The font bytes are shared with the DrawText, which keeps them alive for as long as the text
  // needs them.
  auto bytes = std::make_shared<std::vector<BYTE>>(std::istreambuf_iterator<char>(in),
                                                   std::istreambuf_iterator<char>());
  TestDriverConfig config;
  config.pageWidth = 60;
  config.pageHeight = 30;
  config.bandHeight = 10;
  config.hooks = kAllDrawing;
  Open(config);
  DrawText text;
  text.font.file = bytes;
  text.font.id = 7;
  text.font.emPixels = 20;
  text.glyphs = {43, 72};  // glyph indices of "H" and "e"
  text.positions = {{4, 20}, {20, 20}};
  text.chars = {u'H', u'e'};
  // The extra rectangle spans x 4–34 on row 23 and is drawn as the underline checked below.
  text.extraRects = {{4, 23, 34, 24}};
  ASSERT_TRUE(Play([&](BandPainter& band) { return band.TextOut(text, {}); }));
  auto calls = Calls("TextOut");
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls[0].find("face=DejaVu Sans"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("text=He"), std::string::npos) << calls[0];
  EXPECT_EQ(Calls("GetGlyphMode").size(), 1u);
  // Ink only near the run: the H's stems above the baseline, the underline below.
  int inked = 0;
  for (LONG y = 0; y < 30; ++y) {
    for (LONG x = 0; x < 60; ++x) {
      if (pixel_(x, y) != kWhite) {
        ++inked;
        // Glyph ink and the underline must stay inside x 4–33 and y 4–23. Anything outside would
        // mean a band drew the run at the wrong offset.
        EXPECT_TRUE(x >= 4 && x < 34 && y >= 4 && y < 24) << x << "," << y;
      }
    }
  }
  EXPECT_GT(inked, 60);
  EXPECT_NE(pixel_(10, 23), kWhite);  // the underline
}

// FONTOBJ_pfdg: the face's Unicode map as runs of consecutive code points.
TEST(EngineFont, GlyphSetMapsUnicodeRunsToGlyphs) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  if (!in) {
    GTEST_SKIP() << "no font file";
  }
  DrawText text;
  text.font.file = std::make_shared<std::vector<BYTE>>(std::istreambuf_iterator<char>(in),
                                                       std::istreambuf_iterator<char>());
  text.font.id = 8;
  text.font.emPixels = 20;
  text.glyphs = {43};
  text.positions = {{0, 20}};
  TextRun run;
  ASSERT_TRUE(run.Build(text, {0, 0}));
  FD_GLYPHSET* set = FONTOBJ_pfdg(run.Font());
  ASSERT_NE(set, nullptr);
  // A second call returns the same pointer, so the glyph set is built once and kept with the font.
  EXPECT_EQ(set, FONTOBJ_pfdg(run.Font()));  // made once, kept with the font
  EXPECT_EQ(set->flAccel, ULONG(GS_16BIT_HANDLES));
  ASSERT_GT(set->cRuns, 1u);
  auto glyphOf = [&](WCHAR c) -> HGLYPH {
    for (ULONG r = 0; r < set->cRuns; ++r) {
      const WCRUN& run = set->awcrun[r];
      if (c >= run.wcLow && c < run.wcLow + run.cGlyphs)
        return run.phg[c - run.wcLow];
    }
    // 0xFFFFFFFF is returned when no run holds the code point. It is compared against directly
    // below.
    return 0xFFFFFFFF;
  };
  EXPECT_EQ(glyphOf(u'H'), 43u);
  EXPECT_EQ(glyphOf(u'e'), 72u);
  EXPECT_EQ(glyphOf(u' '), 3u);
  EXPECT_EQ(glyphOf(0x0001), 0xFFFFFFFFu);  // a control character has no glyph
  // Runs ascend without touching, every handle lies inside the block, and
  // the counts add up.
  ULONG total = 0;
  const BYTE* begin = reinterpret_cast<const BYTE*>(set);
  for (ULONG r = 0; r < set->cRuns; ++r) {
    const WCRUN& run = set->awcrun[r];
    ASSERT_GT(run.cGlyphs, 0);
    if (r > 0) {
      // Each run's start must lie strictly past the previous run's end, so two runs are never
      // adjacent and never overlap.
      EXPECT_GT(run.wcLow, set->awcrun[r - 1].wcLow + set->awcrun[r - 1].cGlyphs);
    }
    const BYTE* end = reinterpret_cast<const BYTE*>(run.phg + run.cGlyphs);
    // Every handle array must lie after the header and within `cjThis` bytes of the block's start.
    EXPECT_TRUE(reinterpret_cast<const BYTE*>(run.phg) > begin && end <= begin + set->cjThis);
    total += run.cGlyphs;
  }
  EXPECT_EQ(total, set->cGlyphsSupported);
  EXPECT_EQ(FONTOBJ_pfdg(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(Painter, BadPrimitivesAreRefusedWithAClearError) {
  TestDriverConfig config;
  config.hooks = kAllDrawing;
  Open(config);
  std::vector<BYTE> lyingDib(sizeof(BITMAPINFOHEADER));
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(lyingDib.data());
  h->biSize = sizeof *h;
  // The header claims a 1000 × 1000, 24-bit image, but the buffer holds only the header and no
  // pixel bytes.
  h->biWidth = 1000;
  h->biHeight = 1000;
  h->biPlanes = 1;
  h->biBitCount = 24;
  DrawPath noMove;
  noMove.LineTo(0, 0);
  DrawText hugeFont;
  // A font file of 16 zero bytes with a size of 1e9 pixels per em.
  hugeFont.font.file = std::make_shared<std::vector<BYTE>>(16, BYTE(0));
  hugeFont.font.emPixels = 1e9f;
  hugeFont.glyphs = {1};
  hugeFont.positions = {{1, 1}};
  DrawBrush pattern;
  pattern.kind = DrawBrush::Kind::kPattern;
  pattern.dib = lyingDib;
  std::vector<std::function<bool(BandPainter&)>> bad = {
      [&](BandPainter& b) {
        return b.FillPath(noMove, SolidOf(0), R2_COPYPEN, FP_WINDINGMODE, {});
      },
      [&](BandPainter& b) {
        return b.DrawImageRect({lyingDib.data(), lyingDib.size(), {0, 0, 1000, 1000}},
                               {0, 0, 10, 10}, 0xCCCC, {}, nullptr, COLORONCOLOR, {});
      },
      [&](BandPainter& b) { return b.TextOut(hugeFont, {}); },
      [&](BandPainter& b) {
        return b.PatBlt({0, 0, 4, 4}, pattern, 0xF0, {});
      },
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    clearLog_();
    // The error is reset first, so an error left by an earlier case cannot make the check pass.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(Play(bad[i])) << i;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << i;
    // Neither a fill nor a blit may reach the driver when a primitive is refused.
    EXPECT_TRUE(Calls("FillPath").empty() && Calls("BitBlt").empty()) << i;
  }
}

TEST(EngineRegion, PathToRegionFollowsTheFillConvention) {
  DrawPath p = Rectangle(1, 1, 3, 4);
  // The rectangle spans rows 1–3, with its bottom edge 4 left out. Under the fill rule that gives
  // three rectangles, the first from x 1 to 3 starting at row 1 and the last ending at 4.
  std::vector<RECTL> rows = PathToRegion(p, FP_ALTERNATEMODE);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].left, 1);
  EXPECT_EQ(rows[0].right, 3);
  EXPECT_EQ(rows[0].top, 1);
  EXPECT_EQ(rows[2].bottom, 4);
  EXPECT_TRUE(PathToRegion(DrawPath{}, FP_ALTERNATEMODE).empty());
}

}  // namespace
}  // namespace plat::engine
