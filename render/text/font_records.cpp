// The resident fonts' records of a device context.
#include "render/text/font_records.h"

#include <cstring>
#include <string_view>

namespace xl::text {

namespace {

// Decides whether a font's metrics record is copied into the pool. It is copied for exactly four
// face names, compared with case, and for any font whose info carries both the bitmap-technology
// and the integer-width bits. Any other record keeps pointing into the metrics resource it was
// read from.
bool CopiedToPool(const DeviceFontMetrics& m) {
  const std::string_view face = m.faceName;
  if (face == "Arial" || face == "Times New Roman" || face == "Symbol" || face == "Wingdings") {
    return true;
  }
  return (m.info & kInfoTechBitmap) != 0 && (m.info & kInfoIntegerWidth) != 0;
}

}  // namespace

bool LoadDeviceFontRecords(MemoryPool pool,
                           const model::BinaryModel& model,
                           DWORD count,
                           DeviceFontRecord* records) {
  const auto fonts = model.Fonts();
  for (DWORD i = 0; i < count; ++i) {
    // A `count` beyond the model's font list fails here, but the records already filled for
    // earlier fonts stay written.
    if (i >= fonts.size()) {
      return false;
    }
    const ResidentFont* font = FindResidentFont(fonts[i]->number);
    Selection selection;
    // A printer name as long as the field is rejected, so at least one byte is left over. The
    // zeroing below makes that byte a terminator.
    if (font == nullptr || !ParseSelection(font->selection, &selection) ||
        selection.printerName.size() >= sizeof records[i].printerName) {
      return false;
    }
    std::span<const BYTE> data = MetricsResource(font->number);
    DeviceFontMetrics metrics;
    if (!ReadMetrics(data, &metrics)) {
      return false;
    }
    // From here `data` means only the metrics record, not the whole resource.
    data = metrics.record;
    if (CopiedToPool(metrics)) {
      auto* copy = static_cast<BYTE*>(PoolAlloc(pool, data.size()));
      if (copy == nullptr) {
        return false;
      }
      std::memcpy(copy, data.data(), data.size());
      data = {copy, data.size()};
    }
    DeviceFontRecord& r = records[i];
    // Zeroing first leaves every field this loop does not set, and the tail of the printer name,
    // at zero.
    r = DeviceFontRecord{};
    r.metrics = data.data();
    r.metricsSize = static_cast<DWORD>(data.size());
    r.number = font->number;
    r.symbolSet = selection.symbolSet;
    r.type = selection.type;
    r.unicode = (metrics.recordFlags & kMetricsNotUnicode) == 0;
    r.nameLength = static_cast<BYTE>(selection.printerName.size());
    std::memcpy(r.printerName, selection.printerName.data(), selection.printerName.size());
  }
  return true;
}

bool RecordMetrics(const DeviceFontRecord& record, DeviceFontMetrics* out) {
  // A zeroed record has null metrics, so it fails here without reading anything.
  return record.metrics != nullptr && ReadMetrics({record.metrics, record.metricsSize}, out);
}

}  // namespace xl::text
