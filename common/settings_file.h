// The settings files: the default-settings file (the master beside xlconfig
// and the per-machine copy in the system directory) overrides the model's
// defaults key by key, so that a site can ship other factory defaults without
// touching the model description. Readers and writers come in groups so that
// the property sheets can read or save parts of the settings.
#pragma once

#include <windows.h>

#include "common/private_devmode.h"
#include "common/settings_text.h"

namespace xl {

inline constexpr WCHAR kDefaultSettingSection[] = TEXT("Default Setting");

// ---- Values ---------------------------------------------------------------

// A key's value (at most `maximum` characters); false when the key is absent.
// A key with an empty value is present.
bool ReadSetting(LPCWSTR section, LPCWSTR key, WString* value, size_t maximum, LPCWSTR file);
// Decimal: optional sign and digits. Hex: each character shifts the value by
// four bits and adds its hexadecimal digit's value (others add nothing), so
// "x0002" and "2" both read as 2.
int DecimalValue(WStringView text);
DWORD HexValue(WStringView text);
// Item n of a comma-separated list: the text after the n-th comma up to the next.
WString ListText(WStringView text, int item);
int ListDecimal(WStringView text, int item);
DWORD ListHex(WStringView text, int item);
// "%d" and "x%04x".
[[nodiscard]] bool WriteDecimal(LPCWSTR section, LPCWSTR key, int value, LPCWSTR file);
[[nodiscard]] bool WriteHex(LPCWSTR section, LPCWSTR key, DWORD value, LPCWSTR file);

// Adds the watermarks listed in `file` that the machine's watermark list
// lacks (list entry and definition section), then writes the selection of
// `file`'s "Default WMark" section into the machine list's section `target`.
void ImportWatermarkList(LPCWSTR target, LPCWSTR file);

// ---- Locations ------------------------------------------------------------

// The settings master: printer data "ExInit" (default "oekq5800.dat") in the
// folder of the printer driver's configuration library.
WString ExInitPath(HANDLE printer);
// The per-machine copy: printer data "Init" (default "odkq5800.dat") in the
// system directory.
WString InitPath(HANDLE printer);
// The machine's watermark list, "VLWMARK.INI" in the Windows directory.
WString WatermarkFilePath();

// ---- Groups -----------------------------------------------------------------

// Groups of the device options (all bits: everything).
inline constexpr DWORD kOptMopy = 0x001, kOptEconomy = 0x002, kOptQps = 0x004, kOptSleep = 0x008,
                       kOptMacro = 0x010, kOptFonts = 0x020, kOptRet = 0x040,
                       kOptPageProtect = 0x080, kOptStamp = 0x100, kOptPosterAutoRes = 0x200,
                       kOptCalibration = 0x400, kOptAll = 0x7FF;

void ReadPaperAndTrays(DriverDevmode* dm, bool metric, LPCWSTR file);
void ReadQualityAndColor(DriverDevmode* dm, LPCWSTR file);
// One "Default Color" entry (0..11), or all of them with -1.
void ReadColorTable(DriverDevmode* dm, int entry, LPCWSTR file);
void ReadDuplexAndBooklet(DriverDevmode* dm, LPCWSTR file);
// With a target section, the settings file's watermarks are imported into the
// machine's watermark list and the selection is written to that section.
void ReadWatermark(DriverDevmode* dm, LPCWSTR watermarkTarget, LPCWSTR file);
void ReadScaling(DriverDevmode* dm, LPCWSTR file);
// `qpsBits` receives "Default QPS" "Bits" when present.
void ReadDeviceOptions(DriverDevmode* dm, DWORD mask, LPCWSTR file, DWORD* qpsBits = nullptr);
void ReadStamp(DriverDevmode* dm, LPCWSTR file);
void ReadAccessories(DriverDevmode* dm, LPCWSTR file);

// Writers return true when every value of the group reached the file; a
// failed write does not stop the others.
[[nodiscard]] bool WritePaperAndTrays(const DriverDevmode& dm, LPCWSTR file);
[[nodiscard]] bool WriteQualityAndColor(const DriverDevmode& dm, LPCWSTR file);
[[nodiscard]] bool WriteColorTable(const DriverDevmode& dm, int entry, LPCWSTR file);
[[nodiscard]] bool WriteDuplexAndBooklet(const DriverDevmode& dm, LPCWSTR file);
[[nodiscard]] bool WriteWatermark(const DriverDevmode& dm, LPCWSTR watermarkTarget, LPCWSTR file);
[[nodiscard]] bool WriteScaling(const DriverDevmode& dm, LPCWSTR file);
[[nodiscard]] bool WriteDeviceOptions(const DriverDevmode& dm, DWORD mask, LPCWSTR file);
[[nodiscard]] bool WriteAccessories(const DriverDevmode& dm, LPCWSTR file);

// All readers, in the order paper and trays, quality and colour, colour table,
// duplex and booklet, watermark, scaling, device options, stamp, accessories.
void ReadAllSettings(DriverDevmode* dm, bool metric, LPCWSTR watermarkTarget, LPCWSTR file);
// When "SaveSetting" is 1: all writers, then "SaveSetting" = 0. Returns true
// when it wrote every value; after a failed write "SaveSetting" stays 1.
[[nodiscard]] bool SaveAllSettings(const DriverDevmode& dm, LPCWSTR watermarkTarget, LPCWSTR file);

// "MultiModelSect" "ModelFeatures" of the settings master (0 when absent):
// its low four bits choose the variant of the printer pictures.
DWORD ReadModelFeatures(LPCWSTR masterFile);

// Copies every section of `from` into `to`: key by key (values up to 100
// characters) or section by section (up to 2000 characters a section).
bool CopySettingsFile(LPCWSTR from, LPCWSTR to, bool keyByKey);

}  // namespace xl
