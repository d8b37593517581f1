// The resource directory of a module built from a resource script: what
// tools/rc (xlrc) generates into the module and what FindResourceW searches.
// Each entry's data is in the platform's binary resource format (string table
// blocks, dialog templates, version information, raw bytes), so the resource
// functions hand out the same bytes the platform would.
#pragma once

#include <cstdint>

namespace plat {

struct ResourceEntry {
  const char16_t* typeName;  // upper-case type name, or null for a numbered type
  uint16_t typeId;
  uint16_t nameId;
  const char16_t* name;  // upper-case resource name, or null for a numbered one
  uint16_t language;
  uint32_t size;
  const unsigned char* data;  // 4-byte aligned
};

struct ResourceTable {
  uint32_t count;
  const ResourceEntry* entries;
};

}  // namespace plat

// The generated source registers its table while the module is being loaded
// (static initialisation) and withdraws it while it is unloaded; the stand-in
// attributes the table to the module whose image holds it.
extern "C" void XlRegisterResources(const plat::ResourceTable* table);
extern "C" void XlUnregisterResources(const plat::ResourceTable* table);
