// Plays a page's metafile into the engine band by band: the records are run
// from the start for every band with a state of their own (transforms,
// objects, clipping, the path bracket), and each drawing record becomes a
// primitive in page pixels for the engine's band painter. What does not
// depend on the band (glyph runs, fonts) is worked out once for the page.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <span>
#include <vector>

#include "engine/engine_draw.h"
#include "gdi/dc_state.h"
#include "gdi/emf.h"
#include "gdi/gdi_objects.h"

namespace plat::gdi {

class Player {
 public:
  // `records` of a checked metafile; `page` the device's printable size in
  // pixels; `dpi` its resolution.
  Player(std::span<const emf::Record> records, SIZEL page, POINT dpi);
  ~Player();

  // Plays every record into one band; false with the last error when the
  // engine or the driver refused a primitive.
  [[nodiscard]] bool PlayBand(engine::BandPainter& painter);

 private:
  struct State;
  struct Objects;
  bool Play(size_t index, const emf::Record& r, engine::BandPainter& painter);

  std::span<const emf::Record> records_;
  SIZEL page_;
  POINT dpi_;
  std::unique_ptr<State> state_;
  std::vector<State> saved_;
  // Depths of saved_ where metafiles played into the page begin: their
  // RestoreDC never reaches below.
  std::vector<size_t> embedFloors_;
  std::unique_ptr<Objects> objects_;
  // Glyph runs of the page's text records, by record index.
  std::map<size_t, std::shared_ptr<const engine::DrawText>> texts_;
  std::map<size_t, RECTL> textBounds_;  // where each run's glyphs may land
};

}  // namespace plat::gdi
