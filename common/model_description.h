// The model description: a keyword file that describes one printer model (its
// papers, trays, resolutions, option groups, constraints and model-wide
// values). ParseModelDescription turns the text into a ModelDescription tree;
// binary_model.h flattens a finished tree into the block both driver libraries
// read. Lengths are points in fixed point with 8 fraction bits.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/model_keywords.h"

namespace model {

inline constexpr size_t kMaxModelNameLength = 40;  // keyword, option and translation
inline constexpr uint8_t kNoOption = 255;

struct ModelOption {
  std::string keyword;
  uint32_t keywordHash = 0;
  std::string translation;
  bool hasTranslation = false;
  std::string invocation;
  bool hasInvocation = false;
  // PageSize
  std::string pageRegion;
  bool hasPageRegion = false;
  std::string pageSizeL;
  bool hasPageSizeL = false;
  int32_t width = 0;
  int32_t height = 0;
  int32_t area[6] = {};
  int32_t areaL[6] = {};
  // InputSlot: needs a page region (starts set)
  bool requiresPageRegion = true;
  // Resolution
  std::string jclResolution;
  bool hasJclResolution = false;
  std::string setResolution;
  bool hasSetResolution = false;
  int32_t resScreenAngle = 0;
  int32_t resScreenFreq = 0;
  // VMOption
  uint32_t memory = 0;
};

// Feature flags.
inline constexpr uint16_t kFeatureRequiresRegionTrue = 0x0001;   // RequiresPageRegion All: True
inline constexpr uint16_t kFeatureRequiresRegionFalse = 0x0002;  // RequiresPageRegion All: False
inline constexpr uint16_t kFeatureJcl = 0x0004;                  // opened with JCLOpenUI

// UI kinds of OpenUI.
inline constexpr uint16_t kUiBoolean = 0;
inline constexpr uint16_t kUiPickOne = 1;
inline constexpr uint16_t kUiPickMany = 2;

struct ModelFeature {
  std::string name;
  uint32_t nameHash = 0;
  std::string translation;
  bool hasTranslation = false;
  std::string defaultKeyword;
  bool hasDefault = false;
  // Set when the model is finished: default option index (for Resolution the
  // default dpi) and the index within its group.
  uint32_t defaultValue = 0;
  uint16_t index = 0;
  int type = kUntypedFeature;
  uint16_t flags = 0;
  uint16_t uiKind = kUiPickOne;
  bool printerSticky = false;
  std::deque<ModelOption> options;

  ModelOption* FindOption(std::string_view keyword);
  const ModelOption* FindOption(std::string_view keyword) const;
  int OptionIndex(std::string_view keyword) const;  // -1 when absent
};

struct ModelFont {
  std::string name;
  std::string value;
  uint16_t number = 0;  // 1..72
};

// Order-dependency sections.
inline constexpr uint16_t kSectionExitServer = 1;
inline constexpr uint16_t kSectionProlog = 2;
inline constexpr uint16_t kSectionDocumentSetup = 4;
inline constexpr uint16_t kSectionPageSetup = 8;
inline constexpr uint16_t kSectionJCLSetup = 16;
inline constexpr uint16_t kSectionAnySetup = 32;

struct ModelOrderDependency {
  std::string feature;
  std::string option;  // empty: none
  int32_t order = 0;
  uint16_t section = 0;
  // Resolved when the model is finished.
  int16_t featureIndex = -1;
  uint16_t optionIndex = kNoOption;
};

struct ModelConstraint {
  std::string feature1, option1, feature2, option2;  // empty option: any
  int16_t f1 = -1;
  int16_t o1 = kNoOption;
  int16_t f2 = -1;
  int16_t o2 = kNoOption;
};

struct CustomSizeParam {
  uint32_t order = 0;
  uint32_t type = 0;  // 1 int, 2 real, 3 points
  int32_t minimum = 0;
  int32_t maximum = 0;
};

// Model-wide values, with their defaults.
struct ModelHeader {
  std::basic_string<WCHAR> dataFilePath;
  std::string nickName;
  uint16_t crc = 0;
  uint16_t protocols = 0;
  uint16_t landscapeOrientation = 0;
  uint16_t ttRasterizer = 0;
  uint16_t languageEncoding = 0;
  uint32_t freeVM = 0;
  uint32_t languageLevel = 1;
  std::string password;
  std::string exitServer;
  uint32_t jobTimeout = 0;
  uint32_t waitTimeout = 240;
  uint32_t colorDevice = 1;
  uint32_t printError = 0;
  uint32_t customPageSize = 0;
  std::string customPageSizeInvocation;
  uint32_t hwMarginsPresent = 0;
  int32_t hwMargins[4] = {};
  CustomSizeParam customParams[5];
  int32_t maxMediaWidth = 0;
  int32_t maxMediaHeight = 0;
  bool maxMediaGiven = false;
  uint16_t extensions = 0;
  uint16_t resolutionKind = 0;
  int32_t screenAngle = 45 * 256;
  int32_t screenFreq = 60 * 256;
  std::string jclBegin;
  std::string jclToInterpreter;
  std::string jclEnd;
  int32_t fileVersion = 0;
  uint32_t printerCaps = 0;
  uint32_t modelFeatures = 0;
  uint32_t languageDll = 0;
  std::string sleepMode;
  std::string memorySize;
  uint32_t macroSetting = 0;
  uint32_t defaultFontSetting = 0;
  uint32_t twoColor = 0;
  uint32_t originalPrintProcessor = 0;
};

// A statement the parser dropped, for diagnostics.
struct DroppedStatement {
  uint32_t line = 0;
  std::string keyword;
  std::string reason;
};

struct ModelDescription {
  ModelHeader header;
  std::deque<ModelFeature> features;  // file order until finished, then documents first
  std::vector<ModelFont> fonts;
  std::vector<ModelOrderDependency> orderDependencies;
  std::vector<ModelConstraint> constraints;
  std::vector<DroppedStatement> dropped;
  bool finished = false;

  ModelFeature* FindFeature(std::string_view name);
  const ModelFeature* FindFeature(std::string_view name) const;
  int FeatureIndex(std::string_view name) const;  // position in `features`, -1 when absent
};

// Parses a model description held in memory. `path` is recorded as the data
// file path. Returns nothing when memory runs out.
std::unique_ptr<ModelDescription> ParseModelDescriptionText(std::span<const uint8_t> text,
                                                            std::basic_string_view<WCHAR> path);

// Reads and parses the file at `path`; nothing when it cannot be read.
std::unique_ptr<ModelDescription> ParseModelDescription(LPCWSTR path);

// What a model must state for the driver to print with it: its file version
// (which also keeps the binary cache current), its name, and the PageSize,
// InputSlot and Resolution features with at least one option each. Returns
// the missing keywords as written in the file ("*FileVersion", "*PageSize"),
// empty when none is missing. An empty, cut-off or foreign file misses them.
std::vector<std::string> MissingRequiredKeywords(const ModelDescription& model);

// Releases a parsed model (also done by the unique_ptr).
void FreeModelDescription(std::unique_ptr<ModelDescription> model);

// Finishes the tree: InputSlot page-region flags, feature order (document
// features first), default indices, Resolution default dpi, order
// dependencies and constraints resolved to indices. Idempotent.
void FinishModel(ModelDescription& model);

// Number parsing of the model language. Integers: optional minus and digits,
// a negative one stored as 0. Reals: fixed point with 8 fraction bits, the
// fraction rounded to nearest, a negative one stored as 0. Both accept only
// the whole text (leading and trailing blanks allowed).
bool ParseModelInteger(std::string_view text, uint32_t* out);
bool ParseModelReal(std::string_view text, int32_t* out);

// Decodes <hex> pairs inside a text; false on a non-hex byte inside the
// brackets, an odd digit count or a missing '>'.
bool DecodeModelHex(std::string_view in, std::string* out);

// Item n (from 0) of a comma- or space-separated list of at most 29
// characters, as an integer; the last item when the list is shorter; 1 when
// the text is missing, too long or has no separator.
int32_t ListItem(const char* text, int n);

}  // namespace model
