// The colour parameters of a device context taken from its document settings,
// and the loading of the colour table and the calibration curves those
// parameters call for.
//
// The functions work on explicit parts of the device context: its colour
// state, its copy of the settings, its colour work area (the table area and
// the curve area as one block) and the printer and data file it prints with.
#pragma once

#include <windows.h>

#include <span>
#include <string>

#include "common/private_devmode.h"
#include "render/raster/color.h"

namespace xl::raster {

// Load states of the table and of the curves.
inline constexpr BYTE kColorLoaded = 1;
inline constexpr BYTE kColorToLoad = 3;

// The colour table library beside the printer's data file, and the resource
// type of its tables.
inline constexpr WCHAR kColorLibraryName[] = TEXT("xlcolors.dll");
inline constexpr int kColorTableResourceType = 256;

// The colour state a device context keeps.
struct ColorState {
  ColorParams params;
  DWORD tableIndex;                // copy of the colour table index
  char title[kMaxTitleChars + 1];  // title of the loaded table, NUL-terminated
  BYTE tableState;                 // kColorLoaded or kColorToLoad
  BYTE curveState;
};

// What a reset within a job carries over from the device context it
// replaces: its colour state, its settings and its colour work area (may be
// empty when it had none).
struct PreviousColor {
  const ColorState& state;
  const PrivateDevmode& settings;
  std::span<const BYTE> workArea;
};

// Fills the colour state from the settings and the device context's colour
// code (2 colour). `workArea` is the colour work area (kColorBlockBytes; an
// empty or shorter span leaves the buffers unset and nothing is loaded).
// With `previous`, the state the previous device context reached is carried
// over, and its table and curves are copied when they still fit. Sets
// colorModel to 2 and optionFlags' greyscale bit to match the colour state.
void SetupColorParams(ColorState& cs,
                      PrivateDevmode& settings,
                      BYTE colorCode,
                      std::span<BYTE> workArea,
                      const PreviousColor* previous);

// Brightness, contrast, offsets, saturation and adjustFlag from the
// adjustment set at the state's colour table index (none when the index is
// outside the twelve sets).
void UpdateAdjustments(ColorState& cs, const PrivateDevmode& settings);

// Where LoadColorTables finds the printer's stored calibration and the
// colour table library. Either may be null: the job's own calibration values
// and the built-in tables are used then.
struct ColorSources {
  HANDLE printer;
  LPCWSTR dataFileName;  // the printer's data file
};

// Makes the curves and then the table match the current parameters. In Auto
// mode `photoPage` (the page's photographic-content flag) chooses Vivid over
// Match Monitor for this page. `settings` is only changed for the moment of
// the index calculation and is the same afterwards.
void LoadColorTables(ColorState& cs,
                     PrivateDevmode& settings,
                     bool photoPage,
                     const ColorSources& sources);

// The 88 calibration values: from the printer's per-user default DEVMODE,
// else its global default DEVMODE, when one is readable and passes the
// checks, else from `job`; calibData2 when useCalibData is set, else
// calibData. Returns TRUE when the printer's settings were used.
BOOL ReadCalibrationValues(HANDLE printer,
                           const PrivateDevmode& job,
                           std::span<BYTE, kCalibrationCount> values);

// A default DEVMODE of the printer that the driver accepts: dmSpecVersion
// 0x0401, public size 220, private size 3252, signature "PRIV" and private
// version 0x0100, all present in `bytes`.
bool IsAcceptedDefaultDevmode(std::span<const BYTE> bytes);

// The colour table library's path: the data file's folder (up to its last
// backslash) and the library name. Empty without a folder.
std::basic_string<WCHAR> ColorLibraryPath(LPCWSTR dataFileName);

}  // namespace xl::raster
