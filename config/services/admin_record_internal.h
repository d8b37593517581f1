// The scrambled form of the administrator record that older drivers wrote:
// read so that such records can be migrated, and written by tests only.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/services/admin_record.h"

namespace xlconfig {

// Constants of the older key stream.
inline constexpr uint16_t kLegacySeed = 0x3A71;
inline constexpr uint16_t kLegacyMultiplier = 0x4E35;
inline constexpr uint16_t kLegacyAddend = 0x1B0D;

// The 48 plain bytes of a scrambled record (checksum not looked at).
void UnscrambleLegacyRecord(const AdminRecord& stored, BYTE (&plain)[48]);
// A scrambled record as an older driver wrote it.
AdminRecord ScrambleLegacyRecord(BYTE lockFlags, std::string_view password);

}  // namespace xlconfig
