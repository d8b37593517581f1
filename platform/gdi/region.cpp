// Region arithmetic: both operands cut into the same horizontal bands, each
// band's spans combined by sweeping their edges, equal neighbouring bands
// merged again.
#include "gdi/region.h"

#include <algorithm>

namespace plat::gdi {
namespace {

struct Span {
  LONG left, right;
};

// The spans of a region within the band [top, bottom); the region's bands
// never straddle a band boundary of the combination.
std::vector<Span> SpansIn(const std::vector<RECT>& rects, LONG top, LONG bottom) {
  std::vector<Span> spans;
  for (const RECT& r : rects) {
    if (r.top <= top && r.bottom >= bottom) {
      spans.push_back({r.left, r.right});
    }
  }
  std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.left < b.left; });
  return spans;
}

// Only the left edge of each interval between neighbouring x edges is tested. No span edge lies
// inside such an interval, so that one point decides the whole interval.
bool Inside(const std::vector<Span>& spans, LONG x) {
  for (const Span& s : spans) {
    if (x >= s.left && x < s.right) {
      return true;
    }
  }
  return false;
}

bool Keep(bool a, bool b, int mode) {
  switch (mode) {
    case RGN_AND:
      return a && b;
    case RGN_OR:
      return a || b;
    case RGN_XOR:
      return a != b;
    case RGN_DIFF:
      return a && !b;
    default:
      // Unknown modes keep the first operand unchanged.
      return a;
  }
}

// Example for RGN_OR of {0,0,10,10} and {5,5,15,15}: ys are 0,5,10,15. The bands give {0,0,10,5},
// then {0,5,15,10} (three intervals merged), then {5,10,15,15}. No two neighbouring bands are
// equal, so all three rectangles stay.
std::vector<RECT> Build(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode) {
  std::vector<LONG> ys;
  for (const auto* set : {&a, &b}) {
    for (const RECT& r : *set) {
      // Empty rectangles are skipped so they add no band edges.
      if (r.left < r.right && r.top < r.bottom) {
        ys.push_back(r.top);
        ys.push_back(r.bottom);
      }
    }
  }
  std::sort(ys.begin(), ys.end());
  // Duplicate edges would create zero-height bands.
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<RECT> out;
  // Only meaningful while out is non-empty; an empty band leaves it pointing at the last band
  // written.
  size_t previousBand = 0;  // first rectangle of the band before this one
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    LONG top = ys[i], bottom = ys[i + 1];
    std::vector<Span> sa = SpansIn(a, top, bottom), sb = SpansIn(b, top, bottom);
    std::vector<LONG> xs;
    for (const auto* spans : {&sa, &sb}) {
      for (const Span& s : *spans) {
        if (s.left < s.right) {
          xs.push_back(s.left);
          xs.push_back(s.right);
        }
      }
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::vector<RECT> band;
    for (size_t j = 0; j + 1 < xs.size(); ++j) {
      if (Keep(Inside(sa, xs[j]), Inside(sb, xs[j]), mode)) {
        // Kept intervals that touch are joined into one maximal span.
        if (!band.empty() && band.back().right == xs[j]) {
          band.back().right = xs[j + 1];
        } else {
          band.push_back({xs[j], top, xs[j + 1], bottom});
        }
      }
    }
    // A band with the same spans as the one right above it extends it.
    size_t bandStart = out.size();
    // bandStart minus previousBand is the previous band's rectangle count. A gap (bottom different
    // from top) or a different count rules out merging.
    bool same = !out.empty() && out.back().bottom == top && bandStart - previousBand == band.size();
    for (size_t k = 0; same && k < band.size(); ++k) {
      same = out[previousBand + k].left == band[k].left &&
             out[previousBand + k].right == band[k].right;
    }
    if (same) {
      // Merging only moves the previous band's bottom down to this band's bottom.
      for (size_t k = previousBand; k < out.size(); ++k) {
        out[k].bottom = bottom;
      }
    } else if (!band.empty()) {
      // An empty band writes nothing, so the next band starts below a gap and cannot merge across
      // it.
      previousBand = out.size();
      out.insert(out.end(), band.begin(), band.end());
    }
  }
  return out;
}

}  // namespace

Region::Region(const RECT& r) {
  if (r.left < r.right && r.top < r.bottom) {
    rects_.push_back(r);
  }
}

Region Region::FromRects(const std::vector<RECT>& rects) {
  Region r;
  // Combining with an empty second operand turns overlapping or empty input into the banded form.
  r.rects_ = Build(rects, {}, RGN_OR);
  return r;
}

int Region::Complexity() const {
  return rects_.empty() ? NULLREGION : rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RECT Region::Bounds() const {
  if (rects_.empty()) {
    // An empty region reports a zero rectangle.
    return {0, 0, 0, 0};
  }
  RECT b = rects_.front();
  for (const RECT& r : rects_) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

bool Region::Contains(int x, int y) const {
  for (const RECT& r : rects_) {
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
      return true;
    }
  }
  return false;
}

void Region::Offset(int dx, int dy) {
  for (RECT& r : rects_) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
  }
}

// Rectangles are compared in order, which relies on both sides being in the sorted, merged form
// that Build produces.
bool Region::operator==(const Region& o) const {
  if (rects_.size() != o.rects_.size()) {
    return false;
  }
  for (size_t i = 0; i < rects_.size(); ++i) {
    const RECT &a = rects_[i], &b = o.rects_[i];
    if (a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom) {
      return false;
    }
  }
  return true;
}

Region Region::Combine(const Region& a, const Region& b, int mode) {
  Region r;
  // RGN_COPY copies a without building and ignores b.
  r.rects_ = mode == RGN_COPY ? a.rects_ : Build(a.rects_, b.rects_, mode);
  return r;
}

}  // namespace plat::gdi
