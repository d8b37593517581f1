// The substitution table and the lookup of device font keys.
#include "render/text/substitution.h"

#include <iterator>

namespace xl::text {

namespace {

// One row of the table. Both fields point to string literals, so the key views that
// `SubstituteFace` returns stay valid for the whole program.
struct Substitute {
  const char* face;
  const char* key;
};

// Windows face name and device font key, in the table's order (first the
// left column of rows, then the right one); searched from the last row.
constexpr Substitute kSubstitutes[] = {
    {"Albertus Medium", "Alaska"},
    {"Albertus Extra Bold", "Alaska-Extrabold"},
    {"Antique Olive", "Antique-Oakland"},
    {"Antique Olive Bold", "Antique-Oakland-Bold"},
    {"Antique Olive Italic", "Antique-Oakland-italic"},
    {"CG Times", "PC-Tennessee"},
    {"CG Times Bold", "PC-Tennessee-Bold"},
    {"CG Times Italic", "PC-Tennessee-Italic"},
    {"CG Times Bold Italic", "PC-Tennessee-BoldItalic"},
    {"Clarendon Condensed", "Cleveland-Condensed"},
    {"Courier New", "Brougham"},
    {"Courier New Bold", "Brougham-Bold"},
    {"Courier New Italic", "Brougham-Italic"},
    {"Courier New Bold Italic", "Brougham-BoldItalic"},
    {"Coronet", "Connecticut"},
    {"Garamond Antiqua", "Guatemala"},
    {"Garamond Halbfett", "Guatemala-Bold"},
    {"Garamond Kursiv", "Guatemala-Italic"},
    {"Garamond Kursiv Halbfett", "Guatemala-BoldItalic"},
    {"Garamond", "Guatemala"},
    {"Garamond Bold", "Guatemala-Bold"},
    {"Garamond Italic", "Guatemala-Italic"},
    {"Garamond Bold Italic", "Guatemala-BoldItalic"},
    {"Marigold", "Maryland"},
    {"CG Omega", "Oklahoma"},
    {"CG Omega Bold", "Oklahoma-Bold"},
    {"CG Omega Italic", "Oklahoma-Italic"},
    {"CG Omega Bold Italic", "Oklahoma-BoldItalic"},
    {"Univers Condensed", "Utah-Condensed"},
    {"Univers Condensed Bold", "Utah-Condensed-Bold"},
    {"Univers Condensed Italic", "Utah-Condensed-Italic"},
    {"Univers Condensed Bold Italic", "Utah-Condensed-BoldItalic"},
    {"Univers", "Utah"},
    {"Univers Bold", "Utah-Bold"},
    {"Univers Italic", "Utah-Italic"},
    {"Letter Gothic", "Letter-Gothic"},
    {"Letter Gothic Oblique", "Letter-Gothic-Italic"},
    {"Wingdings", "Wingdings"},
    {"Univers Bold Italic", "Utah-BoldItalic"},
    {"MS Sans Serif", "Utah"},
    {"Bermuda Script", "Bermuda-Script"},
    {"Germany", "Germany"},
    {"San Diego", "San-Diego"},
    {"US Roman", "US-Roman"},
    {"Albertville", "Alaska"},
    {"Albertville Extrabold", "Alaska-Extrabold"},
    {"Alaska", "Alaska"},
    {"Alaska Extrabold", "Alaska-Extrabold"},
    {"Antique Oakland", "Antique-Oakland"},
    {"Antique Oakland Bold", "Antique-Oakland-Bold"},
    {"Antique Oakland Oblique", "Antique-Oakland-italic"},
    {"Helsinki", "Arial"},
    {"Helsinki Bold", "Arial-Bold"},
    {"Helsinki BoldOblique", "Arial-BoldItalic"},
    {"Helsinki Oblique", "Arial-Italic"},
    {"VL Symbol", "Symbol"},
    {"Brussels Light", "PC-Brussels"},
    {"Brussels Demi", "PC-Brussels-Bold"},
    {"Brussels LightItalic", "PC-Brussels-Italic"},
    {"Brussels DemiItalic", "PC-Brussels-BoldItalic"},
    {"Tennessee", "Times-New-Roman"},
    {"Tennessee Bold", "Times-New-Roman-Bold"},
    {"Tennessee Italic", "Times-New-Roman-Italic"},
    {"Tennessee BoldItalic", "Times-New-Roman-BoldItalic"},
    {"Tennessee Roman", "Times-New-Roman"},
    {"Times New Roman Bold", "Times-New-Roman-Bold"},
    {"Times New Roman Italic", "Times-New-Roman-Italic"},
    {"Times New Roman Bold Italic", "Times-New-Roman-BoldItalic"},
    {"Times New Roman", "Times-New-Roman"},
    {"Arial", "Arial"},
    {"Arial Bold", "Arial-Bold"},
    {"Arial Italic", "Arial-Italic"},
    {"Arial Bold Italic", "Arial-BoldItalic"},
    {"Letter Gothic Bold", "Letter-Gothic-Bold"},
    {"W Dingbats", "Wingdings"},
};
// Guards the row count: adding or removing a row without updating this number stops the build.
static_assert(std::size(kSubstitutes) == 75);

// Folds only the ASCII letters A to Z. Bytes outside that range, including non-ASCII ones, are
// compared as they stand.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The lengths must match first, so "arial" equals "Arial" but "Arial " with a trailing space does
// not.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view SubstituteFace(std::string_view face) {
  // The `i-- > 0` form starts at the row count and visits rows 74 down to 0 without wrapping the
  // unsigned index. When two rows share a face, the later row wins.
  for (size_t i = std::size(kSubstitutes); i-- > 0;) {
    if (SameIgnoringCase(face, kSubstitutes[i].face)) {
      return kSubstitutes[i].key;
    }
  }
  // No match gives an empty view, which callers test with `empty()` before looking up a device
  // font.
  return {};
}

// The search is bounded by both `count` and the model's list, skips fonts with no name, and
// compares keys with case. The first match wins, and its position is returned 1-based so that 0
// can mean absent. For example, a key found at position 0 returns 1, and the caller then reads
// `deviceFontRecords[0]`.
DWORD DeviceFontIndex(const model::BinaryModel& model, DWORD count, std::string_view key) {
  const auto fonts = model.Fonts();
  for (DWORD i = 0; i < count && i < fonts.size(); ++i) {
    const char* name = model.Text(fonts[i]->name);
    if (name != nullptr && key == name) {
      return i + 1;
    }
  }
  return 0;
}

}  // namespace xl::text
