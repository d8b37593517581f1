// Heap use of a benchmark program: every allocation through the C library's
// allocator (operator new, cairo, FreeType and the rest all end there) is
// counted, and the bytes in use are followed, so that a benchmark can report
// the calls, the bytes allocated and the peak in use over a stretch of work.
// Include it in one source file of the program only: it defines the
// allocator's entry points, which hand the work on to the C library's own.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace heap {

inline std::atomic<uint64_t> calls{0};
inline std::atomic<uint64_t> allocated{0};
inline std::atomic<int64_t> inUse{0};
inline std::atomic<int64_t> peak{0};

inline void* Counted(void* p, size_t asked) {
  if (p != nullptr) {
    calls.fetch_add(1, std::memory_order_relaxed);
    allocated.fetch_add(asked, std::memory_order_relaxed);
    int64_t now = inUse.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed) +
                  int64_t(malloc_usable_size(p));
    int64_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
  }
  return p;
}

inline void Released(void* p) {
  if (p != nullptr) {
    inUse.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
  }
}

// What a stretch of work did to the heap.
struct Stretch {
  uint64_t calls0 = calls.load(), allocated0 = allocated.load();
  int64_t inUse0 = inUse.load();

  Stretch() { peak.store(inUse0); }
  uint64_t Calls() const { return calls.load() - calls0; }
  uint64_t Allocated() const { return allocated.load() - allocated0; }
  // The most in use at once above what was in use when it began.
  uint64_t Peak() const { return uint64_t(std::max<int64_t>(0, peak.load() - inUse0)); }
};

}  // namespace heap

extern "C" void* malloc(size_t n) {
  return heap::Counted(__libc_malloc(n), n);
}
extern "C" void* calloc(size_t n, size_t size) {
  return heap::Counted(__libc_calloc(n, size), n * size);
}
extern "C" void* realloc(void* p, size_t n) {
  heap::Released(p);
  return heap::Counted(__libc_realloc(p, n), n);
}
extern "C" void free(void* p) {
  heap::Released(p);
  __libc_free(p);
}
extern "C" void* memalign(size_t alignment, size_t n) {
  return heap::Counted(__libc_memalign(alignment, n), n);
}
extern "C" void* aligned_alloc(size_t alignment, size_t n) {
  return heap::Counted(__libc_memalign(alignment, n), n);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = heap::Counted(__libc_memalign(alignment, n), n);
  if (p == nullptr) {
    return 12;  // ENOMEM
  }
  *out = p;
  return 0;
}
