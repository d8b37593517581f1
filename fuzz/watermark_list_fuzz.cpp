// Fuzz target: the machine's watermark list "VLWMARK.INI" of arbitrary bytes.
// It goes through the private-profile reader twice: as the watermark import
// and export of the settings files use it (a shipped settings file with two
// watermarks and a selection), and key by key as a watermark definition is
// read (every section, its entries and the definition keys).
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/settings_file.h"
#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_model.h"

namespace {

constexpr char kShipped[] =
    "[:vlwatermark:]\r\n0=Draft\r\n1=Confidential\r\n"
    "[Default WMark]\r\nCurrent=1\r\nRepeat=2\r\n1=0\r\n2=1\r\nOther=-1\r\n"
    "[Draft]\r\nStrings=DRAFT\r\nAngle=45\r\nSize=72\r\n"
    "[Confidential]\r\nStrings=CONFIDENTIAL\r\nRGB=255\r\nAutoCenter=1\r\n";

constexpr const char16_t* kDefinitionKeys[] = {u"Strings", u"Font", u"Size",  u"Style",
                                               u"Angle",   u"RGB",  u"Color", u"AutoCenter",
                                               u"x",       u"y",    u"Scale", u"Repeat"};

// Every section and key of the file, read the way a watermark is.
void ReadEveryDefinition(const char16_t* file) {
  std::vector<WCHAR> names(32767);
  DWORD n = GetPrivateProfileSectionNamesW(names.data(), static_cast<DWORD>(names.size()), file);
  std::vector<WCHAR> section(32767);
  WCHAR value[256];
  for (DWORD at = 0; at < n && names[at] != 0;) {
    const WCHAR* name = names.data() + at;
    (void)GetPrivateProfileSectionW(name, section.data(), static_cast<DWORD>(section.size()), file);
    for (const char16_t* key : kDefinitionKeys) {
      (void)GetPrivateProfileStringW(name, key, u"", value, 256, file);
      (void)GetPrivateProfileIntW(name, key, -1, file);
    }
    at += static_cast<DWORD>(std::char_traits<char16_t>::length(name)) + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char16_t* kShippedFile = u"C:\\fuzz\\shipped.dat";
  static const char16_t* kExportFile = u"C:\\fuzz\\export.dat";
  static const std::u16string machine = [] {
    fuzz::WriteInput(fuzz::Host(kShippedFile), reinterpret_cast<const uint8_t*>(kShipped),
                     sizeof kShipped - 1);
    return std::u16string(xl::WatermarkFilePath());
  }();
  fuzz::WriteInput(fuzz::Host(machine.c_str()), data, size);
  ReadEveryDefinition(machine.c_str());
  xl::DriverDevmode dm = fuzz::DefaultDevmode();
  xl::ReadWatermark(&dm, u"FuzzTarget", kShippedFile);
  xl::WriteWatermark(dm, u"FuzzTarget", kExportFile);
  return 0;
}
