// GDI objects: the handle table, stock objects, pens, brushes, fonts and
// regions, their selection into device contexts and the records that bring
// them into a page's metafile.
#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "fonts/fonts.h"
#include "gdi/gdi_objects.h"

namespace plat::gdi {
namespace {

// Stock handles are kFirstStock + 4 × index and ordinary handles start at kFirstObject, so the two
// ranges never meet. The 18 stock slots, 0 through DEFAULT_GUI_FONT, end at 0x01000044.
constexpr uintptr_t kFirstStock = 0x01000000;
constexpr uintptr_t kFirstObject = 0x01100000;
constexpr uintptr_t kStep = 4;
constexpr int kStockCount = DEFAULT_GUI_FONT + 1;

// The mutex guards both the map and the next token.
struct Table {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<GdiObject>> objects;
  uintptr_t next = kFirstObject;
};

Table& TheTable() {
  // The table is allocated and never destroyed, so handles stay usable while static objects are
  // torn down.
  static Table* table = new Table;
  return *table;
}

// Stock indices 0 to NULL_BRUSH are brushes, from white through greys to black and then null.
// Indices up to NULL_PEN are pens. OEM_FIXED_FONT and above are fonts, except 15. Index 9 falls
// through to null.
std::shared_ptr<GdiObject> MakeStock(int i) {
  if (i <= NULL_BRUSH) {
    auto b = std::make_shared<BrushObject>();
    static const BYTE greys[] = {255, 192, 128, 64, 0};
    b->style = i == NULL_BRUSH ? BS_NULL : BS_SOLID;
    if (!b->null()) {
      b->color = RGB(greys[i], greys[i], greys[i]);
    }
    return b;
  }
  if (i <= NULL_PEN) {
    auto p = std::make_shared<PenObject>();
    p->style = i == NULL_PEN ? PS_NULL : PS_SOLID;
    p->color = i == WHITE_PEN ? RGB(255, 255, 255) : 0;
    return p;
  }
  if (i >= OEM_FIXED_FONT && i != 15) {
    auto f = std::make_shared<FontObject>();
    bool fixed = i == OEM_FIXED_FONT || i == ANSI_FIXED_FONT || i == SYSTEM_FIXED_FONT;
    // The stock fonts: 12 points on a printer, a sans-serif or a fixed face.
    f->logfont.lfHeight = -100;
    f->logfont.lfWeight = i == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
    f->logfont.lfPitchAndFamily = fixed ? (FIXED_PITCH | FF_MODERN) : (VARIABLE_PITCH | FF_SWISS);
    const char16_t* face = fixed ? u"Courier New" : u"Arial";
    std::char_traits<char16_t>::copy(f->logfont.lfFaceName, face,
                                     std::char_traits<char16_t>::length(face));
    return f;
  }
  return nullptr;
}

// Sets the last error and returns the result, which defaults to 0, so a failing API can return in
// one line.
int Fail(DWORD error, int result = 0) {
  SetLastError(error);
  return result;
}

template <class T>
T* FailNull(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// Returns the bytes a packed DIB with this header occupies, or 0 for a header this side does not
// take. For example, a 2 by 2 image at 24 bits gives 40 + ((2 × 24 + 31) / 32 × 4) × 2 = 40 + 16 =
// 56.
size_t PackedDibSize(const BITMAPINFOHEADER& h, UINT usage) {
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biWidth > 65536 || h.biHeight > 65536 || h.biHeight < -65536 || h.biPlanes != 1) {
    return 0;
  }
  WORD bpp = h.biBitCount;
  if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) {
    return 0;
  }
  // Colour tables exist only up to 8 bits a pixel. biClrUsed is capped at 2^bpp, and 0 means the
  // full table.
  uint64_t colors =
      bpp <= 8 ? (h.biClrUsed ? std::min<uint64_t>(h.biClrUsed, 1u << bpp) : 1u << bpp) : 0;
  // BI_BITFIELDS adds three 4-byte masks. DIB_PAL_COLORS entries are 2-byte palette indices, not
  // 4-byte RGBQUADs.
  uint64_t header = h.biSize + (h.biCompression == BI_BITFIELDS ? 12 : 0) +
                    colors * (usage == DIB_PAL_COLORS ? 2 : 4);
  uint64_t rows = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
  // Rows are padded to 32 bits. The 64-bit arithmetic keeps 65536-pixel dimensions from
  // overflowing.
  return size_t(header + (uint64_t(h.biWidth) * bpp + 31) / 32 * 4 * rows);
}

}  // namespace

DcObject::~DcObject() = default;

// Tokens only grow and are never reused, so a stale handle finds nothing rather than a newer
// object.
HGDIOBJ AddObject(std::shared_ptr<GdiObject> object) {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  uintptr_t token = t.next;
  t.next += kStep;
  t.objects[token] = std::move(object);
  return reinterpret_cast<HGDIOBJ>(token);
}

std::shared_ptr<GdiObject> FindObject(HGDIOBJ handle) {
  Table& t = TheTable();
  int stock = StockIndex(handle);
  if (stock >= 0) {
    // The stock objects are built once, on first use, and shared by every caller. They never enter
    // the locked map, so looking one up takes no lock.
    static std::shared_ptr<GdiObject>* objects = [] {
      auto* s = new std::shared_ptr<GdiObject>[kStockCount];
      for (int i = 0; i < kStockCount; ++i) {
        s[i] = MakeStock(i);
      }
      return s;
    }();
    return objects[stock];
  }
  std::lock_guard guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveObject(HGDIOBJ handle) {
  Table& t = TheTable();
  // The object is moved out so its destructor runs after the lock is released. A destructor that
  // looked up or removed other handles would otherwise block on this non-recursive mutex.
  std::shared_ptr<GdiObject> doomed;  // destroyed outside the lock
  {
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) {
      return false;
    }
    doomed = std::move(it->second);
    t.objects.erase(it);
  }
  return true;
}

int StockIndex(HGDIOBJ handle) {
  uintptr_t token = reinterpret_cast<uintptr_t>(handle);
  // Only 4-aligned tokens inside the stock range count. For example, 0x01000010 gives index 4,
  // while 0x01000024 would give 9, which is refused.
  if (token < kFirstStock || token >= kFirstStock + kStockCount * kStep || token % kStep != 0) {
    return -1;
  }
  int i = int((token - kFirstStock) / kStep);
  return i == 9 || i == 15 ? -1 : i;  // no stock object 9; 15 is the palette
}

bool IsStockObject(HGDIOBJ handle) {
  return StockIndex(handle) >= 0;
}

// Whether any device context has the object selected.
bool IsSelected(HGDIOBJ handle) {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  for (auto& [token, object] : t.objects) {
    if (auto* dc = dynamic_cast<DcObject*>(object.get())) {
      const DcState& s = dc->state;
      if (s.brush == handle || s.pen == handle || s.font == handle || dc->bitmap == handle) {
        return true;
      }
    }
  }
  return false;
}

POINT DeviceDpi(const DcObject& dc) {
  // A memory DC reports the resolution of the device it was made compatible with. A DC with
  // neither a memory bitmap nor a device reports 600 dpi.
  if (dc.memory) {
    return {LONG(dc.memoryCaps.ulLogPixelsX), LONG(dc.memoryCaps.ulLogPixelsY)};
  }
  if (!dc.pdev) {
    return {600, 600};
  }
  const GDIINFO& g = dc.pdev->Caps();
  return {LONG(g.ulLogPixelsX), LONG(g.ulLogPixelsY)};
}

SIZE DeviceSize(const DcObject& dc) {
  if (dc.memory) {
    // A memory DC without a bitmap reports an empty size.
    auto bitmap = ObjectAs<BitmapObject>(dc.bitmap);
    return bitmap ? SIZE{bitmap->width, bitmap->rows} : SIZE{0, 0};
  }
  if (!dc.pdev) {
    return {0, 0};
  }
  const GDIINFO& g = dc.pdev->Caps();
  return {LONG(g.ulHorzRes), LONG(g.ulVertRes)};
}

DWORD PageIndexOf(DcObject& dc, HGDIOBJ handle) {
  int stock = StockIndex(handle);
  // Stock objects need no create record; their index is the stock number with kStockFlag set.
  if (stock >= 0) {
    return emf::kStockFlag | DWORD(stock);
  }
  PageRecorder& page = *dc.page;
  if (auto it = page.indices.find(handle); it != page.indices.end()) {
    return it->second;
  }
  DWORD index;
  // Indices freed by DeleteObject are reused last-freed first before nextIndex grows.
  if (!page.freeIndices.empty()) {
    index = page.freeIndices.back();
    page.freeIndices.pop_back();
  } else {
    index = page.nextIndex++;
  }
  // The header's handle count is kept one past the highest index ever handed out.
  page.writer.UseHandles(page.nextIndex);
  auto object = FindObject(handle);
  if (auto* pen = dynamic_cast<PenObject*>(object.get())) {
    emf::ExtCreatePenRecord r{};
    r.ihPen = index;
    r.offBmi = r.offBits = sizeof(r);
    r.elp.elpPenStyle = pen->style;
    r.elp.elpWidth = pen->width;
    r.elp.elpBrushStyle = pen->brushStyle;
    r.elp.elpColor = pen->color;
    r.elp.elpHatch = pen->hatch;
    r.elp.elpNumEntries = DWORD(pen->userStyle.size());
    // The first style entry sits in the fixed part; the rest follow it.
    std::span<const BYTE> rest;
    if (!pen->userStyle.empty()) {
      r.elp.elpStyleEntry[0] = pen->userStyle[0];
      rest = std::as_bytes(std::span(pen->userStyle).subspan(1)).size() == 0
                 ? std::span<const BYTE>()
                 : std::span<const BYTE>(reinterpret_cast<const BYTE*>(pen->userStyle.data() + 1),
                                         (pen->userStyle.size() - 1) * 4);
    }
    r.offBmi = r.offBits = DWORD(sizeof(r) + rest.size());
    page.writer.Add(EMR_EXTCREATEPEN, r, {rest});
  } else if (auto* brush = dynamic_cast<BrushObject*>(object.get())) {
    if (brush->style == BS_DIBPATTERNPT) {
      emf::DibPatternBrushRecord r{};
      r.ihBrush = index;
      r.iUsage = brush->usage;
      const auto& h = *reinterpret_cast<const BITMAPINFOHEADER*>(brush->dib.data());
      // The bits size comes from the header alone, with 32-bit padded rows. For example, an 8 by 8
      // one-bit pattern has 4-byte rows and 32 bytes of bits. The rest of the stored DIB, its
      // header and colour table, becomes cbBmi: 80 − 32 = 48 for a 40-byte header with two
      // colours.
      size_t bits = (uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4 *
                    size_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
      r.offBmi = sizeof(r);
      r.cbBmi = DWORD(brush->dib.size() - bits);
      r.offBits = r.offBmi + r.cbBmi;
      r.cbBits = DWORD(bits);
      page.writer.Add(EMR_CREATEDIBPATTERNBRUSHPT, r, {brush->dib});
    } else {
      emf::CreateBrushRecord r{};
      r.ihBrush = index;
      r.lb = {brush->style, brush->color, brush->hatch};
      page.writer.Add(EMR_CREATEBRUSHINDIRECT, r);
    }
  } else if (auto* font = dynamic_cast<FontObject*>(object.get())) {
    emf::CreateFontRecord r{};
    r.ihFont = index;
    r.lf = font->logfont;
    page.writer.Add(EMR_EXTCREATEFONTINDIRECTW, r);
  }
  // Recording the index keeps later selections of the same object from writing a second create
  // record.
  page.indices[handle] = index;
  return index;
}

}  // namespace plat::gdi

using namespace plat::gdi;

extern "C" HGDIOBJ WINAPI GetStockObject(int i) {
  // 9 has no stock object and 15 (the palette) is not provided, so both are refused here, as
  // StockIndex refuses them.
  if (i < 0 || i >= kStockCount || i == 9 || i == 15) {
    return nullptr;
  }
  return reinterpret_cast<HGDIOBJ>(kFirstStock + uintptr_t(i) * kStep);
}

extern "C" HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
  if (lb == nullptr) {
    return FailNull<HBRUSH__>(ERROR_INVALID_PARAMETER);
  }
  auto brush = std::make_shared<BrushObject>();
  switch (lb->lbStyle) {
    case BS_SOLID:
    case BS_NULL:
      break;
    case BS_HATCHED:
      // The hatch must be one of the six standard hatch styles, which run from 0 to HS_DIAGCROSS.
      if (lb->lbHatch > HS_DIAGCROSS) {
        return FailNull<HBRUSH__>(ERROR_INVALID_PARAMETER);
      }
      brush->hatch = ULONG(lb->lbHatch);
      break;
    case BS_DIBPATTERNPT:
      // For a pattern brush, LOGBRUSH carries the packed DIB's address in lbHatch and its colour
      // usage in lbColor.
      return CreateDIBPatternBrushPt(reinterpret_cast<const VOID*>(lb->lbHatch), lb->lbColor);
    default:
      return FailNull<HBRUSH__>(ERROR_INVALID_PARAMETER);
  }
  brush->style = lb->lbStyle;
  // Only the low 24 bits of the colour are kept.
  brush->color = lb->lbColor & 0xFFFFFF;
  return reinterpret_cast<HBRUSH>(AddObject(brush));
}

extern "C" HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  LOGBRUSH lb{BS_SOLID, color, 0};
  return CreateBrushIndirect(&lb);
}

extern "C" HBRUSH WINAPI CreateHatchBrush(int iHatch, COLORREF color) {
  // A negative hatch becomes 99, which CreateBrushIndirect's range check then refuses.
  LOGBRUSH lb{BS_HATCHED, color, ULONG_PTR(iHatch < 0 ? 99 : iHatch)};
  return CreateBrushIndirect(&lb);
}

extern "C" HBRUSH WINAPI CreateDIBPatternBrushPt(const VOID* packed, UINT usage) {
  // Only DIB_RGB_COLORS patterns are taken, so the colour table always holds 4-byte RGBQUADs.
  if (packed == nullptr || usage != DIB_RGB_COLORS) {
    return FailNull<HBRUSH__>(ERROR_INVALID_PARAMETER);
  }
  const auto& h = *static_cast<const BITMAPINFOHEADER*>(packed);
  size_t size = PackedDibSize(h, usage);
  if (size == 0 || !(h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS)) {
    return FailNull<HBRUSH__>(ERROR_INVALID_PARAMETER);
  }
  auto brush = std::make_shared<BrushObject>();
  brush->style = BS_DIBPATTERNPT;
  brush->usage = usage;
  const BYTE* bytes = static_cast<const BYTE*>(packed);
  // The byte count comes from the header alone, so the caller must supply that many bytes after
  // it.
  brush->dib.assign(bytes, bytes + size);
  return reinterpret_cast<HBRUSH>(AddObject(brush));
}

extern "C" HPEN WINAPI
ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* lb, DWORD count, const DWORD* entries) {
  DWORD kind = style & PS_STYLE_MASK;
  DWORD type = style & PS_TYPE_MASK;
  bool geometric = type == PS_GEOMETRIC;
  // The checks reject a missing brush, a type that is neither cosmetic nor geometric, an unknown
  // style, stray bits outside the four style masks, and an end cap or join past the last defined
  // value.
  if (lb == nullptr || (type != PS_COSMETIC && type != PS_GEOMETRIC) || kind > PS_ALTERNATE ||
      (style & ~(PS_STYLE_MASK | PS_ENDCAP_MASK | PS_JOIN_MASK | PS_TYPE_MASK)) != 0 ||
      (style & PS_ENDCAP_MASK) > PS_ENDCAP_FLAT || (style & PS_JOIN_MASK) > PS_JOIN_MITER) {
    return FailNull<HPEN__>(ERROR_INVALID_PARAMETER);
  }
  // Cosmetic pens are one pixel wide and solid-coloured; PS_ALTERNATE is
  // theirs only, PS_INSIDEFRAME geometric only.
  if (!geometric && (width != 1 || lb->lbStyle != BS_SOLID || kind == PS_INSIDEFRAME)) {
    return FailNull<HPEN__>(ERROR_INVALID_PARAMETER);
  }
  if (geometric && kind == PS_ALTERNATE) {
    return FailNull<HPEN__>(ERROR_INVALID_PARAMETER);
  }
  // A user style needs between 1 and 16 entries, and any other style must have none.
  if ((kind == PS_USERSTYLE) != (count > 0) || count > 16 || (count > 0 && entries == nullptr)) {
    return FailNull<HPEN__>(ERROR_INVALID_PARAMETER);
  }
  if (lb->lbStyle != BS_SOLID && lb->lbStyle != BS_HATCHED && lb->lbStyle != BS_NULL) {
    return FailNull<HPEN__>(ERROR_INVALID_PARAMETER);  // pattern pens are not kept
  }
  auto pen = std::make_shared<PenObject>();
  // A null brush makes the whole pen null, which drops its type, cap and join bits.
  pen->style = lb->lbStyle == BS_NULL ? PS_NULL : style;
  pen->width = width;
  pen->color = lb->lbColor & 0xFFFFFF;
  pen->brushStyle = lb->lbStyle;
  pen->hatch = ULONG(lb->lbHatch);
  if (count > 0) {
    pen->userStyle.assign(entries, entries + count);
    // The style entries are copied before this check, but a refusal discards the pen before it
    // gets a handle.
    if (std::all_of(entries, entries + count, [](DWORD e) { return e == 0; })) {
      return FailNull<HPEN__>(ERROR_INVALID_PARAMETER);
    }
  }
  return reinterpret_cast<HPEN>(AddObject(pen));
}

extern "C" HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color) {
  if (iStyle < PS_SOLID || iStyle > PS_INSIDEFRAME) {
    return FailNull<HPEN__>(ERROR_INVALID_PARAMETER);
  }
  auto pen = std::make_shared<PenObject>();
  // A pen wider than one unit is geometric with round ends and joins, and
  // drawn solid whatever style it asked for.
  DWORD width = DWORD(std::max(cWidth, 0));
  bool wide = width > 1;
  pen->style = DWORD(wide && iStyle != PS_NULL && iStyle != PS_INSIDEFRAME ? PS_SOLID : iStyle) |
               (wide || iStyle == PS_INSIDEFRAME ? PS_GEOMETRIC : PS_COSMETIC);
  // Cosmetic pens are always 1 wide, even when asked for 0, and PS_INSIDEFRAME at width 0 becomes
  // geometric and 1 wide.
  pen->width = wide || iStyle == PS_INSIDEFRAME ? std::max<DWORD>(width, 1) : 1;
  pen->color = color & 0xFFFFFF;
  return reinterpret_cast<HPEN>(AddObject(pen));
}

extern "C" HPEN WINAPI CreatePenIndirect(const LOGPEN* lp) {
  if (lp == nullptr) {
    return FailNull<HPEN__>(ERROR_INVALID_PARAMETER);
  }
  // Only lopnWidth.x gives the width; the y member is ignored.
  return CreatePen(int(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

extern "C" HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lf) {
  if (lf == nullptr) {
    return FailNull<HFONT__>(ERROR_INVALID_PARAMETER);
  }
  auto font = std::make_shared<FontObject>();
  font->logfont = *lf;
  // The face name is always ended by a zero, even when the caller filled all 32 units.
  font->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
  return reinterpret_cast<HFONT>(AddObject(font));
}

extern "C" HFONT WINAPI ExtCreateFontIndirectW(const ENUMLOGFONTEXDVW* e) {
  // More than 16 design axes are refused; only the plain LOGFONT is kept.
  if (e == nullptr || e->elfDesignVector.dvNumAxes > 16) {
    return FailNull<HFONT__>(ERROR_INVALID_PARAMETER);
  }
  return CreateFontIndirectW(&e->elfEnumLogfontEx.elfLogFont);
}

extern "C" HFONT WINAPI CreateFontW(int height,
                                    int width,
                                    int escapement,
                                    int orientation,
                                    int weight,
                                    DWORD italic,
                                    DWORD underline,
                                    DWORD strikeOut,
                                    DWORD charSet,
                                    DWORD outPrecision,
                                    DWORD clipPrecision,
                                    DWORD quality,
                                    DWORD pitchAndFamily,
                                    LPCWSTR face) {
  LOGFONTW lf{height,
              width,
              escapement,
              orientation,
              weight,
              BYTE(italic),
              BYTE(underline),
              BYTE(strikeOut),
              BYTE(charSet),
              BYTE(outPrecision),
              BYTE(clipPrecision),
              BYTE(quality),
              BYTE(pitchAndFamily),
              {}};
  if (face != nullptr) {
    size_t n = std::char_traits<char16_t>::length(face);
    // At most 31 units are copied, so the zero that initialised the name stays as its terminator.
    std::char_traits<char16_t>::copy(lf.lfFaceName, face, std::min<size_t>(n, LF_FACESIZE - 1));
  }
  return CreateFontIndirectW(&lf);
}

extern "C" int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  auto object = FindObject(h);
  if (!object) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // With no buffer the full size is returned. Otherwise at most c bytes are copied and their count
  // returned, so a short buffer gets a truncated structure.
  auto answer = [&](const auto& value) {
    int size = int(sizeof(value));
    if (pv == nullptr) {
      return size;
    }
    size = std::min(size, c);
    std::memcpy(pv, &value, size_t(std::max(size, 0)));
    return size;
  };
  if (auto* brush = dynamic_cast<BrushObject*>(object.get())) {
    return answer(LOGBRUSH{brush->style, brush->color, brush->hatch});
  }
  if (auto* pen = dynamic_cast<PenObject*>(object.get())) {
    // Only the pen's style bits are reported; its type, end cap and join are left out, as LOGPEN
    // has no room for them.
    return answer(LOGPEN{pen->style & PS_STYLE_MASK, {LONG(pen->width), 0}, pen->color});
  }
  if (auto* font = dynamic_cast<FontObject*>(object.get())) {
    return answer(font->logfont);
  }
  if (auto* bitmap = dynamic_cast<BitmapObject*>(object.get())) {
    const BITMAPINFOHEADER& h = bitmap->Header();
    BITMAP bm{0,
              bitmap->width,
              bitmap->rows,
              bitmap->stride,
              1,
              h.biBitCount,
              bitmap->dibSection ? bitmap->bits.get() : nullptr};
    // A DIB section gives a DIBSECTION when the caller only asks for the size or passes room for
    // one; otherwise it gets a BITMAP. bmBits is filled only for DIB sections.
    if (bitmap->dibSection && (pv == nullptr || c >= int(sizeof(DIBSECTION)))) {
      DIBSECTION ds{};
      ds.dsBm = bm;
      ds.dsBmih = h;
      if (h.biCompression == BI_BITFIELDS) {
        std::memcpy(ds.dsBitfields, bitmap->info.data() + sizeof(BITMAPINFOHEADER),
                    sizeof ds.dsBitfields);
      }
      return answer(ds);
    }
    return answer(bm);
  }
  // Regions, DCs and metafiles have no structure here and are refused as invalid handles.
  return Fail(ERROR_INVALID_HANDLE);
}

extern "C" HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  auto dc = ObjectAs<DcObject>(hdc);
  auto object = FindObject(h);
  if (!dc || !object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (dynamic_cast<RegionObject*>(object.get())) {
    // A region is not kept as the DC's current object. It sets the clip through SelectClipRgn, and
    // the region's complexity comes back in place of a previous handle.
    int kind = SelectClipRgn(hdc, static_cast<HRGN>(h));
    return kind == ERROR ? HGDI_ERROR : reinterpret_cast<HGDIOBJ>(intptr_t(kind));
  }
  if (dynamic_cast<BitmapObject*>(object.get())) {
    return SelectBitmap(*dc, h);
  }
  HGDIOBJ* slot = nullptr;
  if (dynamic_cast<BrushObject*>(object.get())) {
    slot = &dc->state.brush;
  } else if (dynamic_cast<PenObject*>(object.get())) {
    slot = &dc->state.pen;
  } else if (dynamic_cast<FontObject*>(object.get())) {
    slot = &dc->state.font;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HGDIOBJ previous = *slot;
  *slot = h;
  if (dc->page) {
    // While a page is recording, the selection is written to its metafile; PageIndexOf first adds
    // the create record when the page has not seen the object yet.
    dc->page->writer.Dword(EMR_SELECTOBJECT, PageIndexOf(*dc, h));
  }
  return previous;
}

extern "C" HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  constexpr UINT kPen = 1, kBrush = 2, kFont = 6, kBitmap = 7;  // OBJ_PEN, ...
  switch (type) {
    case kBitmap:
      // Only a memory DC has a current bitmap.
      if (dc->memory) {
        return dc->bitmap;
      }
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    case kPen:
      return dc->state.pen;
    case kBrush:
      return dc->state.brush;
    case kFont:
      return dc->state.font;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

extern "C" BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  if (IsStockObject(ho)) {
    return TRUE;  // stock objects are never deleted
  }
  auto object = FindObject(ho);
  if (!object || dynamic_cast<DcObject*>(object.get())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A memory DC's start bitmap reports success but stays, and goes away with its DC.
  if (auto* bitmap = dynamic_cast<BitmapObject*>(object.get()); bitmap && bitmap->startBitmap) {
    return TRUE;  // a memory DC's first bitmap goes with its DC
  }
  // An object still selected into any DC is refused with ERROR_BUSY and left in place.
  if (IsSelected(ho)) {
    SetLastError(ERROR_BUSY);  // still selected into a device context
    return FALSE;
  }
  // Pages that hold the object in their handle table free its index.
  {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    for (auto& [token, other] : t.objects) {
      auto* dc = dynamic_cast<DcObject*>(other.get());
      if (dc == nullptr || !dc->page) {
        continue;
      }
      if (auto it = dc->page->indices.find(ho); it != dc->page->indices.end()) {
        // Each recording page that holds the object gets a DELETEOBJECT record, and the index goes
        // on that page's free list for PageIndexOf to reuse.
        dc->page->writer.Dword(EMR_DELETEOBJECT, it->second);
        dc->page->freeIndices.push_back(it->second);
        dc->page->indices.erase(it);
      }
    }
  }
  // The table lock from the block above has been released by now, so RemoveObject can take it
  // again.
  return RemoveObject(ho) ? TRUE : FALSE;
}

// --- Regions (device coordinates) ---------------------------------------------------------

namespace {

HRGN NewRegion(Region region) {
  auto r = std::make_shared<RegionObject>();
  r->region = std::move(region);
  return reinterpret_cast<HRGN>(AddObject(r));
}

// Corners may come in either order; for example (10, 5, 2, 8) becomes {2, 5, 10, 8}.
RECT Ordered(int x1, int y1, int x2, int y2) {
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

}  // namespace

extern "C" HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
  return NewRegion(Region(Ordered(x1, y1, x2, y2)));
}

extern "C" HRGN WINAPI CreateRectRgnIndirect(const RECT* r) {
  if (r == nullptr) {
    return FailNull<HRGN__>(ERROR_INVALID_PARAMETER);
  }
  return CreateRectRgn(r->left, r->top, r->right, r->bottom);
}

extern "C" BOOL WINAPI SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) {
  auto r = ObjectAs<RegionObject>(hrgn);
  if (!r) {
    return Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  r->region = Region(Ordered(left, top, right, bottom));
  return TRUE;
}

extern "C" int WINAPI CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
  auto d = ObjectAs<RegionObject>(dst);
  auto ra = ObjectAs<RegionObject>(a);
  // RGN_COPY reads only the first source, so the second handle is not looked up and may be
  // anything.
  auto rb = mode == RGN_COPY ? ra : ObjectAs<RegionObject>(b);
  if (!d || !ra || !rb) {
    return Fail(ERROR_INVALID_HANDLE, ERROR);
  }
  // Handles are checked before the mode, so a call with both a bad handle and a bad mode reports
  // the handle.
  if (mode < RGN_AND || mode > RGN_COPY) {
    return Fail(ERROR_INVALID_PARAMETER, ERROR);
  }
  d->region = Region::Combine(ra->region, rb->region, mode);
  return d->region.Complexity();
}

extern "C" int WINAPI OffsetRgn(HRGN hrgn, int x, int y) {
  auto r = ObjectAs<RegionObject>(hrgn);
  if (!r) {
    return Fail(ERROR_INVALID_HANDLE, ERROR);
  }
  r->region.Offset(x, y);
  return r->region.Complexity();
}

extern "C" int WINAPI GetRgnBox(HRGN hrgn, LPRECT box) {
  auto r = ObjectAs<RegionObject>(hrgn);
  if (!r || box == nullptr) {
    // A missing box and a bad handle both report ERROR_INVALID_PARAMETER.
    return Fail(ERROR_INVALID_PARAMETER, ERROR);
  }
  *box = r->region.Bounds();
  return r->region.Complexity();
}

extern "C" BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y) {
  auto r = ObjectAs<RegionObject>(hrgn);
  // A bad handle answers FALSE without setting an error.
  return r && r->region.Contains(x, y);
}

extern "C" BOOL WINAPI EqualRgn(HRGN a, HRGN b) {
  auto ra = ObjectAs<RegionObject>(a);
  auto rb = ObjectAs<RegionObject>(b);
  if (!ra || !rb) {
    // ERROR is 0, so a bad handle also reads as "not equal".
    return Fail(ERROR_INVALID_HANDLE, ERROR);
  }
  return ra->region == rb->region;
}

extern "C" DWORD WINAPI GetRegionData(HRGN hrgn, DWORD count, LPRGNDATA data) {
  auto r = ObjectAs<RegionObject>(hrgn);
  if (!r) {
    return DWORD(Fail(ERROR_INVALID_HANDLE));
  }
  const auto& rects = r->region.Rects();
  // The header is 32 bytes and each rectangle 16, so a region of three rectangles needs 80 bytes.
  DWORD needed = DWORD(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  if (data == nullptr) {
    return needed;
  }
  if (count < needed) {
    return DWORD(Fail(ERROR_INSUFFICIENT_BUFFER));
  }
  data->rdh = {sizeof(RGNDATAHEADER), RDH_RECTANGLES, DWORD(rects.size()),
               DWORD(rects.size() * sizeof(RECT)), r->region.Bounds()};
  if (!rects.empty()) {
    std::memcpy(data->Buffer, rects.data(), rects.size() * sizeof(RECT));
  }
  return needed;
}

// --- Font resources -------------------------------------------------------------------

extern "C" int WINAPI AddFontResourceExW(LPCWSTR name, DWORD fl, PVOID reserved) {
  // Only FR_PRIVATE and FR_NOT_ENUM are accepted, and only FR_PRIVATE is passed on.
  if (name == nullptr || reserved != nullptr || (fl & ~(FR_PRIVATE | FR_NOT_ENUM)) != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  return plat::fonts::AddFontFile(name, (fl & FR_PRIVATE) != 0);
}

extern "C" BOOL WINAPI RemoveFontResourceExW(LPCWSTR name, DWORD, PVOID) {
  // The flags and the reserved pointer are ignored, so only the name matters.
  return plat::fonts::RemoveFontFile(name) ? TRUE : FALSE;
}

extern "C" HANDLE WINAPI AddFontMemResourceEx(PVOID view,
                                              DWORD size,
                                              PVOID reserved,
                                              DWORD* count) {
  // The count pointer is required because the number of fonts added is written through it.
  if (view == nullptr || size == 0 || reserved != nullptr || count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return plat::fonts::AddMemoryFont({static_cast<const BYTE*>(view), size}, count);
}

extern "C" BOOL WINAPI RemoveFontMemResourceEx(HANDLE h) {
  return plat::fonts::RemoveMemoryFont(h) ? TRUE : FALSE;
}
