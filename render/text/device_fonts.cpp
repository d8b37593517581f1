// The resident fonts, their selection strings and the reader of their
// metrics records.
#include "render/text/device_fonts.h"

#include <cstring>

namespace xl::text {

namespace {

// Little-endian 32-bit read with the byte at `at` lowest; the top byte is widened to DWORD before
// the 24-bit shift so it cannot shift into the sign bit of int.
DWORD Get32(std::span<const BYTE> b, size_t at) {
  return static_cast<DWORD>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<DWORD>(b[at + 3]) << 24;
}

// Little-endian 16-bit read; the caller keeps at + 1 inside the span.
WORD Get16(std::span<const BYTE> b, size_t at) {
  return static_cast<WORD>(b[at] | b[at + 1] << 8);
}

}  // namespace

// Text fonts use the Windows 3.1 Latin 1 set (19U = 629), the symbol font
// 19M and the dingbats 579L.
const ResidentFont kResidentFontTable[kResidentFonts] = {
    {1, "PC-Brussels", "PC Brussels", "XL19U001Brussels        #P"},
    {2, "PC-Brussels-Bold", "PC Brussels", "XL19U002BrusselsBd      #P"},
    {3, "PC-Brussels-Italic", "PC Brussels", "XL19U003BrusselsIt      #P"},
    {4, "PC-Brussels-BoldItalic", "PC Brussels", "XL19U004BrusselsBdIt    #P"},
    {5, "PC-Tennessee", "PC Tennessee", "XL19U005Tennessee       #P"},
    {6, "PC-Tennessee-Bold", "PC Tennessee", "XL19U006TennesseeBd     #P"},
    {7, "PC-Tennessee-Italic", "PC Tennessee", "XL19U007TennesseeIt     #P"},
    {8, "PC-Tennessee-BoldItalic", "PC Tennessee", "XL19U008TennesseeBdIt   #P"},
    {9, "Utah", "Utah", "XL19U009Utah            #P"},
    {10, "Utah-Bold", "Utah", "XL19U010UtahBd          #P"},
    {11, "Utah-Italic", "Utah", "XL19U011UtahIt          #P"},
    {12, "Utah-BoldItalic", "Utah", "XL19U012UtahBdIt        #P"},
    {13, "Brougham", "Brougham", "XL19U013Brougham        #H"},
    {14, "Brougham-Bold", "Brougham", "XL19U014BroughamBd      #H"},
    {15, "Brougham-Italic", "Brougham", "XL19U015BroughamIt      #H"},
    {16, "Brougham-BoldItalic", "Brougham", "XL19U016BroughamBdIt    #H"},
    {17, "Atlanta", "Atlanta", "XL19U017Atlanta         #P"},
    {18, "Atlanta-Bold", "Atlanta", "XL19U018AtlantaBd       #P"},
    {19, "Atlanta-Italic", "Atlanta", "XL19U019AtlantaIt       #P"},
    {20, "Atlanta-BoldItalic", "Atlanta", "XL19U020AtlantaBdIt     #P"},
    {21, "Calgary", "Calgary", "XL19U021Calgary         #P"},
    {22, "Copenhagen", "Copenhagen", "XL19U022Copenhagen      #P"},
    {23, "Copenhagen-Bold", "Copenhagen", "XL19U023CopenhagenBd    #P"},
    {24, "Copenhagen-Italic", "Copenhagen", "XL19U024CopenhagenIt    #P"},
    {25, "Copenhagen-BoldItalic", "Copenhagen", "XL19U025CopenhagenBdIt  #P"},
    {26, "Portugal", "Portugal", "XL19U026Portugal        #P"},
    {27, "Portugal-Bold", "Portugal", "XL19U027PortugalBd      #P"},
    {28, "Portugal-Italic", "Portugal", "XL19U028PortugalIt      #P"},
    {29, "Portugal-BoldItalic", "Portugal", "XL19U029PortugalBdIt    #P"},
    {30, "Alaska", "Alaska", "XL19U030Alaska          #P"},
    {31, "Alaska-Extrabold", "Alaska", "XL19U031AlaskaXBd       #P"},
    {32, "Antique-Oakland", "Antique Oakland", "XL19U032AntiqOakland    #P"},
    {33, "Antique-Oakland-Bold", "Antique Oakland", "XL19U033AntiqOaklandBd  #P"},
    {34, "Antique-Oakland-italic", "Antique Oakland", "XL19U034AntiqOaklandIt  #P"},
    {35, "Cleveland-Condensed", "Cleveland Condensed", "XL19U035ClevelandCd     #P"},
    {36, "Connecticut", "Connecticut", "XL19U036Connecticut     #P"},
    {37, "Guatemala", "Guatemala", "XL19U037Guatemala       #P"},
    {38, "Guatemala-Bold", "Guatemala", "XL19U038GuatemalaBd     #P"},
    {39, "Guatemala-Italic", "Guatemala", "XL19U039GuatemalaIt     #P"},
    {40, "Guatemala-BoldItalic", "Guatemala", "XL19U040GuatemalaBdIt   #P"},
    {41, "Letter-Gothic", "Letter Gothic", "XL19U041LetterGothic    #H"},
    {42, "Letter-Gothic-Bold", "Letter Gothic", "XL19U042LetterGothicBd  #H"},
    {43, "Letter-Gothic-Italic", "Letter Gothic", "XL19U043LetterGothicIt  #H"},
    {44, "Maryland", "Maryland", "XL19U044Maryland        #P"},
    {45, "Oklahoma", "Oklahoma", "XL19U045Oklahoma        #P"},
    {46, "Oklahoma-Bold", "Oklahoma", "XL19U046OklahomaBd      #P"},
    {47, "Oklahoma-Italic", "Oklahoma", "XL19U047OklahomaIt      #P"},
    {48, "Oklahoma-BoldItalic", "Oklahoma", "XL19U048OklahomaBdIt    #P"},
    {49, "Utah-Condensed", "Utah Condensed", "XL19U049UtahCd          #P"},
    {50, "Utah-Condensed-Bold", "Utah Condensed", "XL19U050UtahCdBd        #P"},
    {51, "Utah-Condensed-Italic", "Utah Condensed", "XL19U051UtahCdIt        #P"},
    {52, "Utah-Condensed-BoldItalic", "Utah Condensed", "XL19U052UtahCdBdIt      #P"},
    {53, "Arial", "Arial", "XL19U053Arial           #P"},
    {54, "Arial-Bold", "Arial", "XL19U054ArialBd         #P"},
    {55, "Arial-Italic", "Arial", "XL19U055ArialIt         #P"},
    {56, "Arial-BoldItalic", "Arial", "XL19U056ArialBdIt       #P"},
    {57, "Times-New-Roman", "Times New Roman", "XL19U057TimesNewRmn     #P"},
    {58, "Times-New-Roman-Bold", "Times New Roman", "XL19U058TimesNewRmnBd   #P"},
    {59, "Times-New-Roman-Italic", "Times New Roman", "XL19U059TimesNewRmnIt   #P"},
    {60, "Times-New-Roman-BoldItalic", "Times New Roman", "XL19U060TimesNewRmnBdIt #P"},
    {61, "Symbol", "Symbol", "XL19M061Symbol          #S"},
    {62, "Wingdings", "Wingdings", "XL579L062Wingdings       #S"},
    {63, "OCR-A", "OCR-A", "XL19U063OCR-A           #H"},
    {64, "OCR-B", "OCR-B", "XL19U064OCR-B           #H"},
    {65, "Bermuda-Script", "Bermuda Script", "XL19U065BermudaScript   #P"},
    {66, "Germany", "Germany", "XL19U066Germany         #P"},
    {67, "San-Diego", "San Diego", "XL19U067SanDiego        #P"},
    {68, "US-Roman", "US Roman", "XL19U068USRoman         #P"},
    {69, "Letter-Goth16.6", "Letter Gothic 16.6", "XL19U069LtrGoth16.6     #H"},
    {70, "Letter-Goth16.6-Italic", "Letter Gothic 16.6", "XL19U070LtrGoth16.6It   #H"},
    {71, "Letter-Goth16.6-Bold", "Letter Gothic 16.6", "XL19U071LtrGoth16.6Bd   #H"},
    {72, "Letter-Goth16.6-BoldItalic", "Letter Gothic 16.6", "XL19U072LtrGoth16.6BdIt #H"},
};

// The table lists fonts in number order starting at 1, so number n is entry n - 1; 0 and anything
// above kResidentFonts give nullptr.
const ResidentFont* FindResidentFont(WORD number) {
  if (number < 1 || number > kResidentFonts) {
    return nullptr;
  }
  return &kResidentFontTable[number - 1];
}

// Skips the first two characters, reads one to five digits and an uppercase letter as the symbol
// set, skips three more characters, then takes the text up to the next '#' as printer name and the
// character after '#' as type.
bool ParseSelection(std::string_view text, Selection* out) {
  if (text.size() < 2) {
    return false;
  }
  size_t at = 2;
  unsigned number = 0;
  size_t digits = 0;
  // At most five digits, so number stays at most 99999 and cannot overflow.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 5) {
    number = number * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
    ++digits;
  }
  if (digits == 0 || at >= text.size() || text[at] < 'A' || text[at] > 'Z') {
    return false;
  }
  const unsigned letter = static_cast<unsigned char>(text[at]);
  // Steps past the letter and the three characters after it, which in the table's strings are the
  // font number, without checking them.
  at += 1 + 3;
  const size_t hash = text.find('#', at);
  // A short string can leave at past the end; find then returns npos and the at check rejects it
  // as well. An empty name, with '#' right at at, or nothing after '#' also fails.
  if (at > text.size() || hash == std::string_view::npos || hash == at || hash + 1 >= text.size()) {
    return false;
  }
  // Symbol set is number x 32 plus the letter's place with A = 1; e.g. "XL19U001Brussels
  // #P" gives 19 x 32 + 21 = 629, name "Brussels" with its trailing spaces, type 'P'.
  const unsigned symbolSet = number * 32 + (letter - 64);
  // Five digits reach up to 99999 x 32 + 26, far above 0xFFFF, so larger sets are rejected rather
  // than truncated.
  if (symbolSet > 0xFFFF) {
    return false;
  }
  // printerName views text, so it stays valid only while text's storage lives, and it keeps the
  // padding spaces before '#'.
  out->printerName = text.substr(at, hash - at);
  out->symbolSet = static_cast<WORD>(symbolSet);
  out->type = text[hash + 1];
  return true;
}

// Checks a metrics record's header and offsets, then reads the face name and the IFI fields into a
// local copy; out is written only when every check passes.
bool ReadMetrics(std::span<const BYTE> record, DeviceFontMetrics* out) {
  // Header words, each little-endian 32-bit: format at 0, total size at 4, name offset at 8,
  // metrics offset at 12.
  if (record.size() < kMetricsHeaderSize || Get32(record, 0) != kMetricsFormat) {
    return false;
  }
  const DWORD total = Get32(record, 4);
  const DWORD name = Get32(record, 8);
  const DWORD metrics = Get32(record, 12);
  // Both offsets must lie past the header and within total, with kIfiSize bytes of metrics;
  // metrics > total is tested before total - metrics so the unsigned subtraction cannot wrap.
  if (total > record.size() || name < kMetricsHeaderSize || name >= total ||
      metrics < kMetricsHeaderSize || metrics > total || total - metrics < kIfiSize) {
    return false;
  }
  // A span longer than total is trimmed, so r.record and every later read cover only the record.
  record = record.first(total);
  // The face name must end with a zero byte inside the record, so faceName can be read as a C
  // string without running past it.
  const void* end = std::memchr(record.data() + name, 0, total - name);
  if (end == nullptr) {
    return false;
  }
  const std::span<const BYTE> m = record.subspan(metrics, kIfiSize);
  DeviceFontMetrics r{};
  r.record = record;
  r.faceName = reinterpret_cast<const char*>(record.data() + name);
  r.recordFlags = record[kMetricsFlagsOffset];
  r.charSet = m[ifi::kCharSet];
  r.pitchAndFamily = m[ifi::kPitchFamily];
  r.weight = Get16(m, ifi::kWeight);
  r.info = Get32(m, ifi::kInfo);
  r.selection = Get16(m, ifi::kSelection);
  r.unitsPerEm = Get16(m, ifi::kUnitsPerEm);
  // Four consecutive bytes from kFirstChar give the first, last, default and break characters.
  r.firstChar = m[ifi::kFirstChar];
  r.lastChar = m[ifi::kFirstChar + 1];
  r.defaultChar = m[ifi::kFirstChar + 2];
  r.breakChar = m[ifi::kFirstChar + 3];
  // record, faceName and ifiBytes point into the caller's buffer, which must outlive out.
  r.ifiBytes = m;
  // Zero or more than 0x7FFF units per em rejects the record after the fields were read, leaving
  // out untouched.
  if (r.unitsPerEm == 0 || r.unitsPerEm > 0x7FFF) {
    return false;
  }
  *out = r;
  return true;
}

// Characters below 0x80 and 0xA0 … 0xFF map to themselves; any other code is searched in
// kCp1252High and maps to 0x80 plus its index, e.g. index 5 gives 0x85, and -1 when absent.
int Cp1252Byte(WCHAR c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    return c;
  }
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == c) {
      return 0x80 + i;
    }
  }
  return -1;
}

}  // namespace xl::text
