// The GDI objects of the application side: device contexts, brushes and pens
// behind token handles (never host addresses) in one table.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "engine/pdev.h"

namespace plat::gdi {

struct GdiObject {
  virtual ~GdiObject() = default;
};

struct BrushObject : GdiObject {
  bool null = false;
  COLORREF color = 0;
};

struct PenObject : GdiObject {
  bool null = false;
  COLORREF color = 0;
};

// One drawing call of a page, kept until the page is played to the driver.
struct PageRecord {
  enum class Kind { kFill, kImage } kind = Kind::kFill;
  RECTL rect{};        // destination in page pixels (may be inverted for images)
  ULONG rop3 = 0;      // the raster operation
  COLORREF color = 0;  // kFill: the brush colour
  // kImage: the DIB (header with its colour table, then the bits) and its
  // source rectangle in top-down rows; stretch mode at the time of the call.
  std::vector<BYTE> dib;
  size_t bitsOffset = 0;
  RECTL source{};
  int stretchMode = 0;
};

struct DcObject : GdiObject {
  HANDLE printer = nullptr;
  wstring deviceName;
  wstring driverPath;
  wstring dataFile;
  std::vector<BYTE> devmode;
  std::unique_ptr<engine::PDev> pdev;
  bool inDocument = false;
  bool inPage = false;
  DWORD jobId = 0;
  std::vector<PageRecord> page;
  HGDIOBJ brush = nullptr;
  HGDIOBJ pen = nullptr;
  int stretchMode = BLACKONWHITE;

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

// Plays a recorded page to the driver: band by band on a banding surface,
// else once followed by DrvSendPage.
bool PlayPage(DcObject& dc);

}  // namespace plat::gdi
