#include "common/binary_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace model {
namespace {

// A small model: two document features with a constraint between them, one
// Resolution feature, and two installable features whose defaults conflict.
constexpr char kFixture[] = R"M(*FileVersion: "1.20"
*NickName: "Fixture"
*FreeVM: "50000"
*CustomPageSize True: "custom"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize Letter: "letter"
*PageSize A4/A4 Sheet: "a4"
*PageSize Odd: "odd"
*PageSize Zero: "zero"
*CloseUI: *PageSize
*PaperDimension Letter: "612 792"
*ImageableArea Letter: "12 12 700 780 900 10"
*PaperDimension A4: "595 842"
*ImageableArea A4: "600 600 500 500"
*ImageableAreaL A4: "10 10 585 832"
*PaperDimension Odd: "0 842"
*ImageableArea Odd: "1 2 3 4"
*OpenUI *Resolution: PickOne
*DefaultResolution: 1200dpi
*Resolution 600dpi: "600"
*Resolution 1200dpi: "1200"
*CloseUI: *Resolution
*OpenUI *Duplex: PickOne
*DefaultDuplex: None
*Duplex None: ""
*Duplex DuplexNoTumble: "2"
*CloseUI: *Duplex
*OpenUI *MediaType: PickOne
*DefaultMediaType: Plain
*MediaType Plain: "0"
*MediaType Transparency: "5"
*CloseUI: *MediaType
*OpenUI *InputSlot: PickOne
*DefaultInputSlot: MPTray
*InputSlot AutoSelect: "7"
*InputSlot MPTray: "258"
*CloseUI: *InputSlot
*OpenGroup: InstallableOptions
*OpenUI *Option1/Lower Tray: Boolean
*DefaultOption1: True
*Option1 False: "0"
*Option1 True: "1"
*CloseUI: *Option1
*OpenUI *Option2/Duplex Unit: PickOne
*DefaultOption2: Fast
*Option2 None: "0"
*Option2 Fast: "1"
*Option2 Slow: "2"
*CloseUI: *Option2
*CloseGroup: InstallableOptions
*InstalledMemory 64MB: "67108864"
*Font Arial: Standard "(1)" Standard ROM
*OrderDependency: 30 AnySetup *MediaType Transparency
*OrderDependency: 40 AnySetup *Unknown
*UIConstraints: *MediaType Transparency *Duplex
*UIConstraints: *Option2 Fast *Option1 True
*UIConstraints: *Option2 Slow *Option1
)M";

std::unique_ptr<BinaryModel> Build(std::string_view text,
                                   std::u16string_view path = u"C:\\d\\KQ.PPD") {
  auto d = ParseModelDescriptionText(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), path);
  EXPECT_NE(d, nullptr);
  EXPECT_TRUE(d->dropped.empty()) << d->dropped[0].line << " " << d->dropped[0].reason;
  auto m = BuildBinaryModel(*d);
  EXPECT_NE(m, nullptr);
  return m;
}

std::vector<uint8_t> CopyOf(const BinaryModel& m) {
  return {m.Bytes().begin(), m.Bytes().end()};
}

TEST(BinaryModelTest, HeaderAndRecords) {
  auto m = Build(kFixture);
  const BinaryModelHeader& h = m->Header();
  EXPECT_EQ(h.blockSize, m->Bytes().size());
  EXPECT_EQ(h.blockSize % 4, 0u);
  EXPECT_EQ(h.formatVersion, 3);
  EXPECT_EQ(h.fileVersion, 307);
  EXPECT_EQ(h.freeMemory, 102400u);  // raised to the minimum
  EXPECT_EQ(h.customPageSize, 0u);   // no maximum media size given
  EXPECT_EQ(std::string(m->Text(h.nickName)), "Fixture");
  EXPECT_EQ(m->DataFilePath(), u"C:\\d\\KQ.PPD");
  EXPECT_EQ(h.documentFeatureCount, 5);
  EXPECT_EQ(h.printerFeatureCount, 3);

  // Stored bytes are little-endian at the fixed header offsets.
  const uint8_t* b = m->Bytes().data();
  EXPECT_EQ(b[12] | (b[13] << 8), 3);
  EXPECT_EQ(b[240] | (b[241] << 8), 5);
  for (size_t i = 248; i < 356; ++i) {
    ASSERT_EQ(b[i], 0) << "typed-feature slots are stored as zero";
  }

  const BinaryFeature* res = m->TypedFeature(kFeatureResolution);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->defaultValue, 1200u);
  EXPECT_EQ(res->optionSize, 36u);
  const BinaryFeature* vm = m->TypedFeature(kFeatureVMOption);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(m->VmOption(vm, 0)->memory, 67108864u);
  EXPECT_EQ(vm->printerSticky, 1u);
  const BinaryFeature* o1 = m->FindFeature("Option1");
  EXPECT_EQ(std::string(m->Text(o1->translation)), "Lower Tray");
  EXPECT_EQ(o1->index, 0);
  EXPECT_EQ(m->FeatureNumber(o1), 5);
  ASSERT_EQ(m->Fonts().size(), 1u);
  EXPECT_EQ(m->Fonts()[0]->number, 53);

  ASSERT_EQ(m->OrderDependencies().size(), 2u);
  EXPECT_EQ(m->OrderDependencies()[0].feature,
            m->FeatureNumber(m->TypedFeature(kFeatureMediaType)));
  EXPECT_EQ(m->OrderDependencies()[0].option, 1);
  EXPECT_EQ(m->OrderDependencies()[0].order, 30 * 256);
  EXPECT_EQ(m->OrderDependencies()[1].feature, -1);
  ASSERT_EQ(m->Constraints().size(), 3u);
}

TEST(BinaryModelTest, PageSizesAreNormalised) {
  auto m = Build(kFixture);
  const BinaryFeature* ps = m->TypedFeature(kFeaturePageSize);
  struct Case {
    size_t option;
    int32_t width, height;
    int32_t area[6];
  } cases[] = {
      // Upper right limited to the sheet; the fifth value exceeds the width.
      {0, 612 * 256, 792 * 256, {12 * 256, 12 * 256, 612 * 256, 780 * 256, 0, 10 * 256}},
      // Lower left not below and left of upper right: (0, 0, urx, height).
      {1, 595 * 256, 842 * 256, {0, 0, 500 * 256, 842 * 256, 0, 0}},
      // Zero width zeroes both dimensions, the area collapses with them.
      {2, 0, 0, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const BinaryPageSizeOption* o = m->PageSizeOption(ps, c.option);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->width, c.width) << c.option;
    EXPECT_EQ(o->height, c.height) << c.option;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(o->area[i], c.area[i]) << c.option << " value " << i;
    }
  }
  EXPECT_EQ(m->PageSizeOption(ps, 1)->areaL[2], 585 * 256);
  EXPECT_EQ(std::string(m->Text(m->Option(ps, 1)->translation)), "A4 Sheet");
}

TEST(BinaryModelTest, Queries) {
  auto m = Build(kFixture);
  EXPECT_EQ(DefaultResolution(*m), 1200);
  EXPECT_TRUE(HasResolution(*m, 600));
  EXPECT_FALSE(HasResolution(*m, 300));
  EXPECT_TRUE(HasDuplex(*m));
  EXPECT_EQ(DefaultInputBin(*m), 258);
  EXPECT_EQ(DefaultOptionValue(*m, kFeatureInputSlot), 258);
  EXPECT_EQ(DefaultOptionValue(*m, kFeatureTonerSaveMode), 0);  // absent
  EXPECT_STREQ(DuplexModeName(3), "DuplexTumble");
  EXPECT_STREQ(DuplexModeName(2), "DuplexNoTumble");
  EXPECT_STREQ(DuplexModeName(1), "None");

  size_t index = 99;
  const BinaryFeature* media = m->TypedFeature(kFeatureMediaType);
  EXPECT_NE(FindOption(*m, media, "Transparency", &index), nullptr);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(FindOption(*m, media, "Gloss"), nullptr);

  int mediaNo = m->FeatureNumber(media);
  int duplexNo = m->FeatureNumber(m->TypedFeature(kFeatureDuplex));
  EXPECT_TRUE(OptionIsOff(*m, duplexNo, 0));
  // "Any option" in a constraint does not match an off option.
  EXPECT_TRUE(IsConstrained(*m, mediaNo, 1, duplexNo, 1));
  EXPECT_FALSE(IsConstrained(*m, mediaNo, 1, duplexNo, 0));
  EXPECT_FALSE(IsConstrained(*m, mediaNo, 0, duplexNo, 1));

  std::vector<uint8_t> sel(m->DocumentFeatureCount()), inst(m->PrinterFeatureCount());
  EXPECT_EQ(DefaultFeatureSelections(*m, sel), 5u);
  EXPECT_EQ(sel[static_cast<size_t>(m->FeatureNumber(m->TypedFeature(kFeatureResolution)))], 255);
  sel[static_cast<size_t>(duplexNo)] = 1;
  auto c = FindConflict(*m, sel, inst, mediaNo, 1);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->feature, duplexNo);
  EXPECT_EQ(c->option, 1);
  EXPECT_FALSE(FindConflict(*m, sel, inst, mediaNo, 0).has_value());
}

TEST(BinaryModelTest, InstallableDefaultsAvoidConflicts) {
  // Option1 defaults to True; Option2's default Fast is constrained by it, and
  // Slow by any Option1 choice that is not off, so None is taken.
  auto m = Build(kFixture);
  std::vector<uint8_t> inst(m->PrinterFeatureCount(), 0xEE);
  EXPECT_EQ(DefaultInstallableSelections(*m, inst), 3u);
  EXPECT_EQ(inst, (std::vector<uint8_t>{1, 0, 0}));

  // When every option of B conflicts with A's choice, A is moved to its first
  // option that releases the conflict.
  auto strict = Build(R"(*OpenGroup: InstallableOptions
*OpenUI *A: PickOne
*DefaultA: On
*A On: "1"
*A Off2: "0"
*CloseUI: *A
*OpenUI *B: PickOne
*B X: "1"
*B Y: "2"
*CloseUI: *B
*CloseGroup: InstallableOptions
*UIConstraints: *B X *A On
*UIConstraints: *B Y *A On
)");
  std::vector<uint8_t> s(2, 0xEE);
  DefaultInstallableSelections(*strict, s);
  EXPECT_EQ(s, (std::vector<uint8_t>{1, 0}));
}

TEST(BinaryModelTest, CacheRules) {
  auto m = Build(kFixture);
  const std::u16string path = u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\kq.ppd";
  const int32_t version = m->Header().fileVersion;

  EXPECT_NE(ModelFromCache(CopyOf(*m), path, ModelLoader::kConfig, version), nullptr);
  EXPECT_NE(ModelFromCache(CopyOf(*m), path, ModelLoader::kRender, std::nullopt), nullptr);
  // A changed file version makes only xlconfig rebuild; so does a description
  // without one.
  EXPECT_EQ(ModelFromCache(CopyOf(*m), path, ModelLoader::kConfig, version + 1), nullptr);
  EXPECT_EQ(ModelFromCache(CopyOf(*m), path, ModelLoader::kConfig, std::nullopt), nullptr);
  EXPECT_NE(ModelFromCache(CopyOf(*m), path, ModelLoader::kRender, version + 1), nullptr);
  // Another description's cache in the same folder.
  EXPECT_EQ(ModelFromCache(CopyOf(*m), u"C:\\d\\OTHER.PPD", ModelLoader::kRender, {}), nullptr);

  auto damaged = [&](auto edit) {
    std::vector<uint8_t> b = CopyOf(*m);
    edit(b);
    return ModelFromCache(std::move(b), path, ModelLoader::kRender, {});
  };
  EXPECT_EQ(damaged([](auto& b) { b.resize(384); }), nullptr);
  EXPECT_EQ(damaged([](auto& b) { b.pop_back(); }), nullptr);
  EXPECT_EQ(damaged([](auto& b) { b[12] = 2; }), nullptr);
  // A link pointing backwards (a cycle) or out of the block.
  EXPECT_EQ(damaged([](auto& b) { std::memcpy(&b[244], "\x04\0\0\0", 4); }), nullptr);
  EXPECT_EQ(damaged([](auto& b) { std::memcpy(&b[244], "\x00\x00\x00\x7f", 4); }), nullptr);
  EXPECT_EQ(damaged([](auto& b) { std::memcpy(&b[364], "\xfc\xff\xff\xff", 4); }), nullptr);

  // A tiny description still gives a block above the minimum cache size
  // only when it holds enough; any block is accepted by FromBlock itself.
  EXPECT_NE(BinaryModel::FromBlock(CopyOf(*m)), nullptr);
}

TEST(BinaryModelTest, CachePathReplacesTheExtension) {
  EXPECT_EQ(ModelCachePath(u"C:\\a\\KQ5800.PPD"), u"C:\\a\\KQ5800.BDD");
  EXPECT_EQ(ModelCachePath(u"C:\\a.b\\KQ5800"), u"C:\\a.b\\KQ5800.BDD");
  EXPECT_EQ(ModelCachePath(u"C:\\a\\x.y.ppd"), u"C:\\a\\x.y.BDD");
  EXPECT_EQ(
      QuickFileVersion(std::span(reinterpret_cast<const uint8_t*>("*FileVersion: \"2.5\""), 19)),
      640);
  EXPECT_EQ(QuickFileVersion(std::span(reinterpret_cast<const uint8_t*>("*FileVersion: 2"), 15)),
            std::nullopt);
}

}  // namespace
}  // namespace model
