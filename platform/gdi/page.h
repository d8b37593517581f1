// Helpers of the calls that record a page: finding the DC, widening the
// page's bounds, and writing the DC's whole state at a page's start.
#pragma once

#include <windows.h>

#include <memory>

#include "gdi/gdi_objects.h"

namespace plat::gdi {

// The DC behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<DcObject> AnyDc(HDC hdc);
// The DC when a page is open on it, else null with the last error set.
std::shared_ptr<DcObject> DrawingDc(HDC hdc);

// Widens the page's bounds by logical points carried to device pixels.
void TouchLogical(DcObject& dc, const POINT* points, size_t count, LONG margin);
RECTL LogicalBounds(const POINT* points, size_t count);

// Records the DC's state and selected objects: a page's metafile starts
// from what the DC had when the page began.
void WriteState(DcObject& dc);
// Records the DC's clipping region.
void WriteClip(DcObject& dc);

}  // namespace plat::gdi
