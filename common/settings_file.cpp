/*
 * Saves a printer driver's DEVMODE settings to INI-style profile files and loads them back, using
 * the Windows private-profile API. One constant table describes every key: its section, the
 * DEVMODE bytes it holds, how its value is spelled, which groups read or write it, its
 * device-option bit and its administrator lock. A generic reader and a generic writer walk that
 * table for one group at a time. The public Read* functions then repair values that depend on each
 * other, so the order in which ReadAllSettings calls them matters. Watermark definitions are
 * merged between a settings file and a machine-wide list kept in the Windows folder.
 */
#include "common/settings_file.h"

#include <winspool.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/devmode_defaults.h"
#include "common/printer_data.h"

namespace xl {
namespace {

// The default text that marks a key as absent: a real value never reads so.
constexpr WCHAR kAbsent[] = TEXT("__##NOUSE##__");
// Size in WCHARs of the buffer for one value; a value read from a file keeps at most kValueBuffer
// - 1 characters, which leaves room for the terminator.
constexpr size_t kValueBuffer = 200;
constexpr WCHAR kDefaultPaper[] = TEXT("Default Paper");
constexpr WCHAR kDefaultColor[] = TEXT("Default Color");
constexpr WCHAR kDefaultQps[] = TEXT("Default QPS");
constexpr WCHAR kDefaultWmark[] = TEXT("Default WMark");
// This section numbers the watermark names under the keys "0", "1" and so on; each name is in turn
// the section that holds that watermark's definition.
constexpr WCHAR kWatermarkList[] = TEXT(":vlwatermark:");
// SaveAllSettings writes only when this key reads 1, and sets it back to 0 after a complete save.
constexpr WCHAR kSaveSetting[] = TEXT("SaveSetting");

// An administrator lock that is active makes a reader skip the keys it covers.
bool Locked(const PrivateDevmode& p, BYTE bit) {
  // Both the active bit and the row's own bit must be set, so a row whose lock is 0 is never
  // skipped.
  return (p.adminLock & PrivateDevmode::kLockActive) && (p.adminLock & bit);
}

// The text is formatted narrow into 256 bytes and then widened; snprintf cuts any longer output to
// 255 characters.
WString Format(const char* format, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return Widen(buffer);
}

// The view is copied into an owned string because the API needs a terminated string; the result is
// false only when the API reports failure.
bool WriteText(LPCWSTR section, LPCWSTR key, WStringView value, LPCWSTR file) {
  WString v(value);
  return WritePrivateProfileStringW(section, key, v.c_str(), file) != FALSE;
}

// Reads keys of one section of one file.
class Reader {
 public:
  // Only the pointers are kept, so the caller's strings must outlive the Reader.
  Reader(LPCWSTR file, LPCWSTR section = kDefaultSettingSection) : file_(file), section_(section) {}
  // The default maximum equals the most that ReadSetting can return anyway.
  bool Get(LPCWSTR key, WString* value, size_t maximum = kValueBuffer - 1) const {
    return ReadSetting(section_, key, value, maximum, file_);
  }
  // When the key is absent, *value is left untouched and the result is false, so a caller can
  // preset a default.
  bool Decimal(LPCWSTR key, int* value) const {
    WString t;
    if (!Get(key, &t)) {
      return false;
    }
    *value = DecimalValue(t);
    return true;
  }
  // A stored "x0012" reads as 0x12, because HexValue treats the leading 'x' as the digit 0.
  bool Hex(LPCWSTR key, DWORD* value) const {
    WString t;
    if (!Get(key, &t)) {
      return false;
    }
    *value = HexValue(t);
    return true;
  }

 private:
  LPCWSTR file_;
  LPCWSTR section_;
};

// Either the accessory bit or the device flag is enough to count the unit as usable.
bool DuplexUnitUsable(const PrivateDevmode& p) {
  return (p.accessories & PrivateDevmode::kAccessoryDuplexUnit) ||
         (p.deviceFlags & PrivateDevmode::kDeviceDuplexUnit);
}

// dmDuplex from duplexFlags: with duplex on and a usable unit (bits 8 and 9)
// the binding kind decides; otherwise simplex.
void ApplyDuplexRule(DriverDevmode* d) {
  PrivateDevmode& p = d->priv;
  // Both bits of kDuplexOnUsableUnit must be set; with only one of them the result is 1.
  if ((p.duplexFlags & PrivateDevmode::kDuplexOnUsableUnit) !=
      PrivateDevmode::kDuplexOnUsableUnit) {
    d->dm.dmDuplex = 1;
    return;
  }
  // Binding kinds 1 and 4 give 3, and 0 and 3 give 2; 2 and 5 depend on orientation and n-up; any
  // other kind leaves dmDuplex as it was.
  switch (p.duplexFlags & PrivateDevmode::kDuplexBindingMask) {
    case 1:
    case 4:
      d->dm.dmDuplex = 3;
      break;
    case 2:
    case 5: {
      bool portrait = d->dm.dmOrientation != 2;
      bool twoUp = p.multiPage == 2;
      // Portrait with 2-up gives 3, landscape with 2-up gives 2, portrait with 1-up gives 2, and
      // landscape with 1-up gives 3.
      d->dm.dmDuplex = (portrait == twoUp) ? 3 : 2;
      break;
    }
    case 0:
    case 3:
      d->dm.dmDuplex = 2;
      break;
    default:
      break;
  }
}

// These are the paper numbers for which ReadPaperAndTrays forces fit-to-paper, and for which
// ReadScaling restores the earlier paper.
bool SmallPaperForFit(int paper) {
  return paper == 3 || paper == 8 || paper == 12;
}

// The private and the public paper number are kept equal; every paper change in this file goes
// through this function.
void SetPaper(DriverDevmode* d, int paper) {
  d->priv.paperNT = static_cast<WORD>(paper);
  d->dm.dmPaperSize = static_cast<short>(paper);
}

// The buffer holds 32767 WCHARs; the returned text holds the zero-ended "key=value" entries, and a
// missing section gives an empty string.
WString SectionText(LPCWSTR section, LPCWSTR file) {
  std::vector<WCHAR> buffer(32767);
  DWORD n =
      GetPrivateProfileSectionW(section, buffer.data(), static_cast<DWORD>(buffer.size()), file);
  return WString(buffer.data(), n);
}

// "key=value" entries of a section text (each ended by a zero).
std::vector<std::pair<WString, WString>> Entries(WStringView section) {
  std::vector<std::pair<WString, WString>> out;
  size_t pos = 0;
  while (pos < section.size()) {
    // If the last entry has no zero after it, it ends at the end of the text.
    size_t end = section.find(WCHAR(0), pos);
    if (end == WStringView::npos) {
      end = section.size();
    }
    WStringView line = section.substr(pos, end - pos);
    // Empty pieces, such as the one produced by a double zero, are skipped.
    if (!line.empty()) {
      size_t eq = line.find('=');
      // A line without '=' becomes a key with an empty value.
      if (eq == WStringView::npos) {
        out.emplace_back(WString(line), WString());
      } else {
        // The text is split at the first '=', so a value may contain '=': "a=1\0b=x=y" gives (a,
        // 1) and (b, x=y).
        out.emplace_back(WString(line.substr(0, eq)), WString(line.substr(eq + 1)));
      }
    }
    pos = end + 1;
  }
  return out;
}

bool CopySection(LPCWSTR section, LPCWSTR from, LPCWSTR to) {
  WString text = SectionText(section, from);
  // c_str adds only one zero; this extra zero makes the double zero that ends the section text for
  // WritePrivateProfileSectionW.
  text.push_back(0);
  return WritePrivateProfileSectionW(section, text.c_str(), to) != FALSE;
}

// The numbered names of a watermark list section ("0", "1", ... up to the
// first missing or empty entry).
std::vector<WString> WatermarkNames(LPCWSTR file) {
  std::vector<WString> names;
  // The scan stops at the first gap, so a name numbered after a missing or empty key is not seen.
  for (int i = 0;; ++i) {
    WString key = Format("%d", i), name;
    if (!ReadSetting(kWatermarkList, key.c_str(), &name, kValueBuffer - 1, file) || name.empty()) {
      return names;
    }
    names.push_back(name);
  }
}

// Copies the watermarks shipped in `file` into the machine list, then writes the file's "Default
// WMark" selections into section `target` of the machine file, with each index turned from the
// file's numbering into the machine's.
void ImportWatermarks(LPCWSTR target, LPCWSTR file) {
  const WString machine = WatermarkFilePath();
  std::vector<WString> known = WatermarkNames(machine.c_str());
  const std::vector<WString> shipped = WatermarkNames(file);
  for (const WString& name : shipped) {
    // A name becomes a section name of the machine's list.
    if (name.find_first_of(TEXT("[]=")) != WString::npos) {
      continue;
    }
    // A definition that already exists in the machine file is left as it is; its index is found
    // later by name.
    if (!SectionText(name.c_str(), machine.c_str()).empty()) {
      continue;
    }
    // A new name gets the next free number: with three known names it is written under the key
    // "3".
    WString key = Format("%d", static_cast<int>(known.size()));
    // The name joins `known` only when both writes succeed, so no index can point at a failed
    // entry.
    if (WriteText(kWatermarkList, key.c_str(), name, machine.c_str()) &&
        CopySection(name.c_str(), file, machine.c_str())) {
      known.push_back(name);
    }
  }
  // Each value is an index into the shipped list; a negative value is written unchanged.
  for (const auto& [key, value] : Entries(SectionText(kDefaultWmark, file))) {
    int n = DecimalValue(value);
    int index = n;
    if (n >= 0) {
      index = -1;
      if (static_cast<size_t>(n) < shipped.size()) {
        for (size_t i = 0; i < known.size(); ++i) {
          // Names are matched ignoring case. With shipped {"Draft", "Copy"} and known
          // {"Confidential", "copy", "Draft"}, the value 0 becomes 2 and the value 1 becomes 1.
          if (EqualsIgnoreCase(known[i], shipped[n])) {
            index = static_cast<int>(i);
            break;
          }
        }
      }
      // An index outside the shipped list, or a name not found in the machine list, writes nothing
      // and leaves the target key as it was.
      if (index < 0) {
        continue;
      }
    }
    (void)WriteDecimal(target, key.c_str(), index, machine.c_str());
  }
}

// True when the list, the selection and every definition reached the file.
bool ExportWatermarks(LPCWSTR target, LPCWSTR file) {
  // The selection is written with the machine's indices, which match the list copied just before,
  // so ImportWatermarks can translate them back.
  const WString machine = WatermarkFilePath();
  bool ok = CopySection(kWatermarkList, machine.c_str(), file);
  WString selection = SectionText(target, machine.c_str());
  selection.push_back(0);
  // Each call comes before `&& ok`, so every step still runs after an earlier failure.
  ok = WritePrivateProfileSectionW(kDefaultWmark, selection.c_str(), file) != FALSE && ok;
  for (const WString& name : WatermarkNames(machine.c_str())) {
    ok = CopySection(name.c_str(), machine.c_str(), file) && ok;
  }
  return ok;
}

// With `windows` true this gives the Windows folder; otherwise it gives the system folder.
WString SystemFolder(bool windows) {
  WCHAR buffer[MAX_PATH] = {};
  UINT n = windows ? GetWindowsDirectoryW(buffer, MAX_PATH) : GetSystemDirectoryW(buffer, MAX_PATH);
  // A return of 0 means failure, and a return of MAX_PATH or more means the buffer was too small;
  // both give an empty folder, so the path becomes the bare file name.
  WString folder(buffer, n < MAX_PATH ? n : 0);
  // A backslash is added when missing so that callers can append a file name directly.
  if (!folder.empty() && folder.back() != '\\') {
    folder.push_back('\\');
  }
  return folder;
}

}  // namespace

void ImportWatermarkList(LPCWSTR target, LPCWSTR file) {
  ImportWatermarks(target, file);
}

// ---- Values ---------------------------------------------------------------

bool ReadSetting(LPCWSTR section, LPCWSTR key, WString* value, size_t maximum, LPCWSTR file) {
  WCHAR buffer[kValueBuffer] = {};
  // kAbsent as the default tells an absent key from one with an empty value: an empty value reads
  // as "" and returns true.
  DWORD n = GetPrivateProfileStringW(section, key, kAbsent, buffer, kValueBuffer, file);
  // n is clamped so the view never runs past the buffer.
  WStringView text(buffer, n < kValueBuffer ? n : kValueBuffer - 1);
  if (text == WStringView(kAbsent)) {
    return false;
  }
  // The value is cut to `maximum` characters; a text row passes its field's capacity minus one.
  value->assign(text.substr(0, maximum));
  return true;
}

// Skips leading spaces and tabs, takes an optional sign, then reads digits up to the first
// non-digit; text with no digits gives 0, and " -12ab" gives -12.
int DecimalValue(WStringView text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
    ++i;
  }
  bool negative = i < text.size() && text[i] == '-';
  if (negative || (i < text.size() && text[i] == '+')) {
    ++i;
  }
  long long v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    // The magnitude saturates at 0x7FFFFFFF, so "-99999999999" gives -2147483647.
    if (v > 0x7FFFFFFF) {
      v = 0x7FFFFFFF;
    }
    ++i;
  }
  return static_cast<int>(negative ? -v : v);
}

// Every character shifts in four bits, and a character that is not a hex digit counts as 0 rather
// than stopping the scan: "x1F" gives 0x1F and "1 2" gives 0x102. Digits beyond eight shift the
// oldest ones out of the DWORD.
DWORD HexValue(WStringView text) {
  DWORD v = 0;
  for (WCHAR c : text) {
    DWORD digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    v = (v << 4) + digit;
  }
  return v;
}

// Returns the comma-separated item `item` (counted from 0) without trimming. For "5,x0a,name",
// item 1 is "x0a", and item 3 is empty because the third comma is missing.
WString ListText(WStringView text, int item) {
  size_t pos = 0;
  for (int i = 0; i < item; ++i) {
    size_t comma = text.find(',', pos);
    if (comma == WStringView::npos) {
      return WString();
    }
    pos = comma + 1;
  }
  size_t end = text.find(',', pos);
  return WString(text.substr(pos, end == WStringView::npos ? WStringView::npos : end - pos));
}

// A missing item parses as 0.
int ListDecimal(WStringView text, int item) {
  return DecimalValue(ListText(text, item));
}

// A missing item parses as 0.
DWORD ListHex(WStringView text, int item) {
  return HexValue(ListText(text, item));
}

bool WriteDecimal(LPCWSTR section, LPCWSTR key, int value, LPCWSTR file) {
  return WriteText(section, key, Format("%d", value), file);
}

// The value is spelled as 'x' plus at least four lowercase hex digits: 0x1A becomes "x001a", which
// HexValue reads back as 0x1A.
bool WriteHex(LPCWSTR section, LPCWSTR key, DWORD value, LPCWSTR file) {
  return WriteText(section, key, Format("x%04x", static_cast<unsigned>(value)), file);
}

// ---- Locations ------------------------------------------------------------

WString ExInitPath(HANDLE printer) {
  WString folder;
  DWORD needed = 0;
  if (printer) {
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  }
  // Only a size from one DRIVER_INFO_2W up to 1 MiB is accepted; otherwise the folder stays empty
  // and only the file name is returned.
  if (needed >= sizeof(DRIVER_INFO_2W) && needed < (1u << 20)) {
    std::vector<BYTE> buffer(needed);
    if (GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed)) {
      auto* info = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data());
      if (info->pConfigFile) {
        // pConfigFile points into `buffer`, so the folder is taken out while the buffer still
        // exists.
        folder = FolderOf(info->pConfigFile);
      }
    }
  }
  return folder + PrinterFileName(printer, model::pd::kExInit, TEXT("oekq5800.dat"));
}

WString InitPath(HANDLE printer) {
  return SystemFolder(false) + PrinterFileName(printer, model::pd::kInit, TEXT("odkq5800.dat"));
}

// Import and export both use this machine-wide list in the Windows folder.
WString WatermarkFilePath() {
  return SystemFolder(true) + TEXT("VLWMARK.INI");
}

// ---- The settings table -----------------------------------------------------
//
// Every key of the settings file is one row: its section and key, the DEVMODE
// field it holds and how the value is spelled. The readers and writers of each
// group walk the rows in order, so a key is spelled once and the writers keep
// the order (and so the bytes) the files have always had. Rows whose value is
// more than one field carry their own read or write step.

namespace {

// A reader or writer works on exactly one of these bits; the readIn and writeIn of a row are
// masks, so one row can be read in several groups (MDuplex, DtWmarkFlag).
enum Group : DWORD {
  kPaperGroup = 1u << 0,
  kQualityGroup = 1u << 1,
  kColorTableGroup = 1u << 2,
  kDuplexGroup = 1u << 3,
  kWatermarkGroup = 1u << 4,
  kScalingGroup = 1u << 5,
  kOptionsGroup = 1u << 6,
  kStampGroup = 1u << 7,
  kAccessoriesGroup = 1u << 8,
};

// Tells ReadByFormat how to parse, and TextByFormat how to print, a row that has no step of its
// own.
enum class Spelling : BYTE {
  kNone,     // the row's own steps do all the work
  kDecimal,  // "%d" of the field, signed as stored
  kHex,      // "x%04x" of the field, unsigned
  kBool,     // decimal; any non-zero value is kept as 1
  kFlag,     // decimal 0 or 1: the row's bits of the field clear or set
  kText,     // the field's characters, cut to leave room for its terminator
  kList,     // decimals of the field's `count` elements, comma-separated
};

// Where a value lives in the whole DEVMODE.
struct Field {
  // Byte offset from the start of DriverDevmode; 16 bits limit the offset and size to 65535.
  uint16_t offset = 0;
  uint16_t size = 0;
  // Decides whether LoadInt sign-extends; for an array it is the signedness of the element.
  bool isSigned = false;
};

// sizeof gives the whole member, so an array field covers every element; remove_all_extents takes
// the signedness from the element type.
#define XL_FIELD(member)                                                           \
  Field {                                                                          \
    static_cast<uint16_t>(offsetof(DriverDevmode, member)),                        \
        static_cast<uint16_t>(sizeof(std::declval<DriverDevmode&>().member)),      \
        std::is_signed_v<std::remove_all_extents_t<                                \
            std::remove_cvref_t<decltype(std::declval<DriverDevmode&>().member)>>> \
  }

// What a group's readers share while they walk the rows.
struct ReadState {
  DriverDevmode* d;
  LPCWSTR file;
  // Lets a step that several groups share (ReadDuplex, ReadStampFlags) act differently in each
  // group.
  Group group;
  // ReadPaper sets it and ReadPaperName reads it, so paper_NT must stay before UserName in the
  // table.
  bool customPaper = false;  // paper_NT named the user-defined size in this read
  DWORD* qpsBits = nullptr;  // receives "Default QPS" "Bits"
};

struct SettingKey {
  LPCWSTR section;
  LPCWSTR key;
  Field field;
  Spelling spelling;
  DWORD readIn;   // groups whose readers read the key
  DWORD writeIn;  // groups whose writers write it
  DWORD option;   // device-option group bit (kOpt*); 0 outside that group
  BYTE lock;      // administrator lock that makes readers skip the key
  DWORD bits;     // kFlag: the bits; kList: the element count
  int entry;      // the colour table entry a row holds; -1 elsewhere
  // When set, this replaces ReadByFormat for the row.
  void (*read)(ReadState&, WStringView value) = nullptr;
  // When set, this replaces TextByFormat and WriteText for the row, and returns whether the write
  // succeeded.
  bool (*write)(const DriverDevmode&, LPCWSTR section, LPCWSTR key, LPCWSTR file) = nullptr;
};

const BYTE* FieldBytes(const DriverDevmode& d, const Field& f) {
  return reinterpret_cast<const BYTE*>(&d) + f.offset;
}
BYTE* FieldBytes(DriverDevmode& d, const Field& f) {
  return reinterpret_cast<BYTE*>(&d) + f.offset;
}

// An integer of `size` bytes at `bytes` (the platform's byte order).
int64_t LoadInt(const BYTE* bytes, size_t size, bool isSigned) {
  uint64_t v = 0;
  std::memcpy(&v, bytes, size);
  // Sign extension: a 2-byte value of 0xFFFE has its top bit set, so the upper bits are filled and
  // the result is -2.
  if (isSigned && size < 8 && (v >> (size * 8 - 1)) != 0) {
    v |= ~uint64_t{0} << (size * 8);
  }
  return static_cast<int64_t>(v);
}
// Only the low `size` bytes are kept: storing 300 into one byte stores 44.
void StoreInt(BYTE* bytes, size_t size, int64_t value) {
  const uint64_t v = static_cast<uint64_t>(value);
  std::memcpy(bytes, &v, size);
}

int64_t FieldValue(const DriverDevmode& d, const Field& f) {
  return LoadInt(FieldBytes(d, f), f.size, f.isSigned);
}
void SetFieldValue(DriverDevmode& d, const Field& f, int64_t value) {
  StoreInt(FieldBytes(d, f), f.size, value);
}

// Reads up to the first zero or the end of the field; memcpy is used because the field may not be
// aligned for WCHAR.
WString FieldTextAt(const DriverDevmode& d, const Field& f) {
  WString text;
  const BYTE* bytes = FieldBytes(d, f);
  for (size_t i = 0; i < f.size / sizeof(WCHAR); ++i) {
    WCHAR c;
    std::memcpy(&c, bytes + i * sizeof(WCHAR), sizeof c);
    if (c == 0) {
      break;
    }
    text.push_back(c);
  }
  return text;
}
// The whole field is written: the text is cut to capacity - 1 and the rest is zeroed, so with a
// capacity of 4 "abcdef" becomes "abc" plus a zero.
void SetFieldTextAt(DriverDevmode& d, const Field& f, WStringView text) {
  BYTE* bytes = FieldBytes(d, f);
  const size_t capacity = f.size / sizeof(WCHAR);
  for (size_t i = 0; i < capacity; ++i) {
    const WCHAR c = i < text.size() && i + 1 < capacity ? text[i] : WCHAR(0);
    std::memcpy(bytes + i * sizeof(WCHAR), &c, sizeof c);
  }
}

void ReadByFormat(const SettingKey& k, ReadState& s, WStringView value) {
  DriverDevmode& d = *s.d;
  switch (k.spelling) {
    case Spelling::kNone:
      break;
    case Spelling::kDecimal:
      SetFieldValue(d, k.field, DecimalValue(value));
      break;
    case Spelling::kHex:
      SetFieldValue(d, k.field, HexValue(value));
      break;
    case Spelling::kBool:
      SetFieldValue(d, k.field, DecimalValue(value) != 0 ? 1 : 0);
      break;
    case Spelling::kFlag: {
      const int64_t v = FieldValue(d, k.field);
      // Only the row's bits change, which lets several rows share one field such as optionFlags.
      SetFieldValue(d, k.field, DecimalValue(value) != 0 ? (v | k.bits) : (v & ~int64_t{k.bits}));
      break;
    }
    case Spelling::kText:
      SetFieldTextAt(d, k.field, value);
      break;
    case Spelling::kList: {
      // The element size is the field size divided by the count: a colour row of 12 bytes and 6
      // elements has 2-byte elements, and a missing list item stores 0.
      const size_t element = k.field.size / k.bits;
      for (DWORD i = 0; i < k.bits; ++i) {
        StoreInt(FieldBytes(d, k.field) + i * element, element,
                 ListDecimal(value, static_cast<int>(i)));
      }
      break;
    }
  }
}

WString TextByFormat(const SettingKey& k, const DriverDevmode& d) {
  switch (k.spelling) {
    case Spelling::kDecimal:
    case Spelling::kBool:
      // A kBool field is printed as stored, without being cut down to 0 or 1.
      return Format("%d", static_cast<int>(FieldValue(d, k.field)));
    case Spelling::kHex:
      // Printing unsigned keeps a negative short from widening: -1 in two bytes prints "xffff".
      return Format("x%04x",
                    static_cast<unsigned>(LoadInt(FieldBytes(d, k.field), k.field.size, false)));
    case Spelling::kFlag:
      return Format("%d", (FieldValue(d, k.field) & k.bits) != 0 ? 1 : 0);
    case Spelling::kText:
      return FieldTextAt(d, k.field);
    case Spelling::kList: {
      const size_t element = k.field.size / k.bits;
      WString text;
      for (DWORD i = 0; i < k.bits; ++i) {
        const int64_t v = LoadInt(FieldBytes(d, k.field) + i * element, element, k.field.isSigned);
        // Six elements print as "1,2,3,4,5,6", with no comma before the first.
        text += Format(i == 0 ? "%d" : ",%d", static_cast<int>(v));
      }
      return text;
    }
    // Every kNone row in the table either has a write step or is written in no group, so this
    // empty text is not written.
    case Spelling::kNone:
      break;
  }
  return WString();
}

// ---- Rows with steps of their own ----

void ReadPaper(ReadState& s, WStringView value) {
  // Both paper numbers are set, and the read records whether the user-defined size 256 was chosen.
  const int paper = DecimalValue(value);
  SetPaper(s.d, paper);
  s.customPaper = paper == 256;
}

// The user-defined size is kept under its name in "Default Paper".
void ReadPaperName(ReadState& s, WStringView value) {
  PrivateDevmode& p = s.d->priv;
  // The stored name is cut to 31 characters.
  SetField(p.customPaperName, value.substr(0, 31));
  WString size;
  const WString name(value.substr(0, 31));
  // The size is looked up only when paper_NT read 256 in this same read; "Default Paper" holds the
  // name as the key and "width,height,unit" as the value.
  if (s.customPaper && Reader(s.file, kDefaultPaper).Get(name.c_str(), &size)) {
    p.customWidth = static_cast<WORD>(ListDecimal(size, 0));
    p.customHeight = static_cast<WORD>(ListDecimal(size, 1));
    p.customUnit = static_cast<WORD>(ListDecimal(size, 2));
  }
}
// The name is written always; for paper 256 with a non-empty name, the size entry is written as
// well, for example "Label=1000,2000,1".
bool WritePaperName(const DriverDevmode& d, LPCWSTR section, LPCWSTR key, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  const WString name = FieldText(p.customPaperName);
  bool ok = WriteText(section, key, name, file);
  if (p.paperNT == 256 && !name.empty()) {
    ok = WriteText(kDefaultPaper, name.c_str(),
                   Format("%d,%d,%d", p.customWidth, p.customHeight, p.customUnit), file) &&
         ok;
  }
  return ok;
}

void ReadFrameLines(ReadState& s, WStringView value) {
  const int v = DecimalValue(value);
  // Only 0 and 2 are kept; any other value, such as 7, becomes 1.
  s.d->priv.jobTicket.nupFrame = (v == 0 || v == 2) ? static_cast<BYTE>(v) : 1;
}

void ReadOrientation(ReadState& s, WStringView value) {
  const DWORD h = HexValue(value);
  // dmOrientation is 1 for portrait and 2 for landscape; any other value leaves the field as it
  // was.
  if (h == 1 || h == 2) {
    s.d->dm.dmOrientation = static_cast<short>(h);
  }
}

void ReadCollate(ReadState& s, WStringView value) {
  JobTicketBlock& t = s.d->priv.jobTicket;
  // The value is cut to 0 or 1 and mirrored into dmCollate.
  t.collate = DecimalValue(value) != 0 ? 1 : 0;
  s.d->dm.dmCollate = t.collate;
}

// The row has no field of its own: SetColorMono and ColorMonoValue map the value both ways.
void ReadColorMono(ReadState& s, WStringView value) {
  SetColorMono(s.d->priv, DecimalValue(value));
}
bool WriteColorMono(const DriverDevmode& d, LPCWSTR section, LPCWSTR key, LPCWSTR file) {
  return WriteDecimal(section, key, ColorMonoValue(d.priv), file);
}

// The tray is also copied to dmDefaultSource, but DefaultSource_NT comes later in the table and
// overwrites it whenever that key is present.
void ReadTray(ReadState& s, WStringView value) {
  const int v = DecimalValue(value);
  s.d->priv.tray = static_cast<WORD>(v);
  s.d->dm.dmDefaultSource = static_cast<short>(v);
}

// The paper reader takes only the duplex bit of MDuplex; the duplex reader
// takes the whole value but keeps bit 9 only with a usable duplex unit.
void ReadDuplex(ReadState& s, WStringView value) {
  PrivateDevmode& p = s.d->priv;
  const DWORD h = HexValue(value);
  // In the paper group only kDuplexRequested is replaced; ApplyDuplexRule then uses the orient and
  // MultiPage values that were read earlier in the same walk.
  if (s.group == kPaperGroup) {
    p.duplexFlags = static_cast<WORD>((p.duplexFlags & ~PrivateDevmode::kDuplexRequested) |
                                      (h & PrivateDevmode::kDuplexRequested));
    ApplyDuplexRule(s.d);
    return;
  }
  // In the duplex group the whole stored value replaces the flags.
  p.duplexFlags = static_cast<WORD>(h);
  if (!DuplexUnitUsable(p)) {
    p.duplexFlags &= ~PrivateDevmode::kDuplexUnitUsable;
  }
}

// This row is only written. With traysPaper {9,1,5} it writes "-2,-2,9,9,1,1,5,5,-2,-2".
bool WriteTraysPaper(const DriverDevmode& d, LPCWSTR section, LPCWSTR key, LPCWSTR file) {
  const SHORT* t = d.priv.traysPaper;
  return WriteText(section, key,
                   Format("-2,-2,%d,%d,%d,%d,%d,%d,-2,-2", t[0], t[0], t[1], t[1], t[2], t[2]),
                   file);
}

// WMark bits: 0 on, 1 placement 1, 2 first page only, 3 see-through, 5 other
// placement, 6 placement 4, 7 placement 16.
void ReadWatermarkFlags(ReadState& s, WStringView value) {
  PrivateDevmode& p = s.d->priv;
  JobTicketBlock& t = p.jobTicket;
  const DWORD h = HexValue(value);
  p.wmarkFlags = h & PrivateDevmode::kWatermarkOn;
  t.wmarkRop = (h & 0x08) ? JobTicketBlock::kWatermarkRopAnd : JobTicketBlock::kWatermarkRopCopy;
  t.wmarkFirstPageOnly = (h & 0x04) ? 1 : 0;
  // Placement bits add up: 0xC2 gives 16 | 4 | 1 = 21; bit 0x20 is not read.
  DWORD placement = (h & 0x80) ? 16 : 0;
  if (h & 0x40) {
    placement |= 4;
  }
  if (h & 0x02) {
    placement |= 1;
  }
  t.wmarkPlacement = placement;
  // The job ticket's watermark flags are cleared on every read of WMark.
  t.wmarkFlags = 0;
}
bool WriteWatermarkFlags(const DriverDevmode& d, LPCWSTR section, LPCWSTR key, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  const JobTicketBlock& t = p.jobTicket;
  DWORD v = p.wmarkFlags & PrivateDevmode::kWatermarkOn;
  if (t.wmarkRop == JobTicketBlock::kWatermarkRopAnd) {
    v |= 0x08;
  }
  if (t.wmarkFirstPageOnly == 1) {
    v |= 0x04;
  }
  // Any placement other than 1, 4 or 16, including 0 and combined values, writes bit 0x20; for
  // example, rop AND, first page only and placement 16 write 0x8C plus the on bit.
  switch (t.wmarkPlacement) {
    case 1:
      v |= 0x02;
      break;
    case 4:
      v |= 0x40;
      break;
    case 16:
      v |= 0x80;
      break;
    default:
      v |= 0x20;
  }
  return WriteHex(section, key, v, file);
}

// Mopy: the job storage flags in hex (the hold kind is never saved), then
// the stored value, saved as -1.
void ReadMopy(ReadState& s, WStringView value) {
  PrivateDevmode& p = s.d->priv;
  // Item 0 holds the flags in hex and item 1 holds the value in decimal.
  p.mopyFlags = static_cast<WORD>(ListHex(value, 0));
  p.mopyValue = static_cast<SHORT>(ListDecimal(value, 1));
}
bool WriteMopy(const DriverDevmode& d, LPCWSTR section, LPCWSTR key, LPCWSTR file) {
  // The hold-kind bits are cleared and the value is always written as -1, so a later read sets
  // mopyValue to -1.
  return WriteText(
      section, key,
      Format("x%04X,%d", d.priv.mopyFlags & ~unsigned{PrivateDevmode::kMopyHoldKindMask}, -1),
      file);
}

// The value goes only to the caller's DWORD, and only when one was given; this row is written in
// no group.
void ReadQpsBits(ReadState& s, WStringView value) {
  if (s.qpsBits) {
    *s.qpsBits = HexValue(value);
  }
}

// "30,x0001" gives a time of 30 and flags of 1.
void ReadSleep(ReadState& s, WStringView value) {
  PrivateDevmode& p = s.d->priv;
  p.sleepTime = static_cast<WORD>(ListDecimal(value, 0));
  p.sleepFlags = ListHex(value, 1);
}
bool WriteSleep(const DriverDevmode& d, LPCWSTR section, LPCWSTR key, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  return WriteText(section, key,
                   Format("%d,x%04X", p.sleepTime, static_cast<unsigned>(p.sleepFlags)), file);
}

// Macro: flags in hex (bit 2 is the overlay), number, mode, name.
constexpr DWORD kMacroSettingOverlay = 0x04;
void ReadMacro(ReadState& s, WStringView value) {
  PrivateDevmode& p = s.d->priv;
  const DWORD flags = ListHex(value, 0);
  p.macroOverlay = (flags & kMacroSettingOverlay) ? 1 : 0;
  // The overlay bit moves into its own field and is removed from macroFlags; WriteMacro puts it
  // back.
  p.macroFlags = static_cast<BYTE>(flags & ~kMacroSettingOverlay);
  p.macroId = static_cast<DWORD>(ListDecimal(value, 1));
  p.macroMode = static_cast<BYTE>(ListDecimal(value, 2));
  // The name is the fourth item, cut to 24 characters.
  SetField(p.macroName, WStringView(ListText(value, 3)).substr(0, 24));
}
// Flags 0x01 with the overlay on, id 5, mode 2 and the name "Logo" write "x0005,5,2,Logo".
bool WriteMacro(const DriverDevmode& d, LPCWSTR section, LPCWSTR key, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  const DWORD flags = p.macroFlags | (p.macroOverlay ? kMacroSettingOverlay : 0u);
  return WriteText(section, key,
                   Format("x%04X,%d,%d,", static_cast<unsigned>(flags), static_cast<int>(p.macroId),
                          p.macroMode) +
                       FieldText(p.macroName),
                   file);
}

// ttraster: 2 downloads TrueType as bitmaps, 1 prints it as graphics, any
// other value downloads it as TrueType.
void ReadTrueTypeMode(ReadState& s, WStringView value) {
  PrivateDevmode& p = s.d->priv;
  const int v = DecimalValue(value);
  p.ttMode = static_cast<BYTE>(v);
  // Both TrueType mode bits are cleared first, so afterwards at most one of them is set; for the
  // value 1 neither is set.
  p.optionFlags &= ~PrivateDevmode::kOptionTrueTypeModes;
  if (v == 2) {
    p.optionFlags |= PrivateDevmode::kOptionTrueTypeBitmaps;
  } else if (v != 1) {
    p.optionFlags |= PrivateDevmode::kOptionTrueTypeDownload;
  }
}

// DtWmarkFlag: the device-option reader takes only the stamp-on bit, the
// stamp reader every other bit.
void ReadStampFlags(ReadState& s, WStringView value) {
  PrivateDevmode& p = s.d->priv;
  const DWORD h = HexValue(value);
  const DWORD on = PrivateDevmode::kStampOn;
  // Each group replaces only its own part, so the options and stamp reads can run in either order
  // without undoing each other.
  p.dtWmarkFlag = s.group == kOptionsGroup ? (p.dtWmarkFlag & ~on) | (h & on)
                                           : (p.dtWmarkFlag & on) | (h & ~on);
}

// The value holds sixteen items: twelve decimal LOGFONT numbers, the pitch and family in hex, the
// face name cut to 31 characters, then the colour and the background in hex.
void ReadStampFont(ReadState& s, WStringView value) {
  PrivateDevmode& p = s.d->priv;
  LOGFONTW& f = p.dtWmarkFont;
  f.lfHeight = ListDecimal(value, 0);
  f.lfWidth = ListDecimal(value, 1);
  f.lfEscapement = ListDecimal(value, 2);
  f.lfOrientation = ListDecimal(value, 3);
  f.lfWeight = ListDecimal(value, 4);
  f.lfItalic = static_cast<BYTE>(ListDecimal(value, 5));
  f.lfUnderline = static_cast<BYTE>(ListDecimal(value, 6));
  f.lfStrikeOut = static_cast<BYTE>(ListDecimal(value, 7));
  f.lfCharSet = static_cast<BYTE>(ListDecimal(value, 8));
  f.lfOutPrecision = static_cast<BYTE>(ListDecimal(value, 9));
  f.lfClipPrecision = static_cast<BYTE>(ListDecimal(value, 10));
  f.lfQuality = static_cast<BYTE>(ListDecimal(value, 11));
  f.lfPitchAndFamily = static_cast<BYTE>(ListHex(value, 12));
  SetField(f.lfFaceName, WStringView(ListText(value, 13)).substr(0, 31));
  p.dtWmarkColor = ListHex(value, 14);
  p.dtWmarkBack = ListHex(value, 15);
}
bool WriteStampFont(const DriverDevmode& d, LPCWSTR section, LPCWSTR key, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  const LOGFONTW& f = p.dtWmarkFont;
  // The face name is added outside Format, so only the numbers pass through its 256-byte buffer.
  const WString font =
      Format("%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,x%02x,", static_cast<int>(f.lfHeight),
             static_cast<int>(f.lfWidth), static_cast<int>(f.lfEscapement),
             static_cast<int>(f.lfOrientation), static_cast<int>(f.lfWeight), f.lfItalic,
             f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision, f.lfClipPrecision,
             f.lfQuality, f.lfPitchAndFamily) +
      FieldText(f.lfFaceName) +
      Format(",x%08x,x%08x", static_cast<unsigned>(p.dtWmarkColor),
             static_cast<unsigned>(p.dtWmarkBack));
  return WriteText(section, key, font, file);
}

// Accessories: the low and the high half of the bit set, in hex.
void ReadAccessoryBits(ReadState& s, WStringView value) {
  // "x0012,x0003" gives 0x00030012.
  s.d->priv.accessories = (ListHex(value, 0) & 0xFFFF) | ((ListHex(value, 1) & 0xFFFF) << 16);
}
bool WriteAccessoryBits(const DriverDevmode& d, LPCWSTR section, LPCWSTR key, LPCWSTR file) {
  const DWORD a = d.priv.accessories;
  return WriteText(
      section, key,
      Format("x%04x,x%04x", static_cast<unsigned>(a & 0xFFFF), static_cast<unsigned>(a >> 16)),
      file);
}

// ---- The table ----

constexpr LPCWSTR kMain = kDefaultSettingSection;
constexpr BYTE kLayout = PrivateDevmode::kLockLayout;
constexpr BYTE kCopies = PrivateDevmode::kLockCopies;

// A row read and written in one group, spelled by its format.
constexpr SettingKey Row(DWORD group, LPCWSTR key, Field field, Spelling spelling, BYTE lock = 0) {
  return {kMain, key, field, spelling, group, group, 0, lock, 0, -1};
}
// A row of the device options, with its option bit.
constexpr SettingKey Option(DWORD option,
                            LPCWSTR key,
                            Field field,
                            Spelling spelling,
                            DWORD bits = 0) {
  // Only the options group reads or writes the row; `bits` is used by kFlag rows.
  return {kMain, key, field, spelling, kOptionsGroup, kOptionsGroup, option, 0, bits, -1};
}
// A row with steps of its own (either may be absent: then the row is only
// read, or only written, or spelled by its format).
constexpr SettingKey Steps(DWORD readIn,
                           DWORD writeIn,
                           LPCWSTR key,
                           Field field,
                           Spelling spelling,
                           void (*read)(ReadState&, WStringView),
                           bool (*write)(const DriverDevmode&, LPCWSTR, LPCWSTR, LPCWSTR),
                           BYTE lock = 0,
                           DWORD option = 0) {
  // A group mask of 0 leaves the row out of reading or out of writing.
  return {kMain, key, field, spelling, readIn, writeIn, option, lock, 0, -1, read, write};
}
// One row of a two-dimensional field.
template <class Element, size_t N>
constexpr Field RowOf(size_t offset, int row) {
  // A row of an N-wide array: for SHORT and 6, row 2 starts 24 bytes after `offset` and is 12
  // bytes long.
  return {static_cast<uint16_t>(offset + row * N * sizeof(Element)),
          static_cast<uint16_t>(N * sizeof(Element)), std::is_signed_v<Element>};
}
// The row lives in "Default Color" under its own entry number, as six signed shorts; `entry` lets
// ReadColorTable and WriteColorTable pick a single row.
constexpr SettingKey ColorEntry(int entry, LPCWSTR key) {
  return {kDefaultColor,
          key,
          RowOf<SHORT, 6>(offsetof(DriverDevmode, priv.colorTable), entry),
          Spelling::kList,
          kColorTableGroup,
          kColorTableGroup,
          0,
          0,
          6,
          entry};
}
// Eleven unsigned bytes per row, read and written only when kOptCalibration is selected.
constexpr SettingKey CalibrationRow(int row, LPCWSTR key) {
  return {kMain,
          key,
          RowOf<BYTE, 11>(offsetof(DriverDevmode, priv.calibData), row),
          Spelling::kList,
          kOptionsGroup,
          kOptionsGroup,
          kOptCalibration,
          0,
          11,
          -1};
}

// Offset and size 0: used by rows whose steps reach their fields directly.
constexpr Field kNoField{};
constexpr Spelling kDec = Spelling::kDecimal, kHexa = Spelling::kHex, kBool = Spelling::kBool,
                   kFlag = Spelling::kFlag, kText = Spelling::kText, kNone = Spelling::kNone;

// Table order is both the read and the write order, and some rows depend on it: paper_NT comes
// before UserName, orient and MultiPage come before MDuplex, and tray comes before
// DefaultSource_NT.
constexpr SettingKey kSettingKeys[] = {
    // Paper and trays.
    Steps(kPaperGroup,
          kPaperGroup,
          TEXT("paper_NT"),
          XL_FIELD(priv.paperNT),
          kDec,
          ReadPaper,
          nullptr),
    Steps(kPaperGroup,
          kPaperGroup,
          TEXT("UserName"),
          XL_FIELD(priv.customPaperName),
          kText,
          ReadPaperName,
          WritePaperName),
    Row(kPaperGroup, TEXT("MultiPage"), XL_FIELD(priv.multiPage), kDec, kLayout),
    Row(kPaperGroup, TEXT("PageOrder"), XL_FIELD(priv.jobTicket.pageOrder), kDec, kLayout),
    Steps(kPaperGroup,
          kPaperGroup,
          TEXT("MultiLine"),
          XL_FIELD(priv.jobTicket.nupFrame),
          kDec,
          ReadFrameLines,
          nullptr,
          kLayout),
    Steps(kPaperGroup,
          kPaperGroup,
          TEXT("orient"),
          XL_FIELD(dm.dmOrientation),
          kHexa,
          ReadOrientation,
          nullptr),
    Row(kPaperGroup, TEXT("copies"), XL_FIELD(dm.dmCopies), kDec, kCopies),
    Steps(kPaperGroup,
          kPaperGroup,
          TEXT("Collate"),
          XL_FIELD(priv.jobTicket.collate),
          kDec,
          ReadCollate,
          nullptr,
          kCopies),
    Row(kPaperGroup, TEXT("MediaType"), XL_FIELD(priv.mediaType), kHexa),
    Row(kPaperGroup, TEXT("MediaTypePost"), XL_FIELD(priv.mediaTypePost), kHexa),
    Row(kPaperGroup, TEXT("MediaTypeEnv"), XL_FIELD(priv.mediaTypeEnv), kHexa),
    Steps(kPaperGroup,
          kPaperGroup,
          TEXT("ColorMono"),
          kNoField,
          kNone,
          ReadColorMono,
          WriteColorMono,
          PrivateDevmode::kLockColor),
    Steps(kPaperGroup, kPaperGroup, TEXT("tray"), XL_FIELD(priv.tray), kDec, ReadTray, nullptr),
    Row(kPaperGroup, TEXT("AnotherTray"), XL_FIELD(priv.anotherTray), kDec),
    Row(kPaperGroup, TEXT("Tray Separate Mode"), XL_FIELD(priv.traySeparate), kBool),
    Row(kPaperGroup, TEXT("DefaultSource_NT"), XL_FIELD(dm.dmDefaultSource), kDec),
    Steps(0, kPaperGroup, TEXT("TraysPaper_NT"), kNoField, kNone, nullptr, WriteTraysPaper),

    // Quality and colour. ResExt is read and not kept.
    Row(kQualityGroup, TEXT("prtres"), XL_FIELD(dm.dmPrintQuality), kDec),
    Steps(kQualityGroup, 0, TEXT("ResExt"), kNoField, kNone, nullptr, nullptr),
    {kMain, TEXT("UseApt"), XL_FIELD(priv.graphicsFlags), kFlag, kQualityGroup, kQualityGroup, 0, 0,
     PrivateDevmode::kGraphicsUseApt, -1},
    Row(kQualityGroup, TEXT("ColorMode"), XL_FIELD(priv.colorMode), kDec),
    Row(kQualityGroup, TEXT("ImproveGray"), XL_FIELD(priv.improveGray), kBool),
    Row(kQualityGroup, TEXT("EnhanceBlack"), XL_FIELD(priv.enhanceBlack), kBool),

    // The colour adjustment sets.
    ColorEntry(0, TEXT("0")),
    ColorEntry(1, TEXT("1")),
    ColorEntry(2, TEXT("2")),
    ColorEntry(3, TEXT("3")),
    ColorEntry(4, TEXT("4")),
    ColorEntry(5, TEXT("5")),
    ColorEntry(6, TEXT("6")),
    ColorEntry(7, TEXT("7")),
    ColorEntry(8, TEXT("8")),
    ColorEntry(9, TEXT("9")),
    ColorEntry(10, TEXT("10")),
    ColorEntry(11, TEXT("11")),

    // Duplex and booklet (the paper reader also takes MDuplex's duplex bit).
    Steps(kPaperGroup | kDuplexGroup,
          kDuplexGroup,
          TEXT("MDuplex"),
          XL_FIELD(priv.duplexFlags),
          kHexa,
          ReadDuplex,
          nullptr),
    Row(kDuplexGroup, TEXT("Booklet"), XL_FIELD(priv.booklet), kDec),
    Row(kDuplexGroup, TEXT("BookletType"), XL_FIELD(priv.bookletType), kHexa),
    Row(kDuplexGroup, TEXT("BkMultiPage"), XL_FIELD(priv.bookletPages), kDec),
    Row(kDuplexGroup, TEXT("MBind"), XL_FIELD(priv.bindFlags), kHexa),
    Row(kDuplexGroup, TEXT("MEdge"), XL_FIELD(priv.bindMargin), kDec),

    // Watermark.
    Steps(kWatermarkGroup,
          kWatermarkGroup,
          TEXT("WMark"),
          kNoField,
          kNone,
          ReadWatermarkFlags,
          WriteWatermarkFlags,
          PrivateDevmode::kLockWatermark),

    // Scaling (the picture's turn is read under the layout lock too).
    Row(kScalingGroup, TEXT("Scaling"), XL_FIELD(priv.scaling), kHexa, kLayout),
    Row(kScalingGroup, TEXT("FitPaperSize_NT"), XL_FIELD(priv.fitPaperSize), kDec, kLayout),
    Row(kScalingGroup, TEXT("ScalingSize"), XL_FIELD(priv.scalingSize), kDec, kLayout),
    Row(kScalingGroup, TEXT("bImageProcess"), XL_FIELD(priv.imageProcess), kHexa),

    // Device options, by option group.
    Steps(kOptionsGroup,
          kOptionsGroup,
          TEXT("Mopy"),
          kNoField,
          kNone,
          ReadMopy,
          WriteMopy,
          0,
          kOptMopy),
    Option(kOptMopy, TEXT("MopyJob"), XL_FIELD(priv.mopyJob), kText),
    Option(kOptMopy, TEXT("MopyUser"), XL_FIELD(priv.mopyUser), kText),
    Option(kOptEconomy, TEXT("Economy"), XL_FIELD(priv.economy), kBool),
    Option(kOptQps, TEXT("QPS"), XL_FIELD(priv.qps), kDec),
    {kDefaultQps, TEXT("Bits"), kNoField, kNone, kOptionsGroup, 0, kOptQps, 0, 0, -1, ReadQpsBits},
    Steps(kOptionsGroup,
          kOptionsGroup,
          TEXT("Sleep"),
          kNoField,
          kNone,
          ReadSleep,
          WriteSleep,
          0,
          kOptSleep),
    Steps(kOptionsGroup,
          kOptionsGroup,
          TEXT("Macro"),
          kNoField,
          kNone,
          ReadMacro,
          WriteMacro,
          0,
          kOptMacro),
    Option(kOptFonts, TEXT("CompressionMode"), XL_FIELD(priv.compressionMode), kDec),
    Steps(kOptionsGroup,
          kOptionsGroup,
          TEXT("ttraster"),
          XL_FIELD(priv.ttMode),
          kDec,
          ReadTrueTypeMode,
          nullptr,
          0,
          kOptFonts),
    Option(kOptFonts,
           TEXT("UseTTFonts"),
           XL_FIELD(priv.optionFlags),
           kFlag,
           PrivateDevmode::kOptionUseTTFonts),
    Option(kOptFonts,
           TEXT("EnhanceLine"),
           XL_FIELD(priv.optionFlags),
           kFlag,
           PrivateDevmode::kOptionEnhanceLine),
    Option(kOptFonts,
           TEXT("BrushPattern"),
           XL_FIELD(priv.optionFlags),
           kFlag,
           PrivateDevmode::kOptionBrushPattern),
    Option(kOptRet, TEXT("RET"), XL_FIELD(priv.ret), kDec),
    Option(kOptPageProtect, TEXT("pgprotect"), XL_FIELD(priv.pageProtect), kDec),
    Steps(kOptionsGroup | kStampGroup,
          kOptionsGroup,
          TEXT("DtWmarkFlag"),
          XL_FIELD(priv.dtWmarkFlag),
          kHexa,
          ReadStampFlags,
          nullptr,
          0,
          kOptStamp),
    Steps(kStampGroup,
          kOptionsGroup,
          TEXT("IDWMark"),
          XL_FIELD(priv.jobTicket.idStampNumber),
          kHexa,
          nullptr,
          nullptr,
          0,
          kOptStamp),
    Steps(kStampGroup,
          kOptionsGroup,
          TEXT("IDWMarkName"),
          XL_FIELD(priv.jobTicket.idStampName),
          kText,
          nullptr,
          nullptr,
          0,
          kOptStamp),
    Steps(kStampGroup,
          kOptionsGroup,
          TEXT("DtWmarkFont_NT"),
          kNoField,
          kNone,
          ReadStampFont,
          WriteStampFont,
          0,
          kOptStamp),
    Option(kOptPosterAutoRes,
           TEXT("PosterAutoRes"),
           XL_FIELD(priv.miscFlags),
           kFlag,
           PrivateDevmode::kMiscPosterAutoRes),
    Option(kOptCalibration, TEXT("UseCalibData"), XL_FIELD(priv.useCalibData), kDec),
    CalibrationRow(0, TEXT("CalibDataSC")),
    CalibrationRow(1, TEXT("CalibDataSM")),
    CalibrationRow(2, TEXT("CalibDataSY")),
    CalibrationRow(3, TEXT("CalibDataSK")),
    CalibrationRow(4, TEXT("CalibDataC")),
    CalibrationRow(5, TEXT("CalibDataM")),
    CalibrationRow(6, TEXT("CalibDataY")),
    CalibrationRow(7, TEXT("CalibDataK")),

    // Accessories.
    Steps(kAccessoriesGroup,
          kAccessoriesGroup,
          TEXT("Accessories"),
          kNoField,
          kNone,
          ReadAccessoryBits,
          WriteAccessoryBits),
    Row(kAccessoriesGroup, TEXT("OptionalAccessories"), XL_FIELD(priv.optionalAccessories), kHexa),
    Row(kAccessoriesGroup, TEXT("RAMDISKSIZE"), XL_FIELD(priv.ramDiskSize), kDec),
    Row(kAccessoriesGroup, TEXT("PrinterMemory"), XL_FIELD(priv.printerMemory), kDec),
};

#undef XL_FIELD

bool Selected(const SettingKey& k, DWORD options, int entry) {
  // A row with no option bit always passes the option test; an entry of -1 selects every row,
  // while entry 3 selects only the colour row "3".
  return (k.option == 0 || (options & k.option) != 0) && (entry < 0 || k.entry == entry);
}

// Reads the group's rows in table order; a row locked by the administrator
// or absent from the file leaves its fields as they are.
void ReadGroup(ReadState& s, DWORD options = kOptAll, int entry = -1) {
  for (const SettingKey& k : kSettingKeys) {
    if ((k.readIn & s.group) == 0 || !Selected(k, options, entry) || Locked(s.d->priv, k.lock)) {
      continue;
    }
    // A text row is cut to its field's capacity minus one; any other value is cut to kValueBuffer
    // - 1.
    const size_t maximum =
        k.spelling == Spelling::kText ? k.field.size / sizeof(WCHAR) - 1 : kValueBuffer - 1;
    WString value;
    // A key missing from the file leaves the fields as they were.
    if (!ReadSetting(k.section, k.key, &value, maximum, s.file)) {
      continue;
    }
    if (k.read) {
      k.read(s, value);
    } else {
      ReadByFormat(k, s, value);
    }
  }
}

// Writes the group's rows in table order; true when every write reached the
// file (a failed write does not stop the others).
bool WriteGroup(const DriverDevmode& d,
                Group group,
                LPCWSTR file,
                DWORD options = kOptAll,
                int entry = -1) {
  bool ok = true;
  for (const SettingKey& k : kSettingKeys) {
    // Administrator locks are not checked when writing, so a locked value is still saved.
    if ((k.writeIn & group) == 0 || !Selected(k, options, entry)) {
      continue;
    }
    const bool written = k.write ? k.write(d, k.section, k.key, file)
                                 : WriteText(k.section, k.key, TextByFormat(k, d), file);
    ok = written && ok;
  }
  return ok;
}

}  // namespace

// ---- Readers ----------------------------------------------------------------

void ReadPaperAndTrays(DriverDevmode* d, bool metric, LPCWSTR file) {
  ReadState s{d, file, kPaperGroup};
  ReadGroup(s);
  PrivateDevmode& p = d->priv;
  // Booklet with duplex requested: if the paper does not allow it or the layout is not 2-up,
  // booklet is turned off and bookletPages takes multiPage; otherwise the low byte is kept only
  // when it is 3, so 0x0105 becomes 0x0100.
  if ((p.duplexFlags & PrivateDevmode::kDuplexRequested) && p.booklet == 1) {
    if (!BookletAllowed(p, p.paperNT) || p.multiPage != 2) {
      p.booklet = 0;
      p.bookletPages = static_cast<DWORD>(p.multiPage);
    } else if ((p.bookletPages & 0xFF) != 3) {
      p.bookletPages &= 0xFFFFFF00u;
    }
  }
  // Under the layout lock the scaling rules below are skipped.
  if (!Locked(p, PrivateDevmode::kLockLayout)) {
    if (p.scaling != 1 && SmallPaperForFit(p.paperNT)) {
      // Metric, paper 8 and scaling 0 give fitPaperSize 9, multiPage 1 and scaling 1.
      p.fitPaperSize = metric ? 9 : 1;
      p.multiPage = 1;
      p.scaling = 1;
    }
    // Any n-up layout turns scaling off; after the rule above multiPage is 1, so this does not
    // apply then.
    if (p.multiPage != 1) {
      p.scaling = 0;
    }
  }
}

void ReadQualityAndColor(DriverDevmode* d, LPCWSTR file) {
  ReadState s{d, file, kQualityGroup};
  ReadGroup(s);
}

void ReadColorTable(DriverDevmode* d, int entry, LPCWSTR file) {
  ReadState s{d, file, kColorTableGroup};
  // An entry of -1 reads all twelve colour rows.
  ReadGroup(s, kOptAll, entry);
}

void ReadDuplexAndBooklet(DriverDevmode* d, LPCWSTR file) {
  ReadState s{d, file, kDuplexGroup};
  ReadGroup(s);
  PrivateDevmode& p = d->priv;
  // The rule is applied again with the full flags just read from the duplex group.
  ApplyDuplexRule(d);
  if ((p.duplexFlags & PrivateDevmode::kDuplexRequested) && p.booklet == 1) {
    // Under the layout lock a layout that is not 2-up cannot be changed, so booklet is dropped
    // instead.
    if (p.multiPage != 2 && Locked(p, PrivateDevmode::kLockLayout)) {
      p.booklet = 0;
      return;
    }
    p.multiPage = 2;
    if (!BookletAllowed(p, p.paperNT)) {
      // When the current paper does not allow booklet, the paper falls back to 1.
      SetPaper(d, 1);
    }
  }
}

void ReadWatermark(DriverDevmode* d, LPCWSTR watermarkTarget, LPCWSTR file) {
  ReadState s{d, file, kWatermarkGroup};
  ReadGroup(s);
  WString current;
  // The import runs only when a target is given and "Default WMark" has a "Current" key; any
  // value, even an empty one, counts.
  if (watermarkTarget && Reader(file, kDefaultWmark).Get(TEXT("Current"), &current)) {
    ImportWatermarks(watermarkTarget, file);
  }
}

void ReadScaling(DriverDevmode* d, LPCWSTR file) {
  PrivateDevmode& p = d->priv;
  const BYTE previousScaling = p.scaling;
  const WORD previousFit = p.fitPaperSize;
  ReadState s{d, file, kScalingGroup};
  ReadGroup(s);
  // If scaling was 1 before the read and the file changes it while the paper is a small one, the
  // paper returns to the fitPaperSize held before the read.
  if (previousScaling == 1 && p.scaling != 1 && SmallPaperForFit(p.paperNT)) {
    SetPaper(d, previousFit);
  }
}

void ReadDeviceOptions(DriverDevmode* d, DWORD mask, LPCWSTR file, DWORD* qpsBits) {
  ReadState s{d, file, kOptionsGroup};
  // qpsBits may be null, in which case "Default QPS" "Bits" is ignored.
  s.qpsBits = qpsBits;
  // `mask` holds kOpt* bits; rows whose option bit is outside it are skipped.
  ReadGroup(s, mask);
}

void ReadStamp(DriverDevmode* d, LPCWSTR file) {
  ReadState s{d, file, kStampGroup};
  ReadGroup(s);
}

void ReadAccessories(DriverDevmode* d, LPCWSTR file) {
  ReadState s{d, file, kAccessoriesGroup};
  ReadGroup(s);
  PrivateDevmode& p = d->priv;
  // Storage sets the present bit and clears the RAM-disk bit; otherwise the RAM-disk bit is set
  // only when bit 0 of the optional accessories is set and the size is not 0.
  if (p.accessories & PrivateDevmode::kAccessoryStorage) {
    p.storageFlags = static_cast<BYTE>((p.storageFlags | PrivateDevmode::kStoragePresent) &
                                       ~PrivateDevmode::kStorageRamDisk);
  } else if ((p.optionalAccessories & 1) && p.ramDiskSize != 0) {
    p.storageFlags |= PrivateDevmode::kStorageRamDiskPresent;
  } else {
    p.storageFlags &= static_cast<BYTE>(~PrivateDevmode::kStorageRamDiskPresent);
  }
  // Without the lower-tray accessory, the value 2 becomes 7 in the default source and in both tray
  // fields.
  if ((p.accessories & PrivateDevmode::kAccessoryLowerTray) == 0) {
    if (d->dm.dmDefaultSource == 2) {
      d->dm.dmDefaultSource = 7;
    }
    if (p.tray == 2) {
      p.tray = 7;
    }
    if (p.anotherTray == 2) {
      p.anotherTray = 7;
    }
  }
  // This clears the usable-unit bit again in case MDuplex, read earlier, set it without a unit.
  if (!DuplexUnitUsable(p)) {
    p.duplexFlags &= ~PrivateDevmode::kDuplexUnitUsable;
  }
}

// ---- Writers ----------------------------------------------------------------

bool WritePaperAndTrays(const DriverDevmode& d, LPCWSTR file) {
  // Writers save the DEVMODE as it is; none of the readers' repairs are applied here.
  return WriteGroup(d, kPaperGroup, file);
}

bool WriteQualityAndColor(const DriverDevmode& d, LPCWSTR file) {
  return WriteGroup(d, kQualityGroup, file);
}

bool WriteColorTable(const DriverDevmode& d, int entry, LPCWSTR file) {
  // An entry of -1 writes all twelve colour rows.
  return WriteGroup(d, kColorTableGroup, file, kOptAll, entry);
}

bool WriteDuplexAndBooklet(const DriverDevmode& d, LPCWSTR file) {
  return WriteGroup(d, kDuplexGroup, file);
}

bool WriteWatermark(const DriverDevmode& d, LPCWSTR watermarkTarget, LPCWSTR file) {
  bool ok = WriteGroup(d, kWatermarkGroup, file);
  if (watermarkTarget) {
    // Watermark definitions are exported only when a target section is given.
    ok = ExportWatermarks(watermarkTarget, file) && ok;
  }
  return ok;
}

bool WriteScaling(const DriverDevmode& d, LPCWSTR file) {
  return WriteGroup(d, kScalingGroup, file);
}

bool WriteDeviceOptions(const DriverDevmode& d, DWORD mask, LPCWSTR file) {
  // The stamp rows are written in the options group, so this writer also saves them when kOptStamp
  // is in `mask`.
  return WriteGroup(d, kOptionsGroup, file, mask);
}

bool WriteAccessories(const DriverDevmode& d, LPCWSTR file) {
  return WriteGroup(d, kAccessoriesGroup, file);
}

void ReadAllSettings(DriverDevmode* d, bool metric, LPCWSTR watermarkTarget, LPCWSTR file) {
  // Order matters: the paper group sets paperNT and multiPage for the later repairs, the duplex
  // read may change the layout and the paper, and ReadAccessories makes the last changes to trays
  // and duplex flags.
  ReadPaperAndTrays(d, metric, file);
  ReadQualityAndColor(d, file);
  ReadColorTable(d, -1, file);
  ReadDuplexAndBooklet(d, file);
  ReadWatermark(d, watermarkTarget, file);
  ReadScaling(d, file);
  ReadDeviceOptions(d, kOptAll, file);
  ReadStamp(d, file);
  ReadAccessories(d, file);
}

// "SaveSetting" goes back to 0 only when every value reached the file, so a
// save that failed part-way is asked for again.
bool SaveAllSettings(const DriverDevmode& d, LPCWSTR watermarkTarget, LPCWSTR file) {
  int save = 0;
  // A missing key or any value other than 1 writes nothing and returns false.
  if (!Reader(file).Decimal(kSaveSetting, &save) || save != 1) {
    return false;
  }
  bool ok = WritePaperAndTrays(d, file);
  ok = WriteQualityAndColor(d, file) && ok;
  ok = WriteColorTable(d, -1, file) && ok;
  ok = WriteDuplexAndBooklet(d, file) && ok;
  ok = WriteWatermark(d, watermarkTarget, file) && ok;
  ok = WriteScaling(d, file) && ok;
  ok = WriteDeviceOptions(d, kOptAll, file) && ok;
  ok = WriteAccessories(d, file) && ok;
  // Short-circuit evaluation resets the key only after every group succeeded.
  return ok && WriteDecimal(kDefaultSettingSection, kSaveSetting, 0, file);
}

DWORD ReadModelFeatures(LPCWSTR masterFile) {
  int value = 0;
  // A missing key gives 0; a negative value turns into a large DWORD.
  return Reader(masterFile, TEXT("MultiModelSect")).Decimal(TEXT("ModelFeatures"), &value)
             ? static_cast<DWORD>(value)
             : 0;
}

bool CopySettingsFile(LPCWSTR from, LPCWSTR to, bool keyByKey) {
  std::vector<WCHAR> names(32767);
  // Section names come back zero-separated and end with a double zero; a file with no sections
  // returns false.
  DWORD n = GetPrivateProfileSectionNamesW(names.data(), static_cast<DWORD>(names.size()), from);
  if (n == 0) {
    return false;
  }
  bool ok = true;
  // The loop stops at the reported length or at the first empty name.
  for (size_t pos = 0; pos < n && names[pos] != 0;) {
    WString section(names.data() + pos);
    pos += section.size() + 1;
    WString text = SectionText(section.c_str(), from);
    if (keyByKey) {
      for (const auto& [key, value] : Entries(text)) {
        // Key by key merges into the target, each value cut to 100 characters; the other mode
        // replaces whole sections.
        ok = WriteText(section.c_str(), key.c_str(), WStringView(value).substr(0, 100), to) && ok;
      }
    } else {
      // Whole entries only, up to 2000 characters of the section.
      WString cut;
      for (const auto& [key, value] : Entries(text)) {
        WString line = key + TEXT("=") + value;
        // Entries of 1500 and 600 characters: the first takes 1501 characters; the second would
        // bring the total to 2102, so it and every later entry are dropped.
        if (cut.size() + line.size() + 1 > 2000) {
          break;
        }
        cut += line;
        cut.push_back(0);
      }
      // This zero, together with the zero after the last entry, ends the section text.
      cut.push_back(0);
      ok = WritePrivateProfileSectionW(section.c_str(), cut.c_str(), to) != FALSE && ok;
    }
  }
  return ok;
}

}  // namespace xl
