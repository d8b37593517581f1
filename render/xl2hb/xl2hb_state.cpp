/*
 * Restores a GraphicsState to page-start values by value-initializing every field, then setting
 * the few printer defaults that are nonzero.
 */
#include "render/xl2hb/xl2hb_state.h"

namespace xl2hb {

void resetGraphicsState(GraphicsState& state) {
  state = GraphicsState{};
  state.charScaleX = 1.0;
  state.charScaleY = 1.0;
  state.miterLimit = 10;
  state.penWidth = 1;
  state.rop3 = 252;               // source copy
  state.colorSpace = 2;           // RGB
  state.brush.kind = kSourceRgb;  // black
  state.pen.kind = kSourceRgb;
}

}  // namespace xl2hb
