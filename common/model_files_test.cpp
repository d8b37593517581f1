#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "common/binary_model.h"
#include "common/model_machine_fixture.h"
#include "common/shared_model.h"

namespace model {
namespace {

class ModelFiles : public ModelMachineTest {
 protected:
  void SetUp() override {
    ModelMachineTest::SetUp();
    std::filesystem::create_directories(root_ / "c" / "models");
    shipped_ = Slurp(resources_ / "KQ5800.PPD");
    ASSERT_FALSE(shipped_.empty());
  }

  static std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Put(const std::u16string& windowsPath, const std::string& bytes) {
    std::ofstream(Host(windowsPath), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Get(const std::u16string& windowsPath) { return Slurp(Host(windowsPath)); }

  std::string shipped_;
  const std::u16string kPath = u"C:\\models\\KQ5800.PPD";
  const std::u16string kCache = u"C:\\models\\KQ5800.BDD";
};

TEST_F(ModelFiles, ShippedDescriptionParsesWhole) {
  Put(kPath, shipped_);
  auto d = ParseModelDescription(kPath.c_str());
  ASSERT_NE(d, nullptr);
  for (const DroppedStatement& s : d->dropped) {
    ADD_FAILURE() << "line " << s.line << " " << s.keyword << ": " << s.reason;
  }
  EXPECT_EQ(d->fonts.size(), 72u);
  auto m = BuildBinaryModel(*d);
  ASSERT_NE(m, nullptr);
  // Everything the rest of the driver reads from the model is there.
  for (int type = 0; type < kTypedFeatureCount; ++type) {
    EXPECT_NE(m->TypedFeature(type), nullptr) << kTypedFeatures[type].name;
  }
  const BinaryModelHeader& h = m->Header();
  EXPECT_EQ(std::string(m->Text(h.nickName)), "Xeo kq5800");
  EXPECT_EQ(h.printerCaps & 0x8866, 0x8864u);  // copies up to 999, page protect, error print, tray
  EXPECT_EQ(ListItem(m->Text(h.sleepMode), 2), 15);
  EXPECT_EQ(h.colorDevice, 1u);
  EXPECT_EQ(DefaultResolution(*m), 600);
  EXPECT_TRUE(HasResolution(*m, 1200));
  EXPECT_TRUE(HasDuplex(*m));
  EXPECT_EQ(DefaultInputBin(*m), 7);
  EXPECT_EQ(DefaultOptionValue(*m, kFeatureCMPMODE), 3);
  for (const BinaryConstraint& c : m->Constraints()) {
    EXPECT_GE(c.feature1, 0) << "a constraint names an unknown feature or option";
  }
  for (const BinaryOrderDependency& o : m->OrderDependencies()) {
    EXPECT_GE(o.feature, 0);
  }
  // Papers and page sizes list the same keywords in the same order.
  const BinaryFeature* paper = m->TypedFeature(kFeaturePaper);
  const BinaryFeature* size = m->TypedFeature(kFeaturePageSize);
  ASSERT_EQ(m->OptionCount(paper), m->OptionCount(size));
  for (size_t i = 0; i < m->OptionCount(paper); ++i) {
    EXPECT_STREQ(m->Text(m->Option(paper, i)->keyword), m->Text(m->Option(size, i)->keyword));
  }
}

TEST_F(ModelFiles, ConfigWritesTheCacheAndRenderReadsIt) {
  Put(kPath, shipped_);
  auto built = LoadModel(kPath.c_str(), ModelLoader::kConfig);
  ASSERT_NE(built, nullptr);
  std::string cache = Get(kCache);
  ASSERT_EQ(cache.size(), built->Bytes().size());
  EXPECT_EQ(0, std::memcmp(cache.data(), built->Bytes().data(), cache.size()));
  EXPECT_EQ(built->DataFilePath(), kPath);

  // The renderer needs only the cache.
  std::filesystem::remove(Host(kPath));
  auto loaded = LoadModel(kPath.c_str(), ModelLoader::kRender);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->FeatureCount(), built->FeatureCount());
  EXPECT_EQ(loaded->Header().crc, built->Header().crc);
  EXPECT_EQ(loaded->TypedFeature(kFeatureVMOption), loaded->Feature(loaded->FeatureCount() - 1));
  // xlconfig needs both files.
  EXPECT_EQ(LoadModel(kPath.c_str(), ModelLoader::kConfig), nullptr);
  // Nothing at all: no model.
  std::filesystem::remove(Host(kCache));
  EXPECT_EQ(LoadModel(kPath.c_str(), ModelLoader::kRender), nullptr);
  EXPECT_EQ(LoadModel(nullptr, ModelLoader::kRender), nullptr);
}

TEST_F(ModelFiles, FileVersionChangeRebuildsOnlyForConfig) {
  Put(kPath, shipped_);
  ASSERT_NE(LoadModel(kPath.c_str(), ModelLoader::kConfig), nullptr);
  std::string changed = shipped_;
  size_t at = changed.find("*FileVersion: \"1.10\"");
  ASSERT_NE(at, std::string::npos);
  changed.replace(at, 20, "*FileVersion: \"1.20\"");
  Put(kPath, changed);

  auto render = LoadModel(kPath.c_str(), ModelLoader::kRender);
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(render->Header().fileVersion, 282);  // still the old cache
  auto config = LoadModel(kPath.c_str(), ModelLoader::kConfig);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->Header().fileVersion, 307);
  EXPECT_NE(config->Header().crc, render->Header().crc);
  auto again = LoadModel(kPath.c_str(), ModelLoader::kRender);
  EXPECT_EQ(again->Header().fileVersion, 307);  // the cache was rewritten
}

TEST_F(ModelFiles, ForeignOrShortCachesAreRebuilt) {
  Put(kPath, shipped_);
  const std::u16string other = u"C:\\models\\OTHER.PPD";
  Put(other, shipped_);
  ASSERT_NE(LoadModel(other.c_str(), ModelLoader::kConfig), nullptr);
  // OTHER's cache copied over KQ5800's: its stored path names another file.
  Put(kCache, Get(u"C:\\models\\OTHER.BDD"));
  auto m = LoadModel(kPath.c_str(), ModelLoader::kRender);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->DataFilePath(), kPath);
  EXPECT_EQ(Get(kCache), Get(u"C:\\models\\OTHER.BDD"));  // xlrender never writes the cache

  // Short, truncated and garbage caches are never used.
  for (std::string bad : {std::string(384, '\0'), Get(u"C:\\models\\OTHER.BDD").substr(0, 1000),
                          std::string(5000, '\xff')}) {
    Put(kCache, bad);
    auto r = LoadModel(kPath.c_str(), ModelLoader::kRender);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->DataFilePath(), kPath);
    auto c = LoadModel(kPath.c_str(), ModelLoader::kConfig);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Get(kCache).size(), c->Bytes().size());
  }
}

// A cache damaged on disk with its size field intact (a flipped bit in a
// text, a count, a link) fails its check record and is rebuilt from the
// description by xlconfig; the renderer parses the description instead.
TEST_F(ModelFiles, DamagedCachesFailTheirCheckAndAreRebuilt) {
  Put(kPath, shipped_);
  auto built = LoadModel(kPath.c_str(), ModelLoader::kConfig);
  ASSERT_NE(built, nullptr);
  const std::string good = Get(kCache);
  ASSERT_TRUE(ModelBlockCheckMatches(
      std::span(reinterpret_cast<const uint8_t*>(good.data()), good.size())));
  const BinaryModelHeader& h = built->Header();
  const size_t flips[] = {8,  // nick-name link
                          h.nickName + 2,
                          h.constraints,
                          good.size() / 2,
                          good.size() - kModelCheckSize - 1,
                          good.size() - 1};
  for (size_t at : flips) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x10);
    Put(kCache, bad);
    auto r = LoadModel(kPath.c_str(), ModelLoader::kRender);
    ASSERT_NE(r, nullptr) << at;
    EXPECT_EQ(r->Bytes().size(), good.size()) << at;
    EXPECT_EQ(0, std::memcmp(r->Bytes().data(), good.data(), good.size())) << at;
    EXPECT_EQ(Get(kCache), bad) << at;  // xlrender never writes the cache
    auto c = LoadModel(kPath.c_str(), ModelLoader::kConfig);
    ASSERT_NE(c, nullptr) << at;
    EXPECT_EQ(Get(kCache), good) << at;
  }
  // The check is over the block as stored: the renderer takes a cache whose
  // check matches, even with no description beside it.
  std::filesystem::remove(Host(kPath));
  EXPECT_NE(LoadModel(kPath.c_str(), ModelLoader::kRender), nullptr);
}

// A description that parses without the keywords the driver needs is
// refused (no model, no cache written) instead of giving an empty model.
TEST_F(ModelFiles, DescriptionsWithoutRequiredKeywordsAreRefused) {
  const std::string all =
      "*PPD-Adobe: \"4.3\"\n*FileVersion: \"1.00\"\n*NickName: \"Small\"\n"
      "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n*PageSize A4: \"9\"\n"
      "*CloseUI: *PageSize\n*OpenUI *InputSlot: PickOne\n"
      "*DefaultInputSlot: Auto\n*InputSlot Auto: \"7\"\n*CloseUI: *InputSlot\n"
      "*OpenUI *Resolution: PickOne\n*DefaultResolution: 600dpi\n"
      "*Resolution 600dpi: \"600\"\n*CloseUI: *Resolution\n";
  struct Case {
    std::string text;
    std::vector<std::string> missing;
  } cases[] = {
      {all, {}},
      {"", {"*FileVersion", "*NickName", "*PageSize", "*InputSlot", "*Resolution"}},
      {"\x01", {"*FileVersion", "*NickName", "*PageSize", "*InputSlot", "*Resolution"}},
      {std::string(4096, '\0'),
       {"*FileVersion", "*NickName", "*PageSize", "*InputSlot", "*Resolution"}},
      {all.substr(0, all.find("*OpenUI *InputSlot")), {"*InputSlot", "*Resolution"}},
      {all.substr(all.find("*NickName")), {"*FileVersion"}},
  };
  for (const Case& c : cases) {
    auto d = ParseModelDescriptionText(
        std::span(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), kPath);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(MissingRequiredKeywords(*d), c.missing) << c.text.substr(0, 40);
    std::filesystem::remove(Host(kCache));
    Put(kPath, c.text);
    for (ModelLoader loader : {ModelLoader::kConfig, ModelLoader::kRender}) {
      auto m = LoadModel(kPath.c_str(), loader);
      EXPECT_EQ(m != nullptr, c.missing.empty()) << c.text.substr(0, 40);
    }
    EXPECT_EQ(std::filesystem::exists(Host(kCache)), c.missing.empty());
  }
}

TEST_F(ModelFiles, SharedModelIsReusedWhileInUse) {
  InstallPrinter();
  BinaryModel* a = AcquireModel(printer_, true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->FeatureCount(), 31u);
  BinaryModel* b = AcquireModel(printer_, true);
  EXPECT_EQ(a, b);
  // Not shareable: a private copy, freed on release.
  BinaryModel* c = AcquireModel(printer_, false);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a);
  ReleaseModel(c);
  ReleaseModel(b);
  ReleaseModel(a);
  // Unused now: a new load replaces the shared model.
  BinaryModel* d = AcquireModel(printer_, false);
  BinaryModel* e = AcquireModel(printer_, true);
  EXPECT_EQ(d, e);
  ReleaseModel(e);
  ReleaseModel(d);
  DropSharedModel();
  EXPECT_EQ(AcquireModel(nullptr, true), nullptr);
}

}  // namespace
}  // namespace model
