// Bitmaps for controls and dialogs: packed DIBs from a module's RT_BITMAP
// resources or from .bmp files, made into DIB sections, every size checked
// against the data before a byte is copied.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>

#include <cstring>
#include <vector>

#include "ui/ui_internal.h"

namespace plat::ui {
namespace {

// The header is checked, and the colour table and row sizes are worked out from it. The pixel data
// must fit after them before anything is copied into a new DIB section. A negative height
// (top-down rows) is made positive for the sizes, while CreateDIBSection receives the header as
// stored.
HBITMAP FromPackedDib(const BYTE* data, size_t size) {
  if (!data || size < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  BITMAPINFOHEADER h;
  std::memcpy(&h, data, sizeof h);
  int bpp = h.biBitCount;
  long long width = h.biWidth,
            height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
  bool known = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
  if (h.biSize < sizeof h || h.biSize > size || !known || width <= 0 || height <= 0 ||
      width > 32768 || height > 32768 ||
      (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // An unset biClrUsed means 2^bpp entries at 8 bpp or less and none above. At 4 bpp that is 16
  // entries, or 64 bytes.
  size_t colours = h.biClrUsed ? h.biClrUsed : (bpp <= 8 ? size_t{1} << bpp : 0);
  if (colours > 256) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // BI_BITFIELDS with the 40-byte header carries three DWORD masks after it; larger headers hold
  // the masks within biSize.
  size_t header =
      h.biSize + colours * 4 + (h.biCompression == BI_BITFIELDS && h.biSize == sizeof h ? 12 : 0);
  // Rows are padded to 4 bytes. A width of 10 at 24 bpp gives 240 bits, so (240+31)/32*4 = 32
  // bytes.
  size_t stride = static_cast<size_t>((width * bpp + 31) / 32 * 4);
  size_t bytes = stride * static_cast<size_t>(height);
  // The test is written as a subtraction, so header + bytes is never summed and cannot wrap.
  if (header > size || bytes > size - header) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::vector<BYTE> info(data, data + header);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()),
                                    DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    return nullptr;
  }
  std::memcpy(bits, data + header, bytes);
  return bitmap;
}

}  // namespace
}  // namespace plat::ui

using namespace plat;
using namespace plat::ui;

extern "C" HBITMAP WINAPI LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  HRSRC res = FindResourceW(instance, name, RT_BITMAP);
  if (!res) {
    return nullptr;
  }
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(instance, res)));
  return FromPackedDib(data, SizeofResource(instance, res));
}

extern "C" HANDLE WINAPI
LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int, int, UINT flags) {
  if (type != IMAGE_BITMAP) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!(flags & LR_LOADFROMFILE)) {
    return LoadBitmapW(instance, name);
  }
  if (!name || IS_INTRESOURCE(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE file =
      CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  DWORD size = GetFileSize(file, nullptr);
  // An unknown size or a file over 64 MiB leaves the buffer empty, and the load fails with
  // ERROR_INVALID_DATA.
  std::vector<BYTE> bytes(size == INVALID_FILE_SIZE || size > (64u << 20) ? 0 : size);
  DWORD got = 0;
  bool ok = !bytes.empty() && ReadFile(file, bytes.data(), size, &got, nullptr) && got == size;
  CloseHandle(file);
  // A .bmp file: the 14-byte file header ("BM") before the packed DIB.
  if (!ok || size < sizeof(BITMAPFILEHEADER) || bytes[0] != 'B' || bytes[1] != 'M') {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // Only the 14-byte file header is skipped. bfOffBits is not read, so the pixels must follow the
  // colour table directly.
  return FromPackedDib(bytes.data() + sizeof(BITMAPFILEHEADER), size - sizeof(BITMAPFILEHEADER));
}
