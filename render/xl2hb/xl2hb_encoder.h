// The XL2HB stream encoder: small operations that each write one value, one
// attribute or one complete operator with its attributes, through an output
// sink (the device context's output channel), plus the cached setters that
// skip state the printer already has (GraphicsState).
//
// Every operation returns false when the sink refused bytes (and then stops
// at the piece that failed), or when a value is outside the range its
// attribute allows (and then writes nothing at all). All multi-byte values
// are little-endian, as the session declares.
#pragma once

#include <windows.h>

#include <span>

#include "render/xl2hb/xl2hb_check.h"
#include "render/xl2hb/xl2hb_state.h"
#include "render/xl2hb/xl2hb_tables.h"

namespace xl2hb {

// Where the encoder's bytes go. The output channel implements it.
class OutputSink {
 public:
  // Takes all `length` bytes or reports false.
  [[nodiscard]] virtual bool write(const BYTE* data, DWORD length) = 0;

 protected:
  ~OutputSink() = default;
};

// The stream header written after the PJL language switch and at the start
// of every recorded stream, without comment: ") VORLANE XL2HB;1;0" LF.
inline constexpr char kStreamHeaderText[] = ") VORLANE XL2HB;";
inline constexpr char kProtocolVersion[] = "1.0";

// The universal exit sequence that ends and starts every PJL job.
inline constexpr BYTE kUel[9] = {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'};

// Size of the framing the output channel puts before each chunk of a
// recorded stream: StreamDataLength n, ReadStream, 32-bit data length n.
inline constexpr DWORD kReadStreamFramingSize = 13;
void encodeReadStreamFraming(DWORD length, BYTE (&out)[kReadStreamFramingSize]);

// The "no flag" value of the stream operators' flag argument.
inline constexpr int kNoStreamFlag = 99;

// How clipping to the page is sent. With `asRectangle` (a device surface with
// several pages per sheet, or pages recorded as macros) the page is clipped
// with SetClipRectangle to (0, 0, width, height) in pixels and every clip
// rectangle is first limited to it; otherwise SetClipToPage is used.
struct PageClip {
  bool asRectangle;
  LONG width;
  LONG height;
};

class Encoder {
 public:
  // `check` follows the stream across encoders (the device context keeps
  // one, so that an operator may be assembled through several encoders);
  // without it the encoder follows its own output only.
  Encoder(OutputSink& sink, GraphicsState& state, OperatorCheck* check = nullptr)
      : sink_(sink), state_(state), check_(check != nullptr ? *check : ownCheck_) {}
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  GraphicsState& state() { return state_; }

  // ---- Primitives -------------------------------------------------------
  [[nodiscard]] bool writeOperator(Op op);
  [[nodiscard]] bool writeAttribute(Attr attr);
  [[nodiscard]] bool writeUByte(BYTE value);
  [[nodiscard]] bool writeUInt16(WORD value);
  [[nodiscard]] bool writeUInt32(DWORD value);
  [[nodiscard]] bool writeSInt16(SHORT value);
  [[nodiscard]] bool writeReal32(FLOAT value);
  // ubyte below 256, uint16 up to 0xFFFF, uint32 above.
  [[nodiscard]] bool writeUnsigned(DWORD value);
  // Arrays with the smallest length type that holds the element count.
  [[nodiscard]] bool writeUByteArray(std::span<const BYTE> bytes);
  [[nodiscard]] bool writeUInt16Array(std::span<const WORD> values);
  [[nodiscard]] bool writeUInt16Xy(WORD x, WORD y);
  [[nodiscard]] bool writeSInt16Xy(SHORT x, SHORT y);
  [[nodiscard]] bool writeReal32Xy(FLOAT x, FLOAT y);
  [[nodiscard]] bool writeSInt16Box(SHORT left, SHORT top, SHORT right, SHORT bottom);
  // Embedded data: the length prefix alone (0xFB and one byte up to 255,
  // else 0xFA and 32 bits), or prefix and data.
  [[nodiscard]] bool writeDataLength(DWORD length);
  [[nodiscard]] bool writeData(std::span<const BYTE> data);
  // Raw bytes; a length of 0 means up to the terminating zero byte.
  [[nodiscard]] bool writeRaw(const char* text, DWORD length = 0);
  [[nodiscard]] bool writeUel();
  // ") VORLANE XL2HB;1;0", then ";" and `comment` when one is given, then LF.
  [[nodiscard]] bool writeStreamHeader(const char* comment = nullptr);

  // ---- Attribute writers (range-checked; nothing is written outside) ----
  [[nodiscard]] bool orientation(BYTE value);
  [[nodiscard]] bool pageCopies(WORD value);
  [[nodiscard]] bool colorDepth(BYTE value);
  [[nodiscard]] bool blockHeight(WORD value);
  [[nodiscard]] bool colorMapping(BYTE value);
  [[nodiscard]] bool compressMode(BYTE value);
  [[nodiscard]] bool destinationSize(WORD width, WORD height);
  [[nodiscard]] bool sourceHeight(WORD value);
  [[nodiscard]] bool sourceWidth(WORD value);
  [[nodiscard]] bool startLine(WORD value);
  [[nodiscard]] bool padBytesMultiple(BYTE value);
  [[nodiscard]] bool charAngle(int degrees);
  [[nodiscard]] bool charCode(WORD code);
  // uint32 when `wide`, else uint16 (which must hold the size).
  [[nodiscard]] bool charDataSize(DWORD size, bool wide);
  [[nodiscard]] bool charScale(double x, double y);
  [[nodiscard]] bool charShear(double x, double y);
  [[nodiscard]] bool charSize(double size);
  [[nodiscard]] bool fontHeaderLength(WORD length);
  [[nodiscard]] bool fontName(std::span<const BYTE> name);  // uint16 length
  [[nodiscard]] bool fontFormat(BYTE format);
  [[nodiscard]] bool symbolSet(WORD symbolSet);
  // uint16 length up to 0xFFFF, uint32 above.
  [[nodiscard]] bool textData(std::span<const BYTE> codes);
  [[nodiscard]] bool textData(std::span<const WORD> codes);
  [[nodiscard]] bool xSpacingData(std::span<const SHORT> advances);  // uint16 length
  [[nodiscard]] bool ySpacingData(std::span<const SHORT> advances);  // uint16 length
  [[nodiscard]] bool charBoldValue(double value);
  // Attribute 0x81 with the system's own values: a uint16 array with uint16
  // length (wide text, image plane parameters), a uint16 (colour plane
  // number before ReadImage) and the ubyte flag of the stream operators.
  [[nodiscard]] bool vendorWords(std::span<const WORD> words);
  [[nodiscard]] bool vendorWord(WORD value);
  [[nodiscard]] bool vendorFlag(BYTE flag);

  // ---- Operators --------------------------------------------------------
  // Session: BeginSession (inch, 600 x 600), OpenDataSource (default source,
  // binary low byte first); and at the end CloseDataSource, EndSession.
  [[nodiscard]] bool beginSession();
  [[nodiscard]] bool openDataSource();
  [[nodiscard]] bool closeDataSource();
  [[nodiscard]] bool endSession();
  [[nodiscard]] bool startSession() { return beginSession() && openDataSource(); }
  [[nodiscard]] bool finishSession() { return closeDataSource() && endSession(); }

  [[nodiscard]] bool comment(std::span<const BYTE> text);
  // Stream operators; `flag` kNoStreamFlag (99) leaves the flag out.
  [[nodiscard]] bool beginStream(int flag, std::span<const BYTE> name);
  [[nodiscard]] bool endStream();
  [[nodiscard]] bool execStream(int flag, std::span<const BYTE> name);
  [[nodiscard]] bool removeStream(int flag, std::span<const BYTE> name);

  [[nodiscard]] bool popGS();
  [[nodiscard]] bool pushGS();

  // Clipping. Clip state: SetClipRectangle sets kClipRectangle, the other
  // clip operators kClipReplaced, the page clip kClipNone.
  [[nodiscard]] bool setClipReplace(BYTE region);
  [[nodiscard]] bool setClipIntersect(BYTE region);
  // Skipped when the same rectangle is already the clip. Coordinates beyond
  // the 16-bit range are clamped to it.
  [[nodiscard]] bool setClipRectangle(LONG left,
                                      LONG top,
                                      LONG right,
                                      LONG bottom,
                                      const PageClip& page);
  [[nodiscard]] bool clipToPage(const PageClip& page);
  [[nodiscard]] bool setClipMode(BYTE mode);

  // Brush and pen; cached by the whole record, except pattern sources.
  [[nodiscard]] bool setBrushSource(const SourceRecord& source);
  [[nodiscard]] bool setPenSource(const SourceRecord& source);

  // Text state, written in this order before a text run: a scale change
  // invalidates the shear, a shear change the angle.
  [[nodiscard]] bool setCharScale(double x, double y);
  [[nodiscard]] bool setCharBoldValue(double value);
  [[nodiscard]] bool setCharShear(double x, double y);
  [[nodiscard]] bool setCharAngle(int degrees);
  // The four text-state setters in their required order.
  [[nodiscard]] bool setTextState(double scaleX,
                                  double scaleY,
                                  double bold,
                                  double shearX,
                                  double shearY,
                                  int angle) {
    return setCharScale(scaleX, scaleY) && setCharBoldValue(bold) && setCharShear(shearX, shearY) &&
           setCharAngle(angle);
  }
  // Cached by name, size and symbol set; CharSize is left out for size 0.
  [[nodiscard]] bool setFont(std::span<const BYTE> name, FLOAT size, WORD symbolSet);

  // Colour space alone (cached), or with a palette (always written): grey
  // palettes (space 1) are one byte an entry; other palettes are given as
  // 4-byte entries of which the first 3 bytes are sent.
  [[nodiscard]] bool setColorSpace(BYTE space);
  [[nodiscard]] bool setColorSpace(BYTE space, std::span<const BYTE> palette);

  [[nodiscard]] bool setCursor(SHORT x, SHORT y);
  [[nodiscard]] bool setFillMode(BYTE mode);
  [[nodiscard]] bool setLineDash(const LineDash& dash);
  [[nodiscard]] bool setLineCap(BYTE cap);
  [[nodiscard]] bool setLineJoin(BYTE join);
  [[nodiscard]] bool setMiterLimit(WORD limit);
  [[nodiscard]] bool setPenWidth(WORD width);
  [[nodiscard]] bool setPageDefaultCTM();
  // Offsets beyond the 16-bit range go out as several SetPageOrigin steps.
  [[nodiscard]] bool setPageOrigin(LONG x, LONG y);
  // Taken modulo 360 (0..359); nothing is written for 0.
  [[nodiscard]] bool setPageRotation(int degrees);
  [[nodiscard]] bool setPageScale(FLOAT x, FLOAT y);
  [[nodiscard]] bool setPatternTxMode(BYTE mode);
  [[nodiscard]] bool setSourceTxMode(BYTE mode);
  [[nodiscard]] bool setROP(BYTE rop3);

  [[nodiscard]] bool closeSubPath();
  [[nodiscard]] bool newPath();
  [[nodiscard]] bool paintPath();
  // BezierPath, BezierRelPath, LinePath or LineRelPath with NumberOfPoints
  // and PointType; the caller then writes the points as embedded data.
  [[nodiscard]] bool pathPoints(Op op, DWORD count, BYTE pointType);
  [[nodiscard]] bool ellipsePath(SHORT left, SHORT top, SHORT right, SHORT bottom);
  [[nodiscard]] bool rectangle(SHORT left, SHORT top, SHORT right, SHORT bottom);
  [[nodiscard]] bool rectanglePath(SHORT left, SHORT top, SHORT right, SHORT bottom);

  // Soft fonts: a font header (BeginFontHeader with FontName and FontFormat,
  // ReadFontHeader with FontHeaderLength and the header as embedded data,
  // EndFontHeader), glyphs (BeginChar, then per glyph ReadChar with CharCode,
  // CharDataSize and the glyph as embedded data, EndChar) and RemoveFont.
  [[nodiscard]] bool beginFontHeader(std::span<const BYTE> name, BYTE format);
  [[nodiscard]] bool readFontHeader(std::span<const BYTE> header);  // at most 0xFFFF bytes
  [[nodiscard]] bool endFontHeader();
  [[nodiscard]] bool beginChar(std::span<const BYTE> name);
  // CharDataSize as uint32 when `wide`, else uint16 (which must hold it).
  [[nodiscard]] bool readChar(WORD code, std::span<const BYTE> data, bool wide);
  [[nodiscard]] bool endChar();
  [[nodiscard]] bool removeFont(std::span<const BYTE> name);
  // Text or TextPath with TextData and, when given, XSpacingData and
  // YSpacingData (each as long as the codes).
  [[nodiscard]] bool text(Op op,
                          std::span<const BYTE> codes,
                          std::span<const SHORT> x,
                          std::span<const SHORT> y);
  [[nodiscard]] bool text(Op op,
                          std::span<const WORD> codes,
                          std::span<const SHORT> x,
                          std::span<const SHORT> y);

  [[nodiscard]] bool beginRastPattern(BYTE colorMapping,
                                      BYTE colorDepth,
                                      WORD sourceWidth,
                                      WORD sourceHeight,
                                      WORD destinationWidth,
                                      WORD destinationHeight,
                                      SHORT patternId,
                                      BYTE persistence);
  // The caller then writes the block as embedded data.
  [[nodiscard]] bool readRastPattern(WORD startLine, WORD blockHeight, BYTE compressMode);
  [[nodiscard]] bool endRastPattern();

 private:
  [[nodiscard]] bool emit(const BYTE* bytes, DWORD length);
  [[nodiscard]] bool emitScalar(Tag tag, DWORD bits, BYTE size, double value);
  [[nodiscard]] bool writeArray(Tag tag,
                                Tag lengthTag,
                                const BYTE* elements,
                                DWORD count,
                                BYTE elementSize);
  [[nodiscard]] bool attributeValue(Attr attr, BYTE value);
  [[nodiscard]] bool attributeValue(Attr attr, WORD value);
  [[nodiscard]] bool streamOperator(Op op, int flag, std::span<const BYTE> name);
  [[nodiscard]] bool writeSource(Op op,
                                 Attr nullAttr,
                                 const SourceRecord& source,
                                 SourceRecord& cached);
  [[nodiscard]] bool boxOperator(Op op, SHORT left, SHORT top, SHORT right, SHORT bottom);
  [[nodiscard]] bool cachedByte(Op op, Attr attr, BYTE value, BYTE& cached);
  [[nodiscard]] bool textTail(Op op, std::span<const SHORT> x, std::span<const SHORT> y);

  OutputSink& sink_;
  GraphicsState& state_;
  OperatorCheck ownCheck_;
  OperatorCheck& check_;
};

}  // namespace xl2hb
