// Surfaces and palettes of the graphics engine stand-in. Handles are tokens
// looked up in tables (never host addresses), so a stale or forged handle is
// refused instead of being dereferenced.
#include <errhandlingapi.h>
#include <winerror.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "engine/engine_host.h"
#include "engine/engine_internal.h"

namespace plat {
namespace engine {
namespace {

// Each handle kind counts up from its own base, and no counter is ever decreased, so a deleted
// handle's token is not issued again and a lookup of it fails.
constexpr uintptr_t kFirstSurface = 0x20000000;
constexpr uintptr_t kFirstPalette = 0x30000000;
constexpr uintptr_t kFirstDevice = 0x40000000;
// A step of 4 keeps every token a multiple of four.
constexpr uintptr_t kHandleStep = 4;

// Every live engine object by its token. Surfaces and palettes are owned here; devices are only
// pointed to, so a device must be unregistered before its owner destroys it. nextUniq stamps each
// new surface with a distinct iUniq.
struct Tables {
  std::map<uintptr_t, std::unique_ptr<Surface>> surfaces;
  std::map<uintptr_t, std::shared_ptr<const Palette>> palettes;
  std::map<uintptr_t, Device*> devices;
  uintptr_t nextSurface = kFirstSurface;
  uintptr_t nextPalette = kFirstPalette;
  uintptr_t nextDevice = kFirstDevice;
  ULONG nextUniq = 1;
};

Tables& TheTables() {
  static Tables* tables = new Tables;  // outlives static destructors of modules
  return *tables;
}

struct LimitState {
  // A limit set by SetBitmapLimit replaces the environment's limit until ClearBitmapLimit.
  bool set = false;  // set by SetBitmapLimit (else the environment applies)
  BitmapLimit limit;
  // Counts bitmaps allowed since the limit was last set or cleared, not live ones; deleting a
  // bitmap does not lower it.
  int64_t created = 0;
};

LimitState& TheLimit() {
  static LimitState state;
  return state;
}

// The variable holds comma-separated items, for example "bytes:1048576,count:3", which give
// maxBytes 1048576 and allowedCount 3. Unknown items are ignored, a later item overrides an
// earlier one, and text that is not a number parses as 0.
BitmapLimit LimitFromEnvironment() {
  BitmapLimit limit;
  const char* text = std::getenv("XL_ENGINE_BITMAP_LIMIT");
  if (text == nullptr) {
    return limit;
  }
  std::string value(text);
  size_t start = 0;
  // The loop ends only at the break after the last item; a trailing comma yields one more, empty
  // item, which matches neither prefix.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string item =
        value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.rfind("bytes:", 0) == 0) {
      limit.maxBytes = std::strtoull(item.c_str() + 6, nullptr, 10);
    } else if (item.rfind("count:", 0) == 0) {
      limit.allowedCount = std::strtoll(item.c_str() + 6, nullptr, 10);
    }
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  return limit;
}

// Whether a bitmap of `bytes` may be created now; counts it if so.
bool AllowBitmap(uint64_t bytes) {
  LimitState& state = TheLimit();
  // While no limit is set, the environment is read again on every call, so a change of the
  // variable applies to the next bitmap.
  BitmapLimit limit = state.set ? state.limit : LimitFromEnvironment();
  // maxBytes 0 means no size cap, and a negative allowedCount means no count cap. With
  // allowedCount 2 the first two bitmaps pass and every later one is refused.
  if (limit.maxBytes != 0 && bytes > limit.maxBytes) {
    return false;
  }
  if (limit.allowedCount >= 0 && state.created >= limit.allowedCount) {
    return false;
  }
  // Only bitmaps that pass are counted; a refused request leaves the count as it was.
  ++state.created;
  return true;
}

// Scales the masked field to 0..255 with rounding. Mask 0x7C00 gives shift 10 and max 31, and a
// field of 16 gives (16 × 255 + 15) / 31 = 132. The early return keeps __builtin_ctz from being
// given 0.
ULONG Channel(ULONG value, ULONG mask) {
  if (mask == 0) {
    return 0;
  }
  int shift = __builtin_ctz(mask);
  ULONG max = mask >> shift;
  ULONG v = (value & mask) >> shift;
  return (v * 255 + max / 2) / max;
}

// The inverse of Channel: 255 with mask 0x7C00 gives (255 × 31 + 127) / 255 = 31, shifted by 10 to
// 0x7C00.
ULONG Pack(ULONG channel, ULONG mask) {
  if (mask == 0) {
    return 0;
  }
  int shift = __builtin_ctz(mask);
  ULONG max = mask >> shift;
  return ((channel * max + 127) / 255) << shift;
}

// The token is also written into the SURFOBJ so that EngUnlockSurface can find the Surface from
// the SURFOBJ alone. AddSurface takes no lock; both callers shown hold EngineLock.
HSURF AddSurface(std::unique_ptr<Surface> surface) {
  Tables& t = TheTables();
  uintptr_t token = t.nextSurface;
  t.nextSurface += kHandleStep;
  surface->so.hsurf = reinterpret_cast<HSURF>(token);
  surface->so.iUniq = t.nextUniq++;
  t.surfaces[token] = std::move(surface);
  return reinterpret_cast<HSURF>(token);
}

}  // namespace

// Recursive, because functions holding it call others that lock again; EngAssociateSurface, for
// example, calls FindDevice. It is allocated and never destroyed, so it stays usable during static
// destruction.
std::recursive_mutex& EngineLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

void NotImplemented() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
}

// Any other format gives 0, which callers treat as invalid.
ULONG BitsPerPixel(ULONG format) {
  switch (format) {
    case BMF_1BPP:
      return 1;
    case BMF_4BPP:
      return 4;
    case BMF_8BPP:
      return 8;
    case BMF_16BPP:
      return 16;
    case BMF_24BPP:
      return 24;
    case BMF_32BPP:
      return 32;
    default:
      return 0;
  }
}

// The result has red in the low byte. An index past the palette's end gives black, and with
// bitfields the masks[0] channel becomes the low byte.
ULONG Palette::ToRgb(ULONG pixel) const {
  switch (mode) {
    case PAL_INDEXED:
      return pixel < entries.size() ? entries[pixel] & 0xFFFFFF : 0;
    case PAL_BITFIELDS:
      return Channel(pixel, masks[0]) | Channel(pixel, masks[1]) << 8 |
             Channel(pixel, masks[2]) << 16;
    case PAL_RGB:
      return pixel & 0xFFFFFF;
    default:  // PAL_BGR: the value's low byte is blue
      // Swaps the low and high bytes: 0x112233 becomes 0x332211.
      return (pixel >> 16 & 0xFF) | (pixel & 0xFF00) | (pixel & 0xFF) << 16;
  }
}

// The indexed case picks the entry with the smallest squared distance in RGB. Ties keep the lowest
// index because the comparison is strict, and an empty palette gives 0.
ULONG Palette::FromRgb(ULONG rgb) const {
  ULONG r = rgb & 0xFF, g = rgb >> 8 & 0xFF, b = rgb >> 16 & 0xFF;
  switch (mode) {
    case PAL_INDEXED: {
      ULONG best = 0;
      long bestDistance = std::numeric_limits<long>::max();
      for (ULONG i = 0; i < entries.size(); ++i) {
        long dr = long(entries[i] & 0xFF) - long(r);
        long dg = long(entries[i] >> 8 & 0xFF) - long(g);
        long db = long(entries[i] >> 16 & 0xFF) - long(b);
        long distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
          best = i;
          bestDistance = distance;
        }
      }
      return best;
    }
    case PAL_BITFIELDS:
      return Pack(r, masks[0]) | Pack(g, masks[1]) | Pack(b, masks[2]);
    case PAL_RGB:
      return rgb & 0xFFFFFF;
    default:
      return b | g << 8 | r << 16;
  }
}

// RGB and BGR palettes are equal by mode alone; indexed palettes compare all entries, their high
// bytes included.
bool Palette::SameAs(const Palette& other) const {
  if (mode != other.mode) {
    return false;
  }
  if (mode == PAL_INDEXED) {
    return entries == other.entries;
  }
  if (mode == PAL_BITFIELDS) {
    return std::memcmp(masks, other.masks, sizeof masks) == 0;
  }
  return true;
}

// The 8-bpp default is a grey ramp, entry i being i × 0x010101; 16 bpp gets 5-5-5 masks, and 24
// bpp, 32 bpp and any other format get BGR.
Palette DefaultPalette(ULONG format) {
  Palette p;
  switch (format) {
    case BMF_1BPP:
      p.mode = PAL_INDEXED;
      p.entries = {0x000000, 0xFFFFFF};
      break;
    case BMF_4BPP:
      p.mode = PAL_INDEXED;
      p.entries = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
                   0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
      break;
    case BMF_8BPP:
      p.mode = PAL_INDEXED;
      for (ULONG i = 0; i < 256; ++i) {
        p.entries.push_back(i | i << 8 | i << 16);
      }
      break;
    case BMF_16BPP:
      p.mode = PAL_BITFIELDS;
      p.masks[0] = 0x7C00;
      p.masks[1] = 0x03E0;
      p.masks[2] = 0x001F;
      break;
    default:
      p.mode = PAL_BGR;
      break;
  }
  return p;
}

// x and y are not checked; the caller keeps them inside sizlBitmap. The row address goes through
// lDelta, so bottom-up bitmaps read the same way. In 1 bpp the most significant bit is the
// leftmost pixel, in 4 bpp the high nibble is the even pixel, and wider pixels are little-endian.
ULONG GetPixel(const SURFOBJ* so, LONG x, LONG y) {
  const BYTE* row = static_cast<const BYTE*>(so->pvScan0) + ptrdiff_t(y) * so->lDelta;
  switch (so->iBitmapFormat) {
    case BMF_1BPP:
      return row[x >> 3] >> (7 - (x & 7)) & 1;
    case BMF_4BPP:
      return (x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4;
    case BMF_8BPP:
      return row[x];
    case BMF_16BPP:
      return row[2 * x] | row[2 * x + 1] << 8;
    case BMF_24BPP:
      return row[3 * x] | row[3 * x + 1] << 8 | ULONG(row[3 * x + 2]) << 16;
    case BMF_32BPP:
      return row[4 * x] | row[4 * x + 1] << 8 | ULONG(row[4 * x + 2]) << 16 |
             ULONG(row[4 * x + 3]) << 24;
    default:
      return 0;
  }
}

// The sub-byte formats change only their own bits of the shared byte; an unknown format leaves the
// surface as it was.
void PutPixel(SURFOBJ* so, LONG x, LONG y, ULONG v) {
  BYTE* row = static_cast<BYTE*>(so->pvScan0) + ptrdiff_t(y) * so->lDelta;
  switch (so->iBitmapFormat) {
    case BMF_1BPP: {
      BYTE bit = BYTE(0x80 >> (x & 7));
      row[x >> 3] = (v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit;
      break;
    }
    case BMF_4BPP:
      row[x >> 1] = (x & 1) ? BYTE((row[x >> 1] & 0xF0) | (v & 0xF))
                            : BYTE((row[x >> 1] & 0x0F) | (v & 0xF) << 4);
      break;
    case BMF_8BPP:
      row[x] = BYTE(v);
      break;
    case BMF_16BPP:
      row[2 * x] = BYTE(v);
      row[2 * x + 1] = BYTE(v >> 8);
      break;
    case BMF_24BPP:
      row[3 * x] = BYTE(v);
      row[3 * x + 1] = BYTE(v >> 8);
      row[3 * x + 2] = BYTE(v >> 16);
      break;
    case BMF_32BPP:
      row[4 * x] = BYTE(v);
      row[4 * x + 1] = BYTE(v >> 8);
      row[4 * x + 2] = BYTE(v >> 16);
      row[4 * x + 3] = BYTE(v >> 24);
      break;
    default:
      break;
  }
}

Surface* SurfaceOf(SURFOBJ* so) {
  return reinterpret_cast<Surface*>(so);
}

// Takes no lock; every caller shown already holds EngineLock.
Surface* FindSurface(HSURF hsurf) {
  Tables& t = TheTables();
  auto it = t.surfaces.find(reinterpret_cast<uintptr_t>(hsurf));
  return it == t.surfaces.end() ? nullptr : it->second.get();
}

// A shared pointer is handed out, so a palette deleted with EngDeletePalette stays valid for
// anyone still holding it.
std::shared_ptr<const Palette> FindPalette(HPALETTE hpal) {
  std::lock_guard guard(EngineLock());
  Tables& t = TheTables();
  auto it = t.palettes.find(reinterpret_cast<uintptr_t>(hpal));
  return it == t.palettes.end() ? nullptr : it->second;
}

HPALETTE NewPalette(Palette palette) {
  std::lock_guard guard(EngineLock());
  Tables& t = TheTables();
  uintptr_t token = t.nextPalette;
  t.nextPalette += kHandleStep;
  t.palettes[token] = std::make_shared<const Palette>(std::move(palette));
  return reinterpret_cast<HPALETTE>(token);
}

// The raw pointer is valid only while the device stays registered.
Device* FindDevice(HDEV hdev) {
  std::lock_guard guard(EngineLock());
  Tables& t = TheTables();
  auto it = t.devices.find(reinterpret_cast<uintptr_t>(hdev));
  return it == t.devices.end() ? nullptr : it->second;
}

// The token is also stored in the device, which is where EngGetDriverName and the other lookups
// start from.
HDEV RegisterDevice(Device* device) {
  std::lock_guard guard(EngineLock());
  Tables& t = TheTables();
  uintptr_t token = t.nextDevice;
  t.nextDevice += kHandleStep;
  t.devices[token] = device;
  device->hdev = reinterpret_cast<HDEV>(token);
  return device->hdev;
}

void UnregisterDevice(HDEV hdev) {
  std::lock_guard guard(EngineLock());
  TheTables().devices.erase(reinterpret_cast<uintptr_t>(hdev));
}

}  // namespace engine

void SetBitmapLimit(const BitmapLimit& limit) {
  std::lock_guard guard(engine::EngineLock());
  // The count restarts at 0, so allowedCount applies to bitmaps created from now on.
  engine::TheLimit() = {true, limit, 0};
}

void ClearBitmapLimit() {
  std::lock_guard guard(engine::EngineLock());
  // Back to the environment's limit, with the count reset.
  engine::TheLimit() = {};
}

int LiveSurfaceCount() {
  std::lock_guard guard(engine::EngineLock());
  // Counts bitmaps and device surfaces alike.
  return static_cast<int>(engine::TheTables().surfaces.size());
}

}  // namespace plat

using namespace plat::engine;

extern "C" HBITMAP APIENTRY
EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
  ULONG bpp = BitsPerPixel(iFormat);
  // lWidth 0 asks for the stride to be computed.
  if (bpp == 0 || sizl.cx <= 0 || sizl.cy <= 0 || lWidth < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Scan lines are whole 32-bit words unless the caller's memory says otherwise.
  uint64_t minimum = (uint64_t(sizl.cx) * bpp + 7) / 8;
  // lWidth is used only with the caller's memory. Example: 10 pixels at 1 bpp need at least (10 +
  // 7) / 8 = 2 bytes, and the computed stride is (10 + 31) / 32 × 4 = 4.
  uint64_t stride =
      pvBits != nullptr && lWidth != 0 ? uint64_t(lWidth) : (uint64_t(sizl.cx) * bpp + 31) / 32 * 4;
  if (stride < minimum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t bytes = stride * uint64_t(sizl.cy);
  // The cap keeps the size within cjBits and the stride within the LONG lDelta.
  if (bytes > 0x7FFFFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard guard(EngineLock());
  auto surface = std::make_unique<Surface>();
  if (pvBits == nullptr) {
    // Only memory the engine allocates counts against the bitmap limit; the caller's memory stays
    // the caller's.
    if (!AllowBitmap(bytes)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    surface->ownBits.reset(new (std::nothrow) BYTE[bytes]);
    if (!surface->ownBits) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (!(fl & BMF_NOZEROINIT)) {
      std::memset(surface->ownBits.get(), 0, bytes);
    }
    pvBits = surface->ownBits.get();
  }
  SURFOBJ& so = surface->so;
  so.sizlBitmap = sizl;
  so.cjBits = ULONG(bytes);
  so.pvBits = pvBits;
  // Bottom-up bitmaps put row 0 in the last stored row: with stride 4 and cy 3, pvScan0 is pvBits
  // + 8 and lDelta is −4.
  if (fl & BMF_TOPDOWN) {
    so.pvScan0 = pvBits;
    so.lDelta = LONG(stride);
  } else {
    so.pvScan0 = static_cast<BYTE*>(pvBits) + stride * (sizl.cy - 1);
    so.lDelta = -LONG(stride);
  }
  so.iBitmapFormat = iFormat;
  so.iType = STYPE_BITMAP;
  // Any other bit of `fl` is dropped.
  so.fjBitmap = USHORT(fl & (BMF_TOPDOWN | BMF_NOZEROINIT | BMF_DONTCACHE | BMF_USERMEM));
  return reinterpret_cast<HBITMAP>(AddSurface(std::move(surface)));
}

extern "C" HSURF APIENTRY EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
  // A device surface has no bits; its format states only what it is compatible with.
  if (BitsPerPixel(iFormatCompat) == 0 || sizl.cx <= 0 || sizl.cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard guard(EngineLock());
  auto surface = std::make_unique<Surface>();
  surface->so.dhsurf = dhsurf;
  surface->so.sizlBitmap = sizl;
  surface->so.iBitmapFormat = iFormatCompat;
  surface->so.iType = STYPE_DEVICE;
  return AddSurface(std::move(surface));
}

extern "C" BOOL APIENTRY EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  std::lock_guard guard(EngineLock());
  Surface* surface = FindSurface(hsurf);
  Device* device = FindDevice(hdev);
  // Hooks outside HOOK_FLAGS are refused.
  if (surface == nullptr || device == nullptr || (flHooks & ~FLONG(HOOK_FLAGS)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  surface->so.hdev = hdev;
  // Storing dhpdev in the surface is what lets a driver find its own device from any SURFOBJ it is
  // given.
  surface->so.dhpdev = device->dhpdev;
  surface->hooks = flHooks;
  return TRUE;
}

extern "C" BOOL APIENTRY EngMarkBandingSurface(HSURF hsurf) {
  std::lock_guard guard(EngineLock());
  Surface* surface = FindSurface(hsurf);
  if (surface == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  surface->banding = true;
  return TRUE;
}

extern "C" SURFOBJ* APIENTRY EngLockSurface(HSURF hsurf) {
  std::lock_guard guard(EngineLock());
  Surface* surface = FindSurface(hsurf);
  if (surface == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++surface->locks;
  return &surface->so;
}

extern "C" VOID APIENTRY EngUnlockSurface(SURFOBJ* pso) {
  if (pso == nullptr) {
    return;
  }
  std::lock_guard guard(EngineLock());
  Surface* surface = FindSurface(pso->hsurf);
  // Only the table's own SURFOBJ for that handle is unlocked; any other pointer is ignored, and
  // the count does not go below 0.
  if (surface != nullptr && &surface->so == pso && surface->locks > 0) {
    --surface->locks;
  }
}

extern "C" BOOL APIENTRY EngDeleteSurface(HSURF hsurf) {
  std::lock_guard guard(EngineLock());
  auto& surfaces = TheTables().surfaces;
  auto it = surfaces.find(reinterpret_cast<uintptr_t>(hsurf));
  if (it == surfaces.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Erasing destroys the Surface and any bits it allocated, so holders of its SURFOBJ must stop
  // using it first.
  surfaces.erase(it);
  return TRUE;
}

extern "C" HPALETTE APIENTRY EngCreatePalette(ULONG iMode,
                                              ULONG cColors,
                                              ULONG* pulColors,
                                              FLONG flRed,
                                              FLONG flGreen,
                                              FLONG flBlue) {
  Palette p;
  p.mode = iMode;
  switch (iMode) {
    case PAL_INDEXED:
      // Up to 65536 entries. A null pulColors gives all-black entries; otherwise cColors values
      // are read from it.
      if (cColors == 0 || cColors > 65536) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      p.entries.assign(cColors, 0);
      if (pulColors != nullptr) {
        p.entries.assign(pulColors, pulColors + cColors);
      }
      break;
    case PAL_BITFIELDS:
      // Channel and Pack later treat each mask as one run of bits.
      if (flRed == 0 || flGreen == 0 || flBlue == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      p.masks[0] = flRed;
      p.masks[1] = flGreen;
      p.masks[2] = flBlue;
      break;
    case PAL_RGB:
    case PAL_BGR:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  return NewPalette(std::move(p));
}

extern "C" BOOL APIENTRY EngDeletePalette(HPALETTE hpal) {
  std::lock_guard guard(EngineLock());
  auto& palettes = TheTables().palettes;
  // Holders of the palette from FindPalette keep it through their shared pointer.
  if (palettes.erase(reinterpret_cast<uintptr_t>(hpal)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
