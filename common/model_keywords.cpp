/*
 * Holds the fixed tables the description parser looks names up in: the typed feature names with
 * the option record size of each, the header and option keywords with a flag byte each, and the
 * resident font names. Feature types and font numbers are found by a linear scan over their
 * tables. Keywords go through a hash table of 127 linearly probed buckets, filled from the keyword
 * table on first use and read by FindModelKeyword.
 */
#include "common/model_keywords.h"

#include <array>
#include <cstring>

namespace model {

// A feature's type is its position in this table, and the number beside each name is the size of
// that type's option record.
const TypedFeatureInfo kTypedFeatures[kTypedFeatureCount] = {
    {"PageSize", 84},     {"InputSlot", 24},     {"ManualFeed", 20},  {"Duplex", 20},
    {"Collate", 20},      {"Resolution", 36},    {"VMOption", 24},    {"MediaType", 20},
    {"MultiplePage", 20}, {"TonerSaveMode", 20}, {"PageProtect", 20}, {"HRC", 20},
    {"Paper", 20},        {"Tray", 20},          {"Quality", 20},     {"CM", 20},
    {"ICM", 20},          {"CAPT", 20},          {"COLOR", 20},       {"CHALFTONE", 20},
    {"MHALFTONE", 20},    {"DOCTYPE", 20},       {"USEDF", 20},       {"TTMODE", 20},
    {"CMPMODE", 20},      {"GMODE", 20},         {"DIRMODE", 20},
};

// Exact, case-sensitive match; a name not in the table gives kUntypedFeature.
int FeatureTypeOfName(std::string_view name) {
  for (int i = 0; i < kTypedFeatureCount; ++i) {
    if (name == kTypedFeatures[i].name) {
      return i;
    }
  }
  return kUntypedFeature;
}

// Untyped and out-of-range types get the common 20-byte record; only PageSize, Resolution,
// InputSlot and VMOption differ.
uint16_t OptionRecordSize(int type) {
  return (type >= 0 && type < kTypedFeatureCount) ? kTypedFeatures[type].optionSize : 20;
}

// A keyword's number is its position here, which FindModelKeyword returns; the second value is a
// flag byte per keyword.
const ModelKeywordInfo kModelKeywords[kModelKeywordCount] = {
    {"Include", 0x12},
    {"End", 0x10},
    {"JCLRes", 0x0A},
    {"ColorDevice", 0x04},
    {"Protocols", 0x14},
    {"NickName", 0x02},
    {"LanguageLevel", 0x02},
    {"LanguageEncoding", 0x04},
    {"LanguageVersion", 0x04},
    {"TTRasterizer", 0x04},
    {"ExitServer", 0x01},
    {"Password", 0x01},
    {"SuggestedJobTimeout", 0x02},
    {"SuggestedWaitTimeout", 0x02},
    {"PrintPSError", 0x04},
    {"JCLBegin", 0x02},
    {"JCLToPSInterpreter", 0x02},
    {"JCLEnd", 0x02},
    {"LandscapeOrientation", 0x04},
    {"Font", 0x0A},
    {"CustomPageSize", 0x09},
    {"ParamCustomPageSize", 0x0C},
    {"MaxMediaWidth", 0x02},
    {"MaxMediaHeight", 0x02},
    {"HWMargins", 0x04},
    {"PageSize", 0x09},
    {"PageRegion", 0x09},
    {"ImageableArea", 0x09},
    {"PaperDimension", 0x09},
    {"InputSlot", 0x09},
    {"RequiresPageRegion", 0x0C},
    {"Collate", 0x09},
    {"Duplex", 0x09},
    {"ManualFeed", 0x09},
    {"Resolution", 0x09},
    {"SetResolution", 0x09},
    {"JCLResolution", 0x0A},
    {"DefaultJCLResolution", 0x04},
    {"ScreenAngle", 0x02},
    {"ScreenFreq", 0x02},
    {"ResScreenAngle", 0x0A},
    {"ResScreenFreq", 0x0A},
    {"FreeVM", 0x02},
    {"InstalledMemory", 0x09},
    {"VMOption", 0x0A},
    {"OpenGroup", 0x14},
    {"CloseGroup", 0x14},
    {"OpenUI", 0x0C},
    {"JCLOpenUI", 0x0C},
    {"CloseUI", 0x14},
    {"JCLCloseUI", 0x14},
    {"OrderDependency", 0x14},
    {"UIConstraints", 0x14},
    {"Extensions", 0x14},
    {"PrinterCaps", 0x02},
    {"ModelFeatures", 0x02},
    {"LanguageDLLNO", 0x02},
    {"SleepMode", 0x0A},
    {"MemorySize", 0x0A},
    {"MediaType", 0x09},
    {"MultiplePage", 0x09},
    {"TonerSaveMode", 0x09},
    {"PageProtect", 0x09},
    {"HRC", 0x09},
    {"Paper", 0x09},
    {"Tray", 0x09},
    {"Quality", 0x09},
    {"CM", 0x09},
    {"ICM", 0x09},
    {"CAPT", 0x09},
    {"COLOR", 0x09},
    {"CHALFTONE", 0x09},
    {"MHALFTONE", 0x09},
    {"DOCTYPE", 0x09},
    {"USEDF", 0x09},
    {"TTMODE", 0x09},
    {"CMPMODE", 0x09},
    {"GMODE", 0x09},
    {"DIRMODE", 0x09},
    {"DefaultPageSize", 0x04},
    {"DefaultInputSlot", 0x04},
    {"DefaultCollate", 0x04},
    {"DefaultDuplex", 0x04},
    {"DefaultManualFeed", 0x04},
    {"DefaultResolution", 0x04},
    {"DefaultInstalledMemory", 0x04},
    {"DefaultMediaType", 0x04},
    {"DefaultMultiplePage", 0x04},
    {"DefaultTonerSaveMode", 0x04},
    {"DefaultPageProtect", 0x04},
    {"DefaultHRC", 0x04},
    {"DefaultPaper", 0x04},
    {"DefaultTray", 0x04},
    {"DefaultQuality", 0x04},
    {"DefaultCM", 0x04},
    {"DefaultICM", 0x04},
    {"DefaultCAPT", 0x04},
    {"DefaultCOLOR", 0x04},
    {"DefaultCHALFTONE", 0x04},
    {"DefaultMHALFTONE", 0x04},
    {"DefaultDOCTYPE", 0x04},
    {"DefaultUSEDF", 0x04},
    {"DefaultTTMODE", 0x04},
    {"DefaultCMPMODE", 0x04},
    {"DefaultGMODE", 0x04},
    {"DefaultDIRMODE", 0x04},
    {"DefaultPageSizeL", 0x04},
    {"PageSizeL", 0x09},
    {"ImageableAreaL", 0x09},
    {"FileVersion", 0x02},
    {"MacroSetting", 0x04},
    {"DefaultFontSetting", 0x04},
    {"TwoColor", 0x04},
    {"DefaultOriginalPrintProcessor", 0x04},
};

namespace {

// Larger than the keyword count, so every insert and every probe that meets an empty slot ends.
constexpr int kBuckets = 127;

// The keyword hash table: 127 buckets with linear probing, each holding a
// keyword index or -1. Built once; 114 keywords always fit.
struct KeywordHashTable {
  std::array<int16_t, kBuckets> slot{};
  KeywordHashTable() {
    slot.fill(-1);
    for (int i = 0; i < kModelKeywordCount; ++i) {
      // Keywords are placed in table order; one whose bucket is taken goes to the next free one,
      // wrapping from 126 to 0.
      uint32_t b = HashModelText(kModelKeywords[i].name) % kBuckets;
      while (slot[b] >= 0) {
        b = (b + 1) % kBuckets;
      }
      slot[b] = static_cast<int16_t>(i);
    }
  }
};

// Built on first call; a function-local static is initialised once even when several threads call
// it together.
const KeywordHashTable& Table() {
  static const KeywordHashTable table;
  return table;
}

}  // namespace

int FindModelKeyword(std::string_view keyword) {
  const KeywordHashTable& t = Table();
  // Follows the same bucket sequence the constructor used for insertion, so a keyword is met
  // before the first empty slot.
  uint32_t b = HashModelText(keyword) % kBuckets;
  for (int probes = 0; probes < kBuckets; ++probes) {
    int idx = t.slot[b];
    // An empty slot ends the probe chain: no stored keyword hashed here could lie beyond it.
    if (idx < 0) {
      return -1;
    }
    // A hash collision is told apart by comparing the full name.
    if (keyword == kModelKeywords[idx].name) {
      return idx;
    }
    b = (b + 1) % kBuckets;
  }
  // Reached only if every bucket were full, which the table size rules out; the probe bound still
  // keeps the loop finite.
  return -1;
}

// A font's number is its position here plus one: PC-Brussels is 1 and the last of the 72 names is
// 72.
const char* const kResidentFonts[kResidentFontCount] = {
    "PC-Brussels",
    "PC-Brussels-Bold",
    "PC-Brussels-Italic",
    "PC-Brussels-BoldItalic",
    "PC-Tennessee",
    "PC-Tennessee-Bold",
    "PC-Tennessee-Italic",
    "PC-Tennessee-BoldItalic",
    "Utah",
    "Utah-Bold",
    "Utah-Italic",
    "Utah-BoldItalic",
    "Brougham",
    "Brougham-Bold",
    "Brougham-Italic",
    "Brougham-BoldItalic",
    "Atlanta",
    "Atlanta-Bold",
    "Atlanta-Italic",
    "Atlanta-BoldItalic",
    "Calgary",
    "Copenhagen",
    "Copenhagen-Bold",
    "Copenhagen-Italic",
    "Copenhagen-BoldItalic",
    "Portugal",
    "Portugal-Bold",
    "Portugal-Italic",
    "Portugal-BoldItalic",
    "Alaska",
    "Alaska-Extrabold",
    "Antique-Oakland",
    "Antique-Oakland-Bold",
    "Antique-Oakland-italic",
    "Cleveland-Condensed",
    "Connecticut",
    "Guatemala",
    "Guatemala-Bold",
    "Guatemala-Italic",
    "Guatemala-BoldItalic",
    "Letter-Gothic",
    "Letter-Gothic-Bold",
    "Letter-Gothic-Italic",
    "Maryland",
    "Oklahoma",
    "Oklahoma-Bold",
    "Oklahoma-Italic",
    "Oklahoma-BoldItalic",
    "Utah-Condensed",
    "Utah-Condensed-Bold",
    "Utah-Condensed-Italic",
    "Utah-Condensed-BoldItalic",
    "Arial",
    "Arial-Bold",
    "Arial-Italic",
    "Arial-BoldItalic",
    "Times-New-Roman",
    "Times-New-Roman-Bold",
    "Times-New-Roman-Italic",
    "Times-New-Roman-BoldItalic",
    "Symbol",
    "Wingdings",
    "OCR-A",
    "OCR-B",
    "Bermuda-Script",
    "Germany",
    "San-Diego",
    "US-Roman",
    "Letter-Goth16.6",
    "Letter-Goth16.6-Italic",
    "Letter-Goth16.6-Bold",
    "Letter-Goth16.6-BoldItalic",
};

int ResidentFontNumber(std::string_view name) {
  for (int i = 0; i < kResidentFontCount; ++i) {
    if (name == kResidentFonts[i]) {
      return i + 1;
    }
  }
  // 0 means the name is not a resident font.
  return 0;
}

}  // namespace model
