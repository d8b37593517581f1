// Version information of a module file: its VERSIONINFO resource (number 1 of
// type RT_VERSION) and the queries on that block.
//
// The block is a tree of nodes, each: WORD wLength (the node with its
// children), WORD wValueLength (characters for text, bytes for binary), WORD
// wType (1 text, 0 binary), the NUL-terminated key, padding to 4 bytes, the
// value, padding to 4 bytes, then the children. Offsets are relative to the
// block's start, which is 4-byte aligned.
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <winerror.h>
#include <winuser.h>
#include <winver.h>

#include <cstring>
#include <vector>

#include "base/wstr.h"
#include "modules/modules.h"

namespace plat {
namespace {

struct Node {
  size_t offset = 0;  // of the node in the block
  size_t length = 0;  // wLength
  size_t valueOffset = 0;
  size_t valueLength = 0;  // as stored in wValueLength
  bool text = false;
  size_t childrenOffset = 0;
  wstring key;
};

size_t Align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

WORD Word(const unsigned char* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}

// Reads the node at offset within [0, limit); false when it does not fit.
bool ReadNode(const unsigned char* block, size_t offset, size_t limit, Node* node) {
  if (offset + 6 > limit) {
    return false;
  }
  node->offset = offset;
  node->length = Word(block + offset);
  node->valueLength = Word(block + offset + 2);
  node->text = Word(block + offset + 4) == 1;
  if (node->length < 6 || offset + node->length > limit) {
    return false;
  }
  size_t end = offset + node->length;
  size_t p = offset + 6;
  node->key.clear();
  for (;;) {
    if (p + 2 > end) {
      return false;
    }
    WORD c = Word(block + p);
    p += 2;
    if (c == 0) {
      break;
    }
    node->key.push_back(static_cast<char16_t>(c));
  }
  node->valueOffset = Align4(p);
  size_t valueBytes = node->text ? node->valueLength * sizeof(WCHAR) : node->valueLength;
  if (node->valueOffset + valueBytes > end) {
    return false;
  }
  node->childrenOffset = std::min(end, Align4(node->valueOffset + valueBytes));
  return true;
}

// The module's version block, copied out; false with the last error set.
bool VersionBlock(LPCWSTR fileName, const void* caller, std::vector<unsigned char>* out) {
  HMODULE module = LoadModule(fileName, LoadMode::kData, caller);
  if (module == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  bool ok = false;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  if (found == nullptr) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  } else {
    const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
    DWORD size = SizeofResource(module, found);
    Node root;
    if (data == nullptr || !ReadNode(data, 0, size, &root)) {
      SetLastError(ERROR_INVALID_DATA);
    } else {
      out->assign(data, data + root.length);
      ok = true;
    }
  }
  FreeLibrary(module);
  return ok;
}

}  // namespace
}  // namespace plat

using namespace plat;

extern "C" __attribute__((noinline)) DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename,
                                                                          LPDWORD lpdwHandle) {
  if (lpdwHandle != nullptr) {
    *lpdwHandle = 0;
  }
  std::vector<unsigned char> block;
  if (!VersionBlock(lptstrFilename, __builtin_return_address(0), &block)) {
    return 0;
  }
  return static_cast<DWORD>(block.size());
}

extern "C" __attribute__((noinline)) BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename,
                                                                     DWORD dwHandle,
                                                                     DWORD dwLen,
                                                                     LPVOID lpData) {
  if (lpData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<unsigned char> block;
  if (!VersionBlock(lptstrFilename, __builtin_return_address(0), &block)) {
    return FALSE;
  }
  // A cut block would claim more bytes than the buffer holds and send
  // VerQueryValueW past its end; the whole block or nothing.
  if (dwLen < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, block.data(), block.size());
  return TRUE;
}

extern "C" BOOL WINAPI VerQueryValueW(LPCVOID pBlock,
                                      LPCWSTR lpSubBlock,
                                      LPVOID* lplpBuffer,
                                      PUINT puLen) {
  if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* block = static_cast<const unsigned char*>(pBlock);
  Node node;
  if (!ReadNode(block, 0, Word(block), &node)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // Walk the path's components ("\StringFileInfo\040904b0\ProductVersion")
  // down the tree, comparing keys without regard to case.
  wstring path(lpSubBlock);
  size_t at = 0;
  while (at < path.size()) {
    if (path[at] == u'\\') {
      ++at;
      continue;
    }
    size_t next = path.find(u'\\', at);
    wstring component = path.substr(at, next == wstring::npos ? wstring::npos : next - at);
    at = next == wstring::npos ? path.size() : next;
    size_t end = node.offset + node.length;
    size_t child = node.childrenOffset;
    bool found = false;
    Node candidate;
    while (child < end && ReadNode(block, child, end, &candidate)) {
      if (EqualNoCase(candidate.key, component)) {
        found = true;
        break;
      }
      child = Align4(child + candidate.length);
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    node = candidate;
  }
  if (node.valueLength == 0 && !node.text) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  *lplpBuffer = const_cast<unsigned char*>(block + node.valueOffset);
  if (puLen != nullptr) {
    *puLen = static_cast<UINT>(node.valueLength);
  }
  return TRUE;
}
