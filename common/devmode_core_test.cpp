/*
 * Exercises devmode_core: the size-to-version table, the validation that rejects a private part
 * when any one check fails, and the version-tolerant copy, both from an older, shorter DEVMODE and
 * from a side that has no version.
 */
#include "common/devmode_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace xl {
namespace {

// Sets only the fields IsValidPrivate inspects. Everything else stays zero, so every text field is
// already terminated.
DriverDevmode ValidDevmode() {
  DriverDevmode d{};
  d.dm.dmSize = kPublicDevmodeSize;
  d.dm.dmDriverExtra = kPrivateDevmodeSize;
  d.dm.dmSpecVersion = kDevmodeSpecVersion;
  d.dm.dmDriverVersion = kDevmodeDriverVersion;
  std::memcpy(d.priv.signature, "PRIV", 4);
  d.priv.privateVersion = kPrivateVersion;
  std::memcpy(d.priv.jobTicket.endMarker, "EOSC", 4);
  return d;
}

// 156 is not in the size table, so its own 0x0300 is returned. Size 100 with version 0 gives 0,
// which is the case CopyDevmode refuses.
TEST(DevmodeCore, SpecVersionFollowsThePublicSize) {
  struct Case {
    WORD size;
    WORD ownVersion;
    WORD expected;
  } cases[] = {
      {188, 0, 0x0320}, {212, 0, 0x0400}, {220, 0, 0x0401}, {156, 0x0300, 0x0300}, {100, 0, 0}};
  for (const Case& c : cases) {
    DEVMODEW dm{};
    dm.dmSize = c.size;
    dm.dmSpecVersion = c.ownVersion;
    EXPECT_EQ(SpecVersionForSize(&dm), c.expected) << c.size;
  }
  EXPECT_EQ(SpecVersionForSize(nullptr), 0);
}

// Each case starts again from the valid copy and breaks exactly one check: an unterminated text
// field, the signature, the version, the end mark, or a dmDriverExtra one byte short.
TEST(DevmodeCore, ValidationRejectsTheWholePrivatePartOnAnyFailedCheck) {
  DriverDevmode good = ValidDevmode();
  EXPECT_TRUE(IsValidPrivate(&good.dm));

  DriverDevmode d = good;
  std::fill(std::begin(d.priv.macroName), std::end(d.priv.macroName), u'A');
  EXPECT_FALSE(IsValidPrivate(&d.dm)) << "macroName without a terminating zero";

  d = good;
  d.priv.jobTicket.idStampName[63] = u'x';
  std::fill(std::begin(d.priv.jobTicket.idStampName), std::end(d.priv.jobTicket.idStampName), u'x');
  EXPECT_FALSE(IsValidPrivate(&d.dm)) << "ID stamp name unterminated";

  d = good;
  std::fill(std::begin(d.priv.modelName), std::end(d.priv.modelName), 'K');
  EXPECT_FALSE(IsValidPrivate(&d.dm)) << "model name unterminated";

  d = good;
  d.priv.signature[0] = 'X';
  EXPECT_FALSE(IsValidPrivate(&d.dm));
  d = good;
  d.priv.privateVersion = 0x0101;
  EXPECT_FALSE(IsValidPrivate(&d.dm));
  d = good;
  d.priv.jobTicket.endMarker[3] = 0;
  EXPECT_FALSE(IsValidPrivate(&d.dm));
  d = good;
  d.dm.dmDriverExtra = kPrivateDevmodeSize - 1;
  EXPECT_FALSE(IsValidPrivate(&d.dm));
  EXPECT_FALSE(IsValidPrivate(nullptr));
}

TEST(DevmodeCore, CopyFromAnOldShortDevmodeKeepsTheTargetShape) {
  // A 188-byte public part (version 0x0320) with 36 private bytes.
  std::vector<BYTE> old(188 + 36, 0xAB);
  auto* src = reinterpret_cast<DEVMODEW*>(old.data());
  src->dmSize = 188;
  src->dmDriverExtra = 36;
  src->dmSpecVersion = 0x0320;
  src->dmDriverVersion = 0x0001;

  DriverDevmode target = ValidDevmode();
  // All 224 source bytes count as copied. The target still keeps its own dmSize, dmDriverExtra and
  // dmDriverVersion, and its spec version follows its 220-byte size.
  EXPECT_EQ(CopyDevmode(src, &target.dm), 188 + 36);
  EXPECT_EQ(target.dm.dmSize, 220);
  EXPECT_EQ(target.dm.dmDriverExtra, 3252);
  EXPECT_EQ(target.dm.dmSpecVersion, 0x0401);
  EXPECT_EQ(target.dm.dmDriverVersion, kDevmodeDriverVersion);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&target);
  // The public copy stops at the source's 188 bytes. The private bytes are placed at the target's
  // dmSize, 220, not at 188.
  EXPECT_EQ(bytes[187], 0xAB);
  EXPECT_EQ(bytes[188], 0) << "public bytes beyond the source's size stay";
  EXPECT_EQ(bytes[220], 0xAB);
  EXPECT_EQ(bytes[220 + 35], 0xAB);
  EXPECT_EQ(bytes[220 + 36], 0) << "private bytes beyond the source's 36 stay";
  // The end mark lies beyond the 36 copied private bytes, so it keeps the target's value.
  EXPECT_EQ(target.priv.jobTicket.endMarker[0], 0x45);
}

TEST(DevmodeCore, CopyRefusesASideWithoutAVersion) {
  DEVMODEW unknown{};
  unknown.dmSize = 100;  // unlisted size and no version of its own
  DriverDevmode target = ValidDevmode();
  DriverDevmode before = target;
  EXPECT_EQ(CopyDevmode(&unknown, &target.dm), -1);
  // A refused copy leaves every target byte unchanged. A null target also gives -1.
  EXPECT_EQ(std::memcmp(&before, &target, sizeof target), 0);
  EXPECT_EQ(CopyDevmode(&target.dm, nullptr), -1);
}

}  // namespace
}  // namespace xl
