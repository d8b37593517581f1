// The reader's own tables of the XL2HB binary encoding: value tags, attribute
// identifiers and operators, each indexed by its byte value. Every entry
// carries what a checker needs: the value types it accepts, the numeric range,
// the attributes an operator allows and requires, and whether embedded data
// follows the operator.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace xlinspect::xl {

// ---- value tags -------------------------------------------------------------

enum TypeBit : uint16_t {
  // One bit per value tag, so an attribute's accepted types form a mask; kTags maps each tag byte
  // to its bit.
  kUByte = 1 << 0,
  kUInt16 = 1 << 1,
  kUInt32 = 1 << 2,
  kSInt16 = 1 << 3,
  kReal32 = 1 << 4,
  kUByteArray = 1 << 5,
  kUInt16Array = 1 << 6,
  kSInt16Array = 1 << 7,
  kUInt16XY = 1 << 8,
  kSInt16XY = 1 << 9,
  kReal32XY = 1 << 10,
  kSInt16Box = 1 << 11,
};
// Accepts any unsigned scalar width; PenWidth, MiterLength and NumberOfPoints take this mask.
constexpr uint16_t kAnyUnsigned = kUByte | kUInt16 | kUInt32;

// How many elements follow a tag: one for a scalar, two for XY, four for a box (as the fixture's
// Box writes), and a length-prefixed run for an array.
enum class Shape : uint8_t { kScalar, kArray, kXY, kBox };

struct TagInfo {
  // A null name marks a byte that is not a value tag; such entries also have bit 0, which matches
  // no attribute's mask.
  const char* name = nullptr;
  uint16_t bit = 0;
  // Total bytes follow from this and the shape: a real32_xy takes 2 x 4 = 8 bytes, and a
  // sint16_box takes 4 x 2 = 8.
  uint8_t elementSize = 0;  // bytes of one element or component
  Shape shape = Shape::kScalar;
  bool isSigned = false;
  // real32 entries set both isSigned and isReal, so a reader can test isReal first and treat the
  // rest as integers.
  bool isReal = false;
};

namespace detail {
struct TagDef {
  uint8_t tag;
  TagInfo info;
};
// Fills a 256-entry table at compile time, one row per byte; a byte given twice keeps its last
// row, and bytes never given stay default.
constexpr std::array<TagInfo, 256> MakeTags(std::initializer_list<TagDef> defs) {
  std::array<TagInfo, 256> t{};
  for (const auto& d : defs) {
    t[d.tag] = d.info;
  }
  return t;
}
}  // namespace detail

// Indexed directly by the tag byte, so a lookup needs no bounds check: every uint8_t is a valid
// index.
inline constexpr std::array<TagInfo, 256> kTags = detail::MakeTags({
    {0xC0, {"ubyte", kUByte, 1, Shape::kScalar, false, false}},
    {0xC1, {"uint16", kUInt16, 2, Shape::kScalar, false, false}},
    {0xC2, {"uint32", kUInt32, 4, Shape::kScalar, false, false}},
    {0xC3, {"sint16", kSInt16, 2, Shape::kScalar, true, false}},
    {0xC5, {"real32", kReal32, 4, Shape::kScalar, true, true}},
    {0xC8, {"ubyte_array", kUByteArray, 1, Shape::kArray, false, false}},
    {0xC9, {"uint16_array", kUInt16Array, 2, Shape::kArray, false, false}},
    {0xCB, {"sint16_array", kSInt16Array, 2, Shape::kArray, true, false}},
    {0xD1, {"uint16_xy", kUInt16XY, 2, Shape::kXY, false, false}},
    {0xD3, {"sint16_xy", kSInt16XY, 2, Shape::kXY, true, false}},
    {0xD5, {"real32_xy", kReal32XY, 4, Shape::kXY, true, true}},
    {0xE3, {"sint16_box", kSInt16Box, 2, Shape::kBox, true, false}},
});

// These marker bytes have no row in kTags, so kTags at any of them has a null name.
inline constexpr uint8_t kAttrTag = 0xF8;
inline constexpr uint8_t kData8Tag = 0xFB;
inline constexpr uint8_t kData32Tag = 0xFA;

// ---- attributes -------------------------------------------------------------

struct AttrInfo {
  // A null name marks an attribute id with no row in kAttrs.
  const char* name = nullptr;
  // A mask of TypeBit values; an operator's OpAttr may narrow it further.
  uint16_t types = 0;
  // The defaults equal detail::kNoMin and kNoMax, so rows giving only name and types are
  // unbounded.
  double min = -1e30;  // numeric range of every scalar, component or element
  double max = 1e30;
};

namespace detail {
struct AttrDef {
  uint8_t id;
  AttrInfo info;
};
// Works like MakeTags: one row per id, later duplicates winning, unset ids left default.
constexpr std::array<AttrInfo, 256> MakeAttrs(std::initializer_list<AttrDef> defs) {
  std::array<AttrInfo, 256> t{};
  for (const auto& d : defs) {
    t[d.id] = d.info;
  }
  return t;
}
constexpr double kNoMin = -1e30;
// Lets a row set only a lower bound, since aggregate order puts max after min: NumberOfPoints is 1
// and up, CharSize 0 and up.
constexpr double kNoMax = 1e30;
}  // namespace detail

// Each value is the attribute id byte and also its index into kAttrs.
enum Attr : uint8_t {
  kPaletteDepth = 0x02,
  kColorSpace = 0x03,
  kNullBrush = 0x04,
  kNullPen = 0x05,
  kPaletteData = 0x06,
  kPatternSelectID = 0x08,
  kGrayLevel = 0x09,
  kRGBColor = 0x0B,
  kPatternOrigin = 0x0C,
  kMediaSize = 0x25,
  kMediaSource = 0x26,
  kMediaType = 0x27,
  kOrientation = 0x28,
  kPageAngle = 0x29,
  kPageOrigin = 0x2A,
  kPageScale = 0x2B,
  kROP3 = 0x2C,
  kTxMode = 0x2D,
  kCustomMediaSize = 0x2F,
  kCustomMediaSizeUnits = 0x30,
  kPageCopies = 0x31,
  kSimplexPageMode = 0x34,
  kDuplexPageMode = 0x35,
  kBoundingBox = 0x42,
  kDashOffset = 0x43,
  kFillMode = 0x46,
  kLineCapStyle = 0x47,
  kLineJoinStyle = 0x48,
  kMiterLength = 0x49,
  kLineDashStyle = 0x4A,
  kPenWidth = 0x4B,
  kPoint = 0x4C,
  kNumberOfPoints = 0x4D,
  kSolidLine = 0x4E,
  kPointType = 0x50,
  kClipRegion = 0x53,
  kClipMode = 0x54,
  kColorDepth = 0x62,
  kBlockHeight = 0x63,
  kColorMapping = 0x64,
  kCompressMode = 0x65,
  kDestinationSize = 0x67,
  kPatternPersistence = 0x68,
  kPatternDefineID = 0x69,
  kSourceHeight = 0x6B,
  kSourceWidth = 0x6C,
  kStartLine = 0x6D,
  kPadBytesMultiple = 0x6E,
  kVendor81 = 0x81,  // comments, page mode, stream flag, plane descriptors, plane
  kDataOrg = 0x82,
  kMeasure = 0x86,
  kSourceType = 0x88,
  kUnitsPerMeasure = 0x89,
  kStreamName = 0x8B,
  kStreamDataLength = 0x8C,
  kCharAngle = 0xA1,
  kCharCode = 0xA2,
  kCharDataSize = 0xA3,
  kCharScale = 0xA4,
  kCharShear = 0xA5,
  kCharSize = 0xA6,
  kFontHeaderLength = 0xA7,
  kFontName = 0xA8,
  kFontFormat = 0xA9,
  kSymbolSet = 0xAA,
  kTextData = 0xAB,
  kXSpacingData = 0xAF,
  kYSpacingData = 0xB0,
  kCharBoldValue = 0xB1,
};

// Ranges apply to each scalar, component or element: PageScale checks both XY components against
// 0..32767, and 0..0 rows such as NullBrush admit only 0.
inline constexpr std::array<AttrInfo, 256> kAttrs = detail::MakeAttrs({
    {kPaletteDepth, {"PaletteDepth", kUByte, 0, 2}},
    {kColorSpace, {"ColorSpace", kUByte, 0, 2}},
    {kNullBrush, {"NullBrush", kUByte, 0, 0}},
    {kNullPen, {"NullPen", kUByte, 0, 0}},
    {kPaletteData, {"PaletteData", kUByteArray}},
    {kPatternSelectID, {"PatternSelectID", kSInt16}},
    {kGrayLevel, {"GrayLevel", kUByte}},
    {kRGBColor, {"RGBColor", kUByteArray}},
    {kPatternOrigin, {"PatternOrigin", kSInt16XY}},
    {kMediaSize, {"MediaSize", kUByte | kUByteArray}},
    {kMediaSource, {"MediaSource", kUByte | kUInt16}},
    {kMediaType, {"MediaType", kUByteArray}},
    {kOrientation, {"Orientation", kUByte, 0, 3}},
    {kPageAngle, {"PageAngle", kSInt16, -360, 360}},
    {kPageOrigin, {"PageOrigin", kSInt16XY}},
    {kPageScale, {"PageScale", kReal32XY, 0, 32767}},
    {kROP3, {"ROP3", kUByte}},
    {kTxMode, {"TxMode", kUByte, 0, 1}},
    {kCustomMediaSize, {"CustomMediaSize", kUInt16XY, 1, 65535}},
    {kCustomMediaSizeUnits, {"CustomMediaSizeUnits", kUByte, 0, 2}},
    {kPageCopies, {"PageCopies", kUInt16, 1, 65535}},
    {kSimplexPageMode, {"SimplexPageMode", kUByte, 0, 0}},
    {kDuplexPageMode, {"DuplexPageMode", kUByte, 0, 0x81}},
    {kBoundingBox, {"BoundingBox", kSInt16Box}},
    {kDashOffset, {"DashOffset", kUInt16}},
    {kFillMode, {"FillMode", kUByte, 0, 1}},
    {kLineCapStyle, {"LineCapStyle", kUByte, 0, 3}},
    {kLineJoinStyle, {"LineJoinStyle", kUByte, 0, 3}},
    {kMiterLength, {"MiterLength", kAnyUnsigned}},
    {kLineDashStyle, {"LineDashStyle", kUInt16Array}},
    {kPenWidth, {"PenWidth", kAnyUnsigned}},
    {kPoint, {"Point", kSInt16XY}},
    {kNumberOfPoints, {"NumberOfPoints", kAnyUnsigned, 1, detail::kNoMax}},
    {kSolidLine, {"SolidLine", kUByte, 0, 0}},
    {kPointType, {"PointType", kUByte, 0, 3}},
    {kClipRegion, {"ClipRegion", kUByte, 0, 1}},
    {kClipMode, {"ClipMode", kUByte, 0, 1}},
    {kColorDepth, {"ColorDepth", kUByte, 0, 2}},
    {kBlockHeight, {"BlockHeight", kUInt16}},
    {kColorMapping, {"ColorMapping", kUByte, 0, 1}},
    {kCompressMode, {"CompressMode", kUByte, 0, 3}},
    {kDestinationSize, {"DestinationSize", kUInt16XY, 1, 65535}},
    {kPatternPersistence, {"PatternPersistence", kUByte, 0, 2}},
    {kPatternDefineID, {"PatternDefineID", kSInt16}},
    {kSourceHeight, {"SourceHeight", kUInt16, 1, 65535}},
    {kSourceWidth, {"SourceWidth", kUInt16, 1, 65535}},
    {kStartLine, {"StartLine", kUInt16}},
    {kPadBytesMultiple, {"PadBytesMultiple", kUByte, 1, 255}},
    {kVendor81, {"0x81", kUByte | kUInt16 | kUByteArray | kUInt16Array}},
    {kDataOrg, {"DataOrg", kUByte, 0, 1}},
    {kMeasure, {"Measure", kUByte, 0, 2}},
    {kSourceType, {"SourceType", kUByte, 0, 0}},
    {kUnitsPerMeasure, {"UnitsPerMeasure", kUInt16XY, 1, 65535}},
    {kStreamName, {"StreamName", kUByteArray}},
    {kStreamDataLength, {"StreamDataLength", kUInt32}},
    {kCharAngle, {"CharAngle", kUInt16, 0, 360}},
    {kCharCode, {"CharCode", kUInt16}},
    {kCharDataSize, {"CharDataSize", kUInt16 | kUInt32}},
    {kCharScale, {"CharScale", kReal32XY, -32768, 32767}},
    {kCharShear, {"CharShear", kReal32XY, -32768, 32767}},
    {kCharSize, {"CharSize", kReal32, 0, detail::kNoMax}},
    {kFontHeaderLength, {"FontHeaderLength", kUInt16}},
    {kFontName, {"FontName", kUByteArray}},
    {kFontFormat, {"FontFormat", kUByte, 0, 0}},
    {kSymbolSet, {"SymbolSet", kUInt16}},
    {kTextData, {"TextData", kUByteArray | kUInt16Array}},
    {kXSpacingData, {"XSpacingData", kSInt16Array}},
    {kYSpacingData, {"YSpacingData", kSInt16Array}},
    {kCharBoldValue, {"CharBoldValue", kReal32, 0, 1}},
});

// ---- operators --------------------------------------------------------------

enum class Data : uint8_t { kNone, kRequired };

// One attribute an operator accepts. `types` (when nonzero) narrows the
// attribute's own types for this operator: attribute 0x81 means something
// different on each operator that carries it.
struct OpAttr {
  // The attribute id, looked up in kAttrs for its name and range.
  uint8_t id = 0;
  // A required attribute must appear on the operator; an optional one may be left out.
  bool required = false;
  // Zero keeps the attribute's own type mask from kAttrs.
  uint16_t types = 0;
};

// Capacity of OpInfo::attrs; the longest row below, BeginPage, lists 9 attributes.
inline constexpr int kMaxOpAttrs = 10;

struct OpInfo {
  // A null name marks a byte that is no operator.
  const char* name = nullptr;
  // kRequired marks operators followed by embedded data: the Read operators and the point-list
  // path operators.
  Data data = Data::kNone;
  // The number of filled entries of attrs; slots past it stay {0, false, 0}.
  int count = 0;
  std::array<OpAttr, kMaxOpAttrs> attrs{};
};

// Each value is the operator byte and also its index into kOps.
enum Op : uint8_t {
  kBeginSession = 0x41,
  kEndSession = 0x42,
  kBeginPage = 0x43,
  kEndPage = 0x44,
  kComment = 0x47,
  kOpenDataSource = 0x48,
  kCloseDataSource = 0x49,
  kBeginFontHeader = 0x4F,
  kReadFontHeader = 0x50,
  kEndFontHeader = 0x51,
  kBeginChar = 0x52,
  kReadChar = 0x53,
  kEndChar = 0x54,
  kRemoveFont = 0x55,
  kBeginStream = 0x5B,
  kReadStream = 0x5C,
  kEndStream = 0x5D,
  kExecStream = 0x5E,
  kRemoveStream = 0x5F,
  kPopGS = 0x60,
  kPushGS = 0x61,
  kSetClipReplace = 0x62,
  kSetBrushSource = 0x63,
  kSetCharAngle = 0x64,
  kSetCharScale = 0x65,
  kSetCharShear = 0x66,
  kSetClipIntersect = 0x67,
  kSetClipRectangle = 0x68,
  kSetClipToPage = 0x69,
  kSetColorSpace = 0x6A,
  kSetCursor = 0x6B,
  kSetFillMode = 0x6E,
  kSetFont = 0x6F,
  kSetLineDash = 0x70,
  kSetLineCap = 0x71,
  kSetLineJoin = 0x72,
  kSetMiterLimit = 0x73,
  kSetPageDefaultCTM = 0x74,
  kSetPageOrigin = 0x75,
  kSetPageRotation = 0x76,
  kSetPageScale = 0x77,
  kSetPatternTxMode = 0x78,
  kSetPenSource = 0x79,
  kSetPenWidth = 0x7A,
  kSetROP = 0x7B,
  kSetSourceTxMode = 0x7C,
  kSetCharBoldValue = 0x7D,
  kSetClipMode = 0x7F,
  kCloseSubPath = 0x84,
  kNewPath = 0x85,
  kPaintPath = 0x86,
  kBezierPath = 0x93,
  kBezierRelPath = 0x95,
  kEllipsePath = 0x99,
  kLinePath = 0x9B,
  kLineRelPath = 0x9D,
  kRectangle = 0xA0,
  kRectanglePath = 0xA1,
  kText = 0xA8,
  kTextPath = 0xA9,
  kBeginImage = 0xB0,
  kReadImage = 0xB1,
  kEndImage = 0xB2,
  kBeginRastPattern = 0xB3,
  kReadRastPattern = 0xB4,
  kEndRastPattern = 0xB5,
};

namespace detail {
// Holds an initializer_list, whose elements live only as long as the MakeOps call that reads them.
struct OpDef {
  uint8_t code;
  const char* name;
  Data data;
  std::initializer_list<OpAttr> attrs;
};
// Copies each operator's attributes in listed order, so attrs[0] is the first listed, as the
// static_asserts below rely on.
constexpr std::array<OpInfo, 256> MakeOps(std::initializer_list<OpDef> defs) {
  std::array<OpInfo, 256> t{};
  for (const auto& d : defs) {
    OpInfo info;
    info.name = d.name;
    info.data = d.data;
    for (const auto& a : d.attrs) {
      info.attrs[info.count++] = a;
    }
    t[d.code] = info;
  }
  return t;
}
// Shorthand for a required attribute; a nonzero `types` narrows its accepted tags for this
// operator.
constexpr OpAttr Req(uint8_t id, uint16_t types = 0) {
  return {id, true, types};
}
// Shorthand for an optional attribute, with the same `types` narrowing.
constexpr OpAttr Opt(uint8_t id, uint16_t types = 0) {
  return {id, false, types};
}
}  // namespace detail

// Attributes that choose one of several forms (the brush kinds, the media
// size, the line dash) are all optional here; the checker asks for exactly one
// form.
inline constexpr std::array<OpInfo, 256> kOps = [] {
  using detail::Opt;
  using detail::Req;
  // One-letter names keep each row short: N for no embedded data, D for data that must follow.
  constexpr Data N = Data::kNone;
  constexpr Data D = Data::kRequired;
  // The table is built once, at compile time, by an immediately invoked lambda.
  return detail::MakeOps({
      {kBeginSession, "BeginSession", N, {Req(kMeasure), Req(kUnitsPerMeasure)}},
      {kEndSession, "EndSession", N, {}},
      {kBeginPage,
       "BeginPage",
       N,
       {Opt(kVendor81, kUByte), Req(kOrientation), Opt(kMediaSource), Opt(kMediaSize),
        Opt(kCustomMediaSize), Opt(kCustomMediaSizeUnits), Opt(kMediaType), Opt(kSimplexPageMode),
        Opt(kDuplexPageMode)}},
      {kEndPage, "EndPage", N, {Opt(kPageCopies)}},
      {kComment, "Comment", N, {Req(kVendor81, kUByteArray | kUInt16Array)}},
      {kOpenDataSource, "OpenDataSource", N, {Req(kSourceType), Req(kDataOrg)}},
      {kCloseDataSource, "CloseDataSource", N, {}},
      {kBeginFontHeader, "BeginFontHeader", N, {Req(kFontName), Req(kFontFormat)}},
      {kReadFontHeader, "ReadFontHeader", D, {Req(kFontHeaderLength)}},
      {kEndFontHeader, "EndFontHeader", N, {}},
      {kBeginChar, "BeginChar", N, {Req(kFontName)}},
      {kReadChar, "ReadChar", D, {Req(kCharCode), Req(kCharDataSize)}},
      {kEndChar, "EndChar", N, {}},
      {kRemoveFont, "RemoveFont", N, {Req(kFontName)}},
      {kBeginStream, "BeginStream", N, {Opt(kVendor81, kUByte), Req(kStreamName)}},
      {kReadStream, "ReadStream", D, {Req(kStreamDataLength)}},
      {kEndStream, "EndStream", N, {}},
      {kExecStream, "ExecStream", N, {Opt(kVendor81, kUByte), Req(kStreamName)}},
      {kRemoveStream, "RemoveStream", N, {Opt(kVendor81, kUByte), Req(kStreamName)}},
      {kPopGS, "PopGS", N, {}},
      {kPushGS, "PushGS", N, {}},
      {kSetClipReplace, "SetClipReplace", N, {Req(kClipRegion)}},
      {kSetBrushSource,
       "SetBrushSource",
       N,
       {Opt(kRGBColor), Opt(kGrayLevel), Opt(kPatternSelectID), Opt(kPatternOrigin),
        Opt(kNullBrush)}},
      {kSetCharAngle, "SetCharAngle", N, {Req(kCharAngle)}},
      {kSetCharScale, "SetCharScale", N, {Req(kCharScale)}},
      {kSetCharShear, "SetCharShear", N, {Req(kCharShear)}},
      {kSetClipIntersect, "SetClipIntersect", N, {Req(kClipRegion)}},
      {kSetClipRectangle, "SetClipRectangle", N, {Req(kBoundingBox), Req(kClipRegion)}},
      {kSetClipToPage, "SetClipToPage", N, {}},
      {kSetColorSpace,
       "SetColorSpace",
       N,
       {Req(kColorSpace), Opt(kPaletteDepth), Opt(kPaletteData)}},
      {kSetCursor, "SetCursor", N, {Req(kPoint)}},
      {kSetFillMode, "SetFillMode", N, {Req(kFillMode)}},
      {kSetFont, "SetFont", N, {Req(kFontName), Opt(kCharSize), Req(kSymbolSet)}},
      {kSetLineDash, "SetLineDash", N, {Opt(kLineDashStyle), Opt(kDashOffset), Opt(kSolidLine)}},
      {kSetLineCap, "SetLineCap", N, {Req(kLineCapStyle)}},
      {kSetLineJoin, "SetLineJoin", N, {Req(kLineJoinStyle)}},
      {kSetMiterLimit, "SetMiterLimit", N, {Req(kMiterLength)}},
      {kSetPageDefaultCTM, "SetPageDefaultCTM", N, {}},
      {kSetPageOrigin, "SetPageOrigin", N, {Req(kPageOrigin)}},
      {kSetPageRotation, "SetPageRotation", N, {Req(kPageAngle)}},
      {kSetPageScale, "SetPageScale", N, {Req(kPageScale)}},
      {kSetPatternTxMode, "SetPatternTxMode", N, {Req(kTxMode)}},
      {kSetPenSource,
       "SetPenSource",
       N,
       {Opt(kRGBColor), Opt(kGrayLevel), Opt(kPatternSelectID), Opt(kPatternOrigin),
        Opt(kNullPen)}},
      {kSetPenWidth, "SetPenWidth", N, {Req(kPenWidth)}},
      {kSetROP, "SetROP", N, {Req(kROP3)}},
      {kSetSourceTxMode, "SetSourceTxMode", N, {Req(kTxMode)}},
      {kSetCharBoldValue, "SetCharBoldValue", N, {Req(kCharBoldValue)}},
      {kSetClipMode, "SetClipMode", N, {Req(kClipMode)}},
      {kCloseSubPath, "CloseSubPath", N, {}},
      {kNewPath, "NewPath", N, {}},
      {kPaintPath, "PaintPath", N, {}},
      {kBezierPath, "BezierPath", D, {Req(kNumberOfPoints), Req(kPointType)}},
      {kBezierRelPath, "BezierRelPath", D, {Req(kNumberOfPoints), Req(kPointType)}},
      {kEllipsePath, "EllipsePath", N, {Req(kBoundingBox)}},
      {kLinePath, "LinePath", D, {Req(kNumberOfPoints), Req(kPointType)}},
      {kLineRelPath, "LineRelPath", D, {Req(kNumberOfPoints), Req(kPointType)}},
      {kRectangle, "Rectangle", N, {Req(kBoundingBox)}},
      {kRectanglePath, "RectanglePath", N, {Req(kBoundingBox)}},
      {kText, "Text", N, {Req(kTextData), Opt(kXSpacingData), Opt(kYSpacingData)}},
      {kTextPath, "TextPath", N, {Req(kTextData), Opt(kXSpacingData), Opt(kYSpacingData)}},
      {kBeginImage,
       "BeginImage",
       N,
       {Req(kColorMapping), Req(kColorDepth), Req(kSourceWidth), Req(kSourceHeight),
        Req(kDestinationSize), Opt(kVendor81, kUInt16Array), Opt(kPageCopies)}},
      {kReadImage,
       "ReadImage",
       D,
       {Req(kStartLine), Req(kBlockHeight), Opt(kCompressMode), Opt(kPadBytesMultiple),
        Opt(kVendor81, kUInt16)}},
      {kEndImage, "EndImage", N, {}},
      {kBeginRastPattern,
       "BeginRastPattern",
       N,
       {Req(kColorMapping), Req(kColorDepth), Req(kSourceWidth), Req(kSourceHeight),
        Req(kDestinationSize), Req(kPatternDefineID), Req(kPatternPersistence)}},
      {kReadRastPattern,
       "ReadRastPattern",
       D,
       {Req(kStartLine), Req(kBlockHeight), Req(kCompressMode)}},
      {kEndRastPattern, "EndRastPattern", N, {}},
  });
}();

// Each table entry sits at its own byte: the enum names and the table rows
// come from the same byte values, and these checks catch a row filed under a
// neighbouring byte.
static_assert(kTags[0xC2].elementSize == 4 && kTags[0xE3].shape == Shape::kBox);
// "SourceWidth" has 'W' at index 6, so this fails if that row is filed under another byte.
static_assert(kAttrs[kSourceWidth].name[6] == 'W' && kAttrs[kStartLine].name[0] == 'S');
// BeginImage lists ColorMapping first, as MakeOps keeps the listed order.
static_assert(kOps[kBeginImage].attrs[0].id == kColorMapping);
// ReadImage must be followed by data, and EndImage must not.
static_assert(kOps[kReadImage].data == Data::kRequired && kOps[kEndImage].data == Data::kNone);
// ReadStream's first attribute is StreamDataLength, which tells how long its data runs.
static_assert(kOps[kReadStream].attrs[0].id == kStreamDataLength);

// Returns a pointer into `op`, valid as long as `op` is; for kOps entries that is the whole
// program. It returns nullptr when the operator does not list `id`.
inline const OpAttr* FindOpAttr(const OpInfo& op, uint8_t id) {
  // The loop stops at count, so default slots with id 0 never match; if an id were listed twice,
  // the first entry would be returned.
  for (int i = 0; i < op.count; ++i) {
    if (op.attrs[i].id == id) {
      return &op.attrs[i];
    }
  }
  return nullptr;
}

}  // namespace xlinspect::xl
