// Substitution of TrueType faces by the printer's resident fonts: a table of
// Windows face names and the device font keys that print them, and the
// lookup of a key among the fonts the model lists.
#pragma once

#include <windows.h>

#include <string_view>

#include "common/binary_model.h"

namespace xl::text {

// The device font key of a face name (compared without regard to case, the
// table searched from its last row to its first), empty when none.
std::string_view SubstituteFace(std::string_view face);

// The 1-based position of the font with key `key` among the model's first
// `count` fonts, 0 when it is not among them.
DWORD DeviceFontIndex(const model::BinaryModel& model, DWORD count, std::string_view key);

}  // namespace xl::text
