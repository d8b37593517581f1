// Host-side controls of the graphics engine stand-in, for tests of a driver's
// memory-failure paths. The system's code never sees these.
#pragma once

#include <cstdint>

namespace plat {

// Bitmap allocation faults: EngCreateBitmap refuses (null, ERROR_NOT_ENOUGH_MEMORY)
// a bitmap whose bits would exceed maxBytes (0: no limit), and every bitmap
// after the first `allowedCount` successful ones (negative: no limit). The
// environment variable XL_ENGINE_BITMAP_LIMIT sets the same for a child
// process: "bytes:N", "count:N" or both separated by a comma.
struct BitmapLimit {
  uint64_t maxBytes = 0;
  int64_t allowedCount = -1;
};
// Applies from now on in this process (the count starts again), over the environment.
void SetBitmapLimit(const BitmapLimit& limit);
// Back to the environment variable's setting (if any).
void ClearBitmapLimit();

// Bitmap and device surfaces alive in this process (for leak checks in tests).
int LiveSurfaceCount();

}  // namespace plat
