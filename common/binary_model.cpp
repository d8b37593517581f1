/*
 * Turns a parsed model description into one self-contained byte block, seals it with a checksum,
 * and reads such blocks back for queries. BuildBinaryModel finishes and normalises the
 * description, runs Emit through BlockWriter twice (first measuring, then copying into a zeroed
 * buffer), and fills the two fixed arrays with EmitArrays. It then stamps the size, seals the
 * block and passes it to BinaryModel::FromBlock. FromBlock copies the bytes into word-aligned
 * storage, and Index walks every linked list, rejecting any bad link, then keeps pointers so later
 * lookups work by index. ModelFromCache puts a cached block through size, version, check and
 * file-name tests before the same path, and the query functions at the end read defaults and
 * settle constraints only through BinaryModel's accessors.
 */
#include "common/binary_model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <new>

namespace model {

namespace {

// Rounds up to a multiple of four (5 becomes 8, 8 stays 8, 0 stays 0), so every offset Alloc hands
// out is 4-aligned, as At and Index require.
constexpr uint32_t Align4(size_t n) {
  return static_cast<uint32_t>((n + 3) & ~size_t{3});
}

// Lays the block out. Run twice over the same tree: without a buffer it only
// measures, with one it copies. Records are zero-filled by the caller, so
// fields left alone (padding, the typed-feature slots) stay zero.
class BlockWriter {
 public:
  // A null buffer selects the measuring pass; both passes make the same Alloc calls in the same
  // order, so their offsets agree.
  explicit BlockWriter(uint8_t* out) : out_(out) {}

  uint32_t Size() const { return pos_; }

  // Returns the current end and then advances past the rounded size; the first call returns 0, so
  // the header sits at offset 0 and a link of 0 can mean "none" everywhere else.
  uint32_t Alloc(size_t n) {
    uint32_t off = pos_;
    pos_ += Align4(n);
    return off;
  }

  // Reserves the record and writes its offset through link at once, so the previous record's next
  // field, or a header first-field, points at it before the caller fills anything in.
  template <typename T>
  T* Record(uint32_t* link, size_t size = sizeof(T)) {
    *link = Alloc(size);
    if (out_ == nullptr) {
      // Measuring: every record gets its own scratch space, because links of
      // earlier records are still filled in while later ones are laid out.
      scratch_.emplace_back((size + 3) / 4, 0u);
      // A deque never moves elements it already holds, so pointers to earlier scratch records stay
      // valid; uint32_t words keep them 4-aligned.
      return reinterpret_cast<T*>(scratch_.back().data());
    }
    // The caller zeroed the buffer, so untouched fields and any tail beyond sizeof(T) read as
    // zero.
    return reinterpret_cast<T*>(out_ + *link);
  }

  // An empty string takes no space and links as 0, which Text on the reading side turns back into
  // "". Otherwise size+1 bytes are reserved and only the characters are copied; the terminator is
  // the buffer's zero. Example: "A4" reserves 3 bytes, rounded to 4.
  uint32_t Text(const std::string& s) {
    if (s.empty()) {
      return 0;
    }
    uint32_t off = Alloc(s.size() + 1);
    if (out_) {
      std::memcpy(out_ + off, s.data(), s.size());
    }
    return off;
  }

  // Unlike Text, an empty string still reserves its terminator, so the link is a real offset
  // rather than 0.
  uint32_t WideText(const std::basic_string<WCHAR>& s) {
    uint32_t off = Alloc((s.size() + 1) * sizeof(WCHAR));
    if (out_) {
      std::memcpy(out_ + off, s.data(), s.size() * sizeof(WCHAR));
    }
    return off;
  }

 private:
  uint8_t* out_;
  uint32_t pos_ = 0;
  // Holds the throwaway records of the measuring pass; unused when copying.
  std::deque<std::vector<uint32_t>> scratch_;
};

// Clamps a[2] and a[3] to the page size, and drops a[4] or a[5] to 0 when they exceed it. Example
// with width 595 and height 842: {10, 20, 600, 900, ...} becomes {10, 20, 595, 842, ...}.
void NormaliseArea(int32_t* a, int32_t width, int32_t height) {
  a[2] = std::min(a[2], width);
  a[3] = std::min(a[3], height);
  // A box with no area left after clamping, such as a[0]=700 against a[2]=595, gets a[0] and a[1]
  // set to 0 and a[3] set to the full height.
  if (!(a[0] < a[2] && a[1] < a[3])) {
    a[0] = 0;
    a[1] = 0;
    a[3] = height;
  }
  if (a[4] > width) {
    a[4] = 0;
  }
  if (a[5] > height) {
    a[5] = 0;
  }
}

// Only the PageSize feature is touched, and a model without one is left as it is. An option with
// one zero dimension has both zeroed before its two areas are clamped against that size.
void NormalisePageSizes(ModelDescription& m) {
  ModelFeature* f = m.FindFeature("PageSize");
  if (f == nullptr) {
    return;
  }
  for (ModelOption& o : f->options) {
    if (o.width == 0 || o.height == 0) {
      o.width = 0;
      o.height = 0;
    }
    NormaliseArea(o.area, o.width, o.height);
    NormaliseArea(o.areaL, o.width, o.height);
  }
}

// Lays out the header at offset 0, then the two array areas, then each feature followed by its
// options, then the fonts. Every record is allocated before the records that follow it in its
// list, so links only ever point forward, which Index relies on to rule out cycles.
void Emit(BlockWriter& w, const ModelDescription& m) {
  const ModelHeader& s = m.header;
  uint32_t headerLink;
  BinaryModelHeader* h = w.Record<BinaryModelHeader>(&headerLink);
  h->formatVersion = kBinaryModelVersion;
  h->dataFilePath = w.WideText(s.dataFilePath);
  h->nickName = w.Text(s.nickName);
  h->crc = s.crc;
  h->protocols = s.protocols;
  h->landscapeOrientation = s.landscapeOrientation;
  h->ttRasterizer = s.ttRasterizer;
  h->languageEncoding = s.languageEncoding;
  // Never stores less than kMinimumFreeMemory, whatever the description gave.
  h->freeMemory = std::max(s.freeVM, kMinimumFreeMemory);
  h->languageLevel = s.languageLevel;
  h->password = w.Text(s.password);
  h->exitServer = w.Text(s.exitServer);
  h->jobTimeout = s.jobTimeout;
  h->waitTimeout = s.waitTimeout;
  h->colorDevice = s.colorDevice;
  h->printError = s.printError;
  // A custom page size is kept only when a maximum media size was given.
  h->customPageSize = s.maxMediaGiven ? s.customPageSize : 0;
  h->hwMarginsPresent = s.hwMarginsPresent;
  std::copy(s.hwMargins, s.hwMargins + 4, h->hwMargins);
  h->customPageSizeInvocation = w.Text(s.customPageSizeInvocation);
  for (int i = 0; i < 5; ++i) {
    h->customParams[i] = {s.customParams[i].order, s.customParams[i].type,
                          s.customParams[i].minimum, s.customParams[i].maximum};
  }
  h->maxMediaWidth = s.maxMediaWidth;
  h->maxMediaHeight = s.maxMediaHeight;
  h->extensions = s.extensions;
  h->resolutionKind = s.resolutionKind;
  h->screenAngle = s.screenAngle;
  h->screenFreq = s.screenFreq;
  h->jclBegin = w.Text(s.jclBegin);
  h->jclEnd = w.Text(s.jclEnd);
  h->jclToInterpreter = w.Text(s.jclToInterpreter);
  h->fileVersion = s.fileVersion;
  h->printerCaps = s.printerCaps;
  h->modelFeatures = s.modelFeatures;
  h->languageDll = s.languageDll;
  h->sleepMode = w.Text(s.sleepMode);
  h->memorySize = w.Text(s.memorySize);
  h->macroSetting = s.macroSetting;
  h->defaultFontSetting = s.defaultFontSetting;
  h->twoColor = s.twoColor;
  h->originalPrintProcessor = s.originalPrintProcessor;

  // Order dependencies: count, entry size 12, entries.
  // Their entries are filled in by EmitArrays once the block exists.
  h->orderDependencies = w.Alloc(4 + 12 * m.orderDependencies.size());
  // Constraints: count, entry size 8, entries (reserved as 4 + 12 per entry).
  h->constraints = w.Alloc(4 + 12 * m.constraints.size());

  // Counts go into the header, and Index checks them against the list it walks. Emit keeps
  // m.features in its order, and Index rejects a block where a document feature follows a
  // printer-sticky one.
  uint16_t docs = 0, sticky = 0;
  // Always points at the link field to fill next, first the header's firstFeature and then the
  // previous feature's next; the last next stays zero and ends the list.
  uint32_t* nextFeature = &h->firstFeature;
  for (const ModelFeature& f : m.features) {
    (f.printerSticky ? sticky : docs)++;
    uint32_t link;
    BinaryFeature* bf = w.Record<BinaryFeature>(&link);
    *nextFeature = link;
    bf->name = w.Text(f.name);
    bf->nameHash = f.nameHash;
    bf->translation = w.Text(f.translation);
    bf->defaultValue = f.defaultValue;
    // Every option of this feature is allocated this many bytes, and Index later insists on the
    // same value, so readers may cast options to the typed record.
    bf->optionSize = OptionRecordSize(f.type);
    bf->type = static_cast<uint16_t>(f.type);
    bf->flags = f.flags;
    bf->uiKind = f.uiKind;
    bf->index = f.index;
    bf->printerSticky = f.printerSticky ? 1 : 0;
    uint32_t* nextOption = &bf->firstOption;
    for (const ModelOption& o : f.options) {
      uint32_t olink;
      // The size passed here is what makes the typed static_casts below land inside the record.
      BinaryOption* bo = w.Record<BinaryOption>(&olink, OptionRecordSize(f.type));
      *nextOption = olink;
      bo->keyword = w.Text(o.keyword);
      bo->keywordHash = o.keywordHash;
      bo->translation = w.Text(o.translation);
      bo->invocation = w.Text(o.invocation);
      // Only these four types carry extra fields; every other type keeps the plain option record.
      switch (f.type) {
        case kFeaturePageSize: {
          auto* p = static_cast<BinaryPageSizeOption*>(bo);
          p->pageSizeL = w.Text(o.pageSizeL);
          p->pageRegion = w.Text(o.pageRegion);
          p->width = o.width;
          p->height = o.height;
          std::copy(o.area, o.area + 6, p->area);
          std::copy(o.areaL, o.areaL + 6, p->areaL);
          break;
        }
        case kFeatureInputSlot:
          static_cast<BinaryInputSlotOption*>(bo)->requiresPageRegion =
              o.requiresPageRegion ? 1 : 0;
          break;
        case kFeatureResolution: {
          auto* r = static_cast<BinaryResolutionOption*>(bo);
          r->jclResolution = w.Text(o.jclResolution);
          r->setResolution = w.Text(o.setResolution);
          r->screenAngle = o.resScreenAngle;
          r->screenFreq = o.resScreenFreq;
          break;
        }
        case kFeatureVMOption:
          static_cast<BinaryVmOption*>(bo)->memory = o.memory;
          break;
        default:
          break;
      }
      nextOption = &bo->next;
    }
    nextFeature = &bf->next;
  }
  h->documentFeatureCount = docs;
  h->printerFeatureCount = sticky;

  uint32_t* nextFont = &h->firstFont;
  for (const ModelFont& font : m.fonts) {
    uint32_t link;
    BinaryFont* bf = w.Record<BinaryFont>(&link);
    *nextFont = link;
    bf->name = w.Text(font.name);
    // The font hash is computed here from the name, while feature and option hashes are copied
    // from the description.
    bf->nameHash = HashModelText(font.name);
    bf->value = w.Text(font.value);
    bf->number = font.number;
    nextFont = &bf->next;
  }
}

// Writes low byte first, whatever the host byte order.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Runs on the copied block only, since it needs the offsets Emit stored in the header. The
// uint16_t counts cannot wrap because BuildBinaryModel refused more than 0xFFFF entries.
void EmitArrays(uint8_t* block, const ModelDescription& m) {
  const auto* h = reinterpret_cast<const BinaryModelHeader*>(block);
  uint8_t* od = block + h->orderDependencies;
  PutU16(od, static_cast<uint16_t>(m.orderDependencies.size()));
  PutU16(od + 2, sizeof(BinaryOrderDependency));
  auto* oe = reinterpret_cast<BinaryOrderDependency*>(od + 4);
  // Each entry's fifth field is written as 0.
  for (const ModelOrderDependency& d : m.orderDependencies) {
    *oe++ = {d.featureIndex, d.optionIndex, d.order, d.section, 0};
  }
  uint8_t* uc = block + h->constraints;
  PutU16(uc, static_cast<uint16_t>(m.constraints.size()));
  PutU16(uc + 2, sizeof(BinaryConstraint));
  auto* ce = reinterpret_cast<BinaryConstraint*>(uc + 4);
  for (const ModelConstraint& c : m.constraints) {
    *ce++ = {c.f1, c.o1, c.f2, c.o2};
  }
}

// Skips blanks and tabs, takes an optional minus and then digits up to the first non-digit. Digits
// stop counting once v reaches 100000000, so the value stays within int32_t. Examples: " -600dpi"
// gives -600, "x" gives 0, and "12345678901" gives 123456789.
int32_t LeadingInteger(const char* text) {
  int32_t v = 0;
  bool negative = false;
  const char* p = text;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  if (*p == '-') {
    negative = true;
    ++p;
  }
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (v < 100000000) {
      v = v * 10 + (*p - '0');
    }
  }
  return negative ? -v : v;
}

}  // namespace

// Changes m in place through FinishModel and page-size normalising. It returns null above 0x7FFF
// features or 0xFFFF order dependencies or constraints, and on any allocation failure.
std::unique_ptr<BinaryModel> BuildBinaryModel(ModelDescription& m) {
  try {
    FinishModel(m);
    NormalisePageSizes(m);
    if (m.features.size() > 0x7FFF || m.orderDependencies.size() > 0xFFFF ||
        m.constraints.size() > 0xFFFF) {
      return nullptr;
    }
    BlockWriter measure(nullptr);
    Emit(measure, m);
    // Zero-filled, because string terminators, padding and unset fields all rely on it; the extra
    // kModelCheckSize bytes hold the check record.
    std::vector<uint8_t> block(measure.Size() + kModelCheckSize, 0);
    BlockWriter copy(block.data());
    Emit(copy, m);
    // Must follow the copying Emit, because it reads the array offsets from the header just
    // written.
    EmitArrays(block.data(), m);
    auto* h = reinterpret_cast<BinaryModelHeader*>(block.data());
    // The size includes the check record; Index and ModelFromCache both require it to equal the
    // real length.
    h->blockSize = static_cast<uint32_t>(block.size());
    h->formatVersion = kBinaryModelVersion;
    // Cleared before sealing so the checksum covers the stored zeros; any change after
    // SealModelBlock would make the check fail.
    std::fill(std::begin(h->typedFeatures), std::end(h->typedFeatures), 0u);
    SealModelBlock(block);
    return BinaryModel::FromBlock(std::move(block));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---- Check record -------------------------------------------------------------

namespace {

// CRC-32 (reflected polynomial 0xEDB88320) table, built at compile time.
constexpr std::array<uint32_t, 256> kCrc32Table = [] {
  // Each entry is one byte run through eight shift-and-xor steps; the static_assert pins two of
  // its values.
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    t[i] = c;
  }
  return t;
}();
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

}  // namespace

// Reflected CRC-32 over every byte except the trailing check record, so sealing can write into
// that record without changing the sum. The block must hold at least kModelCheckSize bytes.
uint32_t ModelBlockChecksum(std::span<const uint8_t> block) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : block.first(block.size() - kModelCheckSize)) {
    c = kCrc32Table[(c ^ b) & 0xFF] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

// The check record is four tag bytes and then the CRC, low byte first: bytes 78 56 34 12 read as
// 0x12345678. Blocks too short for a header plus the record fail at once.
bool ModelBlockCheckMatches(std::span<const uint8_t> block) {
  if (block.size() < kBinaryModelHeaderSize + kModelCheckSize) {
    return false;
  }
  const uint8_t* check = block.data() + block.size() - kModelCheckSize;
  const uint32_t stored = static_cast<uint32_t>(check[4]) | static_cast<uint32_t>(check[5]) << 8 |
                          static_cast<uint32_t>(check[6]) << 16 |
                          static_cast<uint32_t>(check[7]) << 24;
  return std::equal(check, check + 4, kModelCheckTag) && stored == ModelBlockChecksum(block);
}

// The space for the record must already be reserved at the end of the block; the tag can be
// written first because the checksum does not cover it.
void SealModelBlock(std::span<uint8_t> block) {
  uint8_t* check = block.data() + block.size() - kModelCheckSize;
  std::copy(std::begin(kModelCheckTag), std::end(kModelCheckTag), check);
  const uint32_t crc = ModelBlockChecksum(block);
  for (int i = 0; i < 4; ++i) {
    check[4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  }
}

// ---- BinaryModel ------------------------------------------------------------

template <typename T>
const T* BinaryModel::At(uint32_t link) const {
  // Link 0 means "none" and yields null, as does an unaligned link or one whose T would run past
  // the end. The subtraction form cannot overflow: with size_ 100 and link 96, an 8-byte T fails
  // because 4 < 8.
  if (link == 0 || (link & 3) != 0 || link > size_ || size_ - link < sizeof(T)) {
    return nullptr;
  }
  return reinterpret_cast<const T*>(Data() + link);
}

// Copies into uint32_t storage so records are 4-aligned in memory, which a byte vector does not
// promise; 10 bytes become 3 words, while size_ keeps the exact 10. Any failure, including Index
// rejecting the block, yields null.
std::unique_ptr<BinaryModel> BinaryModel::FromBlock(std::vector<uint8_t> block) {
  if (block.size() < kBinaryModelHeaderSize || block.size() > 0x7FFFFFFF) {
    return nullptr;
  }
  std::unique_ptr<BinaryModel> m(new (std::nothrow) BinaryModel());
  if (!m) {
    return nullptr;
  }
  try {
    m->storage_.resize((block.size() + 3) / 4);
    std::memcpy(m->storage_.data(), block.data(), block.size());
    m->size_ = block.size();
    if (!m->Index()) {
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return m;
}

// Walks every list once. Links must point forward (the writer lays records
// out in list order), which also rules out cycles in a damaged block.
bool BinaryModel::Index() {
  // The stored size and format version must match before any link is followed.
  const BinaryModelHeader& h = Header();
  if (h.blockSize != size_ || h.formatVersion != kBinaryModelVersion) {
    return false;
  }
  uint32_t prev = 0;
  bool stickySeen = false;
  for (uint32_t link = h.firstFeature; link != 0;) {
    const BinaryFeature* f = At<BinaryFeature>(link);
    // A type beyond kUntypedFeature, or an option size that differs from the one its type needs,
    // rejects the block; this is what lets the typed option accessors cast safely.
    if (f == nullptr || link <= prev || f->type > kUntypedFeature ||
        f->optionSize != OptionRecordSize(f->type)) {
      return false;
    }
    if (f->printerSticky) {
      stickySeen = true;
    } else if (stickySeen) {
      return false;  // document features come first
    } else {
      ++documentCount_;
    }
    std::vector<const BinaryOption*> opts;
    // Starting from the feature's own link means every option must lie after its feature, and each
    // later option after the one before.
    uint32_t oprev = link;
    for (uint32_t olink = f->firstOption; olink != 0;) {
      if (olink <= oprev || olink > size_ || size_ - olink < f->optionSize || (olink & 3) != 0) {
        return false;
      }
      const BinaryOption* o = reinterpret_cast<const BinaryOption*>(Data() + olink);
      opts.push_back(o);
      oprev = olink;
      olink = o->next;
    }
    // Only the first feature of each typed kind is recorded; later ones stay in the list but
    // TypedFeature never returns them.
    if (f->type < kTypedFeatureCount && typed_[f->type] == nullptr) {
      typed_[f->type] = f;
    }
    features_.push_back(f);
    options_.push_back(std::move(opts));
    prev = link;
    link = f->next;
  }
  // The header counts must agree with what the walk found, or the block is refused.
  if (documentCount_ != h.documentFeatureCount ||
      features_.size() - documentCount_ != h.printerFeatureCount) {
    return false;
  }
  prev = 0;
  for (uint32_t link = h.firstFont; link != 0;) {
    const BinaryFont* f = At<BinaryFont>(link);
    if (f == nullptr || link <= prev) {
      return false;
    }
    fonts_.push_back(f);
    prev = link;
    link = f->next;
  }
  // The two arrays: 16-bit count, 16-bit entry size, entries.
  auto array = [&](uint32_t link, uint16_t entrySize, const uint8_t** first, size_t* count) {
    // A zero link reads as an empty array. Otherwise the stored entry size must equal this build's
    // struct size, and division checks the count without overflow: 100 bytes left with 8-byte
    // entries admits up to 12.
    if (link == 0) {
      *first = nullptr;
      *count = 0;
      return true;
    }
    if ((link & 3) != 0 || link > size_ || size_ - link < 4) {
      return false;
    }
    const uint8_t* p = Data() + link;
    size_t n = static_cast<size_t>(p[0] | (p[1] << 8));
    uint16_t es = static_cast<uint16_t>(p[2] | (p[3] << 8));
    if (es != entrySize || (size_ - link - 4) / entrySize < n) {
      return false;
    }
    *first = p + 4;
    *count = n;
    return true;
  };
  const uint8_t* p;
  size_t n;
  if (!array(h.orderDependencies, sizeof(BinaryOrderDependency), &p, &n)) {
    return false;
  }
  order_ = {reinterpret_cast<const BinaryOrderDependency*>(p), n};
  if (!array(h.constraints, sizeof(BinaryConstraint), &p, &n)) {
    return false;
  }
  constraints_ = {reinterpret_cast<const BinaryConstraint*>(p), n};
  return true;
}

// Gives "" for link 0, for links past the end, and when no zero byte lies before the block's end,
// so callers always get a terminated string.
const char* BinaryModel::Text(uint32_t link) const {
  if (link == 0 || link >= size_) {
    return "";
  }
  const char* p = reinterpret_cast<const char*>(Data() + link);
  return std::memchr(p, 0, size_ - link) ? p : "";
}

// Odd links are refused, and characters are read two bytes at a time with memcpy, so the storage's
// alignment does not matter. A path with no terminator inside the block comes back empty.
std::basic_string<WCHAR> BinaryModel::DataFilePath() const {
  std::basic_string<WCHAR> path;
  uint32_t link = Header().dataFilePath;
  if (link == 0 || (link & 1) != 0) {
    return path;
  }
  for (size_t off = link; off + 2 <= size_; off += 2) {
    WCHAR c;
    std::memcpy(&c, Data() + off, 2);
    if (c == 0) {
      return path;
    }
    path.push_back(c);
  }
  return {};  // no terminating zero inside the block
}

int BinaryModel::FeatureNumber(const BinaryFeature* f) const {
  // Feature records lie in the block in list order (Index checks that links
  // point forward), so the list is sorted by address.
  auto it =
      std::lower_bound(features_.begin(), features_.end(), f, std::less<const BinaryFeature*>());
  // Yields -1 for any pointer not in this model, null included.
  return it != features_.end() && *it == f ? static_cast<int>(it - features_.begin()) : -1;
}

// Out-of-range types give null, as do types no feature of the model has.
const BinaryFeature* BinaryModel::TypedFeature(int type) const {
  if (type < 0 || type >= kTypedFeatureCount) {
    return nullptr;
  }
  return typed_[type];
}

// Compares hashes first and the full name only on a hash match; the first match in list order
// wins.
const BinaryFeature* BinaryModel::FindFeature(std::string_view name) const {
  uint32_t h = HashModelText(name);
  for (const BinaryFeature* f : features_) {
    if (f->nameHash == h && name == Text(f->name)) {
      return f;
    }
  }
  return nullptr;
}

// A feature not from this model has 0 options; lookup costs a binary search.
size_t BinaryModel::OptionCount(const BinaryFeature* f) const {
  int n = FeatureNumber(f);
  return n < 0 ? 0 : options_[n].size();
}

const BinaryOption* BinaryModel::Option(const BinaryFeature* f, size_t index) const {
  int n = FeatureNumber(f);
  if (n < 0 || index >= options_[n].size()) {
    return nullptr;
  }
  return options_[n][index];
}

// Null when f is null or of another type, or when index is out of range.
const BinaryPageSizeOption* BinaryModel::PageSizeOption(const BinaryFeature* f,
                                                        size_t index) const {
  return f && f->type == kFeaturePageSize
             ? static_cast<const BinaryPageSizeOption*>(Option(f, index))
             : nullptr;
}

const BinaryInputSlotOption* BinaryModel::InputSlotOption(const BinaryFeature* f,
                                                          size_t index) const {
  return f && f->type == kFeatureInputSlot
             ? static_cast<const BinaryInputSlotOption*>(Option(f, index))
             : nullptr;
}

const BinaryResolutionOption* BinaryModel::ResolutionOption(const BinaryFeature* f,
                                                            size_t index) const {
  return f && f->type == kFeatureResolution
             ? static_cast<const BinaryResolutionOption*>(Option(f, index))
             : nullptr;
}

const BinaryVmOption* BinaryModel::VmOption(const BinaryFeature* f, size_t index) const {
  return f && f->type == kFeatureVMOption ? static_cast<const BinaryVmOption*>(Option(f, index))
                                          : nullptr;
}

// ---- Cache rules ------------------------------------------------------------

std::basic_string<WCHAR> ModelCachePath(std::basic_string_view<WCHAR> path) {
  // Replaces the extension with BDD, or appends ".BDD" when the last path component has no dot.
  // Examples: "a\\b.txt" gives "a\\b.BDD", "dir.v2/model" gives "dir.v2/model.BDD", and "name."
  // gives "name.BDD".
  std::basic_string<WCHAR> out(path);
  size_t dot = out.find_last_of(TEXT('.'));
  size_t sep = out.find_last_of(TEXT("\\/"));
  if (dot == std::basic_string<WCHAR>::npos ||
      (sep != std::basic_string<WCHAR>::npos && dot < sep)) {
    out.append(TEXT(".BDD"));
  } else {
    out.resize(dot + 1);
    out.append(TEXT("BDD"));
  }
  return out;
}

// Finds the first "FileVersion" in the raw bytes and parses the text between the next two double
// quotes with ParseModelReal, without parsing the rest of the file. A missing key, a missing quote
// or a failed parse gives nullopt.
std::optional<int32_t> QuickFileVersion(std::span<const uint8_t> d) {
  static const char kKey[] = "FileVersion";
  const size_t keyLen = sizeof(kKey) - 1;
  auto it = std::search(d.begin(), d.end(), kKey, kKey + keyLen);
  if (it == d.end()) {
    return std::nullopt;
  }
  auto q1 = std::find(it + keyLen, d.end(), '"');
  if (q1 == d.end()) {
    return std::nullopt;
  }
  auto q2 = std::find(q1 + 1, d.end(), '"');
  if (q2 == d.end()) {
    return std::nullopt;
  }
  int32_t v;
  std::string_view text(reinterpret_cast<const char*>(&*q1) + 1, static_cast<size_t>(q2 - q1 - 1));
  if (!ParseModelReal(text, &v)) {
    return std::nullopt;
  }
  return v;
}

namespace {

// Only a backslash separates here, unlike ModelCachePath, which also takes '/'. "C:\\x\\Y.PPD"
// gives "Y.PPD".
std::basic_string<WCHAR> FileNamePart(std::basic_string_view<WCHAR> path) {
  size_t sep = path.find_last_of(TEXT('\\'));
  return std::basic_string<WCHAR>(
      sep == std::basic_string_view<WCHAR>::npos ? path : path.substr(sep + 1));
}

// Folds only the ASCII letters a to z by subtracting 32; every other character must match exactly.
bool EqualNoCase(std::basic_string_view<WCHAR> a, std::basic_string_view<WCHAR> b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    WCHAR x = a[i], y = b[i];
    if (x >= TEXT('a') && x <= TEXT('z')) {
      x = static_cast<WCHAR>(x - 32);
    }
    if (y >= TEXT('a') && y <= TEXT('z')) {
      y = static_cast<WCHAR>(y - 32);
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<BinaryModel> ModelFromCache(std::vector<uint8_t> cache,
                                            std::basic_string_view<WCHAR> descriptionPath,
                                            ModelLoader loader,
                                            std::optional<int32_t> fileVersion) {
  // Any null return means the cache is unusable and the model must be rebuilt from the
  // description.
  constexpr size_t kMinimumCacheSize = 384;
  if (cache.size() <= kMinimumCacheSize) {
    return nullptr;
  }
  BinaryModelHeader h;
  std::memcpy(&h, cache.data(), sizeof(h));
  if (h.blockSize != cache.size()) {
    return nullptr;
  }
  // With the config loader, the caller's file version is required and must equal the stored one;
  // other loaders skip this test.
  if (loader == ModelLoader::kConfig && (!fileVersion || h.fileVersion != *fileVersion)) {
    return nullptr;
  }
  if (h.formatVersion != kBinaryModelVersion) {
    return nullptr;
  }
  // A cache damaged on disk (or written before it carried its check) is
  // rebuilt like a stale one.
  if (!ModelBlockCheckMatches(cache)) {
    return nullptr;
  }
  std::unique_ptr<BinaryModel> m = BinaryModel::FromBlock(std::move(cache));
  // Folders are ignored and case is folded, so only the file names of the stored path and the
  // given path need to agree.
  if (!m || !EqualNoCase(FileNamePart(m->DataFilePath()), FileNamePart(descriptionPath))) {
    return nullptr;
  }
  return m;
}

void FreeModel(std::unique_ptr<BinaryModel> model) {
  // Destroys the model at once rather than when the argument goes out of scope.
  model.reset();
}

// ---- Queries ----------------------------------------------------------------

int32_t DefaultOptionValue(const BinaryModel& m, int featureType) {
  // Returns 0 when the model has no feature of this type. For resolution the default value itself
  // is the answer; for other types it is the leading integer of the default option's invocation,
  // so "600 dict" gives 600, and 0 when that option does not exist.
  const BinaryFeature* f = m.TypedFeature(featureType);
  if (f == nullptr) {
    return 0;
  }
  if (f->type == kFeatureResolution) {
    return static_cast<int32_t>(f->defaultValue);
  }
  const BinaryOption* o = m.Option(f, f->defaultValue);
  return o ? LeadingInteger(m.Text(o->invocation)) : 0;
}

int32_t DefaultResolution(const BinaryModel& m) {
  const BinaryFeature* f = m.TypedFeature(kFeatureResolution);
  // Falls back to 300 when the model has no resolution feature.
  return f ? static_cast<int32_t>(f->defaultValue) : 300;
}

bool HasResolution(const BinaryModel& m, int32_t dpi) {
  const BinaryFeature* f = m.TypedFeature(kFeatureResolution);
  for (size_t i = 0, n = f ? m.OptionCount(f) : 0; i < n; ++i) {
    // Compares only the keyword's leading integer, so "600dpi" and "600x1200dpi" both match 600.
    if (LeadingInteger(m.Text(m.Option(f, i)->keyword)) == dpi) {
      return true;
    }
  }
  return false;
}

bool HasDuplex(const BinaryModel& m) {
  const BinaryFeature* f = m.TypedFeature(kFeatureDuplex);
  // Needs a duplex feature with at least one option.
  return f && m.OptionCount(f) > 0;
}

int16_t InputSlotBin(std::string_view name) {
  static const struct {
    const char* name;
    int16_t bin;
  } kSlots[] = {{"AutoSelect", 7}, {"Upper", 1}, {"Lower", 2},    {"Feeder", 1},    {"Feeder1", 1},
                {"Feeder2", 2},    {"Dual", 7},  {"MPTray", 258}, {"ManualFeed", 4}};
  for (const auto& s : kSlots) {
    // Exact, case-sensitive matching; unknown names fall through to 1.
    if (name == s.name) {
      return s.bin;
    }
  }
  return 1;
}

int16_t DefaultInputBin(const BinaryModel& m) {
  const BinaryFeature* f = m.TypedFeature(kFeatureInputSlot);
  const BinaryOption* o = f ? m.Option(f, f->defaultValue) : nullptr;
  // Returns 7 when there is no slot feature or its default option does not exist.
  return o ? InputSlotBin(m.Text(o->keyword)) : 7;
}

const BinaryOption* FindOption(const BinaryModel& m,
                               const BinaryFeature* f,
                               std::string_view keyword,
                               size_t* index) {
  // Hash first, then the exact keyword; index is written only on a match, and a null f finds
  // nothing.
  uint32_t h = HashModelText(keyword);
  for (size_t i = 0, n = f ? m.OptionCount(f) : 0; i < n; ++i) {
    const BinaryOption* o = m.Option(f, i);
    if (o->keywordHash == h && keyword == m.Text(o->keyword)) {
      if (index) {
        *index = i;
      }
      return o;
    }
  }
  return nullptr;
}

bool OptionIsOff(const BinaryModel& m, int feature, int option) {
  // Negative indices, and indices that yield no option, count as not off.
  if (feature < 0 || option < 0) {
    return false;
  }
  const BinaryOption* o =
      m.Option(m.Feature(static_cast<size_t>(feature)), static_cast<size_t>(option));
  if (o == nullptr) {
    return false;
  }
  std::string_view k = m.Text(o->keyword);
  return k == "None" || k == "False";
}

bool IsConstrained(const BinaryModel& m, int f1, int o1, int f2, int o2) {
  // A kNoOption entry matches any selected option whose keyword is neither "None" nor "False".
  // Direction matters: entry {2, kNoOption, 5, 3} flags (2, 1, 5, 3) when option 1 is not off, but
  // never (5, 3, 2, 1).
  auto matches = [&](int entry, int feature, int option) {
    return entry == option || (entry == kNoOption && !OptionIsOff(m, feature, option));
  };
  for (const BinaryConstraint& c : m.Constraints()) {
    if (c.feature1 < 0 || c.feature1 != f1 || c.feature2 != f2) {
      continue;
    }
    if (matches(c.option1, f1, o1) && matches(c.option2, f2, o2)) {
      return true;
    }
  }
  return false;
}

std::optional<Conflict> FindConflict(const BinaryModel& m,
                                     std::span<const uint8_t> selections,
                                     std::span<const uint8_t> installable,
                                     int feature,
                                     int option) {
  // Document features are looked up in selections by their own index, printer features in
  // installable by index minus docs. Features past the end of their span are skipped, and the
  // first constrained feature in list order is reported.
  size_t docs = m.DocumentFeatureCount();
  for (size_t g = 0; g < m.FeatureCount(); ++g) {
    if (static_cast<int>(g) == feature) {
      continue;
    }
    size_t slot = g < docs ? g : g - docs;
    std::span<const uint8_t> sel = g < docs ? selections : installable;
    if (slot >= sel.size()) {
      continue;
    }
    int other = sel[slot];
    int gi = static_cast<int>(g);
    if (IsConstrained(m, feature, option, gi, other)) {
      return Conflict{gi, other};
    }
  }
  return std::nullopt;
}

size_t DefaultFeatureSelections(const BinaryModel& m, std::span<uint8_t> out) {
  size_t n = m.DocumentFeatureCount();
  for (size_t i = 0; i < n && i < out.size(); ++i) {
    const BinaryFeature* f = m.Feature(i);
    // Resolution gets kNoOption rather than its default. The document feature count is returned
    // even when out is shorter, and only the entries that fit are written.
    out[i] = f->type == kFeatureResolution ? kNoOption : static_cast<uint8_t>(f->defaultValue);
  }
  return n;
}

size_t DefaultInstallableSelections(const BinaryModel& m, std::span<uint8_t> out) {
  size_t docs = m.DocumentFeatureCount();
  size_t n = m.PrinterFeatureCount();
  std::vector<uint8_t> doc(docs), inst(n);
  DefaultFeatureSelections(m, doc);
  // Starts every printer feature at its default, then settles them one at a time in list order, so
  // a feature sees the choices made for those before it.
  for (size_t i = 0; i < n; ++i) {
    inst[i] = static_cast<uint8_t>(m.Feature(docs + i)->defaultValue);
  }
  for (size_t i = 0; i < n; ++i) {
    int feature = static_cast<int>(docs + i);
    const BinaryFeature* f = m.Feature(docs + i);
    std::optional<Conflict> c = FindConflict(m, doc, inst, feature, inst[i]);
    if (!c) {
      continue;
    }
    bool resolved = false;
    // First choice: the lowest option of this feature that conflicts with nothing.
    for (size_t o = 0; o < m.OptionCount(f) && !resolved; ++o) {
      if (!FindConflict(m, doc, inst, feature, static_cast<int>(o))) {
        inst[i] = static_cast<uint8_t>(o);
        resolved = true;
      }
    }
    if (resolved) {
      continue;
    }
    // Every option of this feature conflicts: release the constraining
    // feature instead, with its first option that no longer conflicts.
    const BinaryFeature* cf = m.Feature(static_cast<size_t>(c->feature));
    // Changes to doc here only steer later checks; only the printer-feature selections are copied
    // out.
    for (size_t p = 0; p < m.OptionCount(cf); ++p) {
      int po = static_cast<int>(p);
      if (!IsConstrained(m, feature, inst[i], c->feature, po)) {
        size_t cslot = static_cast<size_t>(c->feature);
        if (cslot < docs) {
          doc[cslot] = static_cast<uint8_t>(p);
        } else {
          inst[cslot - docs] = static_cast<uint8_t>(p);
        }
        break;
      }
    }
  }
  std::copy_n(inst.begin(), std::min(n, out.size()), out.begin());
  return n;
}

const char* DuplexModeName(int dmDuplex) {
  // Any other value gives "None".
  switch (dmDuplex) {
    case 3:
      return "DuplexTumble";
    case 2:
      return "DuplexNoTumble";
    default:
      return "None";
  }
}

}  // namespace model
