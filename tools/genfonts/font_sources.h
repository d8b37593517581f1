// Which free font stands in for each resident font of the printer: the
// generator takes the device fonts' widths and metrics from these files, and
// the inspector draws device-font text with them. Where Debian has a font
// made to the same metrics, that one is named; for the others the nearest
// free design of the same class and pitch. Paths are below /usr/share/fonts
// (fonts-urw-base35, fonts-liberation2).
#pragma once

#include <string_view>

namespace genfonts {

struct FontSource {
  int number;            // resident font number 1..72, 0 for a named record
  const char* resource;  // named record ("BROUGHAM10"), or null
  const char* file;
  // Fixed-pitch fonts whose pitch differs from the stand-in's: every
  // advance is this fraction of the em (0 = the file's own advances).
  double fixedAdvance;
};

inline constexpr const char* kFontRoot = "/usr/share/fonts/";

#define URW "opentype/urw-base35/"
#define LIB "truetype/liberation2/"
inline constexpr FontSource kFontSources[] = {
    {1, nullptr, URW "URWGothic-Book.otf", 0},
    {2, nullptr, URW "URWGothic-Demi.otf", 0},
    {3, nullptr, URW "URWGothic-BookOblique.otf", 0},
    {4, nullptr, URW "URWGothic-DemiOblique.otf", 0},
    {5, nullptr, URW "NimbusRoman-Regular.otf", 0},
    {6, nullptr, URW "NimbusRoman-Bold.otf", 0},
    {7, nullptr, URW "NimbusRoman-Italic.otf", 0},
    {8, nullptr, URW "NimbusRoman-BoldItalic.otf", 0},
    {9, nullptr, URW "NimbusSans-Regular.otf", 0},
    {10, nullptr, URW "NimbusSans-Bold.otf", 0},
    {11, nullptr, URW "NimbusSans-Italic.otf", 0},
    {12, nullptr, URW "NimbusSans-BoldItalic.otf", 0},
    {13, nullptr, URW "NimbusMonoPS-Regular.otf", 0},
    {14, nullptr, URW "NimbusMonoPS-Bold.otf", 0},
    {15, nullptr, URW "NimbusMonoPS-Italic.otf", 0},
    {16, nullptr, URW "NimbusMonoPS-BoldItalic.otf", 0},
    {17, nullptr, URW "URWBookman-Light.otf", 0},
    {18, nullptr, URW "URWBookman-Demi.otf", 0},
    {19, nullptr, URW "URWBookman-LightItalic.otf", 0},
    {20, nullptr, URW "URWBookman-DemiItalic.otf", 0},
    {21, nullptr, URW "Z003-MediumItalic.otf", 0},
    {22, nullptr, URW "C059-Roman.otf", 0},
    {23, nullptr, URW "C059-Bold.otf", 0},
    {24, nullptr, URW "C059-Italic.otf", 0},
    {25, nullptr, URW "C059-BdIta.otf", 0},
    {26, nullptr, URW "P052-Roman.otf", 0},
    {27, nullptr, URW "P052-Bold.otf", 0},
    {28, nullptr, URW "P052-Italic.otf", 0},
    {29, nullptr, URW "P052-BoldItalic.otf", 0},
    {30, nullptr, URW "NimbusSans-Regular.otf", 0},
    {31, nullptr, URW "NimbusSans-Bold.otf", 0},
    {32, nullptr, URW "NimbusSans-Regular.otf", 0},
    {33, nullptr, URW "NimbusSans-Bold.otf", 0},
    {34, nullptr, URW "NimbusSans-Italic.otf", 0},
    {35, nullptr, URW "NimbusSansNarrow-Regular.otf", 0},
    {36, nullptr, URW "Z003-MediumItalic.otf", 0},
    {37, nullptr, URW "P052-Roman.otf", 0},
    {38, nullptr, URW "P052-Bold.otf", 0},
    {39, nullptr, URW "P052-Italic.otf", 0},
    {40, nullptr, URW "P052-BoldItalic.otf", 0},
    {41, nullptr, URW "NimbusMonoPS-Regular.otf", 0.5},
    {42, nullptr, URW "NimbusMonoPS-Bold.otf", 0.5},
    {43, nullptr, URW "NimbusMonoPS-Italic.otf", 0.5},
    {44, nullptr, URW "NimbusRoman-Regular.otf", 0},
    {45, nullptr, URW "NimbusSans-Regular.otf", 0},
    {46, nullptr, URW "NimbusSans-Bold.otf", 0},
    {47, nullptr, URW "NimbusSans-Italic.otf", 0},
    {48, nullptr, URW "NimbusSans-BoldItalic.otf", 0},
    {49, nullptr, URW "NimbusSansNarrow-Regular.otf", 0},
    {50, nullptr, URW "NimbusSansNarrow-Bold.otf", 0},
    {51, nullptr, URW "NimbusSansNarrow-Oblique.otf", 0},
    {52, nullptr, URW "NimbusSansNarrow-BoldOblique.otf", 0},
    {53, nullptr, LIB "LiberationSans-Regular.ttf", 0},
    {54, nullptr, LIB "LiberationSans-Bold.ttf", 0},
    {55, nullptr, LIB "LiberationSans-Italic.ttf", 0},
    {56, nullptr, LIB "LiberationSans-BoldItalic.ttf", 0},
    {57, nullptr, LIB "LiberationSerif-Regular.ttf", 0},
    {58, nullptr, LIB "LiberationSerif-Bold.ttf", 0},
    {59, nullptr, LIB "LiberationSerif-Italic.ttf", 0},
    {60, nullptr, LIB "LiberationSerif-BoldItalic.ttf", 0},
    {61, nullptr, URW "StandardSymbolsPS.otf", 0},
    {62, nullptr, URW "D050000L.otf", 0},
    {63, nullptr, URW "NimbusMonoPS-Regular.otf", 0},
    {64, nullptr, URW "NimbusMonoPS-Regular.otf", 0},
    {65, nullptr, URW "Z003-MediumItalic.otf", 0},
    {66, nullptr, URW "NimbusRoman-Bold.otf", 0},
    {67, nullptr, URW "NimbusSans-Regular.otf", 0},
    {68, nullptr, URW "NimbusRoman-Regular.otf", 0},
    {69, nullptr, URW "NimbusMonoPS-Regular.otf", 0.5},
    {70, nullptr, URW "NimbusMonoPS-Italic.otf", 0.5},
    {71, nullptr, URW "NimbusMonoPS-Bold.otf", 0.5},
    {72, nullptr, URW "NimbusMonoPS-BoldItalic.otf", 0.5},
    {0, "BROUGHAM10", URW "NimbusMonoPS-Regular.otf", 0},
    {0, "BROUGHAM10_BOLD", URW "NimbusMonoPS-Bold.otf", 0},
    {0, "BROUGHAM10_BOLDITALIC", URW "NimbusMonoPS-BoldItalic.otf", 0},
    {0, "BROUGHAM10_ITALIC", URW "NimbusMonoPS-Italic.otf", 0},
    {0, "BROUGHAM12", URW "NimbusMonoPS-Regular.otf", 0},
    {0, "BROUGHAM12_BOLD", URW "NimbusMonoPS-Bold.otf", 0},
    {0, "BROUGHAM12_BOLDITALIC", URW "NimbusMonoPS-BoldItalic.otf", 0},
    {0, "BROUGHAM12_ITALIC", URW "NimbusMonoPS-Italic.otf", 0},
};
#undef URW
#undef LIB

// The stand-in of a resident font number, null when there is none.
inline const FontSource* SourceOf(int number) {
  for (const FontSource& s : kFontSources) {
    if (s.number == number && number != 0) {
      return &s;
    }
  }
  return nullptr;
}

}  // namespace genfonts
