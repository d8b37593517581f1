// How close a print comes to the sRGB colours asked for: colours go through
// the renderer's own conversion (a built-in colour table, the default
// calibration curves, the screens) and the printer model the tables are made
// from; LittleCMS gives the CIELAB of the colour asked for and ΔE2000.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/devmode_defaults.h"
#include "print_model.h"
#include "render/raster/color.h"
#include "render/raster/screens.h"

namespace xl::raster {
namespace {

cmsCIELab LabOf(const xlinspect::Xyz& xyz) {
  const cmsCIEXYZ white = {xlinspect::kPaperWhite.x, xlinspect::kPaperWhite.y,
                           xlinspect::kPaperWhite.z};
  const cmsCIEXYZ in = {xyz.x, xyz.y, xyz.z};
  cmsCIELab lab;
  cmsXYZ2Lab(&white, &lab, &in);
  return lab;
}

// sRGB in CIELAB relative to its D65 white (the paper's white).
class Srgb {
 public:
  Srgb() {
    cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(&d65);
    transform_ = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                    INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
  }
  ~Srgb() { cmsDeleteTransform(transform_); }
  cmsCIELab operator()(int r, int g, int b) const {
    const uint8_t rgb[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                            static_cast<uint8_t>(b)};
    cmsCIELab lab;
    cmsDoTransform(transform_, rgb, &lab, 1);
    return lab;
  }

 private:
  cmsHTRANSFORM transform_;
};

// Share of the area a screen marks for an ink amount, over its whole matrix.
double ScreenCover(bool capt, int plane, BYTE ink) {
  size_t on = 0, all = 0;
  if (capt) {
    const Screen4Matrix& m = Screen4[plane];
    for (UINT c = 0; c < m.columns * m.rows; ++c) {
      on += LevelOf(m.cells[c], ink);
      all += 8;
    }
  } else {
    const Screen1Matrix& m = Screen1[plane];
    all = m.columns * m.rows;
    on = static_cast<size_t>(
        std::count_if(m.thresholds, m.thresholds + all, [&](BYTE t) { return ink >= t; }));
  }
  return static_cast<double>(on) / static_cast<double>(all);
}

// The renderer's colour path for one built-in table, printed by the model.
class PrintPath {
 public:
  PrintPath(WORD kind, bool capt, bool improveGray) : capt_(capt), block_(kColorBlockBytes) {
    cp_ = {};
    cp_.colorOn = 1;
    cp_.captMode = capt;
    cp_.improveGray = improveGray;
    cp_.colorLut = block_.data();
    cp_.curves = block_.data() + kColorLutBytes;
    const auto table = ParseColorTableRecord(BuiltinColorTable(kind, capt, improveGray));
    EXPECT_TRUE(table && InstallColorTable(*table, kColorLutBytes, cp_));
    BuildCalibrationCurves(std::span<const BYTE, kCalibrationCount>(&kDefaultCalibData[0][0], 88),
                           capt, true, 0, cp_.curves);
    SetBlackAmounts(cp_);
    for (int p = 0; p < 4; ++p) {
      for (int v = 0; v < 256; ++v) {
        cover_[p][v] = ScreenCover(capt, p, static_cast<BYTE>(v));
      }
    }
  }

  cmsCIELab Print(int r, int g, int b) const {
    const Inks i = Calibrated(r, g, b);
    return Screened({i.c, i.m, i.y, i.k});
  }

  // The ink values the screens get for an RGB colour.
  Inks Calibrated(int r, int g, int b) const {
    return ConvertPixel(cp_, static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b));
  }

  // The print of table ink values (cyan, magenta, yellow, black), through the
  // calibration curves and the screens.
  cmsCIELab PrintInks(const std::array<int, 4>& v) const {
    std::array<int, 4> calibrated;
    for (int p = 0; p < 4; ++p) {
      calibrated[p] = cp_.curves[256 * p + v[p]];
    }
    return Screened(calibrated);
  }

 private:
  // The print of calibrated ink values, as the screens lay them down.
  cmsCIELab Screened(const std::array<int, 4>& v) const {
    return LabOf(xlinspect::PrintedXyz({cover_[kPlaneCyan][v[0]], cover_[kPlaneMagenta][v[1]],
                                        cover_[kPlaneYellow][v[2]], cover_[kPlaneBlack][v[3]]}));
  }

  bool capt_;
  std::vector<BYTE> block_;
  ColorParams cp_;
  double cover_[4][256];
};

double Hue(const cmsCIELab& lab) {
  return std::atan2(lab.b, lab.a) * 180 / M_PI;
}

double HueDifference(const cmsCIELab& x, const cmsCIELab& y) {
  const double d = std::fmod(std::abs(Hue(x) - Hue(y)), 360.0);
  return std::min(d, 360 - d);
}

// The closest the printer comes to `want` with any whole ink values: a
// coarse search, then shrinking steps along each ink and each pair of inks.
// The screens print a few coverages only near solid (their closing
// thresholds), so some colours the inks could mix at other coverages lie in
// gaps the printer cannot print.
double ClosestReach(const PrintPath& path, const cmsCIELab& want) {
  auto de = [&](const std::array<int, 4>& v) {
    const cmsCIELab got = path.PrintInks(v);
    return cmsCIE2000DeltaE(&got, &want, 1, 1, 1);
  };
  std::array<int, 4> best{};
  double bestDe = 1e9;
  constexpr int kCoarse[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  for (int c : kCoarse) {
    for (int m : kCoarse) {
      for (int y : kCoarse) {
        for (int k : {0, 64, 128, 192, 255}) {
          const std::array<int, 4> at = {c, m, y, k};
          const double d = de(at);
          if (d < bestDe) {
            bestDe = d;
            best = at;
          }
        }
      }
    }
  }
  for (int step = 16; step >= 1; step /= 2) {
    for (bool moved = true; moved;) {
      moved = false;
      for (int i = 0; i < 4; ++i) {
        for (int j = i; j < 4; ++j) {
          for (int di : {-step, step}) {
            for (int dj : {-step, 0, step}) {
              std::array<int, 4> at = best;
              at[i] = std::clamp(at[i] + di, 0, 255);
              if (j != i) {
                at[j] = std::clamp(at[j] + dj, 0, 255);
              }
              const double d = de(at);
              if (d < bestDe - 1e-9) {
                bestDe = d;
                best = at;
                moved = true;
              }
            }
          }
        }
      }
    }
  }
  return bestDe;
}

// The largest colour step between neighbouring ramp steps of 4 input levels,
// away from the screens' closing thresholds: their last levels before solid
// cover a tenth of the area or more at a time, a step no table can soften.
constexpr double kRampStep = 6.0;
constexpr BYTE kClosing = 250;

struct Variant {
  WORD kind;
  bool capt, improveGray;
  const char* name;
};
constexpr Variant kMatchMonitor[4] = {
    {kKindMatchMonitor, false, false, "600 dpi"},
    {kKindMatchMonitor, false, true, "600 dpi Improve Gray"},
    {kKindMatchMonitor, true, false, "CAPT"},
    {kKindMatchMonitor, true, true, "CAPT Improve Gray"},
};

// Over a grid of sRGB colours the printer can reach, Match Monitor prints
// them within a mean ΔE2000 of 3. Reachable: the printer comes within ΔE2000
// 1 of the colour with some ink values, and the colour is lighter than the
// table's own black (fixed by the printer) by the 10 units over which the
// tables compress the darkest tones.
TEST(ColorAccuracyTest, MatchMonitorPrintsInGamutColoursClosely) {
  constexpr int kLevels[8] = {0, 36, 73, 109, 146, 182, 219, 255};
  const Srgb srgb;
  for (const Variant& v : kMatchMonitor) {
    const PrintPath path(v.kind, v.capt, v.improveGray);
    const double blackL = path.Print(0, 0, 0).L;
    double sum = 0, worst = 0;
    int count = 0;
    for (int r : kLevels) {
      for (int g : kLevels) {
        for (int b : kLevels) {
          const cmsCIELab want = srgb(r, g, b);
          if (want.L < blackL + 10 || ClosestReach(path, want) >= 1) {
            continue;
          }
          const cmsCIELab got = path.Print(r, g, b);
          const double de = cmsCIE2000DeltaE(&got, &want, 1, 1, 1);
          sum += de;
          worst = std::max(worst, de);
          ++count;
        }
      }
    }
    ASSERT_GT(count, 60) << v.name;
    const double mean = sum / count;
    RecordProperty(std::string("meanDeltaE ") + v.name, std::to_string(mean));
    std::printf("%s: black L* %.1f, %d in-gamut colours, mean dE2000 %.2f, worst %.2f\n", v.name,
                blackL, count, mean, worst);
    EXPECT_LE(mean, 3.0) << v.name;
  }
}

// Greys print neutral, and primaries and secondaries keep their hue, in
// Match Monitor and Vivid alike.
TEST(ColorAccuracyTest, GreysStayNeutralAndPrimariesKeepTheirHue) {
  const Srgb srgb;
  for (WORD kind : {kKindMatchMonitor, kKindVivid}) {
    for (const Variant& v : kMatchMonitor) {
      SCOPED_TRACE(std::string(kind == kKindVivid ? "Vivid " : "Match Monitor ") + v.name);
      const PrintPath path(kind, v.capt, v.improveGray);
      for (int grey = 0; grey <= 255; grey += 5) {
        const cmsCIELab got = path.Print(grey, grey, grey);
        EXPECT_LE(std::abs(got.a), 2.0) << "grey " << grey;
        EXPECT_LE(std::abs(got.b), 2.0) << "grey " << grey;
      }
      const int primaries[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                   {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
      for (const auto& p : primaries) {
        EXPECT_LE(HueDifference(path.Print(p[0], p[1], p[2]), srgb(p[0], p[1], p[2])), 10.0)
            << p[0] << "," << p[1] << "," << p[2];
      }
    }
  }
}

// Smooth ramps print smooth: along ramps from white and from black to each
// primary and secondary, and across the grey axis, neighbouring steps of 4
// input levels never print far apart (no bands where the tables change
// their ink mix).
TEST(ColorAccuracyTest, RampsPrintWithoutJumps) {
  const int ends[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {0, 255, 255},
                          {255, 0, 255}, {255, 255, 0}, {128, 128, 128}, {255, 255, 255}};
  for (WORD kind : {kKindMatchMonitor, kKindVivid}) {
    for (const Variant& v : kMatchMonitor) {
      SCOPED_TRACE(std::string(kind == kKindVivid ? "Vivid " : "Match Monitor ") + v.name);
      const PrintPath path(kind, v.capt, v.improveGray);
      double worst = 0;
      for (const auto& end : ends) {
        for (int from : {0, 255}) {
          cmsCIELab last = path.Print(from, from, from);
          BYTE lastMax = 0;
          for (int t = 4; t <= 256; t += 4) {
            const double f = std::min(t, 255) / 255.0;
            int c[3];
            for (int i = 0; i < 3; ++i) {
              c[i] = static_cast<int>(std::lround(from + (end[i] - from) * f));
            }
            const cmsCIELab now = path.Print(c[0], c[1], c[2]);
            const double step = cmsCIE2000DeltaE(&last, &now, 1, 1, 1);
            const Inks inks = path.Calibrated(c[0], c[1], c[2]);
            const bool closing = std::max({inks.c, inks.m, inks.y, inks.k, lastMax}) >= kClosing;
            lastMax = std::max({inks.c, inks.m, inks.y, inks.k});
            last = now;
            if (closing) {
              continue;
            }
            worst = std::max(worst, step);
            EXPECT_LE(step, kRampStep)
                << "towards " << end[0] << "," << end[1] << "," << end[2] << " from " << from
                << " at " << c[0] << "," << c[1] << "," << c[2];
          }
        }
      }
      std::printf("%s %s: largest ramp step dE2000 %.2f\n",
                  kind == kKindVivid ? "Vivid" : "Match Monitor", v.name, worst);
    }
  }
}

// Vivid prints more colourful than Match Monitor: on most colours, and on
// the whole. Where both reach the edge of what the printer can print they
// print the same.
TEST(ColorAccuracyTest, VividIsMoreSaturatedThanMatchMonitor) {
  for (const Variant& v : kMatchMonitor) {
    SCOPED_TRACE(v.name);
    const PrintPath match(kKindMatchMonitor, v.capt, v.improveGray);
    const PrintPath vivid(kKindVivid, v.capt, v.improveGray);
    int more = 0, all = 0;
    double chromaMatch = 0, chromaVivid = 0;
    for (int r = 0; r <= 255; r += 51) {
      for (int g = 0; g <= 255; g += 51) {
        for (int b = 0; b <= 255; b += 51) {
          const cmsCIELab m = match.Print(r, g, b), s = vivid.Print(r, g, b);
          const double cm = std::hypot(m.a, m.b), cv = std::hypot(s.a, s.b);
          chromaMatch += cm;
          chromaVivid += cv;
          more += cv > cm + 1.0;
          ++all;
        }
      }
    }
    EXPECT_GT(more, all / 2);
    EXPECT_GT(chromaVivid, 1.05 * chromaMatch);
  }
}

}  // namespace
}  // namespace xl::raster
