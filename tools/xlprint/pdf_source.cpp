// PdfSource on the MuPDF rasteriser. Each page being printed is parsed once
// into a display list, kept while its bands are asked for, and each band is
// drawn from that list with the band as the area: the list is culled to the
// band, so a page costs one parse however many bands it is cut into.
//
// MuPDF reports errors by longjmp (fz_try/fz_catch). Everything that runs
// inside those blocks lives in the plain functions below, which hold no C++
// object with a destructor and hand errors back as text in a fixed buffer.
#include "pdf_source.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace xlprint {
namespace {

// A caught MuPDF message, copied out of the context before it is reused.
struct Fault {
  char text[256] = {};
};

void Catch(fz_context* ctx, Fault* fault) {
  std::snprintf(fault->text, sizeof fault->text, "%s", fz_caught_message(ctx));
}

// Messages are shown on one line.
std::string OneLine(const char* text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') {
      c = ' ';
    }
  }
  return s.empty() ? std::string("unknown error") : s;
}

// The rasteriser's own complaints about damaged files would interleave with
// the tool's messages; the tool reports failures itself.
void Quiet(void*, const char*) {}

enum class OpenResult { kOk, kFailed, kNeedsPassword, kNoPages };

// Opens `path` as a PDF document and counts its pages. On kOk `*doc` is
// set; on every other result nothing is left open.
OpenResult OpenDocument(fz_context* ctx,
                        const char* path,
                        pdf_document** doc,
                        int* pages,
                        bool* repaired,
                        Fault* fault) {
  pdf_document* opened = nullptr;
  OpenResult result = OpenResult::kOk;
  fz_var(opened);
  fz_var(result);
  fz_try(ctx) {
    opened = pdf_open_document(ctx, path);
    if (pdf_needs_password(ctx, opened)) {
      result = OpenResult::kNeedsPassword;
    } else {
      *pages = pdf_count_pages(ctx, opened);
      // The count is the page tree's own word; every page is an object of
      // the file, so a damaged tree that counts more pages than the file has
      // objects is not believed (it would size the page table).
      const int objects = pdf_xref_len(ctx, opened);
      if (*pages > objects) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "the page tree counts %d pages in a file of %d objects",
                 *pages, objects);
      }
      // A file cut short is rebuilt from what is left of it; if that has
      // no page whose box can be read, the document is beyond repair.
      if (*pages > 0) {
        fz_page* first = fz_load_page(ctx, &opened->super, 0);
        fz_drop_page(ctx, first);
      }
      *repaired = pdf_was_repaired(ctx, opened) != 0;
      if (*pages <= 0) {
        result = OpenResult::kNoPages;
      }
    }
  }
  fz_catch(ctx) {
    result = OpenResult::kFailed;
    Catch(ctx, fault);
  }
  if (result != OpenResult::kOk) {
    pdf_drop_document(ctx, opened);
    opened = nullptr;
  }
  *doc = opened;
  return result;
}

// The page's box as shown (after its own rotation), in points.
bool PageBounds(fz_context* ctx, fz_document* doc, int index, fz_rect* bounds, Fault* fault) {
  fz_page* page = nullptr;
  bool ok = true;
  fz_var(page);
  fz_var(ok);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, index);
    *bounds = fz_bound_page(ctx, page);
  }
  fz_always(ctx) {
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    ok = false;
    Catch(ctx, fault);
  }
  return ok;
}

// Parses page `index` into a display list and reads its box; null with
// `fault` set on failure.
fz_display_list* NewPageList(fz_context* ctx,
                             fz_document* doc,
                             int index,
                             fz_rect* bounds,
                             Fault* fault) {
  fz_page* page = nullptr;
  fz_display_list* list = nullptr;
  fz_var(page);
  fz_var(list);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, index);
    *bounds = fz_bound_page(ctx, page);
    list = fz_new_display_list_from_page(ctx, page);
  }
  fz_always(ctx) {
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_drop_display_list(ctx, list);
    list = nullptr;
    Catch(ctx, fault);
  }
  return list;
}

// Draws `area` (device pixels) of the list placed by `ctm` onto white. With
// `samples` the pixels go straight there (rows of area width x 3 bytes,
// packed); without, into a new pixmap returned in `*out` for the caller to
// copy from and drop.
bool DrawBand(fz_context* ctx,
              fz_display_list* list,
              fz_matrix ctm,
              fz_irect area,
              unsigned char* samples,
              fz_pixmap** out,
              Fault* fault) {
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  bool ok = true;
  fz_var(pix);
  fz_var(dev);
  fz_var(ok);
  fz_try(ctx) {
    pix = samples != nullptr
              ? fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), area, nullptr, 0, samples)
              : fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), area, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pix, 0xFF);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    fz_run_display_list(ctx, list, dev, ctm, fz_rect_from_irect(area), nullptr);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
  }
  fz_catch(ctx) {
    ok = false;
    fz_drop_pixmap(ctx, pix);
    pix = nullptr;
    Catch(ctx, fault);
  }
  if (ok && samples != nullptr) {
    fz_drop_pixmap(ctx, pix);  // the samples stay the caller's
    pix = nullptr;
  }
  *out = pix;
  return ok;
}

// ---- The page as drawing calls ---------------------------------------------

// What the device keeps while a page runs through it. It lives on the
// caller's stack; the MuPDF device holds a pointer to it.
struct RoadState {
  PageDrawing* out = nullptr;
  fz_display_list* list = nullptr;  // the whole page, for flattened areas
  fz_matrix pageCtm;                // page to device pixels
  fz_irect pageArea;                // the page in device pixels
  // > 0 while inside a scope that was flattened whole: its nesting depth.
  int skip = 0;
  // Open scopes of the drawing: clips (with whether a PushClip was made),
  // groups passed through. Each clip's area bounds what is flattened in it.
  struct Scope {
    bool pushedClip;
    fz_rect area;
  };
  std::vector<Scope> scopes;
  const char* failure = nullptr;  // the first drawing failure, if any
};

struct RoadDevice {
  fz_device super;
  RoadState* state;
};

RoadState& StateOf(fz_device* dev) {
  return *reinterpret_cast<RoadDevice*>(dev)->state;
}

fz_rect ClipArea(const RoadState& s) {
  return s.scopes.empty() ? fz_rect_from_irect(s.pageArea) : s.scopes.back().area;
}

PageColor ToRgb(fz_context* ctx, fz_colorspace* cs, const float* color, fz_color_params params) {
  float rgb[3] = {0, 0, 0};
  if (cs != nullptr) {
    fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, nullptr, params);
  }
  auto byte = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  return {byte(rgb[0]), byte(rgb[1]), byte(rgb[2])};
}

// The path walked into device pixels.
struct PathSink {
  PagePath* path;
  fz_matrix ctm;
  fz_point At(float x, float y) const { return fz_transform_point_xy(x, y, ctm); }
};
void WalkMove(fz_context*, void* arg, float x, float y) {
  auto* k = static_cast<PathSink*>(arg);
  fz_point p = k->At(x, y);
  k->path->MoveTo(p.x, p.y);
}
void WalkLine(fz_context*, void* arg, float x, float y) {
  auto* k = static_cast<PathSink*>(arg);
  fz_point p = k->At(x, y);
  k->path->LineTo(p.x, p.y);
}
void WalkCurve(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
  auto* k = static_cast<PathSink*>(arg);
  fz_point a = k->At(x1, y1), b = k->At(x2, y2), c = k->At(x3, y3);
  k->path->CurveTo(a.x, a.y, b.x, b.y, c.x, c.y);
}
void WalkClose(fz_context*, void* arg) {
  static_cast<PathSink*>(arg)->path->Close();
}
const fz_path_walker kWalker = {WalkMove, WalkLine, WalkCurve, WalkClose,
                                nullptr,  nullptr,  nullptr,   nullptr};

PagePath DevicePath(fz_context* ctx, const fz_path* path, fz_matrix ctm) {
  PagePath out;
  PathSink sink{&out, ctm};
  fz_walk_path(ctx, path, &kWalker, &sink);
  return out;
}

// Renders the page's appearance in `area` (device pixels, within the
// clip) into an image: whatever was drawn there before is covered by the
// same picture, and what comes later draws over it again.
void Flatten(fz_context* ctx, RoadState& s, fz_rect area) {
  const fz_irect box =
      fz_intersect_irect(fz_round_rect(fz_intersect_rect(area, ClipArea(s))), s.pageArea);
  if (fz_is_empty_irect(box)) {
    return;
  }
  fz_pixmap* pix = nullptr;
  Fault fault;
  if (!DrawBand(ctx, s.list, s.pageCtm, box, nullptr, &pix, &fault)) {
    s.failure = "an area the printer cannot draw as shapes could not be rendered";
    return;
  }
  PageImage image;
  image.width = box.x1 - box.x0;
  image.height = box.y1 - box.y0;
  image.rgb.resize(size_t(image.width) * image.height * 3);
  const unsigned char* from = fz_pixmap_samples(ctx, pix);
  const size_t stride = size_t(fz_pixmap_stride(ctx, pix));
  for (int row = 0; row < image.height; ++row) {
    std::memcpy(&image.rgb[size_t(row) * image.width * 3], from + row * stride,
                size_t(image.width) * 3);
  }
  fz_drop_pixmap(ctx, pix);
  s.out->Image(image, box.x0, box.y0, box.x1, box.y1);
}

// A scope flattened whole: drawn as one image now, its contents skipped.
void FlattenScope(fz_context* ctx, RoadState& s, fz_rect area) {
  Flatten(ctx, s, area);
  s.skip = 1;
}

void RoadFillPath(fz_context* ctx,
                  fz_device* dev,
                  const fz_path* path,
                  int evenOdd,
                  fz_matrix ctm,
                  fz_colorspace* cs,
                  const float* color,
                  float alpha,
                  fz_color_params params) {
  RoadState& s = StateOf(dev);
  if (s.skip > 0) {
    return;
  }
  if (alpha < 1) {
    Flatten(ctx, s, fz_bound_path(ctx, path, nullptr, ctm));
    return;
  }
  s.out->FillPath(DevicePath(ctx, path, ctm), evenOdd != 0, ToRgb(ctx, cs, color, params));
}

void RoadStrokePath(fz_context* ctx,
                    fz_device* dev,
                    const fz_path* path,
                    const fz_stroke_state* stroke,
                    fz_matrix ctm,
                    fz_colorspace* cs,
                    const float* color,
                    float alpha,
                    fz_color_params params) {
  RoadState& s = StateOf(dev);
  if (s.skip > 0) {
    return;
  }
  // Different caps at the two ends or the dash ends cannot be said to GDI.
  if (alpha < 1 || stroke->start_cap != stroke->end_cap ||
      (stroke->dash_len > 0 && stroke->dash_cap != stroke->start_cap)) {
    Flatten(ctx, s, fz_bound_path(ctx, path, stroke, ctm));
    return;
  }
  const double scale = fz_matrix_expansion(ctm);
  PageStroke ps;
  ps.width = stroke->linewidth * scale;
  ps.cap = stroke->start_cap == FZ_LINECAP_ROUND    ? LineCap::kRound
           : stroke->start_cap == FZ_LINECAP_SQUARE ? LineCap::kSquare
                                                    : LineCap::kButt;
  ps.join = stroke->linejoin == FZ_LINEJOIN_ROUND   ? LineJoin::kRound
            : stroke->linejoin == FZ_LINEJOIN_BEVEL ? LineJoin::kBevel
                                                    : LineJoin::kMiter;
  ps.miterLimit = stroke->miterlimit;
  for (int i = 0; i < stroke->dash_len; ++i) {
    ps.dashes.push_back(stroke->dash_list[i] * scale);
  }
  s.out->StrokePath(DevicePath(ctx, path, ctm), ps, ToRgb(ctx, cs, color, params));
}

void RoadClipPath(fz_context* ctx,
                  fz_device* dev,
                  const fz_path* path,
                  int evenOdd,
                  fz_matrix ctm,
                  fz_rect scissor) {
  RoadState& s = StateOf(dev);
  if (s.skip > 0) {
    ++s.skip;
    return;
  }
  const fz_rect area = fz_intersect_rect(
      fz_intersect_rect(fz_bound_path(ctx, path, nullptr, ctm), scissor), ClipArea(s));
  s.out->PushClip(DevicePath(ctx, path, ctm), evenOdd != 0);
  s.scopes.push_back({true, area});
}

// Clips GDI cannot say (a stroke's outline, text, an image mask) flatten
// everything they clip.
void RoadClipStrokePath(fz_context* ctx,
                        fz_device* dev,
                        const fz_path*,
                        const fz_stroke_state*,
                        fz_matrix,
                        fz_rect scissor) {
  RoadState& s = StateOf(dev);
  if (s.skip > 0) {
    ++s.skip;
    return;
  }
  FlattenScope(ctx, s, scissor);
}
void RoadClipText(fz_context* ctx, fz_device* dev, const fz_text*, fz_matrix, fz_rect scissor) {
  RoadClipStrokePath(ctx, dev, nullptr, nullptr, fz_identity, scissor);
}
void RoadClipStrokeText(fz_context* ctx,
                        fz_device* dev,
                        const fz_text*,
                        const fz_stroke_state*,
                        fz_matrix,
                        fz_rect scissor) {
  RoadClipStrokePath(ctx, dev, nullptr, nullptr, fz_identity, scissor);
}
void RoadClipImageMask(fz_context* ctx, fz_device* dev, fz_image*, fz_matrix, fz_rect scissor) {
  RoadClipStrokePath(ctx, dev, nullptr, nullptr, fz_identity, scissor);
}

void RoadPopClip(fz_context*, fz_device* dev) {
  RoadState& s = StateOf(dev);
  if (s.skip > 0) {
    --s.skip;
    return;
  }
  if (s.scopes.empty()) {
    return;
  }
  const bool pushed = s.scopes.back().pushedClip;
  s.scopes.pop_back();
  if (pushed) {
    s.out->PopClip();
  }
}

// The glyph's outline placed by `trm`, or null when it has none.
fz_path* GlyphOutline(fz_context* ctx, fz_font* font, int gid, fz_matrix trm) {
  fz_path* outline = nullptr;
  fz_var(outline);
  fz_try(ctx) {
    outline = fz_outline_glyph(ctx, font, gid, trm);
  }
  fz_catch(ctx) {
    outline = nullptr;
  }
  return outline;
}

// The image decoded for the placement `ctm`, as RGB without alpha; null
// when it cannot be decoded.
fz_pixmap* RgbPixmap(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_color_params params) {
  fz_pixmap* pix = nullptr;
  fz_pixmap* rgb = nullptr;
  fz_var(pix);
  fz_var(rgb);
  fz_try(ctx) {
    int w = 0, h = 0;
    pix = fz_get_pixmap_from_image(ctx, image, nullptr, &ctm, &w, &h);
    if (pix->alpha || pix->n != 3 ||
        fz_colorspace_type(ctx, pix->colorspace) != FZ_COLORSPACE_RGB) {
      rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, params, 0);
    } else {
      rgb = fz_keep_pixmap(ctx, pix);
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, rgb);
    rgb = nullptr;
  }
  if (rgb != nullptr && rgb->n != 3) {
    fz_drop_pixmap(ctx, rgb);
    rgb = nullptr;
  }
  return rgb;
}

// Glyphs as their outlines, filled.
void RoadFillText(fz_context* ctx,
                  fz_device* dev,
                  const fz_text* text,
                  fz_matrix ctm,
                  fz_colorspace* cs,
                  const float* color,
                  float alpha,
                  fz_color_params params) {
  RoadState& s = StateOf(dev);
  if (s.skip > 0) {
    return;
  }
  if (alpha < 1) {
    Flatten(ctx, s, fz_bound_text(ctx, text, nullptr, ctm));
    return;
  }
  const PageColor rgb = ToRgb(ctx, cs, color, params);
  for (const fz_text_span* span = text->head; span != nullptr; span = span->next) {
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item& item = span->items[i];
      if (item.gid < 0) {
        continue;
      }
      fz_matrix trm = span->trm;
      trm.e = item.x;
      trm.f = item.y;
      fz_path* outline = GlyphOutline(ctx, span->font, item.gid, fz_concat(trm, ctm));
      if (outline == nullptr) {
        // A glyph with no outline (a bitmap or Type 3 glyph): its picture.
        Flatten(ctx, s, fz_transform_rect(fz_bound_glyph(ctx, span->font, item.gid, trm), ctm));
        continue;
      }
      s.out->FillPath(DevicePath(ctx, outline, fz_identity), false, rgb);
      fz_drop_path(ctx, outline);
    }
  }
}

void RoadStrokeText(fz_context* ctx,
                    fz_device* dev,
                    const fz_text* text,
                    const fz_stroke_state* stroke,
                    fz_matrix ctm,
                    fz_colorspace*,
                    const float*,
                    float,
                    fz_color_params) {
  RoadState& s = StateOf(dev);
  if (s.skip == 0) {
    Flatten(ctx, s, fz_bound_text(ctx, text, stroke, ctm));
  }
}

void RoadFillShade(fz_context* ctx,
                   fz_device* dev,
                   fz_shade* shade,
                   fz_matrix ctm,
                   float,
                   fz_color_params) {
  RoadState& s = StateOf(dev);
  if (s.skip == 0) {
    Flatten(ctx, s, fz_bound_shade(ctx, shade, ctm));
  }
}

// An image whose unit square the transform keeps upright (scaled, perhaps
// mirrored) is stretched over its rectangle; any other image, one with a
// mask or transparency, is flattened.
void RoadFillImage(fz_context* ctx,
                   fz_device* dev,
                   fz_image* image,
                   fz_matrix ctm,
                   float alpha,
                   fz_color_params params) {
  RoadState& s = StateOf(dev);
  if (s.skip > 0) {
    return;
  }
  const fz_rect bounds = fz_transform_rect(fz_unit_rect, ctm);
  const bool upright = ctm.b == 0 && ctm.c == 0 && ctm.a > 0 && ctm.d > 0;
  if (alpha < 1 || !upright || image->mask != nullptr || image->imagemask) {
    Flatten(ctx, s, bounds);
    return;
  }
  fz_pixmap* rgb = RgbPixmap(ctx, image, ctm, params);
  if (rgb == nullptr) {
    Flatten(ctx, s, bounds);
    return;
  }
  PageImage out;
  out.width = rgb->w;
  out.height = rgb->h;
  out.rgb.resize(size_t(out.width) * out.height * 3);
  for (int row = 0; row < out.height; ++row) {
    std::memcpy(&out.rgb[size_t(row) * out.width * 3], rgb->samples + size_t(row) * rgb->stride,
                size_t(out.width) * 3);
  }
  fz_drop_pixmap(ctx, rgb);
  const fz_irect at = fz_round_rect(bounds);
  if (!fz_is_empty_irect(at)) {
    s.out->Image(out, at.x0, at.y0, at.x1, at.y1);
  }
}

void RoadFillImageMask(fz_context* ctx,
                       fz_device* dev,
                       fz_image*,
                       fz_matrix ctm,
                       fz_colorspace*,
                       const float*,
                       float,
                       fz_color_params) {
  RoadState& s = StateOf(dev);
  if (s.skip == 0) {
    Flatten(ctx, s, fz_transform_rect(fz_unit_rect, ctm));
  }
}

void RoadBeginMask(fz_context* ctx,
                   fz_device* dev,
                   fz_rect area,
                   int,
                   fz_colorspace*,
                   const float*,
                   fz_color_params) {
  RoadState& s = StateOf(dev);
  if (s.skip > 0) {
    ++s.skip;  // closed by the pop_clip after the masked drawing
    return;
  }
  FlattenScope(ctx, s, area);
}
void RoadEndMask(fz_context*, fz_device*) {}

void RoadBeginGroup(fz_context* ctx,
                    fz_device* dev,
                    fz_rect area,
                    fz_colorspace*,
                    int,
                    int,
                    int blendmode,
                    float alpha) {
  RoadState& s = StateOf(dev);
  if (s.skip > 0) {
    ++s.skip;
    return;
  }
  if (blendmode != FZ_BLEND_NORMAL || alpha < 1) {
    FlattenScope(ctx, s, area);
    return;
  }
  s.scopes.push_back({false, ClipArea(s)});  // an opaque group draws as its contents
}
void RoadEndGroup(fz_context*, fz_device* dev) {
  RoadPopClip(nullptr, dev);
}

int RoadBeginTile(fz_context* ctx,
                  fz_device* dev,
                  fz_rect area,
                  fz_rect,
                  float,
                  float,
                  fz_matrix,
                  int) {
  RoadState& s = StateOf(dev);
  if (s.skip > 0) {
    ++s.skip;
    return 0;
  }
  FlattenScope(ctx, s, area);
  return 0;
}
void RoadEndTile(fz_context*, fz_device* dev) {
  RoadPopClip(nullptr, dev);
}

fz_device* NewRoadDevice(fz_context* ctx, RoadState* state) {
  RoadDevice* dev = fz_new_derived_device(ctx, RoadDevice);
  dev->state = state;
  dev->super.fill_path = RoadFillPath;
  dev->super.stroke_path = RoadStrokePath;
  dev->super.clip_path = RoadClipPath;
  dev->super.clip_stroke_path = RoadClipStrokePath;
  dev->super.fill_text = RoadFillText;
  dev->super.stroke_text = RoadStrokeText;
  dev->super.clip_text = RoadClipText;
  dev->super.clip_stroke_text = RoadClipStrokeText;
  dev->super.fill_shade = RoadFillShade;
  dev->super.fill_image = RoadFillImage;
  dev->super.fill_image_mask = RoadFillImageMask;
  dev->super.clip_image_mask = RoadClipImageMask;
  dev->super.pop_clip = RoadPopClip;
  dev->super.begin_mask = RoadBeginMask;
  dev->super.end_mask = RoadEndMask;
  dev->super.begin_group = RoadBeginGroup;
  dev->super.end_group = RoadEndGroup;
  dev->super.begin_tile = RoadBeginTile;
  dev->super.end_tile = RoadEndTile;
  return &dev->super;
}

// Runs the list through the drawing device.
bool RunRoad(fz_context* ctx, RoadState* state, fz_matrix ctm, Fault* fault) {
  fz_device* dev = nullptr;
  bool ok = true;
  fz_var(dev);
  fz_var(ok);
  fz_try(ctx) {
    dev = NewRoadDevice(ctx, state);
    fz_run_display_list(ctx, state->list, dev, ctm, fz_rect_from_irect(state->pageArea), nullptr);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
  }
  fz_catch(ctx) {
    ok = false;
    Catch(ctx, fault);
  }
  return ok;
}

// A PdfSource is used from one thread at a time: its context has no locks.
class MupdfSource : public PdfSource {
 public:
  MupdfSource(fz_context* ctx, pdf_document* doc, int pages)
      : ctx_(ctx), doc_(doc), bounds_(static_cast<size_t>(pages)) {}

  ~MupdfSource() override {
    fz_drop_display_list(ctx_, list_);
    pdf_drop_document(ctx_, doc_);
    fz_drop_context(ctx_);
  }

  MupdfSource(const MupdfSource&) = delete;
  MupdfSource& operator=(const MupdfSource&) = delete;

  int PageCount() const override { return static_cast<int>(bounds_.size()); }

  bool PageSize(int index, double* widthPt, double* heightPt) const override {
    const fz_rect* box = Bounds(index, nullptr);
    if (box == nullptr) {
      return false;
    }
    *widthPt = box->x1 - box->x0;
    *heightPt = box->y1 - box->y0;
    return *widthPt > 0 && *heightPt > 0;
  }

  bool RenderBand(int index,
                  double xDpi,
                  double yDpi,
                  int x,
                  int y,
                  int width,
                  int height,
                  uint8_t* rows,
                  size_t stride,
                  std::string* error) const override {
    const std::string where = "page " + std::to_string(index + 1);
    if (index < 0 || index >= PageCount()) {
      *error =
          where + " does not exist (the document has " + std::to_string(PageCount()) + " pages)";
      return false;
    }
    constexpr int kMax = std::numeric_limits<int>::max();
    if (!(xDpi > 0) || !(yDpi > 0) || !std::isfinite(xDpi) || !std::isfinite(yDpi) || width <= 0 ||
        height <= 0 || x < 0 || y < 0 || x > kMax - width || y > kMax - height ||
        stride < size_t(width) * 3) {
      *error = where + ": the band to render is out of range";
      return false;
    }
    if (!Load(index, error)) {
      return false;
    }
    const fz_rect& box = bounds_[index].value();
    // The page's top-left corner at the origin, scaled to the resolution.
    fz_matrix ctm =
        fz_concat(fz_translate(-box.x0, -box.y0), fz_scale(float(xDpi / 72.0), float(yDpi / 72.0)));
    fz_irect area = {x, y, x + width, y + height};
    const size_t packed = size_t(width) * 3;
    const bool direct = stride == packed;
    fz_pixmap* pix = nullptr;
    Fault fault;
    if (!DrawBand(ctx_, list_, ctm, area, direct ? rows : nullptr, &pix, &fault)) {
      *error = where + " cannot be rendered (" + OneLine(fault.text) + ")";
      return false;
    }
    if (!direct) {
      const unsigned char* from = fz_pixmap_samples(ctx_, pix);
      const size_t fromStride = size_t(fz_pixmap_stride(ctx_, pix));
      for (int row = 0; row < height; ++row) {
        std::memcpy(rows + size_t(row) * stride, from + size_t(row) * fromStride, packed);
      }
      fz_drop_pixmap(ctx_, pix);
    }
    return true;
  }

  bool DrawPage(int index,
                double xDpi,
                double yDpi,
                double x,
                double y,
                PageDrawing* drawing,
                std::string* error) const override {
    const std::string where = "page " + std::to_string(index + 1);
    if (index < 0 || index >= PageCount() || !(xDpi > 0) || !(yDpi > 0) || !std::isfinite(x) ||
        !std::isfinite(y)) {
      *error = where + ": nothing to draw";
      return false;
    }
    if (!Load(index, error)) {
      return false;
    }
    const fz_rect& box = bounds_[index].value();
    RoadState state;
    state.out = drawing;
    state.list = list_;
    state.pageCtm = fz_concat(
        fz_concat(fz_translate(-box.x0, -box.y0), fz_scale(float(xDpi / 72.0), float(yDpi / 72.0))),
        fz_translate(float(x), float(y)));
    state.pageArea = fz_round_rect(fz_transform_rect(box, state.pageCtm));
    Fault fault;
    const bool ran = RunRoad(ctx_, &state, state.pageCtm, &fault);
    // Clips the page left open are closed, so the drawing is balanced.
    for (auto it = state.scopes.rbegin(); it != state.scopes.rend(); ++it) {
      if (it->pushedClip) {
        drawing->PopClip();
      }
    }
    if (!ran) {
      *error = where + " cannot be drawn (" + OneLine(fault.text) + ")";
      return false;
    }
    if (state.failure != nullptr) {
      *error = where + ": " + state.failure;
      return false;
    }
    return true;
  }

 private:
  fz_document* Doc() const { return &doc_->super; }

  // The page's box, read once; null (with `error` when given) if it cannot
  // be read or the page does not exist.
  const fz_rect* Bounds(int index, std::string* error) const {
    if (index < 0 || index >= PageCount()) {
      if (error != nullptr) {
        *error = "page " + std::to_string(index + 1) + " does not exist";
      }
      return nullptr;
    }
    if (!bounds_[index]) {
      fz_rect box;
      Fault fault;
      if (!PageBounds(ctx_, Doc(), index, &box, &fault)) {
        if (error != nullptr) {
          *error =
              "page " + std::to_string(index + 1) + " cannot be read (" + OneLine(fault.text) + ")";
        }
        return nullptr;
      }
      bounds_[index] = box;
    }
    return &*bounds_[index];
  }

  // Makes `list_` the display list of page `index`, replacing the previous
  // page's.
  bool Load(int index, std::string* error) const {
    if (list_ != nullptr && listPage_ == index) {
      return true;
    }
    fz_drop_display_list(ctx_, list_);
    list_ = nullptr;
    listPage_ = -1;
    fz_rect box;
    Fault fault;
    list_ = NewPageList(ctx_, Doc(), index, &box, &fault);
    if (list_ == nullptr) {
      *error =
          "page " + std::to_string(index + 1) + " cannot be read (" + OneLine(fault.text) + ")";
      return false;
    }
    bounds_[index] = box;
    listPage_ = index;
    return true;
  }

  fz_context* ctx_;
  pdf_document* doc_;
  mutable std::vector<std::optional<fz_rect>> bounds_;
  mutable fz_display_list* list_ = nullptr;
  mutable int listPage_ = -1;
};

}  // namespace

std::unique_ptr<PdfSource> PdfSource::Open(const std::string& path, std::string* error) {
  // A missing or unreadable file is named as such rather than as damaged.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx == nullptr) {
    *error = path + ": out of memory";
    return nullptr;
  }
  fz_set_error_callback(ctx, Quiet, nullptr);
  fz_set_warning_callback(ctx, Quiet, nullptr);
  // Full anti-aliasing for shapes and text.
  fz_set_aa_level(ctx, 8);
  pdf_document* doc = nullptr;
  int pages = 0;
  bool repaired = false;
  Fault fault;
  switch (OpenDocument(ctx, path.c_str(), &doc, &pages, &repaired, &fault)) {
    case OpenResult::kOk:
      return std::make_unique<MupdfSource>(ctx, doc, pages);
    case OpenResult::kNeedsPassword:
      *error = path + ": the PDF document is encrypted and needs a password";
      break;
    case OpenResult::kNoPages:
      *error = repaired ? path + ": the PDF document is damaged and cannot be read"
                        : path + ": the PDF document has no pages";
      break;
    case OpenResult::kFailed:
      *error =
          path + ": the PDF document is damaged and cannot be read (" + OneLine(fault.text) + ")";
      break;
  }
  fz_drop_context(ctx);
  return nullptr;
}

}  // namespace xlprint
