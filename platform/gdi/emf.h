// Enhanced metafiles: the record layouts the application side writes, a
// writer that appends records to a page in memory, and a reader that checks a
// whole metafile before any of it is played (header, every record's size and
// the counts inside it, nested metafiles in comments) and hands out its
// records.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace plat::gdi::emf {

// --- Record layouts (the platform's EMR* structures) ---------------------------------

struct RecordHeader {
  DWORD iType;
  DWORD nSize;
};
struct EmptyRecord {  // SAVEDC, BEGINPATH, ENDPATH, CLOSEFIGURE, FLATTENPATH, ABORTPATH
  RecordHeader emr;
};
struct PointRecord {  // SETWINDOWORGEX, SETVIEWPORTORGEX, SETBRUSHORGEX, MOVETOEX, LINETO
  RecordHeader emr;
  POINTL ptl;
};
struct SizeRecord {  // SETWINDOWEXTEX, SETVIEWPORTEXTEX
  RecordHeader emr;
  SIZEL szl;
};
struct DwordRecord {  // SETMAPMODE, SETBKMODE, ..., SELECTOBJECT, DELETEOBJECT, RESTOREDC, ...
  RecordHeader emr;
  DWORD value;
};
struct XformRecord {  // SETWORLDTRANSFORM
  RecordHeader emr;
  XFORM xform;
};
struct ModifyXformRecord {
  RecordHeader emr;
  XFORM xform;
  DWORD iMode;
};
struct RectRecord {  // RECTANGLE, ELLIPSE, INTERSECTCLIPRECT, EXCLUDECLIPRECT, *PATH bounds
  RecordHeader emr;
  RECTL rcl;
};
struct RoundRectRecord {
  RecordHeader emr;
  RECTL rclBox;
  SIZEL szlCorner;
};
struct ArcRecord {  // ARC, CHORD, PIE
  RecordHeader emr;
  RECTL rclBox;
  POINTL ptlStart;
  POINTL ptlEnd;
};
struct PolyRecord {  // POLYLINE, POLYGON, POLYBEZIER(TO), POLYLINETO; points follow
  RecordHeader emr;
  RECTL rclBounds;
  DWORD cptl;
};
struct PolyPolyRecord {  // POLYPOLYLINE, POLYPOLYGON; counts then points follow
  RecordHeader emr;
  RECTL rclBounds;
  DWORD nPolys;
  DWORD cptl;
};
struct CreatePenRecord {
  RecordHeader emr;
  DWORD ihPen;
  LOGPEN lopn;
};
struct ExtCreatePenRecord {  // style entries follow elp
  RecordHeader emr;
  DWORD ihPen;
  DWORD offBmi, cbBmi, offBits, cbBits;
  EXTLOGPEN32 elp;
};
struct CreateBrushRecord {
  RecordHeader emr;
  DWORD ihBrush;
  LOGBRUSH32 lb;
};
struct DibPatternBrushRecord {
  RecordHeader emr;
  DWORD ihBrush;
  DWORD iUsage;
  DWORD offBmi, cbBmi, offBits, cbBits;
};
struct CreateFontRecord {  // the LOGFONTW form; ENUMLOGFONTEXDVW when longer
  RecordHeader emr;
  DWORD ihFont;
  LOGFONTW lf;
};
struct TextRecord {  // EMRTEXT
  POINTL ptlReference;
  DWORD nChars;
  DWORD offString;
  DWORD fOptions;
  RECTL rcl;
  DWORD offDx;
};
struct ExtTextOutRecord {
  RecordHeader emr;
  RECTL rclBounds;
  DWORD iGraphicsMode;
  FLOAT exScale;
  FLOAT eyScale;
  TextRecord emrtext;
};
struct StretchDibitsRecord {
  RecordHeader emr;
  RECTL rclBounds;
  LONG xDest, yDest, xSrc, ySrc, cxSrc, cySrc;
  DWORD offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc, iUsageSrc, dwRop;
  LONG cxDest, cyDest;
};
struct SetDibitsToDeviceRecord {
  RecordHeader emr;
  RECTL rclBounds;
  LONG xDest, yDest, xSrc, ySrc, cxSrc, cySrc;
  DWORD offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc, iUsageSrc, iStartScan, cScans;
};
// BITBLT. A blit without a source (PatBlt, source-less ROPs) has no bitmap.
// With a source, `xformSrc` carries the source's logical coordinates to the
// pixels of the bitmap in the record (which may be a cut of the source's
// bitmap), and the source extent is the destination's (BITBLT) or its own
// (STRETCHBLT).
struct BitBltRecord {
  RecordHeader emr;
  RECTL rclBounds;
  LONG xDest, yDest, cxDest, cyDest;
  DWORD dwRop;
  LONG xSrc, ySrc;
  XFORM xformSrc;
  COLORREF crBkColorSrc;
  DWORD iUsageSrc, offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc;
};
struct StretchBltRecord : BitBltRecord {
  LONG cxSrc, cySrc;
};
// MASKBLT: `dwRop` is a ROP4 (MAKEROP4); the 1-bit mask is in its own pixels
// from (xMask, yMask) under the source rectangle's first pixel.
struct MaskBltRecord : BitBltRecord {
  LONG xMask, yMask;
  DWORD iUsageMask, offBmiMask, cbBmiMask, offBitsMask, cbBitsMask;
};
struct ClipRgnRecord {  // EXTSELECTCLIPRGN; RGNDATA follows
  RecordHeader emr;
  DWORD cbRgnData;
  DWORD iMode;
};
struct CommentRecord {  // GDICOMMENT; data follows
  RecordHeader emr;
  DWORD cbData;
};
struct EofRecord {
  RecordHeader emr;
  DWORD nPalEntries, offPalEntries, nSizeLast;
};

static_assert(sizeof(PolyRecord) == 28 && sizeof(PolyPolyRecord) == 32);
static_assert(sizeof(ExtCreatePenRecord) == 56 && sizeof(CreateFontRecord) == 104);
static_assert(sizeof(ExtTextOutRecord) == 76 && sizeof(StretchDibitsRecord) == 80);
static_assert(sizeof(SetDibitsToDeviceRecord) == 76 && sizeof(BitBltRecord) == 100);
static_assert(sizeof(StretchBltRecord) == 108 && sizeof(MaskBltRecord) == 128);
static_assert(sizeof(EofRecord) == 20 && sizeof(ArcRecord) == 40);

// Object indices of a SELECTOBJECT record with this bit are stock objects.
constexpr DWORD kStockFlag = 0x80000000;

// A metafile played into a page (PlayEnhMetaFile) is kept between two
// comments of this side's own: the first carries the transform from the
// played metafile's device pixels to the page's, the second ends it.
// Other readers skip them as comments they do not know.
constexpr DWORD kEmbedIdentifier = 0x4D454C58;  // "XLEM"
enum : DWORD { kEmbedBegin = 1, kEmbedEnd = 2 };
struct EmbedComment {
  RecordHeader emr;
  DWORD cbData;
  DWORD identifier;
  DWORD kind;
  double m11, m12, m21, m22, dx, dy;  // kEmbedBegin: the base transform
};
static_assert(sizeof(EmbedComment) == 72);

// --- Writer ------------------------------------------------------------------------

class Writer {
 public:
  // Starts a metafile for a device of `devicePixels` and `deviceMillimetres`.
  Writer(SIZEL devicePixels, SIZEL deviceMillimetres);

  // Appends a record whose fixed part is `fixed` (its header is filled in)
  // followed by `tail` parts, each padded to four bytes only at the end.
  template <class Fixed>
  void Add(DWORD type, Fixed fixed, std::initializer_list<std::span<const BYTE>> tail = {}) {
    static_assert(std::is_trivially_copyable_v<Fixed>);
    size_t extra = 0;
    for (auto part : tail) {
      extra += part.size();
    }
    size_t size = (sizeof(Fixed) + extra + 3) & ~size_t(3);
    fixed.emr = {type, DWORD(size)};
    size_t at = bytes_.size();
    bytes_.resize(at + size);
    std::memcpy(bytes_.data() + at, &fixed, sizeof(Fixed));
    at += sizeof(Fixed);
    for (auto part : tail) {
      if (!part.empty()) {
        std::memcpy(bytes_.data() + at, part.data(), part.size());
      }
      at += part.size();
    }
    ++records_;
  }
  void Empty(DWORD type) { Add(type, EmptyRecord{}); }
  // Appends a record of a checked metafile as it stands.
  void Raw(std::span<const BYTE> record) {
    bytes_.insert(bytes_.end(), record.begin(), record.end());
    ++records_;
  }
  void Dword(DWORD type, DWORD value) { Add(type, DwordRecord{{}, value}); }

  // Widens the bounds of what was drawn (device pixels).
  void Touch(const RECTL& r);
  // Handles the metafile's objects take, for the header's nHandles.
  void UseHandles(DWORD count) { handles_ = std::max(handles_, count); }

  // Ends the metafile and hands its bytes out; the writer starts empty.
  std::vector<BYTE> Finish();
  // Writes on into `buffer`'s storage when it holds more than the writer's
  // own (a page's metafile reused for the next page, so that recording a
  // page of images neither grows nor faults in a fresh buffer each time).
  void Recycle(std::vector<BYTE> buffer);
  size_t Size() const { return bytes_.size(); }
  // Records written so far, the header included.
  DWORD Records() const { return records_; }

 private:
  std::vector<BYTE> bytes_;
  DWORD records_ = 0;
  DWORD handles_ = 1;
  RECTL bounds_{0, 0, -1, -1};
  SIZEL device_;
  SIZEL millimetres_;
};

// --- Reader ------------------------------------------------------------------------

struct Record {
  DWORD type = 0;
  std::span<const BYTE> bytes;  // the whole record, header included

  template <class T>
  const T& As() const {
    return *reinterpret_cast<const T*>(bytes.data());
  }
};

// Limits of what the reader accepts: a page of a printer never comes near
// them, a damaged or hostile file may.
struct Limits {
  size_t maxBytes = size_t(1) << 31;
  size_t maxRecords = size_t(1) << 24;
  DWORD maxHandles = 0xFFFF;
  int maxNesting = 2;  // metafiles embedded in comments, inside one another
};

// Checks a whole metafile and lists its records (views into `bytes`). False
// with `error` saying what is wrong and where; nothing is listed then.
[[nodiscard]] bool Read(std::span<const BYTE> bytes,
                        std::vector<Record>* records,
                        std::string* error,
                        const Limits& limits = {});

// The header of a checked metafile.
inline const ENHMETAHEADER& HeaderOf(std::span<const BYTE> bytes) {
  return *reinterpret_cast<const ENHMETAHEADER*>(bytes.data());
}

}  // namespace plat::gdi::emf
