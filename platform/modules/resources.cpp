// Resources of a module: found by type, name and language in the table the
// module's resource script was compiled into (modules/resource_table.h).
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <winddi.h>
#include <winerror.h>
#include <winuser.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/wstr.h"
#include "modules/modules.h"

namespace plat {
namespace {

constexpr WORD kNeutral = 0x0000;
constexpr WORD kEnglishUs = 0x0409;

// A resource type or name as the caller gives it: a number (MAKEINTRESOURCE or
// "#123") or a name, compared without regard to case (the resource compiler
// stores names in upper case).
struct ResourceId {
  std::optional<WORD> number;
  wstring name;

  bool Matches(const char16_t* entryName, uint16_t entryId) const {
    if (number) {
      return entryName == nullptr && entryId == *number;
    }
    return entryName != nullptr && EqualNoCase(entryName, name);
  }
};

std::optional<ResourceId> ParseId(LPCWSTR id) {
  if (id == nullptr) {
    return std::nullopt;
  }
  if (IS_INTRESOURCE(id)) {
    return ResourceId{static_cast<WORD>(reinterpret_cast<ULONG_PTR>(id)), {}};
  }
  wstring text(id);
  if (text.size() > 1 && text[0] == u'#') {
    unsigned value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] < u'0' || text[i] > u'9' || (value = value * 10 + (text[i] - u'0')) > 0xFFFF) {
        return std::nullopt;
      }
    }
    return ResourceId{static_cast<WORD>(value), {}};
  }
  if (text.empty()) {
    return std::nullopt;
  }
  return ResourceId{std::nullopt, text};
}

// The entry of (type, name) in the language asked for. A neutral request takes
// the neutral resource, else US English, else the first there is, as the
// platform's FindResource does for a thread without a language of its own.
const ResourceEntry* Lookup(const ResourceTable& table,
                            const ResourceId& type,
                            const ResourceId& name,
                            WORD language,
                            bool anyLanguage) {
  bool typeSeen = false;
  const ResourceEntry* first = nullptr;
  const ResourceEntry* english = nullptr;
  for (uint32_t i = 0; i < table.count; ++i) {
    const ResourceEntry& e = table.entries[i];
    if (!type.Matches(e.typeName, e.typeId)) {
      continue;
    }
    typeSeen = true;
    if (!name.Matches(e.name, e.nameId)) {
      continue;
    }
    if (e.language == language) {
      return &e;
    }
    if (first == nullptr) {
      first = &e;
    }
    if (e.language == kEnglishUs && english == nullptr) {
      english = &e;
    }
  }
  if (first == nullptr) {
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!anyLanguage) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
  }
  return english != nullptr ? english : first;
}

const ResourceEntry* Find(HMODULE module,
                          LPCWSTR type,
                          LPCWSTR name,
                          WORD language,
                          bool anyLanguage) {
  std::optional<ResourceId> typeId = ParseId(type);
  std::optional<ResourceId> nameId = ParseId(name);
  if (!typeId || !nameId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const ResourceTable* table = nullptr;
  if (!ModuleResources(module, &table)) {
    return nullptr;
  }
  return Lookup(*table, *typeId, *nameId, language, anyLanguage);
}

// The entry behind an HRSRC, which must be one of the module's own.
const ResourceEntry* EntryOf(HMODULE module, HRSRC resource) {
  const ResourceTable* table = nullptr;
  if (resource == nullptr || !ModuleResources(module, &table)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* entry = reinterpret_cast<const ResourceEntry*>(resource);
  if (entry < table->entries || entry >= table->entries + table->count) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return entry;
}

const unsigned char kEmpty[4] = {};

}  // namespace
}  // namespace plat

using namespace plat;

extern "C" HRSRC WINAPI FindResourceExW(HMODULE hModule,
                                        LPCWSTR lpType,
                                        LPCWSTR lpName,
                                        WORD wLanguage) {
  const ResourceEntry* e = Find(hModule, lpType, lpName, wLanguage, wLanguage == kNeutral);
  return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(e));
}

extern "C" HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  return FindResourceExW(hModule, lpType, lpName, kNeutral);
}

extern "C" HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
  const ResourceEntry* e = EntryOf(hModule, hResInfo);
  if (e == nullptr) {
    return nullptr;
  }
  return const_cast<unsigned char*>(e->data != nullptr ? e->data : kEmpty);
}

extern "C" LPVOID WINAPI LockResource(HGLOBAL hResData) {
  return hResData;
}

extern "C" DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  const ResourceEntry* e = EntryOf(hModule, hResInfo);
  return e != nullptr ? e->size : 0;
}

extern "C" int WINAPI LoadStringW(HINSTANCE hInstance,
                                  UINT uID,
                                  LPWSTR lpBuffer,
                                  int cchBufferMax) {
  if (lpBuffer == nullptr || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cchBufferMax > 0) {
    lpBuffer[0] = 0;
  }
  // Strings live in blocks of 16, block n + 1 holding ids 16n .. 16n + 15, each
  // a WORD length followed by that many characters (no terminator).
  if (uID > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const ResourceEntry* e =
      Find(hInstance, RT_STRING, MAKEINTRESOURCEW((uID >> 4) + 1), kNeutral, true);
  if (e == nullptr) {
    return 0;
  }
  const unsigned char* p = e->data;
  const unsigned char* end = e->data + e->size;
  for (UINT index = 0;; ++index) {
    if (end - p < 2) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
    WORD length = static_cast<WORD>(p[0] | (p[1] << 8));
    p += 2;
    if (static_cast<size_t>(end - p) < length * sizeof(WCHAR)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
    if (index == (uID & 15)) {
      if (length == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
      }
      const WCHAR* text = reinterpret_cast<const WCHAR*>(p);
      if (cchBufferMax == 0) {
        // The caller gets a pointer into the read-only resource.
        std::memcpy(lpBuffer, &text, sizeof(text));
        return length;
      }
      int copied = std::min<int>(length, cchBufferMax - 1);
      std::copy_n(text, copied, lpBuffer);
      lpBuffer[copied] = 0;
      return copied;
    }
    p += length * sizeof(WCHAR);
  }
}

extern "C" PVOID WINAPI EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize) {
  HMODULE module = static_cast<HMODULE>(h);
  if (h == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(iType), MAKEINTRESOURCEW(iName), kNeutral);
  if (found == nullptr) {
    return nullptr;
  }
  if (pulSize != nullptr) {
    *pulSize = SizeofResource(module, found);
  }
  return LockResource(LoadResource(module, found));
}
