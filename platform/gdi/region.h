// Regions as the platform keeps them: non-overlapping rectangles in bands
// (rows of equal top and bottom, sorted by top then left, right and bottom
// exclusive), combined with the five RGN_* operations.
#pragma once

#include <windows.h>

#include <vector>

namespace plat::gdi {

class Region {
 public:
  Region() = default;
  explicit Region(const RECT& r);
  // Any rectangles (they may overlap or be empty): their union.
  static Region FromRects(const std::vector<RECT>& rects);

  const std::vector<RECT>& Rects() const { return rects_; }
  bool Empty() const { return rects_.empty(); }
  // NULLREGION, SIMPLEREGION or COMPLEXREGION.
  int Complexity() const;
  RECT Bounds() const;
  bool Contains(int x, int y) const;
  void Offset(int dx, int dy);
  bool operator==(const Region& o) const;

  // RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF (a without b), RGN_COPY (a).
  static Region Combine(const Region& a, const Region& b, int mode);

 private:
  std::vector<RECT> rects_;
};

}  // namespace plat::gdi
