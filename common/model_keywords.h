// Tables of the model description language: the typed features, the keyword
// table with the shape every statement must have, and the resident fonts. One
// table each, so that names, numbers and shapes cannot drift apart.
#pragma once

#include <cstdint>
#include <string_view>

namespace model {

// Typed features, by type index. Anything else is untyped (kUntypedFeature).
enum ModelFeatureType : int {
  kFeaturePageSize = 0,
  kFeatureInputSlot,
  kFeatureManualFeed,
  kFeatureDuplex,
  kFeatureCollate,
  kFeatureResolution,
  kFeatureVMOption,
  kFeatureMediaType,
  kFeatureMultiplePage,
  kFeatureTonerSaveMode,
  kFeaturePageProtect,
  kFeatureHRC,
  kFeaturePaper,
  kFeatureTray,
  kFeatureQuality,
  kFeatureCM,
  kFeatureICM,
  kFeatureCAPT,
  kFeatureCOLOR,
  kFeatureCHALFTONE,
  kFeatureMHALFTONE,
  kFeatureDOCTYPE,
  kFeatureUSEDF,
  kFeatureTTMODE,
  kFeatureCMPMODE,
  kFeatureGMODE,
  kFeatureDIRMODE,
};
inline constexpr int kTypedFeatureCount = 27;
inline constexpr int kUntypedFeature = 27;

struct TypedFeatureInfo {
  const char* name;
  uint16_t optionSize;  // size of the option record in the binary model
};
extern const TypedFeatureInfo kTypedFeatures[kTypedFeatureCount];

// Type index of a feature name (kUntypedFeature when it is not a typed name).
int FeatureTypeOfName(std::string_view name);
// Option record size of a feature type (20 for untyped features).
uint16_t OptionRecordSize(int type);

// Hash of a text as the model uses it for quick comparisons: h = (h * 2) ^ c.
inline uint32_t HashModelText(std::string_view text) {
  uint32_t h = 0;
  for (unsigned char c : text) {
    h = (h << 1) ^ c;
  }
  return h;
}

// Statement shape bits of a keyword table entry.
inline constexpr uint8_t kShapeQuoted = 0x01;    // value kind 1: quoted only
inline constexpr uint8_t kShapeNoSymbol = 0x02;  // value kind 2: any value but a symbol
inline constexpr uint8_t kShapeUnquoted = 0x04;  // value kind 4: unquoted and non-empty
inline constexpr uint8_t kShapeOption = 0x08;    // an option keyword is required
inline constexpr uint8_t kShapeRepeat = 0x10;    // may succeed more than once

// Keywords of the table, in table order (the value is the index).
enum ModelKeyword : int {
  kKwInclude,
  kKwEnd,
  kKwJCLRes,
  kKwColorDevice,
  kKwProtocols,
  kKwNickName,
  kKwLanguageLevel,
  kKwLanguageEncoding,
  kKwLanguageVersion,
  kKwTTRasterizer,
  kKwExitServer,
  kKwPassword,
  kKwSuggestedJobTimeout,
  kKwSuggestedWaitTimeout,
  kKwPrintPSError,
  kKwJCLBegin,
  kKwJCLToPSInterpreter,
  kKwJCLEnd,
  kKwLandscapeOrientation,
  kKwFont,
  kKwCustomPageSize,
  kKwParamCustomPageSize,
  kKwMaxMediaWidth,
  kKwMaxMediaHeight,
  kKwHWMargins,
  kKwPageSize,
  kKwPageRegion,
  kKwImageableArea,
  kKwPaperDimension,
  kKwInputSlot,
  kKwRequiresPageRegion,
  kKwCollate,
  kKwDuplex,
  kKwManualFeed,
  kKwResolution,
  kKwSetResolution,
  kKwJCLResolution,
  kKwDefaultJCLResolution,
  kKwScreenAngle,
  kKwScreenFreq,
  kKwResScreenAngle,
  kKwResScreenFreq,
  kKwFreeVM,
  kKwInstalledMemory,
  kKwVMOption,
  kKwOpenGroup,
  kKwCloseGroup,
  kKwOpenUI,
  kKwJCLOpenUI,
  kKwCloseUI,
  kKwJCLCloseUI,
  kKwOrderDependency,
  kKwUIConstraints,
  kKwExtensions,
  kKwPrinterCaps,
  kKwModelFeatures,
  kKwLanguageDLLNO,
  kKwSleepMode,
  kKwMemorySize,
  // Options of the model's own typed features (MediaType .. DIRMODE).
  kKwMediaType,
  kKwMultiplePage,
  kKwTonerSaveMode,
  kKwPageProtect,
  kKwHRC,
  kKwPaper,
  kKwTray,
  kKwQuality,
  kKwCM,
  kKwICM,
  kKwCAPT,
  kKwCOLOR,
  kKwCHALFTONE,
  kKwMHALFTONE,
  kKwDOCTYPE,
  kKwUSEDF,
  kKwTTMODE,
  kKwCMPMODE,
  kKwGMODE,
  kKwDIRMODE,
  // Default option keywords (DefaultPageSize .. DefaultPageSizeL).
  kKwDefaultPageSize,
  kKwDefaultInputSlot,
  kKwDefaultCollate,
  kKwDefaultDuplex,
  kKwDefaultManualFeed,
  kKwDefaultResolution,
  kKwDefaultInstalledMemory,
  kKwDefaultMediaType,
  kKwDefaultMultiplePage,
  kKwDefaultTonerSaveMode,
  kKwDefaultPageProtect,
  kKwDefaultHRC,
  kKwDefaultPaper,
  kKwDefaultTray,
  kKwDefaultQuality,
  kKwDefaultCM,
  kKwDefaultICM,
  kKwDefaultCAPT,
  kKwDefaultCOLOR,
  kKwDefaultCHALFTONE,
  kKwDefaultMHALFTONE,
  kKwDefaultDOCTYPE,
  kKwDefaultUSEDF,
  kKwDefaultTTMODE,
  kKwDefaultCMPMODE,
  kKwDefaultGMODE,
  kKwDefaultDIRMODE,
  kKwDefaultPageSizeL,
  kKwPageSizeL,
  kKwImageableAreaL,
  kKwFileVersion,
  kKwMacroSetting,
  kKwDefaultFontSetting,
  kKwTwoColor,
  kKwDefaultOriginalPrintProcessor,
  kModelKeywordCount
};
static_assert(kModelKeywordCount == 114);

struct ModelKeywordInfo {
  const char* name;
  uint8_t shape;
};
extern const ModelKeywordInfo kModelKeywords[kModelKeywordCount];

// Looks a keyword up through the 127-bucket hash table; -1 when unknown.
int FindModelKeyword(std::string_view keyword);

// The resident fonts, numbered 1..72 in this order.
inline constexpr int kResidentFontCount = 72;
extern const char* const kResidentFonts[kResidentFontCount];
// Font number 1..72 of a resident font name, 0 when it is not one.
int ResidentFontNumber(std::string_view name);

}  // namespace model
