// The stand-in's module table, for the resource and version functions.
#pragma once

#include <windef.h>

#include "modules/resource_table.h"

namespace plat {

// How a module is loaded: with its entry point called, or as data only
// (resources; no entry point, no exports).
enum class LoadMode { kCode, kData };

// Loads a module by its Windows name; a bare name is searched beside the
// module at callerAddress (an address inside the calling module), beside the
// executable, then in the system folders. Null with the last error set on failure.
HMODULE LoadModule(const WCHAR* name, LoadMode mode, const void* callerAddress);

// The resource table of a loaded module (null: the executable). False with
// ERROR_INVALID_HANDLE for a handle that is no loaded module, and with
// ERROR_RESOURCE_DATA_NOT_FOUND for a module without resources.
bool ModuleResources(HMODULE module, const ResourceTable** table);

}  // namespace plat
