/*
 * Encodes a binary page-description stream through `sink_`. Each primitive writes a type tag and a
 * little-endian payload. Attribute writers send a value and then its attribute id, and operator
 * writers send their attributes and then the operator byte. State-setting operators compare
 * against `state_`, skip a repeat, and update `state_` only after every write has succeeded. When
 * a check handler is installed, each primitive reports to `check_` before it emits, and every
 * method stops at the first failed write through `&&` short-circuiting, leaving the bytes already
 * emitted in the stream.
 */
#include "render/xl2hb/xl2hb_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace xl2hb {
namespace {

// `writeDataLength` picks the prefix from this limit: a length of 255 goes out as `kDataLength8`
// plus one byte (2 bytes), and 256 goes out as `kDataLength32` plus four bytes (5 bytes).
constexpr DWORD kSmallDataLimit = 255;  // longest embedded data with an 8-bit length

// Writes the low byte first whatever the host order, so 0x1234 becomes 34 12.
void putLe16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

// Writes low byte first, so 0x11223344 becomes 44 33 22 11.
void putLe32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  p[2] = static_cast<BYTE>(v >> 16);
  p[3] = static_cast<BYTE>(v >> 24);
}

// Takes the float's IEEE bit pattern unchanged, so a Real32 payload is those bits sent through
// `putLe32`.
DWORD floatBits(FLOAT v) {
  return std::bit_cast<DWORD>(v);
}

// Saturates rather than wraps: 40000 becomes 32767 and -40000 becomes -32768.
SHORT clampToShort(int64_t v) {
  return static_cast<SHORT>(std::clamp<int64_t>(v, -32768, 32767));
}

// The smallest unsigned type that holds `value`.
Tag unsignedTag(DWORD value) {
  // For example, 255 gives UByte, 256 gives UInt16 and 65536 gives UInt32.
  if (value <= 0xFF) {
    return Tag::UByte;
  }
  return value <= 0xFFFF ? Tag::UInt16 : Tag::UInt32;
}

// Callers test ranges with this before writing any byte, so a rejected value leaves nothing
// half-written.
bool inRange(Attr attr, double value) {
  return componentInRange(attr, value);
}

// The record is reset first, so entries past `from.count` are zero rather than left over from an
// earlier dash. `setLineDash` checks `count` against `kMaxDashes` before this runs.
void applyDashRecord(LineDash& to, const LineDash& from) {
  to = LineDash{};
  to.count = from.count;
  std::copy_n(from.dashes, from.count, to.dashes);
  to.offset = from.offset;
}

// Only the first `count` entries are compared, so whatever lies past them does not matter.
bool sameDash(const LineDash& a, const LineDash& b) {
  return a.count == b.count && a.offset == b.offset &&
         std::equal(a.dashes, a.dashes + a.count, b.dashes);
}

// All four fields are compared, even those a given kind does not send.
bool sameSource(const SourceRecord& a, const SourceRecord& b) {
  return a.kind == b.kind && a.value == b.value && a.patternId == b.patternId &&
         a.patternOrigin == b.patternOrigin;
}

}  // namespace

// Writes a fixed 13-byte frame without going through `Encoder`, so `check_` never sees it. The
// frame is the UInt32 length, the StreamDataLength attribute, the ReadStream operator, then a
// 32-bit data prefix repeating the length. Because the 32-bit prefix is used even for short data,
// the size never varies. For a length of 300 (0x12C), both length fields are 2C 01 00 00.
void encodeReadStreamFraming(DWORD length, BYTE (&out)[kReadStreamFramingSize]) {
  out[0] = static_cast<BYTE>(Tag::UInt32);
  putLe32(out + 1, length);
  out[5] = kAttributeTag;
  out[6] = static_cast<BYTE>(Attr::StreamDataLength);
  out[7] = static_cast<BYTE>(Op::ReadStream);
  out[8] = kDataLength32;
  putLe32(out + 9, length);
}

// ---- Primitives -------------------------------------------------------------

bool Encoder::emit(const BYTE* bytes, DWORD length) {
  // A zero-length write succeeds without touching the sink.
  return length == 0 || sink_.write(bytes, length);
}

bool Encoder::writeOperator(Op op) {
  // `check_` is told before the byte is emitted, so it tracks the operator even if the write then
  // fails.
  if (checkHandler() != nullptr) {
    check_.op(op);
  }
  const BYTE b = static_cast<BYTE>(op);
  return emit(&b, 1);
}

bool Encoder::writeAttribute(Attr attr) {
  if (checkHandler() != nullptr) {
    check_.attribute(attr);
  }
  const BYTE bytes[2] = {kAttributeTag, static_cast<BYTE>(attr)};
  return emit(bytes, 2);
}

// `bits` is always packed into four bytes, but only `size` of them follow the tag. For
// `writeUInt16(0x1234)` the buffer holds tag, 34 12 00 00 and 3 bytes are emitted. `value` is the
// number handed to the checker.
bool Encoder::emitScalar(Tag tag, DWORD bits, BYTE size, double value) {
  if (checkHandler() != nullptr) {
    check_.value(tag, &value, 1);
  }
  BYTE bytes[5] = {static_cast<BYTE>(tag)};
  putLe32(bytes + 1, bits);
  return emit(bytes, 1u + size);
}

bool Encoder::writeUByte(BYTE value) {
  return emitScalar(Tag::UByte, value, 1, value);
}

bool Encoder::writeUInt16(WORD value) {
  return emitScalar(Tag::UInt16, value, 2, value);
}

bool Encoder::writeUInt32(DWORD value) {
  return emitScalar(Tag::UInt32, value, 4, value);
}

bool Encoder::writeSInt16(SHORT value) {
  // The cast keeps the two's-complement bits, so -1 goes out as FF FF.
  return emitScalar(Tag::SInt16, static_cast<WORD>(value), 2, value);
}

bool Encoder::writeReal32(FLOAT value) {
  return emitScalar(Tag::Real32, floatBits(value), 4, value);
}

// Uses the smallest unsigned type, so 600 is sent as UInt16 with a 2-byte payload.
bool Encoder::writeUnsigned(DWORD value) {
  switch (unsignedTag(value)) {
    case Tag::UByte:
      return writeUByte(static_cast<BYTE>(value));
    case Tag::UInt16:
      return writeUInt16(static_cast<WORD>(value));
    default:
      return writeUInt32(value);
  }
}

bool Encoder::writeUInt16Xy(WORD x, WORD y) {
  if (checkHandler() != nullptr) {
    // The checker receives both components as doubles, in x-then-y order.
    const double c[2] = {static_cast<double>(x), static_cast<double>(y)};
    check_.value(Tag::UInt16Xy, c, 2);
  }
  BYTE bytes[5] = {static_cast<BYTE>(Tag::UInt16Xy)};
  putLe16(bytes + 1, x);
  putLe16(bytes + 3, y);
  return emit(bytes, sizeof bytes);
}

bool Encoder::writeSInt16Xy(SHORT x, SHORT y) {
  if (checkHandler() != nullptr) {
    const double c[2] = {static_cast<double>(x), static_cast<double>(y)};
    check_.value(Tag::SInt16Xy, c, 2);
  }
  BYTE bytes[5] = {static_cast<BYTE>(Tag::SInt16Xy)};
  putLe16(bytes + 1, static_cast<WORD>(x));
  putLe16(bytes + 3, static_cast<WORD>(y));
  return emit(bytes, sizeof bytes);
}

bool Encoder::writeReal32Xy(FLOAT x, FLOAT y) {
  if (checkHandler() != nullptr) {
    const double c[2] = {x, y};
    check_.value(Tag::Real32Xy, c, 2);
  }
  BYTE bytes[9] = {static_cast<BYTE>(Tag::Real32Xy)};
  putLe32(bytes + 1, floatBits(x));
  putLe32(bytes + 5, floatBits(y));
  return emit(bytes, sizeof bytes);
}

bool Encoder::writeSInt16Box(SHORT left, SHORT top, SHORT right, SHORT bottom) {
  if (checkHandler() != nullptr) {
    const double c[4] = {static_cast<double>(left), static_cast<double>(top),
                         static_cast<double>(right), static_cast<double>(bottom)};
    check_.value(Tag::SInt16Box, c, 4);
  }
  BYTE bytes[9] = {static_cast<BYTE>(Tag::SInt16Box)};
  putLe16(bytes + 1, static_cast<WORD>(left));
  putLe16(bytes + 3, static_cast<WORD>(top));
  putLe16(bytes + 5, static_cast<WORD>(right));
  putLe16(bytes + 7, static_cast<WORD>(bottom));
  return emit(bytes, sizeof bytes);
}

// An array: its tag, its element count as a value of `lengthTag`, then the
// elements (`elementSize` 1: bytes as given; 2: host words, sent low byte
// first).
bool Encoder::writeArray(Tag tag,
                         Tag lengthTag,
                         const BYTE* elements,
                         DWORD count,
                         BYTE elementSize) {
  // A count that does not fit the length type is refused before anything is checked or emitted. A
  // UInt32 length is never refused.
  if ((lengthTag == Tag::UByte && count > 0xFF) || (lengthTag == Tag::UInt16 && count > 0xFFFF)) {
    return false;
  }
  if (checkHandler() != nullptr) {
    check_.arrayValue(tag);
  }
  // The head is the array tag, the length tag, then 1, 2 or 4 length bytes, giving 3, 4 or 6 bytes
  // in all.
  BYTE head[6] = {static_cast<BYTE>(tag), static_cast<BYTE>(lengthTag)};
  DWORD headLength = 2;
  switch (lengthTag) {
    case Tag::UByte:
      head[2] = static_cast<BYTE>(count);
      headLength = 3;
      break;
    case Tag::UInt16:
      putLe16(head + 2, static_cast<WORD>(count));
      headLength = 4;
      break;
    default:
      putLe32(head + 2, count);
      headLength = 6;
      break;
  }
  if (!emit(head, headLength)) {
    return false;
  }
  // Any element size other than 1 is handled as 2-byte words below.
  if (elementSize == 1) {
    return emit(elements, count);
  }
  // Words go out through a small buffer in stream byte order.
  std::array<BYTE, 512> chunk;
  // The 512-byte chunk holds 256 words, so 600 words go out as 256, 256 and 88. `memcpy` reads
  // each word from the byte pointer without assuming alignment.
  const DWORD perChunk = static_cast<DWORD>(chunk.size() / 2);
  for (DWORD done = 0; done < count;) {
    const DWORD n = std::min(perChunk, count - done);
    for (DWORD i = 0; i < n; ++i) {
      WORD w;
      std::memcpy(&w, elements + 2 * (done + i), 2);
      putLe16(chunk.data() + 2 * i, w);
    }
    if (!emit(chunk.data(), 2 * n)) {
      return false;
    }
    done += n;
  }
  return true;
}

bool Encoder::writeUByteArray(std::span<const BYTE> bytes) {
  const DWORD n = static_cast<DWORD>(bytes.size());
  // The length type follows the count, so a 300-byte array gets a UInt16 length.
  return writeArray(Tag::UByteArray, unsignedTag(n), bytes.data(), n, 1);
}

bool Encoder::writeUInt16Array(std::span<const WORD> values) {
  const DWORD n = static_cast<DWORD>(values.size());
  return writeArray(Tag::UInt16Array, unsignedTag(n), reinterpret_cast<const BYTE*>(values.data()),
                    n, 2);
}

bool Encoder::writeDataLength(DWORD length) {
  if (checkHandler() != nullptr) {
    // The checker is told of embedded data before the prefix is written, so it can match the data
    // to the operator that takes it.
    check_.data();
  }
  if (length <= kSmallDataLimit) {
    const BYTE bytes[2] = {kDataLength8, static_cast<BYTE>(length)};
    return emit(bytes, 2);
  }
  BYTE bytes[5] = {kDataLength32};
  putLe32(bytes + 1, length);
  return emit(bytes, 5);
}

bool Encoder::writeData(std::span<const BYTE> data) {
  const DWORD n = static_cast<DWORD>(data.size());
  // The length prefix goes out first and the bytes follow only if the prefix was written.
  return writeDataLength(n) && emit(data.data(), n);
}

bool Encoder::writeRaw(const char* text, DWORD length) {
  // A null `text` succeeds only when `length` is 0, and then writes nothing.
  if (text == nullptr) {
    return length == 0;
  }
  if (length == 0) {
    // A zero `length` means "measure with strlen", so an explicit empty write of non-null text
    // sends the whole string.
    length = static_cast<DWORD>(std::strlen(text));
  }
  return emit(reinterpret_cast<const BYTE*>(text), length);
}

bool Encoder::writeUel() {
  // The UEL bytes are sent verbatim and are not followed by the checker.
  return emit(kUel, sizeof kUel);
}

bool Encoder::writeStreamHeader(const char* comment) {
  // The protocol version is sent with its last full stop as a semicolon.
  char version[sizeof kProtocolVersion];
  std::memcpy(version, kProtocolVersion, sizeof version);
  // Only the last dot changes: for a version of the form a.b.c, only the dot before c becomes a
  // semicolon.
  if (char* dot = std::strrchr(version, '.')) {
    *dot = ';';
  }
  // The line is the header text, the version, an optional ";comment" and a newline. A null or
  // empty comment drops the semicolon as well.
  return writeRaw(kStreamHeaderText) && writeRaw(version) &&
         (comment == nullptr || *comment == 0 || (writeRaw(";") && writeRaw(comment))) &&
         writeRaw("\n");
}

// ---- Attribute writers --------------------------------------------------------

bool Encoder::attributeValue(Attr attr, BYTE value) {
  // The range test runs before the value is written, so an out-of-range value emits nothing.
  return inRange(attr, value) && writeUByte(value) && writeAttribute(attr);
}

bool Encoder::attributeValue(Attr attr, WORD value) {
  return inRange(attr, value) && writeUInt16(value) && writeAttribute(attr);
}

bool Encoder::orientation(BYTE value) {
  return attributeValue(Attr::Orientation, value);
}

bool Encoder::pageCopies(WORD value) {
  return attributeValue(Attr::PageCopies, value);
}

bool Encoder::colorDepth(BYTE value) {
  return attributeValue(Attr::ColorDepth, value);
}

bool Encoder::blockHeight(WORD value) {
  return attributeValue(Attr::BlockHeight, value);
}

bool Encoder::colorMapping(BYTE value) {
  return attributeValue(Attr::ColorMapping, value);
}

bool Encoder::compressMode(BYTE value) {
  return attributeValue(Attr::CompressMode, value);
}

bool Encoder::destinationSize(WORD width, WORD height) {
  // Both components are range-checked before the UInt16 pair is written.
  return inRange(Attr::DestinationSize, width) && inRange(Attr::DestinationSize, height) &&
         writeUInt16Xy(width, height) && writeAttribute(Attr::DestinationSize);
}

bool Encoder::sourceHeight(WORD value) {
  return attributeValue(Attr::SourceHeight, value);
}

bool Encoder::sourceWidth(WORD value) {
  return attributeValue(Attr::SourceWidth, value);
}

bool Encoder::startLine(WORD value) {
  return attributeValue(Attr::StartLine, value);
}

bool Encoder::padBytesMultiple(BYTE value) {
  return attributeValue(Attr::PadBytesMultiple, value);
}

bool Encoder::charAngle(int degrees) {
  // The range test runs on the signed `int` before it is cast to WORD.
  return inRange(Attr::CharAngle, degrees) &&
         attributeValue(Attr::CharAngle, static_cast<WORD>(degrees));
}

bool Encoder::charCode(WORD code) {
  return attributeValue(Attr::CharCode, code);
}

bool Encoder::charDataSize(DWORD size, bool wide) {
  // A wide size is sent as UInt32 with no range test. Otherwise any size above 0xFFFF fails before
  // any write.
  if (wide) {
    return writeUInt32(size) && writeAttribute(Attr::CharDataSize);
  }
  return size <= 0xFFFF && attributeValue(Attr::CharDataSize, static_cast<WORD>(size));
}

bool Encoder::charScale(double x, double y) {
  return inRange(Attr::CharScale, x) && inRange(Attr::CharScale, y) &&
         writeReal32Xy(static_cast<FLOAT>(x), static_cast<FLOAT>(y)) &&
         writeAttribute(Attr::CharScale);
}

bool Encoder::charShear(double x, double y) {
  return inRange(Attr::CharShear, x) && inRange(Attr::CharShear, y) &&
         writeReal32Xy(static_cast<FLOAT>(x), static_cast<FLOAT>(y)) &&
         writeAttribute(Attr::CharShear);
}

bool Encoder::charSize(double size) {
  return inRange(Attr::CharSize, size) && writeReal32(static_cast<FLOAT>(size)) &&
         writeAttribute(Attr::CharSize);
}

bool Encoder::fontHeaderLength(WORD length) {
  return attributeValue(Attr::FontHeaderLength, length);
}

bool Encoder::fontName(std::span<const BYTE> name) {
  // The name always carries a UInt16 length, so a name longer than 65535 bytes is refused by
  // `writeArray`.
  return writeArray(Tag::UByteArray, Tag::UInt16, name.data(), static_cast<DWORD>(name.size()),
                    1) &&
         writeAttribute(Attr::FontName);
}

bool Encoder::fontFormat(BYTE format) {
  return attributeValue(Attr::FontFormat, format);
}

bool Encoder::symbolSet(WORD symbolSet) {
  return attributeValue(Attr::SymbolSet, symbolSet);
}

bool Encoder::textData(std::span<const BYTE> codes) {
  const DWORD n = static_cast<DWORD>(codes.size());
  // Unlike `writeUByteArray`, this never uses a UByte length: the length is UInt16 up to 0xFFFF
  // entries and UInt32 above that.
  return writeArray(Tag::UByteArray, n <= 0xFFFF ? Tag::UInt16 : Tag::UInt32, codes.data(), n, 1) &&
         writeAttribute(Attr::TextData);
}

bool Encoder::textData(std::span<const WORD> codes) {
  const DWORD n = static_cast<DWORD>(codes.size());
  return writeArray(Tag::UInt16Array, n <= 0xFFFF ? Tag::UInt16 : Tag::UInt32,
                    reinterpret_cast<const BYTE*>(codes.data()), n, 2) &&
         writeAttribute(Attr::TextData);
}

bool Encoder::xSpacingData(std::span<const SHORT> advances) {
  // The SHORT advances are sent as raw words, so negative advances keep their two's-complement
  // bits.
  return writeArray(Tag::SInt16Array, Tag::UInt16, reinterpret_cast<const BYTE*>(advances.data()),
                    static_cast<DWORD>(advances.size()), 2) &&
         writeAttribute(Attr::XSpacingData);
}

bool Encoder::ySpacingData(std::span<const SHORT> advances) {
  return writeArray(Tag::SInt16Array, Tag::UInt16, reinterpret_cast<const BYTE*>(advances.data()),
                    static_cast<DWORD>(advances.size()), 2) &&
         writeAttribute(Attr::YSpacingData);
}

bool Encoder::charBoldValue(double value) {
  return inRange(Attr::CharBoldValue, value) && writeReal32(static_cast<FLOAT>(value)) &&
         writeAttribute(Attr::CharBoldValue);
}

bool Encoder::vendorWords(std::span<const WORD> words) {
  // The vendor writers (a word array, a word and a flag) all attach their value as CommentData.
  return writeArray(Tag::UInt16Array, Tag::UInt16, reinterpret_cast<const BYTE*>(words.data()),
                    static_cast<DWORD>(words.size()), 2) &&
         writeAttribute(Attr::CommentData);
}

bool Encoder::vendorWord(WORD value) {
  return writeUInt16(value) && writeAttribute(Attr::CommentData);
}

bool Encoder::vendorFlag(BYTE flag) {
  return writeUByte(flag) && writeAttribute(Attr::CommentData);
}

// ---- Operators ----------------------------------------------------------------

bool Encoder::beginSession() {
  // Measure inch (0) at 600 x 600 units per inch.
  return writeUByte(0) && writeAttribute(Attr::Measure) && writeUInt16Xy(600, 600) &&
         writeAttribute(Attr::UnitsPerMeasure) && writeOperator(Op::BeginSession);
}

bool Encoder::openDataSource() {
  // The default source (0), binary data low byte first (1).
  return writeUByte(0) && writeAttribute(Attr::SourceType) && writeUByte(1) &&
         writeAttribute(Attr::DataOrg) && writeOperator(Op::OpenDataSource);
}

bool Encoder::closeDataSource() {
  return writeOperator(Op::CloseDataSource);
}

bool Encoder::endSession() {
  return writeOperator(Op::EndSession);
}

bool Encoder::comment(std::span<const BYTE> text) {
  // The comment length type follows the text size, chosen by `writeUByteArray`.
  return writeUByteArray(text) && writeAttribute(Attr::CommentData) && writeOperator(Op::Comment);
}

bool Encoder::streamOperator(Op op, int flag, std::span<const BYTE> name) {
  // `kNoStreamFlag` omits the vendor flag. Any other flag must fit a byte, so 256 or -1 fails
  // before anything is written.
  if (flag != kNoStreamFlag && (flag < 0 || flag > 0xFF)) {
    return false;
  }
  // The order is the optional flag, the name, StreamName, then the operator.
  return (flag == kNoStreamFlag || vendorFlag(static_cast<BYTE>(flag))) && writeUByteArray(name) &&
         writeAttribute(Attr::StreamName) && writeOperator(op);
}

bool Encoder::beginStream(int flag, std::span<const BYTE> name) {
  return streamOperator(Op::BeginStream, flag, name);
}

bool Encoder::endStream() {
  return writeOperator(Op::EndStream);
}

bool Encoder::execStream(int flag, std::span<const BYTE> name) {
  return streamOperator(Op::ExecStream, flag, name);
}

bool Encoder::removeStream(int flag, std::span<const BYTE> name) {
  return streamOperator(Op::RemoveStream, flag, name);
}

bool Encoder::popGS() {
  return writeOperator(Op::PopGS);
}

bool Encoder::pushGS() {
  return writeOperator(Op::PushGS);
}

bool Encoder::setClipReplace(BYTE region) {
  if (!(writeUByte(region) && writeAttribute(Attr::ClipRegion) &&
        writeOperator(Op::SetClipReplace))) {
    return false;
  }
  // Marking the clip as replaced stops a later `clipToPage` or `setClipRectangle` from being
  // skipped as already in effect.
  state_.clipState = kClipReplaced;
  return true;
}

bool Encoder::setClipIntersect(BYTE region) {
  // The clip is no longer the page or a known rectangle, so a later page clip
  // or rectangle must be sent again.
  if (!(writeUByte(region) && writeAttribute(Attr::ClipRegion) &&
        writeOperator(Op::SetClipIntersect))) {
    return false;
  }
  state_.clipState = kClipReplaced;
  return true;
}

bool Encoder::setClipRectangle(LONG left, LONG top, LONG right, LONG bottom, const PageClip& page) {
  // A page-shaped clip first limits the box to [0, width] × [0, height]. For example, left -10 and
  // right 7000 on a 5100-wide page become 0 and 5100, and are then clamped to 16 bits.
  if (page.asRectangle) {
    left = std::max<LONG>(left, 0);
    top = std::max<LONG>(top, 0);
    right = std::min(right, page.width);
    bottom = std::min(bottom, page.height);
  }
  const LONG rect[4] = {clampToShort(left), clampToShort(top), clampToShort(right),
                        clampToShort(bottom)};
  // The rectangle already in effect is not sent again. The comparison uses the clamped values,
  // exactly as they would be sent.
  if (state_.clipState == kClipRectangle && std::equal(rect, rect + 4, state_.clipRect)) {
    return true;
  }
  // The sequence is the box, BoundingBox, ClipRegion 0, then SetClipRectangle. The cache is set
  // only after all five writes succeed.
  if (!(writeSInt16Box(static_cast<SHORT>(rect[0]), static_cast<SHORT>(rect[1]),
                       static_cast<SHORT>(rect[2]), static_cast<SHORT>(rect[3])) &&
        writeAttribute(Attr::BoundingBox) && writeUByte(0) && writeAttribute(Attr::ClipRegion) &&
        writeOperator(Op::SetClipRectangle))) {
    return false;
  }
  state_.clipState = kClipRectangle;
  std::copy_n(rect, 4, state_.clipRect);
  return true;
}

bool Encoder::clipToPage(const PageClip& page) {
  if (page.asRectangle) {
    // A page-shaped clip reuses the rectangle path and its cache.
    return setClipRectangle(0, 0, page.width, page.height, page);
  }
  // SetClipToPage is sent only when some other clip is in effect.
  if (state_.clipState == kClipNone) {
    return true;
  }
  if (!writeOperator(Op::SetClipToPage)) {
    return false;
  }
  state_.clipState = kClipNone;
  return true;
}

// The cache is updated only after all three writes succeed, so a failed write forces the value to
// be sent again on the next call.
bool Encoder::cachedByte(Op op, Attr attr, BYTE value, BYTE& cached) {
  if (cached == value) {
    return true;
  }
  if (!(writeUByte(value) && writeAttribute(attr) && writeOperator(op))) {
    return false;
  }
  cached = value;
  return true;
}

bool Encoder::setClipMode(BYTE mode) {
  return cachedByte(Op::SetClipMode, Attr::ClipMode, mode, state_.clipMode);
}

bool Encoder::writeSource(Op op, Attr nullAttr, const SourceRecord& source, SourceRecord& cached) {
  // A pattern may have been redefined under the same id, so a pattern source
  // is always sent.
  if (source.kind != kSourcePattern && sameSource(source, cached)) {
    return true;
  }
  bool ok;
  switch (source.kind) {
    case kSourceRgb: {
      // The value's bytes are sent lowest first, so 0x00112233 becomes the array 33 22 11.
      const BYTE rgb[3] = {static_cast<BYTE>(source.value), static_cast<BYTE>(source.value >> 8),
                           static_cast<BYTE>(source.value >> 16)};
      ok = writeUByteArray(rgb) && writeAttribute(Attr::RGBColor);
      break;
    }
    case kSourceGray:
      ok = writeUByte(static_cast<BYTE>(source.value)) && writeAttribute(Attr::GrayLevel);
      break;
    case kSourcePattern: {
      // The origin packs x in the low 16 bits and y in the high 16 bits, so 0x0002FFFF gives x -1
      // and y 2. An origin of 0 omits the PatternOrigin attribute.
      const SHORT x = static_cast<SHORT>(source.patternOrigin & 0xFFFF);
      const SHORT y = static_cast<SHORT>(source.patternOrigin >> 16);
      ok = writeSInt16(static_cast<SHORT>(source.patternId)) &&
           writeAttribute(Attr::PatternSelectID) &&
           (source.patternOrigin == 0 ||
            (writeSInt16Xy(x, y) && writeAttribute(Attr::PatternOrigin)));
      break;
    }
    default:
      // Any other kind sends 0 with the null attribute passed in, NullBrush or NullPen.
      ok = writeUByte(0) && writeAttribute(nullAttr);
      break;
  }
  if (!(ok && writeOperator(op))) {
    return false;
  }
  cached = source;
  return true;
}

bool Encoder::setBrushSource(const SourceRecord& source) {
  return writeSource(Op::SetBrushSource, Attr::NullBrush, source, state_.brush);
}

bool Encoder::setPenSource(const SourceRecord& source) {
  return writeSource(Op::SetPenSource, Attr::NullPen, source, state_.pen);
}

bool Encoder::setCharScale(double x, double y) {
  // Range failures return false before the cache is consulted, so an invalid scale never matches a
  // cached one.
  if (!inRange(Attr::CharScale, x) || !inRange(Attr::CharScale, y)) {
    return false;
  }
  if (state_.charScaleX == x && state_.charScaleY == y) {
    return true;
  }
  if (!(charScale(x, y) && writeOperator(Op::SetCharScale))) {
    return false;
  }
  state_.charScaleX = x;
  state_.charScaleY = y;
  // After a new scale is sent, the cached shear is marked invalid, so the next `setCharShear` is
  // sent even with the same values.
  state_.charShearX = kInvalidShear;
  return true;
}

bool Encoder::setCharBoldValue(double value) {
  if (!inRange(Attr::CharBoldValue, value)) {
    return false;
  }
  if (state_.charBold == value) {
    return true;
  }
  if (!(charBoldValue(value) && writeOperator(Op::SetCharBoldValue))) {
    return false;
  }
  state_.charBold = value;
  return true;
}

bool Encoder::setCharShear(double x, double y) {
  if (!inRange(Attr::CharShear, x) || !inRange(Attr::CharShear, y)) {
    return false;
  }
  if (state_.charShearX == x && state_.charShearY == y) {
    return true;
  }
  if (!(charShear(x, y) && writeOperator(Op::SetCharShear))) {
    return false;
  }
  state_.charShearX = x;
  state_.charShearY = y;
  // After a new shear is sent, the cached angle is marked invalid, so the next `setCharAngle` is
  // sent.
  state_.charAngle = kInvalidAngle;
  return true;
}

bool Encoder::setCharAngle(int degrees) {
  if (!inRange(Attr::CharAngle, degrees)) {
    return false;
  }
  if (state_.charAngle == degrees) {
    return true;
  }
  if (!(charAngle(degrees) && writeOperator(Op::SetCharAngle))) {
    return false;
  }
  // The cache stores the angle as SHORT, matching the comparison at the top of this method.
  state_.charAngle = static_cast<SHORT>(degrees);
  return true;
}

bool Encoder::setFont(std::span<const BYTE> name, FLOAT size, WORD symbolSet) {
  if (!inRange(Attr::CharSize, size)) {
    return false;
  }
  // The cache matches only when the name, size and symbol set all agree. A name longer than
  // `kMaxCachedFontName` never matches.
  const bool cacheable = name.size() <= kMaxCachedFontName;
  if (cacheable && state_.fontNameLength == name.size() &&
      std::equal(name.begin(), name.end(), state_.fontName) && state_.charSize == size &&
      state_.symbolSet == symbolSet) {
    return true;
  }
  // A size of 0 omits the CharSize attribute entirely.
  if (!(fontName(name) && (size == 0 || charSize(size)) && this->symbolSet(symbolSet) &&
        writeOperator(Op::SetFont))) {
    return false;
  }
  // A name too long for the cache is remembered as unknown, so the next
  // SetFont is always sent.
  state_.fontNameLength = cacheable ? static_cast<BYTE>(name.size()) : kFontNameUnknown;
  // Zeroing before the copy leaves no bytes of a longer earlier name behind.
  std::fill(std::begin(state_.fontName), std::end(state_.fontName), 0);
  if (cacheable) {
    std::copy(name.begin(), name.end(), state_.fontName);
  }
  state_.charSize = size;
  state_.symbolSet = symbolSet;
  return true;
}

bool Encoder::setColorSpace(BYTE space) {
  return cachedByte(Op::SetColorSpace, Attr::ColorSpace, space, state_.colorSpace);
}

bool Encoder::setColorSpace(BYTE space, std::span<const BYTE> palette) {
  if (palette.empty()) {
    return setColorSpace(space);
  }
  constexpr size_t kMaxEntries = 256;  // 8-bit indices
  constexpr BYTE kGraySpace = 1;
  constexpr BYTE kPaletteDepth8 = 2;
  std::array<BYTE, 3 * kMaxEntries> packed;
  std::span<const BYTE> data;
  // A gray palette is one byte per entry, up to 256 entries, and is sent as given.
  if (space == kGraySpace) {
    if (palette.size() > kMaxEntries) {
      return false;
    }
    data = palette;
  } else {
    // Entries are 4 bytes in memory; the first three are the colour.
    const size_t entries = palette.size() / 4;
    // Other spaces need whole 4-byte entries. For example, 8 bytes make 2 entries and are sent as
    // 6 bytes, while 10 bytes fail.
    if (palette.size() % 4 != 0 || entries > kMaxEntries) {
      return false;
    }
    for (size_t i = 0; i < entries; ++i) {
      std::copy_n(palette.begin() + 4 * i, 3, packed.begin() + 3 * i);
    }
    data = std::span<const BYTE>(packed.data(), 3 * entries);
  }
  // The palette depth is always sent as `kPaletteDepth8`. This form never consults the cache, so
  // it always sends, but it records the space for the one-argument overload.
  if (!(writeUByte(space) && writeAttribute(Attr::ColorSpace) && writeUByte(kPaletteDepth8) &&
        writeAttribute(Attr::PaletteDepth) && writeUByteArray(data) &&
        writeAttribute(Attr::PaletteData) && writeOperator(Op::SetColorSpace))) {
    return false;
  }
  state_.colorSpace = space;
  return true;
}

bool Encoder::setCursor(SHORT x, SHORT y) {
  return writeSInt16Xy(x, y) && writeAttribute(Attr::Point) && writeOperator(Op::SetCursor);
}

bool Encoder::setFillMode(BYTE mode) {
  return cachedByte(Op::SetFillMode, Attr::FillMode, mode, state_.fillMode);
}

bool Encoder::setLineDash(const LineDash& dash) {
  // Too many dashes fail before any write. A count of 0 is sent as SolidLine, and an offset of 0
  // omits DashOffset.
  if (dash.count > kMaxDashes) {
    return false;
  }
  if (sameDash(dash, state_.lineDash)) {
    return true;
  }
  bool ok;
  if (dash.count == 0) {
    ok = writeUByte(0) && writeAttribute(Attr::SolidLine);
  } else {
    ok = writeUInt16Array(std::span<const WORD>(dash.dashes, dash.count)) &&
         writeAttribute(Attr::LineDashStyle) &&
         (dash.offset == 0 || (writeUInt16(dash.offset) && writeAttribute(Attr::DashOffset)));
  }
  if (!(ok && writeOperator(Op::SetLineDash))) {
    return false;
  }
  applyDashRecord(state_.lineDash, dash);
  return true;
}

bool Encoder::setLineCap(BYTE cap) {
  return cachedByte(Op::SetLineCap, Attr::LineCapStyle, cap, state_.lineCap);
}

bool Encoder::setLineJoin(BYTE join) {
  return cachedByte(Op::SetLineJoin, Attr::LineJoinStyle, join, state_.lineJoin);
}

bool Encoder::setMiterLimit(WORD limit) {
  if (state_.miterLimit == limit) {
    return true;
  }
  // The limit goes out in its smallest unsigned type, so 10 takes one payload byte.
  if (!(writeUnsigned(limit) && writeAttribute(Attr::MiterLength) &&
        writeOperator(Op::SetMiterLimit))) {
    return false;
  }
  state_.miterLimit = limit;
  return true;
}

bool Encoder::setPenWidth(WORD width) {
  if (state_.penWidth == width) {
    return true;
  }
  // The same smallest-type rule as the miter limit applies to the pen width.
  if (!(writeUnsigned(width) && writeAttribute(Attr::PenWidth) && writeOperator(Op::SetPenWidth))) {
    return false;
  }
  state_.penWidth = width;
  return true;
}

bool Encoder::setPageDefaultCTM() {
  return writeOperator(Op::SetPageDefaultCTM);
}

bool Encoder::setPageOrigin(LONG x, LONG y) {
  // PageOrigin is 16-bit; a larger offset is moved in steps, each as far as
  // the type reaches.
  int64_t restX = x;
  int64_t restY = y;
  // For example, x = 70000, y = 0 goes out as three steps: 32767, 32767, then 4466. Each step
  // moves a nonzero remainder toward 0, so the loop ends.
  while (restX != 0 || restY != 0) {
    const SHORT stepX = clampToShort(restX);
    const SHORT stepY = clampToShort(restY);
    if (!(writeSInt16Xy(stepX, stepY) && writeAttribute(Attr::PageOrigin) &&
          writeOperator(Op::SetPageOrigin))) {
      return false;
    }
    restX -= stepX;
    restY -= stepY;
  }
  return true;
}

bool Encoder::setPageRotation(int degrees) {
  // The angle is normalised into [0, 360): -90 becomes 270, and 720 becomes 0 and writes nothing.
  int angle = degrees % 360;
  if (angle < 0) {
    angle += 360;
  }
  if (angle == 0) {
    return true;
  }
  return writeSInt16(static_cast<SHORT>(angle)) && writeAttribute(Attr::PageAngle) &&
         writeOperator(Op::SetPageRotation);
}

bool Encoder::setPageScale(FLOAT x, FLOAT y) {
  // This is neither range-checked nor cached, so it is always sent.
  return writeReal32Xy(x, y) && writeAttribute(Attr::PageScale) && writeOperator(Op::SetPageScale);
}

bool Encoder::setPatternTxMode(BYTE mode) {
  return cachedByte(Op::SetPatternTxMode, Attr::TxMode, mode, state_.patternTxMode);
}

bool Encoder::setSourceTxMode(BYTE mode) {
  return cachedByte(Op::SetSourceTxMode, Attr::TxMode, mode, state_.sourceTxMode);
}

bool Encoder::setROP(BYTE rop3) {
  return cachedByte(Op::SetROP, Attr::ROP3, rop3, state_.rop3);
}

bool Encoder::closeSubPath() {
  return writeOperator(Op::CloseSubPath);
}

bool Encoder::newPath() {
  return writeOperator(Op::NewPath);
}

bool Encoder::paintPath() {
  return writeOperator(Op::PaintPath);
}

bool Encoder::pathPoints(Op op, DWORD count, BYTE pointType) {
  // Only the four path operators are accepted. The count goes out in its smallest unsigned type.
  if (op != Op::BezierPath && op != Op::BezierRelPath && op != Op::LinePath &&
      op != Op::LineRelPath) {
    return false;
  }
  return writeUnsigned(count) && writeAttribute(Attr::NumberOfPoints) && writeUByte(pointType) &&
         writeAttribute(Attr::PointType) && writeOperator(op);
}

bool Encoder::boxOperator(Op op, SHORT left, SHORT top, SHORT right, SHORT bottom) {
  // Shared by `ellipsePath`, `rectangle` and `rectanglePath`: the box, BoundingBox, then the
  // operator.
  return writeSInt16Box(left, top, right, bottom) && writeAttribute(Attr::BoundingBox) &&
         writeOperator(op);
}

bool Encoder::ellipsePath(SHORT left, SHORT top, SHORT right, SHORT bottom) {
  return boxOperator(Op::EllipsePath, left, top, right, bottom);
}

bool Encoder::beginFontHeader(std::span<const BYTE> name, BYTE format) {
  return fontName(name) && fontFormat(format) && writeOperator(Op::BeginFontHeader);
}

bool Encoder::readFontHeader(std::span<const BYTE> header) {
  // A header over 0xFFFF bytes fails first. The data follows the ReadFontHeader operator that
  // takes it, which is the order the checker expects.
  return header.size() <= 0xFFFF && fontHeaderLength(static_cast<WORD>(header.size())) &&
         writeOperator(Op::ReadFontHeader) && writeData(header);
}

bool Encoder::endFontHeader() {
  return writeOperator(Op::EndFontHeader);
}

bool Encoder::beginChar(std::span<const BYTE> name) {
  return fontName(name) && writeOperator(Op::BeginChar);
}

bool Encoder::readChar(WORD code, std::span<const BYTE> data, bool wide) {
  const DWORD size = static_cast<DWORD>(data.size());
  // The code and size attributes come first, then ReadChar, then the glyph data with its own
  // length prefix.
  return charCode(code) && charDataSize(size, wide) && writeOperator(Op::ReadChar) &&
         writeData(data);
}

bool Encoder::endChar() {
  return writeOperator(Op::EndChar);
}

bool Encoder::removeFont(std::span<const BYTE> name) {
  return fontName(name) && writeOperator(Op::RemoveFont);
}

bool Encoder::textTail(Op op, std::span<const SHORT> x, std::span<const SHORT> y) {
  // An empty spacing array omits its attribute.
  return (x.empty() || xSpacingData(x)) && (y.empty() || ySpacingData(y)) && writeOperator(op);
}

bool Encoder::text(Op op,
                   std::span<const BYTE> codes,
                   std::span<const SHORT> x,
                   std::span<const SHORT> y) {
  // The operator is checked before any write, so a wrong operator emits nothing.
  return (op == Op::Text || op == Op::TextPath) && textData(codes) && textTail(op, x, y);
}

bool Encoder::text(Op op,
                   std::span<const WORD> codes,
                   std::span<const SHORT> x,
                   std::span<const SHORT> y) {
  return (op == Op::Text || op == Op::TextPath) && textData(codes) && textTail(op, x, y);
}

bool Encoder::rectangle(SHORT left, SHORT top, SHORT right, SHORT bottom) {
  return boxOperator(Op::Rectangle, left, top, right, bottom);
}

bool Encoder::rectanglePath(SHORT left, SHORT top, SHORT right, SHORT bottom) {
  return boxOperator(Op::RectanglePath, left, top, right, bottom);
}

bool Encoder::beginRastPattern(BYTE colorMapping,
                               BYTE colorDepth,
                               WORD sourceWidth,
                               WORD sourceHeight,
                               WORD destinationWidth,
                               WORD destinationHeight,
                               SHORT patternId,
                               BYTE persistence) {
  // Every range is checked before the first byte, so a bad value leaves no
  // half-written operator behind.
  if (!inRange(Attr::ColorMapping, colorMapping) || !inRange(Attr::ColorDepth, colorDepth) ||
      !inRange(Attr::SourceWidth, sourceWidth) || !inRange(Attr::SourceHeight, sourceHeight) ||
      !inRange(Attr::DestinationSize, destinationWidth) ||
      !inRange(Attr::DestinationSize, destinationHeight)) {
    return false;
  }
  // The pattern id is sent as SInt16 and the persistence byte is sent unchecked.
  return this->colorMapping(colorMapping) && this->colorDepth(colorDepth) &&
         this->sourceWidth(sourceWidth) && this->sourceHeight(sourceHeight) &&
         destinationSize(destinationWidth, destinationHeight) && writeSInt16(patternId) &&
         writeAttribute(Attr::PatternDefineID) && writeUByte(persistence) &&
         writeAttribute(Attr::PatternPersistence) && writeOperator(Op::BeginRastPattern);
}

bool Encoder::readRastPattern(WORD startLine, WORD blockHeight, BYTE compressMode) {
  // The compression mode is checked up front so a bad mode fails before StartLine and BlockHeight
  // are written. Those two are range-checked as each is written.
  if (!inRange(Attr::CompressMode, compressMode)) {
    return false;
  }
  return this->startLine(startLine) && this->blockHeight(blockHeight) &&
         this->compressMode(compressMode) && writeOperator(Op::ReadRastPattern);
}

bool Encoder::endRastPattern() {
  return writeOperator(Op::EndRastPattern);
}

}  // namespace xl2hb
