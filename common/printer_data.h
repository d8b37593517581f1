// Printer data of the kq5800 driver: the named values kept with each printer
// by the spooler (GetPrinterDataW / SetPrinterDataW), their binary layouts,
// and the registration of the model's paper sizes as printer forms.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/binary_model.h"

namespace model {

// Printer data value names, as stored.
namespace pd {
inline constexpr WCHAR kPrinterData[] = TEXT("PrinterData");
inline constexpr WCHAR kPrinterDataSize[] = TEXT("PrinterDataSize");
inline constexpr WCHAR kTrayFormTable[] = TEXT("TrayFormTable");
inline constexpr WCHAR kTrayFormSize[] = TEXT("TrayFormSize");
inline constexpr WCHAR kTTFontSubTable[] = TEXT("TTFontSubTable");
inline constexpr WCHAR kTTFontSubTableSize[] = TEXT("TTFontSubTableSize");
inline constexpr WCHAR kFreeMem[] = TEXT("FreeMem");
inline constexpr WCHAR kPrinterHT[] = TEXT("PrinterHT");
inline constexpr WCHAR kCurDevHTInfo[] = TEXT("CurDevHTInfo");
inline constexpr WCHAR kForms[] = TEXT("Forms?");
inline constexpr WCHAR kJobIntervalTable[] = TEXT("JIT");
// Written at printer initialisation from the device file.
inline constexpr WCHAR kDeviceName[] = TEXT("DeviceName");
inline constexpr WCHAR kModelName[] = TEXT("ModelName");
inline constexpr WCHAR kSection[] = TEXT("Section");
inline constexpr WCHAR kSDCP[] = TEXT("SDCP");
inline constexpr WCHAR kWebUpdateName[] = TEXT("WebUpdate");
inline constexpr WCHAR kDeviceList32[] = TEXT("DeviceList32");
inline constexpr WCHAR kUnitDuplex[] = TEXT("UnitDuplex");
inline constexpr WCHAR kDeviceType[] = TEXT("DeviceType");
inline constexpr WCHAR kOptionTray[] = TEXT("OptionTray");
inline constexpr WCHAR kPrintRateA4[] = TEXT("PrintRateA4");
inline constexpr WCHAR kPrintRateLetter[] = TEXT("PrintRateLetter");
inline constexpr WCHAR kWatermark[] = TEXT("Watermark");
inline constexpr WCHAR kReadback[] = TEXT("Readback");
inline constexpr WCHAR kReadback2[] = TEXT("Readback2");
inline constexpr WCHAR kInit[] = TEXT("Init");
inline constexpr WCHAR kExInit[] = TEXT("ExInit");
inline constexpr WCHAR kAdmin[] = TEXT("Admin");
inline constexpr WCHAR kBmpDLL[] = TEXT("BmpDLL");
inline constexpr WCHAR kSpooler32[] = TEXT("Spooler32");
inline constexpr WCHAR kSpooler64[] = TEXT("Spooler64");
inline constexpr WCHAR kBmpDLL64[] = TEXT("BmpDLL64");
// Written at printer initialisation from the settings file.
inline constexpr WCHAR kDEFACC[] = TEXT("DEFACC");
inline constexpr WCHAR kACC[] = TEXT("ACC");
inline constexpr WCHAR kTray1[] = TEXT("Tray1");
inline constexpr WCHAR kTray2[] = TEXT("Tray2");
inline constexpr WCHAR kMPTray[] = TEXT("MPTray");
inline constexpr WCHAR kRAM[] = TEXT("RAM");
inline constexpr WCHAR kDEFRAM[] = TEXT("DEFRAM");
inline constexpr WCHAR kDEFQPS[] = TEXT("DEFQPS");
inline constexpr WCHAR kDEFSTSMON[] = TEXT("DEFSTSMON");
inline constexpr WCHAR kSDC[] = TEXT("SDC");
inline constexpr WCHAR kWU[] = TEXT("WU");
inline constexpr WCHAR kVLPP[] = TEXT("VLPP");
// Kept by the user interface and the document-time code.
inline constexpr WCHAR kRAMDISK[] = TEXT("RAMDISK");
inline constexpr WCHAR kSAVE[] = TEXT("SAVE");
inline constexpr WCHAR kPreferProcessor[] = TEXT("PreferProcessor");
inline constexpr WCHAR kAdministrator[] = TEXT("Administrator");
inline constexpr WCHAR kCommonAdminData[] = TEXT("CommonAdminData");
inline constexpr WCHAR kPermission[] = TEXT("Permission");
inline constexpr WCHAR kCstPaper[] = TEXT("CstPaper");
inline constexpr WCHAR kOptinName[] = TEXT("OptinName");
}  // namespace pd

// Paper kinds of "Tray1", "Tray2" and "MPTray".
inline constexpr DWORD kTrayAnyPaper = 0xFFFF;
inline constexpr DWORD kTrayNotInstalled = 0xFFFE;

// The settings file's Accessories value ("low,high", each decimal or
// hexadecimal after an "x", a leading "-" negating) in printer-data form
// ("ACC"): bits 0 and 1 kept, bit 12 to bit 2, bit 10 to bit 4, bit 9 to
// bit 5, then ANDed with the "OptionTray" mask.
DWORD RemapAccessories(std::string_view value, DWORD optionTray);

// The printer settings block ("PrinterData"), 108 bytes, little-endian.
struct PrinterSettingsBlock {
  uint16_t version;  // 0x010C
  uint16_t size;     // 108
  uint32_t flags;
  uint32_t freeMemory;  // bytes
  uint32_t jobTimeout;
  uint32_t waitTimeout;
  uint16_t zero1;
  uint8_t zero2[18];
  uint16_t modelCrc;
  uint16_t installableCount;
  uint8_t installable[64];
};
static_assert(sizeof(PrinterSettingsBlock) == 108);
static_assert(offsetof(PrinterSettingsBlock, flags) == 4);
static_assert(offsetof(PrinterSettingsBlock, freeMemory) == 8);
static_assert(offsetof(PrinterSettingsBlock, zero2) == 22);
static_assert(offsetof(PrinterSettingsBlock, modelCrc) == 40);
static_assert(offsetof(PrinterSettingsBlock, installable) == 44);

inline constexpr uint16_t kPrinterSettingsVersion = 0x010C;
inline constexpr uint32_t kSettingsMetric = 0x1;    // metric locale
inline constexpr uint32_t kSettingsHalftone = 0x2;  // from "PrinterHT"
inline constexpr uint32_t kSettingsDefaults = 0x4;  // always set by xlconfig's defaults

// One entry of the job interval table ("JIT"): a 32-bit count, then these.
struct JobIntervalEntry {
  char portName[32];      // compared ignoring case
  uint32_t lastInterval;  // seconds between the previous two jobs
  SYSTEMTIME lastJobEnd;
  uint32_t historyCount;  // at most 20
  uint32_t history[20];   // oldest first
};
static_assert(sizeof(JobIntervalEntry) == 136);
static_assert(offsetof(JobIntervalEntry, lastInterval) == 32);
static_assert(offsetof(JobIntervalEntry, lastJobEnd) == 36);
static_assert(offsetof(JobIntervalEntry, historyCount) == 52);
static_assert(offsetof(JobIntervalEntry, history) == 56);
inline constexpr size_t kJobIntervalHistory = 20;

// The "JIT" block: a 32-bit entry count, then the entries. Reading takes the
// entries the block really holds (a count beyond its end is cut to what is
// there) and limits each history count to 20.
std::vector<JobIntervalEntry> ParseJobIntervalTable(std::span<const BYTE> block);
std::vector<BYTE> BuildJobIntervalTable(std::span<const JobIntervalEntry> entries);

// The three block pairs kept as a DWORD size value and a binary value.
enum class PrinterBlockKind { kTTFontSubTable, kTrayFormTable, kPrinterData };

// Reads the size value, then exactly that many bytes. False when either read fails.
bool ReadPrinterBlock(HANDLE printer, PrinterBlockKind which, std::vector<BYTE>* block);
// Writes the size value first, then the block.
[[nodiscard]] bool WritePrinterBlock(HANDLE printer,
                                     PrinterBlockKind which,
                                     const void* block,
                                     DWORD size);

// A DWORD value; false unless it exists with type REG_DWORD and 4 bytes.
bool ReadPrinterDword(HANDLE printer, LPCWSTR name, DWORD* value);
[[nodiscard]] bool WritePrinterDword(HANDLE printer, LPCWSTR name, DWORD value);

// Which library reads the settings block: the defaults differ.
enum class SettingsReader { kConfig, kRender };

// The printer's settings block: the stored one (upgraded when older, with new
// installable selections when it was written for another model), or the
// default built from the model and the printer data.
PrinterSettingsBlock ReadPrinterSettings(HANDLE printer,
                                         const BinaryModel& m,
                                         SettingsReader reader,
                                         bool metric);
// The default block alone.
PrinterSettingsBlock DefaultPrinterSettings(HANDLE printer,
                                            const BinaryModel& m,
                                            SettingsReader reader,
                                            bool metric);
// Writes "FreeMem", "PrinterHT", then the block and its size; true only when
// the block and its size were written.
[[nodiscard]] bool WritePrinterSettings(HANDLE printer, const PrinterSettingsBlock& block);

// "CurDevHTInfo": the platform's 132-byte device halftone description.
inline constexpr DWORD kDevHtInfoSize = 132;
[[nodiscard]] bool WriteHalftoneInfo(HANDLE printer, const void* devHtInfo);
// Reads it into 132 bytes at `devHtInfo`; false (nothing written) unless the
// value exists as a binary block of exactly that size.
bool ReadHalftoneInfo(HANDLE printer, void* devHtInfo);

// Tray-to-form table: 16-bit units; the total size, then per entry tray name,
// form name, an empty text and a flag, then a final zero.
struct TrayFormEntry {
  std::basic_string<WCHAR> tray;
  std::basic_string<WCHAR> form;
  std::basic_string<WCHAR> third;
  uint16_t flag = 0;
};
std::vector<BYTE> BuildTrayFormTable(std::span<const TrayFormEntry> entries);
// Walks the entries of a table (after its size unit).
struct TrayFormCursor {
  const BYTE* pos;
  const BYTE* end;
};
// Cursor over the entries of a table whose first unit equals its byte size;
// false when the table is not of that form.
bool BeginTrayFormTable(std::span<const BYTE> table, TrayFormCursor* cursor);
// Reads the entry at the cursor and moves it on; false at the end or when the
// entry is cut short.
bool ReadTrayFormEntry(TrayFormCursor* cursor, TrayFormEntry* entry);
// Converts the older table (no size unit, no flags) into the current form;
// false when its entries do not end exactly at its end.
bool UpgradeTrayFormTable(std::span<const BYTE> old, std::vector<BYTE>* table);

// Adds the model's paper sizes as printer forms, once per printer ("Forms?");
// an existing form of the same name stays. False when the printer's note that
// its forms are registered could not be written.
[[nodiscard]] bool RegisterForms(HANDLE printer, const BinaryModel& m);
// On printer upgrade: replaces user forms named like a model paper and
// registers the forms again; false as RegisterForms.
[[nodiscard]] bool ReregisterForms(HANDLE printer, const BinaryModel& m);

// Writes a value through a second handle opened by the printer's name with
// full access, for callers whose handle may lack write access.
DWORD SetPrinterDataAsAdmin(HANDLE printer, LPCWSTR name, DWORD type, const void* data, DWORD size);

// Form name of a PageSize option: its translation, else its keyword, at most
// 31 characters.
std::basic_string<WCHAR> PageSizeFormName(const BinaryModel& m, const BinaryOption* option);

}  // namespace model
