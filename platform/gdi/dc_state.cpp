// Device-context state rules: how mapping modes set the window and viewport
// extents, how the isotropic mode keeps units square, and when the world
// transform may be set.
#include "gdi/dc_state.h"

#include <cmath>
#include <cstdlib>

namespace plat::gdi {

bool Matrix::Invert(Matrix* out) const {
  double det = Determinant();
  if (det == 0 || !std::isfinite(det)) {
    return false;
  }
  Matrix r;
  r.m11 = m22 / det;
  r.m12 = -m12 / det;
  r.m21 = -m21 / det;
  r.m22 = m11 / det;
  r.dx = -(dx * r.m11 + dy * r.m21);
  r.dy = -(dx * r.m12 + dy * r.m22);
  *out = r;
  return true;
}

Matrix Then(const Matrix& a, const Matrix& b) {
  Matrix r;
  r.m11 = a.m11 * b.m11 + a.m12 * b.m21;
  r.m12 = a.m11 * b.m12 + a.m12 * b.m22;
  r.m21 = a.m21 * b.m11 + a.m22 * b.m21;
  r.m22 = a.m21 * b.m12 + a.m22 * b.m22;
  r.dx = a.dx * b.m11 + a.dy * b.m21 + b.dx;
  r.dy = a.dx * b.m12 + a.dy * b.m22 + b.dy;
  return r;
}

Matrix DcState::PageTransform() const {
  Matrix m;
  m.m11 = double(viewportExt.cx) / windowExt.cx;
  m.m22 = double(viewportExt.cy) / windowExt.cy;
  m.dx = viewportOrg.x - windowOrg.x * m.m11;
  m.dy = viewportOrg.y - windowOrg.y * m.m22;
  return m;
}

bool DcState::SetMapMode(int mode, int dpiX, int dpiY) {
  // Logical units per inch of the fixed modes; y grows upwards in all of them.
  int perInch = 0;
  switch (mode) {
    case MM_TEXT:
      windowExt = {1, 1};
      viewportExt = {1, 1};
      mapMode = mode;
      return true;
    case MM_LOMETRIC:
      perInch = 254;  // 0.1 mm
      break;
    case MM_HIMETRIC:
      perInch = 2540;  // 0.01 mm
      break;
    case MM_LOENGLISH:
      perInch = 100;
      break;
    case MM_HIENGLISH:
      perInch = 1000;
      break;
    case MM_TWIPS:
      perInch = 1440;
      break;
    case MM_ISOTROPIC:
      // Entered from another mode, the isotropic mode starts at the scale
      // of 0.1 mm units; the anisotropic mode keeps the extents it finds.
      if (mapMode != MM_ISOTROPIC && mapMode != MM_ANISOTROPIC) {
        windowExt = {254, 254};
        viewportExt = {dpiX, -dpiY};
      }
      mapMode = mode;
      FixIsotropic();
      return true;
    case MM_ANISOTROPIC:
      mapMode = mode;
      return true;
    default:
      return false;
  }
  if (dpiX <= 0 || dpiY <= 0) {
    return false;
  }
  windowExt = {perInch, perInch};
  viewportExt = {dpiX, -dpiY};
  mapMode = mode;
  return true;
}

bool DcState::SetWindowExt(int cx, int cy) {
  if (mapMode != MM_ISOTROPIC && mapMode != MM_ANISOTROPIC) {
    return true;  // fixed by the mode: the call succeeds and changes nothing
  }
  if (cx == 0 || cy == 0) {
    return false;
  }
  windowExt = {cx, cy};
  FixIsotropic();
  return true;
}

bool DcState::SetViewportExt(int cx, int cy) {
  if (mapMode != MM_ISOTROPIC && mapMode != MM_ANISOTROPIC) {
    return true;
  }
  if (cx == 0 || cy == 0) {
    return false;
  }
  viewportExt = {cx, cy};
  FixIsotropic();
  return true;
}

// In the isotropic mode a logical unit is as long along y as along x: the
// viewport extent of the axis with the larger scale is shrunk to the other's.
void DcState::FixIsotropic() {
  if (mapMode != MM_ISOTROPIC) {
    return;
  }
  double sx = std::fabs(double(viewportExt.cx) / windowExt.cx);
  double sy = std::fabs(double(viewportExt.cy) / windowExt.cy);
  if (sx < sy) {
    LONG v = LONG(std::lround(sx * std::abs(windowExt.cy)));
    viewportExt.cy = viewportExt.cy < 0 ? -v : v;
  } else if (sy < sx) {
    LONG v = LONG(std::lround(sy * std::abs(windowExt.cx)));
    viewportExt.cx = viewportExt.cx < 0 ? -v : v;
  }
}

bool DcState::SetGraphicsMode(int mode) {
  if (mode != GM_COMPATIBLE && mode != GM_ADVANCED) {
    return false;
  }
  // The compatible mode has no world transform: it is refused while one is set.
  if (mode == GM_COMPATIBLE && !world.IsIdentity()) {
    return false;
  }
  graphicsMode = mode;
  return true;
}

bool DcState::SetWorldTransform(const XFORM& xf) {
  Matrix m = Matrix::From(xf);
  if (graphicsMode != GM_ADVANCED || m.Determinant() == 0 || !std::isfinite(m.Determinant()) ||
      !std::isfinite(m.dx) || !std::isfinite(m.dy)) {
    return false;
  }
  world = m;
  return true;
}

bool DcState::ModifyWorldTransform(const XFORM* xf, DWORD mode) {
  if (graphicsMode != GM_ADVANCED) {
    return false;
  }
  Matrix m;
  switch (mode) {
    case MWT_IDENTITY:
      world = Matrix();
      return true;
    case MWT_LEFTMULTIPLY:
      if (xf == nullptr) {
        return false;
      }
      m = Then(Matrix::From(*xf), world);
      break;
    case MWT_RIGHTMULTIPLY:
      if (xf == nullptr) {
        return false;
      }
      m = Then(world, Matrix::From(*xf));
      break;
    default:
      return false;
  }
  if (m.Determinant() == 0 || !std::isfinite(m.Determinant())) {
    return false;
  }
  world = m;
  return true;
}

}  // namespace plat::gdi
