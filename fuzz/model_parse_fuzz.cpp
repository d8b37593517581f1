// Fuzz target: the model description parser, then building, re-loading and
// querying the binary model of whatever it accepted.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/binary_model.h"
#include "common/model_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto d = model::ParseModelDescriptionText(std::span(data, size), u"C:\\fuzz\\F.PPD");
  if (!d) {
    return 0;
  }
  auto m = model::BuildBinaryModel(*d);
  if (!m) {
    return 0;
  }
  std::vector<uint8_t> block(m->Bytes().begin(), m->Bytes().end());
  auto again = model::BinaryModel::FromBlock(std::move(block));
  if (!again) {
    __builtin_trap();  // every block the builder makes must load
  }
  std::vector<uint8_t> sel(m->DocumentFeatureCount()), inst(m->PrinterFeatureCount());
  model::DefaultFeatureSelections(*m, sel);
  model::DefaultInstallableSelections(*m, inst);
  for (size_t f = 0; f < m->FeatureCount(); ++f) {
    const model::BinaryFeature* feature = m->Feature(f);
    (void)model::FindConflict(*m, sel, inst, static_cast<int>(f),
                              static_cast<int>(m->OptionCount(feature) > 0 ? 0 : 255));
  }
  (void)model::DefaultResolution(*m);
  (void)model::DefaultInputBin(*m);
  (void)model::ListItem(m->Text(m->Header().sleepMode), 2);
  return 0;
}
