/*
 * Renders an analysed page to an RGB image at a chosen resolution and writes RGB images as PNG
 * files. RenderPage sizes a canvas in 600-dpi dots from the media size, grown to hold the page
 * raster and every device image. It averages the raster's four planes into output pixels and
 * prints each pixel's mean ink cover through PrintedSrgb. It then draws the device surface, either
 * through DrawDevicePage or, when no drawing was kept, by placing each image with DrawDeviceImage.
 * The canvas starts white, so any pixel that no ink or image reaches stays paper.
 */
#include "job_png.h"

#include "print_model.h"
#include "vector_draw.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace xlinspect {
namespace {

constexpr int kDeviceDpi = 600;
// Cap on output pixels, checked before the canvas is allocated: 200 x 2^20 pixels, about 629 MB of
// RGB.
constexpr uint64_t kMaxPixels = uint64_t{200} << 20;

// Ink of one dot of a plane row in 1/8 steps (0..8).
inline int DotInk(const std::vector<uint8_t>& row, int x, int bitsPerDot) {
  // 1-bit rows pack 8 dots per byte (x >> 3), 4-bit rows pack 2 (x >> 1); for example, dot 13 is
  // bit 2 of byte 1, or the low nibble of byte 6. A row shorter than the dot, including an empty
  // no-ink row, reads as 0.
  const size_t byte = static_cast<size_t>(x) >> (bitsPerDot == 1 ? 3 : 1);
  if (byte >= row.size()) {
    return 0;
  }
  if (bitsPerDot == 1) {
    return (row[byte] >> (7 - (x & 7)) & 1) * 8;
  }
  const uint8_t b = row[byte];
  // Even dots are the high nibble; a 1-bit dot counts 8, the same as the full 4-bit level.
  return kDotLevel[(x & 1) ? (b & 15) : (b >> 4)];
}

}  // namespace

bool RenderPage(const Page& page, int dpi, RgbImage* out, std::string* error) {
  if (dpi < 1 || dpi > kDeviceDpi) {
    *error = "resolution must be 1..600 dpi";
    return false;
  }
  // The canvas: the media when its size is known, grown to hold every image.
  int64_t width = static_cast<int64_t>(std::lround(page.mediaWidthMm / 25.4 * kDeviceDpi));
  int64_t height = static_cast<int64_t>(std::lround(page.mediaHeightMm / 25.4 * kDeviceDpi));
  // Orientations 1 and 3 swap the media's width and height.
  if (page.orientation == 1 || page.orientation == 3) {
    std::swap(width, height);
  }
  if (page.raster) {
    width = std::max<int64_t>(width, page.raster->x + page.raster->width);
    height = std::max<int64_t>(height, page.raster->y + page.raster->height);
  }
  for (const DeviceImage& d : page.images) {
    width = std::max<int64_t>(width, d.x + d.destWidth);
    height = std::max<int64_t>(height, d.y + d.destHeight);
  }
  // At least one dot each way, so a page with nothing yields a 1 x 1 white image.
  width = std::max<int64_t>(width, 1);
  height = std::max<int64_t>(height, 1);
  // Ceiling division: 4961 dots at 300 dpi give (1488300 + 599) / 600 = 2481 pixels.
  const int64_t ow = (width * dpi + kDeviceDpi - 1) / kDeviceDpi;
  const int64_t oh = (height * dpi + kDeviceDpi - 1) / kDeviceDpi;
  if (static_cast<uint64_t>(ow) * static_cast<uint64_t>(oh) > kMaxPixels) {
    *error = "page of " + std::to_string(width) + " x " + std::to_string(height) +
             " dots is too large to render at " + std::to_string(dpi) + " dpi";
    return false;
  }
  out->width = static_cast<int>(ow);
  out->height = static_cast<int>(oh);
  out->pixels.assign(static_cast<size_t>(ow * oh * 3), 255);

  // Each output pixel shows the 600-dpi dots it covers as a print of their
  // mean ink cover: white paper where no dot is marked.
  if (page.raster) {
    const PageRaster& r = *page.raster;
    // Ink of each plane summed over the dots an output pixel covers (1/8
    // steps), in the order cyan, magenta, yellow, black.
    std::vector<uint64_t> absorb(static_cast<size_t>(ow) * 4);
    for (int64_t oy = 0; oy < oh; ++oy) {
      const int64_t sy0 = oy * kDeviceDpi / dpi;
      // The 600-dpi rows this output row covers, at least one and none below the canvas; at 300
      // dpi, row 50 covers dots 100 and 101.
      const int64_t sy1 = std::max(sy0 + 1, std::min(height, (oy + 1) * kDeviceDpi / dpi));
      std::fill(absorb.begin(), absorb.end(), 0);
      bool any = false;
      for (int64_t sy = sy0; sy < sy1; ++sy) {
        const int64_t ry = sy - r.y;
        if (ry < 0 || ry >= r.height) {
          continue;
        }
        const std::vector<uint8_t>* rows[4];
        bool ink = false;
        for (int p = 0; p < 4; ++p) {
          // An empty plane vector means the plane's rows were not kept; a kept but empty row has
          // no ink.
          rows[p] = r.rows[p].empty() ? nullptr : &r.rows[p][static_cast<size_t>(ry)];
          ink = ink || (rows[p] && !rows[p]->empty());
        }
        if (!ink) {
          continue;
        }
        any = true;
        // Stands in for a missing plane so DotInk reads 0 for it.
        static const std::vector<uint8_t> kNone;
        auto row = [&](int p) -> const std::vector<uint8_t>& { return rows[p] ? *rows[p] : kNone; };
        for (int x = 0; x < r.width; ++x) {
          const int k = DotInk(row(kBlack), x, r.bitsPerDot);
          const int c = DotInk(row(kCyan), x, r.bitsPerDot);
          const int m = DotInk(row(kMagenta), x, r.bitsPerDot);
          const int y = DotInk(row(kYellow), x, r.bitsPerDot);
          if ((k | c | m | y) == 0) {
            continue;
          }
          const int64_t sx = r.x + x;
          if (sx < 0 || sx >= width) {
            continue;
          }
          // Each dot adds to the output column that contains it.
          const size_t o = static_cast<size_t>(sx * dpi / kDeviceDpi) * 4;
          absorb[o] += c;
          absorb[o + 1] += m;
          absorb[o + 2] += y;
          absorb[o + 3] += k;
        }
      }
      if (!any) {
        continue;
      }
      uint8_t* line = out->pixels.data() + static_cast<size_t>(oy * ow * 3);
      for (int64_t ox = 0; ox < ow; ++ox) {
        const int64_t sx0 = ox * kDeviceDpi / dpi;
        const int64_t sx1 = std::max(sx0 + 1, std::min(width, (ox + 1) * kDeviceDpi / dpi));
        // The covered share of each ink over the pixel's dots, printed as the
        // printer model says the print looks.
        const double units = static_cast<double>((sx1 - sx0) * (sy1 - sy0)) * 8;
        const uint64_t* ink = &absorb[static_cast<size_t>(ox) * 4];
        if ((ink[0] | ink[1] | ink[2] | ink[3]) == 0) {
          continue;  // paper: the line starts white
        }
        const auto rgb =
            PrintedSrgb({ink[0] / units, ink[1] / units, ink[2] / units, ink[3] / units});
        std::copy(rgb.begin(), rgb.end(), line + ox * 3);
      }
    }
  }

  // Device surface: the drawing in stream order, images among it; a page
  // read without its drawing shows its images alone.
  if (!page.drawing.empty()) {
    // The drawing holds the device images in stream order, so they are not drawn again here.
    DrawDevicePage(page, dpi, out);
  } else {
    for (const DeviceImage& d : page.images) {
      DrawDeviceImage(d, dpi, out);
    }
  }
  return true;
}

void DrawDeviceImage(const DeviceImage& d, int dpi, RgbImage* out) {
  if (d.rgb.empty() || d.destWidth <= 0 || d.destHeight <= 0) {
    return;
  }
  const int64_t ow = out->width;
  const int64_t oh = out->height;
  // The destination rectangle scaled to the output and clipped to the canvas.
  const int64_t x0 = std::max<int64_t>(0, d.x * dpi / kDeviceDpi);
  const int64_t y0 = std::max<int64_t>(0, d.y * dpi / kDeviceDpi);
  const int64_t x1 = std::min<int64_t>(ow, (int64_t{d.x} + d.destWidth) * dpi / kDeviceDpi);
  const int64_t y1 = std::min<int64_t>(oh, (int64_t{d.y} + d.destHeight) * dpi / kDeviceDpi);
  for (int64_t oy = y0; oy < y1; ++oy) {
    // Nearest source pixel: the output pixel maps back to a 600-dpi dot, then to the source by dy
    // * sourceHeight / destHeight, clamped into the image.
    const int64_t dy = oy * kDeviceDpi / dpi - d.y;
    const int64_t sy =
        std::clamp<int64_t>(dy * d.sourceHeight / d.destHeight, 0, d.sourceHeight - 1);
    // Rows that were not decoded leave the canvas as it was.
    if (sy >= d.rowsDecoded) {
      continue;
    }
    for (int64_t ox = x0; ox < x1; ++ox) {
      const int64_t dx = ox * kDeviceDpi / dpi - d.x;
      const int64_t sx =
          std::clamp<int64_t>(dx * d.sourceWidth / d.destWidth, 0, d.sourceWidth - 1);
      const uint8_t* s = d.rgb.data() + static_cast<size_t>((sy * d.sourceWidth + sx) * 3);
      std::copy_n(s, 3, out->pixels.data() + static_cast<size_t>((oy * ow + ox) * 3));
    }
  }
}

namespace {

// libpng reports errors by longjmp, so this part holds no C++ objects that a
// jump could skip.
bool WritePngRows(FILE* file, int width, int height, const uint8_t* pixels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng errors jump back here, and both structures are freed before the failure is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // png_write_row takes a non-const pointer; rows are 3 bytes per pixel.
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width * 3));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const RgbImage& image, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot create " + path;
    return false;
  }
  const bool written = WritePngRows(file, image.width, image.height, image.pixels.data());
  // Closing is checked too, since buffered output can fail to flush at close.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    *error = "cannot write " + path;
    // A partly written file is removed instead of being left in place.
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace xlinspect
