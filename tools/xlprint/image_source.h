// Raster images for printing (PNG and JPEG): the file's kind told from its
// content, and the whole picture decoded to 24-bit RGB on white.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xlprint {

enum class FileKind { kUnknown, kPdf, kPng, kJpeg, kEmf };

// The kind of a file from its first bytes (the name is not trusted); false
// with `error` when it cannot be read.
bool SniffFile(const std::string& path, FileKind* kind, std::string* error);

struct Picture {
  int width = 0;
  int height = 0;
  double xDpi = 0;  // the resolution the file states; 0 when it states none
  double yDpi = 0;
  std::vector<uint8_t> rgb;  // width x height x 3, rows top-down
};

// Pictures larger than this many pixels are refused rather than decoded.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{64} << 20;

// Reads the size and resolution only (`pixels` false) or the whole picture.
// Transparent pixels are laid on white. False with `error` (one line).
bool LoadPicture(const std::string& path,
                 FileKind kind,
                 bool pixels,
                 Picture* out,
                 std::string* error);

}  // namespace xlprint
