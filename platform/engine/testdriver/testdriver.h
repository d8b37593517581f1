// A tiny printer graphics driver for the engine's tests: it describes a small
// page, draws through the engine into a 24- or 1-bit band bitmap, keeps the
// finished page's pixels and records every call it receives, one line each.
#pragma once

#include <winddi.h>

struct TestDriverConfig {
  LONG pageWidth = 40;  // pixels
  LONG pageHeight = 30;
  LONG bandHeight = 0;       // 0: one surface for the whole page, not banded
  ULONG format = BMF_24BPP;  // BMF_24BPP or BMF_1BPP
  FLONG hooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_COPYBITS;
  BOOL pageEntries = TRUE;   // hands out DrvStartDoc, DrvStartPage, DrvSendPage, DrvEndDoc
  BOOL shrinkBands = FALSE;  // halves the band height until the band bitmap can be made
};

// Set before the engine loads the driver for a device context.
typedef void (*XlTestDriverConfigureFn)(const TestDriverConfig* config);
// The calls received since the last clear, one a line.
typedef const char* (*XlTestDriverLogFn)();
typedef void (*XlTestDriverClearLogFn)();
// A pixel value of the last finished page (0xFFFFFFFF outside it or before any page).
typedef ULONG (*XlTestDriverPixelFn)(LONG x, LONG y);
