// The drawing calls of a page (page_drawing.h) as GDI calls on a printer
// device context, as an application makes them: paths filled with a solid
// brush or stroked with a geometric pen, clip paths between SaveDC and
// RestoreDC, and images through StretchDIBits. Coordinates are device
// pixels; the printable area's corner is the origin.
#pragma once

#include <windows.h>

#include <string>

#include "page_drawing.h"

namespace xlprint {

class GdiPageDrawing : public PageDrawing {
 public:
  explicit GdiPageDrawing(HDC dc);
  ~GdiPageDrawing() override;
  GdiPageDrawing(const GdiPageDrawing&) = delete;
  GdiPageDrawing& operator=(const GdiPageDrawing&) = delete;

  void FillPath(const PagePath& path, bool evenOdd, PageColor color) override;
  void StrokePath(const PagePath& path, const PageStroke& stroke, PageColor color) override;
  void PushClip(const PagePath& path, bool evenOdd) override;
  void PopClip() override;
  void Image(const PageImage& image, int x0, int y0, int x1, int y1) override;

  // The first GDI call that failed, or empty: the page is not complete.
  const std::string& failure() const { return failure_; }

 private:
  bool Trace(const PagePath& path);
  void Fail(const char* call);

  HDC dc_;
  int clips_ = 0;  // SaveDC levels of the open clips
  std::string failure_;
};

}  // namespace xlprint
