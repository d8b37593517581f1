// What device-surface drawing takes from the device context: the writers'
// settings record, and the output window of one drawing call (the channel is
// flushed and output enabled for the call, and flushed and disabled after
// it, so that nothing of a call is held back or mixed into the next).
#pragma once

#include "render/core/device_context.h"
#include "render/core/output_channel.h"
#include "render/core/page_placement.h"
#include "render/vector/path_writer.h"

namespace xl::vector {

inline DeviceSettings SettingsOf(const xl::render::DeviceContext* dc) {
  const xl::PrivateDevmode& p = dc->devmode.priv;
  DeviceSettings s;
  s.resolution = dc->devmode.dm.dmPrintQuality > 0 ? dc->devmode.dm.dmPrintQuality : 600;
  s.greyscale = (p.optionFlags & xl::PrivateDevmode::kOptionGreyscale) != 0;
  s.colorSubMode = p.colorSubMode;
  s.decorationTransparent = false;
  s.pageClip =
      xl2hb::PageClip{dc->pagesPerSheet > 1 || (p.macroFlags & xl::render::kMacroRecord) != 0,
                      dc->surfaceSize.cx, dc->surfaceSize.cy};
  return s;
}

class OutputWindow {
 public:
  explicit OutputWindow(xl::render::DeviceContext* dc) : dc_(dc) {
    ok_ = xl::render::flush(dc_);
    dc_->outputEnabled = 1;
  }
  ~OutputWindow() {
    (void)xl::render::flush(dc_);
    dc_->outputEnabled = 0;
  }
  OutputWindow(const OutputWindow&) = delete;
  OutputWindow& operator=(const OutputWindow&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  xl::render::DeviceContext* dc_;
  bool ok_;
};

}  // namespace xl::vector
