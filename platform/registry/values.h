// The platform's conventions for handing a stored typed value to a caller,
// shared by the registry and the spooler's printer data.
#pragma once

#include <windef.h>

#include <span>

namespace plat::reg {

// True for REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ.
bool IsStringType(DWORD type);

// Copies a stored value into the caller's buffer the way RegQueryValueExW does:
// with cbData null only a null data pointer is allowed (ERROR_INVALID_PARAMETER
// otherwise); with data null *cbData receives the size; a buffer smaller than
// the value gets ERROR_MORE_DATA and the needed size in *cbData. A string value
// stored without its terminating NUL gets one on read when the buffer has room
// for it (not counted in *cbData).
DWORD CopyValueOut(DWORD type, std::span<const BYTE> value, BYTE* data, DWORD* cbData);

}  // namespace plat::reg
