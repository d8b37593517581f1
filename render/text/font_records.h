// Loading the resident fonts' records at device-context creation.
#pragma once

#include <windows.h>

#include "common/binary_model.h"
#include "common/memory_pool.h"
#include "render/text/device_fonts.h"
#include "render/text/text_state.h"

namespace xl::text {

// Fills `records` with one record for each of the model's first `count`
// fonts: its selection string and metrics record, copied into the pool for
// the faces the engine asks for most ("Arial", "Times New Roman", "Symbol",
// "Wingdings") and for bitmap fonts with integer widths, else used where it
// lies in the library. False when a font has no record or the pool is full.
[[nodiscard]] bool LoadDeviceFontRecords(MemoryPool pool,
                                         const model::BinaryModel& model,
                                         DWORD count,
                                         DeviceFontRecord* records);

// The record's metrics, read and checked; false for an empty record.
[[nodiscard]] bool RecordMetrics(const DeviceFontRecord& record, DeviceFontMetrics* out);

}  // namespace xl::text
