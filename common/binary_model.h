// The binary model: a finished model description flattened into one block in
// which every link is an offset from the block start (little-endian). xlconfig
// keeps the block in a cache file beside the description ("BDD"); both driver
// libraries load it from there, or parse the description and build it.
//
// Links are resolved on access rather than turned into host addresses: a link
// that is zero, unaligned or does not leave room for its record inside the
// block reads as "none", so a damaged or foreign block can never be read past
// its end.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/model_description.h"

namespace model {

inline constexpr uint16_t kBinaryModelVersion = 3;
inline constexpr uint32_t kBinaryModelHeaderSize = 368;
inline constexpr uint32_t kMinimumFreeMemory = 102400;

struct BinaryCustomParam {
  uint32_t order;
  uint32_t type;
  int32_t minimum;
  int32_t maximum;
};

struct BinaryModelHeader {
  uint32_t blockSize;
  uint32_t dataFilePath;  // link to a wide text
  uint32_t nickName;
  uint16_t formatVersion;
  uint16_t crc;
  uint16_t protocols;
  uint16_t landscapeOrientation;
  uint16_t ttRasterizer;
  uint16_t languageEncoding;
  uint32_t freeMemory;
  uint32_t languageLevel;
  uint32_t password;
  uint32_t exitServer;
  uint32_t jobTimeout;
  uint32_t waitTimeout;
  uint32_t colorDevice;
  uint32_t printError;
  uint32_t customPageSize;
  uint32_t hwMarginsPresent;
  int32_t hwMargins[4];
  uint32_t customPageSizeInvocation;
  BinaryCustomParam customParams[5];
  int32_t maxMediaWidth;
  int32_t maxMediaHeight;
  uint16_t extensions;
  uint16_t resolutionKind;
  int32_t screenAngle;
  int32_t screenFreq;
  uint32_t jclBegin;
  uint32_t jclEnd;
  uint32_t jclToInterpreter;
  int32_t fileVersion;
  uint32_t printerCaps;
  uint32_t modelFeatures;
  uint32_t languageDll;
  uint32_t zero;
  uint32_t sleepMode;
  uint32_t memorySize;
  uint32_t macroSetting;
  uint32_t defaultFontSetting;
  uint32_t twoColor;
  uint32_t originalPrintProcessor;
  uint16_t documentFeatureCount;
  uint16_t printerFeatureCount;
  uint32_t firstFeature;
  uint32_t typedFeatures[kTypedFeatureCount];  // zero in the block; see TypedFeature
  uint32_t firstFont;
  uint32_t orderDependencies;
  uint32_t constraints;
};
static_assert(sizeof(BinaryModelHeader) == kBinaryModelHeaderSize);
static_assert(offsetof(BinaryModelHeader, formatVersion) == 12);
static_assert(offsetof(BinaryModelHeader, freeMemory) == 24);
static_assert(offsetof(BinaryModelHeader, hwMargins) == 64);
static_assert(offsetof(BinaryModelHeader, customParams) == 84);
static_assert(offsetof(BinaryModelHeader, maxMediaWidth) == 164);
static_assert(offsetof(BinaryModelHeader, extensions) == 172);
static_assert(offsetof(BinaryModelHeader, screenAngle) == 176);
static_assert(offsetof(BinaryModelHeader, jclBegin) == 184);
static_assert(offsetof(BinaryModelHeader, fileVersion) == 196);
static_assert(offsetof(BinaryModelHeader, zero) == 212);
static_assert(offsetof(BinaryModelHeader, sleepMode) == 216);
static_assert(offsetof(BinaryModelHeader, originalPrintProcessor) == 236);
static_assert(offsetof(BinaryModelHeader, documentFeatureCount) == 240);
static_assert(offsetof(BinaryModelHeader, firstFeature) == 244);
static_assert(offsetof(BinaryModelHeader, typedFeatures) == 248);
static_assert(offsetof(BinaryModelHeader, firstFont) == 356);
static_assert(offsetof(BinaryModelHeader, constraints) == 364);

struct BinaryFeature {
  uint32_t next;
  uint32_t name;
  uint32_t nameHash;
  uint32_t translation;
  uint32_t defaultValue;  // option index; for Resolution the default dpi
  uint32_t optionSize;
  uint16_t type;
  uint16_t flags;
  uint16_t uiKind;
  uint16_t index;  // within its group
  uint32_t printerSticky;
  uint32_t firstOption;
};
static_assert(sizeof(BinaryFeature) == 40);

struct BinaryOption {
  uint32_t next;
  uint32_t keyword;
  uint32_t keywordHash;
  uint32_t translation;
  uint32_t invocation;
};
static_assert(sizeof(BinaryOption) == 20);

struct BinaryPageSizeOption : BinaryOption {
  uint32_t pageSizeL;
  uint32_t pageRegion;
  int32_t width;
  int32_t height;
  int32_t area[6];
  int32_t areaL[6];
};
static_assert(sizeof(BinaryPageSizeOption) == 84);

struct BinaryInputSlotOption : BinaryOption {
  uint32_t requiresPageRegion;
};
static_assert(sizeof(BinaryInputSlotOption) == 24);

struct BinaryResolutionOption : BinaryOption {
  uint32_t jclResolution;
  uint32_t setResolution;
  int32_t screenAngle;
  int32_t screenFreq;
};
static_assert(sizeof(BinaryResolutionOption) == 36);

struct BinaryVmOption : BinaryOption {
  uint32_t memory;
};
static_assert(sizeof(BinaryVmOption) == 24);

struct BinaryFont {
  uint32_t next;
  uint32_t name;
  uint32_t nameHash;
  uint32_t value;
  uint16_t zero[2];
  uint16_t number;
  uint16_t padding;
};
static_assert(sizeof(BinaryFont) == 24);

struct BinaryOrderDependency {
  int16_t feature;
  uint16_t option;
  int32_t order;
  uint16_t section;
  uint16_t padding;
};
static_assert(sizeof(BinaryOrderDependency) == 12);

struct BinaryConstraint {
  int16_t feature1;
  int16_t option1;
  int16_t feature2;
  int16_t option2;
};
static_assert(sizeof(BinaryConstraint) == 8);

// A loaded or freshly built binary model. Features are numbered in block
// order: document features 0..D-1, then printer-sticky ones D..D+P-1; the
// constraint and order-dependency entries use these numbers.
class BinaryModel {
 public:
  // Takes a block (a copy of a cache file or a freshly built one) and checks
  // its structure; nothing when it is not a well-formed version 3 block.
  static std::unique_ptr<BinaryModel> FromBlock(std::vector<uint8_t> block);

  std::span<const uint8_t> Bytes() const { return {Data(), size_}; }
  const BinaryModelHeader& Header() const {
    return *reinterpret_cast<const BinaryModelHeader*>(Data());
  }

  // Texts; "" for a missing link.
  const char* Text(uint32_t link) const;
  std::basic_string<WCHAR> DataFilePath() const;

  size_t FeatureCount() const { return features_.size(); }
  size_t DocumentFeatureCount() const { return documentCount_; }
  size_t PrinterFeatureCount() const { return features_.size() - documentCount_; }
  const BinaryFeature* Feature(size_t number) const {
    return number < features_.size() ? features_[number] : nullptr;
  }
  // Number of a feature record of this model.
  int FeatureNumber(const BinaryFeature* f) const;
  const BinaryFeature* TypedFeature(int type) const;
  const BinaryFeature* FindFeature(std::string_view name) const;

  size_t OptionCount(const BinaryFeature* f) const;
  const BinaryOption* Option(const BinaryFeature* f, size_t index) const;
  // The option record as its typed layout, or nothing when the feature is of
  // another type.
  const BinaryPageSizeOption* PageSizeOption(const BinaryFeature* f, size_t index) const;
  const BinaryInputSlotOption* InputSlotOption(const BinaryFeature* f, size_t index) const;
  const BinaryResolutionOption* ResolutionOption(const BinaryFeature* f, size_t index) const;
  const BinaryVmOption* VmOption(const BinaryFeature* f, size_t index) const;

  std::span<const BinaryFont* const> Fonts() const { return fonts_; }
  std::span<const BinaryOrderDependency> OrderDependencies() const { return order_; }
  std::span<const BinaryConstraint> Constraints() const { return constraints_; }

 private:
  BinaryModel() = default;
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(storage_.data()); }
  bool Index();
  template <typename T>
  const T* At(uint32_t link) const;

  std::vector<uint32_t> storage_;  // the block, 4-byte aligned
  size_t size_ = 0;
  size_t documentCount_ = 0;
  std::vector<const BinaryFeature*> features_;
  // The first feature of each type, found when the block is loaded (the
  // block's own slots stay zero, as stored).
  const BinaryFeature* typed_[kTypedFeatureCount] = {};
  std::vector<std::vector<const BinaryOption*>> options_;
  std::vector<const BinaryFont*> fonts_;
  std::span<const BinaryOrderDependency> order_;
  std::span<const BinaryConstraint> constraints_;
};

// The block ends with a check record: the tag "BDDC" and a CRC-32 (IEEE
// 802.3, as zip and PNG use) of every byte before the tag, so that a cache
// damaged on disk is told from a current one even when its size field is
// intact. It lies inside the block size, after every record the header links.
inline constexpr uint32_t kModelCheckSize = 8;
inline constexpr uint8_t kModelCheckTag[4] = {'B', 'D', 'D', 'C'};
// CRC-32 of the bytes before a block's check record (the block must be at
// least kModelCheckSize bytes long).
uint32_t ModelBlockChecksum(std::span<const uint8_t> block);
// Whether a block ends with a check record that matches its contents.
bool ModelBlockCheckMatches(std::span<const uint8_t> block);
// Writes the check record into the last kModelCheckSize bytes of a block.
void SealModelBlock(std::span<uint8_t> block);

// Finishes the parsed model and builds its block (measure pass, then copy).
// Nothing when memory runs out.
std::unique_ptr<BinaryModel> BuildBinaryModel(ModelDescription& model);

// Cache file name: the description path with everything after its last point
// replaced by "BDD" (".BDD" appended when there is no point).
std::basic_string<WCHAR> ModelCachePath(std::basic_string_view<WCHAR> descriptionPath);

// Reads the file version of a description the quick way: the real number
// between the two double quotes after the first "FileVersion".
std::optional<int32_t> QuickFileVersion(std::span<const uint8_t> description);

// Which library loads: xlconfig checks the description's file version and
// writes the cache; xlrender only reads a cache that matches size, version
// and name.
enum class ModelLoader { kConfig, kRender };

// Decides whether cache bytes are usable for `descriptionPath` (their check
// record included), and turns them into a model. `fileVersion` is the description's (kConfig only).
std::unique_ptr<BinaryModel> ModelFromCache(std::vector<uint8_t> cache,
                                            std::basic_string_view<WCHAR> descriptionPath,
                                            ModelLoader loader,
                                            std::optional<int32_t> fileVersion);

// Loads the model of a description: from a current cache file, else by
// parsing the description (xlconfig then writes the cache, replacing any old
// one in one step). Nothing when neither works.
std::unique_ptr<BinaryModel> LoadModel(LPCWSTR descriptionPath, ModelLoader loader);
void FreeModel(std::unique_ptr<BinaryModel> model);

// ---- Queries -------------------------------------------------------------

// Number in the default option's value of a typed feature; 0 when absent.
int32_t DefaultOptionValue(const BinaryModel& m, int featureType);
// Default dpi (300 without a Resolution feature) and the dpi list test.
int32_t DefaultResolution(const BinaryModel& m);
bool HasResolution(const BinaryModel& m, int32_t dpi);
bool HasDuplex(const BinaryModel& m);
// DMBIN code of an input slot name, and of the default input slot (7 when none).
int16_t InputSlotBin(std::string_view slotName);
int16_t DefaultInputBin(const BinaryModel& m);
// One byte per document feature (255 for Resolution); one per printer-sticky
// feature. Each returns the number of features (bytes beyond `out` are not written).
size_t DefaultFeatureSelections(const BinaryModel& m, std::span<uint8_t> out);
size_t DefaultInstallableSelections(const BinaryModel& m, std::span<uint8_t> out);
// Option of a feature by keyword, with its index.
const BinaryOption* FindOption(const BinaryModel& m,
                               const BinaryFeature* f,
                               std::string_view keyword,
                               size_t* index = nullptr);
// The option's keyword is "None" or "False".
bool OptionIsOff(const BinaryModel& m, int feature, int option);
bool IsConstrained(const BinaryModel& m, int f1, int o1, int f2, int o2);
struct Conflict {
  int feature;
  int option;
};
// Tests option `option` of feature `feature` against the current selection of
// every other feature (documents first, then installable ones).
std::optional<Conflict> FindConflict(const BinaryModel& m,
                                     std::span<const uint8_t> selections,
                                     std::span<const uint8_t> installable,
                                     int feature,
                                     int option);
const char* DuplexModeName(int dmDuplex);

}  // namespace model
