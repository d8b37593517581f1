// Memory: the global and local allocators (one allocator, as on the
// platform), private heaps and the memory status of the machine.
#include <heapapi.h>
#include <sysinfoapi.h>
#include <winerror.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

#include <errhandlingapi.h>

namespace {

// No single block can be larger than a 32-bit process's address space; a
// larger request fails like it would there instead of reaching the host.
constexpr SIZE_T kMaxBlock = 0x7FFE0000;

// Moveable handles are 4 modulo 16. Because every malloc or calloc result is aligned to at least
// 16, no block address can equal a moveable handle, so fixed and moveable keys in byHandle never
// collide.
static_assert(alignof(std::max_align_t) >= 16, "moveable handles rely on 16-byte aligned blocks");

// Host memory for a block: never null for a size of 0, so a fixed block of
// size 0 still has an address of its own.
void* Allocate(SIZE_T size, bool zero) {
  // A request for 0 bytes asks the host for 1, because malloc(0) may return null, which callers
  // would take as failure.
  return zero ? std::calloc(std::max<SIZE_T>(size, 1), 1) : std::malloc(std::max<SIZE_T>(size, 1));
}

// ---- Global and local memory ----------------------------------------------

// A fixed block's handle is its address. A moveable block's handle is a
// number that is never a block address (4 modulo 16, where blocks are 16-byte
// aligned) and is not mapped, so using it as a pointer faults at once.
struct GlobalBlock {
  // Stays null only for a moveable block. A fixed block of size 0 still gets one host byte.
  void* data = nullptr;  // null for a discarded moveable block
  SIZE_T size = 0;
  // The bytes the host actually gave. size may shrink below it without moving and may grow back in
  // place up to it.
  SIZE_T capacity = 0;
  bool moveable = false;
  // Counted only for moveable blocks. Locking or unlocking a fixed block never touches it.
  UINT locks = 0;
};

// byHandle owns every block under its handle. handleOfAddress maps each block's current data
// address back to that handle. Both maps change together under mutex.
struct GlobalTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::unique_ptr<GlobalBlock>> byHandle;
  std::unordered_map<uintptr_t, uintptr_t> handleOfAddress;
  // Starts at 4 modulo 16 and rises by 16 per moveable handle (0x10004, 0x10014, 0x10024, …), so
  // every handle stays 4 modulo 16.
  uintptr_t nextMoveable = 0x10004;
};

GlobalTable& Globals() {
  static auto* table =
      new GlobalTable;  // lives until exit: blocks may be freed by static destructors
  return *table;
}

uintptr_t Key(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// The caller must hold t.mutex. A miss sets ERROR_INVALID_HANDLE, so callers only need to return
// their own failure value.
GlobalBlock* FindBlock(GlobalTable& t, HGLOBAL handle) {
  auto it = t.byHandle.find(Key(handle));
  if (it == t.byHandle.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second.get();
}

// Host memory is allocated before the table lock is taken. A failure therefore leaves the table
// untouched, and the unique_ptr frees the block object.
HGLOBAL AllocBlock(UINT flags, SIZE_T bytes) {
  if (bytes > kMaxBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto block = std::make_unique<GlobalBlock>();
  block->moveable = flags & GMEM_MOVEABLE;
  block->size = block->capacity = bytes;
  // A moveable block of size 0 starts discarded: it has a handle but no memory.
  if (!block->moveable || bytes) {
    block->data = Allocate(bytes, flags & GMEM_ZEROINIT);
    if (!block->data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  auto& t = Globals();
  std::lock_guard lock(t.mutex);
  // A fixed block's handle is its own data address. A moveable block's handle is replaced below by
  // the next counter value.
  uintptr_t handle = Key(block->data);
  if (block->moveable) {
    handle = t.nextMoveable;
    t.nextMoveable += 16;
  }
  if (block->data) {
    t.handleOfAddress[Key(block->data)] = handle;
  }
  t.byHandle[handle] = std::move(block);
  return reinterpret_cast<HGLOBAL>(handle);
}

// A fixed block returns its address without counting a lock. A moveable block counts one, or
// answers ERROR_DISCARDED when it has no memory.
LPVOID LockBlock(HGLOBAL handle) {
  auto& t = Globals();
  std::lock_guard lock(t.mutex);
  GlobalBlock* block = FindBlock(t, handle);
  if (!block) {
    return nullptr;
  }
  if (block->moveable) {
    if (!block->data) {
      SetLastError(ERROR_DISCARDED);
      return nullptr;
    }
    ++block->locks;
  }
  return block->data;
}

// fixedResult: what unlocking a fixed block answers (TRUE for the global
// allocator, FALSE with ERROR_NOT_LOCKED for the local one).
BOOL UnlockBlock(HGLOBAL handle, bool fixedResult) {
  auto& t = Globals();
  std::lock_guard lock(t.mutex);
  GlobalBlock* block = FindBlock(t, handle);
  if (!block) {
    return FALSE;
  }
  if (!block->moveable) {
    if (!fixedResult) {
      SetLastError(ERROR_NOT_LOCKED);
    }
    return fixedResult ? TRUE : FALSE;
  }
  // Unlocking a moveable block with no locks fails with ERROR_NOT_LOCKED.
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  // The last unlock returns FALSE with NO_ERROR so callers can tell it from a failure. For
  // example, with 2 locks the first unlock gives TRUE and the second gives FALSE with NO_ERROR.
  if (--block->locks > 0) {
    return TRUE;
  }
  SetLastError(NO_ERROR);
  return FALSE;
}

// Returns 0 both for an unknown handle, which also sets ERROR_INVALID_HANDLE, and for a discarded
// block.
SIZE_T BlockSize(HGLOBAL handle) {
  auto& t = Globals();
  std::lock_guard lock(t.mutex);
  GlobalBlock* block = FindBlock(t, handle);
  return block ? block->size : 0;
}

// Returns null on success and the handle itself on failure. A null handle is accepted and does
// nothing.
HGLOBAL FreeBlock(HGLOBAL handle) {
  if (!handle) {
    return nullptr;
  }
  auto& t = Globals();
  std::lock_guard lock(t.mutex);
  auto it = t.byHandle.find(Key(handle));
  if (it == t.byHandle.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return handle;
  }
  // A locked moveable block is freed too, as on the platform.
  if (it->second->data) {
    t.handleOfAddress.erase(Key(it->second->data));
    std::free(it->second->data);
  }
  t.byHandle.erase(it);
  return nullptr;
}

// Only a block's current start address is found. An address inside a block, or one a resize moved
// away from, gives ERROR_INVALID_HANDLE.
HGLOBAL HandleOfBlock(LPCVOID address) {
  auto& t = Globals();
  std::lock_guard lock(t.mutex);
  auto it = t.handleOfAddress.find(Key(address));
  if (it == t.handleOfAddress.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HGLOBAL>(it->second);
}

// Resizing: a block grows in place only within what it was first given. A
// fixed block, or a locked moveable one, moves only when GMEM_MOVEABLE allows
// it; otherwise growing fails, as it does on the platform whenever the block
// cannot grow where it lies (code relying on luck there is caught here).
HGLOBAL ReAllocBlock(HGLOBAL handle, SIZE_T bytes, UINT flags) {
  auto& t = Globals();
  std::lock_guard lock(t.mutex);
  GlobalBlock* block = FindBlock(t, handle);
  if (!block) {
    return nullptr;
  }
  uintptr_t key = Key(handle);
  // GMEM_MODIFY ignores bytes and changes only flags. A fixed block made moveable is re-keyed
  // under a fresh moveable handle, and its address then maps to that handle. Any other case
  // returns the same handle.
  if (flags & GMEM_MODIFY) {
    if (!block->moveable && (flags & GMEM_MOVEABLE)) {
      auto owned = std::move(t.byHandle[key]);
      t.byHandle.erase(key);
      owned->moveable = true;
      key = t.nextMoveable;
      t.nextMoveable += 16;
      t.handleOfAddress[Key(owned->data)] = key;
      t.byHandle[key] = std::move(owned);
    }
    return reinterpret_cast<HGLOBAL>(key);
  }
  if (bytes > kMaxBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // An unlocked moveable block resized to 0 is discarded: its memory is freed but the handle
  // remains, so a later lock answers ERROR_DISCARDED.
  if (block->moveable && bytes == 0 && block->locks == 0) {
    if (block->data) {
      t.handleOfAddress.erase(Key(block->data));
      std::free(block->data);
    }
    block->data = nullptr;
    block->size = block->capacity = 0;
    return handle;
  }
  const SIZE_T oldSize = block->size;
  // The block stays in place when the new size fits its capacity. For example, with capacity 100,
  // a resize to 40 and then to 90 never moves it, and capacity stays 100.
  if (block->data && bytes <= block->capacity) {
    block->size = bytes;
  } else {
    // A block with no memory always gets new memory, and an unlocked moveable block may move. Any
    // other block moves only when GMEM_MOVEABLE is passed.
    bool mayMove =
        !block->data || (block->moveable && block->locks == 0) || (flags & GMEM_MOVEABLE);
    if (!mayMove) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // The new memory is not zeroed here; the GMEM_ZEROINIT step below fills only the bytes beyond
    // oldSize.
    void* data = Allocate(bytes, false);
    if (!data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (block->data) {
      std::memcpy(data, block->data, std::min(oldSize, bytes));
      t.handleOfAddress.erase(Key(block->data));
      std::free(block->data);
    }
    block->data = data;
    block->size = block->capacity = bytes;
    // A fixed block's handle is its address, so moving re-keys it in byHandle, and the caller
    // receives the new address as the handle.
    if (!block->moveable) {
      auto owned = std::move(t.byHandle[key]);
      t.byHandle.erase(key);
      key = Key(data);
      t.byHandle[key] = std::move(owned);
    }
    t.handleOfAddress[Key(data)] = key;
  }
  // This runs on both paths, so bytes regrown in place are cleared again. For example, 100 → 40 →
  // 90 with GMEM_ZEROINIT zeroes bytes 40 through 89.
  if ((flags & GMEM_ZEROINIT) && bytes > oldSize) {
    std::memset(static_cast<BYTE*>(block->data) + oldSize, 0, bytes - oldSize);
  }
  return reinterpret_cast<HGLOBAL>(key);
}

// ---- Private heaps --------------------------------------------------------

struct Heap {
  // size is what the caller asked for. capacity is what the host gave, and shrinking in place
  // keeps it.
  struct Block {
    SIZE_T size;
    SIZE_T capacity;
  };
  std::mutex mutex;
  std::unordered_map<void*, Block> blocks;
  SIZE_T maximum = 0;  // 0: grows as needed
  // The sum of block sizes, not capacities, which WithinLimit checks against maximum.
  SIZE_T used = 0;

  // Runs when the last shared_ptr goes. A HeapDestroy that races a call holding the heap from
  // FindHeap therefore leaves its blocks valid until that call returns.
  ~Heap() {
    for (auto& [address, block] : blocks) {
      std::free(address);
    }
  }
};

struct HeapTable {
  std::mutex mutex;
  // Keyed by each Heap's own address, which NewHeap hands out as the handle.
  std::unordered_map<HANDLE, std::shared_ptr<Heap>> heaps;
  // Recorded so that HeapDestroy refuses to destroy the process heap.
  HANDLE processHeap = nullptr;
};

HeapTable& Heaps() {
  static auto* table = new HeapTable;
  return *table;
}

std::shared_ptr<Heap> FindHeap(HANDLE handle) {
  auto& t = Heaps();
  std::lock_guard lock(t.mutex);
  auto it = t.heaps.find(handle);
  if (it == t.heaps.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

HANDLE NewHeap(SIZE_T maximum) {
  auto heap = std::make_shared<Heap>();
  heap->maximum = maximum;
  HANDLE handle = heap.get();
  auto& t = Heaps();
  std::lock_guard lock(t.mutex);
  t.heaps[handle] = std::move(heap);
  return handle;
}

// more is the extra bytes wanted, and a maximum of 0 means no limit. For example, with maximum
// 1000 and used 900, 100 more fits but 101 fails.
bool WithinLimit(const Heap& heap, SIZE_T more) {
  return more <= kMaxBlock && (!heap.maximum || heap.used + more <= heap.maximum);
}

}  // namespace

extern "C" HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  return AllocBlock(uFlags, dwBytes);
}
extern "C" HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  return ReAllocBlock(hMem, dwBytes, uFlags);
}
extern "C" LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
  return LockBlock(hMem);
}
extern "C" BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
  // Unlocking a fixed global block answers TRUE. The local variant answers FALSE with
  // ERROR_NOT_LOCKED.
  return UnlockBlock(hMem, true);
}
extern "C" SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
  return BlockSize(hMem);
}
extern "C" HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
  return FreeBlock(hMem);
}
extern "C" HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) {
  return HandleOfBlock(pMem);
}

// Local and global calls share one table, so a handle from LocalAlloc works with GlobalFree and
// the reverse.
extern "C" HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  return AllocBlock(uFlags, uBytes);
}
extern "C" HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) {
  return ReAllocBlock(hMem, uBytes, uFlags);
}
extern "C" LPVOID WINAPI LocalLock(HLOCAL hMem) {
  return LockBlock(hMem);
}
extern "C" BOOL WINAPI LocalUnlock(HLOCAL hMem) {
  return UnlockBlock(hMem, false);
}
extern "C" SIZE_T WINAPI LocalSize(HLOCAL hMem) {
  return BlockSize(hMem);
}
extern "C" HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  return FreeBlock(hMem);
}
extern "C" HLOCAL WINAPI LocalHandle(LPCVOID pMem) {
  return HandleOfBlock(pMem);
}

// flOptions and the initial size are not kept; only the maximum limits the heap.
extern "C" HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
  if (dwMaximumSize && dwInitialSize > dwMaximumSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return NewHeap(dwMaximumSize);
}

extern "C" HANDLE WINAPI GetProcessHeap(void) {
  // Created once by thread-safe static initialisation, so every call returns the same handle.
  static HANDLE process = [] {
    HANDLE handle = NewHeap(0);
    Heaps().processHeap = handle;
    return handle;
  }();
  return process;
}

// Destroying a heap frees every block it still holds.
extern "C" BOOL WINAPI HeapDestroy(HANDLE hHeap) {
  auto& t = Heaps();
  std::shared_ptr<Heap> heap;
  {
    std::lock_guard lock(t.mutex);
    auto it = t.heaps.find(hHeap);
    if (it == t.heaps.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (hHeap == t.processHeap) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Removing the heap from the table makes later lookups fail with ERROR_INVALID_HANDLE. Calls
    // already inside keep their own shared_ptr.
    heap = std::move(it->second);
    t.heaps.erase(it);
  }
  return TRUE;  // the last holder frees the blocks
}

extern "C" LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  auto heap = FindHeap(hHeap);
  if (!heap) {
    return nullptr;
  }
  // The table mutex is already released inside FindHeap, so the two locks are never held together.
  std::lock_guard lock(heap->mutex);
  void* data =
      WithinLimit(*heap, dwBytes) ? Allocate(dwBytes, dwFlags & HEAP_ZERO_MEMORY) : nullptr;
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  heap->blocks[data] = {dwBytes, dwBytes};
  heap->used += dwBytes;
  return data;
}

extern "C" LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  auto heap = FindHeap(hHeap);
  if (!heap) {
    return nullptr;
  }
  std::lock_guard lock(heap->mutex);
  auto it = heap->blocks.find(lpMem);
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& block = it->second;
  const SIZE_T oldSize = block.size;
  void* data = lpMem;
  // Only the growth dwBytes - oldSize is checked against the limit. For example, with used 900 of
  // 1000, growing a block from 50 to 120 needs 70 more, which fits.
  if (dwBytes > block.capacity) {
    if ((dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) || !WithinLimit(*heap, dwBytes - oldSize) ||
        !(data = Allocate(dwBytes, false))) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::memcpy(data, lpMem, oldSize);
    std::free(lpMem);
    heap->blocks.erase(it);
    heap->blocks[data] = {dwBytes, dwBytes};
  } else {
    block.size = dwBytes;
  }
  // For example, used 900 with a block going from 50 to 120 becomes 970. Shrinking lowers used
  // even though capacity stays.
  heap->used = heap->used - oldSize + dwBytes;
  if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > oldSize) {
    std::memset(static_cast<BYTE*>(data) + oldSize, 0, dwBytes - oldSize);
  }
  return data;
}

extern "C" BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  auto heap = FindHeap(hHeap);
  if (!heap) {
    return FALSE;
  }
  // A null pointer succeeds only after the heap was found, so a bad heap handle still fails.
  if (!lpMem) {
    return TRUE;
  }
  std::lock_guard lock(heap->mutex);
  auto it = heap->blocks.find(lpMem);
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  heap->used -= it->second.size;
  std::free(lpMem);
  heap->blocks.erase(it);
  return TRUE;
}

extern "C" SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
  auto heap = FindHeap(hHeap);
  if (!heap) {
    // (SIZE_T)-1 is the failure value, since 0 is a valid block size.
    return static_cast<SIZE_T>(-1);
  }
  std::lock_guard lock(heap->mutex);
  auto it = heap->blocks.find(const_cast<LPVOID>(lpMem));
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<SIZE_T>(-1);
  }
  return it->second.size;
}

// The machine's memory is the host's (/proc/meminfo); the virtual address
// space is that of a 32-bit process (2 GB for the user part).
extern "C" BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer) {
  if (!lpBuffer || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::unordered_map<std::string, DWORDLONG> kb;
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    std::istringstream fields(line);
    std::string name;
    DWORDLONG value = 0;
    // Each line reads as "Name: value kB". Only names ending in ':' are kept, stored without the
    // colon, with values in KiB.
    if (fields >> name >> value && !name.empty() && name.back() == ':') {
      name.pop_back();
      kb[name] = value;
    }
  }
  if (!kb.count("MemTotal")) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  DWORDLONG total = kb["MemTotal"] * 1024;
  // MemAvailable is used when the kernel gives it, else MemFree. A missing SwapTotal or SwapFree
  // reads as 0 through operator[].
  DWORDLONG avail = (kb.count("MemAvailable") ? kb["MemAvailable"] : kb["MemFree"]) * 1024;
  avail = std::min(avail, total);
  // For example, a total of 8 GiB with 2 GiB available gives a load of 75.
  lpBuffer->dwMemoryLoad = total ? static_cast<DWORD>((total - avail) * 100 / total) : 0;
  lpBuffer->ullTotalPhys = total;
  lpBuffer->ullAvailPhys = avail;
  lpBuffer->ullTotalPageFile = total + kb["SwapTotal"] * 1024;
  lpBuffer->ullAvailPageFile = avail + kb["SwapFree"] * 1024;
  lpBuffer->ullTotalVirtual = 0x7FFE0000;
  // Capped at the 32-bit user space, so a host with more free memory reports 0x7FFE0000.
  lpBuffer->ullAvailVirtual = std::min<DWORDLONG>(avail, 0x7FFE0000);
  lpBuffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}

extern "C" void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer) {
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof ex;
  // On failure the struct is zeroed, and ex, zero-initialised apart from its length, then fills it
  // with zeros.
  if (!GlobalMemoryStatusEx(&ex)) {
    *lpBuffer = MEMORYSTATUS{};
  }
  // Each value is capped at 0x7FFFFFFF so that it fits the 32-bit fields. For example, 8 GiB of
  // physical memory is reported as 0x7FFFFFFF.
  auto clamp = [](DWORDLONG v) { return static_cast<SIZE_T>(std::min<DWORDLONG>(v, 0x7FFFFFFF)); };
  lpBuffer->dwLength = sizeof(MEMORYSTATUS);
  lpBuffer->dwMemoryLoad = ex.dwMemoryLoad;
  lpBuffer->dwTotalPhys = clamp(ex.ullTotalPhys);
  lpBuffer->dwAvailPhys = clamp(ex.ullAvailPhys);
  lpBuffer->dwTotalPageFile = clamp(ex.ullTotalPageFile);
  lpBuffer->dwAvailPageFile = clamp(ex.ullAvailPageFile);
  lpBuffer->dwTotalVirtual = clamp(ex.ullTotalVirtual);
  lpBuffer->dwAvailVirtual = clamp(ex.ullAvailVirtual);
}
