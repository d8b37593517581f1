// Operations on a device context shared by its creation, reset, surface and
// destruction code.
#pragma once

#include "render/core/device_context.h"

namespace xl::render {

// Bytes of one per-device-font record.
inline constexpr size_t kDeviceFontRecordSize = sizeof(xl::text::DeviceFontRecord);

// The resident device fonts reported to the engine: none when the printer
// data or the settings turn device fonts off.
DWORD CountDeviceFonts(const DeviceContext* context);
// Deletes the band surface and both probes, if present.
void DisableSurfaces(DeviceContext* context);
// The band limit in rows from the private band table (kNoBandLimit for none).
LONG BandLimit(const DeviceContext* context);

}  // namespace xl::render
