// The small printer the Printer Application's tests hold jobs against.
#pragma once

#include "capabilities.h"

namespace printer_app {

// A small printer: two papers, two trays, two media types, 600 and 1200 dpi
// with four-level dots, duplex, two and four pages a sheet, secure print.
inline Capabilities TestPrinter() {
  Capabilities c;
  c.papers = {{"Letter", "na_letter_8.5x11in", 21590, 27940, 423, 423, 423, 423},
              {"A4", "iso_a4_210x297mm", 21000, 29700, 423, 423, 423, 423}};
  c.defaultPaper = "Letter";
  c.sources = {{"auto", "auto"}, {"tray1", "tray-1"}, {"mp", "by-pass-tray"}};
  c.defaultSource = "auto";
  c.types = {{"Plain", "stationery"}, {"Thick", "stationery-heavyweight"}};
  c.defaultType = "stationery";
  c.resolutions = {600, 1200};
  c.defaultResolution = 600;
  c.fourLevelDots = true;
  c.duplex = true;
  c.numberUp = {1, 2, 4};
  c.holds = {"proof", "public", "private"};
  return c;
}

}  // namespace printer_app
