// The engine's paths and its drawing of them on bitmap surfaces: PATHOBJ
// enumeration, XFORMOBJ, filled paths (alternate and winding), geometric
// strokes (width, caps, joins, dashes through the world transform) rasterised
// by cairo without anti-aliasing into coverage masks, cosmetic lines drawn
// pixel by pixel, and regions painted with a brush and a mix.
//
// Pixel rules: the centre of a pixel lies on integer coordinates; a pixel is
// filled when its centre is inside the path, on a left or top edge counts as
// inside, on a right or bottom edge as outside. A cosmetic line lights one
// pixel per step along its major axis from its start up to, not including,
// its end; the other coordinate is rounded to the nearest pixel, halves down.
#include <errhandlingapi.h>
#include <winerror.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine_internal.h"

namespace plat::engine {
namespace {

// Coordinates beyond this many pixels from the drawing area are cut off
// before rasterising (cairo's own coordinates are 24.8 fixed point).
constexpr double kGuard = 4096.0;
constexpr double kTieBias = 1.0 / 64;

constexpr double ToPixels(FIX v) {
  return double(v) / 16.0;
}

// Flattens the cubic Bézier p0..p3 (pixels) into `out` (p0 not added).
void FlattenBezier(double x0,
                   double y0,
                   double x1,
                   double y1,
                   double x2,
                   double y2,
                   double x3,
                   double y3,
                   Polyline& out) {
  // Steps from the control polygon's second differences: the chord is within
  // a tenth of a pixel of the curve.
  double ddx = std::max(std::abs(x0 - 2 * x1 + x2), std::abs(x1 - 2 * x2 + x3));
  double ddy = std::max(std::abs(y0 - 2 * y1 + y2), std::abs(y1 - 2 * y2 + y3));
  double dd = std::sqrt(ddx * ddx + ddy * ddy);
  int steps = std::clamp(int(std::ceil(std::sqrt(dd * 0.75 / 0.1))), 1, 1024);
  for (int i = 1; i <= steps; ++i) {
    double t = double(i) / steps, u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out.x.push_back(a * x0 + b * x1 + c * x2 + d * x3);
    out.y.push_back(a * y0 + b * y1 + c * y2 + d * y3);
  }
}

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The nearest pixel to a 28.4 coordinate, halves down.
LONG PixelOf(FIX v) {
  return LONG(FloorDiv(int64_t(v) + 7, 16));
}

// Cairo image surface of 8-bit coverage over a box, anti-aliasing off (so
// that every cell is 0 or 255), whose user space is page pixels with pixel
// centres on integers. Cairo draws straight into the coverage's cells.
class MaskCanvas {
 public:
  explicit MaskCanvas(const RECTL& box) : box_(box) {
    int width = box.right - box.left, height = box.bottom - box.top;
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
    coverage_.Reset(box, stride);
    surface_ = cairo_image_surface_create_for_data(coverage_.cells.data(), CAIRO_FORMAT_A8, width,
                                                   height, stride);
    cr_ = cairo_create(surface_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    // Pixel centres sampled a little right of and below their integer
    // coordinates: a centre on a left or top edge falls inside, on a right
    // or bottom edge outside (28.4 points never lie closer than 1/16).
    cairo_translate(cr_, 0.5 - kTieBias - box.left, 0.5 - kTieBias - box.top);
  }
  ~MaskCanvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  MaskCanvas(const MaskCanvas&) = delete;
  MaskCanvas& operator=(const MaskCanvas&) = delete;

  bool Ok() const { return cairo_status(cr_) == CAIRO_STATUS_SUCCESS; }
  cairo_t* Cr() { return cr_; }

  // The figures as cairo's path, each cut to a guard box around the canvas.
  void AddFigures(const std::vector<Polyline>& figures, bool close) {
    double gx0 = box_.left - kGuard, gy0 = box_.top - kGuard;
    double gx1 = box_.right + kGuard, gy1 = box_.bottom + kGuard;
    for (const Polyline& f : figures) {
      std::vector<double> xs = f.x, ys = f.y;
      if (close) {
        ClipPolygon(xs, ys, gx0, gy0, gx1, gy1);
      } else {
        for (size_t i = 0; i < xs.size(); ++i) {
          xs[i] = std::clamp(xs[i], gx0 - kGuard, gx1 + kGuard);
          ys[i] = std::clamp(ys[i], gy0 - kGuard, gy1 + kGuard);
        }
      }
      if (xs.empty()) {
        continue;
      }
      cairo_move_to(cr_, xs[0], ys[0]);
      for (size_t i = 1; i < xs.size(); ++i) {
        cairo_line_to(cr_, xs[i], ys[i]);
      }
      if (f.closed || close) {
        cairo_close_path(cr_);
      }
    }
  }

  // The covered pixels.
  Coverage Take() {
    cairo_surface_flush(surface_);
    return std::move(coverage_);
  }

 private:
  // Cuts a closed polygon to a rectangle (Sutherland-Hodgman); the winding
  // number of every point inside the rectangle stays what it was.
  static void ClipPolygon(std::vector<double>& xs,
                          std::vector<double>& ys,
                          double x0,
                          double y0,
                          double x1,
                          double y1) {
    bool inside = true;
    for (size_t i = 0; i < xs.size(); ++i) {
      inside = inside && xs[i] >= x0 && xs[i] <= x1 && ys[i] >= y0 && ys[i] <= y1;
    }
    if (inside) {
      return;
    }
    for (int edge = 0; edge < 4 && !xs.empty(); ++edge) {
      auto in = [&](double x, double y) {
        switch (edge) {
          case 0:
            return x >= x0;
          case 1:
            return x <= x1;
          case 2:
            return y >= y0;
          default:
            return y <= y1;
        }
      };
      auto cut = [&](double ax, double ay, double bx, double by, double* cx, double* cy) {
        double t;
        switch (edge) {
          case 0:
            t = (x0 - ax) / (bx - ax);
            break;
          case 1:
            t = (x1 - ax) / (bx - ax);
            break;
          case 2:
            t = (y0 - ay) / (by - ay);
            break;
          default:
            t = (y1 - ay) / (by - ay);
            break;
        }
        *cx = ax + t * (bx - ax);
        *cy = ay + t * (by - ay);
        if (edge < 2) {
          *cx = edge == 0 ? x0 : x1;
        } else {
          *cy = edge == 2 ? y0 : y1;
        }
      };
      std::vector<double> ox, oy;
      size_t n = xs.size();
      for (size_t i = 0; i < n; ++i) {
        double ax = xs[(i + n - 1) % n], ay = ys[(i + n - 1) % n];
        double bx = xs[i], by = ys[i];
        bool ain = in(ax, ay), bin = in(bx, by);
        double cx, cy;
        if (bin) {
          if (!ain) {
            cut(ax, ay, bx, by, &cx, &cy);
            ox.push_back(cx);
            oy.push_back(cy);
          }
          ox.push_back(bx);
          oy.push_back(by);
        } else if (ain) {
          cut(ax, ay, bx, by, &cx, &cy);
          ox.push_back(cx);
          oy.push_back(cy);
        }
      }
      xs.swap(ox);
      ys.swap(oy);
    }
  }

  RECTL box_;
  Coverage coverage_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// The pixel box of a path's points (control points included), one pixel
// wider on every side, and `extra` pixels more for a stroke.
RECTL PathBox(PATHOBJ* ppo, double extra) {
  Path* path = reinterpret_cast<Path*>(ppo);
  if (path->points.empty()) {
    return {0, 0, 0, 0};
  }
  FIX x0 = path->points[0].x, x1 = x0, y0 = path->points[0].y, y1 = y0;
  for (const POINTFIX& p : path->points) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  auto lo = [&](FIX v) { return LONG(std::clamp(std::floor(ToPixels(v) - extra) - 1, -2e9, 2e9)); };
  auto hi = [&](FIX v) { return LONG(std::clamp(std::ceil(ToPixels(v) + extra) + 2, -2e9, 2e9)); };
  return {lo(x0), lo(y0), hi(x1), hi(y1)};
}

// The box a drawing call may touch: the shape's box inside the surface and the clip.
RECTL DrawBox(SURFOBJ* pso, CLIPOBJ* pco, const RECTL& shape) {
  RECTL box = IntersectRect(shape, SurfaceBounds(pso));
  if (pco != nullptr && pco->iDComplexity != DC_TRIVIAL) {
    box = IntersectRect(box, pco->rclBounds);
  }
  return box;
}

bool IsBitmapSurface(const SURFOBJ* so) {
  return so != nullptr && so->iType == STYPE_BITMAP && so->pvScan0 != nullptr &&
         BitsPerPixel(so->iBitmapFormat) != 0;
}

bool ValidMix(MIX mix) {
  ULONG fore = mix & 0xFF, back = mix >> 8 & 0xFF;
  return fore >= R2_BLACK && fore <= R2_WHITE &&
         (back == 0 || (back >= R2_BLACK && back <= R2_WHITE));
}

// Fills a path into a coverage mask over `box`.
Coverage FillMask(PATHOBJ* ppo, FLONG flOptions, const RECTL& box) {
  MaskCanvas canvas(box);
  if (!canvas.Ok()) {
    return {};
  }
  canvas.AddFigures(Flatten(ppo), true);
  cairo_set_fill_rule(canvas.Cr(), (flOptions & FP_WINDINGMODE) ? CAIRO_FILL_RULE_WINDING
                                                                : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_fill(canvas.Cr());
  return canvas.Take();
}

// The width of a geometric pen in pixels along its widest direction.
double DeviceWidth(const LINEATTRS& la, const XFORML& m) {
  double sx = std::hypot(m.eM11, m.eM12), sy = std::hypot(m.eM21, m.eM22);
  return la.elWidth.e * std::max(sx, sy);
}

// How far a geometric pen's ink reaches from its path, in pixels: half its
// width carried by the transform (no direction stretches more than the
// matrix's Frobenius norm; a flat matrix strokes in pixels), times the miter
// limit at mitred joins, else the half-diagonal of a square end.
double StrokeReach(const LINEATTRS& la, const XFORML& m) {
  double a = m.eM11, b = m.eM12, c = m.eM21, d = m.eM22;
  double scale = a * d - b * c != 0 ? std::sqrt(a * a + b * b + c * c + d * d) : 1.0;
  double factor = std::sqrt(2.0);
  if (la.iJoin == JOIN_MITER) {
    factor = std::max<double>(factor, la.eMiterLimit);
  }
  return std::abs(la.elWidth.e) * scale / 2 * factor;
}

// A geometric stroke into a coverage mask over `box`.
Coverage StrokeCoverage(PATHOBJ* ppo, const LINEATTRS& la, const XFORML& m, const RECTL& box) {
  MaskCanvas canvas(box);
  if (!canvas.Ok()) {
    return {};
  }
  cairo_t* cr = canvas.Cr();
  canvas.AddFigures(Flatten(ppo), false);
  cairo_matrix_t world;
  cairo_matrix_init(&world, m.eM11, m.eM12, m.eM21, m.eM22, 0, 0);
  cairo_matrix_t check = world;
  if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) {
    cairo_matrix_init_identity(&world);  // a flat transform: the width in pixels
  }
  // The pen's shape comes from the transform at stroking time; the path
  // already lies in pixels.
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  cairo_matrix_t full;
  cairo_matrix_multiply(&full, &world, &ctm);
  cairo_set_matrix(cr, &full);
  cairo_set_line_width(cr, la.elWidth.e);
  cairo_set_line_cap(cr, la.iEndCap == ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                         : la.iEndCap == ENDCAP_BUTT ? CAIRO_LINE_CAP_BUTT
                                                     : CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, la.iJoin == JOIN_BEVEL   ? CAIRO_LINE_JOIN_BEVEL
                          : la.iJoin == JOIN_MITER ? CAIRO_LINE_JOIN_MITER
                                                   : CAIRO_LINE_JOIN_ROUND);
  cairo_set_miter_limit(cr, std::max(1.0f, la.eMiterLimit));
  if ((la.fl & LA_STYLED) && la.cstyle > 0 && la.pstyle != nullptr) {
    std::vector<double> dashes;
    double total = 0;
    for (ULONG i = 0; i < la.cstyle; ++i) {
      double v = std::max(0.0f, la.pstyle[i].e);
      dashes.push_back(v);
      total += v;
    }
    if (total > 0) {
      double offset = la.elStyleState.e;
      if (la.fl & LA_STARTGAP) {
        // The first length is a gap: start on the last gap of a turned array.
        std::rotate(dashes.begin(), dashes.begin() + 1, dashes.end());
        if (dashes.size() % 2 == 1) {
          dashes.insert(dashes.end(), dashes.begin(), dashes.end());
        }
        offset += dashes.size() % 2 == 0 ? -dashes.back() : 0;
        offset += total * double(dashes.size() / la.cstyle);
      }
      cairo_set_dash(cr, dashes.data(), int(dashes.size()), offset);
    }
  }
  cairo_stroke(cr);
  return canvas.Take();
}

// Cosmetic lines: plots the figures' segments into a coverage mask over `box`.
class CosmeticPlotter {
 public:
  CosmeticPlotter(const RECTL& box, const LINEATTRS* la, const Device* device)
      : box_(box), la_(la) {
    coverage_.Reset(box);
    if (device != nullptr) {
      xStep_ = device->xStyleStep;
      yStep_ = device->yStyleStep;
      den_ = device->denStyleStep;
    }
    styled_ = la != nullptr && (la->fl & LA_ALTERNATE ||
                                ((la->fl & LA_STYLED) && la->cstyle > 0 && la->pstyle != nullptr));
    if (styled_ && !(la->fl & LA_ALTERNATE)) {
      for (ULONG i = 0; i < la->cstyle; ++i) {
        period_ += int64_t(std::max<LONG>(0, la->pstyle[i].l)) * den_;
      }
      if (la->cstyle % 2 == 1) {
        period_ *= 2;
      }
      if (period_ == 0) {
        styled_ = false;
      }
    }
    ResetStyle();
  }

  void ResetStyle() { position_ = la_ != nullptr ? la_->elStyleState.l : 0; }

  // A line from a to b (28.4), the end pixel left out.
  void Segment(POINTFIX a, POINTFIX b) {
    int64_t x0 = PixelOf(a.x), y0 = PixelOf(a.y), x1 = PixelOf(b.x), y1 = PixelOf(b.y);
    int64_t dx = x1 - x0, dy = y1 - y0;
    bool xMajor = std::abs(dx) >= std::abs(dy);
    int64_t n = xMajor ? std::abs(dx) : std::abs(dy);
    if (n == 0) {
      return;
    }
    int64_t step = xMajor ? xStep_ : yStep_;
    // Only the steps whose major coordinate lies in the box are visited.
    int64_t major0 = xMajor ? x0 : y0, dir = (xMajor ? dx : dy) > 0 ? 1 : -1;
    int64_t lo = xMajor ? box_.left : box_.top, hi = (xMajor ? box_.right : box_.bottom) - 1;
    int64_t first = dir > 0 ? lo - major0 : major0 - hi;
    int64_t last = dir > 0 ? hi - major0 : major0 - lo;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, n - 1);
    int64_t minorDelta = xMajor ? dy : dx;
    for (int64_t i = first; i <= last; ++i) {
      // Minor offset: i * delta / n rounded to nearest, halves down.
      int64_t num = 2 * i * minorDelta - n;
      int64_t minor = -FloorDiv(-num, 2 * n);
      int64_t x = xMajor ? x0 + dir * i : x0 + minor;
      int64_t y = xMajor ? y0 + minor : y0 + dir * i;
      if (On(position_ + i * step)) {
        Plot(x, y);
      }
    }
    position_ += n * step;
  }

  Coverage& Result() { return coverage_; }

 private:
  bool On(int64_t position) const {
    if (!styled_) {
      return true;
    }
    if (la_->fl & LA_ALTERNATE) {
      return position / std::max<int64_t>(1, xStep_) % 2 == 0;
    }
    int64_t p = position % period_;
    if (p < 0) {
      p += period_;
    }
    bool dash = !(la_->fl & LA_STARTGAP);
    for (ULONG i = 0;; i = (i + 1) % la_->cstyle) {
      int64_t len = int64_t(std::max<LONG>(0, la_->pstyle[i].l)) * den_;
      if (p < len) {
        return dash;
      }
      p -= len;
      dash = !dash;
    }
  }

  void Plot(int64_t x, int64_t y) {
    if (x < box_.left || x >= box_.right || y < box_.top || y >= box_.bottom) {
      return;
    }
    coverage_.cells[size_t(y - box_.top) * size_t(coverage_.stride) + size_t(x - box_.left)] = 1;
  }

  RECTL box_;
  const LINEATTRS* la_;
  Coverage coverage_;
  int64_t xStep_ = 1, yStep_ = 1, den_ = 1;
  bool styled_ = false;
  int64_t period_ = 0;
  int64_t position_ = 0;
};

Coverage CosmeticCoverage(SURFOBJ* pso, PATHOBJ* ppo, const LINEATTRS* la, const RECTL& box) {
  CosmeticPlotter plotter(box, la, FindDevice(pso->hdev));
  // Béziers are flattened to 28.4 points first.
  for (const Polyline& f : Flatten(ppo)) {
    plotter.ResetStyle();
    auto fix = [&](size_t i) {
      return POINTFIX{FIX(std::lround(f.x[i] * 16)), FIX(std::lround(f.y[i] * 16))};
    };
    for (size_t i = 1; i < f.x.size(); ++i) {
      plotter.Segment(fix(i - 1), fix(i));
    }
    if (f.closed && f.x.size() > 1) {
      plotter.Segment(fix(f.x.size() - 1), fix(0));
    }
  }
  return std::move(plotter.Result());
}

// The stroke of a path: geometric through cairo, cosmetic (or a geometric pen
// thinner than a pixel) pixel by pixel.
Coverage Stroke(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, const LINEATTRS& la) {
  XFORML m{1, 0, 0, 1, 0, 0};
  if (pxo != nullptr) {
    m = reinterpret_cast<Xform*>(pxo)->m;
  }
  bool geometric = (la.fl & LA_GEOMETRIC) && DeviceWidth(la, m) >= 1.0;
  // Only the part of the band the ink can reach is rasterised.
  double extra = geometric ? StrokeReach(la, m) + 2 : 1;
  RECTL box = DrawBox(pso, pco, PathBox(ppo, std::min(extra, 1e6)));
  if (box.right <= box.left || box.bottom <= box.top) {
    return {};
  }
  if (geometric) {
    return StrokeCoverage(ppo, la, m, box);
  }
  LINEATTRS thin = la;
  if (la.fl & LA_GEOMETRIC) {
    // A geometric pen thinner than a pixel draws as a solid one-pixel line.
    thin.fl &= ~(LA_STYLED | LA_STARTGAP | LA_ALTERNATE);
    thin.elStyleState.l = 0;
  }
  return CosmeticCoverage(pso, ppo, &thin, box);
}

bool ValidPath(PATHOBJ* ppo) {
  return ppo != nullptr;
}

}  // namespace

// --- Paths --------------------------------------------------------------------

void Path::BeginFigure(POINTFIX start) {
  records.push_back({PD_BEGINSUBPATH, points.size(), 1});
  points.push_back(start);
}

void Path::AddLines(const POINTFIX* pts, size_t count) {
  if (count == 0 || records.empty()) {
    return;
  }
  Record& last = records.back();
  if (!(last.flags & PD_BEZIERS) && !(last.flags & PD_ENDSUBPATH)) {
    last.count += ULONG(count);
  } else {
    records.push_back({0, points.size(), ULONG(count)});
  }
  points.insert(points.end(), pts, pts + count);
}

void Path::AddBeziers(const POINTFIX* pts, size_t count) {
  if (count < 3 || records.empty()) {
    return;
  }
  count -= count % 3;
  Record& last = records.back();
  if ((last.flags & PD_BEZIERS) && !(last.flags & PD_ENDSUBPATH)) {
    last.count += ULONG(count);
  } else if ((last.flags & PD_BEGINSUBPATH) && last.count == 1) {
    // A figure that starts with a Bézier: its first record holds the start
    // point and the control points.
    last.flags |= PD_BEZIERS;
    last.count += ULONG(count);
  } else {
    records.push_back({PD_BEZIERS, points.size(), ULONG(count)});
  }
  points.insert(points.end(), pts, pts + count);
}

void Path::EndFigure(bool closed) {
  if (records.empty()) {
    return;
  }
  records.back().flags |= PD_ENDSUBPATH | (closed ? PD_CLOSEFIGURE : 0);
}

void Path::Finish() {
  po.fl = 0;
  po.cCurves = 0;
  bool integers = true;
  for (const POINTFIX& p : points) {
    integers = integers && (p.x & 15) == 0 && (p.y & 15) == 0;
  }
  for (const Record& r : records) {
    ULONG segments = r.count - ((r.flags & PD_BEGINSUBPATH) ? 1 : 0);
    if (r.flags & PD_BEZIERS) {
      po.fl |= PO_BEZIERS;
      po.cCurves += segments / 3;
    } else {
      po.cCurves += segments;
    }
  }
  if (integers) {
    po.fl |= PO_ALL_INTEGERS;
  }
  next = 0;
}

std::vector<Polyline> Flatten(PATHOBJ* ppo) {
  std::vector<Polyline> figures;
  if (ppo == nullptr) {
    return figures;
  }
  const Path* path = reinterpret_cast<const Path*>(ppo);
  for (const Path::Record& r : path->records) {
    const POINTFIX* p = path->points.data() + r.first;
    size_t i = 0;
    if (r.flags & PD_BEGINSUBPATH) {
      figures.emplace_back();
      figures.back().x.push_back(ToPixels(p[0].x));
      figures.back().y.push_back(ToPixels(p[0].y));
      i = 1;
    }
    if (figures.empty()) {
      continue;
    }
    Polyline& f = figures.back();
    if (r.flags & PD_BEZIERS) {
      for (; i + 3 <= r.count; i += 3) {
        FlattenBezier(f.x.back(), f.y.back(), ToPixels(p[i].x), ToPixels(p[i].y),
                      ToPixels(p[i + 1].x), ToPixels(p[i + 1].y), ToPixels(p[i + 2].x),
                      ToPixels(p[i + 2].y), f);
      }
    } else {
      for (; i < r.count; ++i) {
        f.x.push_back(ToPixels(p[i].x));
        f.y.push_back(ToPixels(p[i].y));
      }
    }
    if (r.flags & PD_CLOSEFIGURE) {
      f.closed = true;
    }
  }
  return figures;
}

namespace {

// Spare cell buffers of this thread: a few, none larger than a band of a
// wide page needs (larger ones are freed).
constexpr size_t kSpareBuffers = 4;
constexpr size_t kLargestSpare = size_t(16) << 20;
thread_local std::vector<std::vector<BYTE>> spareCells;

}  // namespace

Coverage::~Coverage() {
  if (cells.capacity() != 0 && cells.capacity() <= kLargestSpare &&
      spareCells.size() < kSpareBuffers) {
    cells.clear();
    spareCells.push_back(std::move(cells));
  }
}

void Coverage::Reset(const RECTL& area, LONG rowBytes) {
  box = area;
  LONG width = std::max<LONG>(0, area.right - area.left);
  LONG height = std::max<LONG>(0, area.bottom - area.top);
  stride = std::max(rowBytes, width);
  size_t size = size_t(stride) * size_t(height);
  if (cells.capacity() < size && !spareCells.empty()) {
    // The largest spare, the buffer held so far going back in its place.
    auto largest = std::max_element(spareCells.begin(), spareCells.end(),
                                    [](const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
                                      return a.capacity() < b.capacity();
                                    });
    std::swap(cells, *largest);
    if (largest->capacity() == 0) {
      spareCells.erase(largest);
    }
  }
  cells.assign(size, 0);
}

Coverage FillCoverage(PATHOBJ* ppo, FLONG flOptions, const RECTL& box) {
  return FillMask(ppo, flOptions, box);
}

ULONG MixToRop3(ULONG rop2) {
  // Bit (P << 1 | D) of the binary operation's code (R2_* minus one) is the
  // result; the ternary code repeats it for both source values.
  ULONG code = (rop2 - 1) & 15;
  ULONG rop3 = 0;
  for (ULONG i = 0; i < 8; ++i) {
    ULONG p = i >> 2 & 1, d = i & 1;
    if (code >> (p << 1 | d) & 1) {
      rop3 |= 1u << i;
    }
  }
  return rop3;
}

RECTL SurfaceBounds(const SURFOBJ* so) {
  return {0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy};
}

RECTL IntersectRect(const RECTL& a, const RECTL& b) {
  RECTL r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  if (r.right < r.left) {
    r.right = r.left;
  }
  if (r.bottom < r.top) {
    r.bottom = r.top;
  }
  return r;
}

namespace {

// Paints one run of pixels of a row with a brush and the mix's operations.
class RunPainter {
 public:
  RunPainter(SURFOBJ* pso, BRUSHOBJ* pbo, const POINTL* org, MIX mix)
      : pso_(pso), brush_(reinterpret_cast<Brush*>(pbo)), org_(org ? *org : POINTL{0, 0}) {
    fore_ = MixToRop3(mix & 0xFF);
    ULONG back = mix >> 8 & 0xFF;
    back_ = back ? MixToRop3(back) : fore_;
    bpp_ = BitsPerPixel(pso->iBitmapFormat);
    ULONG bits = bpp_;
    pixelMask_ = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    solid_ = !brush_->IsPattern();
    solidColor_ = brush_->bo.iSolidColor;
  }

  void Run(LONG y, LONG x0, LONG x1) {
    if (solid_ && fore_ == 0xF0 && (bpp_ == 24 || bpp_ == 32)) {
      BYTE* row = static_cast<BYTE*>(pso_->pvScan0) + ptrdiff_t(y) * pso_->lDelta;
      size_t bytes = bpp_ / 8;
      BYTE c0 = BYTE(solidColor_), c1 = BYTE(solidColor_ >> 8), c2 = BYTE(solidColor_ >> 16);
      for (LONG x = x0; x < x1; ++x) {
        BYTE* p = row + size_t(x) * bytes;
        p[0] = c0;
        p[1] = c1;
        p[2] = c2;
        if (bytes == 4) {
          p[3] = BYTE(solidColor_ >> 24);
        }
      }
      return;
    }
    for (LONG x = x0; x < x1; ++x) {
      ULONG p = solidColor_;
      ULONG rop = fore_;
      if (!solid_) {
        bool background = false;
        p = brush_->PatternAt(x, y, org_, &background);
        rop = background ? back_ : fore_;
      }
      if (rop == 0xAA) {
        continue;
      }
      ULONG d =
          (rop == 0xF0 || rop == 0x0F || rop == 0x00 || rop == 0xFF) ? 0 : GetPixel(pso_, x, y);
      PutPixel(pso_, x, y, Rop3(rop, p, 0, d) & pixelMask_);
    }
  }

 private:
  SURFOBJ* pso_;
  Brush* brush_;
  POINTL org_;
  ULONG fore_ = 0xF0, back_ = 0xF0;
  ULONG bpp_ = 0;
  ULONG pixelMask_ = 0;
  bool solid_ = true;
  ULONG solidColor_ = 0;
};

}  // namespace

void PaintCoverage(SURFOBJ* pso,
                   CLIPOBJ* pco,
                   const Coverage& coverage,
                   BRUSHOBJ* pbo,
                   const POINTL* brushOrg,
                   MIX mix) {
  if (coverage.Empty()) {
    return;
  }
  RunPainter painter(pso, pbo, brushOrg, mix);
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  for (const RECTL& clip : ClipRects(pco, SurfaceBounds(pso))) {
    RECTL r = IntersectRect(clip, coverage.box);
    for (LONG y = r.top; y < r.bottom; ++y) {
      // Cells of the row indexed from the clip's left; runs of empty and of
      // covered cells are skipped eight at a time.
      const BYTE* cells = coverage.Row(y) + (r.left - coverage.box.left);
      LONG n = r.right - r.left;
      LONG x = 0;
      auto word = [&](LONG at) {
        uint64_t v;
        std::memcpy(&v, cells + at, sizeof v);
        return v;
      };
      while (x < n) {
        while (x + 8 <= n && word(x) == 0) {
          x += 8;
        }
        while (x < n && !cells[x]) {
          ++x;
        }
        LONG start = x;
        while (x + 8 <= n && ((word(x) - kOnes) & ~word(x) & kHighs) == 0) {
          x += 8;  // no empty cell among the eight
        }
        while (x < n && cells[x]) {
          ++x;
        }
        if (x > start) {
          painter.Run(y, r.left + start, r.left + x);
        }
      }
    }
  }
}

void PaintRects(SURFOBJ* pso,
                CLIPOBJ* pco,
                const std::vector<RECTL>& rects,
                BRUSHOBJ* pbo,
                const POINTL* brushOrg,
                MIX mix) {
  RunPainter painter(pso, pbo, brushOrg, mix);
  for (const RECTL& clip : ClipRects(pco, SurfaceBounds(pso))) {
    for (const RECTL& rect : rects) {
      RECTL r = IntersectRect(clip, rect);
      for (LONG y = r.top; y < r.bottom; ++y) {
        if (r.right > r.left) {
          painter.Run(y, r.left, r.right);
        }
      }
    }
  }
}

}  // namespace plat::engine

using namespace plat::engine;

// --- PATHOBJ and XFORMOBJ -----------------------------------------------------------

extern "C" VOID APIENTRY PATHOBJ_vEnumStart(PATHOBJ* ppo) {
  if (ppo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  reinterpret_cast<Path*>(ppo)->next = 0;
}

extern "C" BOOL APIENTRY PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) {
  if (ppo == nullptr || ppd == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Path* path = reinterpret_cast<Path*>(ppo);
  if (path->next >= path->records.size()) {
    *ppd = {0, 0, nullptr};
    return FALSE;
  }
  const Path::Record& r = path->records[path->next++];
  ppd->flags = r.flags;
  ppd->count = r.count;
  ppd->pptfx = path->points.data() + r.first;
  return path->next < path->records.size();
}

extern "C" VOID APIENTRY PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx) {
  if (prectfx == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  *prectfx = {};
  if (ppo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  const Path* path = reinterpret_cast<const Path*>(ppo);
  if (path->points.empty()) {
    return;
  }
  RECTFX b{path->points[0].x, path->points[0].y, path->points[0].x, path->points[0].y};
  for (const POINTFIX& p : path->points) {
    b.xLeft = std::min(b.xLeft, p.x);
    b.yTop = std::min(b.yTop, p.y);
    b.xRight = std::max(b.xRight, p.x);
    b.yBottom = std::max(b.yBottom, p.y);
  }
  *prectfx = b;
}

extern "C" ULONG APIENTRY XFORMOBJ_iGetXform(XFORMOBJ* pxo, XFORML* pxform) {
  if (pxo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return DDI_ERROR;
  }
  const XFORML& m = reinterpret_cast<Xform*>(pxo)->m;
  if (pxform != nullptr) {
    *pxform = m;
  }
  if (m.eM12 != 0 || m.eM21 != 0) {
    return GX_GENERAL;
  }
  if (m.eM11 != 1 || m.eM22 != 1) {
    return GX_SCALE;
  }
  return (m.eDx != 0 || m.eDy != 0) ? GX_OFFSET : GX_IDENTITY;
}

extern "C" BOOL APIENTRY
XFORMOBJ_bApplyXform(XFORMOBJ* pxo, ULONG iMode, ULONG cPoints, PVOID pvIn, PVOID pvOut) {
  if (pxo == nullptr || pvIn == nullptr || pvOut == nullptr || iMode > XF_INV_FXTOL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const XFORML& m = reinterpret_cast<Xform*>(pxo)->m;
  double a = m.eM11, b = m.eM12, c = m.eM21, d = m.eM22, dx = m.eDx, dy = m.eDy;
  bool inverse = iMode == XF_INV_LTOL || iMode == XF_INV_FXTOL;
  if (inverse) {
    double det = a * d - b * c;
    if (det == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    double idx = -(dx * ia + dy * ic), idy = -(dx * ib + dy * id);
    a = ia, b = ib, c = ic, d = id, dx = idx, dy = idy;
  }
  // XF_LTOFX: points in, 28.4 out; XF_INV_FXTOL: 28.4 in, points out.
  double inScale = iMode == XF_INV_FXTOL ? 1.0 / 16 : 1.0;
  double outScale = iMode == XF_LTOFX ? 16.0 : 1.0;
  const POINTL* in = static_cast<const POINTL*>(pvIn);
  POINTL* out = static_cast<POINTL*>(pvOut);
  std::vector<POINTL> copy(in, in + cPoints);  // in and out may be the same array
  for (ULONG i = 0; i < cPoints; ++i) {
    double x = copy[i].x * inScale, y = copy[i].y * inScale;
    double tx = (a * x + c * y + dx) * outScale, ty = (b * x + d * y + dy) * outScale;
    out[i] = {LONG(std::lround(std::clamp(tx, -2e9, 2e9))),
              LONG(std::lround(std::clamp(ty, -2e9, 2e9)))};
  }
  return TRUE;
}

// --- Drawing ----------------------------------------------------------------------

extern "C" BOOL APIENTRY EngFillPath(SURFOBJ* pso,
                                     PATHOBJ* ppo,
                                     CLIPOBJ* pco,
                                     BRUSHOBJ* pbo,
                                     POINTL* pptlBrushOrg,
                                     MIX mix,
                                     FLONG flOptions) {
  if (!IsBitmapSurface(pso) || !ValidPath(ppo) || pbo == nullptr || !ValidMix(mix)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL box = DrawBox(pso, pco, PathBox(ppo, 0));
  if (box.right <= box.left || box.bottom <= box.top) {
    return TRUE;
  }
  Coverage coverage = FillMask(ppo, flOptions, box);
  if (coverage.Empty()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  PaintCoverage(pso, pco, coverage, pbo, pptlBrushOrg, mix);
  return TRUE;
}

extern "C" BOOL APIENTRY EngStrokePath(SURFOBJ* pso,
                                       PATHOBJ* ppo,
                                       CLIPOBJ* pco,
                                       XFORMOBJ* pxo,
                                       BRUSHOBJ* pbo,
                                       POINTL* pptlBrushOrg,
                                       LINEATTRS* plineattrs,
                                       MIX mix) {
  if (!IsBitmapSurface(pso) || !ValidPath(ppo) || pbo == nullptr || plineattrs == nullptr ||
      !ValidMix(mix)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Coverage coverage = Stroke(pso, ppo, pco, pxo, *plineattrs);
  PaintCoverage(pso, pco, coverage, pbo, pptlBrushOrg, mix);
  return TRUE;
}

extern "C" BOOL APIENTRY EngStrokeAndFillPath(SURFOBJ* pso,
                                              PATHOBJ* ppo,
                                              CLIPOBJ* pco,
                                              XFORMOBJ* pxo,
                                              BRUSHOBJ* pboStroke,
                                              LINEATTRS* plineattrs,
                                              BRUSHOBJ* pboFill,
                                              POINTL* pptlBrushOrg,
                                              MIX mixFill,
                                              FLONG flOptions) {
  if (!IsBitmapSurface(pso) || !ValidPath(ppo) || pboStroke == nullptr || pboFill == nullptr ||
      plineattrs == nullptr || !ValidMix(mixFill)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The interior first, then the outline over it with the same foreground
  // operation.
  if (!EngFillPath(pso, ppo, pco, pboFill, pptlBrushOrg, mixFill, flOptions)) {
    return FALSE;
  }
  MIX strokeMix = (mixFill & 0xFF) | (mixFill & 0xFF) << 8;
  return EngStrokePath(pso, ppo, pco, pxo, pboStroke, pptlBrushOrg, plineattrs, strokeMix);
}

extern "C" BOOL APIENTRY EngLineTo(SURFOBJ* pso,
                                   CLIPOBJ* pco,
                                   BRUSHOBJ* pbo,
                                   LONG x1,
                                   LONG y1,
                                   LONG x2,
                                   LONG y2,
                                   RECTL* prclBounds,
                                   MIX mix) {
  if (!IsBitmapSurface(pso) || pbo == nullptr || !ValidMix(mix)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL shape{std::min(x1, x2) - 1, std::min(y1, y2) - 1, std::max(x1, x2) + 2,
              std::max(y1, y2) + 2};
  RECTL box = DrawBox(pso, pco, shape);
  if (box.right <= box.left || box.bottom <= box.top) {
    return TRUE;
  }
  LINEATTRS la{};
  CosmeticPlotter plotter(box, &la, FindDevice(pso->hdev));
  auto fix = [](LONG v) {
    return FIX(std::clamp<int64_t>(int64_t(v) * 16, -(1ll << 31), (1ll << 31) - 1));
  };
  plotter.Segment({fix(x1), fix(y1)}, {fix(x2), fix(y2)});
  PaintCoverage(pso, pco, plotter.Result(), pbo, nullptr, mix);
  return TRUE;
}

extern "C" BOOL APIENTRY
EngPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
  if (!IsBitmapSurface(pso) || pbo == nullptr || !ValidMix(mix)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PaintRects(pso, pco, {SurfaceBounds(pso)}, pbo, pptlBrushOrg, mix);
  return TRUE;
}
