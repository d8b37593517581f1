// PDF documents for printing: open, count and measure pages, and render a
// page or a band of it at a chosen resolution into 24-bit RGB rows. The
// rasteriser behind it is one choice among several; nothing outside this
// file depends on which. A source keeps the page being rendered between its
// bands, so it is used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "page_drawing.h"

namespace xlprint {

class PdfSource {
 public:
  virtual ~PdfSource() = default;

  // Opens a PDF file; null with `error` set (one line: missing, unreadable,
  // encrypted, damaged, no pages) when it cannot be printed.
  static std::unique_ptr<PdfSource> Open(const std::string& path, std::string* error);

  virtual int PageCount() const = 0;
  // The page's size as shown (after its own rotation), in points (1/72 inch);
  // false for a page beyond the count.
  virtual bool PageSize(int page, double* widthPt, double* heightPt) const = 0;
  // Renders the band of `page` (0-based) whose top-left pixel is (x, y) and
  // which is `width` x `height` pixels, with the page scaled to `xDpi` by
  // `yDpi`, onto white. Writes `height` rows of width x 3 bytes (red, green,
  // blue), `stride` bytes apart, to `rows`; bytes past each row's pixels are
  // left alone. Bands of the same page are cheapest asked for one after
  // another. False with `error` (one line) for a page beyond the count, an
  // empty band, one left of or above the page, rows narrower than the band,
  // a resolution that is not positive, or a rendering failure.
  virtual bool RenderBand(int page,
                          double xDpi,
                          double yDpi,
                          int x,
                          int y,
                          int width,
                          int height,
                          uint8_t* rows,
                          size_t stride,
                          std::string* error) const = 0;
  // Draws `page` scaled to `xDpi` by `yDpi`, its top-left corner at device
  // pixel (x, y), into `drawing` as an application draws it: paths, clips,
  // glyph outlines as filled paths, and images. What those calls cannot say
  // (shadings, transparency, soft masks, blend modes, patterns, rotated or
  // masked images, text used as a clip) is rendered, with everything else
  // the page shows there, into an image of just the area it covers. False
  // with `error` (one line) when the page cannot be read or drawn.
  virtual bool DrawPage(int page,
                        double xDpi,
                        double yDpi,
                        double x,
                        double y,
                        PageDrawing* drawing,
                        std::string* error) const = 0;
};

}  // namespace xlprint
