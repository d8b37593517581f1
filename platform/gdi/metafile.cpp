// Enhanced metafile handles: made from bytes or a file (checked whole
// first), their bytes and header handed out, and played into a page of a
// printer device context, where their records join the page's metafile
// between two comments that carry where the played metafile lands.
#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/machine.h"
#include "gdi/page.h"

using namespace plat;
using namespace plat::gdi;

namespace {

// Every metafile handle is made here, and the whole byte string is checked before any object
// exists. Bytes that Read refuses produce no handle and set ERROR_INVALID_DATA; accepted bytes are
// moved into the object, which owns them from then on.
HENHMETAFILE FromBytes(std::vector<BYTE> bytes) {
  std::string error;
  if (!emf::Read(bytes, nullptr, &error)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto metafile = std::make_shared<MetafileObject>();
  metafile->bytes = std::move(bytes);
  return reinterpret_cast<HENHMETAFILE>(AddObject(metafile));
}

// Record types that create an object in the handle table named at byte 8.
bool CreatesObject(DWORD type) {
  switch (type) {
    case EMR_CREATEPEN:
    case EMR_CREATEBRUSHINDIRECT:
    case EMR_EXTCREATEPEN:
    case EMR_CREATEDIBPATTERNBRUSHPT:
    case EMR_CREATEMONOBRUSH:
    case EMR_EXTCREATEFONTINDIRECTW:
    case EMR_CREATEPALETTE:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" HENHMETAFILE WINAPI SetEnhMetaFileBits(UINT size, const BYTE* bytes) {
  if (bytes == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The caller's buffer is copied, so the caller may free it once this returns.
  return FromBytes(std::vector<BYTE>(bytes, bytes + size));
}

extern "C" HENHMETAFILE WINAPI GetEnhMetaFileW(LPCWSTR name) {
  std::filesystem::path file;
  // Only a null name sets ERROR_INVALID_PARAMETER here. A name that MapPath refuses returns null
  // without setting an error here.
  if (name == nullptr || !MapPath(name, &file)) {
    if (name == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
    }
    return nullptr;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // The whole file is read before any check is made, and the same Read check as SetEnhMetaFileBits
  // then applies.
  return FromBytes(std::vector<BYTE>(std::istreambuf_iterator<char>(in), {}));
}

extern "C" UINT WINAPI GetEnhMetaFileBits(HENHMETAFILE h, UINT size, LPBYTE data) {
  auto m = ObjectAs<MetafileObject>(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A null buffer asks only for the size, so callers can query first and then copy.
  if (data == nullptr) {
    return UINT(m->bytes.size());
  }
  if (size < m->bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(data, m->bytes.data(), m->bytes.size());
  return UINT(m->bytes.size());
}

extern "C" UINT WINAPI GetEnhMetaFileHeader(HENHMETAFILE h, UINT size, LPENHMETAHEADER header) {
  auto m = ObjectAs<MetafileObject>(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The answer is the smaller of the header record's own nSize and the structure's size. A longer
  // header therefore yields only the structure, and a shorter one only its own bytes.
  UINT n = std::min<UINT>(emf::HeaderOf(m->bytes).nSize, sizeof(ENHMETAHEADER));
  if (header == nullptr) {
    return n;
  }
  // A buffer that is too small gets a partial copy and its length, not an error.
  n = std::min(n, size);
  std::memcpy(header, m->bytes.data(), n);
  return n;
}

extern "C" BOOL WINAPI DeleteEnhMetaFile(HENHMETAFILE h) {
  // Checking the kind first keeps this call from deleting pens, brushes or other objects that
  // share the handle table.
  if (!ObjectAs<MetafileObject>(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return RemoveObject(h) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI PlayEnhMetaFile(HDC hdc, HENHMETAFILE h, const RECT* rect) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  auto m = ObjectAs<MetafileObject>(h);
  if (!m || rect == nullptr) {
    SetLastError(m ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::vector<emf::Record> records;
  std::string error;
  // The bytes were checked when the handle was made; they are read again here to get the record
  // list to copy.
  if (!emf::Read(m->bytes, &records, &error)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // The played metafile's frame (hundredths of a millimetre) in its own
  // device pixels, stretched onto the rectangle, then carried to the page's
  // device pixels by the DC's transforms.
  const ENHMETAHEADER& hdr = emf::HeaderOf(m->bytes);
  // This gives device pixels per hundredth of a millimetre. For example, 4960 pixels over 210 mm
  // gives 4960 / 21000, about 0.236. A non-positive millimetre size falls back to 1.
  double pxX =
      hdr.szlMillimeters.cx > 0 ? double(hdr.szlDevice.cx) / (hdr.szlMillimeters.cx * 100.0) : 1;
  double pxY =
      hdr.szlMillimeters.cy > 0 ? double(hdr.szlDevice.cy) / (hdr.szlMillimeters.cy * 100.0) : 1;
  // The frame's right and bottom edges are inclusive, hence the + 1. A frame of 0 to 20999 with
  // the example above spans 21000 × 0.236 = 4960 pixels.
  double fx0 = hdr.rclFrame.left * pxX, fx1 = (hdr.rclFrame.right + 1) * pxX;
  double fy0 = hdr.rclFrame.top * pxY, fy1 = (hdr.rclFrame.bottom + 1) * pxY;
  // An empty or inverted frame would divide by zero or flip the picture below, so it is refused.
  if (fx1 - fx0 <= 0 || fy1 - fy0 <= 0) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  Matrix fit;
  // For example, a 1000-pixel-wide rectangle over a 4960-pixel frame gives m11 of about 0.2016.
  fit.m11 = (rect->right - rect->left) / (fx1 - fx0);
  fit.m22 = (rect->bottom - rect->top) / (fy1 - fy0);
  fit.dx = rect->left - fx0 * fit.m11;
  fit.dy = rect->top - fy0 * fit.m22;
  Matrix base = Then(fit, dc->state.DeviceTransform());

  PageRecorder& page = *dc->page;
  emf::EmbedComment begin{};
  // cbData counts only the bytes after the comment record's fixed part.
  begin.cbData = sizeof(begin) - sizeof(emf::CommentRecord);
  begin.identifier = emf::kEmbedIdentifier;
  begin.kind = emf::kEmbedBegin;
  begin.m11 = base.m11;
  begin.m12 = base.m12;
  begin.m21 = base.m21;
  begin.m22 = base.m22;
  begin.dx = base.dx;
  begin.dy = base.dy;
  page.writer.Add(EMR_GDICOMMENT, begin);
  // Its objects take new indices in the page's handle table.
  std::map<DWORD, DWORD> indices;
  std::vector<BYTE> copy;
  for (const emf::Record& r : records) {
    // The page already has its own header and EOF, so the played metafile's are dropped.
    if (r.type == EMR_HEADER || r.type == EMR_EOF) {
      continue;
    }
    copy.assign(r.bytes.begin(), r.bytes.end());
    DWORD index = 0;
    // A record shorter than 12 bytes has no index field, and index stays 0.
    if (copy.size() >= 12) {
      std::memcpy(&index, copy.data() + 8, 4);
    }
    if (CreatesObject(r.type) && copy.size() >= 12) {
      // Fresh indices come only from nextIndex, never from the page's free list.
      DWORD fresh = page.nextIndex++;
      indices[index] = fresh;
      std::memcpy(copy.data() + 8, &fresh, 4);
    } else if ((r.type == EMR_SELECTOBJECT || r.type == EMR_DELETEOBJECT) &&
               !(index & emf::kStockFlag)) {
      auto it = indices.find(index);
      if (it == indices.end()) {
        continue;  // an object the played metafile never made
      }
      std::memcpy(copy.data() + 8, &it->second, 4);
    }
    page.writer.Raw(copy);
  }
  // The page's declared handle count is raised to cover the indices just handed out.
  page.writer.UseHandles(page.nextIndex);
  emf::EmbedComment end{};
  end.cbData = sizeof(end) - sizeof(emf::CommentRecord);
  end.identifier = emf::kEmbedIdentifier;
  end.kind = emf::kEmbedEnd;
  page.writer.Add(EMR_GDICOMMENT, end);
  // The destination rectangle is marked as drawn on the page in logical coordinates.
  POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
  TouchLogical(*dc, corners, 2, 1);
  return TRUE;
}
