// Enhanced metafile writer and checking reader.
#include "gdi/emf.h"

#include <algorithm>
#include <cstdint>

namespace plat::gdi::emf {

// --- Writer ------------------------------------------------------------------------

Writer::Writer(SIZEL devicePixels, SIZEL deviceMillimetres)
    : device_(devicePixels), millimetres_(deviceMillimetres) {
  // Room for the header comes first, written over by Finish once sizes and counts are known; the
  // header counts as the first record.
  bytes_.resize(sizeof(ENHMETAHEADER));  // filled in by Finish
  records_ = 1;
}

// Bounds with right < left, as in the initial (0,0,-1,-1), mean nothing has been touched yet. Each
// rectangle is normalised first. Example: from empty, touching (5,5,1,1) gives (1,1,5,5); then
// touching (0,3,2,9) widens this to (0,1,5,9).
void Writer::Touch(const RECTL& r) {
  RECTL n{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
          std::max(r.top, r.bottom)};
  if (bounds_.right < bounds_.left) {
    bounds_ = n;
    return;
  }
  bounds_ = {std::min(bounds_.left, n.left), std::min(bounds_.top, n.top),
             std::max(bounds_.right, n.right), std::max(bounds_.bottom, n.bottom)};
}

// The larger buffer takes a copy of the bytes written so far and becomes the writer's storage. A
// buffer with no more capacity than the writer's own is simply dropped.
void Writer::Recycle(std::vector<BYTE> buffer) {
  if (buffer.capacity() > bytes_.capacity()) {
    buffer.assign(bytes_.begin(), bytes_.end());
    bytes_.swap(buffer);
  }
}

std::vector<BYTE> Writer::Finish() {
  // EOF record with no palette: nPalEntries 0, offPalEntries 16 (just past its fields) and
  // nSizeLast 20, the record's own size. It is added before the header is filled, so nBytes and
  // nRecords include it.
  Add(EMR_EOF, EofRecord{{}, 0, sizeof(EofRecord) - sizeof(DWORD), sizeof(EofRecord)});
  ENHMETAHEADER h{};
  h.iType = EMR_HEADER;
  h.nSize = sizeof(ENHMETAHEADER);
  // A page that touched nothing gets the empty bounds (0,0,-1,-1).
  h.rclBounds = bounds_.right < bounds_.left ? RECTL{0, 0, -1, -1} : bounds_;
  // The frame in hundredths of a millimetre: the whole device surface.
  h.rclFrame = {0, 0, millimetres_.cx * 100 - 1, millimetres_.cy * 100 - 1};
  h.dSignature = ENHMETA_SIGNATURE;
  h.nVersion = 0x10000;
  // Zero-initialised fields such as nDescription stay 0, so the header carries no description.
  h.nBytes = DWORD(bytes_.size());
  h.nRecords = records_;
  h.nHandles = WORD(handles_);
  h.szlDevice = device_;
  h.szlMillimeters = millimetres_;
  h.szlMicrometers = {millimetres_.cx * 1000, millimetres_.cy * 1000};
  // The header goes into the space reserved by the constructor at the start of the bytes.
  std::memcpy(bytes_.data(), &h, sizeof(h));
  std::vector<BYTE> out = std::move(bytes_);
  // After the move, the writer's buffer is rebuilt with header room, and the counts and bounds go
  // back to their starting values, so the same writer can record the next page.
  bytes_.assign(sizeof(ENHMETAHEADER), 0);
  records_ = 1;
  handles_ = 1;
  bounds_ = {0, 0, -1, -1};
  return out;
}

// --- Reader ------------------------------------------------------------------------

namespace {

// The smallest size of each record type the player reads; 0 for types it
// only skips (their size is checked against the file, their content never
// read).
constexpr DWORD MinSize(DWORD type) {
  switch (type) {
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO:
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16:
      return sizeof(PolyRecord);
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON16:
      return sizeof(PolyPolyRecord);
    case EMR_SETWINDOWEXTEX:
    case EMR_SETVIEWPORTEXTEX:
      return sizeof(SizeRecord);
    case EMR_SETWINDOWORGEX:
    case EMR_SETVIEWPORTORGEX:
    case EMR_SETBRUSHORGEX:
    case EMR_MOVETOEX:
    case EMR_LINETO:
      return sizeof(PointRecord);
    case EMR_EOF:
      return sizeof(EofRecord);
    case EMR_SETMAPMODE:
    case EMR_SETBKMODE:
    case EMR_SETPOLYFILLMODE:
    case EMR_SETROP2:
    case EMR_SETSTRETCHBLTMODE:
    case EMR_SETTEXTALIGN:
    case EMR_SETTEXTCOLOR:
    case EMR_SETBKCOLOR:
    case EMR_RESTOREDC:
    case EMR_SELECTOBJECT:
    case EMR_DELETEOBJECT:
    case EMR_SETARCDIRECTION:
    case EMR_SETMITERLIMIT:
    case EMR_SELECTCLIPPATH:
      return sizeof(DwordRecord);
    case EMR_SAVEDC:
    case EMR_BEGINPATH:
    case EMR_ENDPATH:
    case EMR_CLOSEFIGURE:
    case EMR_FLATTENPATH:
    case EMR_WIDENPATH:
    case EMR_ABORTPATH:
      return sizeof(EmptyRecord);
    case EMR_SETWORLDTRANSFORM:
      return sizeof(XformRecord);
    case EMR_MODIFYWORLDTRANSFORM:
      return sizeof(ModifyXformRecord);
    case EMR_CREATEPEN:
      return sizeof(CreatePenRecord);
    case EMR_CREATEBRUSHINDIRECT:
      return sizeof(CreateBrushRecord);
    case EMR_ELLIPSE:
    case EMR_RECTANGLE:
    case EMR_INTERSECTCLIPRECT:
    case EMR_EXCLUDECLIPRECT:
    case EMR_FILLPATH:
    case EMR_STROKEPATH:
    case EMR_STROKEANDFILLPATH:
      return sizeof(RectRecord);
    case EMR_ROUNDRECT:
      return sizeof(RoundRectRecord);
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
      return sizeof(ArcRecord);
    case EMR_GDICOMMENT:
      return sizeof(CommentRecord);
    case EMR_EXTSELECTCLIPRGN:
      return sizeof(ClipRgnRecord);
    case EMR_BITBLT:
      return sizeof(BitBltRecord);
    case EMR_STRETCHBLT:
      return sizeof(StretchBltRecord);
    case EMR_MASKBLT:
      return sizeof(MaskBltRecord);
    case EMR_SETDIBITSTODEVICE:
      return sizeof(SetDibitsToDeviceRecord);
    case EMR_STRETCHDIBITS:
      return sizeof(StretchDibitsRecord);
    case EMR_EXTCREATEFONTINDIRECTW:
      return sizeof(CreateFontRecord);
    case EMR_EXTTEXTOUTW:
      return sizeof(ExtTextOutRecord);
    case EMR_CREATEDIBPATTERNBRUSHPT:
      return sizeof(DibPatternBrushRecord);
    case EMR_EXTCREATEPEN:
      return sizeof(ExtCreatePenRecord);
    // Any other type needs only its header, whose size the record loop in Metafile has already
    // checked.
    default:
      return sizeof(RecordHeader);
  }
}

class Checker {
 public:
  Checker(const Limits& limits, std::string* error) : limits_(limits), error_(error) {}

  // Checks the header first, then walks the records up to nBytes, checking each one's size, its
  // type and its place, and checking its contents through Contents. The found records are handed
  // out only if everything holds. On any failure, *error_ says why and `records` is left
  // untouched.
  bool Metafile(std::span<const BYTE> bytes, std::vector<Record>* records, int nesting) {
    if (nesting > limits_.maxNesting) {
      return Fail("metafiles nested in comments deeper than " + std::to_string(limits_.maxNesting));
    }
    // Records are later read in place through Record::As, so the bytes must be four-byte aligned.
    if (reinterpret_cast<uintptr_t>(bytes.data()) % 4 != 0) {
      return Fail("metafile not aligned to four bytes in memory");
    }
    // The oldest header form ends before its description fields' successors.
    constexpr size_t kOldestHeader = 88;
    if (bytes.size() < kOldestHeader) {
      return Fail("file too short for a metafile header (" + std::to_string(bytes.size()) +
                  " bytes)");
    }
    if (bytes.size() > limits_.maxBytes) {
      return Fail("metafile larger than " + std::to_string(limits_.maxBytes) + " bytes");
    }
    ENHMETAHEADER h{};
    // Only the oldest form's 88 bytes are read. Fields beyond them stay zero, so a short header
    // still passes the later checks.
    std::memcpy(&h, bytes.data(), kOldestHeader);
    if (h.iType != EMR_HEADER || h.dSignature != ENHMETA_SIGNATURE) {
      return Fail("not an enhanced metafile (header type or signature wrong)");
    }
    // Example: a file of 100 bytes with nSize 108 is refused, even though 108 is a multiple of
    // four.
    if (h.nSize < kOldestHeader || h.nSize % 4 != 0 || h.nSize > bytes.size()) {
      return Fail("damaged header: its size " + std::to_string(h.nSize) + " is impossible");
    }
    // nBytes may be smaller than the buffer; bytes after it are never walked.
    if (h.nBytes > bytes.size() || h.nBytes < h.nSize) {
      return Fail("damaged header: it gives " + std::to_string(h.nBytes) + " bytes, the file has " +
                  std::to_string(bytes.size()));
    }
    // A metafile always owns handle 0 (Object refuses it for creation), so 0 handles is
    // impossible.
    if (h.nHandles == 0 || h.nHandles > limits_.maxHandles) {
      return Fail("damaged header: " + std::to_string(h.nHandles) + " object handles");
    }
    // At least the header and the EOF record must be present.
    if (h.nRecords < 2 || h.nRecords > limits_.maxRecords) {
      return Fail("damaged header: " + std::to_string(h.nRecords) + " records");
    }
    // The description is UTF-16, two bytes a character, and must lie inside the header. The sum is
    // taken in 64 bits so that a huge offset cannot wrap around.
    if (h.nDescription != 0 &&
        (h.offDescription < kOldestHeader ||
         uint64_t(h.offDescription) + uint64_t(h.nDescription) * 2 > h.nSize)) {
      return Fail("damaged header: the description lies outside it");
    }
    // Object checks every create, select and delete index in the records against this count.
    handles_ = h.nHandles;
    std::vector<Record> found;
    // The reservation is capped so that a header claiming millions of records cannot make the
    // reader allocate before any record is seen.
    found.reserve(std::min<size_t>(h.nRecords, 1 << 16));
    size_t at = 0;
    bool ended = false;
    while (at < h.nBytes) {
      if (ended) {
        return Fail("records after the end-of-file record at byte " + std::to_string(at));
      }
      // Since at < nBytes, the subtraction cannot wrap.
      if (h.nBytes - at < sizeof(RecordHeader)) {
        return Fail("record header cut off at byte " + std::to_string(at));
      }
      RecordHeader r;
      std::memcpy(&r, bytes.data() + at, sizeof(r));
      where_ = at;
      // The size is checked against the bytes left before at moves on. A size of 0 would loop
      // forever, and a size that is not a multiple of four would misalign the next record.
      if (r.nSize < sizeof(RecordHeader) || r.nSize % 4 != 0 || r.nSize > h.nBytes - at) {
        return Fail("record of type " + std::to_string(r.iType) + " gives a size of " +
                    std::to_string(r.nSize) + " bytes");
      }
      // The header type must appear at byte 0 and nowhere else, and byte 0 must be the header.
      if (r.iType < EMR_MIN || r.iType > EMR_MAX || (r.iType == EMR_HEADER) != (at == 0)) {
        return Fail("record type " + std::to_string(r.iType) + " unknown or out of place");
      }
      // Checked before adding, so a file with more records than declared fails at the first one
      // too many.
      if (found.size() == h.nRecords) {
        return Fail("more records than the header's " + std::to_string(h.nRecords));
      }
      Record rec{r.iType, bytes.subspan(at, r.nSize)};
      // The header at byte 0 was already checked above, so only later records go through Contents.
      if (at != 0 && !Contents(rec, nesting)) {
        return false;
      }
      found.push_back(rec);
      ended = r.iType == EMR_EOF;
      at += r.nSize;
    }
    if (!ended) {
      return Fail("no end-of-file record");
    }
    if (found.size() != h.nRecords) {
      return Fail("the header gives " + std::to_string(h.nRecords) + " records, the file has " +
                  std::to_string(found.size()));
    }
    if (records != nullptr) {
      *records = std::move(found);
    }
    return true;
  }

 private:
  bool Fail(const std::string& what) {
    *error_ = what;
    return false;
  }
  bool Bad(const Record& r, const char* what) {
    return Fail("record of type " + std::to_string(r.type) + " at byte " + std::to_string(where_) +
                ": " + what);
  }
  // A part [offset, offset + size) must lie inside the record.
  static bool Inside(const Record& r, uint64_t offset, uint64_t size) {
    // Written so that nothing can overflow: offset is compared first, then size against what
    // remains. Example: in a 40-byte record, offset 28 with size 12 fits, while size 16 does not.
    return offset <= r.bytes.size() && size <= r.bytes.size() - offset;
  }
  bool Object(const Record& r, DWORD index, bool create) {
    // A select or delete of a stock object uses no handle of the metafile, so the table does not
    // limit it.
    if (!create && (index & kStockFlag)) {
      return true;
    }
    // Creating into handle 0 is refused because that index is the metafile's own. Example: with
    // nHandles 3, creation may use only 1 and 2.
    if ((create && index == 0) || index >= handles_) {
      return Bad(r, "object index outside the handle table");
    }
    return true;
  }
  bool Dib(const Record& r, DWORD offBmi, DWORD cbBmi, DWORD offBits, DWORD cbBits) {
    // No bitmap at all is accepted, as for a blit without a source. A bitmap with bits but no info
    // fails below, because cbBmi then falls short of a BITMAPINFOHEADER.
    if (cbBmi == 0 && cbBits == 0) {
      return true;
    }
    if (cbBmi < sizeof(BITMAPINFOHEADER) || !Inside(r, offBmi, cbBmi) ||
        !Inside(r, offBits, cbBits)) {
      return Bad(r, "bitmap lies outside the record");
    }
    return true;
  }

  bool Contents(const Record& r, int nesting) {
    size_t size = r.bytes.size();
    // The fixed part must be present before any of its fields are read through As.
    if (size < MinSize(r.type)) {
      return Bad(r, "shorter than its fixed part");
    }
    switch (r.type) {
      case EMR_POLYBEZIER:
      case EMR_POLYGON:
      case EMR_POLYLINE:
      case EMR_POLYBEZIERTO:
      case EMR_POLYLINETO:
      case EMR_POLYBEZIER16:
      case EMR_POLYGON16:
      case EMR_POLYLINE16:
      case EMR_POLYBEZIERTO16:
      case EMR_POLYLINETO16: {
        // The 16-bit forms are numbered from EMR_POLYBEZIER16 on and carry 4-byte points; the
        // others carry 8-byte POINTLs. Example: a POLYGON with cptl 3 needs 28 + 24 = 52 bytes.
        uint64_t each = r.type >= EMR_POLYBEZIER16 ? 4 : 8;
        if (!Inside(r, sizeof(PolyRecord), r.As<PolyRecord>().cptl * each)) {
          return Bad(r, "point count larger than the record");
        }
        return true;
      }
      case EMR_POLYPOLYLINE:
      case EMR_POLYPOLYGON:
      case EMR_POLYPOLYLINE16:
      case EMR_POLYPOLYGON16: {
        const auto& p = r.As<PolyPolyRecord>();
        uint64_t each = r.type >= EMR_POLYPOLYLINE16 ? 4 : 8;
        // The per-polygon counts (4 bytes each) come first and the points follow them, so both
        // must fit after the fixed part before any count is read.
        if (!Inside(r, sizeof(PolyPolyRecord), uint64_t(p.nPolys) * 4 + p.cptl * each)) {
          return Bad(r, "polygon or point count larger than the record");
        }
        uint64_t total = 0;
        for (DWORD i = 0; i < p.nPolys; ++i) {
          DWORD n;
          std::memcpy(&n, r.bytes.data() + sizeof(PolyPolyRecord) + 4 * i, 4);
          total += n;
        }
        // The sum is kept in 64 bits, so counts that wrap a DWORD cannot add up to a small cptl.
        if (total != p.cptl) {
          return Bad(r, "polygon point counts do not add up to the point count");
        }
        return true;
      }
      case EMR_SELECTOBJECT:
      case EMR_DELETEOBJECT:
        return Object(r, r.As<DwordRecord>().value, false);
      case EMR_CREATEPEN:
      case EMR_CREATEBRUSHINDIRECT:
      case EMR_EXTCREATEFONTINDIRECTW:
        return Object(r, r.As<DwordRecord>().value, true);
      case EMR_EXTCREATEPEN: {
        const auto& p = r.As<ExtCreatePenRecord>();
        if (!Object(r, p.ihPen, true)) {
          return false;
        }
        // The style entries start at elpStyleEntry inside the fixed part and may run past it, so
        // their extent is checked from there.
        if (p.elp.elpNumEntries > 0 && !Inside(r, offsetof(ExtCreatePenRecord, elp.elpStyleEntry),
                                               uint64_t(p.elp.elpNumEntries) * 4)) {
          return Bad(r, "style entries outside the record");
        }
        return Dib(r, p.offBmi, p.cbBmi, p.offBits, p.cbBits);
      }
      case EMR_CREATEDIBPATTERNBRUSHPT: {
        const auto& b = r.As<DibPatternBrushRecord>();
        // A pattern brush is refused without a bitmap, even though Dib accepts an empty one.
        return Object(r, b.ihBrush, true) && Dib(r, b.offBmi, b.cbBmi, b.offBits, b.cbBits) &&
               (b.cbBmi != 0 || Bad(r, "pattern brush without a bitmap"));
      }
      case EMR_EXTTEXTOUTW: {
        const auto& t = r.As<ExtTextOutRecord>().emrtext;
        uint64_t n = t.nChars;
        if (!Inside(r, t.offString, n * 2)) {
          return Bad(r, "string outside the record");
        }
        // offDx 0 means no spacing array. With ETO_PDY each character has an x and a y spacing, 8
        // bytes instead of 4.
        if (t.offDx != 0 && !Inside(r, t.offDx, n * ((t.fOptions & ETO_PDY) ? 8 : 4))) {
          return Bad(r, "spacing array outside the record");
        }
        return true;
      }
      case EMR_STRETCHDIBITS: {
        const auto& s = r.As<StretchDibitsRecord>();
        return Dib(r, s.offBmiSrc, s.cbBmiSrc, s.offBitsSrc, s.cbBitsSrc);
      }
      case EMR_SETDIBITSTODEVICE: {
        const auto& s = r.As<SetDibitsToDeviceRecord>();
        return Dib(r, s.offBmiSrc, s.cbBmiSrc, s.offBitsSrc, s.cbBitsSrc);
      }
      case EMR_BITBLT:
      // STRETCHBLT extends BitBltRecord, so its source bitmap fields are at the same place;
      // MinSize has already checked its longer size.
      case EMR_STRETCHBLT: {
        const auto& s = r.As<BitBltRecord>();
        return Dib(r, s.offBmiSrc, s.cbBmiSrc, s.offBitsSrc, s.cbBitsSrc);
      }
      case EMR_MASKBLT: {
        const auto& s = r.As<MaskBltRecord>();
        // Both the source bitmap and the 1-bit mask are checked in the same way.
        return Dib(r, s.offBmiSrc, s.cbBmiSrc, s.offBitsSrc, s.cbBitsSrc) &&
               Dib(r, s.offBmiMask, s.cbBmiMask, s.offBitsMask, s.cbBitsMask);
      }
      case EMR_EXTSELECTCLIPRGN: {
        const auto& c = r.As<ClipRgnRecord>();
        if (!Inside(r, sizeof(ClipRgnRecord), c.cbRgnData)) {
          return Bad(r, "region data outside the record");
        }
        if (c.cbRgnData == 0) {
          return true;  // RGN_COPY without a region: the default clipping
        }
        RGNDATAHEADER rh;
        if (c.cbRgnData < sizeof(rh)) {
          return Bad(r, "region data shorter than its header");
        }
        std::memcpy(&rh, r.bytes.data() + sizeof(ClipRgnRecord), sizeof(rh));
        // Only a rectangle list is accepted. Example: with cbRgnData 64 and a 32-byte header, at
        // most two 16-byte rectangles fit.
        if (rh.dwSize != sizeof(rh) || rh.iType != RDH_RECTANGLES ||
            uint64_t(rh.nCount) * sizeof(RECT) > c.cbRgnData - sizeof(rh)) {
          return Bad(r, "region data header wrong or rectangle count too large");
        }
        return true;
      }
      case EMR_GDICOMMENT:
        return Comment(r, nesting);
      default:
        return true;
    }
  }

  // A comment's data is never played, but a metafile embedded in it (a
  // multiple-formats comment) is checked like the page itself, so that a
  // comment cannot hide a damaged or endlessly nested metafile.
  bool Comment(const Record& r, int nesting) {
    const auto& c = r.As<CommentRecord>();
    if (!Inside(r, sizeof(CommentRecord), c.cbData)) {
      return Bad(r, "comment data outside the record");
    }
    auto data = r.bytes.subspan(sizeof(CommentRecord), c.cbData);
    DWORD ident = 0, kind = 0;
    // Data too short to carry an identifier and a kind cannot be a multiple-formats comment, so it
    // is passed as an ordinary comment.
    if (data.size() < 8) {
      return true;
    }
    std::memcpy(&ident, data.data(), 4);
    std::memcpy(&kind, data.data() + 4, 4);
    if (ident != GDICOMMENT_IDENTIFIER || kind != GDICOMMENT_MULTIFORMATS) {
      return true;
    }
    // RECTL bounds, DWORD count, then EMRFORMAT entries {signature, version, size, offset}
    // with offsets from the start of the comment's data.
    constexpr size_t kFormats = 8 + sizeof(RECTL) + 4;
    DWORD count = 0;
    if (data.size() < kFormats) {
      return Bad(r, "multiple-formats comment cut off");
    }
    std::memcpy(&count, data.data() + kFormats - 4, 4);
    // Each entry takes 16 bytes; the product is taken in 64 bits so that a huge count cannot wrap.
    if (uint64_t(count) * 16 > data.size() - kFormats) {
      return Bad(r, "multiple-formats comment lists more formats than it holds");
    }
    for (DWORD i = 0; i < count; ++i) {
      DWORD f[4];
      std::memcpy(f, data.data() + kFormats + 16 * i, 16);
      // Formats other than an enhanced metafile are not played, so they are skipped unchecked.
      if (f[0] != ENHMETA_SIGNATURE) {
        continue;
      }
      // Offset is compared first, then size against what remains from it, so that no sum can
      // overflow.
      if (f[3] > data.size() || f[2] > data.size() - f[3]) {
        return Bad(r, "embedded metafile outside the comment");
      }
      DWORD saved = handles_;
      size_t savedWhere = where_;
      // The embedded metafile is checked from an aligned copy.
      std::vector<BYTE> copy(data.begin() + f[3], data.begin() + f[3] + f[2]);
      std::string inner;
      Checker nested(limits_, &inner);
      // The embedded metafile gets its own checker and handle count. nesting + 1 counts the depth:
      // with maxNesting 2, a third metafile embedded inside two others is refused.
      if (!nested.Metafile(copy, nullptr, nesting + 1)) {
        where_ = savedWhere;
        // The inner error is prefixed so that the message shows it came from inside this comment.
        return Bad(r, ("embedded metafile: " + inner).c_str());
      }
      handles_ = saved;
    }
    return true;
  }

  // Only a reference, so the limits passed to Read must outlive this checker, which they do within
  // Read.
  const Limits& limits_;
  // Never null: Read substitutes a local string when the caller gives no error.
  std::string* error_;
  // The header's handle count, set by Metafile before any record is checked.
  DWORD handles_ = 1;
  // Byte offset of the record being checked, used in error messages.
  size_t where_ = 0;
};

}  // namespace

bool Read(std::span<const BYTE> bytes,
          std::vector<Record>* records,
          std::string* error,
          const Limits& limits) {
  // Receives the message when the caller does not want it, so the checker always has somewhere to
  // write.
  std::string ignored;
  Checker checker(limits, error != nullptr ? error : &ignored);
  // Nesting starts at 0 for the page itself; only metafiles embedded in comments raise it.
  return checker.Metafile(bytes, records, 0);
}

}  // namespace plat::gdi::emf
