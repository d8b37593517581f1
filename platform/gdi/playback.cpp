// Plays a recorded page to the driver as the engine does: the page's
// metafile is checked whole first (nothing of a damaged page is drawn), then
// played band by band through the engine's band painter (on a banding
// surface DrvStartBanding and DrvNextBand around each band, on a whole-page
// surface once and DrvSendPage).
#include <errhandlingapi.h>
#include <winerror.h>

#include <string>

#include "engine/engine_draw.h"
#include "gdi/gdi_host.h"
#include "gdi/gdi_objects.h"
#include "gdi/player.h"

namespace plat::gdi {

const char* LastRefusedEntryPoint() {
  return engine::LastRefusedEntryPoint();
}

bool PlayPage(DcObject& dc, std::span<const BYTE> metafile) {
  if (!dc.pdev || dc.pdev->Surface() == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::vector<emf::Record> records;
  std::string error;
  if (!emf::Read(metafile, &records, &error)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  const GDIINFO& g = dc.pdev->Caps();
  Player player(records, {LONG(g.ulHorzRes), LONG(g.ulVertRes)}, DeviceDpi(dc));
  return engine::PlayPageBands(*dc.pdev,
                               [&](engine::BandPainter& band) { return player.PlayBand(band); });
}

}  // namespace plat::gdi
