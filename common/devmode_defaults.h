// The driver default DEVMODE and the rules that derive document settings from
// the model, the machine's locale and the printer: the default builder, the
// slot, media-type and booklet rules, the calibration defaults, the colour
// view of the settings files and the paper form of a DEVMODE.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/binary_model.h"
#include "common/private_devmode.h"

namespace xl {

// Which driver library builds the default: xlconfig applies the settings
// master, the status-monitor and QPS defaults and its own string resources;
// xlrender does not.
enum class DriverLibrary { kConfig, kRender };

// What the print processor of a printer can do, filled once per printer from
// its PRINTER_INFO_2 and printer data; the two result masks are rewritten by
// every FinishJobTicket.
struct ProcessorInfo {
  bool filled = false;
  bool ownProcessor = false;  // the printer's own print processor on a real port
  DWORD capabilities = 0;     // features the processor can do (0x7F with its own processor)
  DWORD allFeatures = 0x7F;
  DWORD preferred = 0x7F;   // printer data "PreferProcessor"
  DWORD processorDoes = 0;  // last ticket: features given to the processor
  DWORD leftOver = 0;       // last ticket: features left to the renderer and printer
  // Printer data overrides of the DEVMODE, read with the record.
  bool hasAcc = false, hasRamDisk = false, hasRam = false;
  DWORD acc = 0, ramDisk = 0, ram = 0;
};
// The printer's own print processor ("VlPrint") on a port that is not a file.
bool IsOwnProcessor(std::basic_string_view<WCHAR> port, std::basic_string_view<WCHAR> processor);
// Fills the record from the printer (once; a null printer gives a plain processor).
void FillProcessorInfo(HANDLE printer, ProcessorInfo* info);

// Resources only xlconfig supplies. Either module may be null (then the
// resource mask and region are 0 and the stamp face is "Arial").
struct ConfigResources {
  HMODULE configModule = nullptr;  // xlconfig itself: strings 1060 + 1000 n
  HMODULE stringModule = nullptr;  // the string resources: region (391), stamp face (20008)
};

// The caller's library and, for xlconfig, its resources.
struct DefaultContext {
  DriverLibrary library = DriverLibrary::kRender;
  ConfigResources resources;
};

// Locale rule: country codes 1 and 2, and 50..59 and 500..599 other than 55,
// are non-metric (Letter, inches); so is a locale whose code cannot be read.
bool IsMetricCountry(int countryCode);
bool IsMetricLocale();

// The calibration curves of the default DEVMODE (SC, SM, SY, SK, C, M, Y, K).
extern const BYTE kDefaultCalibData[8][11];

// The media-type field that applies to a paper: envelopes use mediaTypeEnv,
// the postcard mediaTypePost, every other paper mediaType.
WORD MediaTypeForPaper(const PrivateDevmode& p, int paper);
// Booklet printing on a paper: with a usable duplex unit (duplexFlags bit 9)
// only Letter, A4, Legal, Oficio and A4 Long; else any paper but 3, 8 and 12.
bool BookletAllowed(const PrivateDevmode& p, int paper);

// The settings files' view of colour ("ColorMono"): 1 monochrome, 2 colour,
// 3..5 a colour variant, 255 automatic colour.
int ColorMonoValue(const PrivateDevmode& p);
void SetColorMono(PrivateDevmode& p, int value);

// Which colour adjustment set applies (0..11).
DWORD ColorTableIndex(const PrivateDevmode& p);

// Fills all 3472 bytes of `out` with the driver default for the printer.
// `printer` may be null (no printer data, no settings files). Returns TRUE.
BOOL BuildDefaultDevmode(DriverDevmode* out,
                         LPCWSTR printerName,
                         const model::BinaryModel& model,
                         bool metric,
                         HANDLE printer,
                         ProcessorInfo* processorInfo,
                         const DefaultContext& context);

// Printer data "ACC", "RAMDISK" and "RAM" (taken from the record), then the
// storage flags they imply.
void ApplyPrinterOverrides(DriverDevmode* dm, const ProcessorInfo& info);

// Collation and scaling of a DEVMODE, with the incoming DEVMODE's public part
// when there is one.
void ApplyCollationAndScaling(DriverDevmode* dm,
                              const DEVMODEW* incoming,
                              const ProcessorInfo& info);

// The paper of a DEVMODE as the model describes it. Lengths are in the
// model's 1/256 point; `area` is left, bottom, right, top.
struct PaperForm {
  std::basic_string<WCHAR> formName;
  int32_t width = 0;
  int32_t height = 0;
  int32_t area[4] = {};
  bool custom = false;
};
// False when the model has no Paper option for the DEVMODE's paper size.
bool ResolvePaperForm(const model::BinaryModel& model, const DriverDevmode& dm, PaperForm* form);
// Tenths of a millimetre to 1/256 point and back.
int32_t TenthsMmToModelUnits(int32_t tenths);
int32_t ModelUnitsToTenthsMm(int32_t units);

}  // namespace xl
