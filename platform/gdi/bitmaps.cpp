// Memory device contexts and their bitmaps, and the blits that read them.
// A memory DC has no device: what is drawn on it is recorded as on a printer
// page and played by the engine onto the selected bitmap whenever its pixels
// are needed (a blit reads it, another bitmap is selected, GdiFlush, the DC
// goes), as the platform batches drawing. A blit from a memory DC is
// recorded as the platform's spooler keeps it: EMR_BITBLT, EMR_STRETCHBLT or
// EMR_MASKBLT with the part of the source bitmap it reads and the transform
// from the source's logical units to that part's pixels.
#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "engine/engine_draw.h"
#include "gdi/gdi_objects.h"
#include "gdi/page.h"
#include "gdi/player.h"

using namespace plat;
using namespace plat::gdi;

namespace {

// The largest bitmap side and size this side makes.
constexpr LONG kMaxBitmapSide = 1 << 16;
constexpr uint64_t kMaxBitmapBytes = uint64_t(1) << 30;

int Fail(DWORD error, int result = 0) {
  SetLastError(error);
  return result;
}

template <class T>
T* FailNull(DWORD error) {
  SetLastError(error);
  return nullptr;
}

bool UsesSource(ULONG rop3) {
  return ((rop3 >> 2 ^ rop3) & 0x33) != 0;
}

RGBQUAD Quad(COLORREF c) {
  return {BYTE(c >> 16), BYTE(c >> 8), BYTE(c), 0};
}

// The memory DCs alive, for GdiFlush.
struct MemoryDcs {
  std::mutex lock;
  std::set<DcObject*> all;
};
MemoryDcs& TheMemoryDcs() {
  static auto* dcs = new MemoryDcs;
  return *dcs;
}

// A header of ours (40 bytes) with its masks or colour table.
std::vector<BYTE> MakeInfo(LONG width, LONG height, WORD bpp, std::span<const RGBQUAD> colours) {
  std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + colours.size() * sizeof(RGBQUAD));
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bpp;
  h.biCompression = BI_RGB;
  h.biClrUsed = DWORD(colours.size());
  std::memcpy(info.data(), &h, sizeof h);
  if (!colours.empty()) {
    std::memcpy(info.data() + sizeof h, colours.data(), colours.size() * sizeof(RGBQUAD));
  }
  return info;
}

// A device-dependent bitmap's header: one bit (black and white) or 24 bits
// a pixel, top-down.
std::vector<BYTE> DdbInfo(LONG width, LONG height, bool monochrome) {
  static const RGBQUAD kBlackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  return monochrome ? MakeInfo(width, -height, 1, kBlackWhite) : MakeInfo(width, -height, 24, {});
}

// The header, masks and colour table of a DIB an application hands over, in
// a header of ours; empty (with the last error set) for one this side does
// not take.
std::vector<BYTE> CheckedInfo(const BITMAPINFO* bmi, UINT usage) {
  if (bmi == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  if (usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_NOT_SUPPORTED);  // colour tables of palette indices
    return {};
  }
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  WORD bpp = h.biBitCount;
  bool bitfields = h.biCompression == BI_BITFIELDS;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 124 || h.biPlanes != 1 || h.biWidth <= 0 ||
      h.biWidth > kMaxBitmapSide || h.biHeight == 0 || h.biHeight < -kMaxBitmapSide ||
      h.biHeight > kMaxBitmapSide ||
      !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) ||
      !(h.biCompression == BI_RGB || (bitfields && (bpp == 16 || bpp == 32)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  const BYTE* after = reinterpret_cast<const BYTE*>(bmi) + h.biSize;
  std::vector<BYTE> info;
  if (bpp <= 8) {
    DWORD count = h.biClrUsed ? std::min<DWORD>(h.biClrUsed, 1u << bpp) : 1u << bpp;
    info = MakeInfo(h.biWidth, h.biHeight, bpp,
                    std::span(reinterpret_cast<const RGBQUAD*>(after), count));
  } else {
    info = MakeInfo(h.biWidth, h.biHeight, bpp, {});
    if (bitfields) {
      // The masks follow a short header and lie inside a longer one.
      const BYTE* masks = h.biSize == sizeof(BITMAPINFOHEADER)
                              ? after
                              : reinterpret_cast<const BYTE*>(bmi) + sizeof(BITMAPINFOHEADER);
      info.insert(info.end(), masks, masks + 3 * sizeof(DWORD));
      reinterpret_cast<BITMAPINFOHEADER*>(info.data())->biCompression = BI_BITFIELDS;
    }
  }
  return info;
}

// A bitmap over a checked header, its bits zeroed; null with the last error
// set when it is too large.
std::shared_ptr<BitmapObject> NewBitmap(std::vector<BYTE> info, bool dibSection) {
  auto b = std::make_shared<BitmapObject>();
  b->info = std::move(info);
  const BITMAPINFOHEADER& h = b->Header();
  b->width = h.biWidth;
  b->rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  uint64_t stride = (uint64_t(b->width) * h.biBitCount + 31) / 32 * 4;
  uint64_t bytes = stride * uint64_t(b->rows);
  if (bytes > kMaxBitmapBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->stride = LONG(stride);
  b->bits.reset(new (std::nothrow) BYTE[size_t(bytes)]());
  if (!b->bits) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->dibSection = dibSection;
  return b;
}

HBITMAP AddBitmap(std::shared_ptr<BitmapObject> bitmap) {
  return bitmap ? reinterpret_cast<HBITMAP>(AddObject(std::move(bitmap))) : nullptr;
}

// The engine's format and palette of a bitmap's pixels.
ULONG FormatOf(WORD bpp) {
  switch (bpp) {
    case 1:
      return BMF_1BPP;
    case 4:
      return BMF_4BPP;
    case 8:
      return BMF_8BPP;
    case 16:
      return BMF_16BPP;
    case 24:
      return BMF_24BPP;
    default:
      return BMF_32BPP;
  }
}

engine::Palette PaletteOf(const BitmapObject& b) {
  const BITMAPINFOHEADER& h = b.Header();
  engine::Palette p;
  if (h.biBitCount <= 8) {
    p.mode = PAL_INDEXED;
    const auto* q = reinterpret_cast<const RGBQUAD*>(b.info.data() + sizeof(BITMAPINFOHEADER));
    for (DWORD i = 0; i < h.biClrUsed; ++i) {
      p.entries.push_back(q[i].rgbRed | q[i].rgbGreen << 8 | ULONG(q[i].rgbBlue) << 16);
    }
    p.entries.resize(size_t(1) << h.biBitCount, 0);
  } else if (h.biCompression == BI_BITFIELDS) {
    p.mode = PAL_BITFIELDS;
    std::memcpy(p.masks, b.info.data() + sizeof(BITMAPINFOHEADER), sizeof p.masks);
  } else if (h.biBitCount == 16) {
    p = engine::DefaultPalette(BMF_16BPP);
  } else {
    p.mode = PAL_BGR;
  }
  return p;
}

// Plays a metafile onto a bitmap's pixels through the engine.
bool PlayOnto(BitmapObject& bitmap, std::span<const BYTE> metafile, POINT dpi) {
  std::vector<emf::Record> records;
  std::string error;
  if (!emf::Read(metafile, &records, &error)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  HBITMAP surface =
      EngCreateBitmap({bitmap.width, bitmap.rows}, bitmap.stride, FormatOf(bitmap.BitsPerPixel()),
                      bitmap.TopDown() ? BMF_TOPDOWN : 0, bitmap.bits.get());
  if (surface == nullptr) {
    return false;
  }
  bool played = false;
  {
    auto device =
        engine::PDev::ForBitmap(reinterpret_cast<HSURF>(surface), PaletteOf(bitmap), ULONG(dpi.x));
    if (device) {
      Player player(records, {bitmap.width, bitmap.rows}, dpi);
      played = engine::PlayPageBands(
          *device, [&](engine::BandPainter& band) { return player.PlayBand(band); });
    }
  }
  EngDeleteSurface(reinterpret_cast<HSURF>(surface));
  return played;
}

// Starts a fresh recording on a memory DC: its saved states and its state
// written first, so that later records find what they rely on.
void RestartRecording(DcObject& dc) {
  SIZE size = DeviceSize(dc);
  POINT dpi = DeviceDpi(dc);
  auto millimetres = [](LONG pixels, LONG perInch) {
    return LONG(std::max<int64_t>(1, int64_t(pixels) * 254 / (10 * std::max<LONG>(perInch, 1))));
  };
  dc.page = std::make_unique<PageRecorder>(
      SIZEL{size.cx, size.cy}, SIZEL{millimetres(size.cx, dpi.x), millimetres(size.cy, dpi.y)});
  // A path bracket does not live across a flush.
  dc.inPath = dc.pathReady = false;
  DcState current = dc.state;
  for (const DcState& saved : dc.saved) {
    dc.state = saved;
    for (HGDIOBJ* o : {&dc.state.pen, &dc.state.brush, &dc.state.font}) {
      if (*o != nullptr && !FindObject(*o)) {
        *o = nullptr;  // deleted since it was saved
      }
    }
    WriteState(dc);
    dc.page->writer.Empty(EMR_SAVEDC);
  }
  dc.state = current;
  WriteState(dc);
  dc.recordsAtStart = dc.page->writer.Records();
}

// The part of a memory DC's bitmap a blit reads, as a packed DIB's header
// and bits, and the transform from the source's logical units to its pixels.
struct SourceCut {
  std::vector<BYTE> info;
  std::vector<BYTE> bits;
  Matrix toCut;
  bool empty = true;
};

// Cuts the source rectangle (logical units of `src`) carried to the bitmap's
// pixels and cut to the bitmap, widened on the left to a whole byte. A
// monochrome device-dependent source blitted onto colour takes the
// destination's text (0 bits) and background (1 bits) colours.
bool CutSource(DcObject& src,
               int xs,
               int ys,
               int ws,
               int hs,
               const DcObject& dest,
               SourceCut* out) {
  if (!src.memory) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a printer's pixels cannot be read back
    return false;
  }
  if (!FlushMemoryDc(src)) {
    return false;
  }
  auto bitmap = ObjectAs<BitmapObject>(src.bitmap);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  Matrix m = src.state.DeviceTransform();
  double lx = 1e18, ly = 1e18, hx = -1e18, hy = -1e18;
  for (auto [cx, cy] : {std::pair{xs, ys}, {xs + ws, ys}, {xs, ys + hs}, {xs + ws, ys + hs}}) {
    double dx, dy;
    m.Apply(cx, cy, &dx, &dy);
    lx = std::min(lx, dx);
    ly = std::min(ly, dy);
    hx = std::max(hx, dx);
    hy = std::max(hy, dy);
  }
  auto clamp = [](double v, LONG hi) { return LONG(std::clamp<double>(std::lround(v), 0, hi)); };
  LONG x0 = clamp(lx, bitmap->width), x1 = clamp(hx, bitmap->width);
  LONG y0 = clamp(ly, bitmap->rows), y1 = clamp(hy, bitmap->rows);
  out->empty = x0 >= x1 || y0 >= y1;
  if (out->empty) {
    return true;
  }
  WORD bpp = bitmap->BitsPerPixel();
  if (bpp < 8) {
    x0 -= x0 % (8 / bpp);
  }
  LONG w = x1 - x0, h = y1 - y0;
  size_t stride = (size_t(w) * bpp + 31) / 32 * 4;
  size_t used = (size_t(w) * bpp + 7) / 8;
  out->bits.assign(stride * size_t(h), 0);
  for (LONG y = y0; y < y1; ++y) {
    std::memcpy(out->bits.data() + size_t(y - y0) * stride, bitmap->Row(y) + size_t(x0) * bpp / 8,
                used);
  }
  out->info = bitmap->info;
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(out->info.data());
  header->biWidth = w;
  header->biHeight = -h;
  header->biSizeImage = 0;
  auto destBitmap = dest.memory ? ObjectAs<BitmapObject>(dest.bitmap) : nullptr;
  bool destMonochrome = destBitmap && destBitmap->BitsPerPixel() == 1;
  if (bitmap->MonochromeDdb() && !destMonochrome) {
    auto* table = reinterpret_cast<RGBQUAD*>(out->info.data() + sizeof(BITMAPINFOHEADER));
    table[0] = Quad(dest.state.textColor);
    table[1] = Quad(dest.state.bkColor);
  }
  out->toCut = Then(m, Matrix{1, 0, 0, 1, -double(x0), -double(y0)});
  return true;
}

// The fixed part of a blit record that is the same for every kind.
void FillBlt(emf::BitBltRecord& r,
             const SourceCut& cut,
             const DcObject& src,
             int x,
             int y,
             int w,
             int h,
             int xs,
             int ys,
             DWORD rop) {
  r.rclBounds = {std::min(x, x + w), std::min(y, y + h), std::max(x, x + w) - 1,
                 std::max(y, y + h) - 1};
  r.xDest = x;
  r.yDest = y;
  r.cxDest = w;
  r.cyDest = h;
  r.dwRop = rop;
  r.xSrc = xs;
  r.ySrc = ys;
  r.xformSrc = cut.toCut.ToXform();
  r.crBkColorSrc = src.state.bkColor;
  r.iUsageSrc = DIB_RGB_COLORS;
}

void TouchBlt(DcObject& dc, int x, int y, int w, int h) {
  POINT corners[2] = {{x, y}, {x + w, y + h}};
  TouchLogical(dc, corners, 2, 0);
}

}  // namespace

namespace plat::gdi {

bool FlushMemoryDc(DcObject& dc) {
  if (!dc.memory || !dc.page || dc.page->writer.Records() == dc.recordsAtStart) {
    return true;
  }
  auto bitmap = ObjectAs<BitmapObject>(dc.bitmap);
  std::vector<BYTE> metafile = dc.page->writer.Finish();
  RestartRecording(dc);
  return bitmap && PlayOnto(*bitmap, metafile, DeviceDpi(dc));
}

HGDIOBJ SelectBitmap(DcObject& dc, HGDIOBJ handle) {
  auto bitmap = ObjectAs<BitmapObject>(handle);
  if (!dc.memory || !bitmap) {
    return FailNull<void>(ERROR_INVALID_PARAMETER);  // bitmaps go into memory DCs only
  }
  if (handle == dc.bitmap) {
    return handle;
  }
  if (bitmap->selectedBy != nullptr) {
    return FailNull<void>(ERROR_BUSY);  // selected into another memory DC
  }
  // What was drawn lands on the bitmap it was drawn on.
  bool flushed = FlushMemoryDc(dc);
  DWORD error = GetLastError();
  HGDIOBJ previous = dc.bitmap;
  if (auto old = ObjectAs<BitmapObject>(previous)) {
    old->selectedBy = nullptr;
  }
  bitmap->selectedBy = &dc;
  dc.bitmap = handle;
  RestartRecording(dc);
  if (!flushed) {
    SetLastError(error);
  }
  return previous;
}

void EndMemoryDc(DcObject& dc) {
  FlushMemoryDc(dc);
  if (auto bitmap = ObjectAs<BitmapObject>(dc.bitmap)) {
    bitmap->selectedBy = nullptr;
  }
  dc.bitmap = nullptr;
  RemoveObject(dc.defaultBitmap);
  dc.defaultBitmap = nullptr;
  dc.page.reset();
  MemoryDcs& dcs = TheMemoryDcs();
  std::lock_guard guard(dcs.lock);
  dcs.all.erase(&dc);
}

}  // namespace plat::gdi

extern "C" HDC WINAPI CreateCompatibleDC(HDC hdc) {
  GDIINFO caps{};
  if (hdc != nullptr) {
    auto ref = AnyDc(hdc);
    if (!ref || !HasSurface(*ref)) {
      return FailNull<HDC__>(ERROR_INVALID_HANDLE);
    }
    caps = ref->memory ? ref->memoryCaps : ref->pdev->Caps();
  } else {
    // Without a device: the display's, as far as drawing needs it.
    caps.ulTechnology = DT_RASDISPLAY;
    caps.ulHorzRes = 1024;
    caps.ulVertRes = 768;
    caps.ulHorzSize = 271;
    caps.ulVertSize = 203;
    caps.ulLogPixelsX = caps.ulLogPixelsY = 96;
    caps.cBitsPixel = 24;
    caps.cPlanes = 1;
    caps.ulAspectX = caps.ulAspectY = 36;
    caps.ulAspectXY = 51;
  }
  auto dc = std::make_shared<DcObject>();
  dc->memory = true;
  dc->memoryCaps = caps;
  dc->state.brush = GetStockObject(WHITE_BRUSH);
  dc->state.pen = GetStockObject(BLACK_PEN);
  dc->state.font = GetStockObject(SYSTEM_FONT);
  auto first = NewBitmap(DdbInfo(1, 1, true), false);
  if (!first) {
    return nullptr;
  }
  first->selectedBy = dc.get();
  first->startBitmap = true;
  dc->defaultBitmap = dc->bitmap = AddBitmap(first);
  RestartRecording(*dc);
  {
    MemoryDcs& dcs = TheMemoryDcs();
    std::lock_guard guard(dcs.lock);
    dcs.all.insert(dc.get());
  }
  return reinterpret_cast<HDC>(AddObject(dc));
}

extern "C" HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  auto dc = AnyDc(hdc);
  if (!dc || !HasSurface(*dc)) {
    return nullptr;
  }
  if (cx < 0 || cy < 0 || cx > kMaxBitmapSide || cy > kMaxBitmapSide) {
    return FailNull<HBITMAP__>(ERROR_INVALID_PARAMETER);
  }
  if (cx == 0 || cy == 0) {
    return AddBitmap(NewBitmap(DdbInfo(1, 1, true), false));  // as the platform answers
  }
  // Compatible with a memory DC means with the bitmap selected into it: a
  // fresh memory DC makes monochrome bitmaps, as on the platform.
  bool monochrome = false;
  if (dc->memory) {
    auto selected = ObjectAs<BitmapObject>(dc->bitmap);
    monochrome = selected && selected->BitsPerPixel() == 1;
  }
  return AddBitmap(NewBitmap(DdbInfo(cx, cy, monochrome), false));
}

extern "C" HBITMAP WINAPI
CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const VOID* lpBits) {
  if (nWidth < 0 || nHeight < 0 || nWidth > kMaxBitmapSide || nHeight > kMaxBitmapSide ||
      nPlanes != 1) {
    return FailNull<HBITMAP__>(ERROR_INVALID_PARAMETER);
  }
  if (nWidth == 0 || nHeight == 0) {
    return AddBitmap(NewBitmap(DdbInfo(1, 1, true), false));
  }
  if (nBitCount != 1 && nBitCount != 24 && nBitCount != 32) {
    return FailNull<HBITMAP__>(ERROR_NOT_SUPPORTED);  // device-dependent palettes
  }
  std::vector<BYTE> info = nBitCount == 1 ? DdbInfo(nWidth, nHeight, true)
                                          : MakeInfo(nWidth, -nHeight, WORD(nBitCount), {});
  auto bitmap = NewBitmap(std::move(info), false);
  if (!bitmap) {
    return nullptr;
  }
  if (lpBits != nullptr) {
    // The caller's rows are aligned to two bytes, ours to four.
    size_t from = (size_t(nWidth) * nBitCount + 15) / 16 * 2;
    for (LONG y = 0; y < bitmap->rows; ++y) {
      std::memcpy(bitmap->Row(y), static_cast<const BYTE*>(lpBits) + size_t(y) * from, from);
    }
  }
  return AddBitmap(bitmap);
}

extern "C" HBITMAP WINAPI CreateDIBSection(HDC hdc,
                                           const BITMAPINFO* pbmi,
                                           UINT usage,
                                           VOID** ppvBits,
                                           HANDLE hSection,
                                           DWORD offset) {
  (void)hdc;  // needed only for colour tables of palette indices
  (void)offset;
  if (ppvBits != nullptr) {
    *ppvBits = nullptr;
  }
  if (hSection != nullptr) {
    return FailNull<HBITMAP__>(ERROR_NOT_SUPPORTED);  // bits in a file mapping
  }
  std::vector<BYTE> info = CheckedInfo(pbmi, usage);
  if (info.empty()) {
    return nullptr;
  }
  auto bitmap = NewBitmap(std::move(info), true);
  if (!bitmap) {
    return nullptr;
  }
  if (ppvBits != nullptr) {
    *ppvBits = bitmap->bits.get();
  }
  return AddBitmap(bitmap);
}

extern "C" BOOL WINAPI GdiFlush(void) {
  std::vector<DcObject*> dcs;
  {
    MemoryDcs& all = TheMemoryDcs();
    std::lock_guard guard(all.lock);
    dcs.assign(all.all.begin(), all.all.end());
  }
  bool ok = true;
  for (DcObject* dc : dcs) {
    ok = FlushMemoryDc(*dc) && ok;
  }
  return ok ? TRUE : FALSE;
}

// --- Blits ------------------------------------------------------------------------------------

extern "C" BOOL WINAPI
BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  if (!UsesSource(rop >> 16 & 0xFF)) {
    return PatBlt(hdc, x, y, cx, cy, rop);
  }
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  auto src = AnyDc(hdcSrc);
  if (!src) {
    return FALSE;
  }
  SourceCut cut;
  if (!CutSource(*src, x1, y1, cx, cy, *dc, &cut)) {
    return FALSE;
  }
  if (cut.empty || cx == 0 || cy == 0) {
    return TRUE;
  }
  emf::BitBltRecord r{};
  FillBlt(r, cut, *src, x, y, cx, cy, x1, y1, rop);
  r.offBmiSrc = sizeof r;
  r.cbBmiSrc = DWORD(cut.info.size());
  r.offBitsSrc = DWORD(sizeof r + cut.info.size());
  r.cbBitsSrc = DWORD(cut.bits.size());
  dc->page->writer.Add(EMR_BITBLT, r, {cut.info, cut.bits});
  TouchBlt(*dc, x, y, cx, cy);
  return TRUE;
}

extern "C" BOOL WINAPI StretchBlt(HDC hdc,
                                  int x,
                                  int y,
                                  int w,
                                  int h,
                                  HDC hdcSrc,
                                  int xs,
                                  int ys,
                                  int ws,
                                  int hs,
                                  DWORD rop) {
  if (!UsesSource(rop >> 16 & 0xFF)) {
    return PatBlt(hdc, x, y, w, h, rop);
  }
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  auto src = AnyDc(hdcSrc);
  if (!src) {
    return FALSE;
  }
  SourceCut cut;
  if (!CutSource(*src, xs, ys, ws, hs, *dc, &cut)) {
    return FALSE;
  }
  if (cut.empty || w == 0 || h == 0 || ws == 0 || hs == 0) {
    return TRUE;
  }
  emf::StretchBltRecord r{};
  FillBlt(r, cut, *src, x, y, w, h, xs, ys, rop);
  r.offBmiSrc = sizeof r;
  r.cbBmiSrc = DWORD(cut.info.size());
  r.offBitsSrc = DWORD(sizeof r + cut.info.size());
  r.cbBitsSrc = DWORD(cut.bits.size());
  r.cxSrc = ws;
  r.cySrc = hs;
  dc->page->writer.Add(EMR_STRETCHBLT, r, {cut.info, cut.bits});
  TouchBlt(*dc, x, y, w, h);
  return TRUE;
}

extern "C" BOOL WINAPI MaskBlt(HDC hdc,
                               int x,
                               int y,
                               int w,
                               int h,
                               HDC hdcSrc,
                               int xs,
                               int ys,
                               HBITMAP mask,
                               int xm,
                               int ym,
                               DWORD rop) {
  if (mask == nullptr) {
    // Without a mask only the foreground operation applies.
    return BitBlt(hdc, x, y, w, h, hdcSrc, xs, ys, rop & 0x00FFFFFF);
  }
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  auto maskBitmap = ObjectAs<BitmapObject>(mask);
  if (!maskBitmap) {
    return Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (maskBitmap->BitsPerPixel() != 1) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);  // a mask is a monochrome bitmap
  }
  ULONG fore = rop >> 16 & 0xFF, back = rop >> 24 & 0xFF;
  SourceCut cut;
  std::shared_ptr<DcObject> src;
  if (UsesSource(fore) || UsesSource(back)) {
    src = AnyDc(hdcSrc);
    if (!src || !CutSource(*src, xs, ys, w, h, *dc, &cut)) {
      return FALSE;
    }
    if (cut.empty) {
      return TRUE;
    }
  } else {
    // Without a source the mask itself lies under the destination.
    cut.toCut = Matrix{};
    xs = xm;
    ys = ym;
  }
  if (w == 0 || h == 0) {
    return TRUE;
  }
  // The mask's pixels as they are now, drawing on it included.
  if (maskBitmap->selectedBy != nullptr && !FlushMemoryDc(*maskBitmap->selectedBy)) {
    return FALSE;
  }
  emf::MaskBltRecord r{};
  FillBlt(r, cut, src ? *src : *dc, x, y, w, h, xs, ys, rop);
  r.offBmiSrc = sizeof r;
  r.cbBmiSrc = DWORD(cut.info.size());
  r.offBitsSrc = DWORD(sizeof r + cut.info.size());
  r.cbBitsSrc = DWORD(cut.bits.size());
  r.xMask = xm;
  r.yMask = ym;
  r.iUsageMask = DIB_RGB_COLORS;
  r.offBmiMask = DWORD(r.offBitsSrc + cut.bits.size());
  r.cbBmiMask = DWORD(maskBitmap->info.size());
  r.offBitsMask = DWORD(r.offBmiMask + maskBitmap->info.size());
  r.cbBitsMask = DWORD(size_t(maskBitmap->stride) * maskBitmap->rows);
  dc->page->writer.Add(EMR_MASKBLT, r,
                       {cut.info, cut.bits, maskBitmap->info,
                        std::span<const BYTE>(maskBitmap->bits.get(), r.cbBitsMask)});
  TouchBlt(*dc, x, y, w, h);
  return TRUE;
}
