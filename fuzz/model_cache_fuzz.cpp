// Fuzz target: the binary model cache loader on arbitrary cache bytes, and
// every accessor over whatever block it accepts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/binary_model.h"

namespace {

void Touch(const char* text) {
  volatile size_t n = std::strlen(text);
  (void)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Also accept inputs that only miss a matching size field or check record
  // (the check is sealed unless the last byte is odd), so that the fuzzer
  // reaches the structure checks behind them.
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() >= 4) {
    uint32_t n = static_cast<uint32_t>(bytes.size());
    std::memcpy(bytes.data(), &n, 4);
  }
  if (bytes.size() >= model::kBinaryModelHeaderSize + model::kModelCheckSize &&
      (bytes.back() & 1) == 0) {
    model::SealModelBlock(bytes);
  }
  auto m =
      model::ModelFromCache(std::move(bytes), u"F.PPD", model::ModelLoader::kRender, std::nullopt);
  if (!m) {
    return 0;
  }
  const model::BinaryModelHeader& h = m->Header();
  Touch(m->Text(h.nickName));
  Touch(m->Text(h.sleepMode));
  Touch(m->Text(h.jclBegin));
  (void)m->DataFilePath();
  for (size_t f = 0; f < m->FeatureCount(); ++f) {
    const model::BinaryFeature* feature = m->Feature(f);
    Touch(m->Text(feature->name));
    Touch(m->Text(feature->translation));
    for (size_t o = 0; o < m->OptionCount(feature); ++o) {
      const model::BinaryOption* option = m->Option(feature, o);
      Touch(m->Text(option->keyword));
      Touch(m->Text(option->invocation));
      if (const auto* p = m->PageSizeOption(feature, o)) {
        Touch(m->Text(p->pageRegion));
      }
      if (const auto* r = m->ResolutionOption(feature, o)) {
        Touch(m->Text(r->jclResolution));
      }
      (void)m->VmOption(feature, o);
      (void)m->InputSlotOption(feature, o);
    }
  }
  for (const model::BinaryFont* font : m->Fonts()) {
    Touch(m->Text(font->value));
  }
  std::vector<uint8_t> sel(m->DocumentFeatureCount()), inst(m->PrinterFeatureCount());
  model::DefaultFeatureSelections(*m, sel);
  model::DefaultInstallableSelections(*m, inst);
  for (int type = 0; type < model::kTypedFeatureCount; ++type) {
    (void)model::DefaultOptionValue(*m, type);
  }
  (void)model::HasResolution(*m, 600);
  (void)model::DefaultInputBin(*m);
  return 0;
}
