/*
 * Splits job bytes into the items of `Parsed` using a Parser that switches between three modes.
 * PJL mode reads universal exits and `@PJL` lines until ENTER LANGUAGE. Header mode reads one
 * header line. XL mode reads operator data and goes back to PJL at a universal exit. In XL mode,
 * values and attribute identifiers build up as pending state until an operator byte claims them.
 * The first Fail stops everything. BeginStream, ReadStream and EndStream gather ReadStream data;
 * at EndStream a second Parser in recorded mode parses those bytes, and its offsets are then
 * mapped back to file positions.
 */
#include "job_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace xlinspect {
namespace {

constexpr char kUel[] = "\x1b%-12345X";
// This is the number of bytes compared from kUel; sizeof would also count the terminating null.
constexpr size_t kUelLength = 9;
constexpr char kHeaderPrefix[] = ") VORLANE XL2HB;";
// These caps bound how far a line is scanned for its line feed. A longer line is reported as
// lacking one.
constexpr size_t kMaxPjlLine = 4096;
constexpr size_t kMaxHeader = 256;

std::string Hex(unsigned v) {
  char buf[8];
  // The value is masked to one byte, so "0xFF" plus the null always fits in 8 chars.
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

bool IsWhitespace(uint8_t b) {
  return b == 0x00 || (b >= 0x09 && b <= 0x0D) || b == 0x20;
}

bool IsHpglParam(uint8_t b) {
  return (b >= '0' && b <= '9') || b == ',' || b == '.' || b == ';' || b == '-' || b == '+' ||
         b == ' ';
}

class Parser {
 public:
  // `data_` and `out_` are not owned and must outlive Run. `recorded` selects the rules for a
  // recorded stream's contents.
  Parser(Bytes data, Parsed* out, bool recorded) : data_(data), out_(out), recorded_(recorded) {}

  void Run() {
    // Recorded stream data starts with its own header rather than PJL.
    mode_ = recorded_ ? Mode::kHeader : Mode::kPjl;
    // Each handler either consumes at least one byte, or sets a fault, or switches mode before a
    // handler that consumes. This guarantees the loop ends.
    while (pos_ < data_.size() && !out_->fault) {
      switch (mode_) {
        case Mode::kPjl:
          Pjl();
          break;
        case Mode::kHeader:
          Header();
          break;
        case Mode::kXl:
          Xl();
          break;
      }
    }
    // Values or attributes left after the last byte have no operator to belong to.
    if (!out_->fault && (!pendingAttrs_.empty() || pendingValue_)) {
      Fail(pendingStart_, "attributes at the end of the data without an operator");
    }
    if (!out_->fault && streamOpen_) {
      Fail(stream_->beginOffset, "recorded stream \"" + stream_->name + "\" is never ended");
    }
  }

 private:
  enum class Mode { kPjl, kHeader, kXl };

  // Only the first fault is kept. Later calls, such as the end-of-data checks in Run, cannot
  // overwrite the earliest error.
  void Fail(size_t offset, std::string message) {
    if (!out_->fault) {
      out_->fault = Fault{offset, std::move(message)};
    }
  }
  size_t Left() const { return data_.size() - pos_; }
  bool StartsWith(const char* s, size_t n) const {
    return Left() >= n && std::memcmp(data_.data() + pos_, s, n) == 0;
  }

  void Pjl() {
    Item item;
    item.offset = pos_;
    if (StartsWith(kUel, kUelLength)) {
      item.kind = ItemKind::kUel;
      item.length = kUelLength;
      pos_ += kUelLength;
      out_->items.push_back(std::move(item));
      return;
    }
    if (!StartsWith("@PJL", 4)) {
      Fail(pos_, "expected a PJL line or a universal exit, found byte " + Hex(data_[pos_]));
      return;
    }
    size_t end = pos_;
    // A line of up to 4096 bytes followed by its LF is accepted. After 4096 bytes without a LF,
    // the line fails.
    while (end < data_.size() && data_[end] != '\n' && end - pos_ < kMaxPjlLine) {
      ++end;
    }
    if (end >= data_.size() || data_[end] != '\n') {
      Fail(pos_, "PJL line without a line feed");
      return;
    }
    std::string line(reinterpret_cast<const char*>(data_.data() + pos_), end - pos_);
    // A CR before the LF is dropped from the text but still counted in `length`.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    item.kind = ItemKind::kPjl;
    item.length = end + 1 - pos_;
    item.text = line;
    pos_ = end + 1;
    out_->items.push_back(std::move(item));
    // Any ENTER LANGUAGE line switches to header mode, whatever language it names.
    if (line.rfind("@PJL ENTER LANGUAGE", 0) == 0) {
      mode_ = Mode::kHeader;
    }
  }

  void Header() {
    const size_t n = std::strlen(kHeaderPrefix);
    if (!StartsWith(kHeaderPrefix, n)) {
      Fail(pos_, "expected the stream header \") VORLANE XL2HB;\"");
      return;
    }
    size_t end = pos_ + n;
    // The 256-byte cap counts from the start of the prefix.
    while (end < data_.size() && data_[end] != '\n' && end - pos_ < kMaxHeader) {
      ++end;
    }
    if (end >= data_.size() || data_[end] != '\n') {
      Fail(pos_, "stream header without a line feed");
      return;
    }
    Item item;
    item.kind = ItemKind::kHeader;
    item.offset = pos_;
    item.length = end + 1 - pos_;
    item.text.assign(reinterpret_cast<const char*>(data_.data() + pos_), end - pos_);
    out_->items.push_back(std::move(item));
    pos_ = end + 1;
    mode_ = Mode::kXl;
  }

  // Escapes and HP-GL/2 are recognised only between operators, when no value or attribute is
  // pending.
  bool Clean() const { return pendingAttrs_.empty() && !pendingValue_; }

  void Xl() {
    const uint8_t b = data_[pos_];
    // With pieces pending, an escape byte skips this branch and is judged by the tag and operator
    // checks below.
    if (b == 0x1B && Clean()) {
      if (recorded_) {
        Fail(pos_, "universal exit inside a recorded stream");
      } else if (!StartsWith(kUel, kUelLength)) {
        Fail(pos_, "escape byte that does not start a universal exit");
      } else {
        // The position does not move, so Pjl reads the same bytes as a UEL item.
        mode_ = Mode::kPjl;
      }
      return;
    }
    if (IsWhitespace(b)) {
      ++pos_;
      return;
    }
    // This check comes before the tag and operator tables, so a known mnemonic pair at an operator
    // boundary is always read as HP-GL/2.
    if (Clean() && Left() >= 2 &&
        IsHpglMnemonic(static_cast<char>(b), static_cast<char>(data_[pos_ + 1]))) {
      Hpgl();
      return;
    }
    if (xl::kTags[b].name) {
      if (pendingValue_) {
        Fail(pos_, "value at " + std::to_string(pendingValueOffset_) +
                       " is not followed by an attribute identifier");
        return;
      }
      if (pendingAttrs_.empty()) {
        // The first value of an attribute list marks where the operator's item starts.
        pendingStart_ = pos_;
      }
      pendingValueOffset_ = pos_;
      Value v;
      // On failure, ReadValue has already set the fault, which ends Run.
      if (ReadValue(&v)) {
        pendingValue_ = std::move(v);
      }
      return;
    }
    if (b == xl::kAttrTag) {
      if (!pendingValue_) {
        Fail(pos_, "attribute identifier without a value");
        return;
      }
      if (Left() < 2) {
        Fail(pos_, "attribute identifier cut short");
        return;
      }
      const uint8_t id = data_[pos_ + 1];
      if (!xl::kAttrs[id].name) {
        Fail(pos_ + 1, "unknown attribute " + Hex(id));
        return;
      }
      // The attribute's offset is that of its value's tag, not of the identifier byte.
      pendingAttrs_.push_back(Attribute{id, pendingValueOffset_, std::move(*pendingValue_)});
      pendingValue_.reset();
      pos_ += 2;
      return;
    }
    if (xl::kOps[b].name) {
      if (pendingValue_) {
        Fail(pos_, "value at " + std::to_string(pendingValueOffset_) +
                       " is not followed by an attribute identifier");
        return;
      }
      Operator op;
      op.code = b;
      op.offset = pos_;
      op.start = pendingAttrs_.empty() ? pos_ : pendingStart_;
      op.attrs = std::move(pendingAttrs_);
      // Clearing after the move leaves `pendingAttrs_` empty for sure before the next value
      // arrives.
      pendingAttrs_.clear();
      ++pos_;
      // The data tag must directly follow the operator byte; whitespace in between means the
      // operator has no data.
      if (pos_ < data_.size() && (data_[pos_] == xl::kData8Tag || data_[pos_] == xl::kData32Tag)) {
        if (op.info().data != xl::Data::kRequired) {
          Fail(pos_, "embedded data after " + OpName(b) + ", which takes none");
          return;
        }
        // The short form is a tag plus one length byte. The long form is a tag plus a 4-byte
        // little-endian length, so 1000 data bytes take 1005 bytes in total.
        const size_t prefix = data_[pos_] == xl::kData8Tag ? 2 : 5;
        if (Left() < prefix) {
          Fail(pos_, "embedded data length cut short");
          return;
        }
        const size_t n = prefix == 2 ? data_[pos_ + 1] : GetLe32(data_.data() + pos_ + 1);
        // No underflow is possible here, because Left() >= prefix was checked just above.
        if (Left() - prefix < n) {
          Fail(pos_, "embedded data of " + std::to_string(n) + " bytes runs past the end (" +
                         std::to_string(Left() - prefix) + " bytes left)");
          return;
        }
        op.hasData = true;
        op.dataOffset = pos_ + prefix;
        op.data = data_.subspan(pos_ + prefix, n);
        pos_ += prefix + n;
      } else if (op.info().data == xl::Data::kRequired) {
        Fail(pos_, OpName(b) + " at " + std::to_string(op.offset) +
                       " is not followed by its embedded data");
        return;
      }
      // Stream may fail or change `op.stream`, so the item is built only afterwards.
      Stream(op);
      if (out_->fault) {
        return;
      }
      Item item;
      item.kind = ItemKind::kOperator;
      item.offset = op.start;
      item.length = pos_ - op.start;
      item.op = std::move(op);
      out_->items.push_back(std::move(item));
      return;
    }
    Fail(pos_, "unknown byte " + Hex(b) + " in the XL2HB stream");
  }

  // Values. Array lengths and element data are checked against what is left
  // before anything is allocated.
  bool ReadValue(Value* v) {
    // Scalars have one element, pairs two and boxes four. Arrays read their count from a length
    // value that follows the tag.
    const size_t at = pos_;
    v->tag = data_[pos_++];
    const xl::TagInfo& t = v->info();
    size_t count = 1;
    if (t.shape == xl::Shape::kXY) {
      count = 2;
    } else if (t.shape == xl::Shape::kBox) {
      count = 4;
    } else if (t.shape == xl::Shape::kArray) {
      if (pos_ >= data_.size()) {
        Fail(at, "array length missing");
        return false;
      }
      v->lengthTag = data_[pos_];
      const uint8_t lt = v->lengthTag;
      if (lt != 0xC0 && lt != 0xC1 && lt != 0xC2) {
        Fail(pos_, "array length has type " + Hex(lt) + ", not an unsigned integer");
        return false;
      }
      // The length's own element size (1, 2 or 4 bytes) decides how it is read.
      const size_t lsize = xl::kTags[lt].elementSize;
      if (Left() < 1 + lsize) {
        Fail(at, "array length cut short");
        return false;
      }
      const uint8_t* p = data_.data() + pos_ + 1;
      count = lsize == 1 ? p[0] : lsize == 2 ? GetLe16(p) : GetLe32(p);
      pos_ += 1 + lsize;
    }
    const size_t bytes = count * t.elementSize;
    // This is checked before reserve or assign, so a length of 0xFFFFFFFF in a short file fails
    // without allocating anything.
    if (count > data_.size() || Left() < bytes) {
      Fail(at, std::string(t.name) + " value of " + std::to_string(count) +
                   " elements runs past the end");
      return false;
    }
    const uint8_t* p = data_.data() + pos_;
    // Tag 0xC8 keeps raw bytes for text(). All other tags are converted to doubles.
    if (v->tag == 0xC8) {
      v->bytes.assign(p, p + count);
    } else {
      v->numbers.reserve(count);
      for (size_t i = 0; i < count; ++i, p += t.elementSize) {
        double x;
        if (t.isReal) {
          x = GetLeFloat(p);
        } else if (t.elementSize == 1) {
          x = p[0];
        } else if (t.elementSize == 2) {
          x = t.isSigned ? static_cast<int16_t>(GetLe16(p)) : GetLe16(p);
        } else {
          x = GetLe32(p);
        }
        v->numbers.push_back(x);
      }
    }
    pos_ += bytes;
    return true;
  }

  // Takes consecutive mnemonic-and-parameter groups as one run and stops at the first pair that is
  // not a known mnemonic. "PU10,20;PD5;" is one run.
  void Hpgl() {
    const size_t start = pos_;
    while (Left() >= 2 &&
           IsHpglMnemonic(static_cast<char>(data_[pos_]), static_cast<char>(data_[pos_ + 1]))) {
      pos_ += 2;
      while (pos_ < data_.size() && IsHpglParam(data_[pos_])) {
        ++pos_;
      }
    }
    Item item;
    item.kind = ItemKind::kHpgl;
    item.offset = start;
    item.length = pos_ - start;
    item.text.assign(reinterpret_cast<const char*>(data_.data() + start), pos_ - start);
    out_->items.push_back(std::move(item));
  }

  // Recorded streams: between BeginStream and EndStream only ReadStream frames
  // may appear; their data is gathered and parsed as a stream of its own.
  void Stream(Operator& op) {
    // Any other operator inside a definition ends the parse, and this includes a second
    // BeginStream.
    if (streamOpen_ && op.code != xl::kReadStream && op.code != xl::kEndStream) {
      Fail(op.offset,
           OpName(op.code) + " inside the definition of recorded stream \"" + stream_->name + "\"");
      return;
    }
    if (op.code == xl::kBeginStream) {
      // A recorded stream cannot open another stream.
      if (recorded_) {
        Fail(op.offset, "BeginStream inside a recorded stream");
        return;
      }
      streamOpen_ = true;
      stream_ = std::make_unique<RecordedStream>();
      const Attribute* name = op.find(xl::kStreamName);
      stream_->name = name ? name->value.text() : std::string();
      stream_->beginOffset = op.offset;
    } else if (op.code == xl::kReadStream) {
      if (!streamOpen_) {
        Fail(op.offset, "ReadStream outside a stream definition");
        return;
      }
      if (stream_->bytes.size() + op.data.size() > data_.size()) {
        Fail(op.offset, "recorded stream larger than the job");
        return;
      }
      // Each chunk records where its data lands in `bytes` and where it sits in the file, for
      // fileOffset.
      stream_->chunks.emplace_back(stream_->bytes.size(), op.dataOffset);
      stream_->bytes.insert(stream_->bytes.end(), op.data.begin(), op.data.end());
    } else if (op.code == xl::kEndStream) {
      if (!streamOpen_) {
        Fail(op.offset, "EndStream without BeginStream");
        return;
      }
      streamOpen_ = false;
      stream_->endOffset = op.offset;
      RecordedStream* s = stream_.get();
      // The inner parser starts in header mode and rejects universal exits and BeginStream. Its
      // fault stays in `s->parsed` and does not stop the outer parse.
      Parser inner(s->bytes, &s->parsed, true);
      inner.Run();
      ToFileOffsets(*s, &s->parsed);
      // `op` is passed by reference, so the EndStream item carries this index for the dump.
      op.stream = static_cast<int>(out_->streams.size());
      out_->streams.push_back(std::move(stream_));
    }
  }

  static void ToFileOffsets(const RecordedStream& s, Parsed* p) {
    // Every offset field of every item is mapped, as well as the fault offset.
    auto map = [&](size_t& off) { off = s.fileOffset(off); };
    for (Item& item : p->items) {
      map(item.offset);
      map(item.op.offset);
      map(item.op.start);
      map(item.op.dataOffset);
      for (Attribute& a : item.op.attrs) {
        map(a.offset);
      }
    }
    if (p->fault) {
      map(p->fault->offset);
      // The stream name is added so the fault can be told apart from faults in the outer job.
      p->fault->message += " (in recorded stream \"" + s.name + "\")";
    }
  }

  Bytes data_;
  Parsed* out_;
  bool recorded_;
  Mode mode_ = Mode::kPjl;
  size_t pos_ = 0;
  std::vector<Attribute> pendingAttrs_;
  std::optional<Value> pendingValue_;
  size_t pendingStart_ = 0;
  size_t pendingValueOffset_ = 0;
  bool streamOpen_ = false;
  std::unique_ptr<RecordedStream> stream_;
};

}  // namespace

size_t RecordedStream::fileOffset(size_t streamPos) const {
  // Chunks are appended in increasing stream position, so a binary search finds the first chunk
  // that starts after `streamPos`. The chunk before it holds the byte. With chunks (0,100) and
  // (50,300), position 70 maps to 320.
  auto it = std::upper_bound(chunks.begin(), chunks.end(), streamPos,
                             [](size_t v, const auto& c) { return v < c.first; });
  if (it == chunks.begin()) {
    // A stream with no chunks maps every position to its BeginStream offset.
    return beginOffset;
  }
  --it;
  return it->second + (streamPos - it->first);
}

bool IsHpglMnemonic(char a, char b) {
  static constexpr const char* kKnown[] = {"PC", "PW", "SP", "FT", "RF", "SV", "PP", "FP", "IN",
                                           "PU", "PD", "PA", "PR", "LT", "WU", "NP", "TR", "CR"};
  // Linear search over the fixed list of known mnemonics.
  for (const char* m : kKnown) {
    if (m[0] == a && m[1] == b) {
      return true;
    }
  }
  return false;
}

std::string OpName(uint8_t code) {
  const char* n = xl::kOps[code].name;
  // Codes without a table name are printed as "operator 0x..", so unknown codes are still shown.
  return n ? n : "operator " + Hex(code);
}

std::string AttrName(uint8_t id) {
  const char* n = xl::kAttrs[id].name;
  return n ? n : "attribute " + Hex(id);
}

Parsed ParseJob(Bytes data) {
  Parsed p;
  // The top-level parse starts in PJL mode and may define recorded streams.
  Parser parser(data, &p, false);
  parser.Run();
  return p;
}

}  // namespace xlinspect
