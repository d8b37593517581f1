// End to end: the built xlprint prints the sample brochure through the driver,
// xlinspect checks the job and draws its pages, and each drawing is held
// against the same page rendered straight from the PDF. A socket printer on a
// loopback listener receives exactly the bytes a FILE: port writes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Child {
  int status = -1;
  std::string out;  // standard output and error together
};

// Runs a program with its arguments (no shell), with a fixed local time so
// that two runs make the same job.
Child RunProgram(const std::vector<std::string>& args, const fs::path& log) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    setenv("XL_LOCAL_TIME", "2026-03-04 05:06:07", 1);
    std::vector<char*> argv;
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Child c;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    c.status = WEXITSTATUS(status);
  }
  c.out = ReadAll(log);
  return c;
}

// ---------------------------------------------------------------- images

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

Image ReadPng(const fs::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image img;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    return img;
  }
  png.format = PNG_FORMAT_RGB;
  img.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, img.rgb.data(), 0, nullptr)) {
    png_image_free(&png);
    return {};
  }
  img.width = static_cast<int>(png.width);
  img.height = static_cast<int>(png.height);
  return img;
}

Image RenderPdfPage(const fs::path& pdf, int page, double dpi) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
  Image img;
  if (!doc || page >= doc->pages()) {
    return img;
  }
  std::unique_ptr<poppler::page> p(doc->create_page(page));
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_rgb24);
  poppler::image out = renderer.render_page(p.get(), dpi, dpi);
  if (!out.is_valid()) {
    return img;
  }
  img.width = out.width();
  img.height = out.height();
  img.rgb.resize(static_cast<std::size_t>(img.width) * img.height * 3);
  for (int y = 0; y < img.height; ++y) {
    const char* row = out.const_data() + static_cast<std::size_t>(y) * out.bytes_per_row();
    std::copy(row, row + img.width * 3,
              img.rgb.begin() + static_cast<std::ptrdiff_t>(y) * img.width * 3);
  }
  return img;
}

// Grey levels averaged over cells of `cell` x `cell` pixels: the halftone
// screen of the preview disappears, the picture stays.
struct Grey {
  int width = 0;
  int height = 0;
  std::vector<float> v;
  float at(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x]; }
};

// Grey levels (channel -1) or one of red, green and blue (0, 1, 2).
Grey Cells(const Image& img, int cell, int channel = -1) {
  Grey g;
  g.width = img.width / cell;
  g.height = img.height / cell;
  g.v.assign(static_cast<std::size_t>(g.width) * g.height, 0.0f);
  for (int y = 0; y < g.height * cell; ++y) {
    for (int x = 0; x < g.width * cell; ++x) {
      const std::uint8_t* p = img.at(x, y);
      g.v[static_cast<std::size_t>(y / cell) * g.width + x / cell] +=
          channel < 0 ? 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] : float(p[channel]);
    }
  }
  for (float& f : g.v) {
    f /= static_cast<float>(cell * cell);
  }
  return g;
}

struct Box {
  int x0, y0, x1, y1;  // inclusive
  bool empty() const { return x1 < x0; }
};

// The extent of what is printed: cells clearly darker than paper.
Box InkBox(const Grey& g) {
  Box b{g.width, g.height, -1, -1};
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      if (g.at(x, y) < 235.0f) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
    }
  }
  return b;
}

struct Comparison {
  double scale_x = 0;
  double scale_y = 0;
  double contrast = 0;    // the printed range from paper to the page's darkest tone, as a
                          // share of the same range in the reference
  double mean = 0;        // mean over cells of |preview - tone(reference)|, in grey levels
  double share_over = 0;  // share of cells that differ by more than kCellBound
  std::string describe() const {
    return "scale " + std::to_string(scale_x) + " x " + std::to_string(scale_y) + ", contrast " +
           std::to_string(contrast) + ", mean cell difference " + std::to_string(mean) +
           ", cells over the bound " + std::to_string(share_over * 100) + " %";
  }
  bool Passes() const;
};

// Loose tolerances: the preview is halftoned and its colours come back from
// the printer's four inks, so only the picture at 8 x 8 pixel cells (at
// 150 dpi, about 1.4 mm) is compared, in grey levels of 0..255. The printer's
// tone reproduction (its colour tables and curves make a mid grey lighter or
// darker than the screen's) is not the subject here: the preview's tones are
// compared through the page's own tone curve, fitted from the page, which
// must still span most of the page's range from paper to its darkest tone.
constexpr int kCell = 8;
constexpr double kMinContrast = 0.5;      // share of the reference's range printed
constexpr double kMeanBound = 12.0;       // mean over the page
constexpr double kCellBound = 48.0;       // one cell
constexpr double kShareOverBound = 0.03;  // at most 3 % of the cells beyond it

bool Comparison::Passes() const {
  return contrast >= kMinContrast && mean < kMeanBound && share_over < kShareOverBound;
}

// The preview's tone for each reference tone, in bins of 16 grey levels: the
// median of the preview cells whose reference lies in the bin, made
// non-increasing toward the dark end; bins with too few cells take their
// lighter neighbour's value.
struct ToneCurve {
  static constexpr int kBins = 16;
  float tone[kBins];
  float at(float ref) const {
    float pos = std::clamp(ref / 16.0f - 0.5f, 0.0f, kBins - 1.0f);
    int i = std::min(static_cast<int>(pos), kBins - 2);
    float t = pos - i;
    return tone[i] * (1 - t) + tone[i + 1] * t;
  }
};

ToneCurve FitTone(const std::vector<std::pair<float, float>>& cells, double* contrast) {
  std::vector<float> bins[ToneCurve::kBins];
  for (const auto& [ref, prev] : cells) {
    bins[std::clamp(static_cast<int>(ref / 16.0f), 0, ToneCurve::kBins - 1)].push_back(prev);
  }
  ToneCurve curve;
  float lighter = 255.0f;
  int darkest = ToneCurve::kBins - 1;
  for (int b = ToneCurve::kBins - 1; b >= 0; --b) {
    std::vector<float>& v = bins[b];
    if (v.size() >= 20) {
      std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
      lighter = std::min(lighter, v[v.size() / 2]);
      darkest = b;
    }
    curve.tone[b] = lighter;
  }
  const double span = 255.0 - (darkest * 16 + 8);
  *contrast = span > 0 ? (curve.tone[ToneCurve::kBins - 1] - curve.tone[darkest]) / span : 0;
  return curve;
}

// Places the reference on the preview where the printed picture lies (the
// driver's fit and centring are not assumed: the ink extents of both give the
// scale and offset, refined by a small search) and compares the cells.
Comparison Compare(const Image& preview, const Image& reference) {
  Grey p = Cells(preview, kCell);
  // The reference at the cell size of the preview, before placement, finely
  // enough sampled that the placement can be fitted to a fraction of a cell.
  const int fine = 2;
  Grey rf = Cells(reference, kCell / fine);
  Grey r = Cells(reference, kCell);
  Box pb = InkBox(p);
  Box rb = InkBox(r);
  Comparison c;
  if (pb.empty() || rb.empty()) {
    c.mean = 1e9;
    return c;
  }
  c.scale_x = double(pb.x1 - pb.x0 + 1) / (rb.x1 - rb.x0 + 1);
  c.scale_y = double(pb.y1 - pb.y0 + 1) / (rb.y1 - rb.y0 + 1);
  // Pairs of (reference, preview) values for every preview cell.
  auto pairs = [&](const Grey& p, const Grey& rf, double ox, double oy) {
    std::vector<std::pair<float, float>> out;
    out.reserve(static_cast<std::size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        // The preview cell's centre in reference fine cells.
        double fx = ((x + 0.5 - ox) / c.scale_x) * fine - 0.5;
        double fy = ((y + 0.5 - oy) / c.scale_y) * fine - 0.5;
        int ix = static_cast<int>(std::floor(fx));
        int iy = static_cast<int>(std::floor(fy));
        float ref = 255.0f;  // paper outside the page
        if (ix >= 0 && iy >= 0 && ix + 1 < rf.width && iy + 1 < rf.height) {
          double tx = fx - ix;
          double ty = fy - iy;
          ref =
              static_cast<float>((rf.at(ix, iy) * (1 - tx) + rf.at(ix + 1, iy) * tx) * (1 - ty) +
                                 (rf.at(ix, iy + 1) * (1 - tx) + rf.at(ix + 1, iy + 1) * tx) * ty);
        }
        out.emplace_back(ref, p.at(x, y));
      }
    }
    return out;
  };
  // The placement: the offset whose cells differ least, tones as they are.
  double best = 1e9;
  double best_ox = 0;
  double best_oy = 0;
  const double ox0 = pb.x0 - rb.x0 * c.scale_x;
  const double oy0 = pb.y0 - rb.y0 * c.scale_y;
  for (double dy = -1.0; dy <= 1.0; dy += 0.25) {
    for (double dx = -1.0; dx <= 1.0; dx += 0.25) {
      double sum = 0;
      auto cells = pairs(p, rf, ox0 + dx, oy0 + dy);
      for (const auto& [ref, prev] : cells) {
        sum += std::abs(prev - ref);
      }
      if (sum < best) {
        best = sum;
        best_ox = ox0 + dx;
        best_oy = oy0 + dy;
      }
    }
  }
  // The difference at that placement, through the page's tone curve, in grey
  // and in each of red, green and blue (so that swapped or lost colours show);
  // the worst of the four counts.
  c.contrast = 1e9;
  for (int channel = -1; channel < 3; ++channel) {
    auto cells = channel < 0 ? pairs(p, rf, best_ox, best_oy)
                             : pairs(Cells(preview, kCell, channel),
                                     Cells(reference, kCell / fine, channel), best_ox, best_oy);
    double contrast = 0;
    ToneCurve tone = FitTone(cells, &contrast);
    double sum = 0;
    int over = 0;
    for (const auto& [ref, prev] : cells) {
      double d = std::abs(prev - tone.at(ref));
      sum += d;
      over += d > kCellBound;
    }
    c.contrast = std::min(c.contrast, contrast);
    c.mean = std::max(c.mean, sum / cells.size());
    c.share_over = std::max(c.share_over, double(over) / cells.size());
  }
  return c;
}

// A page as a halftoning printer would show it: the picture scaled by `scale`
// about the centre of a sheet of the same size, its tones bent by `gamma` and
// its ink reduced to the share `ink`, each channel thresholded against an
// 8 x 8 ordered-dither matrix.
Image HalftonedPlacement(const Image& page,
                         double scale,
                         int shift_x,
                         int shift_y,
                         double gamma = 1.0,
                         double ink = 1.0) {
  static constexpr int kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  Image out;
  out.width = page.width;
  out.height = page.height;
  out.rgb.assign(page.rgb.size(), 255);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = static_cast<int>((x - shift_x - out.width / 2.0) / scale + page.width / 2.0);
      int sy = static_cast<int>((y - shift_y - out.height / 2.0) / scale + page.height / 2.0);
      if (sx < 0 || sy < 0 || sx >= page.width || sy >= page.height) {
        continue;
      }
      int threshold = kBayer[y % 8][x % 8] * 4 + 2;
      for (int c = 0; c < 3; ++c) {
        double v = 255.0 * std::pow(page.at(sx, sy)[c] / 255.0, gamma);
        v = 255.0 - ink * (255.0 - v);
        out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3 + c] = v > threshold ? 255 : 0;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------- fixture

class XlprintEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("XL_BIN_DIR");
    const char* src = std::getenv("XL_SOURCE_ROOT");
    ASSERT_NE(bin, nullptr);
    ASSERT_NE(src, nullptr);
    xlprint_ = fs::path(bin) / "xlprint";
    xlinspect_ = fs::path(bin) / "xlinspect";
    brochure_ = fs::path(src) / "examples" / "brochure.pdf";
    ASSERT_TRUE(fs::exists(xlprint_)) << xlprint_;
    ASSERT_TRUE(fs::exists(xlinspect_)) << xlinspect_;
    ASSERT_TRUE(fs::exists(brochure_)) << brochure_;
    std::string pattern = (fs::temp_directory_path() / "xlprint-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Child Xlprint(std::vector<std::string> args) {
    args.insert(args.begin(), {xlprint_.string(), "--machine", (dir_ / "machine").string()});
    return RunProgram(args, dir_ / "xlprint.log");
  }
  Child Xlinspect(std::vector<std::string> args) {
    args.insert(args.begin(), xlinspect_.string());
    return RunProgram(args, dir_ / "xlinspect.log");
  }

  fs::path xlprint_, xlinspect_, brochure_, dir_;
};

// Paper round the page's edge that no printer here prints on (the unprintable
// margin is about 4 mm): left white in both pictures before comparing them.
void WhitenBorder(Image& image, int pixels) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (x < pixels || y < pixels || x >= image.width - pixels || y >= image.height - pixels) {
        uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
        p[0] = p[1] = p[2] = 255;
      }
    }
  }
}

// The picture moved right and down by `by` pixels, paper coming in.
void ShiftDownRight(Image& image, int by) {
  if (by <= 0) {
    return;
  }
  for (int y = image.height - 1; y >= 0; --y) {
    for (int x = image.width - 1; x >= 0; --x) {
      uint8_t* to = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
      const bool inside = x >= by && y >= by;
      for (int c = 0; c < 3; ++c) {
        to[c] = inside ? image.at(x - by, y - by)[c] : 255;
      }
    }
  }
}

// The brochure is A4: on its own paper it prints at 100 %, each point where
// the document puts it; on Letter with --fit it is shrunk to the printable
// area, keeping its proportions.
TEST_F(XlprintEndToEnd, PrintedPagesLookLikeTheDocument) {
  struct Case {
    std::vector<std::string> options;
    double minScale, maxScale;
    bool actualSize;  // the unprintable margin is left out of the comparison
    int shift;        // 600-dpi dots the preview lies up and left of the paper's place
  };
  const Case cases[] = {
      {{}, 0.99, 1.01, true, 0},
      {{"--paper", "Letter", "--fit"}, 0.85, 0.95, false, 0},
      // The printer draws the shapes: paths, glyph outlines, images. A device
      // surface page sets no page origin: it lands the 100-dot margin up and
      // left of where a bitmap page does.
      {{"--graphics", "vector"}, 0.99, 1.01, true, 100},
  };
  const int dpi = 150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? std::string("own paper") : c.options[0] + " " + c.options[1]);
    const fs::path job = dir_ / "brochure.xl";
    std::vector<std::string> args = {"print", brochure_.string(), "--pages", "1-2", "-q",
                                     "-o",    job.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Child print = Xlprint(args);
    ASSERT_EQ(print.status, 0) << print.out;

    Child check = Xlinspect({job.string(), "--check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("OK, 2 pages"), std::string::npos) << check.out;

    Child png =
        Xlinspect({job.string(), "--png", (dir_ / "page").string(), "--dpi", std::to_string(dpi)});
    ASSERT_EQ(png.status, 0) << png.out;
    for (int page = 1; page <= 2; ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      Image preview = ReadPng(dir_ / ("page-" + std::to_string(page) + ".png"));
      Image reference = RenderPdfPage(brochure_, page - 1, dpi);
      ASSERT_GT(preview.width, 0);
      ASSERT_GT(reference.width, 0);
      if (c.actualSize) {
        // Same paper, same size: the previews are the paper, like the reference.
        EXPECT_NEAR(preview.width, reference.width, 2);
        EXPECT_NEAR(preview.height, reference.height, 2);
        ShiftDownRight(preview, c.shift * dpi / 600);
        const int margin = 6 * dpi * 10 / 254;  // 6 mm
        WhitenBorder(preview, margin);
        WhitenBorder(reference, margin);
      }
      Comparison cmp = Compare(preview, reference);
      EXPECT_NEAR(cmp.scale_x, cmp.scale_y, 0.02) << cmp.describe();
      EXPECT_GT(cmp.scale_x, c.minScale) << cmp.describe();
      EXPECT_LT(cmp.scale_x, c.maxScale) << cmp.describe();
      EXPECT_TRUE(cmp.Passes()) << cmp.describe();
    }
  }
}

// The measure itself: a halftoned, shrunk and shifted copy of a page passes,
// also with the tones of another printer; another page of the same document,
// the page printed with a fraction of the ink or with red and blue swapped
// does not.
TEST_F(XlprintEndToEnd, ComparisonTellsAPageFromAnother) {
  Image first = RenderPdfPage(brochure_, 0, 150);
  Image second = RenderPdfPage(brochure_, 1, 150);
  ASSERT_GT(first.width, 0);
  ASSERT_GT(second.width, 0);
  struct Case {
    const char* what;
    const Image& printed;
    double gamma, ink;
    bool swap_red_blue;
    bool passes;
  } cases[] = {
      {"the page", first, 1.0, 1.0, false, true},
      {"the page, darker mid-tones", first, 1.6, 1.0, false, true},
      {"the page, lighter mid-tones", first, 0.7, 1.0, false, true},
      {"the page with a third of the ink", first, 1.0, 0.33, false, false},
      {"the page with red and blue swapped", first, 1.0, 1.0, true, false},
      {"another page", second, 1.0, 1.0, false, false},
  };
  for (const Case& k : cases) {
    Image printed = HalftonedPlacement(k.printed, 0.95, 5, -3, k.gamma, k.ink);
    if (k.swap_red_blue) {
      for (std::size_t i = 0; i < printed.rgb.size(); i += 3) {
        std::swap(printed.rgb[i], printed.rgb[i + 2]);
      }
    }
    Comparison c = Compare(printed, first);
    EXPECT_EQ(c.Passes(), k.passes) << k.what << ": " << c.describe();
    if (k.passes) {
      EXPECT_NEAR(c.scale_x, 0.95, 0.02) << k.what << ": " << c.describe();
    }
  }
}

// A listener on a loopback port that keeps everything one connection sends.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 1) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) {
        return;
      }
      ++connections_;
      char buffer[65536];
      for (;;) {
        ssize_t n = recv(conn, buffer, sizeof buffer, 0);
        if (n <= 0) {
          break;
        }
        received_.append(buffer, static_cast<std::size_t>(n));
      }
      close(conn);
    });
  }
  ~Listener() { Stop(); }
  int port() const { return port_; }
  // Waits for the connection to end; what it sent.
  const std::string& Received() {
    Stop();
    return received_;
  }
  int connections() const { return connections_; }

 private:
  void Stop() {
    if (fd_ >= 0) {
      // Wakes a thread still waiting in accept.
      shutdown(fd_, SHUT_RDWR);
    }
    if (thread_.joinable()) {
      thread_.join();
    }
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  int fd_ = -1;
  int port_ = 0;
  int connections_ = 0;
  std::string received_;
  std::thread thread_;
};

TEST_F(XlprintEndToEnd, SocketPrinterReceivesTheSameBytesAsAFile) {
  const fs::path photo = brochure_.parent_path() / "photo.jpg";
  const std::vector<std::string> settings = {"--paper", "A4", "--copies", "2", "-q"};

  // One printer for both, so that nothing but the port differs: its own
  // socket port, and a file given with -o.
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  const std::string port = "socket://127.0.0.1:" + std::to_string(listener.port());
  Child install = Xlprint({"install", "--name", "Loopback", "--port", port});
  ASSERT_EQ(install.status, 0) << install.out;

  const fs::path job = dir_ / "photo.xl";
  std::vector<std::string> to_file = {"print",    photo.string(), "--printer",
                                      "Loopback", "-o",           job.string()};
  to_file.insert(to_file.end(), settings.begin(), settings.end());
  Child file = Xlprint(to_file);
  ASSERT_EQ(file.status, 0) << file.out;
  std::string expected = ReadAll(job);
  ASSERT_FALSE(expected.empty());

  std::vector<std::string> to_socket = {"print", photo.string(), "--printer", "Loopback"};
  to_socket.insert(to_socket.end(), settings.begin(), settings.end());
  Child sent = Xlprint(to_socket);
  ASSERT_EQ(sent.status, 0) << sent.out;

  const std::string& received = listener.Received();
  EXPECT_EQ(listener.connections(), 1);
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected)
      << "first difference at byte "
      << (std::mismatch(received.begin(), received.end(), expected.begin()).first -
          received.begin());
}

}  // namespace
