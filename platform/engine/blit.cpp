// The engine's drawing on bitmap surfaces: bit-block transfers with the 256
// raster operations (ROP4: a foreground and a background ROP3 chosen by a
// mask), copies and stretches with colour translation, clipped by a CLIPOBJ.
// Pixels are handled as values of the target's format; a source pixel is
// translated into that format first.
#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "engine/engine_internal.h"

namespace plat::engine {
namespace {

// Only memory bitmaps of a known pixel format can be drawn on directly; device-managed surfaces
// and unknown formats are rejected.
bool IsBitmap(const SURFOBJ* so) {
  return so != nullptr && so->iType == STYPE_BITMAP && so->pvScan0 != nullptr &&
         BitsPerPixel(so->iBitmapFormat) != 0;
}

// The whole surface as a half-open rectangle from the origin.
RECTL Bounds(const SURFOBJ* so) {
  return {0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy};
}

// The result is never inverted: disjoint inputs collapse to zero width or height, so Empty reports
// them. For example, {0,0,10,10} and {20,0,30,10} give left 20 and right 10, which becomes
// {20,0,20,10}.
RECTL Intersect(const RECTL& a, const RECTL& b) {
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

// Rectangles are half-open, so equal edges mean no pixels.
bool Empty(const RECTL& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// The low bpp bits of a pixel value, for example 0xFFFF for 16 bpp; 32 bpp is handled apart
// because shifting 1u by 32 is undefined.
ULONG PixelMask(const SURFOBJ* so) {
  ULONG bpp = BitsPerPixel(so->iBitmapFormat);
  return bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
}

// A null translation leaves the pixel as it is; any other XLATEOBJ is taken to be the one embedded
// in this engine's Xlate.
ULONG TranslateWith(XLATEOBJ* pxlo, ULONG pixel) {
  if (pxlo == nullptr) {
    return pixel;
  }
  return reinterpret_cast<Xlate*>(pxlo)->Translate(pixel);
}

// Whether a ROP3 reads the source, the pattern.
bool UsesSource(ULONG rop3) {
  // Compares each result bit with the bit whose index differs only in S (value 2). With 0xCC:
  // 0xCC>>2 is 0x33, xor 0xCC gives 0xFF, and masking with 0x33 leaves 0x33, so the source is
  // used. With 0xF0 the masked value is 0, so it is not.
  return ((rop3 >> 2 ^ rop3) & 0x33) != 0;
}
bool UsesPattern(ULONG rop3) {
  // Compares each bit with the one whose index differs only in P (value 4). With 0xF0: 0x0F xor
  // 0xF0 masked with 0x0F gives 0x0F, so the pattern is used. With 0xCC: 0x0C xor 0xCC is 0xC0,
  // which masks to 0.
  return ((rop3 >> 4 ^ rop3) & 0x0F) != 0;
}

// How a plain source copy between 24- and 32-bit surfaces moves bytes: each
// target byte is one source byte or zero. This holds for no translation (the
// value is copied as it is, cut or widened with zeros) and for translations
// between palettes whose channels are whole bytes (BGR, RGB, bitfields of
// 0xFF masks), where a translation only moves the channel bytes and the
// target's other bits stay zero.
struct ByteMap {
  // Bytes per pixel: always 3 or 4 once CopyByteMap has succeeded.
  int sourceBytes = 0;
  int targetBytes = 0;
  int from[4] = {-1, -1, -1, -1};  // the source byte of each target byte, -1 for zero
};

// The byte of a pixel value of the given size that holds each of red, green
// and blue, when every channel is a whole byte inside the pixel.
bool ChannelBytes(const Palette& p, int bytes, int at[3]) {
  switch (p.mode) {
    case PAL_BGR:
      at[0] = 2, at[1] = 1, at[2] = 0;
      return true;
    case PAL_RGB:
      at[0] = 0, at[1] = 1, at[2] = 2;
      return true;
    case PAL_BITFIELDS:
      for (int c = 0; c < 3; ++c) {
        ULONG m = p.masks[c];
        int shift = m == 0 ? -1 : __builtin_ctz(m);
        if (shift < 0 || shift % 8 != 0 || m != 0xFFu << shift || shift / 8 >= bytes) {
          return false;
        }
        at[c] = shift / 8;
      }
      return true;
    default:
      return false;
  }
}

// Succeeds only for 24/32-bit pairs. Without translation the bytes map to themselves and widened
// ones are zero: 24→32 gives from = {0,1,2,-1}. Otherwise each target channel byte takes its
// source channel byte, for example 32-bit BGR to 24-bit RGB gives {2,1,0}. Target bytes holding no
// channel keep -1 from the default-constructed map. A translation table (indexed source) cannot be
// expressed as byte moves.
bool CopyByteMap(const SURFOBJ* src, const SURFOBJ* trg, XLATEOBJ* pxlo, ByteMap* map) {
  ULONG sbpp = BitsPerPixel(src->iBitmapFormat), tbpp = BitsPerPixel(trg->iBitmapFormat);
  if ((sbpp != 24 && sbpp != 32) || (tbpp != 24 && tbpp != 32)) {
    return false;
  }
  map->sourceBytes = int(sbpp / 8);
  map->targetBytes = int(tbpp / 8);
  if (pxlo == nullptr || (pxlo->flXlate & XO_TRIVIAL)) {
    for (int k = 0; k < map->targetBytes; ++k) {
      map->from[k] = k < map->sourceBytes ? k : -1;
    }
    return true;
  }
  const Xlate* x = reinterpret_cast<const Xlate*>(pxlo);
  int s[3], t[3];
  if (!x->table.empty() || !ChannelBytes(x->source, map->sourceBytes, s) ||
      !ChannelBytes(x->target, map->targetBytes, t)) {
    return false;
  }
  for (int c = 0; c < 3; ++c) {
    map->from[t[c]] = s[c];
  }
  return true;
}

template <int SB, int TB>
void MapRow(const BYTE* in, BYTE* out, LONG count, const ByteMap& map) {
  const int f0 = map.from[0], f1 = map.from[1], f2 = map.from[2], f3 = map.from[3];
  for (LONG i = 0; i < count; ++i, in += SB, out += TB) {
    out[0] = f0 < 0 ? 0 : in[f0];
    out[1] = f1 < 0 ? 0 : in[f1];
    out[2] = f2 < 0 ? 0 : in[f2];
    if constexpr (TB == 4) {
      out[3] = f3 < 0 ? 0 : in[f3];
    }
  }
}

// One row of count pixels through the map.
void CopyRow(const BYTE* in, BYTE* out, LONG count, const ByteMap& map) {
  // Same size with every byte mapped to itself is a plain copy, done with one memcpy for the row.
  bool identity = map.sourceBytes == map.targetBytes;
  for (int k = 0; k < map.targetBytes && identity; ++k) {
    identity = map.from[k] == k;
  }
  if (identity) {
    std::memcpy(out, in, size_t(count) * map.targetBytes);
  } else if (map.sourceBytes == 3) {
    map.targetBytes == 3 ? MapRow<3, 3>(in, out, count, map) : MapRow<3, 4>(in, out, count, map);
  } else {
    map.targetBytes == 3 ? MapRow<4, 3>(in, out, count, map) : MapRow<4, 4>(in, out, count, map);
  }
}

}  // namespace

// The result of a ROP3 on pattern, source and destination bits: bit i of the
// code is the result where (P, S, D) read as the three bits of i.
ULONG Rop3(ULONG rop3, ULONG p, ULONG s, ULONG d) {
  // Each set bit i of the code adds the minterm of P, S and D selected by i, computed on all 32
  // bits at once. For 0xCC the set bits 2, 3, 6 and 7 all have S true, and their sum reduces to s.
  // Complemented terms set bits above the pixel's width, which callers mask off.
  ULONG r = 0;
  for (ULONG i = 0; i < 8; ++i) {
    if (rop3 & (1u << i)) {
      r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
  }
  return r;
}

// Identical palettes give a trivial translation. An indexed source gets a table holding the target
// value of each entry's low 24 RGB bits, and xo.pulXlate points into that table's storage. A
// two-entry indexed target also gets XO_TO_MONO, added to whichever flags were set.
Xlate::Xlate(const Palette& from, const Palette& to) : source(from), target(to) {
  xo.iSrcType = USHORT(from.mode);
  xo.iDstType = USHORT(to.mode);
  if (from.SameAs(to)) {
    xo.flXlate = XO_TRIVIAL;
  } else if (from.mode == PAL_INDEXED) {
    for (ULONG entry : from.entries) {
      table.push_back(to.FromRgb(entry & 0xFFFFFF));
    }
    xo.flXlate = XO_TABLE;
    xo.cEntries = ULONG(table.size());
    xo.pulXlate = table.data();
  }
  if (to.mode == PAL_INDEXED && to.entries.size() == 2) {
    xo.flXlate |= XO_TO_MONO;
  }
}

// Trivial passes through, a table index past the end gives 0, and every other pair goes through
// RGB.
ULONG Xlate::Translate(ULONG pixel) const {
  if (xo.flXlate & XO_TRIVIAL) {
    return pixel;
  }
  if (!table.empty()) {
    return pixel < table.size() ? table[pixel] : 0;
  }
  return target.FromRgb(source.ToRgb(pixel));
}

namespace {

// A complex region's iUniq: the same rectangles always get the same nonzero
// value and different ones different values, so that a driver can tell
// that a clip has not changed since it last saw it.
ULONG RegionUniq(const std::vector<RECTL>& rects) {
  // Orders rectangle lists lexicographically by (left, top, right, bottom) so they can key the
  // map.
  struct Less {
    bool operator()(const std::vector<RECTL>& a, const std::vector<RECTL>& b) const {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](const RECTL& x, const RECTL& y) {
                                            return std::tie(x.left, x.top, x.right, x.bottom) <
                                                   std::tie(y.left, y.top, y.right, y.bottom);
                                          });
    }
  };
  // The map, counter and mutex are shared by every caller in the process, so each access happens
  // under the lock.
  static std::mutex lock;
  static std::map<std::vector<RECTL>, ULONG, Less> ids;
  static ULONG next = 0;
  std::lock_guard<std::mutex> hold(lock);
  if (ids.size() >= 65536) {
    ids.clear();  // forgotten regions get new values when they come back
  }
  // Only a list not seen before gets a new value. The counter wraps from 0xFFFFFFFF to 1, so 0 is
  // never handed out.
  auto [it, added] = ids.emplace(rects, 0);
  if (added) {
    next = next == 0xFFFFFFFF ? 1 : next + 1;
    it->second = next;
  }
  return it->second;
}

}  // namespace

// A trivial clip: the whole surface is drawable and no rectangles are stored.
Clip::Clip() {
  co.iDComplexity = DC_TRIVIAL;
  co.iFComplexity = FC_RECT;
  co.iMode = TC_RECTANGLES;
}

Clip::Clip(const std::vector<RECTL>& region, const RECTL& bounds) {
  co.iMode = TC_RECTANGLES;
  // The box starts inverted (left at bounds.right and so on), so the first kept part sets it
  // entirely and later parts only widen it.
  RECTL box{bounds.right, bounds.bottom, bounds.left, bounds.top};
  for (const RECTL& r : region) {
    RECTL part = Intersect(r, bounds);
    if (!Empty(part)) {
      rects.push_back(part);
      box = {std::min(box.left, part.left), std::min(box.top, part.top),
             std::max(box.right, part.right), std::max(box.bottom, part.bottom)};
    }
  }
  // With no visible part the bounds become an empty box at the top-left of bounds.
  if (rects.empty()) {
    box = {bounds.left, bounds.top, bounds.left, bounds.top};
  }
  co.rclBounds = box;
  // One part gives DC_RECT; zero or several give DC_COMPLEX. FC is FC_RECT up to 1 part, FC_RECT4
  // up to 4 and FC_COMPLEX beyond; only complex clips get an iUniq, others keep 0.
  co.iDComplexity = rects.size() == 1 ? DC_RECT : DC_COMPLEX;
  co.iFComplexity = rects.size() <= 1 ? FC_RECT : (rects.size() <= 4 ? FC_RECT4 : FC_COMPLEX);
  co.iUniq = co.iDComplexity == DC_COMPLEX ? RegionUniq(rects) : 0;
}

// A null or trivial clip gives the whole surface, and a rectangle clip gives its bounds cut to the
// surface. A complex clip is read as this engine's Clip, and its cut rectangles may be empty;
// callers skip those.
std::vector<RECTL> ClipRects(CLIPOBJ* pco, const RECTL& surfaceBounds) {
  if (pco == nullptr || pco->iDComplexity == DC_TRIVIAL) {
    return {surfaceBounds};
  }
  if (pco->iDComplexity == DC_RECT) {
    return {Intersect(pco->rclBounds, surfaceBounds)};
  }
  std::vector<RECTL> out;
  for (const RECTL& r : reinterpret_cast<Clip*>(pco)->rects) {
    out.push_back(Intersect(r, surfaceBounds));
  }
  return out;
}

}  // namespace plat::engine

using namespace plat::engine;

// Validates what the ROP4 needs and cuts the target to the surface, source and mask. It then takes
// one of three paths: byte-moving copies, same-format copies and solid fills row by row, or a
// general per-pixel Rop3 loop. Every path visits each clip rectangle in turn.
extern "C" BOOL APIENTRY EngBitBlt(SURFOBJ* psoTrg,
                                   SURFOBJ* psoSrc,
                                   SURFOBJ* psoMask,
                                   CLIPOBJ* pco,
                                   XLATEOBJ* pxlo,
                                   RECTL* prclTrg,
                                   POINTL* pptlSrc,
                                   POINTL* pptlMask,
                                   BRUSHOBJ* pbo,
                                   POINTL* pptlBrush,
                                   ROP4 rop4) {
  // The low byte is the ROP3 used where the mask is set, the next byte the one used where it is
  // clear.
  ULONG fore = rop4 & 0xFF;
  ULONG back = rop4 >> 8 & 0xFF;
  bool needSource = UsesSource(fore) || UsesSource(back);
  bool needPattern = UsesPattern(fore) || UsesPattern(back);
  // A mask matters only when the two ROP3s differ: 0xCCCC needs none, 0xAACC does.
  bool needMask = fore != back;
  if (!IsBitmap(psoTrg) || prclTrg == nullptr ||
      (needSource && (!IsBitmap(psoSrc) || pptlSrc == nullptr)) ||
      (needPattern && pbo == nullptr) ||
      (needMask &&
       (psoMask == nullptr || psoMask->iBitmapFormat != BMF_1BPP || !IsBitmap(psoMask)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A pattern brush is read pixel by pixel from its tiles.
  const Brush* patternBrush =
      needPattern && pbo->iSolidColor == 0xFFFFFFFF ? reinterpret_cast<const Brush*>(pbo) : nullptr;
  if (patternBrush != nullptr && (patternBrush->width <= 0 || patternBrush->height <= 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // not a brush of this engine
    return FALSE;
  }
  POINTL brushOrg = pptlBrush ? *pptlBrush : POINTL{0, 0};
  // Inverted target rectangles are normalised, and prclTrg is repointed at the copy so every later
  // source, mask and brush offset uses the normalised corner.
  RECTL trg = *prclTrg;
  if (trg.left > trg.right) {
    std::swap(trg.left, trg.right);
  }
  if (trg.top > trg.bottom) {
    std::swap(trg.top, trg.bottom);
  }
  prclTrg = &trg;
  RECTL target = Intersect(trg, Bounds(psoTrg));
  if (needSource) {
    // Only the part whose source lies inside the source surface is drawn.
    RECTL fromSource{prclTrg->left + (0 - pptlSrc->x), prclTrg->top + (0 - pptlSrc->y),
                     prclTrg->left + (psoSrc->sizlBitmap.cx - pptlSrc->x),
                     prclTrg->top + (psoSrc->sizlBitmap.cy - pptlSrc->y)};
    target = Intersect(target, fromSource);
  }
  if (needMask) {
    POINTL m = pptlMask ? *pptlMask : POINTL{0, 0};
    // The same cut for the mask, which lies over the target from pptlMask.
    RECTL fromMask{prclTrg->left - m.x, prclTrg->top - m.y,
                   prclTrg->left + (psoMask->sizlBitmap.cx - m.x),
                   prclTrg->top + (psoMask->sizlBitmap.cy - m.y)};
    target = Intersect(target, fromMask);
  }
  if (Empty(target)) {
    return TRUE;
  }
  ULONG pixelMask = PixelMask(psoTrg);
  // For a pattern brush this value is only a placeholder; the per-pixel loop replaces it from the
  // brush tiles.
  ULONG pattern = needPattern ? pbo->iSolidColor : 0;

  // A plain copy between different 24/32-bit surfaces whose translation only
  // moves bytes: whole rows of each clip rectangle at a time.
  ByteMap map;
  // Rop3 of 0xCC reduces to s, so this is a pure copy. Distinct surfaces cannot overlap, so rows
  // can be written straight from the source.
  if (rop4 == 0xCCCC && psoSrc != psoTrg && CopyByteMap(psoSrc, psoTrg, pxlo, &map)) {
    for (const RECTL& clip : ClipRects(pco, Bounds(psoTrg))) {
      RECTL r = Intersect(clip, target);
      if (Empty(r)) {
        continue;
      }
      // Source column of r.left, found from the target offset as in the fromSource cut.
      LONG sx = pptlSrc->x + (r.left - prclTrg->left);
      for (LONG y = r.top; y < r.bottom; ++y) {
        LONG sy = pptlSrc->y + (y - prclTrg->top);
        const BYTE* in = static_cast<const BYTE*>(psoSrc->pvScan0) +
                         ptrdiff_t(sy) * psoSrc->lDelta + ptrdiff_t(sx) * map.sourceBytes;
        BYTE* out = static_cast<BYTE*>(psoTrg->pvScan0) + ptrdiff_t(y) * psoTrg->lDelta +
                    ptrdiff_t(r.left) * map.targetBytes;
        CopyRow(in, out, r.right - r.left, map);
      }
    }
    return TRUE;
  }

  // Other common cases done a row at a time: a solid fill, and a copy between
  // different surfaces of one format without translation.
  bool trivialXlate = pxlo == nullptr || (pxlo->flXlate & XO_TRIVIAL);
  ULONG bpp = BitsPerPixel(psoTrg->iBitmapFormat);
  // At 8 bpp and above pixels are whole bytes. 0xF0 reduces to p, a solid fill, and the copy needs
  // identical formats with no translation so bytes move unchanged.
  if (!needMask && bpp >= 8 &&
      ((rop4 == 0xF0F0 && patternBrush == nullptr) ||
       (rop4 == 0xCCCC && psoSrc != psoTrg && trivialXlate &&
        psoSrc->iBitmapFormat == psoTrg->iBitmapFormat))) {
    size_t bytes = bpp / 8;
    for (const RECTL& clip : ClipRects(pco, Bounds(psoTrg))) {
      RECTL r = Intersect(clip, target);
      if (Empty(r)) {
        continue;
      }
      size_t span = size_t(r.right - r.left) * bytes;
      for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE* out =
            static_cast<BYTE*>(psoTrg->pvScan0) + ptrdiff_t(y) * psoTrg->lDelta + r.left * bytes;
        if (rop4 == 0xCCCC) {
          LONG sx = pptlSrc->x + (r.left - prclTrg->left);
          LONG sy = pptlSrc->y + (y - prclTrg->top);
          const BYTE* in = static_cast<const BYTE*>(psoSrc->pvScan0) +
                           ptrdiff_t(sy) * psoSrc->lDelta + sx * bytes;
          std::memcpy(out, in, span);
        } else if (bytes == 1 || (bytes == 3 && (pattern & 0xFF) == (pattern >> 8 & 0xFF) &&
                                  (pattern & 0xFF) == (pattern >> 16 & 0xFF))) {
          std::memset(out, int(pattern & 0xFF), span);
        } else {
          // Otherwise the colour is written low byte first into each pixel: a 16-bit 0x1234 is
          // stored as 0x34, 0x12.
          for (size_t i = 0; i < span; i += bytes) {
            for (size_t b = 0; b < bytes; ++b) {
              out[i + b] = BYTE(pattern >> (8 * b));
            }
          }
        }
      }
    }
    return TRUE;
  }

  // The source read before anything is written, so that overlapping copies
  // on one surface see the original pixels.
  LONG width = target.right - target.left;
  LONG height = target.bottom - target.top;
  std::vector<ULONG> source;
  if (needSource) {
    source.resize(size_t(width) * height);
    for (LONG y = 0; y < height; ++y) {
      for (LONG x = 0; x < width; ++x) {
        LONG sx = pptlSrc->x + (target.left + x - prclTrg->left);
        LONG sy = pptlSrc->y + (target.top + y - prclTrg->top);
        source[size_t(y) * width + x] = TranslateWith(pxlo, GetPixel(psoSrc, sx, sy));
      }
    }
  }
  for (const RECTL& clip : ClipRects(pco, Bounds(psoTrg))) {
    RECTL r = Intersect(clip, target);
    for (LONG y = r.top; y < r.bottom; ++y) {
      for (LONG x = r.left; x < r.right; ++x) {
        ULONG rop = fore;
        if (needMask) {
          // A mask pixel that is nonzero selects the foreground ROP3, a zero one the background.
          POINTL m = pptlMask ? *pptlMask : POINTL{0, 0};
          rop =
              GetPixel(psoMask, m.x + (x - prclTrg->left), m.y + (y - prclTrg->top)) ? fore : back;
        }
        ULONG s = needSource ? source[size_t(y - target.top) * width + (x - target.left)] : 0;
        ULONG d = GetPixel(psoTrg, x, y);
        ULONG p = pattern;
        if (patternBrush != nullptr) {
          bool background = false;
          // The brush tile is read at the target pixel relative to the brush origin; its
          // background output is not used here.
          p = patternBrush->PatternAt(x, y, brushOrg, &background);
        }
        // Masking drops the high bits set by complemented terms. At 8 bpp, ROP 0x33 (the bits
        // where S is false) on s = 0x0F gives 0xFFFFFFF0, which is written as 0xF0.
        PutPixel(psoTrg, x, y, Rop3(rop, p, s, d) & pixelMask);
      }
    }
  }
  return TRUE;
}

extern "C" BOOL APIENTRY EngCopyBits(SURFOBJ* psoDest,
                                     SURFOBJ* psoSrc,
                                     CLIPOBJ* pco,
                                     XLATEOBJ* pxlo,
                                     RECTL* prclDest,
                                     POINTL* pptlSrc) {
  // A copy is a bit-block transfer with ROP 0xCCCC (source only), with no mask or brush.
  return EngBitBlt(psoDest, psoSrc, nullptr, pco, pxlo, prclDest, pptlSrc, nullptr, nullptr,
                   nullptr, 0xCCCC);
}

namespace {

// An engine bitmap for one call, deleted with it.
class TempBitmap {
 public:
  // Creates a top-down bitmap of the given size and format and locks its surface; Get returns null
  // if either step failed.
  TempBitmap(LONG w, LONG h, ULONG format) {
    bitmap_ = EngCreateBitmap({w, h}, 0, format, BMF_TOPDOWN, nullptr);
    if (bitmap_ != nullptr) {
      so_ = EngLockSurface(reinterpret_cast<HSURF>(bitmap_));
    }
  }
  // Unlocks before deleting, the reverse of construction. Copying is deleted so the bitmap is
  // released only once.
  ~TempBitmap() {
    if (so_ != nullptr) {
      EngUnlockSurface(so_);
    }
    if (bitmap_ != nullptr) {
      EngDeleteSurface(reinterpret_cast<HSURF>(bitmap_));
    }
  }
  TempBitmap(const TempBitmap&) = delete;
  TempBitmap& operator=(const TempBitmap&) = delete;
  SURFOBJ* Get() const { return so_; }

 private:
  HBITMAP bitmap_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// A stretch with a mask or a raster operation: the visible part of the
// destination is stretched from the source (and the mask from its own
// bitmap, which lies over the source from pptlMask) into bitmaps of its size,
// which are then combined onto the destination with the ROP4.
BOOL StretchThenBlt(SURFOBJ* psoDest,
                    SURFOBJ* psoSrc,
                    SURFOBJ* psoMask,
                    CLIPOBJ* pco,
                    XLATEOBJ* pxlo,
                    RECTL* prclDest,
                    RECTL* prclSrc,
                    POINTL* pptlMask,
                    ULONG iMode,
                    BRUSHOBJ* pbo,
                    ROP4 rop4) {
  // The same mask rule as EngBitBlt: only a ROP4 whose two halves differ needs a 1-bpp mask
  // bitmap.
  bool needMask = (rop4 & 0xFF) != (rop4 >> 8 & 0xFF);
  if (needMask &&
      (psoMask == nullptr || !IsBitmap(psoMask) || psoMask->iBitmapFormat != BMF_1BPP)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL dst = *prclDest;
  if (dst.left > dst.right)
    std::swap(dst.left, dst.right);
  if (dst.top > dst.bottom)
    std::swap(dst.top, dst.bottom);
  RECTL visible = Intersect(dst, Bounds(psoDest));
  if (pco != nullptr && pco->iDComplexity != DC_TRIVIAL) {
    visible = Intersect(visible, pco->rclBounds);
  }
  if (Empty(visible)) {
    return TRUE;
  }
  LONG w = visible.right - visible.left, h = visible.bottom - visible.top;
  // The destination rectangle is left unnormalised, so its inversion and therefore any mirroring
  // is kept, and it is shifted so visible's corner is the temp bitmap's origin. A fully visible
  // {100,50,20,10} becomes {80,40,0,0}.
  RECTL into{prclDest->left - visible.left, prclDest->top - visible.top,
             prclDest->right - visible.left, prclDest->bottom - visible.top};
  // The stretch happens in the destination's format and applies pxlo, so the final blit needs no
  // translation.
  TempBitmap source(w, h, psoDest->iBitmapFormat);
  if (source.Get() == nullptr || !EngStretchBlt(source.Get(), psoSrc, nullptr, nullptr, pxlo,
                                                nullptr, nullptr, &into, prclSrc, nullptr, iMode)) {
    return FALSE;
  }
  std::unique_ptr<TempBitmap> mask;
  if (needMask) {
    POINTL m = pptlMask ? *pptlMask : POINTL{0, 0};
    // Moves the source rectangle so its smaller corner sits at pptlMask, keeping its inversion, so
    // the mask is stretched with the source's geometry. {30,40,10,20} with m = {0,0} gives
    // {20,20,0,0}. COLORONCOLOR keeps picked mask pixels instead of combining them.
    LONG sl = std::min(prclSrc->left, prclSrc->right), st = std::min(prclSrc->top, prclSrc->bottom);
    RECTL maskSrc{prclSrc->left - sl + m.x, prclSrc->top - st + m.y, prclSrc->right - sl + m.x,
                  prclSrc->bottom - st + m.y};
    mask = std::make_unique<TempBitmap>(w, h, BMF_1BPP);
    if (mask->Get() == nullptr ||
        !EngStretchBlt(mask->Get(), psoMask, nullptr, nullptr, nullptr, nullptr, nullptr, &into,
                       &maskSrc, nullptr, COLORONCOLOR)) {
      return FALSE;
    }
  }
  POINTL zero{0, 0};
  // Source, mask and brush origin are all at zero, so temp pixel (0,0) lines up with visible's
  // top-left. An early return above frees the temp bitmaps through their destructors.
  return EngBitBlt(psoDest, source.Get(), mask ? mask->Get() : nullptr, pco, nullptr, &visible,
                   &zero, &zero, pbo, &zero, rop4);
}

}  // namespace

extern "C" BOOL APIENTRY EngStretchBlt(SURFOBJ* psoDest,
                                       SURFOBJ* psoSrc,
                                       SURFOBJ* psoMask,
                                       CLIPOBJ* pco,
                                       XLATEOBJ* pxlo,
                                       COLORADJUSTMENT* pca,
                                       POINTL* pptlHTOrg,
                                       RECTL* prclDest,
                                       RECTL* prclSrc,
                                       POINTL* pptlMask,
                                       ULONG iMode) {
  // The mode must be one of the four stretch modes from BLACKONWHITE to HALFTONE.
  if (!IsBitmap(psoDest) || !IsBitmap(psoSrc) || prclDest == nullptr || prclSrc == nullptr ||
      iMode < BLACKONWHITE || iMode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (psoMask != nullptr) {
    // The source and its mask stretched alike, then combined: the source
    // where the mask is set, the destination left alone elsewhere.
    return StretchThenBlt(psoDest, psoSrc, psoMask, pco, pxlo, prclDest, prclSrc, pptlMask, iMode,
                          nullptr, 0xAACC);
  }
  // Inverted rectangles mirror the image.
  RECTL dst = *prclDest;
  RECTL src = *prclSrc;
  // Mirroring happens when exactly one of the two rectangles is inverted; both inverted cancel
  // out.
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
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) {
    return TRUE;
  }
  // The palettes are used only by HALFTONE, which averages RGB colours. Without pxlo they are the
  // formats' defaults.
  const Palette* from = nullptr;
  const Palette* to = nullptr;
  Palette defaultFrom, defaultTo;
  if (pxlo != nullptr) {
    from = &reinterpret_cast<Xlate*>(pxlo)->source;
    to = &reinterpret_cast<Xlate*>(pxlo)->target;
  } else {
    defaultFrom = DefaultPalette(psoSrc->iBitmapFormat);
    defaultTo = DefaultPalette(psoDest->iBitmapFormat);
    from = &defaultFrom;
    to = &defaultTo;
  }
  RECTL srcBounds = Bounds(psoSrc);
  ULONG pixelMask = PixelMask(psoDest);
  RECTL area = Intersect(dst, Bounds(psoDest));
  if (Empty(area)) {
    return TRUE;
  }

  // The source columns and rows of each destination column and row, worked
  // out once: the pixel under the centre for COLORONCOLOR, else the span
  // [first, last) that the destination step covers, cut at the source's edge
  // (empty where it falls outside).
  bool centre = iMode == COLORONCOLOR;
  // Maps each destination index d in [lo, hi) to source indexes. For a centre pick, a is srcStart
  // + floor((2t+1)·sn / 2dn): shrinking 4 to 2 picks 1 and 3. For a span, it is floor(t·sn/dn) up
  // to the larger of a+1 and ceil((t+1)·sn/dn): shrinking 5 to 2 gives [0,3) and [2,5), and
  // enlarging never gives an empty span. Products use 64 bits.
  auto steps = [&](LONG lo, LONG hi, LONG dstStart, LONG dn, LONG srcStart, LONG sn, bool mirror,
                   LONG edgeLo, LONG edgeHi, std::vector<LONG>* first, std::vector<LONG>* last) {
    first->resize(size_t(hi - lo));
    last->resize(size_t(hi - lo));
    for (LONG d = lo; d < hi; ++d) {
      LONG t = d - dstStart;
      if (mirror)
        t = dn - 1 - t;
      LONG a, b;
      if (centre) {
        a = srcStart + LONG((int64_t(2 * t + 1) * sn) / (2 * dn));
        b = a + 1;
      } else {
        a = srcStart + LONG(int64_t(t) * sn / dn);
        b = srcStart +
            std::max(LONG(int64_t(t) * sn / dn) + 1, LONG((int64_t(t + 1) * sn + dn - 1) / dn));
      }
      a = std::max(a, edgeLo);
      b = std::min(b, edgeHi);
      (*first)[size_t(d - lo)] = a;
      (*last)[size_t(d - lo)] = b > a ? b : a;  // empty: nothing drawn there
    }
  };
  std::vector<LONG> x0, x1, y0, y1;
  steps(area.left, area.right, dst.left, dw, src.left, sw, mirrorX, srcBounds.left, srcBounds.right,
        &x0, &x1);
  steps(area.top, area.bottom, dst.top, dh, src.top, sh, mirrorY, srcBounds.top, srcBounds.bottom,
        &y0, &y1);
  // The union of the columns that are read, started inverted so any nonempty span widens it. If no
  // column reads anything, nothing is drawn.
  LONG colLo = srcBounds.right, colHi = srcBounds.left;
  for (size_t i = 0; i < x0.size(); ++i) {
    if (x1[i] > x0[i]) {
      colLo = std::min(colLo, x0[i]);
      colHi = std::max(colHi, x1[i]);
    }
  }
  if (colHi <= colLo) {
    return TRUE;
  }

  // Source rows translated once into values of the target (colours for
  // HALFTONE, which averages them), two rows kept: a step that covers two
  // rows and the next that starts on the second read each row once.
  ByteMap map;
  // HALFTONE needs RGB colours, not target values, so it never takes the byte path.
  bool byBytes = iMode != HALFTONE && CopyByteMap(psoSrc, psoDest, pxlo, &map);
  size_t cols = size_t(colHi - colLo);
  std::vector<ULONG> rowStore(2 * cols);
  LONG rowTag[2] = {-1, -1};
  bool rowValid[2] = {false, false};
  // Returns a source row in target values (or RGB for HALFTONE), cached in the slot given by row
  // parity so two consecutive rows stay cached together. The cache lasts across clip rectangles.
  // The returned pointer is offset by colLo so it is indexed by absolute source column.
  auto sourceRow = [&](LONG sy) -> const ULONG* {
    int slot = sy & 1;
    ULONG* out = rowStore.data() + slot * cols;
    if (!rowValid[slot] || rowTag[slot] != sy) {
      const BYTE* row = static_cast<const BYTE*>(psoSrc->pvScan0) + ptrdiff_t(sy) * psoSrc->lDelta;
      if (byBytes) {
        const BYTE* in = row + ptrdiff_t(colLo) * map.sourceBytes;
        for (size_t i = 0; i < cols; ++i, in += map.sourceBytes) {
          ULONG v = 0;
          // Target byte k goes into bits 8k of the value, the byte order PutPixel's value uses for
          // the pixel.
          for (int k = 0; k < map.targetBytes; ++k) {
            if (map.from[k] >= 0)
              v |= ULONG(in[map.from[k]]) << (8 * k);
          }
          out[i] = v;
        }
      } else {
        for (size_t i = 0; i < cols; ++i) {
          ULONG v = GetPixel(psoSrc, colLo + LONG(i), sy);
          out[i] = iMode == HALFTONE ? from->ToRgb(v) : TranslateWith(pxlo, v);
        }
      }
      rowTag[slot] = sy;
      rowValid[slot] = true;
    }
    return out - colLo;  // indexed by source column
  };

  std::vector<ULONG> value;
  std::vector<uint64_t> sums;
  // c0 is the clip rectangle's offset into the per-column spans worked out for the whole area.
  for (const RECTL& clip : ClipRects(pco, Bounds(psoDest))) {
    RECTL r = Intersect(clip, area);
    if (Empty(r)) {
      continue;
    }
    size_t n = size_t(r.right - r.left);
    size_t c0 = size_t(r.left - area.left);
    value.assign(n, 0);
    for (LONG y = r.top; y < r.bottom; ++y) {
      size_t ry = size_t(y - area.top);
      // A destination row whose source rows fall outside the source is left undrawn.
      if (y1[ry] <= y0[ry]) {
        continue;
      }
      if (centre) {
        const ULONG* row = sourceRow(y0[ry]);
        for (size_t i = 0; i < n; ++i) {
          value[i] = row[x0[c0 + i]];
        }
      } else if (iMode == HALFTONE) {
        // Area average of the covered source pixels' colours.
        sums.assign(4 * n, 0);
        for (LONG sy = y0[ry]; sy < y1[ry]; ++sy) {
          const ULONG* row = sourceRow(sy);
          for (size_t i = 0; i < n; ++i) {
            uint64_t* acc = &sums[4 * i];
            for (LONG sx = x0[c0 + i]; sx < x1[c0 + i]; ++sx) {
              ULONG rgb = row[sx];
              acc[0] += rgb & 0xFF;
              acc[1] += rgb >> 8 & 0xFF;
              acc[2] += rgb >> 16 & 0xFF;
              ++acc[3];
            }
          }
        }
        for (size_t i = 0; i < n; ++i) {
          const uint64_t* acc = &sums[4 * i];
          uint64_t k = acc[3];
          if (k != 0) {
            ULONG rgb = ULONG((acc[0] + k / 2) / k) | ULONG((acc[1] + k / 2) / k) << 8 |
                        ULONG((acc[2] + k / 2) / k) << 16;
            value[i] = to->FromRgb(rgb);
          }
        }
      } else {
        // Eliminated pixels combined: AND keeps black on white, OR keeps white on black.
        bool keepBlack = iMode == BLACKONWHITE;
        // AND starts from all ones and OR from zero, so the first pixel passes through unchanged;
        // the combination works on translated target values.
        std::fill(value.begin(), value.end(), keepBlack ? 0xFFFFFFFFu : 0);
        for (LONG sy = y0[ry]; sy < y1[ry]; ++sy) {
          const ULONG* row = sourceRow(sy);
          for (size_t i = 0; i < n; ++i) {
            ULONG v = value[i];
            for (LONG sx = x0[c0 + i]; sx < x1[c0 + i]; ++sx) {
              v = keepBlack ? v & row[sx] : v | row[sx];
            }
            value[i] = v;
          }
        }
      }
      for (size_t i = 0; i < n; ++i) {
        // Columns whose source span is empty are left untouched, including those whose HALFTONE
        // count stayed zero.
        if (x1[c0 + i] > x0[c0 + i]) {
          PutPixel(psoDest, r.left + LONG(i), y, value[i] & pixelMask);
        }
      }
    }
  }
  return TRUE;
}

extern "C" BOOL APIENTRY EngStretchBltROP(SURFOBJ* psoDest,
                                          SURFOBJ* psoSrc,
                                          SURFOBJ* psoMask,
                                          CLIPOBJ* pco,
                                          XLATEOBJ* pxlo,
                                          COLORADJUSTMENT* pca,
                                          POINTL* pptlHTOrg,
                                          RECTL* prclDest,
                                          RECTL* prclSrc,
                                          POINTL* pptlMask,
                                          ULONG iMode,
                                          BRUSHOBJ* pbo,
                                          DWORD rop4) {
  // A plain source copy goes to EngStretchBlt, which still honours a mask through its own 0xAACC
  // path.
  if (rop4 == 0xCCCC) {
    return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc,
                         pptlMask, iMode);
  }
  if (!IsBitmap(psoDest) || !IsBitmap(psoSrc) || prclDest == nullptr || prclSrc == nullptr ||
      iMode < BLACKONWHITE || iMode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return StretchThenBlt(psoDest, psoSrc, psoMask, pco, pxlo, prclDest, prclSrc, pptlMask, iMode,
                        pbo, rop4);
}

// --- Objects -----------------------------------------------------------------

extern "C" ULONG APIENTRY
CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit) {
  // Only rectangle enumeration is accepted, and bAll is not read. Starting resets the read
  // position, so it must be called before CLIPOBJ_bEnum. A trivial clip enumerates nothing, and a
  // rectangle clip with no stored rectangles gets its bounds as the single one.
  if (pco == nullptr || iType != CT_RECTANGLES || iDirection > CD_ANY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Clip* clip = reinterpret_cast<Clip*>(pco);
  clip->next = 0;
  if (pco->iDComplexity == DC_TRIVIAL) {
    return 0;
  }
  if (pco->iDComplexity == DC_RECT && clip->rects.empty()) {
    clip->rects.push_back(pco->rclBounds);
  }
  auto& rects = clip->rects;
  bool leftwards = iDirection == CD_LEFTDOWN || iDirection == CD_LEFTUP;
  bool upwards = iDirection == CD_RIGHTUP || iDirection == CD_LEFTUP;
  if (iDirection != CD_ANY) {
    // The sort rearranges the Clip's stored rectangles in place: by top, then by left, each
    // reversed for upward or leftward directions. Being stable, equal keys keep their order;
    // CD_ANY keeps the stored order.
    std::stable_sort(rects.begin(), rects.end(), [&](const RECTL& a, const RECTL& b) {
      if (a.top != b.top)
        return upwards ? a.top > b.top : a.top < b.top;
      return leftwards ? a.left > b.left : a.left < b.left;
    });
  }
  // Returns the count, or 0xFFFFFFFF when cLimit is nonzero and exceeded; a cLimit of 0 means no
  // limit.
  return cLimit == 0 || rects.size() <= cLimit ? ULONG(rects.size()) : 0xFFFFFFFF;
}

extern "C" BOOL APIENTRY CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) {
  if (pco == nullptr || pul == nullptr || cj < sizeof(ENUMRECTS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Clip* clip = reinterpret_cast<Clip*>(pco);
  ENUMRECTS* out = reinterpret_cast<ENUMRECTS*>(pul);
  // The number of rectangles that fit after the count field: with 16-byte RECTLs, cj = 4 + 3·16
  // gives room 3.
  size_t room = (cj - sizeof(ULONG)) / sizeof(RECTL);
  size_t n = 0;
  if (pco->iDComplexity != DC_TRIVIAL) {
    while (n < room && clip->next < clip->rects.size()) {
      out->arcl[n++] = clip->rects[clip->next++];
    }
  }
  out->c = ULONG(n);
  // TRUE means more rectangles remain for another call; a trivial clip reports zero rectangles and
  // FALSE.
  return pco->iDComplexity != DC_TRIVIAL && clip->next < clip->rects.size();
}

extern "C" ULONG APIENTRY XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) {
  return TranslateWith(pxlo, iColor);
}

extern "C" ULONG* APIENTRY XLATEOBJ_piVector(XLATEOBJ* pxlo) {
  // The table exists only for translations flagged XO_TABLE, that is from an indexed palette.
  return pxlo != nullptr && (pxlo->flXlate & XO_TABLE) ? pxlo->pulXlate : nullptr;
}

extern "C" ULONG APIENTRY XLATEOBJ_cGetPalette(XLATEOBJ* pxlo,
                                               ULONG iPal,
                                               ULONG cPal,
                                               ULONG* pPal) {
  if (pxlo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Xlate* x = reinterpret_cast<const Xlate*>(pxlo);
  const Palette* p = nullptr;
  if (iPal == XO_SRCPALETTE || iPal == XO_SRCBITFIELDS) {
    p = &x->source;
  } else if (iPal == XO_DESTPALETTE || iPal == XO_DESTBITFIELDS || iPal == XO_DESTDCPALETTE) {
    p = &x->target;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<ULONG> values;
  // Bitfield requests need a bitfields palette and return its three masks; palette requests need
  // an indexed palette and return its entries. Every other case fails.
  if (iPal == XO_SRCBITFIELDS || iPal == XO_DESTBITFIELDS) {
    if (p->mode != PAL_BITFIELDS) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    values.assign(p->masks, p->masks + 3);
  } else if (p->mode == PAL_INDEXED) {
    values = p->entries;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A null buffer asks only for the count. Otherwise up to cPal values are copied, and the number
  // copied is returned.
  if (pPal == nullptr) {
    return ULONG(values.size());
  }
  ULONG n = std::min<ULONG>(cPal, ULONG(values.size()));
  std::copy_n(values.begin(), n, pPal);
  return n;
}
