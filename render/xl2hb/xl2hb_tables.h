// The XL2HB vocabulary as data: data type tags, attribute identifiers and
// operators, each defined once in a list below from which the enum, the name
// and the table entry are all generated. The tables are indexed by byte value
// (256 entries, unused bytes have a null name) so that a reader can look any
// byte up directly and a test can walk them.
//
// The attribute table carries the value types an attribute accepts and the
// range its numeric components must lie in; the operator table carries the
// attributes an operator accepts, which of them it requires, and whether
// embedded data follows it. The encoder's range checks and its checking of
// every written operator (see xl2hb_check.h) both read these tables.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <initializer_list>

namespace xl2hb {

// Bytes of the stream syntax that are not data types, attributes or operators.
inline constexpr BYTE kAttributeTag = 0xF8;  // followed by a one-byte attribute id
// None of these syntax bytes (0xF8, 0xFA, 0xFB) coincides with a data type tag (0xC0..0xE3) or an
// operator byte (0x41..0xB5) listed below, so a byte in tag or operator position cannot be
// mistaken for one of them.
inline constexpr BYTE kDataLength32 = 0xFA;  // embedded data, 32-bit length
inline constexpr BYTE kDataLength8 = 0xFB;   // embedded data, 8-bit length

// ---------------------------------------------------------------------------
// Data types: name, tag byte, shape, bytes per element, element count (0 for
// arrays, whose length value precedes the elements).
#define XL2HB_DATA_TYPES(X)         \
  X(UByte, 0xC0, Scalar, 1, 1)      \
  X(UInt16, 0xC1, Scalar, 2, 1)     \
  X(UInt32, 0xC2, Scalar, 4, 1)     \
  X(SInt16, 0xC3, Scalar, 2, 1)     \
  X(Real32, 0xC5, Scalar, 4, 1)     \
  X(UByteArray, 0xC8, Array, 1, 0)  \
  X(UInt16Array, 0xC9, Array, 2, 0) \
  X(SInt16Array, 0xCB, Array, 2, 0) \
  X(UInt16Xy, 0xD1, Fixed, 2, 2)    \
  X(SInt16Xy, 0xD3, Fixed, 2, 2)    \
  X(Real32Xy, 0xD5, Fixed, 4, 2)    \
  X(SInt16Box, 0xE3, Fixed, 2, 4)

// Each enumerator's value is its tag byte, so static_cast<BYTE>(Tag::Real32) is 0xC5 and indexes
// kTypes directly. Adding a row to XL2HB_DATA_TYPES adds the enumerator, its TypeInfo and its
// table slot together.
enum class Tag : BYTE {
#define XL2HB_X(name, byte, shape, size, count) name = byte,
  XL2HB_DATA_TYPES(XL2HB_X)
#undef XL2HB_X
};

// Scalar is one element and Fixed a constant number of elements with no length. Array is a length
// value followed by the elements. None is the zero value, which the empty table slots for unused
// bytes hold.
enum class Shape : BYTE { None, Scalar, Array, Fixed };

// For Scalar and Fixed shapes the value after the tag takes elementSize * elementCount bytes:
// SInt16Box is 2 * 4 = 8 bytes and Real32Xy is 4 * 2 = 8. For Array shapes elementCount is 0, and
// the byte count is elementSize times the preceding length value.
struct TypeInfo {
  const char* name;  // null for bytes that are no data type
  BYTE tag;
  Shape shape;
  // 1, 2 or 4 for the listed types; 0 in unused slots.
  BYTE elementSize;
  // 1 for Scalar, 2 or 4 for Fixed, 0 for Array and for unused slots.
  BYTE elementCount;
};

// Set of data types, one bit per tag (bit = tag - 0xC0; every tag lies in
// 0xC0..0xFF).
using TypeMask = uint64_t;
// Example: Tag::UInt16Xy is 0xD1, giving bit 0x11 = 17. The highest listed tag, SInt16Box at 0xE3,
// gives bit 35, well inside the 64 bits. Masks are built by or-ing these, as the attribute list
// does through XL2HB_T.
constexpr TypeMask typeBit(Tag t) {
  return TypeMask{1} << (static_cast<BYTE>(t) - 0xC0);
}

// ---------------------------------------------------------------------------
// Attributes: name, id, accepted types, lowest and highest value of each
// numeric component, and whether each component must be nonzero. Array
// attributes carry no range.
#define XL2HB_T(t) typeBit(Tag::t)
// The bounds ±1e300 lie far beyond any value an integer or 32-bit real component can take (a float
// tops out near 3.4e38), so these attributes accept every value of their type.
#define XL2HB_NOLIMIT valueRange(-1e300, 1e300)
// Both bounds are inclusive: componentInRange tests low <= value <= high, so XL2HB_RANGE(0, 360)
// accepts both 0 and 360.
#define XL2HB_RANGE(lo, hi) valueRange(lo, hi)
// Each row gives name, id, type mask, range and nonzero flag, and expands both into the Attr enum
// and into kAttributeList. A repeated id, an empty mask, a reversed range or an unlisted type
// fails one of the static_asserts further down. DestinationSize, SourceHeight, SourceWidth and
// PadBytesMultiple are the rows that forbid zero.
#define XL2HB_ATTRIBUTES(X)                                                                       \
  X(PaletteDepth, 0x02, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                     \
  X(ColorSpace, 0x03, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                       \
  X(NullBrush, 0x04, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                        \
  X(NullPen, 0x05, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                          \
  X(PaletteData, 0x06, XL2HB_T(UByteArray), XL2HB_NOLIMIT, false)                                 \
  X(PatternSelectID, 0x08, XL2HB_T(SInt16), XL2HB_NOLIMIT, false)                                 \
  X(GrayLevel, 0x09, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                        \
  X(RGBColor, 0x0B, XL2HB_T(UByteArray), XL2HB_NOLIMIT, false)                                    \
  X(PatternOrigin, 0x0C, XL2HB_T(SInt16Xy), XL2HB_NOLIMIT, false)                                 \
  X(MediaSize, 0x25, XL2HB_T(UByte) | XL2HB_T(UByteArray), XL2HB_NOLIMIT, false)                  \
  X(MediaSource, 0x26, XL2HB_T(UByte) | XL2HB_T(UInt16), XL2HB_NOLIMIT, false)                    \
  X(MediaType, 0x27, XL2HB_T(UByteArray), XL2HB_NOLIMIT, false)                                   \
  X(Orientation, 0x28, XL2HB_T(UByte), XL2HB_RANGE(0, 3), false)                                  \
  X(PageAngle, 0x29, XL2HB_T(SInt16), XL2HB_NOLIMIT, false)                                       \
  X(PageOrigin, 0x2A, XL2HB_T(SInt16Xy), XL2HB_NOLIMIT, false)                                    \
  X(PageScale, 0x2B, XL2HB_T(Real32Xy), XL2HB_NOLIMIT, false)                                     \
  X(ROP3, 0x2C, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                             \
  X(TxMode, 0x2D, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                           \
  X(CustomMediaSize, 0x2F, XL2HB_T(UInt16Xy), XL2HB_NOLIMIT, false)                               \
  X(CustomMediaSizeUnits, 0x30, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                             \
  X(PageCopies, 0x31, XL2HB_T(UInt16), XL2HB_NOLIMIT, false)                                      \
  X(SimplexPageMode, 0x34, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                  \
  X(DuplexPageMode, 0x35, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                   \
  X(BoundingBox, 0x42, XL2HB_T(SInt16Box), XL2HB_NOLIMIT, false)                                  \
  X(DashOffset, 0x43, XL2HB_T(UInt16), XL2HB_NOLIMIT, false)                                      \
  X(FillMode, 0x46, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                         \
  X(LineCapStyle, 0x47, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                     \
  X(LineJoinStyle, 0x48, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                    \
  X(MiterLength, 0x49, XL2HB_T(UByte) | XL2HB_T(UInt16) | XL2HB_T(UInt32), XL2HB_NOLIMIT, false)  \
  X(LineDashStyle, 0x4A, XL2HB_T(UInt16Array), XL2HB_NOLIMIT, false)                              \
  X(PenWidth, 0x4B, XL2HB_T(UByte) | XL2HB_T(UInt16) | XL2HB_T(UInt32), XL2HB_NOLIMIT, false)     \
  X(Point, 0x4C, XL2HB_T(SInt16Xy), XL2HB_NOLIMIT, false)                                         \
  X(NumberOfPoints, 0x4D, XL2HB_T(UByte) | XL2HB_T(UInt16) | XL2HB_T(UInt32), XL2HB_NOLIMIT,      \
    false)                                                                                        \
  X(SolidLine, 0x4E, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                        \
  X(PointType, 0x50, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                        \
  X(ClipRegion, 0x53, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                       \
  X(ClipMode, 0x54, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                         \
  X(ColorDepth, 0x62, XL2HB_T(UByte), XL2HB_RANGE(0, 2), false)                                   \
  X(BlockHeight, 0x63, XL2HB_T(UInt16), XL2HB_NOLIMIT, false)                                     \
  X(ColorMapping, 0x64, XL2HB_T(UByte), XL2HB_RANGE(0, 1), false)                                 \
  X(CompressMode, 0x65, XL2HB_T(UByte), XL2HB_RANGE(0, 3), false)                                 \
  X(DestinationSize, 0x67, XL2HB_T(UInt16Xy), XL2HB_NOLIMIT, true)                                \
  X(PatternPersistence, 0x68, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                               \
  X(PatternDefineID, 0x69, XL2HB_T(SInt16), XL2HB_NOLIMIT, false)                                 \
  X(SourceHeight, 0x6B, XL2HB_T(UInt16), XL2HB_NOLIMIT, true)                                     \
  X(SourceWidth, 0x6C, XL2HB_T(UInt16), XL2HB_NOLIMIT, true)                                      \
  X(StartLine, 0x6D, XL2HB_T(UInt16), XL2HB_NOLIMIT, false)                                       \
  X(PadBytesMultiple, 0x6E, XL2HB_T(UByte), XL2HB_NOLIMIT, true)                                  \
  X(CommentData, 0x81,                                                                            \
    XL2HB_T(UByte) | XL2HB_T(UInt16) | XL2HB_T(UByteArray) | XL2HB_T(UInt16Array), XL2HB_NOLIMIT, \
    false)                                                                                        \
  X(DataOrg, 0x82, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                          \
  X(Measure, 0x86, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                          \
  X(SourceType, 0x88, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                       \
  X(UnitsPerMeasure, 0x89, XL2HB_T(UInt16Xy), XL2HB_NOLIMIT, false)                               \
  X(StreamName, 0x8B, XL2HB_T(UByteArray), XL2HB_NOLIMIT, false)                                  \
  X(StreamDataLength, 0x8C, XL2HB_T(UInt32), XL2HB_NOLIMIT, false)                                \
  X(CharAngle, 0xA1, XL2HB_T(UInt16), XL2HB_RANGE(0, 360), false)                                 \
  X(CharCode, 0xA2, XL2HB_T(UInt16), XL2HB_NOLIMIT, false)                                        \
  X(CharDataSize, 0xA3, XL2HB_T(UInt16) | XL2HB_T(UInt32), XL2HB_NOLIMIT, false)                  \
  X(CharScale, 0xA4, XL2HB_T(Real32Xy), XL2HB_RANGE(-32768, 32767), false)                        \
  X(CharShear, 0xA5, XL2HB_T(Real32Xy), XL2HB_RANGE(-32768, 32767), false)                        \
  X(CharSize, 0xA6, XL2HB_T(Real32), XL2HB_RANGE(0, 1e300), false)                                \
  X(FontHeaderLength, 0xA7, XL2HB_T(UInt16), XL2HB_NOLIMIT, false)                                \
  X(FontName, 0xA8, XL2HB_T(UByteArray), XL2HB_NOLIMIT, false)                                    \
  X(FontFormat, 0xA9, XL2HB_T(UByte), XL2HB_NOLIMIT, false)                                       \
  X(SymbolSet, 0xAA, XL2HB_T(UInt16), XL2HB_NOLIMIT, false)                                       \
  X(TextData, 0xAB, XL2HB_T(UByteArray) | XL2HB_T(UInt16Array), XL2HB_NOLIMIT, false)             \
  X(XSpacingData, 0xAF, XL2HB_T(SInt16Array), XL2HB_NOLIMIT, false)                               \
  X(YSpacingData, 0xB0, XL2HB_T(SInt16Array), XL2HB_NOLIMIT, false)                               \
  X(CharBoldValue, 0xB1, XL2HB_T(Real32), XL2HB_RANGE(0, 1), false)

// Enumerator values are the attribute ids, so static_cast<BYTE>(Attr::CharAngle) is 0xA1, which is
// also the index of its entry in kAttributes.
enum class Attr : BYTE {
#define XL2HB_X(name, id, types, range, nonzero) name = id,
  XL2HB_ATTRIBUTES(XL2HB_X)
#undef XL2HB_X
};

// Lowest and highest value of a numeric component.
struct ValueRange {
  // Inclusive lower bound, compared as a double, so integer and Real32 components are checked the
  // same way.
  double low;
  double high;
};
// Builds the range that the list's XL2HB_RANGE and XL2HB_NOLIMIT columns expand into. It is
// constexpr so the attribute table stays a compile-time constant.
constexpr ValueRange valueRange(double low, double high) {
  return ValueRange{low, high};
}

// One row of the attribute list; kAttributes holds one per byte. A slot that no attribute claims
// is all zero: null name, empty type mask, range 0..0, nonzero false.
struct AttributeInfo {
  const char* name;  // null for bytes that are no attribute
  BYTE id;
  // One bit per accepted data type, as built by typeBit. For example, MediaSize sets bit 0 (UByte,
  // 0xC0) and bit 8 (UByteArray, 0xC8).
  TypeMask types;
  ValueRange range;  // of every numeric component
  // When true, zero is rejected even if the range admits it. DestinationSize has no range limit,
  // yet componentInRange returns false for a 0 component.
  bool nonzero;      // every numeric component is nonzero
};

// ---------------------------------------------------------------------------
// Operators: name, byte, whether embedded data follows, then the attributes
// it accepts, each required (R) or optional (O). Attribute order in the list
// is the order in which the encoder writes them; the printer does not depend
// on it.
#define XL2HB_R(a) \
  AttrUse {        \
    Attr::a, true  \
  }
// The AttrUse these produce is declared further down. That works because the macros expand only
// inside kOperatorList, after the declaration.
#define XL2HB_O(a) \
  AttrUse {        \
    Attr::a, false \
  }
// Each row is name, byte and takesData, followed by any number of XL2HB_R/XL2HB_O entries. Rows
// without attributes, such as EndSession, pass none, and the variadic tail becomes an empty braced
// list. Rows are copied into a fixed array, so a row may carry at most kMaxOperatorAttributes
// entries. Each attribute named must exist in kAttributes and appear once per row, which the
// static_asserts below check.
#define XL2HB_OPERATORS(X)                                                                        \
  X(BeginSession, 0x41, false, XL2HB_R(Measure), XL2HB_R(UnitsPerMeasure))                        \
  X(EndSession, 0x42, false)                                                                      \
  X(BeginPage, 0x43, false, XL2HB_O(CommentData), XL2HB_R(Orientation), XL2HB_O(MediaSource),     \
    XL2HB_O(MediaSize), XL2HB_O(CustomMediaSize), XL2HB_O(CustomMediaSizeUnits),                  \
    XL2HB_O(MediaType), XL2HB_O(SimplexPageMode), XL2HB_O(DuplexPageMode))                        \
  X(EndPage, 0x44, false, XL2HB_O(PageCopies))                                                    \
  X(Comment, 0x47, false, XL2HB_R(CommentData))                                                   \
  X(OpenDataSource, 0x48, false, XL2HB_R(SourceType), XL2HB_R(DataOrg))                           \
  X(CloseDataSource, 0x49, false)                                                                 \
  X(BeginFontHeader, 0x4F, false, XL2HB_R(FontName), XL2HB_R(FontFormat))                         \
  X(ReadFontHeader, 0x50, true, XL2HB_R(FontHeaderLength))                                        \
  X(EndFontHeader, 0x51, false)                                                                   \
  X(BeginChar, 0x52, false, XL2HB_R(FontName))                                                    \
  X(ReadChar, 0x53, true, XL2HB_R(CharCode), XL2HB_R(CharDataSize))                               \
  X(EndChar, 0x54, false)                                                                         \
  X(RemoveFont, 0x55, false, XL2HB_R(FontName))                                                   \
  X(BeginStream, 0x5B, false, XL2HB_O(CommentData), XL2HB_R(StreamName))                          \
  X(ReadStream, 0x5C, true, XL2HB_R(StreamDataLength))                                            \
  X(EndStream, 0x5D, false)                                                                       \
  X(ExecStream, 0x5E, false, XL2HB_O(CommentData), XL2HB_R(StreamName))                           \
  X(RemoveStream, 0x5F, false, XL2HB_O(CommentData), XL2HB_R(StreamName))                         \
  X(PopGS, 0x60, false)                                                                           \
  X(PushGS, 0x61, false)                                                                          \
  X(SetClipReplace, 0x62, false, XL2HB_R(ClipRegion))                                             \
  X(SetBrushSource, 0x63, false, XL2HB_O(RGBColor), XL2HB_O(GrayLevel), XL2HB_O(PatternSelectID), \
    XL2HB_O(PatternOrigin), XL2HB_O(NullBrush))                                                   \
  X(SetCharAngle, 0x64, false, XL2HB_R(CharAngle))                                                \
  X(SetCharScale, 0x65, false, XL2HB_R(CharScale))                                                \
  X(SetCharShear, 0x66, false, XL2HB_R(CharShear))                                                \
  X(SetClipIntersect, 0x67, false, XL2HB_R(ClipRegion))                                           \
  X(SetClipRectangle, 0x68, false, XL2HB_R(BoundingBox), XL2HB_R(ClipRegion))                     \
  X(SetClipToPage, 0x69, false)                                                                   \
  X(SetColorSpace, 0x6A, false, XL2HB_R(ColorSpace), XL2HB_O(PaletteDepth), XL2HB_O(PaletteData)) \
  X(SetCursor, 0x6B, false, XL2HB_R(Point))                                                       \
  X(SetFillMode, 0x6E, false, XL2HB_R(FillMode))                                                  \
  X(SetFont, 0x6F, false, XL2HB_R(FontName), XL2HB_O(CharSize), XL2HB_R(SymbolSet))               \
  X(SetLineDash, 0x70, false, XL2HB_O(LineDashStyle), XL2HB_O(DashOffset), XL2HB_O(SolidLine))    \
  X(SetLineCap, 0x71, false, XL2HB_R(LineCapStyle))                                               \
  X(SetLineJoin, 0x72, false, XL2HB_R(LineJoinStyle))                                             \
  X(SetMiterLimit, 0x73, false, XL2HB_R(MiterLength))                                             \
  X(SetPageDefaultCTM, 0x74, false)                                                               \
  X(SetPageOrigin, 0x75, false, XL2HB_R(PageOrigin))                                              \
  X(SetPageRotation, 0x76, false, XL2HB_R(PageAngle))                                             \
  X(SetPageScale, 0x77, false, XL2HB_R(PageScale))                                                \
  X(SetPatternTxMode, 0x78, false, XL2HB_R(TxMode))                                               \
  X(SetPenSource, 0x79, false, XL2HB_O(RGBColor), XL2HB_O(GrayLevel), XL2HB_O(PatternSelectID),   \
    XL2HB_O(PatternOrigin), XL2HB_O(NullPen))                                                     \
  X(SetPenWidth, 0x7A, false, XL2HB_R(PenWidth))                                                  \
  X(SetROP, 0x7B, false, XL2HB_R(ROP3))                                                           \
  X(SetSourceTxMode, 0x7C, false, XL2HB_R(TxMode))                                                \
  X(SetCharBoldValue, 0x7D, false, XL2HB_R(CharBoldValue))                                        \
  X(SetClipMode, 0x7F, false, XL2HB_R(ClipMode))                                                  \
  X(CloseSubPath, 0x84, false)                                                                    \
  X(NewPath, 0x85, false)                                                                         \
  X(PaintPath, 0x86, false)                                                                       \
  X(BezierPath, 0x93, true, XL2HB_R(NumberOfPoints), XL2HB_R(PointType))                          \
  X(BezierRelPath, 0x95, true, XL2HB_R(NumberOfPoints), XL2HB_R(PointType))                       \
  X(EllipsePath, 0x99, false, XL2HB_R(BoundingBox))                                               \
  X(LinePath, 0x9B, true, XL2HB_R(NumberOfPoints), XL2HB_R(PointType))                            \
  X(LineRelPath, 0x9D, true, XL2HB_R(NumberOfPoints), XL2HB_R(PointType))                         \
  X(Rectangle, 0xA0, false, XL2HB_R(BoundingBox))                                                 \
  X(RectanglePath, 0xA1, false, XL2HB_R(BoundingBox))                                             \
  X(Text, 0xA8, false, XL2HB_R(TextData), XL2HB_O(XSpacingData), XL2HB_O(YSpacingData))           \
  X(TextPath, 0xA9, false, XL2HB_R(TextData), XL2HB_O(XSpacingData), XL2HB_O(YSpacingData))       \
  X(BeginImage, 0xB0, false, XL2HB_R(ColorMapping), XL2HB_R(ColorDepth), XL2HB_R(SourceWidth),    \
    XL2HB_R(SourceHeight), XL2HB_R(DestinationSize), XL2HB_O(CommentData), XL2HB_O(PageCopies))   \
  X(ReadImage, 0xB1, true, XL2HB_R(StartLine), XL2HB_R(BlockHeight), XL2HB_R(CompressMode),       \
    XL2HB_O(PadBytesMultiple), XL2HB_O(CommentData))                                              \
  X(EndImage, 0xB2, false)                                                                        \
  X(BeginRastPattern, 0xB3, false, XL2HB_R(ColorMapping), XL2HB_R(ColorDepth),                    \
    XL2HB_R(SourceWidth), XL2HB_R(SourceHeight), XL2HB_R(DestinationSize),                        \
    XL2HB_R(PatternDefineID), XL2HB_R(PatternPersistence))                                        \
  X(ReadRastPattern, 0xB4, true, XL2HB_R(StartLine), XL2HB_R(BlockHeight), XL2HB_R(CompressMode)) \
  X(EndRastPattern, 0xB5, false)

// Enumerator values are the operator bytes; a new row in XL2HB_OPERATORS adds its enumerator and
// its kOperators entry at once.
enum class Op : BYTE {
#define XL2HB_X(name, byte, data, ...) name = byte,
  XL2HB_OPERATORS(XL2HB_X)
#undef XL2HB_X
};

// One attribute of an operator and whether the operator demands it. Its position within
// OperatorInfo::uses follows the list row.
struct AttrUse {
  Attr attr;
  bool required;
};

// Capacity of OperatorInfo::uses. The longest row listed, BeginPage, holds 9 entries, leaving room
// for 3 more before this bound limits a row.
inline constexpr size_t kMaxOperatorAttributes = 12;

// Only uses[0] through uses[useCount - 1] are meaningful; the remaining slots are
// value-initialized. Example: EndPage has useCount 1, with uses[0] = {PageCopies, optional}.
struct OperatorInfo {
  const char* name;  // null for bytes that are no operator
  BYTE byte;
  bool takesData;  // embedded data follows the operator
  // Number of filled uses entries; 0 for operators such as EndSession, PopGS or NewPath.
  BYTE useCount;
  std::array<AttrUse, kMaxOperatorAttributes> uses;
};

// ---------------------------------------------------------------------------
// The tables, built from the lists above: each entry at its own byte.

namespace detail {

// Entries in list order. The stringized row name makes name non-null for every listed type, which
// is how the byte-indexed tables and their checks tell used bytes from unused ones.
constexpr TypeInfo kTypeList[] = {
#define XL2HB_X(name, byte, shape, size, count) {#name, byte, Shape::shape, size, count},
    XL2HB_DATA_TYPES(XL2HB_X)
#undef XL2HB_X
};

// Same form for attributes: one entry per row, with the name stringized from the row.
constexpr AttributeInfo kAttributeList[] = {
#define XL2HB_X(name, id, types, range, nonzero) {#name, id, types, range, nonzero},
    XL2HB_ATTRIBUTES(XL2HB_X)
#undef XL2HB_X
};

// Copies the initializer list into the fixed uses array, counting entries into useCount. It runs
// at compile time because kOperatorList is constexpr.
constexpr OperatorInfo makeOperator(const char* name,
                                    BYTE byte,
                                    bool takesData,
                                    std::initializer_list<AttrUse> uses) {
  // useCount starts at 0 and uses is zero-filled; the loop below fills it from index 0 upward.
  OperatorInfo info{name, byte, takesData, 0, {}};
  for (const AttrUse& use : uses) {
    info.uses[info.useCount++] = use;
  }
  return info;
}

// One OperatorInfo per row; the variadic tail becomes the braced initializer list handed to
// makeOperator.
constexpr OperatorInfo kOperatorList[] = {
#define XL2HB_X(name, byte, data, ...) makeOperator(#name, byte, data, {__VA_ARGS__}),
    XL2HB_OPERATORS(XL2HB_X)
#undef XL2HB_X
};

// Scatters list entries into a 256-slot array at the byte read through the member pointer key
// (tag, id or byte). Slots no entry claims stay value-initialized with a null name. If two entries
// share a byte, the later one overwrites the earlier, which eachAtOwnByte then detects by
// counting.
template <typename Entry, size_t N>
constexpr std::array<Entry, 256> byByte(const Entry (&list)[N], BYTE Entry::*key) {
  std::array<Entry, 256> table{};
  for (const Entry& entry : list) {
    table[entry.*key] = entry;
  }
  return table;
}

}  // namespace detail

// Lookup by raw stream byte: kOperators[0x86].name is "PaintPath", while kOperators[0x00].name is
// null because no operator uses byte 0.
inline constexpr std::array<TypeInfo, 256> kTypes =
    detail::byByte(detail::kTypeList, &TypeInfo::tag);
// kAttributes[0xA1] is CharAngle with range 0..360, and kAttributes[0x01] is an empty slot.
inline constexpr std::array<AttributeInfo, 256> kAttributes =
    detail::byByte(detail::kAttributeList, &AttributeInfo::id);
inline constexpr std::array<OperatorInfo, 256> kOperators =
    detail::byByte(detail::kOperatorList, &OperatorInfo::byte);

// The enum value is the index. For an enumerator from the lists the entry is named; a value cast
// from any other byte reaches an empty entry with a null name.
constexpr const TypeInfo& typeInfo(Tag t) {
  return kTypes[static_cast<BYTE>(t)];
}
constexpr const AttributeInfo& attributeInfo(Attr a) {
  return kAttributes[static_cast<BYTE>(a)];
}
constexpr const OperatorInfo& operatorInfo(Op o) {
  return kOperators[static_cast<BYTE>(o)];
}

namespace detail {

// Passes when every named slot sits at the byte its own key holds and the named slots number
// exactly N, the list's length. The list argument is unnamed because only its length N is needed.
template <typename Entry, size_t N>
constexpr bool eachAtOwnByte(const std::array<Entry, 256>& table,
                             const Entry (&)[N],
                             BYTE Entry::*key) {
  // Counts slots with a non-null name; every list entry has one, so a complete table gives N.
  size_t named = 0;
  for (size_t b = 0; b < 256; ++b) {
    if (table[b].name != nullptr) {
      ++named;
      if (table[b].*key != b) {
        return false;
      }
    }
  }
  return named == N;  // fewer means two list entries claimed one byte
}

// Checks each attribute row: the type mask is nonempty, the range is not reversed, and every set
// bit names an existing data type. Example: MiterLength sets bits 0, 1 and 2, which must find
// UByte, UInt16 and UInt32 at kTypes[0xC0], [0xC1] and [0xC2].
constexpr bool attributeTypesDefined() {
  for (const AttributeInfo& a : kAttributeList) {
    if (a.types == 0 || a.range.low > a.range.high) {
      return false;
    }
    for (unsigned bit = 0; bit < 64; ++bit) {
      // Bit b stands for tag 0xC0 + b, the inverse of typeBit. Keeping b below 64 holds the index
      // within 0xC0..0xFF, inside the 256-entry table.
      if ((a.types >> bit & 1) != 0 && kTypes[0xC0 + bit].name == nullptr) {
        return false;
      }
    }
  }
  return true;
}

// Checks each operator row: every attribute it names has an entry in kAttributes, and none appears
// twice in the same row.
constexpr bool operatorUsesDefined() {
  for (const OperatorInfo& o : kOperatorList) {
    for (BYTE i = 0; i < o.useCount; ++i) {
      if (kAttributes[static_cast<BYTE>(o.uses[i].attr)].name == nullptr) {
        return false;
      }
      // Compares entry i against every earlier entry of the same row, so a repeat is caught
      // wherever it sits. Rows hold at most 12 entries, so the quadratic scan stays small.
      for (BYTE j = 0; j < i; ++j) {
        if (o.uses[j].attr == o.uses[i].attr) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace detail

// These run at compile time. Editing a list so that two rows share a byte, an attribute names an
// unknown type, or an operator names an unknown or repeated attribute stops the build instead of
// yielding a table with a missing or shadowed entry.
static_assert(detail::eachAtOwnByte(kTypes, detail::kTypeList, &TypeInfo::tag));
static_assert(detail::eachAtOwnByte(kAttributes, detail::kAttributeList, &AttributeInfo::id));
static_assert(detail::eachAtOwnByte(kOperators, detail::kOperatorList, &OperatorInfo::byte));
static_assert(detail::attributeTypesDefined(), "an attribute names a type that does not exist");
static_assert(detail::operatorUsesDefined(), "an operator names an unknown or repeated attribute");

// Whether `value` is an acceptable numeric component of attribute `a`.
constexpr bool componentInRange(Attr a, double value) {
  // Takes one component, so an XY or box value is checked by one call per component against the
  // attribute's single range.
  const AttributeInfo& info = attributeInfo(a);
  // Examples: CharAngle (0..360) accepts 360 and rejects 361, and CharBoldValue (0..1) rejects
  // 1.5. DestinationSize has no limit, but its nonzero flag rejects 0. A NaN fails both
  // comparisons and is rejected for every attribute.
  return value >= info.range.low && value <= info.range.high && !(info.nonzero && value == 0);
}

}  // namespace xl2hb
