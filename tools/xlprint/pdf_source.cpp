// PdfSource on the poppler rasteriser.
#include "pdf_source.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <mutex>
#include <vector>

namespace xlprint {
namespace {

// The rasteriser's own complaints about damaged files would interleave with
// the tool's messages; the tool reports failures itself.
void Quiet(const std::string&, void*) {}

class PopplerSource : public PdfSource {
 public:
  explicit PopplerSource(std::unique_ptr<poppler::document> doc) : doc_(std::move(doc)) {
    pages_.resize(static_cast<size_t>(doc_->pages()));
  }

  int PageCount() const override { return static_cast<int>(pages_.size()); }

  bool PageSize(int index, double* widthPt, double* heightPt) const override {
    const poppler::page* p = Page(index);
    if (p == nullptr) {
      return false;
    }
    poppler::rectf box = p->page_rect(poppler::crop_box);
    bool turned =
        p->orientation() == poppler::page::landscape || p->orientation() == poppler::page::seascape;
    *widthPt = turned ? box.height() : box.width();
    *heightPt = turned ? box.width() : box.height();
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
    const poppler::page* p = Page(index);
    if (p == nullptr) {
      *error = "page " + std::to_string(index + 1) + " cannot be read";
      return false;
    }
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    renderer.set_paper_color(0xFFFFFFFF);
    // Three bytes a pixel, blue first.
    renderer.set_image_format(poppler::image::format_bgr24);
    poppler::image image = renderer.render_page(p, xDpi, yDpi, x, y, width, height);
    if (!image.is_valid() || image.width() < width || image.height() < height ||
        image.format() != poppler::image::format_bgr24 || image.bytes_per_row() < width * 3) {
      *error = "page " + std::to_string(index + 1) + " cannot be rendered";
      return false;
    }
    const char* data = image.const_data();
    for (int row = 0; row < height; ++row) {
      const uint8_t* from =
          reinterpret_cast<const uint8_t*>(data) + size_t(row) * size_t(image.bytes_per_row());
      uint8_t* to = rows + size_t(row) * stride;
      for (int i = 0; i < width; ++i, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
    }
    return true;
  }

 private:
  const poppler::page* Page(int index) const {
    if (index < 0 || index >= PageCount()) {
      return nullptr;
    }
    if (!pages_[index]) {
      pages_[index].reset(doc_->create_page(index));
    }
    return pages_[index].get();
  }

  std::unique_ptr<poppler::document> doc_;
  mutable std::vector<std::unique_ptr<poppler::page>> pages_;
};

}  // namespace

std::unique_ptr<PdfSource> PdfSource::Open(const std::string& path, std::string* error) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(Quiet, nullptr); });
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) {
    *error = path + ": the PDF document is damaged and cannot be read";
    return nullptr;
  }
  if (doc->is_locked()) {
    *error = path + ": the PDF document is encrypted and needs a password";
    return nullptr;
  }
  if (doc->pages() <= 0) {
    *error = path + ": the PDF document has no pages";
    return nullptr;
  }
  return std::make_unique<PopplerSource>(std::move(doc));
}

}  // namespace xlprint
