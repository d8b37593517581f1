// PDF rasterisers for xlprint, side by side: the brochure in examples/ rendered
// at 600 dpi into 24-bit RGB, each page whole and in bands of 512 rows, by each
// library that was found when the project was configured. Anti-aliasing is on
// for all of them, as xlprint renders.
//
// Every iteration opens the document and renders all its pages, so the time
// per page includes opening it (which matters for the library that starts an
// interpreter). The counters:
//   s_per_page  wall time per page
//   peak_MB     the peak resident size of a fresh process that renders the
//               document once the same way (this program run again with
//               --peak LIBRARY MODE), so the libraries do not share a heap.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if XL_HAVE_POPPLER
#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#endif
#if XL_HAVE_MUPDF
extern "C" {
#include <mupdf/fitz.h>
}
#endif
#if XL_HAVE_GS
#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>
#endif

namespace {

constexpr double kDpi = 600;
constexpr int kBandRows = 512;
// The committed brochure's page count, for the library whose interpreter does
// not hand the count back through its calling interface.
constexpr int kBrochurePages = 4;

std::string Brochure() {
  return std::string(XL_BENCH_SOURCE_ROOT) + "/examples/brochure.pdf";
}

// What a renderer hands back: rows of RGB, which the sink reads so that no
// library can skip work nobody looks at. With `keep_page` set it also keeps
// that page whole, for --dump.
struct Sink {
  std::uint64_t sum = 0;
  int keep_page = -1;
  int width = 0;
  std::vector<unsigned char> kept;

  void Rows(int page, const unsigned char* data, int w, int rows, std::size_t stride) {
    for (int r = 0; r < rows; r += 97) {
      sum += data[static_cast<std::size_t>(r) * stride + (r % w) * 3];
    }
    if (page == keep_page) {
      width = w;
      for (int r = 0; r < rows; ++r) {
        const unsigned char* row = data + static_cast<std::size_t>(r) * stride;
        kept.insert(kept.end(), row, row + static_cast<std::size_t>(w) * 3);
      }
    }
  }
};

// Renders every page of the document; returns the number of pages.
using RenderAll = std::function<int(const std::string& path, bool banded, Sink& sink)>;

#if XL_HAVE_POPPLER
int PopplerRender(const std::string& path, bool banded, Sink& sink) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) {
    throw std::runtime_error("poppler cannot open " + path);
  }
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_rgb24);
  int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    poppler::rectf box = page->page_rect();
    int width = static_cast<int>(box.width() * kDpi / 72 + 0.5);
    int height = static_cast<int>(box.height() * kDpi / 72 + 0.5);
    int step = banded ? kBandRows : height;
    for (int y = 0; y < height; y += step) {
      int rows = std::min(step, height - y);
      poppler::image image = renderer.render_page(page.get(), kDpi, kDpi, 0, y, width, rows);
      if (!image.is_valid()) {
        throw std::runtime_error("poppler cannot render page " + std::to_string(i + 1));
      }
      sink.Rows(i, reinterpret_cast<const unsigned char*>(image.const_data()), image.width(),
                image.height(), image.bytes_per_row());
    }
  }
  return pages;
}
#endif

#if XL_HAVE_MUPDF
// Whole pages straight from the page; bands from the page's display list,
// which is how the library is meant to be driven band by band.
int MupdfRender(const std::string& path, bool banded, Sink& sink) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx == nullptr) {
    throw std::runtime_error("mupdf: no context");
  }
  int pages = -1;
  fz_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    doc = fz_open_document(ctx, path.c_str());
    pages = fz_count_pages(ctx, doc);
    fz_matrix ctm = fz_scale(kDpi / 72, kDpi / 72);
    for (int i = 0; i < pages; ++i) {
      fz_page* page = fz_load_page(ctx, doc, i);
      if (!banded) {
        fz_pixmap* pix = fz_new_pixmap_from_page(ctx, page, ctm, fz_device_rgb(ctx), 0);
        sink.Rows(i, fz_pixmap_samples(ctx, pix), fz_pixmap_width(ctx, pix),
                  fz_pixmap_height(ctx, pix), fz_pixmap_stride(ctx, pix));
        fz_drop_pixmap(ctx, pix);
      } else {
        fz_display_list* list = fz_new_display_list_from_page(ctx, page);
        fz_irect whole = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), ctm));
        for (int y = whole.y0; y < whole.y1; y += kBandRows) {
          fz_irect band = {whole.x0, y, whole.x1, std::min(y + kBandRows, whole.y1)};
          fz_pixmap* pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), band, nullptr, 0);
          fz_clear_pixmap_with_value(ctx, pix, 0xFF);
          fz_device* dev = fz_new_draw_device(ctx, fz_identity, pix);
          fz_run_display_list(ctx, list, dev, ctm, fz_rect_from_irect(band), nullptr);
          fz_close_device(ctx, dev);
          fz_drop_device(ctx, dev);
          sink.Rows(i, fz_pixmap_samples(ctx, pix), fz_pixmap_width(ctx, pix),
                    fz_pixmap_height(ctx, pix), fz_pixmap_stride(ctx, pix));
          fz_drop_pixmap(ctx, pix);
        }
        fz_drop_display_list(ctx, list);
      }
      fz_drop_page(ctx, page);
    }
  }
  fz_always(ctx) {
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    pages = -1;
  }
  fz_drop_context(ctx);
  if (pages < 0) {
    throw std::runtime_error("mupdf cannot render " + path);
  }
  return pages;
}
#endif

#if XL_HAVE_GS
std::string gs_dump_path;

// The library's interpreter with its RGB raster device; the rows go to
// /dev/null, so the time is the rendering and a copy of each row. Whole pages
// are held in memory; bands go through the library's band list.
int GsRender(const std::string& path, bool banded, Sink& sink) {
  void* instance = nullptr;
  if (gsapi_new_instance(&instance, nullptr) < 0) {
    throw std::runtime_error("ghostscript: no instance");
  }
  std::vector<std::string> args = {
      "gs",
      "-q",
      "-dQUIET",
      "-dSAFER",
      "-dBATCH",
      "-dNOPAUSE",
      "-sDEVICE=ppmraw",
      "-r600",
      "-dTextAlphaBits=4",
      "-dGraphicsAlphaBits=4",
      "-sOutputFile=" + (sink.keep_page >= 0 ? gs_dump_path : std::string("/dev/null"))};
  if (sink.keep_page >= 0) {
    args.push_back("-dFirstPage=" + std::to_string(sink.keep_page + 1));
    args.push_back("-dLastPage=" + std::to_string(sink.keep_page + 1));
  }
  if (banded) {
    args.push_back("-dMaxBitmap=0");
    args.push_back("-dBandHeight=" + std::to_string(kBandRows));
  } else {
    args.push_back("-dMaxBitmap=2000000000");
  }
  args.push_back(path);
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  gsapi_set_arg_encoding(instance, GS_ARG_ENCODING_UTF8);
  int code = gsapi_init_with_args(instance, static_cast<int>(argv.size()), argv.data());
  int exit_code = gsapi_exit(instance);
  gsapi_delete_instance(instance);
  if ((code != 0 && code != gs_error_Quit) || exit_code != 0) {
    throw std::runtime_error("ghostscript cannot render " + path + " (" + std::to_string(code) +
                             ")");
  }
  unsigned char probe[3] = {};
  sink.Rows(-2, probe, 1, 1, 3);
  return kBrochurePages;
}
#endif

struct Candidate {
  const char* name;
  RenderAll render;
};

std::vector<Candidate> Candidates() {
  std::vector<Candidate> c;
#if XL_HAVE_POPPLER
  c.push_back({"poppler", PopplerRender});
#endif
#if XL_HAVE_MUPDF
  c.push_back({"mupdf", MupdfRender});
#endif
#if XL_HAVE_GS
  c.push_back({"ghostscript", GsRender});
#endif
  return c;
}

std::string self_path;

// Runs this program again to render the document once; the child's peak
// resident size in MB, or -1 when it failed.
double PeakMegabytes(const char* library, bool banded) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(self_path.c_str(), self_path.c_str(), "--peak", library, banded ? "band" : "page",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

void BM_Render(benchmark::State& state, Candidate candidate, bool banded) {
  const std::string path = Brochure();
  int pages = 0;
  Sink sink;
  for (auto _ : state) {
    try {
      pages = candidate.render(path, banded, sink);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  benchmark::DoNotOptimize(sink.sum);
  state.counters["s_per_page"] =
      benchmark::Counter(static_cast<double>(pages) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_MB"] = PeakMegabytes(candidate.name, banded);
}

}  // namespace

int main(int argc, char** argv) {
  self_path = "/proc/self/exe";
  char resolved[4096];
  ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n > 0) {
    resolved[n] = '\0';
    self_path = resolved;
  }
  // --dump LIBRARY MODE PAGE FILE.ppm: one page as the library renders it, to
  // check that the candidates (and their two modes) draw the same thing.
  if (argc == 6 && std::strcmp(argv[1], "--dump") == 0) {
    for (const Candidate& c : Candidates()) {
      if (c.name != std::string(argv[2])) {
        continue;
      }
      Sink sink;
      sink.keep_page = std::atoi(argv[4]) - 1;
#if XL_HAVE_GS
      gs_dump_path = argv[5];
      if (c.name == std::string("ghostscript")) {
        try {
          c.render(Brochure(), std::strcmp(argv[3], "band") == 0, sink);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s\n", e.what());
          return 1;
        }
        return 0;
      }
#endif
      try {
        c.render(Brochure(), std::strcmp(argv[3], "band") == 0, sink);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
      }
      FILE* f = std::fopen(argv[5], "wb");
      if (f == nullptr || sink.width == 0) {
        return 1;
      }
      std::fprintf(f, "P6\n%d %zu\n255\n", sink.width, sink.kept.size() / 3 / sink.width);
      std::fwrite(sink.kept.data(), 1, sink.kept.size(), f);
      return std::fclose(f) == 0 ? 0 : 1;
    }
    return 2;
  }
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
    for (const Candidate& c : Candidates()) {
      if (c.name == std::string(argv[2])) {
        Sink sink;
        try {
          c.render(Brochure(), std::strcmp(argv[3], "band") == 0, sink);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s\n", e.what());
          return 1;
        }
        return 0;
      }
    }
    return 2;
  }
  for (const Candidate& c : Candidates()) {
    for (bool banded : {false, true}) {
      std::string name = std::string("BM_Render/") + c.name + (banded ? "/bands512" : "/page");
      benchmark::RegisterBenchmark(name.c_str(), BM_Render, c, banded)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(2);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
