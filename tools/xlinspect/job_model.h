// The meaning of a parsed job: checks every piece against the format tables
// and the job's structure (PJL pairing, session, pages, images, blocks, fonts,
// recorded streams), decodes the page raster and device images, and gathers
// what the summary shows. The first fault found is kept with its byte offset;
// everything read up to a fault that stops the reading is still reported.
#pragma once

#include "job_stream.h"
#include "soft_fonts.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xlinspect {

// Plane numbers in the stream.
enum Plane { kBlack = 0, kCyan = 1, kMagenta = 2, kYellow = 3 };
inline constexpr const char* kPlaneNames[4] = {"black", "cyan", "magenta", "yellow"};

// Ink level (0..8) of a 4-bit dot code: level n < 8 is n with its four bits
// reversed, 15 is the full level 8; codes that no level produces count as full.
inline constexpr uint8_t kDotLevel[16] = {0, 8, 4, 8, 2, 8, 6, 8, 1, 8, 5, 8, 3, 8, 7, 8};

struct PlaneStats {
  bool described = false;
  bool deltaRows = false;  // delta-row plane stream, else framed blocks
  int method = 0;          // framed: 4 or 12
  int symbolBits = 0;      // framed 1-bit: 20, 12 or 8
  int blocks = 0;
  uint64_t bytes = 0;
  uint64_t inkUnits = 0;  // 8 per set 1-bit dot, the level (0..8) per 4-bit dot
};

// The page's raster image (the one BeginImage with plane descriptors).
struct PageRaster {
  int width = 0;  // SourceWidth (padded), pixels at 600 dpi
  int height = 0;
  int bitsPerDot = 1;  // 1 or 4
  int bytesPerRow = 0;
  bool colour = true;
  int x = 0, y = 0;  // page position of the top-left pixel
  std::array<PlaneStats, 4> planes;
  // Decoded plane rows when pixels are kept: [plane][row], empty = no ink.
  std::array<std::vector<std::vector<uint8_t>>, 4> rows;
  bool complete = true;  // every kept row decoded

  double coverage(int plane) const {
    const double dots = static_cast<double>(width) * height;
    return dots > 0 ? static_cast<double>(planes[plane].inkUnits) / (8.0 * dots) : 0;
  }
};

// An image drawn on a device surface: decoded to RGB when pixels are kept.
struct DeviceImage {
  size_t offset = 0;
  int x = 0, y = 0;  // page position (cursor plus page origin)
  int sourceWidth = 0, sourceHeight = 0;
  int destWidth = 0, destHeight = 0;
  int colorMapping = 0, colorDepth = 0, colorSpace = 2;
  int compressMode = -1;  // -1: not stated
  int blocks = 0;
  uint64_t bytes = 0;
  std::vector<uint8_t> rgb;  // sourceWidth x sourceHeight x 3 when kept
  int rowsDecoded = 0;
};

// One drawing step of a device-surface page, kept in stream order for the
// page drawer: an operator with its attributes and embedded data, a run of
// HP-GL/2 commands, or a device image (by its index in Page::images).
struct DrawCommand {
  enum class Kind : uint8_t { kOperator, kHpgl, kImage };
  Kind kind = Kind::kOperator;
  Operator op;                // kOperator; its `data` is empty, see below
  std::vector<uint8_t> data;  // the operator's embedded data
  std::string text;           // kHpgl
  size_t image = 0;           // kImage
};

struct Page {
  int number = 0;  // 1-based
  size_t offset = 0;
  int orientation = 0;
  int pageMode = 0;  // the vendor byte before BeginPage (0 when absent)
  std::string mediaSize;
  double mediaWidthMm = 0, mediaHeightMm = 0;  // 0 when unknown
  std::string mediaSource;
  std::string mediaType;
  std::string duplex;  // "simplex", "duplex long edge", "duplex short edge" or ""
  int copies = 1;
  int originX = 0, originY = 0;
  std::optional<PageRaster> raster;
  std::vector<DeviceImage> images;
  int blocks = 0;
  uint64_t blockBytes = 0;
  std::vector<DrawCommand> drawing;  // device-surface drawing, when pixels are kept
  // The downloaded fonts the page's text selects, as defined when selected.
  std::map<std::string, std::shared_ptr<const SoftFont>> softFonts;
  std::map<std::string, int> notRendered;  // content the preview does not draw
  bool ended = false;
};

struct Job {
  std::vector<std::string> jobNames;
  std::vector<std::pair<std::string, std::string>> pjlSettings;  // SET lines, in order
  std::string language;
  std::string streamHeader;
  std::vector<Page> pages;
  int fonts = 0, glyphs = 0, streams = 0;
  std::optional<Fault> fault;  // first fault
  bool readToEnd = true;       // false when the reading stopped at a fault
};

struct AnalyseOptions {
  bool keepPixels = false;
  std::function<bool(int page)> wantPage;    // pages whose pixels are kept (null: all)
  uint64_t pixelBudget = uint64_t{1} << 30;  // bytes of kept rows and image pixels
};

Job AnalyseJob(const Parsed& parsed, Bytes data, const AnalyseOptions& options = {});

// Media size names and dimensions for the MediaSize codes and names.
bool MediaDimensions(const std::string& name, double* widthMm, double* heightMm);

}  // namespace xlinspect
