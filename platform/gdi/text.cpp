// Font realization and text layout for device contexts.
#include "gdi/text.h"

#include <errhandlingapi.h>
#include <winerror.h>

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <tuple>

namespace plat::gdi {
namespace {

// Realized instances are kept by face and transform, so that every band and
// every call of a page shares one glyph cache.
std::shared_ptr<fonts::Instance> CachedInstance(const std::shared_ptr<const fonts::Face>& face,
                                                const fonts::Transform& t) {
  using Key = std::tuple<uint32_t, double, double, double, double>;
  static std::mutex lock;
  static auto* cache = new std::map<Key, std::weak_ptr<fonts::Instance>>;
  Key key{face->Info().uniq, t.m11, t.m12, t.m21, t.m22};
  std::lock_guard guard(lock);
  if (auto it = cache->find(key); it != cache->end()) {
    if (auto kept = it->second.lock()) {
      return kept;
    }
  }
  auto instance = face->Realize(t);
  if (instance) {
    if (cache->size() > 4096) {
      std::erase_if(*cache, [](const auto& e) { return e.second.expired(); });
    }
    (*cache)[key] = instance;
  }
  return instance;
}

}  // namespace

bool RealizeFont(const LOGFONTW& lf, const DcState& state, POINT dpi, RealizedFont* out) {
  auto face = fonts::MatchFont(lf);
  if (!face) {
    return false;
  }
  const fonts::FaceInfo& info = face->Info();
  Matrix device = state.DeviceTransform();
  // Logical units per device pixel along y, for sizes given in points.
  double yScale = std::hypot(device.m21, device.m22);
  if (yScale == 0 || !std::isfinite(yScale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  double em;
  if (lf.lfHeight < 0) {
    em = -double(lf.lfHeight);  // character height: the em itself
  } else if (lf.lfHeight > 0) {
    // Cell height: ascent and descent together.
    em = double(lf.lfHeight) * info.unitsPerEm / std::max(1, info.ascender + info.descender);
  } else {
    em = dpi.y / 6.0 / yScale;  // the platform's default: 12 points
  }
  double width = 1.0;
  if (lf.lfWidth != 0 && info.avgCharWidth > 0) {
    width = std::fabs(double(lf.lfWidth)) / (em * info.avgCharWidth / info.unitsPerEm);
  }
  // The em's up is the logical direction that shows as up on the page, so
  // that text stands upright in the mapping modes whose y grows upwards.
  Matrix page = state.PageTransform();
  double up = page.m22 > 0 ? -1.0 : 1.0;
  // Counter-clockwise as seen on the page: the baseline turned from x
  // towards up, the em's up perpendicular to it.
  double angle = lf.lfEscapement / 10.0 * std::numbers::pi / 180.0;
  double c = std::cos(angle), sn = std::sin(angle);
  Matrix em2l;
  em2l.m11 = em * width * c;
  em2l.m12 = em * width * sn * up;
  em2l.m21 = -em * sn;
  em2l.m22 = em * c * up;
  Matrix linear = device;
  linear.dx = linear.dy = 0;
  Matrix em2d = Then(em2l, linear);
  fonts::Transform t{em2d.m11, em2d.m12, em2d.m21, em2d.m22};
  auto instance = CachedInstance(face, t);
  if (!instance) {
    return false;
  }
  out->face = std::move(face);
  out->instance = std::move(instance);
  out->emToDevice = t;
  out->emToLogical = em2l;
  out->emLogical = em;
  out->emPixels = std::hypot(t.m21, t.m22);
  return true;
}

INT LogicalAdvance(const RealizedFont& font, uint32_t glyph) {
  // The advance along the em's x axis, in logical units.
  double design = font.face->DesignAdvance(glyph) / double(font.face->Info().unitsPerEm);
  double length = std::hypot(font.emToLogical.m11, font.emToLogical.m12);
  return INT(std::lround(design * length));
}

void LayoutText(const RealizedFont& font,
                const DcState& state,
                POINT reference,
                UINT options,
                const WCHAR* text,
                UINT count,
                const INT* spacing,
                TextRun* run) {
  run->glyphs.resize(count);
  run->dx.clear();
  bool pdy = (options & ETO_PDY) != 0;
  for (UINT i = 0; i < count; ++i) {
    run->glyphs[i] =
        (options & ETO_GLYPH_INDEX) ? uint32_t(text[i]) : font.face->GlyphIndex(char32_t(text[i]));
  }
  for (UINT i = 0; i < count; ++i) {
    if (spacing != nullptr) {
      run->dx.push_back(spacing[pdy ? 2 * i : i]);
      if (pdy) {
        run->dx.push_back(spacing[2 * i + 1]);
      }
    } else {
      run->dx.push_back(LogicalAdvance(font, run->glyphs[i]));
      if (pdy) {
        run->dx.push_back(0);
      }
    }
  }
  // Unit vectors of the baseline and of "up" in logical space.
  double bx = font.emToLogical.m11, by = font.emToLogical.m12;
  double bl = std::hypot(bx, by);
  bx /= bl;
  by /= bl;
  double ux = font.emToLogical.m21 / font.emLogical, uy = font.emToLogical.m22 / font.emLogical;
  // Spacing runs along the baseline; ETO_PDY's second value along logical y.
  double totalX = 0, totalY = 0;
  std::vector<double> offX(count), offY(count);
  for (UINT i = 0; i < count; ++i) {
    offX[i] = totalX;
    offY[i] = totalY;
    double d = run->dx[pdy ? 2 * i : i];
    totalX += d * bx;
    totalY += d * by;
    if (pdy) {
      totalX += run->dx[2 * i + 1] * ux;
      totalY += run->dx[2 * i + 1] * uy;
    }
  }
  run->advanceX = totalX;
  run->advanceY = totalY;
  // Alignment moves the reference point along the baseline and along up.
  const fonts::FaceInfo& info = font.face->Info();
  double shiftX = 0, shiftY = 0;
  UINT h = state.textAlign & TA_CENTER, v = state.textAlign & TA_BASELINE;
  if (h == TA_RIGHT) {
    shiftX -= totalX;
    shiftY -= totalY;
  } else if (h == TA_CENTER) {
    shiftX -= totalX / 2;
    shiftY -= totalY / 2;
  }
  double ascent = font.emLogical * info.ascender / info.unitsPerEm;
  double descent = font.emLogical * info.descender / info.unitsPerEm;
  if (v == TA_TOP) {
    shiftX -= ux * ascent;
    shiftY -= uy * ascent;
  } else if (v == TA_BOTTOM) {
    shiftX += ux * descent;
    shiftY += uy * descent;
  }
  Matrix device = state.DeviceTransform();
  run->originX.resize(count);
  run->originY.resize(count);
  for (UINT i = 0; i < count; ++i) {
    device.Apply(reference.x + shiftX + offX[i], reference.y + shiftY + offY[i], &run->originX[i],
                 &run->originY[i]);
  }
}

}  // namespace plat::gdi
