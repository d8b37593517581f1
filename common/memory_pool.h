// The renderer's memory pool: every allocation of a device context comes from
// its pool, so that disabling the device context frees whatever is left. A
// pool is a chain of blocks from fixed global memory, newest first; each block
// is one link word followed by the caller's bytes. Contents are not zeroed.
#pragma once

#include <windows.h>

#include <cstddef>

namespace xl {

// One fixed word holding the newest block (null: empty chain).
using MemoryPool = void**;

// A new empty pool; null when memory is exhausted.
MemoryPool PoolCreate();
// `bytes` from the pool; null (and the chain unchanged) when memory is
// exhausted or the size cannot be represented.
void* PoolAlloc(MemoryPool pool, size_t bytes);
// Frees one block of the pool; a pointer not in the chain is ignored.
void PoolFree(MemoryPool pool, void* pointer);
// Frees every block, newest first, then the pool itself.
void PoolDestroy(MemoryPool pool);

}  // namespace xl
