/*
 * Maps paper and option keywords to string resource numbers by a linear scan of fixed tables. It
 * loads resource texts from the two modules set by SetStringModules, trying the string library
 * first and then xlconfig's own module. A keyword that matches no entry yields 0.
 * LoadServiceString turns 0 into an empty text without touching either module.
 */
#include "config/services/service_strings.h"

#include <iterator>

namespace xlconfig {
namespace {

struct KeywordString {
  std::string_view keyword;
  UINT id;
};

constexpr KeywordString kPaperNames[] = {
    {"Letter", 10150},     {"A4", 10153},         {"Legal", 10151},      {"Executive", 10152},
    {"A5", 10154},         {"B5", 10155},         {"Com10", 10156},      {"Monarch", 10159},
    {"C5", 10158},         {"DL", 10157},         {"JISB5", 10180},      {"User", 10166},
    {"A3", 10189},         {"JISB4", 10193},      {"Ledger", 10190},     {"Postcard", 10449},
    {"JE4", 10451},        {"JL3", 10453},        {"A6", 10393},         {"B6", 10188},
    {"OrganizerJ", 10160}, {"OrganizerK", 10161}, {"OrganizerL", 10162}, {"OrganizerM", 10163},
    {"3x5", 10164},        {"A4Long", 10165},     {"Oficio", 10167},     {"DLYOKO", 20021},
};

// Keys are compared exactly, so "OFF" and "Off" are separate entries with their own numbers. A
// keyword found in both tables can map to different numbers, as "A4" does.
constexpr KeywordString kOptionNames[] = {
    {"Regular", 1071},
    {"Plain", 10104},
    {"Thin", 10298},
    {"Thick", 10101},
    {"Thicker", 10103},
    {"Transparency", 10105},
    {"TransparencyM", 21008},
    {"Recycled", 10106},
    {"Bond", 10299},
    {"Envelopes", 10438},
    {"Env-thick", 10107},
    {"Env-thin", 10108},
    {"Postcard", 10449},
    {"Label", 10109},
    {"Normal", 1062},
    {"2in1", 1063},
    {"4in1", 1064},
    {"25Save", 1068},
    {"50Save", 1069},
    {"Auto", 10031},
    {"OFF", 10030},
    {"LTR", 1137},
    {"A4", 29013},
    {"LGL", 1138},
    {"Dual", 1093},
    {"Feeder", 1090},
    {"Feeder1", 1091},
    {"Feeder2", 1092},
    {"AutoSelect", 1116},
    {"Upper", 10372},
    {"Lower", 10373},
    {"ManualFeed", 10006},
    {"Default", 10260},
    {"Light", 10261},
    {"Medium", 10262},
    {"Dark", 10263},
    {"Off", 10264},
    {"Raster", 10072},
    {"HPGL2", 10073},
    {"MPTray", 10376},
    {"CompressionOff", 10074},
    {"ADT", 10075},
    {"Mode2", 10076},
    {"Mode3", 10077},
    {"Mode9", 10078},
    {"Photo", 22208},
    {"Text", 22209},
};
// Guards the entry count, so adding or removing an option also needs this number changed.
static_assert(std::size(kOptionNames) == 47);

// Returns the first match, or 0 when nothing matches. No entry in either table uses 0, so 0 always
// means unknown.
template <size_t N>
UINT Lookup(const KeywordString (&table)[N], std::string_view keyword) {
  for (const auto& entry : table) {
    if (entry.keyword == keyword) {
      return entry.id;
    }
  }
  return 0;
}

HMODULE g_own = nullptr;
HMODULE g_strings = nullptr;

bool LoadFrom(HMODULE module, UINT id, WString* out) {
  WCHAR buffer[512];
  // Texts longer than 511 characters come back truncated. n counts the characters copied, without
  // the terminator, and 0 means the string is missing.
  int n = LoadStringW(module, id, buffer, 512);
  if (n <= 0) {
    return false;
  }
  out->assign(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

UINT PaperNameString(std::string_view keyword) {
  return Lookup(kPaperNames, keyword);
}

UINT OptionNameString(std::string_view keyword) {
  return Lookup(kOptionNames, keyword);
}

void SetStringModules(HMODULE own, HMODULE strings) {
  g_own = own;
  g_strings = strings;
}

HMODULE StringLibrary() {
  return g_strings;
}

WString LoadServiceString(UINT id) {
  WString text;
  if (id == 0) {
    return text;
  }
  // The string library is preferred. If it is absent or lacks the number, the lookup falls through
  // to the own module, and if that also fails the text stays empty.
  if (g_strings != nullptr && LoadFrom(g_strings, id, &text)) {
    return text;
  }
  LoadFrom(g_own, id, &text);
  return text;
}

}  // namespace xlconfig
