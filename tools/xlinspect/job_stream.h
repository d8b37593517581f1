// Splits a job into its pieces: PJL lines and universal exits, the XL2HB
// stream header, operators with their attributes and embedded data, HP-GL/2
// command runs written between operators, and the recorded streams that
// ReadStream frames carry. The split is purely syntactic and stops at the
// first byte it cannot read, naming its offset; job_check and job_model give
// the pieces their meaning.
#pragma once

#include "bytes.h"
#include "xl_tables.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xlinspect {

struct Fault {
  size_t offset = 0;
  std::string message;
};

struct Value {
  uint8_t tag = 0;
  uint8_t lengthTag = 0;        // arrays: the tag of the length value
  std::vector<double> numbers;  // components or elements (not for ubyte arrays)
  std::vector<uint8_t> bytes;   // ubyte arrays

  const xl::TagInfo& info() const { return xl::kTags[tag]; }
  bool isArray() const { return info().shape == xl::Shape::kArray; }
  size_t count() const { return tag == 0xC8 ? bytes.size() : numbers.size(); }
  double number(size_t i = 0) const {
    if (tag == 0xC8) {
      return i < bytes.size() ? bytes[i] : 0;
    }
    return i < numbers.size() ? numbers[i] : 0;
  }
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

struct Attribute {
  uint8_t id = 0;
  size_t offset = 0;  // of the value's tag
  Value value;
};

struct Operator {
  uint8_t code = 0;
  size_t offset = 0;  // of the operator byte
  size_t start = 0;   // of its first attribute (or the operator byte)
  std::vector<Attribute> attrs;
  bool hasData = false;
  size_t dataOffset = 0;  // of the first data byte
  Bytes data;
  int stream = -1;  // EndStream: index of the recorded stream it closes

  const xl::OpInfo& info() const { return xl::kOps[code]; }
  const Attribute* find(uint8_t id) const {
    for (const auto& a : attrs) {
      if (a.id == id) {
        return &a;
      }
    }
    return nullptr;
  }
  double number(uint8_t id, double fallback = 0) const {
    const Attribute* a = find(id);
    return a ? a->value.number() : fallback;
  }
};

enum class ItemKind { kUel, kPjl, kHeader, kOperator, kHpgl };

struct Item {
  ItemKind kind = ItemKind::kOperator;
  size_t offset = 0;
  size_t length = 0;
  std::string text;  // PJL line (without its line end), header, HP-GL/2 run
  Operator op;
};

struct RecordedStream;

struct Parsed {
  std::vector<Item> items;
  std::vector<std::unique_ptr<RecordedStream>> streams;
  std::optional<Fault> fault;  // the first byte that could not be read; items stop there
};

// A stream recorded with BeginStream / ReadStream / EndStream. Its bytes are
// the concatenated ReadStream data; `parsed` holds its own pieces with file
// offsets.
struct RecordedStream {
  std::string name;
  size_t beginOffset = 0;
  size_t endOffset = 0;
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, size_t>> chunks;  // (stream position, file offset) of each chunk
  Parsed parsed;

  size_t fileOffset(size_t streamPos) const;
};

// The whole job: PJL around XL2HB.
Parsed ParseJob(Bytes data);

// Text of an HP-GL/2 mnemonic set the reader knows; other letters at an
// operator position are not taken for HP-GL/2.
bool IsHpglMnemonic(char a, char b);

std::string OpName(uint8_t code);
std::string AttrName(uint8_t id);

}  // namespace xlinspect
