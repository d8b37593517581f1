/*
 * Turns the document settings a person typed on the command line into changes of a driver DEVMODE,
 * checked against the printer's binary model. The kOptions table pairs each option name with its
 * help, a function listing the allowed values and an apply function. AddSettingOptions registers
 * those options so that parsing only stores raw strings in SettingChoices. ApplySettings then runs
 * the apply functions in table order through a SettingContext, applies the --set assignments as
 * raw field writes located by SettableFields, and finally derives the raster resolution. The hold
 * choice is stored in the DEVMODE separately, through ChosenHold and ApplyHold, once a PIN is
 * known.
 */
#include "settings_options.h"

#include <base/wstr.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <type_traits>

#include "common/devmode_defaults.h"
#include "common/model_keywords.h"
#include "install.h"

namespace xlprint {

using xl::DriverDevmode;
using xl::PrivateDevmode;

// Holds references only, so it must not outlive the arguments of ApplySettings; `p` is bound there
// to the private part of `dm`, so both names reach the same DEVMODE.
struct SettingContext {
  const SettingChoices& choices;
  const model::BinaryModel& m;
  DriverDevmode& dm;
  PrivateDevmode& p;
};

namespace {

std::string Lower(std::string s) {
  // Each char goes through unsigned char so that bytes above 127 never reach tolower as negative
  // values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Join(const std::vector<std::string>& values) {
  // Example: {"a4", "letter"} gives "a4, letter"; an empty list gives "".
  std::string out;
  for (const std::string& v : values) {
    out += (out.empty() ? "" : ", ") + v;
  }
  return out;
}

// Always throws, which lets Pick and ModelOption end without a return. Example message: --duplex:
// "long" is not allowed (allowed: off (the printer has no duplex printing)).
[[noreturn]] void Refuse(const char* option, const std::string& value, const std::string& allowed) {
  throw Failure("--" + std::string(option) + ": \"" + value +
                "\" is not allowed (allowed: " + allowed + ")");
}

bool Has(const SettingContext& c, const char* name) {
  // Tests only whether the option was given, whatever its value or its place in the table, so an
  // option can refuse a combination with one that is applied later.
  return c.choices.values.count(name) != 0;
}

// The number the model gives an option (the leading integer of its value).
int32_t OptionNumber(const model::BinaryModel& m, const model::BinaryOption* o) {
  const char* text = o ? m.Text(o->invocation) : nullptr;
  if (text == nullptr) {
    return 0;
  }
  // Leading spaces and double quotes are skipped, so an invocation such as ` "9"` gives 9; strtol
  // stops at the first non-digit, and text with no leading digits gives 0.
  while (*text == ' ' || *text == '"') {
    ++text;
  }
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

std::vector<std::string> Keywords(const model::BinaryModel& m, int featureType) {
  std::vector<std::string> out;
  const model::BinaryFeature* f = m.TypedFeature(featureType);
  // A model without the feature gives an empty list; otherwise the keywords come in the model's
  // option order.
  for (size_t i = 0, n = f ? m.OptionCount(f) : 0; i < n; ++i) {
    out.push_back(m.Text(m.Option(f, i)->keyword));
  }
  return out;
}

// The option of a typed feature named `value` (any case); refuses others.
const model::BinaryOption* ModelOption(const SettingContext& c,
                                       const char* option,
                                       int featureType,
                                       const std::string& value,
                                       size_t* index) {
  const model::BinaryFeature* f = c.m.TypedFeature(featureType);
  for (size_t i = 0, n = f ? c.m.OptionCount(f) : 0; i < n; ++i) {
    const model::BinaryOption* o = c.m.Option(f, i);
    // Both sides are lowercased, so "A4" matches a keyword "a4"; the first match wins and its
    // position is returned through `index`. With no match the refusal lists the keywords as the
    // model spells them.
    if (Lower(c.m.Text(o->keyword)) == Lower(value)) {
      *index = i;
      return o;
    }
  }
  Refuse(option, value, Join(Keywords(c.m, featureType)));
}

// Records the selection of a typed feature in the feature selection bytes.
void Select(SettingContext& c, int featureType, size_t index) {
  const model::BinaryFeature* f = c.m.TypedFeature(featureType);
  // A missing feature gives -1, so nothing is recorded; the index is also dropped when the feature
  // number is beyond featureCount or the selection array.
  int number = f ? c.m.FeatureNumber(f) : -1;
  if (number >= 0 && number < c.p.featureCount && number < int(sizeof c.p.featureSelection)) {
    c.p.featureSelection[number] = static_cast<BYTE>(index);
  }
}

// A choice among fixed words, each with its number.
struct Word {
  const char* word;
  int value;
};
template <size_t N>
int Pick(const char* option, const std::string& value, const Word (&words)[N]) {
  // The table words are lowercase, so any case of the value matches; e.g. Pick("duplex", "Long",
  // kDuplex) returns 2. A value matching no word is refused with every word listed.
  for (const Word& w : words) {
    if (Lower(value) == w.word) {
      return w.value;
    }
  }
  std::vector<std::string> names;
  for (const Word& w : words) {
    names.push_back(w.word);
  }
  Refuse(option, value, Join(names));
}
template <size_t N>
std::vector<std::string> WordList(const Word (&words)[N]) {
  std::vector<std::string> names;
  for (const Word& w : words) {
    names.push_back(w.word);
  }
  return names;
}

// std::from_chars must consume the whole string, so "", "12x", " 12" and "+12" are refused, as is
// any number outside low..high; e.g. copies "1000" with a limit of 999 is refused with "1..999".
long Number(const char* option, const std::string& value, long low, long high) {
  long n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < low || n > high) {
    Refuse(option, value, std::to_string(low) + ".." + std::to_string(high));
  }
  return n;
}

// The paper code of a Paper option keyword.
int PaperCode(SettingContext& c, const char* option, const std::string& value, size_t* index) {
  return OptionNumber(c.m, ModelOption(c, option, model::kFeaturePaper, value, index));
}

constexpr Word kOrientations[] = {{"portrait", DMORIENT_PORTRAIT},
                                  {"landscape", DMORIENT_LANDSCAPE}};
// These numbers go straight into dmDuplex; ApplyDuplex and ApplyBooklet test 1 for off and 3 for
// the short edge.
constexpr Word kDuplex[] = {{"off", 1}, {"long", 2}, {"short", 3}};
constexpr Word kNup[] = {{"1", 1}, {"2", 2}, {"4", 4}, {"9", 9}, {"16", 16}, {"25", 25}};
// Poster sizes are stored in multiPage as minus the sheet count N x N (3 gives -9), which keeps
// them apart from the positive --nup counts.
constexpr Word kPoster[] = {{"2", -4}, {"3", -9}, {"4", -16}, {"5", -25}};
constexpr Word kBorder[] = {{"none", 0}, {"solid", 1}, {"dashed", 2}};
// "color" and "colour" both give 2, the value ApplyColor treats as plain colour.
constexpr Word kColor[] = {{"auto", 255}, {"color", 2}, {"colour", 2}, {"mono", 1}};
// 0 marks "fine": ApplyQuality turns it into 600 dpi with a graphicsFlags bit set.
constexpr Word kQuality[] = {{"600", 600}, {"1200", 1200}, {"fine", 0}};
// SourceList matches these numbers against model::InputSlotBin of the model's slots; ApplyBooklet
// writes 7, the "auto" number, into anotherTray.
constexpr Word kSource[] = {{"auto", 7}, {"tray1", 1}, {"tray2", 2}, {"mp", 258}, {"manual", 4}};
// The numbers equal the HoldKind enumerators, so ChosenHold can cast them directly.
constexpr Word kHold[] = {{"proof", 1}, {"public", 2}, {"private", 3}};
// Page orders: two pages side by side in portrait, two stacked in landscape,
// and every other layout.
constexpr Word kOrderTwoPortrait[] = {{"left-to-right", 0}, {"right-to-left", 2}};
constexpr Word kOrderTwoLandscape[] = {{"top-to-bottom", 0}};
// ApplyPageOrder picks one of these three tables from the layout and orientation; the chosen
// number goes into jobTicket.pageOrder.
constexpr Word kOrderGrid[] = {{"right-then-down", 0},
                               {"down-then-right", 1},
                               {"left-then-down", 2},
                               {"down-then-left", 3}};

// Used by flags and number options, whose allowed values are told only in their help.
std::vector<std::string> NoList(const model::BinaryModel&) {
  return {};
}

void ApplyPaper(SettingContext& c, const std::string& value) {
  size_t index = 0;
  // The returned index is the keyword's position in the Paper feature; it is used both for the
  // selection bytes and for fetching the keyword again below.
  int code = PaperCode(c, "paper", value, &index);
  Select(c, model::kFeaturePaper, index);
  // The same keyword is looked up in the PageSize feature so that both selections name one paper;
  // without that feature or keyword only Paper is selected.
  size_t sizeIndex = 0;
  const model::BinaryFeature* sizes = c.m.TypedFeature(model::kFeaturePageSize);
  if (sizes &&
      model::FindOption(
          c.m, sizes, c.m.Text(c.m.Option(c.m.TypedFeature(model::kFeaturePaper), index)->keyword),
          &sizeIndex)) {
    Select(c, model::kFeaturePageSize, sizeIndex);
  }
  c.dm.dm.dmPaperSize = static_cast<short>(code);
  // Setting the paper code also drops the custom length and width bits, so the code alone
  // describes the paper.
  c.dm.dm.dmFields = (c.dm.dm.dmFields | DM_PAPERSIZE) & ~(DM_PAPERLENGTH | DM_PAPERWIDTH);
  std::u16string form =
      plat::FromUtf8(c.m.Text(c.m.Option(c.m.TypedFeature(model::kFeaturePaper), index)->keyword));
  // The name is zeroed first and copied with at most CCHFORMNAME - 1 characters, so a long keyword
  // is cut but always stays terminated.
  std::memset(c.dm.dm.dmFormName, 0, sizeof c.dm.dm.dmFormName);
  std::copy_n(form.begin(), std::min<size_t>(form.size(), CCHFORMNAME - 1), c.dm.dm.dmFormName);
  c.dm.dm.dmFields |= DM_FORMNAME;
  // Printed on this paper also when the default scales to fit an output
  // paper; --fit-to (applied later) chooses another.
  c.p.paperNT = static_cast<WORD>(code);
  c.p.fitPaperSize = static_cast<WORD>(code);
}

void ApplyOrientation(SettingContext& c, const std::string& value) {
  // Orientation comes before page-order in the table, because ApplyPageOrder reads dmOrientation
  // to choose its word list.
  c.dm.dm.dmOrientation = static_cast<short>(Pick("orientation", value, kOrientations));
  c.dm.dm.dmFields |= DM_ORIENTATION;
}

void ApplyCopies(SettingContext& c, const std::string& value) {
  // The printer's limit: one copy unless it makes copies, then 99 or 999.
  long limit = (c.p.printerCaps & 0x8000) == 0 ? 1 : (c.p.printerCaps & 0x2) ? 99 : 999;
  // Example: with bits 0x8000 and 0x2 both set in printerCaps, the limit is 99 and "150" is
  // refused with "1..99".
  c.dm.dm.dmCopies = static_cast<short>(Number("copies", value, 1, limit));
  c.dm.dm.dmFields |= DM_COPIES;
}

void ApplyCollate(SettingContext& c, const std::string&) {
  // A flag: the value is ignored, and both the public collate field and the job ticket are set.
  c.dm.dm.dmCollate = DMCOLLATE_TRUE;
  c.dm.dm.dmFields |= DM_COLLATE;
  c.p.jobTicket.collate = 1;
}

void ApplyDuplex(SettingContext& c, const std::string& value) {
  int duplex = Pick("duplex", value, kDuplex);
  // A model without duplex accepts only "off".
  if (!model::HasDuplex(c.m) && duplex != 1) {
    Refuse("duplex", value, "off (the printer has no duplex printing)");
  }
  c.dm.dm.dmDuplex = static_cast<short>(duplex);
  c.dm.dm.dmFields |= DM_DUPLEX;
  if (duplex == 1) {
    // Off clears the 0x0100 bit and leaves the binding byte as it was.
    c.p.duplexFlags &= ~0x0100;
  } else {
    // The binding kind in the low byte decides the edge the printer turns
    // the sheet on: 0 the long edge, 1 the short edge.
    c.p.duplexFlags =
        static_cast<WORD>((c.p.duplexFlags & 0xFF00) | 0x0100 | (duplex == 3 ? 1 : 0));
  }
}

void ApplyNup(SettingContext& c, const std::string& value) {
  c.p.multiPage = Pick("nup", value, kNup);
  // bookletPages follows the page count too; ApplyBooklet, which refuses --nup, overwrites both
  // fields.
  c.p.bookletPages = static_cast<DWORD>(c.p.multiPage);
}

void ApplyPageOrder(SettingContext& c, const std::string& value) {
  // Runs after nup, poster and booklet in the table, so multiPage already holds their result:
  // poster values are negative and are refused here, and booklet leaves 2.
  if (c.p.multiPage <= 1) {
    Refuse("page-order", value, "only with --nup 2 or more");
  }
  int order;
  // Example: --nup 2 in landscape accepts only "top-to-bottom"; --nup 4 accepts the four grid
  // orders.
  if (c.p.multiPage == 2 && c.dm.dm.dmOrientation == DMORIENT_LANDSCAPE) {
    order = Pick("page-order", value, kOrderTwoLandscape);
  } else if (c.p.multiPage == 2) {
    order = Pick("page-order", value, kOrderTwoPortrait);
  } else {
    order = Pick("page-order", value, kOrderGrid);
  }
  c.p.jobTicket.pageOrder = static_cast<BYTE>(order);
}

void ApplyBorder(SettingContext& c, const std::string& value) {
  // Stored in the job ticket whatever the layout.
  c.p.jobTicket.nupFrame = static_cast<BYTE>(Pick("border", value, kBorder));
}

void ApplyPoster(SettingContext& c, const std::string& value) {
  // Checked against the choices, since ApplyNup ran earlier in the table and has already set
  // multiPage.
  if (Has(c, "nup")) {
    Refuse("poster", value, "not together with --nup");
  }
  c.p.multiPage = Pick("poster", value, kPoster);
}

void ApplyBooklet(SettingContext& c, const std::string&) {
  // Booklet needs duplex printing, a duplex choice other than off, and no --nup or --poster; the
  // --duplex value is read from the raw choice, lowercased.
  if (!model::HasDuplex(c.m)) {
    Refuse("booklet", "", "nothing: the printer has no duplex printing");
  }
  auto duplex = c.choices.values.find("duplex");
  if (duplex != c.choices.values.end() && Lower(duplex->second) == "off") {
    Refuse("booklet", "", "not together with --duplex off");
  }
  if (Has(c, "nup") || Has(c, "poster")) {
    Refuse("booklet", "", "not together with --nup or --poster");
  }
  // Runs after ApplyPaper, so this checks the chosen paper, or the default one when --paper is
  // absent.
  if (!xl::BookletAllowed(c.p, c.dm.dm.dmPaperSize)) {
    Refuse("booklet", "", "not on this paper");
  }
  c.p.booklet = 1;
  // The page count held before this option moves to bookletPages, and the sheet then carries two
  // pages.
  c.p.bookletPages = static_cast<DWORD>(c.p.multiPage);
  c.p.multiPage = 2;
  c.p.traySeparate = 0;
  // 7 is the number kSource uses for "auto"; ApplySource leaves anotherTray alone once booklet is
  // set.
  c.p.anotherTray = 7;
  c.p.duplexFlags |= 0x0100;
  BYTE binding = c.p.duplexFlags & 0xFF;
  // Binding bytes other than 0 and 3 are reset to 0; e.g. --duplex short leaves 1, which is
  // cleared here, while dmDuplex stays 3 and is kept below.
  if (binding != 0 && binding != 3) {
    c.p.duplexFlags &= 0xFF00;
  }
  if (c.dm.dm.dmDuplex != 3) {
    c.dm.dm.dmDuplex = 2;
  }
  c.dm.dm.dmFields |= DM_DUPLEX;
}

void ApplyColor(SettingContext& c, const std::string& value) {
  int choice = Pick("color", value, kColor);
  // SetColorMono receives the table number (255, 2 or 1); colorSubMode is reset afterwards so that
  // plain colour wins over whatever SetColorMono left.
  xl::SetColorMono(c.p, choice);
  if (choice == 2) {
    c.p.colorSubMode = 0;  // plain colour, no automatic adaptation
  }
}

void ApplyQuality(SettingContext& c, const std::string& value) {
  int dpi = Pick("quality", value, kQuality);
  // "fine" is checked and stored as 600 dpi; its fineRaster stays 0.
  if (dpi == 0) {
    c.p.graphicsFlags |= 0x80;  // UseApt: four bits a dot
    dpi = 600;
  } else {
    c.p.graphicsFlags &= ~0x80;
  }
  // The resolution must be one the model offers; QualityList applies the same test, so help and
  // check agree.
  if (!model::HasResolution(c.m, dpi)) {
    Refuse("quality", value, "a resolution of the printer");
  }
  c.dm.dm.dmPrintQuality = static_cast<short>(dpi);
  c.dm.dm.dmFields |= DM_PRINTQUALITY;
  // ApplySettings later derives rasterResolution from this flag and dmPrintQuality.
  c.p.fineRaster = dpi == 1200 ? 1 : 0;
}

// Raster: the driver rasterises the page into bands; vector: the printer
// draws the page's shapes, text and images (the model's HP-GL/2 mode).
constexpr Word kGraphics[] = {{"raster", 0}, {"vector", 1}};

void ApplyGraphics(SettingContext& c, const std::string& value) {
  const bool vector = Pick("graphics", value, kGraphics) != 0;
  size_t index = 0;
  // The word is mapped to the model keyword "HPGL2" or "Raster"; if the model lacks it, the
  // refusal shows that keyword and the model's GMODE keywords, not the typed word.
  const int mode = OptionNumber(
      c.m, ModelOption(c, "graphics", model::kFeatureGMODE, vector ? "HPGL2" : "Raster", &index));
  Select(c, model::kFeatureGMODE, index);
  c.p.gMode = static_cast<WORD>(mode);
}

void ApplyMedia(SettingContext& c, const std::string& value) {
  size_t index = 0;
  // Applied after paper, so the switch below sees the chosen paper code.
  int type = OptionNumber(c.m, ModelOption(c, "media", model::kFeatureMediaType, value, &index));
  Select(c, model::kFeatureMediaType, index);
  // Envelopes and postcards keep their media type in fields of their own.
  WORD* field = &c.p.mediaType;
  switch (c.dm.dm.dmPaperSize) {
    case 20:
    case 27:
    case 28:
    case 37:
    case 73:
    case 91:
    case 263:
      field = &c.p.mediaTypeEnv;
      break;
    case 43:
      field = &c.p.mediaTypePost;
      break;
    default:
      break;
  }
  *field = static_cast<WORD>(type);
}

std::vector<std::string> SourceList(const model::BinaryModel& m) {
  std::vector<std::string> out;
  // The list follows the model's slot order and keeps each word once; "auto" appears only if some
  // slot's bin number is 7, and a slot whose bin no word has adds nothing.
  for (const std::string& slot : Keywords(m, model::kFeatureInputSlot)) {
    for (const Word& w : kSource) {
      if (w.value == model::InputSlotBin(slot) &&
          std::find(out.begin(), out.end(), w.word) == out.end()) {
        out.push_back(w.word);
      }
    }
  }
  return out;
}

void ApplySource(SettingContext& c, const std::string& value) {
  // Pick refuses words outside kSource first; the model list then refuses known words that this
  // printer lacks.
  int bin = Pick("source", value, kSource);
  std::vector<std::string> allowed = SourceList(c.m);
  if (std::find(allowed.begin(), allowed.end(), Lower(value)) == allowed.end()) {
    Refuse("source", value, Join(allowed));
  }
  c.dm.dm.dmDefaultSource = static_cast<short>(bin);
  c.dm.dm.dmFields |= DM_DEFAULTSOURCE;
  c.p.tray = static_cast<WORD>(bin);
  // Booklet, applied earlier in the table, fixes anotherTray at 7, so only the main tray follows
  // the choice then.
  if (!c.p.booklet) {
    c.p.anotherTray = static_cast<WORD>(bin);
  }
}

void ApplyTonerSave(SettingContext& c, const std::string&) {
  // The model's first saving level (its options after "off").
  const model::BinaryFeature* f = c.m.TypedFeature(model::kFeatureTonerSaveMode);
  // Options are scanned in model order; if none has a nonzero number, economy is set to 1 without
  // any feature selection.
  for (size_t i = 0, n = f ? c.m.OptionCount(f) : 0; i < n; ++i) {
    int32_t level = OptionNumber(c.m, c.m.Option(f, i));
    if (level != 0) {
      c.p.economy = static_cast<WORD>(level);
      Select(c, model::kFeatureTonerSaveMode, i);
      return;
    }
  }
  c.p.economy = 1;
}

void NoScalingWithLayout(SettingContext& c, const char* option, const std::string& value) {
  // --nup 1 passes, while any larger nup, any poster (negative) or booklet is refused; nup, poster
  // and booklet precede scale and fit-to in the table, so multiPage is final here.
  if (c.p.multiPage != 1 || c.p.booklet) {
    Refuse(option, value, "not together with --nup, --poster or --booklet");
  }
}

void ApplyScale(SettingContext& c, const std::string& value) {
  // The number is checked before the layout, so a bad percentage is reported even when the layout
  // would also be refused.
  long percent = Number("scale", value, 1, 1000);
  NoScalingWithLayout(c, "scale", value);
  c.p.scaling = 2;
  c.p.scalingSize = static_cast<WORD>(percent);
  c.p.miscFlags &= ~0x40u;
  c.dm.dm.dmScale = static_cast<short>(percent);
  c.dm.dm.dmFields |= DM_SCALE;
}

void ApplyFitTo(SettingContext& c, const std::string& value) {
  size_t index = 0;
  // The paper is only looked up, not selected; fitPaperSize overrides the value ApplyPaper copied
  // from the printed paper.
  int code = PaperCode(c, "fit-to", value, &index);
  NoScalingWithLayout(c, "fit-to", value);
  // --scale is applied earlier in the table, so the raw choice is checked.
  if (Has(c, "scale")) {
    Refuse("fit-to", value, "not together with --scale");
  }
  c.p.scaling = 1;
  c.p.scalingSize = 100;
  c.p.fitPaperSize = static_cast<WORD>(code);
}

void ApplyHoldChoice(SettingContext&, const std::string& value) {
  // Only validates here; ChosenHold reads the value again and ApplyHold stores it once the PIN is
  // known.
  Pick("hold", value, kHold);  // applied with the PIN by ApplyHold
}

std::vector<std::string> PaperList(const model::BinaryModel& m) {
  return Keywords(m, model::kFeaturePaper);
}
std::vector<std::string> MediaList(const model::BinaryModel& m) {
  return Keywords(m, model::kFeatureMediaType);
}
// Each generated function returns its word table and ignores the model.
#define XL_WORDS(name, table)                                \
  std::vector<std::string> name(const model::BinaryModel&) { \
    return WordList(table);                                  \
  }
XL_WORDS(OrientationList, kOrientations)
XL_WORDS(DuplexList, kDuplex)
XL_WORDS(NupList, kNup)
XL_WORDS(PosterList, kPoster)
XL_WORDS(BorderList, kBorder)
XL_WORDS(ColorList, kColor)
XL_WORDS(GraphicsList, kGraphics)
XL_WORDS(HoldList, kHold)
#undef XL_WORDS
std::vector<std::string> QualityList(const model::BinaryModel& m) {
  std::vector<std::string> out;
  for (const Word& w : kQuality) {
    // "fine" is tested as 600 dpi, as ApplyQuality stores it.
    if (model::HasResolution(m, w.value ? w.value : 600)) {
      out.push_back(w.word);
    }
  }
  return out;
}
std::vector<std::string> OrderList(const model::BinaryModel&) {
  // Lists every page-order word whatever the layout: the grid orders first, then the two-page
  // ones.
  std::vector<std::string> out = WordList(kOrderGrid);
  for (const auto& list : {WordList(kOrderTwoPortrait), WordList(kOrderTwoLandscape)}) {
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

// In the order they are applied: the paper before what depends on it, the
// layout before the page order and the scaling checks.
const SettingOption kOptions[] = {
    {"paper", "NAME", "paper size", PaperList, ApplyPaper},
    {"orientation", "portrait|landscape", "page orientation (default: the shape of the first page)",
     OrientationList, ApplyOrientation},
    {"copies", "N", "number of copies (1..999, or as the printer allows)", NoList, ApplyCopies},
    {"collate", nullptr, "collate the copies", NoList, ApplyCollate},
    {"duplex", "off|long|short", "two-sided printing, bound on the long or the short edge",
     DuplexList, ApplyDuplex},
    {"nup", "N", "pages per sheet: 1, 2, 4, 9, 16 or 25", NupList, ApplyNup},
    {"poster", "N", "one page over N x N sheets: 2..5", PosterList, ApplyPoster},
    {"booklet", nullptr, "booklet printing (two pages a side, folded)", NoList, ApplyBooklet},
    {"page-order", "ORDER", "order of the pages on a sheet", OrderList, ApplyPageOrder},
    {"border", "solid|dashed|none", "line around each page on a sheet", BorderList, ApplyBorder},
    {"color", "auto|color|mono", "colour or monochrome", ColorList, ApplyColor},
    {"quality", "600|1200|fine", "print quality (fine: four-level dots)", QualityList,
     ApplyQuality},
    {"media", "TYPE", "media type", MediaList, ApplyMedia},
    {"graphics", "raster|vector",
     "raster: the driver rasterises pages; vector: the printer draws their shapes", GraphicsList,
     ApplyGraphics},
    {"source", "auto|tray1|tray2|mp|manual", "paper source", SourceList, ApplySource},
    {"toner-save", nullptr, "save toner", NoList, ApplyTonerSave},
    {"scale", "PERCENT", "scale the pages: 1..1000 %", NoList, ApplyScale},
    {"fit-to", "PAPER", "scale the pages to fit this paper", PaperList, ApplyFitTo},
    {"hold", "proof|public|private",
     "keep the job in the printer (private: with a PIN read from the terminal or --pin-fd)",
     HoldList, ApplyHoldChoice},
};

// --set fields: every public setting and every private integer or text field.
template <typename T>
constexpr bool kSigned = std::is_signed_v<T>;

// Offsets are measured from the start of DriverDevmode; public ones use offsetof(DEVMODEW, ...),
// so they hold only while the DEVMODEW member starts DriverDevmode.
std::vector<SettableField> BuildFields() {
  std::vector<SettableField> out;
  // The private block and the job ticket inside it are nested, so their member offsets are added
  // to these bases.
  constexpr size_t kPriv = offsetof(DriverDevmode, priv);
  constexpr size_t kTicket = kPriv + offsetof(PrivateDevmode, jobTicket);
#define XL_PUBLIC(field, bit)                                                \
  out.push_back({#field, offsetof(DEVMODEW, field), sizeof(DEVMODEW::field), \
                 kSigned<decltype(DEVMODEW::field)>, false, static_cast<DWORD>(bit)});
// Used only for dmFormName: its size is counted in characters, CCHFORMNAME of them.
#define XL_PUBLIC_TEXT(field, bit) \
  out.push_back({#field, offsetof(DEVMODEW, field), CCHFORMNAME, false, true, bit});
#define XL_PRIVATE(field)                                                                        \
  out.push_back({#field, kPriv + offsetof(PrivateDevmode, field), sizeof(PrivateDevmode::field), \
                 kSigned<decltype(PrivateDevmode::field)>, false, 0});
// Private text sizes are converted from bytes to WCHARs, the unit ApplySet checks text length in.
#define XL_PRIVATE_TEXT(field)                                    \
  out.push_back({#field, kPriv + offsetof(PrivateDevmode, field), \
                 sizeof(PrivateDevmode::field) / sizeof(WCHAR), false, true, 0});
// Ticket fields are named with a "jobTicket." prefix, e.g. "jobTicket.pageOrder".
#define XL_TICKET(field)                                                                          \
  out.push_back({"jobTicket." #field, kTicket + offsetof(xl::JobTicketBlock, field),              \
                 sizeof(xl::JobTicketBlock::field), kSigned<decltype(xl::JobTicketBlock::field)>, \
                 false, 0});
  XL_PUBLIC(dmOrientation, DM_ORIENTATION)
  XL_PUBLIC(dmPaperSize, DM_PAPERSIZE)
  XL_PUBLIC(dmPaperLength, DM_PAPERLENGTH)
  XL_PUBLIC(dmPaperWidth, DM_PAPERWIDTH)
  XL_PUBLIC(dmScale, DM_SCALE)
  XL_PUBLIC(dmCopies, DM_COPIES)
  XL_PUBLIC(dmDefaultSource, DM_DEFAULTSOURCE)
  XL_PUBLIC(dmPrintQuality, DM_PRINTQUALITY)
  XL_PUBLIC(dmColor, DM_COLOR)
  XL_PUBLIC(dmDuplex, DM_DUPLEX)
  XL_PUBLIC(dmYResolution, DM_YRESOLUTION)
  XL_PUBLIC(dmTTOption, DM_TTOPTION)
  XL_PUBLIC(dmCollate, DM_COLLATE)
  XL_PUBLIC_TEXT(dmFormName, DM_FORMNAME)
  XL_PUBLIC(dmICMMethod, DM_ICMMETHOD)
  XL_PUBLIC(dmICMIntent, DM_ICMINTENT)
  XL_PUBLIC(dmMediaType, DM_MEDIATYPE)
  XL_PUBLIC(dmDitherType, DM_DITHERTYPE)
  XL_PRIVATE(optionFlags)
  XL_PRIVATE(sleepTime)
  XL_PRIVATE(economy)
  XL_PRIVATE(mediaType)
  XL_PRIVATE(ret)
  XL_PRIVATE(pageProtect)
  XL_PRIVATE(graphicsFlags)
  XL_PRIVATE(errorPrint)
  XL_PRIVATE(printerCaps)
  XL_PRIVATE(rasterResolution)
  XL_PRIVATE(fineRaster)
  XL_PRIVATE(macroFlags)
  XL_PRIVATE(macroId)
  XL_PRIVATE(macroMode)
  XL_PRIVATE_TEXT(macroName)
  XL_PRIVATE(macroOverlay)
  XL_PRIVATE(colorTableIndex)
  XL_PRIVATE(useCalibData)
  XL_PRIVATE(colorMode)
  XL_PRIVATE(outputLutLog)
  XL_PRIVATE(improveGray)
  XL_PRIVATE(enhanceBlack)
  XL_PRIVATE(collateMode)
  XL_PRIVATE(customUnit)
  XL_PRIVATE(customWidth)
  XL_PRIVATE(customHeight)
  XL_PRIVATE(compressionMode)
  XL_PRIVATE(bandSizePortrait)
  XL_PRIVATE(bandFlags)
  XL_PRIVATE(bandSizeLandscape)
  XL_PRIVATE(bandFlagsLandscape)
  XL_PRIVATE(gMode)
  XL_PRIVATE(printerMemory)
  XL_PRIVATE(ttMode)
  XL_PRIVATE(useDeviceFonts)
  XL_PRIVATE_TEXT(customPaperName)
  XL_PRIVATE(colorSubMode)
  XL_PRIVATE(autoSleepTime)
  XL_PRIVATE(sleepFlags)
  XL_PRIVATE(idleSeconds)
  XL_PRIVATE(duplexFlags)
  XL_PRIVATE(bindFlags)
  XL_PRIVATE(bindMargin)
  XL_PRIVATE(booklet)
  XL_PRIVATE(bookletType)
  XL_PRIVATE(bookletPages)
  XL_PRIVATE(qps)
  XL_PRIVATE(fitModeChar)
  XL_PRIVATE(multiPage)
  XL_PRIVATE(accessories)
  XL_PRIVATE(ramDiskSize)
  XL_PRIVATE(optionalAccessories)
  XL_PRIVATE(paperNT)
  XL_PRIVATE(fitPaperSize)
  XL_PRIVATE(tray)
  XL_PRIVATE(anotherTray)
  XL_PRIVATE(traySeparate)
  XL_PRIVATE(miscFlags)
  XL_PRIVATE(scaling)
  XL_PRIVATE(imageProcess)
  XL_PRIVATE(statusMonitor)
  XL_PRIVATE(resourceNumber)
  XL_PRIVATE(dtWmarkFlag)
  XL_PRIVATE(dtWmarkColor)
  XL_PRIVATE(dtWmarkBack)
  XL_PRIVATE(mopyFlags)
  XL_PRIVATE_TEXT(mopyUser)
  XL_PRIVATE_TEXT(mopyJob)
  XL_PRIVATE(codePage)
  XL_PRIVATE_TEXT(computerName)
  XL_PRIVATE(storageFlags)
  XL_PRIVATE(storageCopies)
  XL_PRIVATE(wmarkFlags)
  XL_PRIVATE(wmarkIndex)
  XL_PRIVATE(printerCalibration)
  XL_PRIVATE(calibBaseTable)
  XL_PRIVATE(userBitmapId)
  XL_PRIVATE(mediaTypePost)
  XL_PRIVATE(mediaTypeEnv)
  XL_PRIVATE(colorModel)
  XL_PRIVATE(adminLock)
  XL_PRIVATE(deviceFlags)
  XL_PRIVATE(posterNoBanding)
  XL_PRIVATE(thinLineValue)
  XL_PRIVATE(scalingSize)
  XL_TICKET(pageOrder)
  XL_TICKET(collate)
  XL_TICKET(nupFrame)
  XL_TICKET(wmarkOffsetX)
  XL_TICKET(wmarkOffsetY)
  XL_TICKET(wmarkFirstPageOnly)
  XL_TICKET(wmarkScale)
  XL_TICKET(wmarkPlacement)
  XL_TICKET(stampDateFormat)
  XL_TICKET(stampTimeFormat)
  XL_TICKET(duplexPicture)
#undef XL_PUBLIC
#undef XL_PUBLIC_TEXT
#undef XL_PRIVATE
#undef XL_PRIVATE_TEXT
#undef XL_TICKET
  return out;
}

// The secure-print PIN travels only through --hold private and the PIN
// prompt or descriptor, never as a command-line value.
constexpr const char* kRefusedFields[] = {"mopyValue"};

void ApplySet(DriverDevmode* dm, const std::string& assignment) {
  size_t eq = assignment.find('=');
  // Without '=', eq is npos and the whole assignment becomes the name.
  std::string name = assignment.substr(0, eq);
  // Checked before the NAME=VALUE shape, so "mopyValue" without '=' gets the PIN message too;
  // mopyValue is also absent from BuildFields.
  for (const char* refused : kRefusedFields) {
    if (name == refused) {
      throw Failure("--set: " + name +
                    " cannot be set here; use --hold private with the PIN prompt or --pin-fd");
    }
  }
  if (eq == std::string::npos || name.empty()) {
    throw Failure("--set: \"" + assignment + "\" is not NAME=VALUE");
  }
  std::string value = assignment.substr(eq + 1);
  auto fields = SettableFields();
  auto field = std::find_if(fields.begin(), fields.end(),
                            [&](const SettableField& f) { return f.name == name; });
  if (field == fields.end()) {
    throw Failure("--set: unknown setting \"" + name + "\" (xlprint options lists the settings)");
  }
  // Fields are written as raw bytes at their offset into the whole DriverDevmode.
  BYTE* base = reinterpret_cast<BYTE*>(dm);
  if (field->text) {
    std::u16string text = plat::FromUtf8(value);
    // Room for the terminator is kept: a 32-character field takes at most 31 characters; the field
    // is zeroed before the copy.
    if (text.size() >= field->size) {
      throw Failure("--set: " + name + " takes at most " + std::to_string(field->size - 1) +
                    " characters");
    }
    std::memset(base + field->offset, 0, field->size * sizeof(WCHAR));
    std::memcpy(base + field->offset, text.data(), text.size() * sizeof(WCHAR));
  } else {
    // From the field size and sign, e.g. 2 signed bytes give -32768..32767 and 2 unsigned bytes
    // give 0..65535.
    int64_t low = field->isSigned ? -(int64_t{1} << (field->size * 8 - 1)) : 0;
    int64_t high = field->isSigned ? (int64_t{1} << (field->size * 8 - 1)) - 1
                                   : (int64_t{1} << (field->size * 8)) - 1;
    int64_t n = 0;
    const char* begin = value.data();
    const char* end = value.data() + value.size();
    // An optional '-' and then an optional 0x or 0X prefix with at least one digit after it are
    // accepted; "-0x10" reads 16 and becomes -16, which an unsigned field refuses.
    bool negative = begin != end && *begin == '-';
    int base16 = 10;
    const char* digits = begin + (negative ? 1 : 0);
    if (end - digits > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base16 = 16;
      digits += 2;
    }
    auto [stop, ec] = std::from_chars(digits, end, n, base16);
    if (negative) {
      n = -n;
    }
    if (value.empty() || ec != std::errc() || stop != end || n < low || n > high) {
      throw Failure("--set: " + name + "=\"" + value + "\" is not allowed (allowed: " +
                    std::to_string(low) + ".." + std::to_string(high) + ")");
    }
    // Written in two's complement, low byte first, and cut to the field size; e.g. -2 in a 2-byte
    // field gives the bytes FE FF.
    uint64_t bits = static_cast<uint64_t>(n);
    for (size_t i = 0; i < field->size; ++i) {
      base[field->offset + i] = static_cast<BYTE>(bits >> (8 * i));  // little-endian
    }
  }
  // Private fields have a publicBit of 0, so only public fields mark dmFields.
  dm->dm.dmFields |= field->publicBit;
}

}  // namespace

std::span<const SettingOption> SettingOptions() {
  return kOptions;
}

std::span<const SettableField> SettableFields() {
  // Built once on first use; C++ initialises the function-local static only once, even across
  // threads.
  static const std::vector<SettableField> fields = BuildFields();
  return fields;
}

void AddSettingOptions(CLI::App* cmd, SettingChoices* choices) {
  // The lambdas capture the name pointer of the static table row; a flag stores "", an option
  // keeps only its last value (TakeLast).
  for (const SettingOption& o : kOptions) {
    std::string flag = std::string("--") + o.name;
    if (o.valueName == nullptr) {
      cmd->add_flag_callback(
             flag, [choices, name = o.name] { choices->values[name] = ""; }, o.help)
          ->group("Document settings");
    } else {
      cmd->add_option_function<std::string>(
             flag, [choices, name = o.name](const std::string& v) { choices->values[name] = v; },
             o.help)
          ->type_name(o.valueName)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->group("Document settings");
    }
  }
  // Each --set is appended to choices->sets in command-line order.
  cmd->add_option("--set", choices->sets,
                  "any document setting by its field name (xlprint options lists them)")
      ->type_name("NAME=VALUE")
      ->group("Document settings");
}

void ApplySettings(const SettingChoices& choices,
                   const model::BinaryModel& m,
                   xl::DriverDevmode* dm) {
  SettingContext c{choices, m, *dm, dm->priv};
  // The order comes from the table, not from the command line.
  for (const SettingOption& o : kOptions) {
    auto it = choices.values.find(o.name);
    if (it != choices.values.end()) {
      o.apply(c, it->second);
    }
  }
  // --set runs after every option, so it can override what any option wrote.
  for (const std::string& assignment : choices.sets) {
    ApplySet(dm, assignment);
  }
  // The raster resolution follows the print quality and the fine raster choice.
  dm->priv.rasterResolution =
      dm->dm.dmPrintQuality == 1200 ? (dm->priv.fineRaster ? 1200 : 600) : 0;
}

std::optional<HoldKind> ChosenHold(const SettingChoices& choices) {
  auto it = choices.values.find("hold");
  if (it == choices.values.end()) {
    return std::nullopt;
  }
  for (const Word& w : kHold) {
    // Lowercased as in Pick; a value no word matches gives nullopt.
    if (Lower(it->second) == w.word) {
      return static_cast<HoldKind>(w.value);
    }
  }
  return std::nullopt;
}

void ApplyHold(HoldKind kind, std::optional<int> pin, xl::DriverDevmode* dm) {
  // Keeps the high byte, sets 0x0100 and puts the kind in the low byte; e.g. 0x0200 with kPrivate
  // becomes 0x0303.
  dm->priv.mopyFlags = static_cast<WORD>((dm->priv.mopyFlags & 0xFF00) | 0x0100 | int(kind));
  // Without a PIN, -1 is stored.
  dm->priv.mopyValue = static_cast<SHORT>(pin.value_or(-1));
}

std::vector<PrinterPaper> ModelPapers(const model::BinaryModel& m, const xl::DriverDevmode& base) {
  std::vector<PrinterPaper> out;
  const model::BinaryFeature* f = m.TypedFeature(model::kFeaturePaper);
  for (size_t i = 0, n = f ? m.OptionCount(f) : 0; i < n; ++i) {
    const model::BinaryOption* o = m.Option(f, i);
    const int code = OptionNumber(m, o);
    // Each paper is resolved on its own copy, so `base` stays unchanged.
    xl::DriverDevmode probe = base;
    probe.dm.dmPaperSize = static_cast<short>(code);
    xl::PaperForm form;
    // Codes of 0 or below, papers the model cannot resolve and custom forms are skipped; the sizes
    // are converted from model units to tenths of a millimetre.
    if (code <= 0 || !xl::ResolvePaperForm(m, probe, &form) || form.custom) {
      continue;
    }
    out.push_back({code, m.Text(o->keyword), xl::ModelUnitsToTenthsMm(form.width),
                   xl::ModelUnitsToTenthsMm(form.height)});
  }
  return out;
}

bool OrientationChosen(const SettingChoices& choices) {
  return choices.values.count("orientation") != 0;
}

}  // namespace xlprint
