/*
 * Walks the items of a parsed job in order and builds a Job model while checking the job. The
 * items are universal exits, PJL lines, the stream header, HP-GL runs and XL2HB operators. One
 * Analyser carries state across the items: open PJL jobs, a session state machine, the current
 * page, the open image and its decoding cursors, the graphics state and its stack, downloaded
 * fonts, and recorded streams. Only the first fault is kept, and a syntax fault from parsing
 * replaces it when the syntax fault comes earlier. Pixels are kept only for wanted pages and only
 * while a shared byte budget lasts. AnalyseJob creates the Analyser and runs it once.
 */
#include "job_model.h"

#include "pjl_lines.h"
#include "raster_decode.h"
#include "text_draw.h"
#include "vector_check.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <set>

namespace xlinspect {
namespace {

using namespace xl;

std::string Num(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    return std::to_string(static_cast<long long>(v));
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// One row of the media table. Codes are matched against a number clamped to 0..255, so entries
// with code -1 can only be found by name.
struct MediaEntry {
  int code;  // -1 for sizes given by name
  const char* name;
  double w, h;  // millimetres, 0 when not known
};

// Numeric MediaSize codes map to names here. Entries with 0 x 0 size have a name but no
// dimensions, so MediaDimensions returns false for them.
constexpr MediaEntry kMedia[] = {
    {0, "Letter", 215.9, 279.4},
    {1, "Legal", 215.9, 355.6},
    {2, "A4", 210, 297},
    {3, "Executive", 184.15, 266.7},
    {6, "Envelope #10", 104.775, 241.3},
    {7, "Envelope Monarch", 98.425, 190.5},
    {8, "Envelope C5", 162, 229},
    {9, "Envelope DL", 110, 220},
    {11, "B5 (JIS)", 182, 257},
    {12, "Envelope B5", 176, 250},
    {14, "Japanese Postcard", 100, 148},
    {16, "A5", 148, 210},
    {17, "A6", 105, 148},
    {-1, "Folio", 215.9, 330.2},
    {-1, "B6", 128, 182},
    {-1, "3x5", 76.2, 127},
    {-1, "DL Long Edge", 220, 110},
    {-1, "Envelope MAX", 0, 0},
    {-1, "Envelope #4", 0, 0},
    {-1, "Organizer J", 0, 0},
    {-1, "Organizer K", 0, 0},
    {-1, "Organizer L", 0, 0},
    {-1, "Organizer M", 0, 0},
    {-1, "A4Long", 0, 0},
};

// The only MediaType names BeginPage accepts. Any other name is a fault, although the page still
// records it.
const char* kMediaTypes[] = {"dRegular", "dThick",    "dThick2",    "dTransparency",
                             "dThin",    "dBond",     "dEnvelopes", "dEnvthick",
                             "dEnvthin", "dRecycled", "dPostcard",  "dLabel"};

// Counts ink for one raster row. With 1-bit dots each set bit counts 8 units, so the byte 0xAA
// adds 4 x 8 = 32. With 4-bit dots each nibble is looked up in kDotLevel, high nibble first.
uint64_t InkUnits(const std::vector<uint8_t>& row, int bitsPerDot) {
  uint64_t units = 0;
  if (bitsPerDot == 1) {
    for (uint8_t b : row) {
      units += 8u * static_cast<unsigned>(std::popcount(b));
    }
  } else {
    for (uint8_t b : row) {
      units += kDotLevel[b >> 4] + kDotLevel[b & 15];
    }
  }
  return units;
}

// An attribute's value as an integer within [lo, hi]; values of the wrong
// type or out of range have been reported by the attribute check and must not
// drive sizes here.
int Int(const xlinspect::Operator& op,
        uint8_t id,
        int fallback = 0,
        int lo = -32768,
        int hi = 65535) {
  // NaN fails both comparisons written with negation and so clamps to lo. For example, Int(op,
  // kSourceWidth, 0, 0) turns -5 into 0 and 70000 into 65535.
  const double v = op.number(id, fallback);
  if (!(v >= lo)) {
    return lo;
  }
  if (!(v <= hi)) {
    return hi;
  }
  return static_cast<int>(v);
}

// Operators a device-surface page is drawn with: graphics state, paths,
// clips, patterns and text.
constexpr std::array<bool, 256> MakeDrawn(std::initializer_list<uint8_t> codes) {
  // Builds, at compile time, a 256-entry table indexed by operator byte. Drawing then tests an
  // operator with one lookup.
  std::array<bool, 256> t{};
  for (uint8_t c : codes) {
    t[c] = true;
  }
  return t;
}
constexpr std::array<bool, 256> kDrawn = MakeDrawn({
    kPopGS,           kPushGS,           kSetClipReplace,   kSetBrushSource,    kSetCharAngle,
    kSetCharScale,    kSetCharShear,     kSetClipIntersect, kSetClipRectangle,  kSetClipToPage,
    kSetColorSpace,   kSetCursor,        kSetFillMode,      kSetFont,           kSetLineDash,
    kSetLineCap,      kSetLineJoin,      kSetMiterLimit,    kSetPageDefaultCTM, kSetPageOrigin,
    kSetPageRotation, kSetPageScale,     kSetPatternTxMode, kSetPenSource,      kSetPenWidth,
    kSetROP,          kSetSourceTxMode,  kSetCharBoldValue, kSetClipMode,       kCloseSubPath,
    kNewPath,         kPaintPath,        kBezierPath,       kBezierRelPath,     kEllipsePath,
    kLinePath,        kLineRelPath,      kRectangle,        kRectanglePath,     kText,
    kTextPath,        kBeginRastPattern, kReadRastPattern,  kEndRastPattern,
});

// An empty row also counts as all zero. StoreRow uses this so blank rows cost no pixel budget.
bool AllZero(const std::vector<uint8_t>& row) {
  return std::all_of(row.begin(), row.end(), [](uint8_t b) { return b == 0; });
}

// Per plane decoding state of the open page raster.
struct PlaneCursor {
  // A new block may start at or after this row. Skipped rows are blank bands.
  int nextRow = 0;               // first row not yet covered by a block
  std::vector<uint8_t> lastRow;  // last decoded row (delta-row seed)
  // lastRow seeds a delta-row block only when that block starts at lastRowIndex + 1.
  int lastRowIndex = -1;
};

// Reset to its default by BeginImage, EndImage, BeginPage and EndPage. deviceIndex refers into
// page_->images by position, because later push_back calls may move the elements. nextRow requires
// device image blocks to be contiguous, and seed is the previous row used by delta decoding.
struct ImageState {
  bool open = false;
  bool raster = false;  // page raster (with plane descriptors), else a device image
  std::array<PlaneCursor, 4> cursors;
  DeviceImage* device = nullptr;
  size_t deviceIndex = 0;
  int nextRow = 0;
  std::vector<uint8_t> seed;
};

// SetPageOrigin adds to the origin while SetCursor replaces the cursor. Images are placed at
// origin plus cursor. The whole value is copied by PushGS and restored by PopGS, and BeginPage
// resets it.
struct Graphics {
  int originX = 0, originY = 0;
  int cursorX = 0, cursorY = 0;
  int colorSpace = 2;
  std::vector<uint8_t> palette;
};

// Holds references to the parsed items, the options and the Job being filled. It must be run while
// all three are alive. page_ points either into job_.pages or into the scratch page of a stream
// definition.
class Analyser {
 public:
  Analyser(const Parsed& parsed, Bytes data, const AnalyseOptions& options, Job* job)
      : parsed_(parsed), data_(data), options_(options), job_(*job) {}

  void Run() {
    // A job counts as starting correctly only if its first item is a universal exit at byte 0. An
    // empty item list fails this test too.
    if (parsed_.items.empty() || parsed_.items[0].kind != ItemKind::kUel ||
        parsed_.items[0].offset != 0) {
      Fault(0, "the job does not start with a universal exit");
    }
    for (size_t i = 0; i < parsed_.items.size(); ++i) {
      const Item& item = parsed_.items[i];
      // The neighbours let PJL checks demand a universal exit before or after an EOJ line and a
      // stream header after ENTER LANGUAGE.
      const Item* prev = i ? &parsed_.items[i - 1] : nullptr;
      const Item* next = i + 1 < parsed_.items.size() ? &parsed_.items[i + 1] : nullptr;
      switch (item.kind) {
        case ItemKind::kUel:
          // Clearing the previous line limits the PJL order checks to one header. A new header
          // after a universal exit starts fresh.
          previousPjl_.clear();
          if (inXl_ && session_ != Session::kEnded) {
            Fault(item.offset, "universal exit before EndSession");
          }
          inXl_ = false;
          break;
        case ItemKind::kPjl:
          PjlLine(item, prev, next);
          break;
        case ItemKind::kHeader:
          StreamHeader(item);
          break;
        case ItemKind::kHpgl:
          if (!page_) {
            Fault(item.offset, "HP-GL/2 commands outside a page");
          } else {
            HpglRun(item);
          }
          break;
        case ItemKind::kOperator:
          Operator(item.op, false);
          break;
      }
    }
    // Names are decoded only now, because JOB and EOJ are matched on their raw bytes during the
    // walk.
    DecodeJobNames();
    // With a syntax fault the end-of-job checks are skipped. A cut stream therefore reports the
    // syntax fault, not a missing EOJ, session end or universal exit.
    if (parsed_.fault) {
      job_.readToEnd = false;
      // A syntax fault comes before anything that follows it.
      if (!job_.fault || job_.fault->offset > parsed_.fault->offset) {
        job_.fault = parsed_.fault;
      }
      return;
    }
    // End-of-job faults are placed at the byte just past the last one.
    const size_t end = data_.size();
    if (job_.streamHeader.empty()) {
      Fault(end, "the job holds no XL2HB stream");
    }
    if (!openJobs_.empty()) {
      Fault(end, "PJL job \"" + openJobs_.back() + "\" has no EOJ");
    }
    // inXl_ still true means no universal exit followed the stream. A session in any state other
    // than none or ended was left open.
    if (inXl_ || (session_ != Session::kNone && session_ != Session::kEnded)) {
      Fault(end, "the XL2HB session is not ended");
    }
    if (parsed_.items.empty() || parsed_.items.back().kind != ItemKind::kUel) {
      Fault(end, "the job does not end with a universal exit");
    }
  }

 private:
  // The session moves BeginSession -> kOpen, OpenDataSource -> kDataSource, CloseDataSource ->
  // kClosed, and EndSession -> kEnded. A stream header resets it to kNone, and a new BeginSession
  // is allowed from kEnded.
  enum class Session { kNone, kOpen, kDataSource, kClosed, kEnded };

  // Keeps only the first fault. While mute_ is above zero, during the replay of a stream already
  // checked at its definition, faults are dropped.
  void Fault(size_t offset, std::string message) {
    if (mute_ == 0 && !job_.fault) {
      job_.fault = xlinspect::Fault{offset, std::move(message)};
    }
  }

  // ---- PJL ------------------------------------------------------------------

  static std::string QuotedName(const std::string& line, size_t from) {
    // Quotes are removed only when both are present. "\"a\"" gives a, "\"a" stays as it is, and a
    // lone quote stays because it is shorter than 2.
    std::string rest = line.substr(from);
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
      return rest.substr(1, rest.size() - 2);
    }
    return rest;
  }

  // Names are kept as sent until the job is read (JOB and EOJ compare their
  // bytes), then shown in UTF-8 from the character set the job declares.
  void DecodeJobNames() {
    // The first STRINGCODESET among all PJL SET lines of the job applies to every name, including
    // names read before that line.
    std::string codeSet;
    for (const auto& [key, value] : job_.pjlSettings) {
      if (key == "STRINGCODESET") {
        codeSet = value;
        break;
      }
    }
    for (std::string& name : job_.jobNames) {
      name = DecodePjlText(name, codeSet);
    }
  }

  void PjlLine(const Item& item, const Item* prev, const Item* next) {
    const std::string& line = item.text;
    // item.text is checked without its terminator, so the raw bytes show whether the line ended in
    // CR LF. The second-to-last byte of the item is tested.
    const bool crlf = item.length >= 2 && data_[item.offset + item.length - 2] == '\r';
    // The order check runs only when the line itself is well formed, so one line reports at most
    // one of the two faults. previousPjl_ is updated either way.
    if (auto fault = PjlLineFault(line, crlf)) {
      Fault(item.offset, *fault);
    } else if (auto order = PjlOrderFault(previousPjl_, line)) {
      Fault(item.offset, *order);
    }
    previousPjl_ = line;
    static const std::string kJob = "@PJL JOB NAME=";
    static const std::string kEoj = "@PJL EOJ NAME=";
    static const std::string kSet = "@PJL SET ";
    static const std::string kEnter = "@PJL ENTER LANGUAGE=";
    if (line.rfind(kJob, 0) == 0) {
      std::string name = QuotedName(line, kJob.size());
      // A nested JOB is faulted but still pushed, so the next EOJ pairs with the innermost name.
      if (!openJobs_.empty()) {
        Fault(item.offset, "JOB \"" + name + "\" while job \"" + openJobs_.back() + "\" is open");
      }
      openJobs_.push_back(name);
      job_.jobNames.push_back(name);
    } else if (line.rfind(kEoj, 0) == 0) {
      std::string name = QuotedName(line, kEoj.size());
      if (openJobs_.empty()) {
        Fault(item.offset, "EOJ \"" + name + "\" without a JOB");
      } else {
        if (openJobs_.back() != name) {
          Fault(item.offset,
                "EOJ name \"" + name + "\" differs from JOB name \"" + openJobs_.back() + "\"");
        }
        // The innermost job is closed even when the names differ, so one wrong name does not also
        // leave the job open at the end.
        openJobs_.pop_back();
      }
      // An EOJ must sit between two universal exits, as in the fixture's epilogue: UEL, the EOJ
      // line, UEL.
      if (!prev || prev->kind != ItemKind::kUel) {
        Fault(item.offset, "EOJ is not preceded by a universal exit");
      }
      if (!next || next->kind != ItemKind::kUel) {
        // This fault is placed just past the line, where the universal exit was expected.
        Fault(item.offset + item.length, "EOJ is not followed by a universal exit");
      }
    } else if (line.rfind(kSet, 0) == 0) {
      // SET lines without '=' are ignored. "@PJL SET HOLD=STORE" is stored as ("HOLD", "STORE").
      // Repeated keys are all kept, in order.
      const size_t eq = line.find('=');
      if (eq != std::string::npos) {
        job_.pjlSettings.emplace_back(line.substr(kSet.size(), eq - kSet.size()),
                                      line.substr(eq + 1));
      }
    } else if (line.rfind(kEnter, 0) == 0) {
      job_.language = line.substr(kEnter.size());
      if (job_.language != "XL2HB") {
        Fault(item.offset, "ENTER LANGUAGE names \"" + job_.language + "\", not XL2HB");
      }
      if (openJobs_.empty()) {
        Fault(item.offset, "ENTER LANGUAGE outside a PJL job");
      }
      // The stream header must be the next item, with nothing between it and the ENTER LANGUAGE
      // line.
      if (!next || next->kind != ItemKind::kHeader) {
        Fault(item.offset + item.length, "ENTER LANGUAGE is not followed by the stream header");
      }
    }
  }

  void StreamHeader(const Item& item) {
    job_.streamHeader = item.text;
    // The version is the text after the fixed prefix. "1;0" and "1;0;x" pass, while "1;01" fails
    // because its fourth character is not ';'.
    const std::string version = item.text.substr(std::string(") VORLANE XL2HB;").size());
    if (version.rfind("1;0", 0) != 0 || (version.size() > 3 && version[3] != ';')) {
      Fault(item.offset, "stream header version \"" + version + "\" is not 1;0");
    }
    // Each stream header starts a new session state, so its operators must begin with
    // BeginSession.
    inXl_ = true;
    session_ = Session::kNone;
  }

  // ---- attributes -----------------------------------------------------------

  void CheckAttributes(const Operator& op) {
    const OpInfo& info = op.info();
    // A 256-bit set made of four 64-bit words, one bit per attribute id. For id 0x81 (129) that is
    // word 2, bit 1.
    uint64_t seen[4] = {};
    for (const Attribute& a : op.attrs) {
      const OpAttr* allowed = FindOpAttr(info, a.id);
      if (!allowed) {
        Fault(a.offset, AttrName(a.id) + " is not an attribute of " + OpName(op.code));
        continue;
      }
      if (seen[a.id / 64] & (uint64_t{1} << (a.id % 64))) {
        Fault(a.offset, AttrName(a.id) + " given twice to " + OpName(op.code));
      }
      seen[a.id / 64] |= uint64_t{1} << (a.id % 64);
      const AttrInfo& ai = kAttrs[a.id];
      // A type mask given for this operator overrides the attribute's general mask. A mask of 0
      // falls back to the general one.
      const uint16_t types = allowed->types ? allowed->types : ai.types;
      if (!(types & a.value.info().bit)) {
        Fault(a.offset,
              AttrName(a.id) + " of " + OpName(op.code) + " has type " + a.value.info().name);
        continue;
      }
      // Values with tag 0xC8, the byte arrays the fixture writes with ubArray, are text and skip
      // the numeric range check. NaN fails the range test.
      if (a.value.tag != 0xC8) {
        for (double v : a.value.numbers) {
          if (!(v >= ai.min && v <= ai.max)) {
            Fault(a.offset, AttrName(a.id) + " value " + Num(v) + " outside " + Num(ai.min) + ".." +
                                Num(ai.max));
            // Only the first out-of-range value of an attribute is reported.
            break;
          }
        }
      }
    }
    for (int i = 0; i < info.count; ++i) {
      if (info.attrs[i].required && !op.find(info.attrs[i].id)) {
        Fault(op.offset, OpName(op.code) + " lacks " + AttrName(info.attrs[i].id));
      }
    }
    auto has = [&](uint8_t id) { return op.find(id) != nullptr; };
    // Counts how many of the ids are present. Both zero and more than one give the same fault.
    auto oneOf = [&](std::initializer_list<uint8_t> ids, const char* what) {
      int n = 0;
      for (uint8_t id : ids) {
        n += has(id);
      }
      if (n != 1) {
        Fault(op.offset, OpName(op.code) + " needs exactly one " + what);
      }
    };
    switch (op.code) {
      case kBeginPage:
        oneOf({kMediaSize, kCustomMediaSize}, "media size");
        // Comparing the two bools faults when exactly one of them is present.
        if (has(kCustomMediaSize) != has(kCustomMediaSizeUnits)) {
          Fault(op.offset, "CustomMediaSize and CustomMediaSizeUnits go together");
        }
        if (has(kSimplexPageMode) && has(kDuplexPageMode)) {
          Fault(op.offset, "BeginPage is both simplex and duplex");
        }
        if (const Attribute* d = op.find(kDuplexPageMode);
            d && d->value.number() != 0 && d->value.number() != 0x81) {
          Fault(d->offset, "DuplexPageMode " + Num(d->value.number()) + " is neither 0 nor 0x81");
        }
        break;
      case kSetBrushSource:
      case kSetPenSource:
        oneOf({kRGBColor, kGrayLevel, kPatternSelectID, kNullBrush, kNullPen}, "colour source");
        if (has(kPatternOrigin) && !has(kPatternSelectID)) {
          Fault(op.offset, "PatternOrigin without PatternSelectID");
        }
        // An RGBColor must have exactly 3 values. The count is printed through Num as a whole
        // number.
        if (const Attribute* c = op.find(kRGBColor); c && c->value.count() != 3) {
          Fault(c->offset,
                "RGBColor has " + Num(static_cast<double>(c->value.count())) + " bytes, not 3");
        }
        if (op.code == kSetBrushSource && has(kNullPen)) {
          Fault(op.offset, "NullPen given to SetBrushSource");
        }
        if (op.code == kSetPenSource && has(kNullBrush)) {
          Fault(op.offset, "NullBrush given to SetPenSource");
        }
        break;
      case kSetLineDash:
        oneOf({kLineDashStyle, kSolidLine}, "dash form");
        if (has(kDashOffset) && !has(kLineDashStyle)) {
          Fault(op.offset, "DashOffset without LineDashStyle");
        }
        break;
      case kSetColorSpace:
        if (has(kPaletteDepth) != has(kPaletteData)) {
          Fault(op.offset, "PaletteDepth and PaletteData go together");
        }
        break;
      default:
        break;
    }
  }

  // ---- operators ------------------------------------------------------------

  bool NeedPage(const xlinspect::Operator& op) {
    if (!page_) {
      Fault(op.offset, OpName(op.code) + " outside a page");
      return false;
    }
    return true;
  }

  // Each operator first gets its attribute check. Session order is checked only outside recorded
  // streams, where session and page operators are refused and skipped. The drawing check sees the
  // operator before the dispatch below changes any page state.
  void Operator(const xlinspect::Operator& op, bool fromStream) {
    CheckAttributes(op);
    const bool recorded = inRecorded_ > 0;
    if (!recorded) {
      SessionOrder(op);
    } else if (op.code == kBeginSession || op.code == kEndSession || op.code == kOpenDataSource ||
               op.code == kCloseDataSource || op.code == kBeginPage || op.code == kEndPage) {
      Fault(op.offset, OpName(op.code) + " inside a recorded stream");
      return;
    }
    // Drawing runs only while a page is open. After EndPage, page_ still points at the ended page
    // but nothing more is recorded for it.
    if (page_ && !page_->ended) {
      Drawing(op);
    }
    switch (op.code) {
      case kBeginPage:
        BeginPage(op);
        break;
      case kEndPage:
        EndPage(op);
        break;
      case kBeginImage:
        if (NeedPage(op)) {
          BeginImage(op);
        }
        break;
      case kReadImage:
        ReadImage(op);
        break;
      case kEndImage:
        if (!image_.open) {
          Fault(op.offset, "EndImage without an open image");
        } else if (!image_.raster && page_ && image_.deviceIndex < page_->images.size() &&
                   image_.nextRow != page_->images[image_.deviceIndex].sourceHeight) {
          // A device image sends every row; the page raster skips blank bands.
          Fault(op.offset, "device image of " +
                               std::to_string(page_->images[image_.deviceIndex].sourceHeight) +
                               " rows ends after " + std::to_string(image_.nextRow));
        }
        // The image state is cleared even after a fault, so the next BeginImage starts clean.
        image_ = ImageState{};
        break;
      case kSetPageOrigin:
        // Only a signed 16-bit pair (tag 0xD3) is used. The offset adds to the current origin:
        // origin 100,100 plus 50,-20 gives 150,80. Clamping to ±2^20 keeps repeated offsets from
        // overflowing an int.
        if (const Attribute* o = op.find(kPageOrigin); o && o->value.tag == 0xD3) {
          gs_.originX =
              std::clamp(gs_.originX + static_cast<int>(o->value.number(0)), -1 << 20, 1 << 20);
          gs_.originY =
              std::clamp(gs_.originY + static_cast<int>(o->value.number(1)), -1 << 20, 1 << 20);
        }
        break;
      case kSetPageDefaultCTM:
        gs_.originX = gs_.originY = 0;
        break;
      case kSetCursor:
        // The cursor is absolute and replaces the old one, unlike the origin.
        if (const Attribute* p = op.find(kPoint); p && p->value.tag == 0xD3) {
          gs_.cursorX = static_cast<int>(p->value.number(0));
          gs_.cursorY = static_cast<int>(p->value.number(1));
        }
        break;
      case kSetColorSpace:
        // A missing ColorSpace gives 2. The palette is cleared first so that an old palette never
        // colours an image in the new space.
        gs_.colorSpace = Int(op, kColorSpace, 2);
        gs_.palette.clear();
        if (const Attribute* p = op.find(kPaletteData)) {
          gs_.palette = p->value.bytes;
        }
        break;
      case kPushGS:
        // The push happens before the depth test. The 4097th push is faulted and undone, so the
        // stack never holds more than 4096 states.
        gsStack_.push_back(gs_);
        if (gsStack_.size() > 4096) {
          Fault(op.offset, "PushGS nested more than 4096 deep");
          gsStack_.pop_back();
        }
        break;
      case kPopGS:
        if (gsStack_.empty()) {
          Fault(op.offset, "PopGS without PushGS");
        } else {
          gs_ = gsStack_.back();
          gsStack_.pop_back();
        }
        break;
      case kText:
      case kTextPath:
        if (NeedPage(op)) {
          TextRun(op);
        }
        break;
      case kSetFont:
        SelectFont(op);
        break;
      case kBeginFontHeader:
      case kReadFontHeader:
      case kEndFontHeader:
      case kBeginChar:
      case kReadChar:
      case kEndChar:
      case kRemoveFont:
        Fonts(op);
        break;
      case kEndStream:
        DefineStream(op);
        break;
      case kExecStream:
        ExecStream(op);
        break;
      case kRemoveStream:
        RemoveStream(op);
        break;
      default:
        break;
    }
    (void)fromStream;
  }

  void SessionOrder(const xlinspect::Operator& op) {
    if (!inXl_) {
      Fault(op.offset, OpName(op.code) + " outside an XL2HB stream");
      return;
    }
    switch (op.code) {
      case kBeginSession:
        // A job whose resolution changes ends its session and begins a new
        // one within the same stream.
        if (session_ != Session::kNone && session_ != Session::kEnded) {
          Fault(op.offset, "BeginSession inside a session");
        }
        session_ = Session::kOpen;
        return;
      case kOpenDataSource:
        if (session_ != Session::kOpen) {
          Fault(op.offset, "OpenDataSource outside a session or twice");
        }
        session_ = Session::kDataSource;
        return;
      case kCloseDataSource:
        if (session_ != Session::kDataSource) {
          Fault(op.offset, "CloseDataSource without an open data source");
        }
        if (page_ && !page_->ended) {
          Fault(op.offset, "CloseDataSource inside page " + std::to_string(page_->number));
        }
        session_ = Session::kClosed;
        return;
      case kEndSession:
        if (session_ != Session::kClosed) {
          Fault(op.offset, "EndSession before CloseDataSource");
        }
        session_ = Session::kEnded;
        return;
      default:
        if (session_ == Session::kNone) {
          Fault(op.offset, "the stream does not begin with BeginSession");
          session_ = Session::kDataSource;  // report once
        } else if (session_ != Session::kDataSource) {
          Fault(op.offset, OpName(op.code) + " outside the open data source");
        }
    }
  }

  // The page number is the count of real pages plus one. Scratch pages used for stream definitions
  // are never added to job_.pages. offset records op.start, where the operator begins, rather than
  // op.offset.
  void BeginPage(const xlinspect::Operator& op) {
    if (page_ && !page_->ended) {
      Fault(op.offset, "BeginPage inside page " + std::to_string(page_->number));
    }
    // The font selection is per page: text on the new page before any SetFont is a fault.
    currentFont_.clear();
    Page p;
    p.number = static_cast<int>(job_.pages.size()) + 1;
    p.offset = op.start;
    p.orientation = Int(op, kOrientation);
    p.pageMode = Int(op, kVendor81);
    if (const Attribute* m = op.find(kMediaSize)) {
      if (m->value.tag == 0xC8) {
        p.mediaSize = m->value.text();
      } else {
        // Codes are clamped to 0..255, and a code not in the table stays "code N", for example
        // "code 4". Entries with code -1 never match.
        const int code = static_cast<int>(std::clamp(m->value.number(), 0.0, 255.0));
        p.mediaSize = "code " + std::to_string(code);
        for (const MediaEntry& e : kMedia) {
          if (e.code == code) {
            p.mediaSize = e.name;
          }
        }
      }
      // A name without dimensions leaves the page's width and height unchanged.
      MediaDimensions(p.mediaSize, &p.mediaWidthMm, &p.mediaHeightMm);
    } else if (const Attribute* c = op.find(kCustomMediaSize)) {
      const int units = Int(op, kCustomMediaSizeUnits);
      // Units: 0 inch, 1 millimetre, 2 tenth of a millimetre.
      const double scale = units == 0 ? 25.4 : units == 1 ? 1.0 : 0.1;
      p.mediaWidthMm = c->value.number(0) * scale;
      p.mediaHeightMm = c->value.number(1) * scale;
      p.mediaSize = "custom " + Num(std::round(p.mediaWidthMm * 10) / 10) + " x " +
                    Num(std::round(p.mediaHeightMm * 10) / 10) + " mm";
    }
    if (const Attribute* s = op.find(kMediaSource)) {
      const int v = static_cast<int>(std::clamp(s->value.number(), 0.0, 65535.0));
      // A 16-bit source (tag 0xC1) names a tray: the fixture's 1001 is "tray 1". Smaller byte
      // values name the feed.
      if (s->value.tag == 0xC1) {
        p.mediaSource = v == 1001 ? "tray 1" : v == 1005 ? "tray 2" : "source " + std::to_string(v);
      } else {
        p.mediaSource = v == 1   ? "automatic"
                        : v == 2 ? "manual feed"
                        : v == 6 ? "envelope feeder"
                                 : "source " + std::to_string(v);
      }
    }
    if (const Attribute* t = op.find(kMediaType)) {
      p.mediaType = t->value.text();
      const bool known = std::any_of(std::begin(kMediaTypes), std::end(kMediaTypes),
                                     [&](const char* n) { return p.mediaType == n; });
      if (!known) {
        Fault(t->offset, "unknown MediaType \"" + p.mediaType + "\"");
      }
    }
    if (op.find(kDuplexPageMode)) {
      // The driver sends 0x81 for binding on the paper's long edge, on portrait and landscape
      // sheets alike, and 0 for binding on its short edge.
      p.duplex = op.number(kDuplexPageMode) == 0x81 ? "duplex long edge" : "duplex short edge";
    } else if (op.find(kSimplexPageMode)) {
      p.duplex = "simplex";
    }
    job_.pages.push_back(std::move(p));
    // page_ is pointed at the new last element after every push_back, so it never refers to
    // storage the vector gave up.
    page_ = &job_.pages.back();
    // All drawing state is per page: the vector checker, the image, the graphics state and its
    // stack start fresh.
    vector_.BeginPage();
    image_ = ImageState{};
    gs_ = Graphics{};
    gsStack_.clear();
  }

  void EndPage(const xlinspect::Operator& op) {
    if (!page_ || page_->ended) {
      Fault(op.offset, "EndPage without BeginPage");
      return;
    }
    if (image_.open) {
      Fault(op.offset,
            "EndPage while the image of page " + std::to_string(page_->number) + " is open");
    }
    // A missing PageCopies counts as 1 copy.
    page_->copies = Int(op, kPageCopies, 1);
    page_->ended = true;
    image_ = ImageState{};
  }

  bool KeepPixels() const {
    // An empty wantPage keeps pixels for every page.
    return options_.keepPixels && page_ && (!options_.wantPage || options_.wantPage(page_->number));
  }
  // Draws from a budget shared by the whole job, taken from options_.pixelBudget. A refused
  // request leaves the budget unchanged, so a smaller later request may still succeed.
  bool Spend(uint64_t bytes) {
    if (bytes > budget_) {
      return false;
    }
    budget_ -= bytes;
    return true;
  }

  // Plane descriptors: entries of tag, length (words, tag and length
  // included) and values.
  bool Descriptors(const Attribute& a, PageRaster* r) {
    // The fixture's descriptors {0,3,1, 1,4,0,2, 1,5,1,4,0x0214, 1,5,2,4,0x0214, 1,4,3,2} read as
    // five entries. The first is colour on. Planes 0 and 3 are 1-bit delta-row planes, and planes
    // 1 and 2 use method 4 with 20-bit symbols. The entry lengths 3+4+5+5+4 use all 21 words.
    const auto& w = a.value.numbers;
    size_t i = 0;
    while (i < w.size()) {
      // A length below 2 would not advance i, and an entry must fit in the words left. Both are
      // refused before any value is read.
      if (i + 1 >= w.size() || w[i + 1] < 2 || i + static_cast<size_t>(w[i + 1]) > w.size()) {
        Fault(a.offset, "plane descriptor entry at word " + std::to_string(i) + " is cut short");
        return false;
      }
      const int tag = static_cast<int>(w[i]);
      const int len = static_cast<int>(w[i + 1]);
      if (tag == 0 && len == 3) {
        r->colour = w[i + 2] != 0;
      } else if (tag == 1 && (len == 4 || len == 5)) {
        const int plane = static_cast<int>(w[i + 2]);
        if (plane < 0 || plane > 3) {
          Fault(a.offset, "plane descriptor names plane " + std::to_string(plane));
          return false;
        }
        PlaneStats& s = r->planes[plane];
        s.described = true;
        if (len == 4) {
          // Relies on bitsPerDot having been set by BeginImage before Descriptors is called.
          if (w[i + 3] != 2 || r->bitsPerDot != 1) {
            Fault(a.offset, "plane descriptor of plane " + std::to_string(plane) +
                                " with 4 words is not a 1-bit delta-row plane");
            return false;
          }
          s.deltaRows = true;
        } else {
          s.method = static_cast<int>(w[i + 3]);
          // Only the low byte holds the symbol width: 0x0214 & 0xFF = 0x14 = 20 bits.
          s.symbolBits = static_cast<int>(w[i + 4]) & 0xFF;
          // Framed planes must use method 4 for 1-bit dots and method 12 for 4-bit dots.
          if (s.method != (r->bitsPerDot == 1 ? 4 : 12)) {
            Fault(a.offset, "plane " + std::to_string(plane) + " has method " +
                                std::to_string(s.method) + " for " + std::to_string(r->bitsPerDot) +
                                "-bit dots");
            return false;
          }
        }
      } else {
        Fault(a.offset, "unknown plane descriptor entry (tag " + std::to_string(tag) + ", length " +
                            std::to_string(len) + ")");
        return false;
      }
      i += static_cast<size_t>(len);
    }
    return true;
  }

  // ---- device-surface drawing ---------------------------------------------

  // HP-GL/2 fill and pen commands: checked, and kept for the page drawer.
  void HpglRun(const Item& item) {
    // A faulty HP-GL run is not kept for drawing. A correct run is kept only when this page's
    // pixels are wanted.
    if (std::string fault = CheckHpgl(item.text); !fault.empty()) {
      Fault(item.offset, fault);
    } else if (KeepPixels()) {
      DrawCommand c;
      c.kind = DrawCommand::Kind::kHpgl;
      c.text = item.text;
      page_->drawing.push_back(std::move(c));
    }
  }

  // Paths, clips, brushes, pens and patterns: checked against the page's
  // drawing state, and kept in order for the page drawer.
  void Drawing(const xlinspect::Operator& op) {
    // Every operator on an open page goes through the checker. Only operators marked in kDrawn are
    // stored, and only when pixels are kept. The stored command holds its own copy of the data in
    // c.data and an operator whose data field is emptied.
    if (std::string fault = vector_.Check(op); !fault.empty()) {
      Fault(op.offset, fault);
    }
    if (!KeepPixels() || !kDrawn[op.code]) {
      return;
    }
    DrawCommand c;
    c.op = op;
    c.op.data = {};
    c.data.assign(op.data.begin(), op.data.end());
    page_->drawing.push_back(std::move(c));
  }

  void BeginImage(const xlinspect::Operator& op) {
    if (image_.open) {
      Fault(op.offset, "BeginImage while an image is open");
    }
    image_ = ImageState{};
    image_.open = true;
    const int mapping = Int(op, kColorMapping);
    const int depth = Int(op, kColorDepth);
    const int width = Int(op, kSourceWidth, 0, 0);
    const int height = Int(op, kSourceHeight, 0, 0);
    const Attribute* dest = op.find(kDestinationSize);
    // A Vendor81 attribute marks the page raster. Its value holds the plane descriptors, and
    // without it the image is a device image.
    if (const Attribute* d = op.find(kVendor81)) {
      // The page raster.
      if (page_->raster) {
        Fault(op.offset, "second page raster on page " + std::to_string(page_->number));
      }
      PageRaster r;
      r.width = width;
      r.height = height;
      // ColorDepth 1 means 4-bit dots. Any other depth gives 1-bit dots, and depths above 1 are
      // also faulted below.
      r.bitsPerDot = depth == 1 ? 4 : 1;
      if (mapping != 0 || depth > 1) {
        Fault(op.offset, "page raster must be direct 1- or 4-bit dots");
      }
      // Rows must fill whole 32-bit words: 32 dots at 1 bit or 8 dots at 4 bits is 4 bytes. The
      // fixture's 32-dot raster passes.
      if (width % (r.bitsPerDot == 1 ? 32 : 8) != 0) {
        Fault(op.offset, "page raster width " + std::to_string(width) + " is not padded to " +
                             (r.bitsPerDot == 1 ? "32" : "8") + " dots");
      }
      // The page raster is drawn dot for dot: a source size that differs from
      // the destination size (a height raised, say) is a damaged header.
      if (!dest || dest->value.number(0) != width || dest->value.number(1) != height) {
        Fault(op.offset,
              "page raster of " + std::to_string(width) + " x " + std::to_string(height) +
                  " dots has destination size " +
                  (dest ? std::to_string(static_cast<long long>(dest->value.number(0))) + " x " +
                              std::to_string(static_cast<long long>(dest->value.number(1)))
                        : std::string("none")));
      }
      // For example, 32 dots at 1 bit give 4 bytes per row.
      r.bytesPerRow = width * r.bitsPerDot / 8;
      // The raster is placed at origin plus cursor. In the fixture, SetPageOrigin 100,100 with no
      // SetCursor places it at 100,100.
      r.x = gs_.originX + gs_.cursorX;
      r.y = gs_.originY + gs_.cursorY;
      // The result is not used. A plane the descriptors failed to describe is refused later, at
      // its first ReadImage.
      Descriptors(*d, &r);
      if (KeepPixels()) {
        // Row slots exist only when pixels are kept. Each slot stays empty until StoreRow fills it
        // with a row that is not blank, so blank rows take no memory.
        for (auto& rows : r.rows) {
          rows.resize(static_cast<size_t>(height));
        }
      }
      page_->raster = std::move(r);
      image_.raster = true;
      // The page raster is not added to the drawing list. The page keeps it in page_->raster
      // instead.
      return;
    }
    DeviceImage img;
    img.offset = op.offset;
    img.x = gs_.originX + gs_.cursorX;
    img.y = gs_.originY + gs_.cursorY;
    img.sourceWidth = width;
    img.sourceHeight = height;
    // The destination size is clamped to 0..65535. Without DestinationSize it is the source size.
    img.destWidth =
        dest ? static_cast<int>(std::clamp(dest->value.number(0), 0.0, 65535.0)) : width;
    img.destHeight =
        dest ? static_cast<int>(std::clamp(dest->value.number(1), 0.0, 65535.0)) : height;
    img.colorMapping = mapping;
    img.colorDepth = depth;
    img.colorSpace = gs_.colorSpace;
    // The buffer starts white (255), at width x height x 3 bytes; a 100 x 50 image costs 15000. If
    // the budget refuses, rgb stays empty and the blocks are only checked.
    if (KeepPixels() && Spend(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3)) {
      img.rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 255);
    }
    page_->images.push_back(std::move(img));
    image_.deviceIndex = page_->images.size() - 1;
    if (KeepPixels()) {
      DrawCommand c;
      c.kind = DrawCommand::Kind::kImage;
      c.op = op;
      c.image = image_.deviceIndex;
      page_->drawing.push_back(std::move(c));
    }
    image_.raster = false;
  }

  void ReadImage(const xlinspect::Operator& op) {
    if (!page_ || !image_.open) {
      Fault(op.offset, "ReadImage without an open image");
      return;
    }
    // Block counts and bytes are added before decoding, so blocks that fail still count.
    page_->blocks++;
    page_->blockBytes += op.data.size();
    if (image_.raster) {
      RasterBlock(op);
    } else {
      DeviceBlock(op);
    }
  }

  void StoreRow(PageRaster& r, int plane, int row, std::vector<uint8_t>&& bytes) {
    // Ink is counted for every row, kept or not. A row is stored only when row slots exist and it
    // is not blank. A refused budget marks the raster incomplete, which the preview line reports.
    r.planes[plane].inkUnits += InkUnits(bytes, r.bitsPerDot);
    if (!r.rows[plane].empty() && !AllZero(bytes)) {
      if (Spend(bytes.size())) {
        r.rows[plane][static_cast<size_t>(row)] = std::move(bytes);
      } else {
        r.complete = false;
      }
    }
  }

  void RasterBlock(const xlinspect::Operator& op) {
    PageRaster& r = *page_->raster;
    const Attribute* planeAttr = op.find(kVendor81);
    if (!planeAttr) {
      Fault(op.offset, "ReadImage of the page raster names no plane");
      return;
    }
    // Clamping first keeps the int conversion in range. Then 4..99 fail the plane test, for
    // example plane 7.
    const int plane = static_cast<int>(std::clamp(planeAttr->value.number(), 0.0, 99.0));
    if (plane > 3 || !r.planes[plane].described) {
      Fault(planeAttr->offset, "ReadImage for plane " + std::to_string(plane) +
                                   ", which the plane descriptors do not describe");
      return;
    }
    PlaneStats& s = r.planes[plane];
    PlaneCursor& cur = image_.cursors[plane];
    s.blocks++;
    s.bytes += op.data.size();
    const int start = Int(op, kStartLine, 0, 0);
    const int height = Int(op, kBlockHeight, 0, 0);
    const int mode = Int(op, kCompressMode, -1);
    // Delta-row planes require CompressMode 3 and framed planes CompressMode 1. A missing mode
    // gives -1 and fails both.
    if (mode != (s.deltaRows ? 3 : 1)) {
      Fault(op.offset, "CompressMode " + std::to_string(mode) + " for a " +
                           (s.deltaRows ? "delta-row" : "framed") + " plane");
      return;
    }
    if (height == 0) {
      Fault(op.offset, "BlockHeight 0");
      return;
    }
    // A block may leave a gap after the previous one, but it may not overlap it.
    if (start < cur.nextRow) {
      Fault(op.offset, "StartLine " + std::to_string(start) + " of " + kPlaneNames[plane] +
                           " is before row " + std::to_string(cur.nextRow) +
                           ", where its previous block ended");
      return;
    }
    // For example, with an image height of 4, a block starting at 2 with height 3 covers rows 2..4
    // and is refused.
    if (start + height > r.height) {
      Fault(op.offset, "block rows " + std::to_string(start) + ".." +
                           std::to_string(start + height - 1) + " pass the image height " +
                           std::to_string(r.height));
      return;
    }
    std::vector<std::vector<uint8_t>> rows;
    if (s.deltaRows) {
      std::vector<uint8_t> seed(static_cast<size_t>(r.bytesPerRow), 0);
      // The previous row seeds the decoder only if it ended right before this block. After a gap
      // the seed is a zero (blank) row.
      if (cur.lastRowIndex == start - 1 && cur.lastRow.size() == seed.size()) {
        seed = cur.lastRow;
      }
      Decoded d = DecodeDeltaPlaneBlock(op.data, static_cast<size_t>(height), seed, &rows);
      if (!d.ok) {
        // Decoder offsets count from the start of the block's data, so adding dataOffset gives the
        // byte in the file.
        Fault(op.dataOffset + d.offset,
              kPlaneNames[plane] + std::string(" delta-row block: ") + d.message);
        r.complete = false;
        return;
      }
    } else {
      FramedBlock block;
      Decoded d = ParseFramedBlock(op.data, &block);
      if (d.ok) {
        // Each header field is compared with what the descriptor and the operator declared. The
        // number given to Fail is the offset within the block at which the fault is reported.
        if (block.method != s.method || (s.method == 4 && block.symbolBits != s.symbolBits)) {
          d = Decoded::Fail(1, "block method or symbol width differs from the plane descriptor");
        } else if (block.bytesPerRow != r.bytesPerRow) {
          d = Decoded::Fail(4, "block row length " + std::to_string(block.bytesPerRow) +
                                   " differs from the image's " + std::to_string(r.bytesPerRow));
        } else if (block.rowCount != height) {
          d = Decoded::Fail(6, "block holds " + std::to_string(block.rowCount) +
                                   " rows, BlockHeight says " + std::to_string(height));
        } else {
          d = DecodeFramedRows(block, &rows);
        }
      }
      if (!d.ok) {
        Fault(op.dataOffset + d.offset, kPlaneNames[plane] + std::string(" block: ") + d.message);
        r.complete = false;
        return;
      }
    }
    // The cursor advances only after a block has been fully decoded. A failed block leaves it
    // where it was.
    cur.nextRow = start + height;
    cur.lastRowIndex = start + height - 1;
    // height is at least 1 here because BlockHeight 0 was refused above.
    cur.lastRow = rows.back();
    for (int i = 0; i < height; ++i) {
      StoreRow(r, plane, start + i, std::move(rows[static_cast<size_t>(i)]));
    }
  }

  void DeviceBlock(const xlinspect::Operator& op) {
    DeviceImage& img = page_->images[image_.deviceIndex];
    img.blocks++;
    img.bytes += op.data.size();
    const int start = Int(op, kStartLine, 0, 0);
    const int height = Int(op, kBlockHeight, 0, 0);
    // A missing CompressMode gives -1, which selects the guessing path below.
    const int mode = op.find(kCompressMode) ? Int(op, kCompressMode) : -1;
    img.compressMode = mode;
    // A missing PadBytesMultiple gives 4, and values are clamped to 1..255.
    const size_t pad = static_cast<size_t>(Int(op, kPadBytesMultiple, 4, 1, 255));
    if (start != image_.nextRow) {
      Fault(op.offset, "StartLine " + std::to_string(start) + " where row " +
                           std::to_string(image_.nextRow) + " is next");
      return;
    }
    if (start + height > img.sourceHeight) {
      Fault(op.offset, "block rows pass the image height " + std::to_string(img.sourceHeight));
      return;
    }
    // Bits per pixel: indexed images use 1, 4 or 8 bits for ColorDepth 0, 1 or other. Direct
    // images use 8 bits for colour space 1 and 24 bits otherwise. Examples: 10 pixels at 4 bits
    // give (40+7)/8 = 5 bytes, and at 24 bits give 30 bytes.
    const int bits = img.colorMapping == 1 ? (img.colorDepth == 0   ? 1
                                              : img.colorDepth == 1 ? 4
                                                                    : 8)
                                           : 8 * (img.colorSpace == 1 ? 1 : 3);
    const size_t rowBytes = (static_cast<size_t>(img.sourceWidth) * bits + 7) / 8;
    // The delta seed restarts as zeros whenever the row length changes.
    if (image_.seed.size() != rowBytes) {
      image_.seed.assign(rowBytes, 0);
    }
    // Rows: none (padded), PackBits (1, 2), 16-bit delta rows (3); a block
    // without CompressMode carries delta rows with command counts, or PackBits.
    auto decodeAll = [&](int how, std::vector<std::vector<uint8_t>>* rows) -> Decoded {
      std::vector<uint8_t> row = image_.seed;
      size_t pos = 0;
      rows->clear();
      for (int i = 0; i < height; ++i) {
        Decoded d;
        if (how == 0) {
          // The stride rounds up to the pad multiple: 5 row bytes with pad 4 step 8 bytes per row.
          const size_t stride = pad > 1 ? (rowBytes + pad - 1) / pad * pad : rowBytes;
          // Tested as a subtraction so that pos + stride cannot wrap around.
          if (pos > op.data.size() || op.data.size() - pos < stride) {
            return Decoded::Fail(pos, "uncompressed row " + std::to_string(i) + " cut short");
          }
          std::copy_n(op.data.begin() + static_cast<ptrdiff_t>(pos), rowBytes, row.begin());
          d.consumed = stride;
        } else if (how == 3) {
          d = DecodeDelta16Row(op.data, pos, &row);
        } else if (how == 9) {
          d = DecodeDeltaRow(op.data, pos, &row);
        } else {
          d = DecodePackBitsRow(op.data, pos, &row);
        }
        if (!d.ok) {
          d.message = "row " + std::to_string(start + i) + ": " + d.message;
          return d;
        }
        pos += d.consumed;
        rows->push_back(row);
      }
      // Bytes left after the last row are a fault, which lets the guessing path reject the wrong
      // decoder.
      if (pos != op.data.size()) {
        return Decoded::Fail(
            pos, std::to_string(op.data.size() - pos) + " bytes after the block's last row");
      }
      return {};
    };
    std::vector<std::vector<uint8_t>> rows;
    Decoded d;
    // Without a mode, delta rows (9) are tried first and PackBits second. The PackBits result
    // replaces the delta result only if it succeeds, so the delta fault is reported when both
    // fail.
    if (mode == -1) {
      d = decodeAll(9, &rows);
      if (!d.ok) {
        Decoded p = decodeAll(1, &rows);
        if (p.ok) {
          d = p;
        }
      }
    } else {
      // Mode 0 is uncompressed, 3 is 16-bit delta rows, and any other value is decoded as
      // PackBits.
      d = decodeAll(mode == 0 ? 0 : mode == 3 ? 3 : 1, &rows);
    }
    if (!d.ok) {
      Fault(op.dataOffset + d.offset, "image block: " + d.message);
      return;
    }
    image_.nextRow = start + height;
    image_.seed = rows.back();
    img.rowsDecoded = image_.nextRow;
    // With no pixel buffer, the decoding above served only as a check.
    if (img.rgb.empty()) {
      return;
    }
    const size_t perEntry = img.colorSpace == 1 ? 1 : 3;
    for (int i = 0; i < height; ++i) {
      const auto& row = rows[static_cast<size_t>(i)];
      uint8_t* out = img.rgb.data() + static_cast<size_t>(start + i) * img.sourceWidth * 3;
      for (int x = 0; x < img.sourceWidth; ++x, out += 3) {
        uint8_t c[3] = {0, 0, 0};
        if (img.colorMapping == 1) {
          const size_t bit = static_cast<size_t>(x) * bits;
          // Indices are packed high bits first. At 4 bits, pixel 3 starts at bit 12, which is byte
          // 1 with a shift of 8-4-4 = 0, so it is the low nibble.
          const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
          // An index past the end of the palette leaves the pixel black.
          if ((index + 1) * perEntry <= gs_.palette.size()) {
            for (int k = 0; k < 3; ++k) {
              // A one-value palette entry is grey, and its value is repeated into all three
              // channels.
              c[k] = gs_.palette[index * perEntry + (perEntry == 1 ? 0 : k)];
            }
          }
        } else {
          for (int k = 0; k < 3; ++k) {
            c[k] = row[static_cast<size_t>(x) * perEntry + (perEntry == 1 ? 0 : k)];
          }
        }
        std::copy_n(c, 3, out);
      }
    }
  }

  // ---- fonts ----------------------------------------------------------------

  void Fonts(const xlinspect::Operator& op) {
    const Attribute* nameAttr = op.find(kFontName);
    const std::string name = nameAttr ? nameAttr->value.text() : std::string();
    switch (op.code) {
      case kBeginFontHeader:
        if (fontHeaderOpen_ || charOpen_) {
          Fault(op.offset, "BeginFontHeader inside a font or character definition");
        }
        // A header may arrive in several ReadFontHeader chunks, which are joined in fontHeader_.
        fontHeaderOpen_ = true;
        fontName_ = name;
        fontHeader_.clear();
        fontHeaderStart_ = op.offset;
        break;
      case kReadFontHeader:
        if (!fontHeaderOpen_) {
          Fault(op.offset, "ReadFontHeader outside a font header");
          break;
        }
        // Each chunk's FontHeaderLength must equal its data size.
        if (op.number(kFontHeaderLength) != static_cast<double>(op.data.size())) {
          Fault(op.offset, "FontHeaderLength " + Num(op.number(kFontHeaderLength)) +
                               " differs from " + std::to_string(op.data.size()) +
                               " bytes of data");
        }
        if (fontHeader_.empty()) {
          fontHeaderDataOffset_ = op.dataOffset;
        }
        fontHeader_.insert(fontHeader_.end(), op.data.begin(), op.data.end());
        break;
      case kEndFontHeader:
        if (!fontHeaderOpen_) {
          Fault(op.offset, "EndFontHeader without BeginFontHeader");
          break;
        }
        fontHeaderOpen_ = false;
        // The name goes into fonts_ even when decoding fails. BeginChar then passes, but
        // DefineGlyph finds no soft font and stores nothing.
        CheckFontHeader();
        DefineSoftFont();
        fonts_.insert(fontName_);
        job_.fonts++;
        break;
      case kBeginChar:
        if (fontHeaderOpen_ || charOpen_) {
          Fault(op.offset, "BeginChar inside a font or character definition");
        }
        // BeginChar for an undefined font is faulted but still opens the character, so the
        // matching EndChar is not faulted too.
        if (!fonts_.count(name)) {
          Fault(op.offset, "BeginChar for font \"" + name + "\", which is not defined");
        }
        charOpen_ = true;
        charFont_ = name;
        break;
      case kReadChar:
        if (!charOpen_) {
          Fault(op.offset, "ReadChar outside BeginChar");
          break;
        }
        CheckChar(op);
        DefineGlyph(op);
        job_.glyphs++;
        break;
      case kEndChar:
        if (!charOpen_) {
          Fault(op.offset, "EndChar without BeginChar");
        }
        charOpen_ = false;
        break;
      case kRemoveFont:
        // Removing a font drops both its name and its decoded form.
        softFonts_.erase(name);
        if (!fonts_.erase(name)) {
          Fault(op.offset, "RemoveFont of font \"" + name + "\", which is not defined");
        }
        break;
      default:
        break;
    }
  }

  // ---- downloaded fonts and text --------------------------------------------

  // The header just ended, read as a font (its table directory too).
  void DefineSoftFont() {
    auto font = std::make_shared<SoftFont>();
    SoftFontFault f;
    // On failure any earlier font of the same name stays in softFonts_.
    if (!DecodeFontHeader(fontHeader_, font.get(), &f)) {
      Fault(fontHeaderDataOffset_ + f.offset, "font \"" + fontName_ + "\": " + f.message);
      return;
    }
    softFonts_[fontName_] = std::move(font);
  }

  void DefineGlyph(const xlinspect::Operator& op) {
    auto it = softFonts_.find(charFont_);
    if (it == softFonts_.end()) {
      return;
    }
    SoftGlyph glyph;
    SoftFontFault f;
    // The font's technology, taken from its header, tells DecodeCharData how to read the glyph.
    if (!DecodeCharData({op.data.begin(), op.data.end()}, it->second->technology, &glyph, &f)) {
      Fault(op.dataOffset + f.offset, "character " + Num(op.number(kCharCode)) + " of font \"" +
                                          charFont_ + "\": " + f.message);
      return;
    }
    // Glyphs grow the font a page already uses: copy it, so that the page
    // keeps the font as it was when selected.
    auto grown = std::make_shared<SoftFont>(*it->second);
    // Glyphs are keyed by the character code cast to 16 bits. A repeated code replaces the earlier
    // glyph.
    grown->glyphs[static_cast<uint16_t>(op.number(kCharCode))] = std::move(glyph);
    it->second = std::move(grown);
  }

  // SetFont names a resident font or one downloaded before.
  void SelectFont(const xlinspect::Operator& op) {
    const Attribute* n = op.find(kFontName);
    // A missing FontName selects the empty name. An unknown name is faulted but stays selected, so
    // later text is not also faulted as coming before any SetFont.
    currentFont_ = n ? n->value.text() : std::string();
    auto it = softFonts_.find(currentFont_);
    if (it == softFonts_.end() && !IsResidentFont(currentFont_)) {
      Fault(op.offset,
            "SetFont selects font \"" + currentFont_ + "\", which is used before it is defined");
      return;
    }
    if (it != softFonts_.end() && page_ && !page_->ended) {
      page_->softFonts[currentFont_] = it->second;
    }
  }

  // A run's codes have glyphs in a downloaded font, and its spacing one
  // value a code.
  void TextRun(const xlinspect::Operator& op) {
    const Attribute* data = op.find(kTextData);
    if (!data) {
      return;
    }
    // Both spacing arrays, when given, must hold one value per character.
    const size_t n = data->value.count();
    for (uint8_t id : {kXSpacingData, kYSpacingData}) {
      if (const Attribute* a = op.find(id); a && a->value.count() != n) {
        Fault(a->offset, AttrName(id) + " has " + std::to_string(a->value.count()) +
                             " values for " + std::to_string(n) + " characters");
      }
    }
    auto it = page_->softFonts.find(currentFont_);
    if (currentFont_.empty()) {
      Fault(op.offset, OpName(op.code) + " before any SetFont");
    } else if (it != page_->softFonts.end() && softFonts_.count(currentFont_)) {
      const SoftFont& font = *softFonts_.at(currentFont_);
      page_->softFonts[currentFont_] = softFonts_.at(currentFont_);
      for (size_t i = 0; i < n; ++i) {
        const double code = data->value.number(i);
        if (!font.glyphs.count(static_cast<uint16_t>(code))) {
          Fault(data->offset, "character " + Num(code) + " (of " + std::to_string(n) +
                                  ") has no glyph downloaded in font \"" + currentFont_ + "\"");
          // Only the first code without a glyph is reported.
          break;
        }
      }
    }
  }

  // Font header: 8 fixed bytes, then segments (2-byte id, 4-byte size, data)
  // up to the null segment 0xFFFF of size 0, which ends the header.
  void CheckFontHeader() {
    // The smallest valid header is 14 bytes: 8 fixed bytes, then a null segment with id 0xFFFF and
    // size 0.
    const auto& h = fontHeader_;
    const size_t base = fontHeaderDataOffset_;
    if (h.size() < 8) {
      Fault(fontHeaderStart_,
            "font header of " + std::to_string(h.size()) + " bytes is shorter than 8");
      return;
    }
    if (h[0] != 0) {
      Fault(base, "font header format " + std::to_string(h[0]) + ", not 0");
    }
    if (h[4] != 1 && h[4] != 254) {
      Fault(base + 4, "font scaling technology " + std::to_string(h[4]) + " is neither 1 nor 254");
    }
    size_t pos = 8;
    for (;;) {
      if (pos + 6 > h.size()) {
        Fault(base + pos, "font header segment cut short (no null segment)");
        return;
      }
      const unsigned id = GetBe16(h.data() + pos);
      const size_t size = GetBe32(h.data() + pos + 2);
      // pos + 6 fits in the header here, so the subtraction cannot wrap. A huge size is refused
      // without overflowing pos.
      if (size > h.size() - pos - 6) {
        Fault(base + pos,
              "font header segment of " + std::to_string(size) + " bytes runs past the header");
        return;
      }
      pos += 6 + size;
      if (id == 0xFFFF) {
        if (size != 0) {
          // The fault points back at the start of the null segment.
          Fault(base + pos - 6 - size, "null segment with data");
        }
        if (pos != h.size()) {
          Fault(base + pos, "bytes after the font header's null segment");
        }
        return;
      }
    }
  }

  // Character data: a 10-byte header (format, class, then for class 1 the
  // size of what follows the first four bytes' first two; for class 0 the
  // bitmap geometry) and the glyph data.
  void CheckChar(const xlinspect::Operator& op) {
    const double declared = op.number(kCharDataSize);
    // When the size differs, the header checks are skipped, because its fields cannot be trusted.
    if (declared != static_cast<double>(op.data.size())) {
      Fault(op.offset, "CharDataSize " + Num(declared) + " differs from " +
                           std::to_string(op.data.size()) + " bytes of data");
      return;
    }
    const auto& d = op.data;
    if (d.size() < 10) {
      Fault(op.dataOffset, "character data shorter than its 10-byte header");
      return;
    }
    if (d[0] == 1 && d[1] == 1) {
      // For TrueType class 1, the field at bytes 2-3 must equal the data size minus 2: 30 bytes
      // need 28.
      if (GetBe16(d.data() + 2) != d.size() - 2) {
        Fault(op.dataOffset + 2, "TrueType character size field " +
                                     std::to_string(GetBe16(d.data() + 2)) + " is not " +
                                     std::to_string(d.size() - 2));
      }
    } else if (d[0] == 0 && d[1] == 0) {
      const size_t w = GetBe16(d.data() + 6), h = GetBe16(d.data() + 8);
      // A bitmap fills 10 header bytes plus h rows of whole bytes. A glyph 10 wide and 12 high
      // needs 10 + 12 x 2 = 34 bytes.
      if (10 + h * ((w + 7) / 8) != d.size()) {
        Fault(op.dataOffset + 6, "bitmap character of " + std::to_string(w) + " x " +
                                     std::to_string(h) + " does not fill its " +
                                     std::to_string(d.size()) + " bytes");
      }
    } else {
      Fault(op.dataOffset, "character format " + std::to_string(d[0]) + " class " +
                               std::to_string(d[1]) + " is neither bitmap nor TrueType");
    }
  }

  // ---- recorded streams -----------------------------------------------------

  void DefineStream(const xlinspect::Operator& op) {
    // An operator without a valid stream index is ignored, with no fault.
    if (op.stream < 0 || static_cast<size_t>(op.stream) >= parsed_.streams.size()) {
      return;
    }
    const RecordedStream& s = *parsed_.streams[static_cast<size_t>(op.stream)];
    job_.streams++;
    if (s.parsed.fault) {
      Fault(s.parsed.fault->offset, s.parsed.fault->message);
    }
    // Check the recorded operators once, on a scratch page, where they are
    // defined.
    Page* savedPage = page_;
    ImageState savedImage = image_;
    Graphics savedGs = gs_;
    VectorChecker savedVector = vector_;
    // The scratch page lives in this local vector, and page_ is restored before the vector is
    // destroyed.
    std::vector<Page> scratch(1);
    page_ = &scratch[0];
    image_ = ImageState{};
    ++inRecorded_;
    RunStream(s);
    if (image_.open) {
      Fault(s.endOffset, "recorded stream \"" + s.name + "\" leaves an image open");
    }
    --inRecorded_;
    page_ = savedPage;
    image_ = savedImage;
    gs_ = savedGs;
    vector_ = savedVector;
    // The pointer refers into parsed_.streams and stays valid while parsed_ lives. Defining a name
    // again replaces the earlier stream.
    defined_[s.name] = &s;
  }

  void RunStream(const RecordedStream& s) {
    for (size_t i = 0; i < s.parsed.items.size(); ++i) {
      const Item& item = s.parsed.items[i];
      if (item.kind == ItemKind::kOperator) {
        Operator(item.op, true);
      } else if (item.kind == ItemKind::kHpgl && page_) {
        HpglRun(item);
      } else if (item.kind == ItemKind::kHeader && i != 0) {
        Fault(item.offset, "second stream header inside recorded stream \"" + s.name + "\"");
      }
    }
  }

  void ExecStream(const xlinspect::Operator& op) {
    const Attribute* n = op.find(kStreamName);
    const std::string name = n ? n->value.text() : std::string();
    auto it = defined_.find(name);
    if (it == defined_.end()) {
      Fault(op.offset, "ExecStream of \"" + name + "\", which is not defined");
      return;
    }
    // A stream that is already executing, or a nesting eight deep, is refused.
    if (executing_.count(name) || executing_.size() >= 8) {
      Fault(op.offset, "ExecStream of \"" + name + "\" recurses");
      return;
    }
    // An ExecStream met inside a definition or a replay is only looked up, not run, because
    // inRecorded_ is above zero. So nested streams never replay.
    if (!page_ || inRecorded_ > 0) {
      return;  // checked at definition; nothing to draw
    }
    executing_.insert(name);
    // The replay draws onto the real page, with faults muted because the stream was checked when
    // it was defined. inRecorded_ keeps session and page operators out.
    ++mute_;
    ++inRecorded_;
    RunStream(*it->second);
    --inRecorded_;
    --mute_;
    executing_.erase(name);
  }

  void RemoveStream(const xlinspect::Operator& op) {
    const Attribute* n = op.find(kStreamName);
    const std::string name = n ? n->value.text() : std::string();
    if (!defined_.erase(name)) {
      Fault(op.offset, "RemoveStream of \"" + name + "\", which is not defined");
    }
  }

  const Parsed& parsed_;
  Bytes data_;
  const AnalyseOptions& options_;
  Job& job_;
  // Initialised from options_, which must be declared before budget_ so that it is already bound
  // here.
  uint64_t budget_ = options_.pixelBudget;

  std::vector<std::string> openJobs_;
  std::string previousPjl_;  // the PJL line before, within one header
  bool inXl_ = false;
  Session session_ = Session::kNone;
  // Null before the first BeginPage. It still points at the last page after EndPage.
  Page* page_ = nullptr;
  ImageState image_;
  Graphics gs_;
  std::vector<Graphics> gsStack_;
  VectorChecker vector_;
  bool fontHeaderOpen_ = false;
  bool charOpen_ = false;
  std::string fontName_;
  std::vector<uint8_t> fontHeader_;
  size_t fontHeaderStart_ = 0;
  size_t fontHeaderDataOffset_ = 0;
  std::set<std::string> fonts_;
  std::map<std::string, std::shared_ptr<SoftFont>> softFonts_;
  std::string charFont_;     // the font BeginChar opened
  std::string currentFont_;  // the font SetFont selected on this page
  std::map<std::string, const RecordedStream*> defined_;
  std::set<std::string> executing_;
  // The depth of stream definition and replay. Above zero, session order is not checked and
  // session or page operators are refused.
  int inRecorded_ = 0;
  int mute_ = 0;
};

}  // namespace

// The match is by name. For entries without dimensions, and for unknown names, it returns false
// and leaves both outputs untouched.
bool MediaDimensions(const std::string& name, double* widthMm, double* heightMm) {
  for (const MediaEntry& e : kMedia) {
    if (name == e.name && e.w > 0) {
      *widthMm = e.w;
      *heightMm = e.h;
      return true;
    }
  }
  return false;
}

Job AnalyseJob(const Parsed& parsed, Bytes data, const AnalyseOptions& options) {
  Job job;
  // Space for 64 pages is reserved up front. Larger jobs still work, because page_ is re-pointed
  // after each push_back.
  job.pages.reserve(64);
  // The Analyser lives only for this call, so its references to parsed, options and job never
  // outlive them.
  Analyser a(parsed, data, options, &job);
  a.Run();
  return job;
}

}  // namespace xlinspect
