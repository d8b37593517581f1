// Page previews: the decoded planes combined subtractively to RGB at 600 dpi
// and area-averaged down to the wanted resolution, with device-surface
// images drawn where the cursor put them.
#pragma once

#include "job_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xlinspect {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width x height x 3, rows top-down
};

// Renders one page at `dpi` (1..600). Fails (with `error`) for pages too large
// to render at that resolution.
bool RenderPage(const Page& page, int dpi, RgbImage* out, std::string* error);

// Draws a device image where the cursor put it, scaled to its destination
// size (nearest source pixel), over `out` at `dpi`.
void DrawDeviceImage(const DeviceImage& image, int dpi, RgbImage* out);

bool WritePng(const std::string& path, const RgbImage& image, std::string* error);

}  // namespace xlinspect
