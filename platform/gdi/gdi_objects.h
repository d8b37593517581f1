// The GDI objects of the application side: device contexts, pens, brushes,
// fonts and regions behind token handles (never host addresses) in one table.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "engine/pdev.h"
#include "gdi/dc_state.h"
#include "gdi/emf.h"
#include "gdi/region.h"

namespace plat::gdi {

struct GdiObject {
  virtual ~GdiObject() = default;
};
struct DcObject;

// A brush as LOGBRUSH describes it; a pattern brush keeps its packed DIB.
struct BrushObject : GdiObject {
  UINT style = BS_SOLID;  // BS_SOLID, BS_NULL, BS_HATCHED, BS_DIBPATTERNPT
  COLORREF color = 0;
  ULONG hatch = 0;
  UINT usage = DIB_RGB_COLORS;
  std::vector<BYTE> dib;  // BS_DIBPATTERNPT: header, colour table, bits
  bool null() const { return style == BS_NULL; }
};

// A pen as ExtCreatePen describes it (CreatePen's pens are cosmetic when one
// unit wide and geometric with round ends and joins otherwise).
struct PenObject : GdiObject {
  DWORD style = PS_SOLID;  // style, end cap, join and type bits
  DWORD width = 0;         // world units (geometric), 0 or 1 for cosmetic
  COLORREF color = 0;
  UINT brushStyle = BS_SOLID;
  ULONG hatch = 0;
  std::vector<DWORD> userStyle;  // PS_USERSTYLE dash and gap lengths
  bool null() const { return (style & PS_STYLE_MASK) == PS_NULL; }
};

struct FontObject : GdiObject {
  LOGFONTW logfont{};
};

struct RegionObject : GdiObject {
  Region region;
};

// A bitmap: a device-dependent one (CreateCompatibleBitmap, CreateBitmap)
// or a DIB section whose bits the application reaches directly. Its pixels
// are kept as a packed DIB holds them: `info` is the header with its colour
// table or masks, `bits` the rows in the header's order (a device-dependent
// bitmap is top-down, one bit or 24 bits a pixel). The bits never move while
// the bitmap lives. A bitmap is selected into one memory DC at most.
struct BitmapObject : GdiObject {
  std::vector<BYTE> info;
  std::unique_ptr<BYTE[]> bits;
  LONG width = 0;
  LONG rows = 0;
  LONG stride = 0;
  bool dibSection = false;
  DcObject* selectedBy = nullptr;
  // The one-pixel bitmap a memory DC starts with: like the platform's stock
  // bitmap, deleting it does nothing.
  bool startBitmap = false;

  const BITMAPINFOHEADER& Header() const {
    return *reinterpret_cast<const BITMAPINFOHEADER*>(info.data());
  }
  WORD BitsPerPixel() const { return Header().biBitCount; }
  bool TopDown() const { return Header().biHeight < 0; }
  // The first byte of a row counted from the top.
  BYTE* Row(LONG y) const {
    return bits.get() + size_t(TopDown() ? y : rows - 1 - y) * size_t(stride);
  }
  // A one-bit bitmap that is not a DIB section: its 0 bits take the text
  // colour and its 1 bits the background colour of a colour destination.
  bool MonochromeDdb() const { return !dibSection && BitsPerPixel() == 1; }
};

// An enhanced metafile behind an HENHMETAFILE: bytes the reader accepted.
struct MetafileObject : GdiObject {
  std::vector<BYTE> bytes;
};

// One page being recorded: its metafile and the page's handle table (the
// objects selected on the page under the index its records use).
struct PageRecorder {
  PageRecorder(SIZEL pixels, SIZEL millimetres) : writer(pixels, millimetres) {}
  emf::Writer writer;
  std::map<HGDIOBJ, DWORD> indices;
  std::vector<DWORD> freeIndices;
  DWORD nextIndex = 1;
};

struct DcObject : GdiObject {
  HANDLE printer = nullptr;
  // The printer interface library (the driver's configuration file) and its
  // DrvDocumentEvent, told about every step of the DC's documents.
  HMODULE configModule = nullptr;
  INT(WINAPI* documentEvent)(HANDLE, HDC, INT, ULONG, PVOID, ULONG, PVOID) = nullptr;
  wstring deviceName;
  wstring driverPath;
  wstring dataFile;
  std::vector<BYTE> devmode;
  std::unique_ptr<engine::PDev> pdev;
  bool inDocument = false;
  bool inPage = false;
  DWORD jobId = 0;
  DcState state;
  std::vector<DcState> saved;  // SaveDC's stack
  // The path bracket: open between BeginPath and EndPath, then held for the
  // path calls.
  bool inPath = false;
  bool pathReady = false;
  std::unique_ptr<PageRecorder> page;
  // The metafile of the page last played, until the next page reuses its
  // storage.
  std::vector<BYTE> lastPage;

  // A memory device context (CreateCompatibleDC) has no device: what is
  // drawn on it is recorded in `page` as on a printer page and played onto
  // the selected bitmap whenever its pixels are needed (FlushMemoryDc).
  bool memory = false;
  HGDIOBJ bitmap = nullptr;         // the selected bitmap
  HGDIOBJ defaultBitmap = nullptr;  // the one-pixel monochrome bitmap it starts with
  GDIINFO memoryCaps{};             // the capabilities of the device it is compatible with
  DWORD recordsAtStart = 0;         // records of `page` before anything was drawn

  ~DcObject() override;
};

HGDIOBJ AddObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> FindObject(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> ObjectAs(HGDIOBJ handle) {
  return std::dynamic_pointer_cast<T>(FindObject(handle));
}
bool RemoveObject(HGDIOBJ handle);
bool IsStockObject(HGDIOBJ handle);
// The stock object index of a stock handle (-1 for others).
int StockIndex(HGDIOBJ handle);

// The device's resolution (pixels an inch along x and y).
POINT DeviceDpi(const DcObject& dc);
// The pixels a DC draws on: the printable page, or a memory DC's bitmap.
SIZE DeviceSize(const DcObject& dc);
// Whether a DC has a surface to draw on (a printer device or a bitmap).
inline bool HasSurface(const DcObject& dc) {
  return dc.pdev != nullptr || dc.memory;
}

// Plays what was drawn on a memory DC onto its bitmap; false with the last
// error set when the engine refused it (what was drawn is dropped then).
bool FlushMemoryDc(DcObject& dc);
// The bitmap selected into a memory DC for SelectObject: the previous one,
// or null with the last error set.
HGDIOBJ SelectBitmap(DcObject& dc, HGDIOBJ bitmap);
// Ends a memory DC: its drawing played onto its bitmap, the bitmap released.
void EndMemoryDc(DcObject& dc);

// Writes the record that creates `object` in the page's handle table when
// it is not there yet, and answers the index SELECTOBJECT names it by.
DWORD PageIndexOf(DcObject& dc, HGDIOBJ object);

// Plays a recorded page (a checked metafile) to the driver: band by band on
// a banding surface, else once followed by DrvSendPage.
bool PlayPage(DcObject& dc, std::span<const BYTE> metafile);

}  // namespace plat::gdi
