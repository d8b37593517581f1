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
