/*
 * Identifies a file's kind from its leading bytes and decodes PNG and JPEG images into a Picture:
 * 24-bit RGB rows from top to bottom, with the resolution the file states. LoadPicture opens the
 * file and passes it to the loader for its kind. Each loader reads the header first, refuses the
 * size through TooLarge, and stops there when only the size is wanted. Both libraries report fatal
 * errors by a long jump back into their loader, which frees the decoder and returns a one-line
 * message. JPEG warnings about corrupt data are made fatal as well.
 */
#include "image_source.h"

#include <jpeglib.h>

#include <jerror.h>  // message codes; needs jpeglib.h first
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace xlprint {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The product is taken in 64 bits. 8192 x 8192 equals the limit exactly and passes, while 8193 x
// 8192 is refused. A zero dimension is refused too.
bool TooLarge(uint64_t width, uint64_t height, const std::string& path, std::string* error) {
  if (width == 0 || height == 0 || width * height > kMaxPicturePixels) {
    *error = path + ": the picture is empty or too large to print (" + std::to_string(width) +
             " x " + std::to_string(height) + " pixels)";
    return true;
  }
  return false;
}

// libpng reports errors by long jump; the message is kept for the user.
struct PngError {
  std::string message;
};
// Keeps the message, then jumps back to the setjmp in LoadPng. This handler must not return.
void PngFail(png_structp png, png_const_charp message) {
  static_cast<PngError*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}
// Warnings are dropped.
void PngWarn(png_structp, png_const_charp) {}

bool LoadPng(FILE* f, const std::string& path, bool pixels, Picture* out, std::string* error) {
  PngError failure;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, PngFail, PngWarn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *error = path + ": out of memory";
    return false;
  }
  // Buffers live outside the jump so that a failure frees them.
  std::vector<png_bytep> rows;
  std::vector<uint8_t> rgba;
  // A non-zero return means PngFail jumped here, so the decoder is destroyed and the message
  // reported.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = path + ": the PNG image is damaged (" + failure.message + ")";
    return false;
  }
  png_init_io(png, f);
  // Images wider or taller than 1 << 20 pixels fail inside libpng through PngFail.
  png_set_user_limits(png, 1 << 20, 1 << 20);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  if (TooLarge(width, height, path, error)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  png_uint_32 xppm = png_get_x_pixels_per_meter(png, info);
  png_uint_32 yppm = png_get_y_pixels_per_meter(png, info);
  // Converts pixels per metre to dots per inch: 3780 × 0.0254 is about 96.
  out->xDpi = xppm ? xppm * 0.0254 : 0;
  out->yDpi = yppm ? yppm * 0.0254 : 0;
  if (!pixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  // Every colour type to 8-bit RGB with alpha, composed on white below.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // After the transforms, each row must hold exactly 4 bytes per pixel. Any other layout is
  // refused.
  if (png_get_rowbytes(png, info) != size_t(width) * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = path + ": unsupported PNG pixel layout";
    return false;
  }
  rgba.resize(size_t(width) * height * 4);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    rows[y] = rgba.data() + size_t(y) * width * 4;
  }
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  out->rgb.resize(size_t(width) * height * 3);
  // Composes each pixel on white with rounding. Alpha 255 keeps the colour and alpha 0 gives 255.
  // For example, c=0 with a=128 gives (0 + 32385 + 127) / 255, which is 127.
  for (size_t i = 0, n = size_t(width) * height; i < n; ++i) {
    unsigned a = rgba[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      out->rgb[i * 3 + c] =
          static_cast<uint8_t>((rgba[i * 4 + c] * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return true;
}

struct JpegError {
  // base is the first member, so the error pointer libjpeg holds can be cast back to the whole
  // struct.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
void JpegFail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  // The message is formatted before the jump, while cinfo is still usable.
  e->base.format_message(cinfo, e->message);
  std::longjmp(e->jump, 1);
}
// libjpeg goes on after corrupt data with a warning and fills what it could
// not decode with grey: such a picture is damaged, not printable. Extraneous
// bytes before a marker lose nothing and stay a warning; trace messages
// (levels above 0) are not shown.
void JpegMessage(j_common_ptr cinfo, int level) {
  // A negative level is a warning about corrupt data.
  if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) {
    JpegFail(cinfo);
  }
}

bool LoadJpeg(FILE* f, const std::string& path, bool pixels, Picture* out, std::string* error) {
  jpeg_decompress_struct cinfo;
  JpegError failure{};
  cinfo.err = jpeg_std_error(&failure.base);
  failure.base.error_exit = JpegFail;
  failure.base.emit_message = JpegMessage;
  std::vector<uint8_t> row;
  // A non-zero return means JpegFail jumped here. row was declared before this point, so it is
  // still destroyed normally.
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *error = path + ": the JPEG image is damaged (" + failure.message + ")";
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  if (TooLarge(cinfo.image_width, cinfo.image_height, path, error)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out->width = static_cast<int>(cinfo.image_width);
  out->height = static_cast<int>(cinfo.image_height);
  // Density unit 1: dots per inch, 2: dots per centimetre, 0: an aspect only.
  double unit = cinfo.density_unit == 1 ? 1.0 : cinfo.density_unit == 2 ? 2.54 : 0.0;
  out->xDpi = cinfo.X_density * unit;
  out->yDpi = cinfo.Y_density * unit;
  if (!pixels) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // YCCK files are also decoded to CMYK.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const size_t width = cinfo.output_width;
  out->rgb.resize(width * cinfo.output_height * 3);
  row.resize(width * cinfo.output_components);
  // output_scanline advances with each read, so each row is written straight into its place.
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* to = out->rgb.data() + size_t(cinfo.output_scanline) * width * 3;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (cmyk) {
      // Four-colour JPEG files store the inks inverted; a simple
      // subtractive conversion is close enough for printing them.
      for (size_t x = 0; x < width; ++x) {
        unsigned k = row[x * 4 + 3];
        for (int c = 0; c < 3; ++c) {
          // Each channel is scaled by the fourth one. For example, values 255 and 255 give 255,
          // and any channel with k=0 gives 0.
          to[x * 3 + c] = static_cast<uint8_t>(row[x * 4 + c] * k / 255);
        }
      }
    } else {
      std::memcpy(to, row.data(), width * 3);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

// Reads at most 1024 bytes, and a shorter file is fine. When nothing matches, the kind stays
// kUnknown and the call still returns true.
bool SniffFile(const std::string& path, FileKind* kind, std::string* error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t head[1024];
  size_t n = std::fread(head, 1, sizeof head, f.get());
  if (std::ferror(f.get())) {
    *error = path + ": cannot be read";
    return false;
  }
  static const uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  *kind = FileKind::kUnknown;
  // Each test first requires enough bytes for its signature: 8 for PNG, 3 for JPEG and 44 for EMF.
  if (n >= 8 && std::memcmp(head, kPngMagic, 8) == 0) {
    *kind = FileKind::kPng;
  } else if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    *kind = FileKind::kJpeg;
  } else if (n >= 44 && std::memcmp(head, "\x01\0\0\0", 4) == 0 &&
             std::memcmp(head + 40, " EMF", 4) == 0) {
    *kind = FileKind::kEmf;  // the header record and its signature
  } else {
    // PDF readers accept the header anywhere in the first kilobyte.
    for (size_t i = 0; i + 5 <= n; ++i) {
      if (std::memcmp(head + i, "%PDF-", 5) == 0) {
        *kind = FileKind::kPdf;
        break;
      }
    }
  }
  return true;
}

bool LoadPicture(const std::string& path,
                 FileKind kind,
                 bool pixels,
                 Picture* out,
                 std::string* error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  *out = Picture{};
  switch (kind) {
    case FileKind::kPng:
      return LoadPng(f.get(), path, pixels, out, error);
    case FileKind::kJpeg:
      return LoadJpeg(f.get(), path, pixels, out, error);
    // kPdf, kEmf and kUnknown are all refused here.
    default:
      *error = path + ": not a PNG or JPEG image";
      return false;
  }
}

}  // namespace xlprint
