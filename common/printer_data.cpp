/*
 * Reads and writes the named values the spooler keeps with each printer, and turns them into and
 * out of their binary layouts. The three block kinds are stored as a DWORD size value next to a
 * binary value: the size is written before the block and read before it, and the block must match
 * it exactly. The settings block is built from the model and the plain values "PrinterHT" and
 * "FreeMem", or taken from a stored block and brought up to the current version. The job interval
 * and tray-to-form tables are serialised to and parsed from byte blocks, with little-endian counts
 * and units. The model's PageSize options become printer forms, and the "Forms?" value records
 * that this was done, so it happens once per printer.
 */
#include "common/printer_data.h"

#include <winspool.h>

#include <algorithm>
#include <cstring>

namespace model {

namespace {

// The binary value's name, and the name of the DWORD value holding its byte size.
struct BlockNames {
  LPCWSTR block;
  LPCWSTR size;
};

// Any kind other than the two named ones falls back to the settings block's names.
BlockNames NamesOf(PrinterBlockKind which) {
  switch (which) {
    case PrinterBlockKind::kTTFontSubTable:
      return {pd::kTTFontSubTable, pd::kTTFontSubTableSize};
    case PrinterBlockKind::kTrayFormTable:
      return {pd::kTrayFormTable, pd::kTrayFormSize};
    case PrinterBlockKind::kPrinterData:
    default:
      return {pd::kPrinterData, pd::kPrinterDataSize};
  }
}

// The spooler's value names are not const in its signatures.
LPWSTR Name(LPCWSTR name) {
  return const_cast<LPWSTR>(name);
}

// Largest block we accept from printer data; the real ones are a few KB.
constexpr DWORD kMaxBlockSize = 1024 * 1024;

constexpr double kPointToMicron = 1.3780382;  // 1/256 point to 1/1000 mm

}  // namespace

// The buffer holds only 4 bytes, so a longer stored value makes the call fail. `*value` is left
// untouched whenever this returns false.
bool ReadPrinterDword(HANDLE printer, LPCWSTR name, DWORD* value) {
  DWORD type = 0, needed = 0, v = 0;
  DWORD rc =
      GetPrinterDataW(printer, Name(name), &type, reinterpret_cast<LPBYTE>(&v), sizeof(v), &needed);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || needed != sizeof(v)) {
    return false;
  }
  *value = v;
  return true;
}

bool WritePrinterDword(HANDLE printer, LPCWSTR name, DWORD value) {
  return SetPrinterDataW(printer, Name(name), REG_DWORD, reinterpret_cast<LPBYTE>(&value),
                         sizeof(value)) == ERROR_SUCCESS;
}

// The 1 MiB cap limits the allocation that the stored size can cause. A block whose real length
// differs from its size value fails the `needed` check, and `*block` keeps its old contents.
bool ReadPrinterBlock(HANDLE printer, PrinterBlockKind which, std::vector<BYTE>* block) {
  BlockNames n = NamesOf(which);
  DWORD size = 0;
  if (!ReadPrinterDword(printer, n.size, &size) || size > kMaxBlockSize) {
    return false;
  }
  std::vector<BYTE> data(size);
  DWORD type = 0, needed = 0;
  DWORD rc = GetPrinterDataW(printer, Name(n.block), &type, data.data(), size, &needed);
  if (rc != ERROR_SUCCESS || needed != size) {
    return false;
  }
  *block = std::move(data);
  return true;
}

// The size value is written first, and it stays written even if the block write that follows
// fails.
bool WritePrinterBlock(HANDLE printer, PrinterBlockKind which, const void* block, DWORD size) {
  BlockNames n = NamesOf(which);
  if (!WritePrinterDword(printer, n.size, size)) {
    return false;
  }
  return SetPrinterDataW(printer, Name(n.block), REG_BINARY,
                         static_cast<LPBYTE>(const_cast<void*>(block)), size) == ERROR_SUCCESS;
}

// The config reader sets the defaults bit, plus the metric and halftone bits from its arguments;
// the render reader sets only the halftone bit, whatever "PrinterHT" holds.
PrinterSettingsBlock DefaultPrinterSettings(HANDLE printer,
                                            const BinaryModel& m,
                                            SettingsReader reader,
                                            bool metric) {
  PrinterSettingsBlock b{};
  b.version = kPrinterSettingsVersion;
  b.size = sizeof(PrinterSettingsBlock);
  DWORD ht = 0;
  bool halftone = ReadPrinterDword(printer, pd::kPrinterHT, &ht) && ht != 0;
  if (reader == SettingsReader::kConfig) {
    b.flags =
        kSettingsDefaults | (metric ? kSettingsMetric : 0) | (halftone ? kSettingsHalftone : 0);
  } else {
    b.flags = kSettingsHalftone;
  }
  const BinaryFeature* vm = m.TypedFeature(kFeatureVMOption);
  const BinaryVmOption* first = m.VmOption(vm, 0);
  // With no VM option this starts at 0, and the floor of kMinimumFreeMemory below then applies.
  uint32_t free = first ? first->memory : 0;
  DWORD freeKb = 0;
  if (ReadPrinterDword(printer, pd::kFreeMem, &freeKb)) {
    // "FreeMem" holds kilobytes, for example 4096 → 4194304 bytes. Any value above 0x3FFFFF would
    // overflow 32 bits when multiplied by 1024, so it is pinned at 0x3FFFFF × 1024 = 0xFFFFFC00.
    free = freeKb > 0x3FFFFF ? 0xFFFFFC00u : freeKb * 1024;
  }
  b.freeMemory = std::max(free, kMinimumFreeMemory);
  b.jobTimeout = m.Header().jobTimeout;
  b.waitTimeout = m.Header().waitTimeout;
  b.modelCrc = m.Header().crc;
  // The count is kept within the 64-byte installable array.
  b.installableCount = static_cast<uint16_t>(
      std::min<size_t>(DefaultInstallableSelections(m, b.installable), sizeof(b.installable)));
  return b;
}

// A block that is missing, unreadable or shorter than 4 bytes gives the defaults instead.
PrinterSettingsBlock ReadPrinterSettings(HANDLE printer,
                                         const BinaryModel& m,
                                         SettingsReader reader,
                                         bool metric) {
  std::vector<BYTE> stored;
  if (!ReadPrinterBlock(printer, PrinterBlockKind::kPrinterData, &stored) || stored.size() < 4) {
    return DefaultPrinterSettings(printer, m, reader, metric);
  }
  // An older or shorter block is copied into a fresh zeroed one (printer
  // upgrade); a longer one keeps its first 108 bytes.
  PrinterSettingsBlock b{};
  std::memcpy(&b, stored.data(), std::min(stored.size(), sizeof(b)));
  // Example: a stored block of 60 bytes gets the current version, and its bytes 60..107 stay zero.
  // A full-size block of a newer version keeps that version.
  if (b.version < kPrinterSettingsVersion || stored.size() < sizeof(b)) {
    b.version = kPrinterSettingsVersion;
  }
  b.size = sizeof(PrinterSettingsBlock);
  // A block written for another model, seen by its differing CRC, gets fresh default installable
  // selections.
  if (b.modelCrc != m.Header().crc) {
    b.modelCrc = m.Header().crc;
    std::memset(b.installable, 0, sizeof(b.installable));
    b.installableCount = static_cast<uint16_t>(
        std::min<size_t>(DefaultInstallableSelections(m, b.installable), sizeof(b.installable)));
  }
  // This is applied on every path, because a stored count can exceed the array.
  b.installableCount = std::min<uint16_t>(b.installableCount, sizeof(b.installable));
  return b;
}

// Each write is attempted even when an earlier one failed, because the write comes before `&& ok`.
// The result is true only when all of them succeeded. "FreeMem" gets kilobytes: 4194304 >> 10 =
// 4096.
bool WritePrinterSettings(HANDLE printer, const PrinterSettingsBlock& block) {
  // The two plain values first, for the outside tools that read them.
  bool ok = WritePrinterDword(printer, pd::kFreeMem, block.freeMemory >> 10);
  ok = WritePrinterDword(printer, pd::kPrinterHT, (block.flags & kSettingsHalftone) ? 1 : 0) && ok;
  return WritePrinterBlock(printer, PrinterBlockKind::kPrinterData, &block, sizeof(block)) && ok;
}

// Exactly kDevHtInfoSize bytes are read from `devHtInfo`, so the caller must supply all 132.
bool WriteHalftoneInfo(HANDLE printer, const void* devHtInfo) {
  if (devHtInfo == nullptr) {
    return false;
  }
  return SetPrinterDataW(printer, Name(pd::kCurDevHTInfo), REG_BINARY,
                         static_cast<LPBYTE>(const_cast<void*>(devHtInfo)),
                         kDevHtInfoSize) == ERROR_SUCCESS;
}

// The value is read into a local buffer first, so the caller's buffer changes only on success. A
// longer stored value fails, because the buffer is too small.
bool ReadHalftoneInfo(HANDLE printer, void* devHtInfo) {
  BYTE block[kDevHtInfoSize];
  DWORD type = 0, needed = 0;
  if (printer == nullptr || devHtInfo == nullptr ||
      GetPrinterDataW(printer, Name(pd::kCurDevHTInfo), &type, block, sizeof block, &needed) !=
          ERROR_SUCCESS ||
      type != REG_BINARY || needed != kDevHtInfoSize) {
    return false;
  }
  std::memcpy(devHtInfo, block, kDevHtInfoSize);
  return true;
}

namespace {

// One part of the Accessories value: decimal, or hexadecimal after an "x";
// other characters add nothing, as the settings readers do.
int32_t AccessoryPart(std::string_view t) {
  // Leading spaces and tabs are skipped before the optional sign.
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) {
    ++i;
  }
  bool negative = i < t.size() && t[i] == '-';
  if (negative) {
    ++i;
  }
  uint32_t v = 0;
  // After an "x", every remaining character is consumed: a non-hex character counts as digit 0 but
  // still shifts, so "x1g" gives 0x10. Decimal parsing stops at the first non-digit instead.
  if (i < t.size() && (t[i] == 'x' || t[i] == 'X')) {
    for (++i; i < t.size(); ++i) {
      char c = t[i];
      int d = c >= '0' && c <= '9'                     ? c - '0'
              : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                       : 0;
      v = (v << 4) + static_cast<uint32_t>(d);
    }
  } else {
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      v = v * 10 + static_cast<uint32_t>(t[i] - '0');
    }
  }
  // A negative part becomes its two's-complement bit pattern when the caller casts it to unsigned.
  return negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
}

}  // namespace

// Without a comma, the high part is 0. Example: "x1203" sets bits 0, 1, 9 and 12, which map to 0x3
// | 0x4 | 0x20 = 0x27 before the mask.
DWORD RemapAccessories(std::string_view value, DWORD optionTray) {
  size_t comma = value.find(',');
  int32_t low = AccessoryPart(value.substr(0, comma));
  int32_t high = comma == std::string_view::npos ? 0 : AccessoryPart(value.substr(comma + 1));
  uint32_t v = static_cast<uint32_t>(high) * 65536u + static_cast<uint32_t>(low);
  // Only bits 0–12 of the sum are read.
  DWORD acc = (v & 0x3) | (((v >> 12) & 1) << 2) | (((v >> 10) & 1) << 4) | (((v >> 9) & 1) << 5);
  return acc & optionTray;
}

// ---- Job interval table -----------------------------------------------------

std::vector<JobIntervalEntry> ParseJobIntervalTable(std::span<const BYTE> block) {
  std::vector<JobIntervalEntry> entries;
  if (block.size() < 4) {
    return entries;
  }
  // The entry count is stored little-endian in the first 4 bytes.
  uint32_t count = static_cast<uint32_t>(block[0] | (block[1] << 8) | (block[2] << 16) |
                                         (static_cast<uint32_t>(block[3]) << 24));
  // Only whole entries count: with a count of 5 and 300 bytes after the header, 300 / 136 gives 2
  // entries.
  size_t available = (block.size() - 4) / sizeof(JobIntervalEntry);
  entries.resize(std::min<size_t>(count, available));
  for (size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(&entries[i], block.data() + 4 + i * sizeof(JobIntervalEntry),
                sizeof(JobIntervalEntry));
    entries[i].historyCount =
        std::min<uint32_t>(entries[i].historyCount, static_cast<uint32_t>(kJobIntervalHistory));
  }
  return entries;
}

// This is the inverse of ParseJobIntervalTable; an empty list gives 4 zero bytes.
std::vector<BYTE> BuildJobIntervalTable(std::span<const JobIntervalEntry> entries) {
  std::vector<BYTE> block(4 + entries.size() * sizeof(JobIntervalEntry));
  uint32_t count = static_cast<uint32_t>(entries.size());
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<BYTE>(count >> (8 * i));
  }
  if (!entries.empty()) {
    std::memcpy(block.data() + 4, entries.data(), entries.size() * sizeof(JobIntervalEntry));
  }
  return block;
}

// ---- Tray-to-form table -----------------------------------------------------

namespace {

// Each unit is two bytes, low byte first, matching GetUnit.
void PutUnit(std::vector<BYTE>& out, uint16_t u) {
  out.push_back(static_cast<BYTE>(u));
  out.push_back(static_cast<BYTE>(u >> 8));
}

uint16_t GetUnit(const BYTE* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Ends the text with a zero unit, so a text must not itself contain one or a reader will stop
// there.
void PutText(std::vector<BYTE>& out, const std::basic_string<WCHAR>& s) {
  for (WCHAR c : s) {
    PutUnit(out, static_cast<uint16_t>(c));
  }
  PutUnit(out, 0);
}

// Reads a zero-terminated text of 16-bit units; false when the end comes first.
bool GetText(const BYTE*& p, const BYTE* end, std::basic_string<WCHAR>* s) {
  // On success `p` ends just past the terminating zero unit. On false `p` is at the end, or one
  // byte short of it.
  s->clear();
  while (end - p >= 2) {
    uint16_t u = GetUnit(p);
    p += 2;
    if (u == 0) {
      return true;
    }
    s->push_back(static_cast<WCHAR>(u));
  }
  return false;
}

}  // namespace

// The first unit is the table's total byte size, counting itself and the final zero. Example: tray
// "T1", form "A4", an empty third text and a flag give 2 + 6 + 6 + 2 + 2 + 2 = 20.
std::vector<BYTE> BuildTrayFormTable(std::span<const TrayFormEntry> entries) {
  std::vector<BYTE> out;
  PutUnit(out, 0);  // size, filled in below
  for (const TrayFormEntry& e : entries) {
    if (e.tray.empty() || e.form.empty()) {
      continue;  // trays without a form are left out
    }
    PutText(out, e.tray);
    PutText(out, e.form);
    PutText(out, e.third);
    PutUnit(out, e.flag);
  }
  PutUnit(out, 0);
  // A table over 65535 bytes stores 0xFFFF, and BeginTrayFormTable, which needs an exact match,
  // then rejects it.
  uint16_t size = static_cast<uint16_t>(std::min<size_t>(out.size(), 0xFFFF));
  out[0] = static_cast<BYTE>(size);
  out[1] = static_cast<BYTE>(size >> 8);
  return out;
}

bool BeginTrayFormTable(std::span<const BYTE> table, TrayFormCursor* cursor) {
  // At least the size unit and the final zero are needed, so a table must be 4 bytes or more, of
  // even length.
  if (table.size() < 4 || table.size() % 2 != 0 || GetUnit(table.data()) != table.size()) {
    return false;
  }
  cursor->pos = table.data() + 2;
  cursor->end = table.data() + table.size();
  return true;
}

bool ReadTrayFormEntry(TrayFormCursor* cursor, TrayFormEntry* entry) {
  const BYTE* p = cursor->pos;
  // A zero unit where an entry would start is the final terminator. On any false return the cursor
  // does not move, though `entry` may be partly filled.
  if (cursor->end - p < 2 || GetUnit(p) == 0) {
    return false;  // the final zero
  }
  if (!GetText(p, cursor->end, &entry->tray) || !GetText(p, cursor->end, &entry->form) ||
      !GetText(p, cursor->end, &entry->third) || cursor->end - p < 2) {
    return false;
  }
  entry->flag = GetUnit(p);
  cursor->pos = p + 2;
  return true;
}

// The older form has no size unit and no flags, so each upgraded entry gets flag 0. Entries with
// an empty tray or form are dropped by BuildTrayFormTable.
bool UpgradeTrayFormTable(std::span<const BYTE> old, std::vector<BYTE>* table) {
  std::vector<TrayFormEntry> entries;
  const BYTE* p = old.data();
  const BYTE* end = old.data() + (old.size() & ~size_t{1});
  if (old.size() % 2 != 0) {
    return false;
  }
  // The old table: three texts per entry, ended by a single zero unit.
  while (end - p >= 2 && GetUnit(p) != 0) {
    TrayFormEntry e;
    if (!GetText(p, end, &e.tray) || !GetText(p, end, &e.form) || !GetText(p, end, &e.third)) {
      return false;
    }
    entries.push_back(std::move(e));
  }
  // Exactly the 2-byte terminator must remain once the loop ends.
  if (end - p != 2) {
    return false;  // entries do not end exactly at the table's end
  }
  *table = BuildTrayFormTable(entries);
  return true;
}

// ---- Forms ------------------------------------------------------------------

std::basic_string<WCHAR> PageSizeFormName(const BinaryModel& m, const BinaryOption* option) {
  // An empty translation falls back to the keyword.
  const char* text = m.Text(option->translation);
  if (*text == 0) {
    text = m.Text(option->keyword);
  }
  WCHAR wide[32] = {};
  // With length -1 the terminator is converted too, so only texts of up to 31 characters fit in 32
  // units.
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 32);
  if (n <= 0) {
    // Too long for 32 characters (or not convertible): keep the first 31.
    int len = static_cast<int>(std::min<size_t>(std::strlen(text), 31));
    n = MultiByteToWideChar(CP_ACP, 0, text, len, wide, 31);
    // When both conversions fail, n is 0 and the name is empty.
    wide[std::max(n, 0)] = 0;
  }
  wide[31] = 0;
  return std::basic_string<WCHAR>(wide);
}

// A nonzero "Forms?" means the forms are already registered, and nothing is added. Options with a
// non-positive width or height are skipped.
bool RegisterForms(HANDLE printer, const BinaryModel& m) {
  DWORD state = 0;
  if (ReadPrinterDword(printer, pd::kForms, &state) && state != 0) {
    return true;
  }
  const BinaryFeature* ps = m.TypedFeature(kFeaturePageSize);
  for (size_t i = 0, n = m.OptionCount(ps); i < n; ++i) {
    const BinaryPageSizeOption* o = m.PageSizeOption(ps, i);
    if (o == nullptr || o->width <= 0 || o->height <= 0) {
      continue;
    }
    std::basic_string<WCHAR> name = PageSizeFormName(m, o);
    FORM_INFO_1W form{};
    form.Flags = FORM_PRINTER;
    form.pName = name.data();
    form.Size.cx = static_cast<LONG>(o->width * kPointToMicron);
    form.Size.cy = static_cast<LONG>(o->height * kPointToMicron);
    // The imageable area is the whole sheet.
    form.ImageableArea = {0, 0, form.Size.cx, form.Size.cy};
    AddFormW(printer, 1, reinterpret_cast<LPBYTE>(&form));  // an existing form stays as it is
  }
  // The result of each AddFormW call is ignored; success depends only on writing the marker.
  return WritePrinterDword(printer, pd::kForms, 2);
}

// A missing "Forms?" counts as 0, meaning not registered.
bool ReregisterForms(HANDLE printer, const BinaryModel& m) {
  DWORD state = 0;
  if (!ReadPrinterDword(printer, pd::kForms, &state)) {
    state = 0;
  }
  DWORD needed = 0, count = 0;
  // This first call only asks for the buffer size.
  EnumFormsW(printer, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !EnumFormsW(printer, 1, buffer.data(), needed, &needed, &count)) {
    count = 0;
  }
  // A user form named like any PageSize option is deleted; after that, state 0 clears the marker
  // and registers again. With the marker set but no forms enumerated, nothing changes.
  if (state != 0 && count > 0) {
    const auto* forms = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
    const BinaryFeature* ps = m.TypedFeature(kFeaturePageSize);
    for (DWORD f = 0; f < count; ++f) {
      if (forms[f].Flags != FORM_USER || forms[f].pName == nullptr) {
        continue;
      }
      std::basic_string_view<WCHAR> formName(forms[f].pName);
      for (size_t i = 0, n = m.OptionCount(ps); i < n; ++i) {
        if (PageSizeFormName(m, m.Option(ps, i)) == formName) {
          DeleteFormW(printer, forms[f].pName);
          break;
        }
      }
    }
    state = 0;
  }
  if (state == 0) {
    return WritePrinterDword(printer, pd::kForms, 0) && RegisterForms(printer, m);
  }
  return true;
}

// The printer's name is read through the caller's handle at level 2, then a second handle is
// opened with full access and the RAW datatype. It returns a Win32 error code: SetPrinterDataW's
// own code, or the error that stopped the steps before it.
DWORD SetPrinterDataAsAdmin(HANDLE printer,
                            LPCWSTR name,
                            DWORD type,
                            const void* data,
                            DWORD size) {
  DWORD needed = 0;
  // This first call only learns the size needed for the level-2 record.
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (needed < sizeof(PRINTER_INFO_2W)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
    return GetLastError();
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  if (info->pPrinterName == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  WCHAR raw[] = TEXT("RAW");
  PRINTER_DEFAULTSW defaults{raw, nullptr, PRINTER_ALL_ACCESS};
  HANDLE admin = nullptr;
  if (!OpenPrinterW(info->pPrinterName, &admin, &defaults)) {
    return GetLastError();
  }
  DWORD rc =
      SetPrinterDataW(admin, Name(name), type, static_cast<LPBYTE>(const_cast<void*>(data)), size);
  // The second handle is closed before the write's code is returned.
  ClosePrinter(admin);
  return rc;
}

}  // namespace model
