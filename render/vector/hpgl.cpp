/*
 * Turns pen colours and brushes of one device context into HP-GL/2 commands: pen definitions (PC),
 * selection (SP), widths (PW), fill types (FT), raster pattern fills (RF) and polygon fills (FP).
 * An HpglWriter joins an HpglState kept in the context's pool, which remembers pen colours, the
 * current pen and colour and the last mono and raster fills so unchanged commands are skipped,
 * with an HpglOutput that writes text and allocates pool memory, and with settings read from the
 * context. The exported functions build a writer for each call.
 */
#include "render/vector/hpgl.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "render/core/device_context.h"
#include "render/core/output_channel.h"

namespace xl::vector {
namespace {

using raster::RealizedBrush;

// The printer's pens 0..8 at the start of a page.
constexpr DWORD kDefaultPens[9] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000,
                                   0xFF00FF, 0xFFFF00, 0xFFFFFF, 0x000000};

// Fill types of the six hatch styles: parallel (3) or crossed (4) lines at
// spacing 20 and an angle.
constexpr const char* kHatchFills[raster::kHatchStyles] = {"FT3,20,0",  "FT3,20,90", "FT3,20,135",
                                                           "FT3,20,45", "FT4,20,0",  "FT4,20,45"};

// The commands' formatter: "%d" a signed decimal, "%s" a string, "%c" a
// character, "%%" a percent sign; digits between "%" and the letter are
// read and ignored.
struct Arg {
  // Implicit constructors let brace lists of mixed ints, strings and chars convert; a char keeps
  // its value in number.
  enum class Kind { kInt, kText, kChar } kind;
  long long number = 0;
  const char* text = nullptr;
  Arg(int v) : kind(Kind::kInt), number(v) {}
  Arg(long v) : kind(Kind::kInt), number(v) {}
  Arg(unsigned v) : kind(Kind::kInt), number(v) {}
  Arg(unsigned long v) : kind(Kind::kInt), number(static_cast<long long>(v)) {}
  Arg(const char* v) : kind(Kind::kText), text(v) {}
  Arg(char v) : kind(Kind::kChar), number(v) {}
};

// Arguments are consumed in order; one whose kind does not match its letter is used up and prints
// nothing. Format("PC%d,%d;", {2, 255}) gives "PC2,255;".
std::string Format(const char* format, std::initializer_list<Arg> args) {
  std::string out;
  auto next = args.begin();
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    while (*p >= '0' && *p <= '9') {
      ++p;
    }
    // A trailing lone % ends the output instead of letting the loop step past the terminator.
    if (*p == '\0') {
      break;
    }
    if (*p == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      continue;
    }
    const Arg& a = *next++;
    if (*p == 'd' && a.kind == Arg::Kind::kInt) {
      out += std::to_string(a.number);
    } else if (*p == 's' && a.kind == Arg::Kind::kText) {
      out += a.text;
    } else if (*p == 'c' && a.kind == Arg::Kind::kChar) {
      out += static_cast<char>(a.number);
    }
  }
  return out;
}

// Colours are read with red in the low byte, then green, then blue, as in a COLORREF.
int Red(DWORD c) {
  return static_cast<int>(c & 0xFF);
}
int Green(DWORD c) {
  return static_cast<int>(c >> 8 & 0xFF);
}
int Blue(DWORD c) {
  return static_cast<int>(c >> 16 & 0xFF);
}

// 24-bit pixels come back as byte 0 | byte 1 << 8 | byte 2 << 16; smaller depths are packed from
// the high bit, so at 4 bpp pixel 3 is bit 12, the low nibble of byte 1 (shift 8 - 4 - 4 = 0).
DWORD PixelOf(const RealizedBrush& rb, DWORD x, DWORD y) {
  const BYTE* row = rb.bits() + y * rb.rowBytes();
  const DWORD bpp = rb.bitsPerPixel();
  if (bpp == 24) {
    const BYTE* p = row + 3 * x;
    return static_cast<DWORD>(p[0] | p[1] << 8 | p[2] << 16);
  }
  const DWORD bit = x * bpp;
  return (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
}

// A pattern whose pixels are all one value gives that colour; `*colour` is
// set and true returned.
bool UniformColour(const RealizedBrush& rb, DWORD* colour) {
  const DWORD bpp = rb.bitsPerPixel();
  const DWORD first = PixelOf(rb, 0, 0);
  for (DWORD y = 0; y < rb.height; ++y) {
    for (DWORD x = 0; x < rb.width; ++x) {
      if (PixelOf(rb, x, y) != first) {
        return false;
      }
    }
  }
  const DWORD* palette = rb.palette();
  // At 1 bpp either palette entry may result; at 24 bpp only pure black or white counts, and the
  // pixel value itself is the colour.
  switch (bpp) {
    case 1:
      *colour = palette[first] & 0xFFFFFF;
      return true;
    case 4:
    case 8:
      // Only all clear or all set bytes count as uniform.
      if (first == 0) {
        *colour = palette[0] & 0xFFFFFF;
        return true;
      }
      if (first == (1u << bpp) - 1) {
        *colour = palette[first] & 0xFFFFFF;
        return true;
      }
      return false;
    default:
      if (first == 0 || first == 0xFFFFFF) {
        *colour = first;
        return true;
      }
      return false;
  }
}

}  // namespace

// Pens 0..8 take the printer defaults and the rest kPenUndefined, with width -1 so the first
// stroke selection of each pen writes PW.
void ResetPens(HpglState& state) {
  for (int i = 0; i < kPenCount; ++i) {
    state.pens[i] = {i < 9 ? kDefaultPens[i] : kPenUndefined, -1, 0.0f};
  }
  state.lastMonoFill = kNoMonoFill;
  state.currentPen = kNoPenSelected;
}

bool HpglWriter::Write(const std::string& text) {
  return out_.write(text.data(), text.size());
}

// PP1 is written once per state; ResetPens does not clear rasterFillStarted.
bool HpglWriter::StartRasterFills() {
  if (state_.rasterFillStarted) {
    return true;
  }
  state_.rasterFillStarted = true;
  return Write("PP1");
}

// Writes PC with the red, green and blue components only when the recorded colour differs, and
// records the new one.
bool HpglWriter::DefinePen(int pen, DWORD colour) {
  if (state_.pens[pen].colour == colour) {
    return true;
  }
  state_.pens[pen].colour = colour;
  return Write(Format("PC%d,%d,%d,%d;", {pen, Red(colour), Green(colour), Blue(colour)}));
}

// In monochrome the device colour's low byte becomes a 0..100 level: 128 gives 128*100/255 = 50
// and writes "SV130,50" for strokes or "FT130,50" for fills; level 100 or colour 1 writes the full
// setting, colour 0 or level 0 the bare command.
bool HpglWriter::SelectPen(DWORD colour, bool stroke) {
  if (settings_.monochrome) {
    const DWORD g = raster::DeviceColor(colour, settings_.colorSubMode) & 0xFF;
    const int d = static_cast<int>(g * 100 / 255);
    const char* full = stroke ? "SV1,0" : "FT10,0";
    const char* level = stroke ? "SV130,%d" : "FT130,%d";
    if (colour == 1 || d == 100) {
      return Write(full);
    }
    if (colour != 0 && d != 0) {
      return Write(Format(level, {d}));
    }
    return Write(stroke ? "SV" : "FT");
  }
  // The device colour reuses a default pen 0..7 when it matches one, else pen 8, which is
  // redefined whenever the colour changes.
  const DWORD c = raster::DeviceColor(colour & 0xFFFFFF, settings_.colorSubMode);
  int pen = 8;
  for (int i = 0; i < 8; ++i) {
    if (kDefaultPens[i] == c) {
      pen = i;
      break;
    }
  }
  if (!DefinePen(pen, c)) {
    return false;
  }
  if (stroke) {
    PenEntry& e = state_.pens[pen];
    // PW0 is sent once per pen and page scale; the entry remembers both.
    if (e.width != 0 || e.scale != settings_.pageScale) {
      e.width = 0;
      e.scale = settings_.pageScale;
      if (!Write(Format("PW0,%d;", {pen}))) {
        return false;
      }
    }
    state_.currentPen = 0;
    return Write(Format("SP%dSV", {pen}));
  }
  state_.currentPen = static_cast<DWORD>(pen);
  return Write(Format("SP%dFT", {pen}));
}

bool HpglWriter::SelectTextPen(DWORD colour, bool suppress) {
  state_.currentColor = colour;
  return suppress || SelectPen(colour, true);
}

// Bit value 2 of the fill mode, the engine's winding flag, chooses FP1; otherwise plain FP.
bool HpglWriter::EndFill(DWORD colour, FLONG fillRule, bool reselect) {
  if (reselect && !SelectPen(colour, false)) {
    return false;
  }
  return Write((fillRule & 2) != 0 ? "FP1" : "FP");
}

bool HpglWriter::SolidFill(DWORD colour) {
  // Nothing is written while a pen is selected and the colour is the one last set.
  if (state_.currentPen != kNoPenSelected && colour == state_.currentColor) {
    return true;
  }
  if (!StartRasterFills()) {
    return false;
  }
  state_.currentColor = colour;
  return SelectPen(colour, false);
}

bool HpglWriter::SetFillBrush(BRUSHOBJ* brush, const POINTL* origin) {
  // iSolidColor 0xFFFFFFFF marks a pattern brush. In monochrome only solid brushes act: nonzero
  // selects FT10,0, zero plain FT, and a repeat of lastMonoFill writes nothing.
  if (settings_.monochrome) {
    if (brush == nullptr || brush->iSolidColor == 0xFFFFFFFF) {
      return true;  // a pattern: nothing
    }
    const DWORD v = brush->iSolidColor;
    if (v == state_.lastMonoFill) {
      return true;
    }
    state_.lastMonoFill = v;
    return Write(v != 0 ? "FT10,0" : "FT");
  }
  if (brush != nullptr && brush->iSolidColor != 0xFFFFFFFF) {
    return SolidFill(brush->iSolidColor & 0xFFFFFF);
  }
  const RealizedBrush* rb = raster::GetRealizedBrush(brush);
  // A realized pattern needs a size, a depth and, at 8 bpp or below, a palette.
  if (rb == nullptr || rb->width == 0 || rb->height == 0 || rb->bitsPerPixel() == 0 ||
      (rb->bitsPerPixel() <= 8 && rb->paletteCount == 0)) {
    return false;
  }
  DWORD colour = 0;
  if (UniformColour(*rb, &colour)) {
    return SolidFill(colour);
  }
  // A mixed 4-bit pattern is filled solid with palette entry 1, or entry 0 when the palette has
  // one entry.
  if (rb->bitsPerPixel() == 4) {
    return SolidFill(rb->palette()[std::min<DWORD>(1, rb->paletteCount - 1)] & 0xFFFFFF);
  }
  return StartRasterFills() && RasterFill(*rb, origin);
}

// The pattern becomes the RF8 definition, one pen number per pixel, selected by FT11,8; pens are
// defined only for indices that occur, and at 1 bpp both entries count as used from the start.
bool HpglWriter::RasterFill(const RealizedBrush& rb, const POINTL* origin) {
  const DWORD w = rb.width, h = rb.height, bpp = rb.bitsPerPixel();
  // The palette: the brush's converted entries, or for 24 bits the
  // converted pixel colours in order of first appearance (at most 256;
  // further colours take pen 0).
  std::vector<DWORD> palette;
  std::vector<int> index(static_cast<size_t>(w) * h, 0);
  std::vector<bool> used;
  if (bpp == 24) {
    for (DWORD y = 0; y < h; ++y) {
      for (DWORD x = 0; x < w; ++x) {
        const DWORD c = raster::DeviceColor(PixelOf(rb, x, y), settings_.colorSubMode);
        auto it = std::find(palette.begin(), palette.end(), c);
        int i = static_cast<int>(it - palette.begin());
        // Pixels red, blue, red give palette [red, blue] and indices 0, 1, 0.
        if (it == palette.end()) {
          if (palette.size() < 256) {
            palette.push_back(c);
          } else {
            i = 0;
          }
        }
        index[y * w + x] = i;
      }
    }
  } else {
    for (DWORD i = 0; i < rb.paletteCount; ++i) {
      palette.push_back(raster::DeviceColor(rb.palette()[i] & 0xFFFFFF, settings_.colorSubMode));
    }
    for (DWORD y = 0; y < h; ++y) {
      for (DWORD x = 0; x < w; ++x) {
        index[y * w + x] = static_cast<int>(PixelOf(rb, x, y));
      }
    }
  }
  used.assign(palette.size(), bpp == 1);
  // The pen-number text: rows from the brush origin's row, each from its
  // column round to the row's start. Realized patterns are kept top-down.
  const long ox = origin != nullptr ? origin->x : 0, oy = origin != nullptr ? origin->y : 0;
  // Brings the origin into 0..w-1 even when negative: origin x -3 with width 8 gives 5, so each
  // row starts at column 5.
  const DWORD x0 = static_cast<DWORD>(((ox % static_cast<long>(w)) + w) % w);
  const DWORD y0 = static_cast<DWORD>(((oy % static_cast<long>(h)) + h) % h);
  std::string text;
  text.reserve(static_cast<size_t>(w) * h * 3);
  for (DWORD k = 0; k < h; ++k) {
    const DWORD row = (y0 + k) % h;
    for (DWORD j = 0; j < w; ++j) {
      const int pen = index[row * w + (x0 + j) % w];
      // Pixel values of a 4- or 8-bit pattern can exceed the palette, so only in-range indices are
      // marked.
      if (static_cast<size_t>(pen) < used.size()) {
        used[static_cast<size_t>(pen)] = true;
      }
      // A 2x1 pattern with pens 0 and 1 gives ",0,1", appended after "RF8,2,1".
      text += ',';
      text += std::to_string(pen);
    }
  }
  xl::vector::RasterFill& last = state_.lastRasterFill;
  // Kept palette entries carry 0xFF000000, masked off in this comparison.
  const bool same = last.kept && last.width == w && last.height == h && last.format == rb.format &&
                    last.resolution == static_cast<DWORD>(settings_.resolution) &&
                    last.paletteCount == palette.size() && last.hatch == rb.hatch &&
                    last.textLength == text.size() &&
                    std::memcmp(last.text, text.data(), text.size()) == 0 &&
                    std::equal(palette.begin(), palette.end(), last.palette,
                               [](DWORD a, DWORD b) { return a == (b & 0xFFFFFF); });
  // Without pool memory to keep the fill, 1- and 8-bit fills define their
  // pens first and the fill after, so that nothing refers to an undefined pen.
  const bool keep = same || [&] {
    // Pool buffers grow only when too small; a failed allocation leaves capacity 0 and keep false.
    if (last.textCapacity < text.size()) {
      last.text = static_cast<char*>(out_.allocate(text.size()));
      last.textCapacity = last.text != nullptr ? static_cast<DWORD>(text.size()) : 0;
    }
    if (last.paletteCapacity < palette.size()) {
      last.palette = static_cast<DWORD*>(out_.allocate(palette.size() * sizeof(DWORD)));
      last.paletteCapacity = last.palette != nullptr ? static_cast<DWORD>(palette.size()) : 0;
    }
    return last.text != nullptr && last.palette != nullptr;
  }();
  auto definePens = [&] {
    for (size_t i = 0; i < palette.size(); ++i) {
      if (used[i] && !DefinePen(static_cast<int>(i), palette[i])) {
        return false;
      }
    }
    return true;
  };
  const std::string fill = Format("RF8,%d,%d", {static_cast<int>(w), static_cast<int>(h)}) + text;
  if (!keep) {
    last.kept = false;
    if (!definePens() || !Write(fill)) {
      return false;
    }
  } else {
    // An identical fill is not sent again; only its pens are redefined where they changed.
    if (!same) {
      if (!Write(fill)) {
        return false;
      }
      last = xl::vector::RasterFill{w,
                                    h,
                                    rb.format,
                                    static_cast<DWORD>(settings_.resolution),
                                    static_cast<DWORD>(palette.size()),
                                    rb.hatch,
                                    last.text,
                                    static_cast<DWORD>(text.size()),
                                    last.textCapacity,
                                    last.palette,
                                    last.paletteCapacity,
                                    true};
      std::memcpy(last.text, text.data(), text.size());
      for (size_t i = 0; i < palette.size(); ++i) {
        last.palette[i] = 0xFF000000 | palette[i];
      }
    }
    if (!definePens()) {
      return false;
    }
  }
  // currentPen is cleared so the next SolidFill writes its pen again.
  state_.currentPen = kNoPenSelected;
  return Write("FT11,8");
}

// Monochrome and pattern brushes go through the realized brush: hatch styles stroke with palette
// entry 1 and write the hatch's FT, style 6 fills solid with entry 1, and other patterns go
// through SetFillBrush. Solid brushes select the text pen and are reselected for filling before
// FP.
bool HpglWriter::FillTextBrush(BRUSHOBJ* brush, FLONG fillRule, const POINTL* origin) {
  DWORD colour = brush != nullptr ? brush->iSolidColor : 0xFFFFFFFF;
  if (settings_.monochrome || colour == 0xFFFFFFFF) {
    const RealizedBrush* rb = raster::GetRealizedBrush(brush);
    if (rb == nullptr) {
      return false;
    }
    const DWORD h = rb->hatch;
    const DWORD entry1 = rb->paletteCount > 1 ? rb->palette()[1] & 0xFFFFFF : 0;
    if (h < static_cast<DWORD>(raster::kHatchStyles)) {
      return SelectTextPen(entry1, false) && Write(kHatchFills[h]) && EndFill(0, fillRule, false);
    }
    if (h == 6) {
      colour = entry1;
    } else {
      return SetFillBrush(brush, origin) && EndFill(0, fillRule, false);
    }
  }
  colour &= 0xFFFFFF;
  if (!settings_.monochrome && !SelectTextPen(colour, false)) {
    return false;
  }
  return EndFill(colour, fillRule, true);
}

namespace {

// The output channel's raw write, and the device context's pool.
class ChannelText final : public HpglOutput {
 public:
  explicit ChannelText(xl::render::DeviceContext* dc) : dc_(dc) {}
  bool write(const char* text, size_t length) override {
    // The channel's raw write takes 16-bit lengths.
    while (length > 0) {
      // A 70000-byte text goes out as 65535 bytes, then 4465.
      const DWORD part = static_cast<DWORD>(std::min<size_t>(length, 0xFFFF));
      if (!xl::render::writeRaw(dc_, text, part)) {
        return false;
      }
      text += part;
      length -= part;
    }
    return true;
  }
  void* allocate(size_t bytes) override { return PoolAlloc(dc_->pool, bytes); }

 private:
  xl::render::DeviceContext* dc_;
};

}  // namespace

// Built on first use in the context's pool by placement new and kept in dc->hpglState; null when
// the pool has no room.
HpglState* HpglStateOf(xl::render::DeviceContext* dc) {
  if (dc->hpglState == nullptr) {
    void* block = PoolAlloc(dc->pool, sizeof(HpglState));
    if (block == nullptr) {
      return nullptr;
    }
    auto* state = new (block) HpglState{};
    state->currentPen = kNoPenSelected;
    ResetPens(*state);
    dc->hpglState = state;
  }
  return dc->hpglState;
}

HpglSettings HpglSettingsOf(const xl::render::DeviceContext* dc) {
  HpglSettings s;
  s.monochrome = dc->colorCode != 2;
  s.colorSubMode = dc->devmode.priv.colorSubMode;
  s.resolution = dc->devmode.dm.dmPrintQuality;
  return s;
}

BOOL FillTextBrush(xl::render::DeviceContext* dc,
                   BRUSHOBJ* brush,
                   FLONG fillRule,
                   const POINTL* origin) {
  // A bitmap surface gets no HP-GL and reports success.
  if (xl::render::bitmapSurface(dc)) {
    return TRUE;
  }
  // Without a pen table every pen is defined each time it is selected.
  HpglState fallback{};
  HpglState* state = HpglStateOf(dc);
  if (state == nullptr) {
    // ResetPens alone would leave pens 0..8 at default colours; the loop clears them too.
    ResetPens(fallback);
    for (PenEntry& pen : fallback.pens) {
      pen.colour = kPenUndefined;
    }
    state = &fallback;
  }
  ChannelText out(dc);
  const HpglSettings settings = HpglSettingsOf(dc);
  HpglWriter writer(*state, out, settings);
  return writer.FillTextBrush(brush, fillRule, origin) ? TRUE : FALSE;
}

BOOL SelectTextPen(xl::render::DeviceContext* dc, DWORD colour, bool suppress) {
  HpglState* state = HpglStateOf(dc);
  // Without a state only a suppressed selection succeeds, since it writes nothing.
  if (state == nullptr) {
    return suppress ? TRUE : FALSE;
  }
  ChannelText out(dc);
  const HpglSettings settings = HpglSettingsOf(dc);
  HpglWriter writer(*state, out, settings);
  return writer.SelectTextPen(colour, suppress) ? TRUE : FALSE;
}

void ResetPensAfterImage(xl::render::DeviceContext* dc) {
  if (dc->hpglState != nullptr) {
    ResetPens(*dc->hpglState);
  }
}

}  // namespace xl::vector
