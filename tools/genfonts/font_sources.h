// Which free font stands in for each resident font of the printer: the
// generator takes the device fonts' widths and metrics from these files, and
// the inspector draws device-font text with them. Where Debian has a font
// made to the same metrics, that one is named; for the others the nearest
// free design of the same class and pitch. Paths are below /usr/share/fonts
// (fonts-urw-base35, fonts-liberation2); the symbol faces are the Type 1
// files, whose own 8-bit encoding lays them out as the printer does.
#pragma once

#include <string_view>

namespace genfonts {

struct FontSource {
  int number;               // resident font number 1..72, 0 for a named record
  const char* printerName;  // the name the printer knows it by (genfonts checks it
                            // against the driver's selection strings), null for
                            // a named record
  const char* resource;     // named record ("BROUGHAM10"), or null
  const char* file;
  // Fixed-pitch fonts whose pitch differs from the stand-in's: every
  // advance is this fraction of the em (0 = the file's own advances).
  double fixedAdvance;
};

inline constexpr const char* kFontRoot = "/usr/share/fonts/";

#define URW "opentype/urw-base35/"
#define LIB "truetype/liberation2/"
inline constexpr FontSource kFontSources[] = {
    {1, "Brussels", nullptr, URW "URWGothic-Book.otf", 0},
    {2, "BrusselsBd", nullptr, URW "URWGothic-Demi.otf", 0},
    {3, "BrusselsIt", nullptr, URW "URWGothic-BookOblique.otf", 0},
    {4, "BrusselsBdIt", nullptr, URW "URWGothic-DemiOblique.otf", 0},
    {5, "Tennessee", nullptr, URW "NimbusRoman-Regular.otf", 0},
    {6, "TennesseeBd", nullptr, URW "NimbusRoman-Bold.otf", 0},
    {7, "TennesseeIt", nullptr, URW "NimbusRoman-Italic.otf", 0},
    {8, "TennesseeBdIt", nullptr, URW "NimbusRoman-BoldItalic.otf", 0},
    {9, "Utah", nullptr, URW "NimbusSans-Regular.otf", 0},
    {10, "UtahBd", nullptr, URW "NimbusSans-Bold.otf", 0},
    {11, "UtahIt", nullptr, URW "NimbusSans-Italic.otf", 0},
    {12, "UtahBdIt", nullptr, URW "NimbusSans-BoldItalic.otf", 0},
    {13, "Brougham", nullptr, URW "NimbusMonoPS-Regular.otf", 0},
    {14, "BroughamBd", nullptr, URW "NimbusMonoPS-Bold.otf", 0},
    {15, "BroughamIt", nullptr, URW "NimbusMonoPS-Italic.otf", 0},
    {16, "BroughamBdIt", nullptr, URW "NimbusMonoPS-BoldItalic.otf", 0},
    {17, "Atlanta", nullptr, URW "URWBookman-Light.otf", 0},
    {18, "AtlantaBd", nullptr, URW "URWBookman-Demi.otf", 0},
    {19, "AtlantaIt", nullptr, URW "URWBookman-LightItalic.otf", 0},
    {20, "AtlantaBdIt", nullptr, URW "URWBookman-DemiItalic.otf", 0},
    {21, "Calgary", nullptr, URW "Z003-MediumItalic.otf", 0},
    {22, "Copenhagen", nullptr, URW "C059-Roman.otf", 0},
    {23, "CopenhagenBd", nullptr, URW "C059-Bold.otf", 0},
    {24, "CopenhagenIt", nullptr, URW "C059-Italic.otf", 0},
    {25, "CopenhagenBdIt", nullptr, URW "C059-BdIta.otf", 0},
    {26, "Portugal", nullptr, URW "P052-Roman.otf", 0},
    {27, "PortugalBd", nullptr, URW "P052-Bold.otf", 0},
    {28, "PortugalIt", nullptr, URW "P052-Italic.otf", 0},
    {29, "PortugalBdIt", nullptr, URW "P052-BoldItalic.otf", 0},
    {30, "Alaska", nullptr, URW "NimbusSans-Regular.otf", 0},
    {31, "AlaskaXBd", nullptr, URW "NimbusSans-Bold.otf", 0},
    {32, "AntiqOakland", nullptr, URW "NimbusSans-Regular.otf", 0},
    {33, "AntiqOaklandBd", nullptr, URW "NimbusSans-Bold.otf", 0},
    {34, "AntiqOaklandIt", nullptr, URW "NimbusSans-Italic.otf", 0},
    {35, "ClevelandCd", nullptr, URW "NimbusSansNarrow-Regular.otf", 0},
    {36, "Connecticut", nullptr, URW "Z003-MediumItalic.otf", 0},
    {37, "Guatemala", nullptr, URW "P052-Roman.otf", 0},
    {38, "GuatemalaBd", nullptr, URW "P052-Bold.otf", 0},
    {39, "GuatemalaIt", nullptr, URW "P052-Italic.otf", 0},
    {40, "GuatemalaBdIt", nullptr, URW "P052-BoldItalic.otf", 0},
    {41, "LetterGothic", nullptr, URW "NimbusMonoPS-Regular.otf", 0.5},
    {42, "LetterGothicBd", nullptr, URW "NimbusMonoPS-Bold.otf", 0.5},
    {43, "LetterGothicIt", nullptr, URW "NimbusMonoPS-Italic.otf", 0.5},
    {44, "Maryland", nullptr, URW "NimbusRoman-Regular.otf", 0},
    {45, "Oklahoma", nullptr, URW "NimbusSans-Regular.otf", 0},
    {46, "OklahomaBd", nullptr, URW "NimbusSans-Bold.otf", 0},
    {47, "OklahomaIt", nullptr, URW "NimbusSans-Italic.otf", 0},
    {48, "OklahomaBdIt", nullptr, URW "NimbusSans-BoldItalic.otf", 0},
    {49, "UtahCd", nullptr, URW "NimbusSansNarrow-Regular.otf", 0},
    {50, "UtahCdBd", nullptr, URW "NimbusSansNarrow-Bold.otf", 0},
    {51, "UtahCdIt", nullptr, URW "NimbusSansNarrow-Oblique.otf", 0},
    {52, "UtahCdBdIt", nullptr, URW "NimbusSansNarrow-BoldOblique.otf", 0},
    {53, "Arial", nullptr, LIB "LiberationSans-Regular.ttf", 0},
    {54, "ArialBd", nullptr, LIB "LiberationSans-Bold.ttf", 0},
    {55, "ArialIt", nullptr, LIB "LiberationSans-Italic.ttf", 0},
    {56, "ArialBdIt", nullptr, LIB "LiberationSans-BoldItalic.ttf", 0},
    {57, "TimesNewRmn", nullptr, LIB "LiberationSerif-Regular.ttf", 0},
    {58, "TimesNewRmnBd", nullptr, LIB "LiberationSerif-Bold.ttf", 0},
    {59, "TimesNewRmnIt", nullptr, LIB "LiberationSerif-Italic.ttf", 0},
    {60, "TimesNewRmnBdIt", nullptr, LIB "LiberationSerif-BoldItalic.ttf", 0},
    {61, "Symbol", nullptr, "type1/urw-base35/StandardSymbolsPS.t1", 0},
    {62, "Wingdings", nullptr, "type1/urw-base35/D050000L.t1", 0},
    {63, "OCR-A", nullptr, URW "NimbusMonoPS-Regular.otf", 0},
    {64, "OCR-B", nullptr, URW "NimbusMonoPS-Regular.otf", 0},
    {65, "BermudaScript", nullptr, URW "Z003-MediumItalic.otf", 0},
    {66, "Germany", nullptr, URW "NimbusRoman-Bold.otf", 0},
    {67, "SanDiego", nullptr, URW "NimbusSans-Regular.otf", 0},
    {68, "USRoman", nullptr, URW "NimbusRoman-Regular.otf", 0},
    {69, "LtrGoth16.6", nullptr, URW "NimbusMonoPS-Regular.otf", 0.5},
    {70, "LtrGoth16.6It", nullptr, URW "NimbusMonoPS-Italic.otf", 0.5},
    {71, "LtrGoth16.6Bd", nullptr, URW "NimbusMonoPS-Bold.otf", 0.5},
    {72, "LtrGoth16.6BdIt", nullptr, URW "NimbusMonoPS-BoldItalic.otf", 0.5},
    {0, nullptr, "BROUGHAM10", URW "NimbusMonoPS-Regular.otf", 0},
    {0, nullptr, "BROUGHAM10_BOLD", URW "NimbusMonoPS-Bold.otf", 0},
    {0, nullptr, "BROUGHAM10_BOLDITALIC", URW "NimbusMonoPS-BoldItalic.otf", 0},
    {0, nullptr, "BROUGHAM10_ITALIC", URW "NimbusMonoPS-Italic.otf", 0},
    {0, nullptr, "BROUGHAM12", URW "NimbusMonoPS-Regular.otf", 0},
    {0, nullptr, "BROUGHAM12_BOLD", URW "NimbusMonoPS-Bold.otf", 0},
    {0, nullptr, "BROUGHAM12_BOLDITALIC", URW "NimbusMonoPS-BoldItalic.otf", 0},
    {0, nullptr, "BROUGHAM12_ITALIC", URW "NimbusMonoPS-Italic.otf", 0},
};
#undef URW
#undef LIB

// The stand-in of a resident font by its printer name (trailing spaces
// ignored), null when there is none.
inline const FontSource* SourceOfPrinterName(std::string_view name) {
  while (!name.empty() && name.back() == ' ') {
    name.remove_suffix(1);
  }
  for (const FontSource& s : kFontSources) {
    if (s.printerName != nullptr && name == s.printerName) {
      return &s;
    }
  }
  return nullptr;
}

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
