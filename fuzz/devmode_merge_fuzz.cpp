// Fuzz target: merges arbitrary bytes, as an incoming DEVMODE of exactly that
// many bytes, into the driver default of a small model, and checks that the
// result is a valid, finished DEVMODE. The bytes sit at the end of a buffer
// of their own size, so a read past them is caught by the sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/binary_model.h"
#include "common/devmode_core.h"
#include "common/devmode_defaults.h"
#include "common/devmode_merge.h"
#include "common/model_description.h"

namespace {

constexpr std::string_view kModel = R"M(*FileVersion: "1.00"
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

const model::BinaryModel& Model() {
  static std::unique_ptr<model::BinaryModel> m = [] {
    auto d = model::ParseModelDescriptionText(
        std::span(reinterpret_cast<const uint8_t*>(kModel.data()), kModel.size()),
        u"C:\\fuzz\\F.PPD");
    return model::BuildBinaryModel(*d);
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const model::BinaryModel& m = Model();
  static xl::DriverDevmode base = [&] {
    xl::DriverDevmode d;
    xl::ProcessorInfo info;
    xl::BuildDefaultDevmode(&d, u"Fuzz", m, true, nullptr, &info, xl::DefaultContext{});
    return d;
  }();
  std::vector<uint8_t> incoming(data, data + size);
  xl::DriverDevmode result = base;
  xl::ProcessorInfo info;
  info.filled = true;
  info.capabilities = size & 1 ? 0x7F : 0;
  xl::MergeDevmode(&result, size ? reinterpret_cast<const DEVMODEW*>(incoming.data()) : nullptr,
                   size, m, nullptr, &info);
  if (!xl::IsValidPrivate(&result.dm) || result.dm.dmSize != xl::kPublicDevmodeSize ||
      result.dm.dmDriverExtra != xl::kPrivateDevmodeSize || result.priv.colorTableIndex > 11) {
    __builtin_trap();
  }
  return 0;
}
