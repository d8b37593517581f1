// The encoder's XL2HB tables and the inspector's own, written apart from the
// same format description, held against each other byte by byte: a wrong
// byte, type, range or operator attribute in one of them shows up here instead
// of being shared by the writer and the reader that checks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "render/xl2hb/xl2hb_tables.h"
#include "tools/xlinspect/xl_tables.h"

namespace {

namespace enc = xl2hb;
namespace ins = xlinspect::xl;

std::string Hex(size_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02zX", b);
  return text;
}

// The encoder's type set (one bit per tag byte) in the inspector's bits.
uint16_t InspectorTypes(enc::TypeMask mask) {
  uint16_t types = 0;
  for (size_t tag = 0xC0; tag < 0x100; ++tag) {
    if ((mask >> (tag - 0xC0)) & 1) {
      types |= ins::kTags[tag].bit;
    }
  }
  return types;
}

// Both tables spell "no limit" as a huge number, each its own.
bool SameBound(double a, double b) {
  const bool openA = std::fabs(a) >= 1e30;
  const bool openB = std::fabs(b) >= 1e30;
  return openA == openB && (openA ? (a < 0) == (b < 0) : a == b);
}

TEST(FormatTables, DataTypesAgree) {
  for (size_t b = 0; b < 256; ++b) {
    const enc::TypeInfo& e = enc::kTypes[b];
    const ins::TagInfo& i = ins::kTags[b];
    ASSERT_EQ(e.name != nullptr, i.name != nullptr) << Hex(b);
    if (e.name == nullptr) {
      continue;
    }
    EXPECT_EQ(e.elementSize, i.elementSize) << Hex(b);
    ins::Shape shape = ins::Shape::kScalar;
    if (e.shape == enc::Shape::Array) {
      shape = ins::Shape::kArray;
    } else if (e.shape == enc::Shape::Fixed) {
      shape = e.elementCount == 4 ? ins::Shape::kBox : ins::Shape::kXY;
    }
    EXPECT_EQ(shape, i.shape) << Hex(b);
  }
  EXPECT_EQ(enc::kAttributeTag, ins::kAttrTag);
  EXPECT_EQ(enc::kDataLength8, ins::kData8Tag);
  EXPECT_EQ(enc::kDataLength32, ins::kData32Tag);
}

TEST(FormatTables, AttributesAgree) {
  for (size_t b = 0; b < 256; ++b) {
    const enc::AttributeInfo& e = enc::kAttributes[b];
    const ins::AttrInfo& i = ins::kAttrs[b];
    ASSERT_EQ(e.name != nullptr, i.name != nullptr) << Hex(b);
    if (e.name == nullptr) {
      continue;
    }
    EXPECT_EQ(InspectorTypes(e.types), i.types) << Hex(b) << " " << e.name;
    // The encoder states a range only where a caller's number could leave it
    // (its typed writers keep enumerations in range); where it does, the
    // inspector's is the same, and a component the encoder keeps nonzero is
    // one the inspector requires to be at least 1.
    const bool stated = std::fabs(e.range.low) < 1e30 || std::fabs(e.range.high) < 1e30;
    if (stated) {
      EXPECT_TRUE(SameBound(e.range.low, i.min)) << Hex(b) << " " << e.name << " low";
      EXPECT_TRUE(SameBound(e.range.high, i.max)) << Hex(b) << " " << e.name << " high";
    }
    if (e.nonzero) {
      EXPECT_EQ(i.min, 1) << Hex(b) << " " << e.name;
    }
  }
}

TEST(FormatTables, OperatorsAgree) {
  for (size_t b = 0; b < 256; ++b) {
    const enc::OperatorInfo& e = enc::kOperators[b];
    const ins::OpInfo& i = ins::kOps[b];
    ASSERT_EQ(e.name != nullptr, i.name != nullptr) << Hex(b);
    if (e.name == nullptr) {
      continue;
    }
    EXPECT_STREQ(e.name, i.name) << Hex(b);
    EXPECT_EQ(e.takesData, i.data == ins::Data::kRequired) << e.name;
    // The same attributes; what the reader requires the writer always
    // writes, and the writer may insist on more than the format needs (it
    // writes CompressMode on every ReadImage, which the reader may default).
    std::set<int> encoder, inspector;
    for (size_t k = 0; k < e.useCount; ++k) {
      encoder.insert(static_cast<int>(e.uses[k].attr));
    }
    for (int k = 0; k < i.count; ++k) {
      inspector.insert(i.attrs[k].id);
      if (i.attrs[k].required) {
        const auto* use = std::find_if(
            e.uses.begin(), e.uses.begin() + e.useCount,
            [&](const enc::AttrUse& u) { return static_cast<int>(u.attr) == i.attrs[k].id; });
        EXPECT_TRUE(use != e.uses.begin() + e.useCount && use->required)
            << e.name << " attribute " << Hex(i.attrs[k].id) << " is required by the inspector";
      }
    }
    EXPECT_EQ(encoder, inspector) << e.name;
  }
}

}  // namespace
