#include "render/vector/path_writer.h"

#include <gtest/gtest.h>

namespace xl::vector {
namespace {

// The sixteen operations of pattern and destination.
constexpr BYTE kPatternDestinationOps[16] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                             0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};

// One bit of a ROP3 result with pattern bit p and destination bit d (the
// source, black, is 0 and these operations do not read it).
int Apply(BYTE rop, int p, int d) {
  return rop >> (p * 4 + d) & 1;
}

// The pattern bit a pass paints with, at a pixel whose mask bit is `m` and
// whose brush colour bit is `c`.
int PassPattern(const Pass& pass, int m, int c) {
  switch (pass.form) {
    case Pass::Form::kMask:
      return m;  // mask set: white
    case Pass::Form::kColourCode: {
      const BYTE digit = m ? pass.setDigit : pass.clearDigit;
      return digit == 0x0 ? 0 : digit == 0x5 ? 1 - c : digit == 0xF ? 1 : c;
    }
    default:
      return c;
  }
}

// For every pair of different operations and every pixel (mask bit,
// foreground and background colour bits, destination bit), the passes
// leave F's result where the brush's mask is set and B's where it is clear.
TEST(RasterOperationPassesTest, EveryPairDrawsForegroundAndBackground) {
  for (BYTE f : kPatternDestinationOps) {
    for (BYTE b : kPatternDestinationOps) {
      if (f == b) {
        continue;
      }
      const PassPlan plan = PlanPasses(f, b, false, true, true);
      ASSERT_GT(plan.count, 0) << std::hex << int(f) << " " << int(b);
      EXPECT_FALSE(plan.transparent);
      for (int m = 0; m < 2; ++m) {
        for (int fg = 0; fg < 2; ++fg) {
          for (int bg = 0; bg < 2; ++bg) {
            for (int d0 = 0; d0 < 2; ++d0) {
              const int c = m ? fg : bg;
              int d = d0;
              for (BYTE i = 0; i < plan.count; ++i) {
                d = Apply(plan.passes[i].rop, PassPattern(plan.passes[i], m, c), d);
              }
              const int want = m ? Apply(f, fg, d0) : Apply(b, bg, d0);
              EXPECT_EQ(d, want) << std::hex << "F " << int(f) << " B " << int(b) << " mask " << m
                                 << " colour " << c << " destination " << d0;
            }
          }
        }
      }
    }
  }
}

TEST(RasterOperationPassesTest, SimpleMixesTakeOnePass) {
  struct Case {
    BYTE f, b;
    bool anyPattern, anyMasked, decoration;
    BYTE count;
    BYTE rop;
    bool transparent;
  };
  const Case cases[] = {
      {0xAA, 0xAA, false, false, false, 0, 0, false},    // leaves the page: nothing
      {0xF0, 0xF0, false, true, false, 1, 0xF0, false},  // F = B
      {0xF0, 0xAA, false, true, false, 1, 0xF0, true},   // transparent hatch
      {0xF0, 0xAA, true, false, false, 1, 0xF0, false},  // unmasked pattern: F everywhere
      {0xF0, 0x0F, false, false, true, 1, 0x0F, true},   // decoration: B, transparent
  };
  for (const Case& c : cases) {
    const PassPlan plan = PlanPasses(c.f, c.b, c.decoration, c.anyPattern, c.anyMasked);
    ASSERT_EQ(plan.count, c.count) << std::hex << int(c.f) << " " << int(c.b);
    if (c.count != 0) {
      EXPECT_EQ(plan.passes[0].rop, c.rop);
      EXPECT_EQ(plan.passes[0].form, Pass::Form::kPlain);
      EXPECT_EQ(plan.transparent, c.transparent);
    }
  }
}

TEST(RasterOperationPassesTest, MixCodesMapToTheirOperations) {
  EXPECT_EQ(MixRop(0x0D), 0xF0);  // copy pen
  EXPECT_EQ(MixRop(0x01), 0x00);  // black
  EXPECT_EQ(MixRop(0x10), 0xFF);  // white: the code's low four bits
  EXPECT_EQ(MixRop(0x0B), 0xAA);  // no operation
  EXPECT_EQ(MixRop(0x07), 0x5A);  // xor pen
}

}  // namespace
}  // namespace xl::vector
