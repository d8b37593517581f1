// A page as an application draws it: filled and stroked paths, clips and
// images in device pixels, in drawing order. The PDF source turns a page's
// content into these calls (flattening into images what they cannot say:
// shadings, transparency, soft masks, blend modes, patterns), and the print
// road turns them into GDI calls on the printer's device context. Neither
// side knows the other's library.
#pragma once

#include <cstdint>
#include <vector>

namespace xlprint {

// A path in device pixels: figures of lines and cubic Béziers.
struct PagePath {
  enum class Op : uint8_t { kMove, kLine, kCurve, kClose };
  std::vector<Op> ops;
  std::vector<double> xy;  // kMove, kLine: one point; kCurve: three; kClose: none

  void MoveTo(double x, double y) { Add(Op::kMove, {x, y}); }
  void LineTo(double x, double y) { Add(Op::kLine, {x, y}); }
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    Add(Op::kCurve, {x1, y1, x2, y2, x3, y3});
  }
  void Close() { ops.push_back(Op::kClose); }
  bool empty() const { return ops.empty(); }

 private:
  void Add(Op op, std::initializer_list<double> points) {
    ops.push_back(op);
    xy.insert(xy.end(), points);
  }
};

struct PageColor {
  uint8_t r = 0, g = 0, b = 0;
};

enum class LineCap : uint8_t { kButt, kRound, kSquare };
enum class LineJoin : uint8_t { kMiter, kRound, kBevel };

struct PageStroke {
  double width = 1;  // device pixels
  LineCap cap = LineCap::kButt;
  LineJoin join = LineJoin::kMiter;
  double miterLimit = 10;
  std::vector<double> dashes;  // on, off, ... in device pixels; empty: solid
};

// RGB pixels, rows top-down, packed.
struct PageImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

class PageDrawing {
 public:
  virtual ~PageDrawing() = default;
  virtual void FillPath(const PagePath& path, bool evenOdd, PageColor color) = 0;
  virtual void StrokePath(const PagePath& path, const PageStroke& stroke, PageColor color) = 0;
  // Everything until the matching PopClip is clipped by the path as well.
  virtual void PushClip(const PagePath& path, bool evenOdd) = 0;
  virtual void PopClip() = 0;
  // The image stretched over the device rectangle [x0, x1) x [y0, y1).
  virtual void Image(const PageImage& image, int x0, int y0, int x1, int y1) = 0;
};

}  // namespace xlprint
