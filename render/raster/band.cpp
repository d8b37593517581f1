// Band output: conversion of finished bands into page raster, and the sheet
// planes for several pages on one sheet.
#include "render/raster/band.h"

#include "render/core/device_context.h"

namespace xl::raster {

BOOL ConvertBand(xl::render::DeviceContext*, SURFOBJ*, const RECTL*, const RECTL*, BOOL, LONG) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

LONG ProcessBand(xl::render::DeviceContext*, SURFOBJ*, const RECTL&, const RECTL&, LONG) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

BOOL StoreBandInSheet(xl::render::DeviceContext*, SURFOBJ*, const RECTL&, const RECTL&, LONG) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

BOOL WriteSheet(xl::render::DeviceContext*) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

}  // namespace xl::raster
