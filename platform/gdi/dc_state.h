// The drawing state of a device context: mapping mode, window and viewport,
// world transform, colours, modes and the selected objects, with the
// platform's rules for changing them. The same state is kept by the DC an
// application draws on and by the player that replays its page, so that both
// turn logical coordinates into device pixels alike.
#pragma once

#include <windows.h>

#include <vector>

namespace plat::gdi {

// An affine transform with XFORM's meaning: x' = x*m11 + y*m21 + dx,
// y' = x*m12 + y*m22 + dy.
struct Matrix {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

  static Matrix From(const XFORM& x) { return {x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy}; }
  XFORM ToXform() const {
    return {FLOAT(m11), FLOAT(m12), FLOAT(m21), FLOAT(m22), FLOAT(dx), FLOAT(dy)};
  }
  bool IsIdentity() const {
    return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0;
  }
  double Determinant() const { return m11 * m22 - m12 * m21; }
  void Apply(double x, double y, double* ox, double* oy) const {
    *ox = x * m11 + y * m21 + dx;
    *oy = x * m12 + y * m22 + dy;
  }
  // False when the matrix cannot be inverted.
  bool Invert(Matrix* out) const;
};

// `first` applied, then `second`.
Matrix Then(const Matrix& first, const Matrix& second);

struct DcState {
  int mapMode = MM_TEXT;
  POINT windowOrg{0, 0};
  SIZE windowExt{1, 1};
  POINT viewportOrg{0, 0};
  SIZE viewportExt{1, 1};
  int graphicsMode = GM_COMPATIBLE;
  Matrix world;
  // Where a metafile played into a page lands: its device pixels carried to
  // the page's device pixels (identity for the page's own records).
  Matrix base;
  int bkMode = OPAQUE;
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = RGB(0, 0, 0);
  UINT textAlign = TA_LEFT | TA_TOP | TA_NOUPDATECP;
  int rop2 = R2_COPYPEN;
  int polyFillMode = ALTERNATE;
  int stretchMode = BLACKONWHITE;
  FLOAT miterLimit = 10.0f;
  POINT brushOrg{0, 0};
  POINT current{0, 0};  // current position, logical units
  int arcDirection = AD_COUNTERCLOCKWISE;
  HGDIOBJ pen = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  // The clipping region in device pixels as non-overlapping rectangles;
  // `clipped` false means the whole page.
  bool clipped = false;
  std::vector<RECT> clip;

  // Window to viewport (the page transform).
  Matrix PageTransform() const;
  // World, page and base: logical coordinates to device pixels.
  Matrix DeviceTransform() const { return Then(Then(world, PageTransform()), base); }

  // The platform's setters; each returns false for a value it refuses.
  // `dpiX`/`dpiY` give the metric and English modes their scale.
  bool SetMapMode(int mode, int dpiX, int dpiY);
  bool SetWindowExt(int cx, int cy);
  bool SetViewportExt(int cx, int cy);
  bool SetGraphicsMode(int mode);
  bool SetWorldTransform(const XFORM& xf);
  bool ModifyWorldTransform(const XFORM* xf, DWORD mode);

 private:
  void FixIsotropic();
};

}  // namespace plat::gdi
