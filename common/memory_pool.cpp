#include "common/memory_pool.h"

#include <cstdint>

namespace xl {
namespace {

// The link word sits in front of the caller's bytes; the block keeps the
// platform's fixed-memory alignment for them.
constexpr size_t kLink = sizeof(void*);

void* BytesOf(void** block) {
  return reinterpret_cast<BYTE*>(block) + kLink;
}

}  // namespace

MemoryPool PoolCreate() {
  auto pool = static_cast<MemoryPool>(GlobalAlloc(GMEM_FIXED, sizeof(void*)));
  if (pool) {
    *pool = nullptr;
  }
  return pool;
}

void* PoolAlloc(MemoryPool pool, size_t bytes) {
  if (pool == nullptr || bytes > SIZE_MAX - kLink) {
    return nullptr;
  }
  auto block = static_cast<void**>(GlobalAlloc(GMEM_FIXED, bytes + kLink));
  if (block == nullptr) {
    return nullptr;
  }
  *block = *pool;
  *pool = block;
  return BytesOf(block);
}

void PoolFree(MemoryPool pool, void* pointer) {
  if (pool == nullptr || pointer == nullptr) {
    return;
  }
  // Walk by address comparison only, so a foreign pointer is never read.
  void** link = pool;
  while (*link != nullptr) {
    auto block = static_cast<void**>(*link);
    if (BytesOf(block) == pointer) {
      *link = *block;
      GlobalFree(block);
      return;
    }
    link = block;
  }
}

void PoolDestroy(MemoryPool pool) {
  if (pool == nullptr) {
    return;
  }
  while (*pool != nullptr) {
    auto block = static_cast<void**>(*pool);
    *pool = *block;
    GlobalFree(block);
  }
  GlobalFree(pool);
}

}  // namespace xl
