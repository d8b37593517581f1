// The small kq5800 model of the fuzz targets that need one, and the driver
// default DEVMODE built from it without a printer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/binary_model.h"
#include "common/devmode_core.h"
#include "common/devmode_defaults.h"
#include "common/model_description.h"

namespace fuzz {

// The model text shared by the merge fuzz target and the seed writer. The seeds build their
// small.bdd cache from it, so changing it also changes that seed.
inline constexpr std::string_view kModel = R"M(*FileVersion: "1.00"
*NickName: "Fuzz kq5800"
*PrinterCaps: "34916"
*SleepMode Minutes: "1,240,15"
*OpenUI *InputSlot: PickOne
*DefaultInputSlot: AutoSelect
*InputSlot AutoSelect: "7"
*InputSlot MPTray: "258"
*CloseUI: *InputSlot
*OpenUI *Duplex: PickOne
*DefaultDuplex: None
*Duplex None: "1"
*Duplex DuplexTumble: "3"
*CloseUI: *Duplex
*OpenUI *Resolution: PickOne
*DefaultResolution: 600dpi
*Resolution 600dpi: "600"
*Resolution 1200dpi: "1200"
*CloseUI: *Resolution
*OpenUI *Paper: PickOne
*DefaultPaper: A4
*Paper A4: "9"
*Paper User: "256"
*CloseUI: *Paper
)M";

// Parsed and built once, on the first call, and kept for the rest of the process. The path only
// names the source for the parser.
inline const model::BinaryModel& Model() {
  static std::unique_ptr<model::BinaryModel> m = [] {
    auto d = model::ParseModelDescriptionText(
        std::span(reinterpret_cast<const uint8_t*>(kModel.data()), kModel.size()),
        u"C:\\fuzz\\F.PPD");
    return model::BuildBinaryModel(*d);
  }();
  return *m;
}

// Built once, with no printer handle, the metric flag set and an empty default context. The merge
// target copies it for each run, so every run starts from the same default.
inline const xl::DriverDevmode& DefaultDevmode() {
  static const xl::DriverDevmode base = [] {
    xl::DriverDevmode d;
    xl::ProcessorInfo info;
    xl::BuildDefaultDevmode(&d, u"Fuzz", Model(), true, nullptr, &info, xl::DefaultContext{});
    return d;
  }();
  return base;
}

}  // namespace fuzz
