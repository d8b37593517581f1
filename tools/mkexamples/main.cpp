// mkexamples: makes the sample documents in examples/ — a four-page brochure
// (brochure.pdf: text, vector shapes, tints, gradients and a photograph) and
// the photograph itself (photo.jpg, and a smaller photo.png). Everything is
// drawn from code with fixed fonts from the system's font files and a fixed
// creation date, so that running it again gives the same bytes.
//
//   mkexamples DIR                  writes DIR/brochure.pdf, DIR/photo.jpg, DIR/photo.png
//   mkexamples --pages N FILE.pdf   a brochure of N pages (the four designs repeated)
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "photo.h"

namespace mkexamples {
namespace {

namespace fs = std::filesystem;

// Every error the tool reports is thrown as this type; main catches it as a std::exception, prints
// its message after the program name and exits with 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr double kPageWidth = 595.276;  // A4 in points
constexpr double kPageHeight = 841.89;
// The photograph's size in pixels; pages scale it by this 3:2 ratio, so on the cover it stands
// 595.276 * 800 / 1200 ≈ 396.85 points tall.
constexpr int kPhotoWidth = 1200;
constexpr int kPhotoHeight = 800;
// Passed to MakeLandscape with the size, as a constant, so every run asks for the same picture.
constexpr std::uint32_t kPhotoSeed = 5800;

// ---------------------------------------------------------------- fonts

// Fonts come from their files, not from a font-matching lookup, so that the
// document does not change with the fonts a machine happens to have.
class Fonts {
 public:
  // FreeType must start before any Load, because Load opens faces through library_; any failure
  // throws Failure.
  Fonts() {
    if (FT_Init_FreeType(&library_) != 0) {
      throw Failure("cannot start FreeType");
    }
    sans_ = Load("dejavu/DejaVuSans.ttf");
    bold_ = Load("dejavu/DejaVuSans-Bold.ttf");
    serif_ = Load("liberation2/LiberationSerif-Regular.ttf");
    italic_ = Load("liberation2/LiberationSerif-Italic.ttf");
  }
  // Cairo faces are destroyed before the FreeType faces they wrap, and the library last, because a
  // face cannot outlive the library that opened it.
  ~Fonts() {
    for (cairo_font_face_t* f : faces_) {
      cairo_font_face_destroy(f);
    }
    for (FT_Face f : ft_faces_) {
      FT_Done_Face(f);
    }
    FT_Done_FreeType(library_);
  }
  // Fonts owns raw FreeType and cairo handles, so a copy would free them twice.
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // These pointers are borrowed and stay valid only while this Fonts object lives.
  cairo_font_face_t* sans() const { return sans_; }
  cairo_font_face_t* bold() const { return bold_; }
  cairo_font_face_t* serif() const { return serif_; }
  cairo_font_face_t* italic() const { return italic_; }

 private:
  // Opens a font by its path under the system TrueType directory and records both handles for the
  // destructor; the error names the packages that provide the files.
  cairo_font_face_t* Load(const char* relative) {
    fs::path path = fs::path("/usr/share/fonts/truetype") / relative;
    FT_Face face = nullptr;
    if (FT_New_Face(library_, path.c_str(), 0, &face) != 0) {
      throw Failure("cannot open the font " + path.string() +
                    " (packages fonts-dejavu-core and fonts-liberation2)");
    }
    ft_faces_.push_back(face);
    // The 0 is the FreeType load flags passed through to cairo.
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    faces_.push_back(cf);
    return cf;
  }

  FT_Library library_ = nullptr;
  std::vector<FT_Face> ft_faces_;
  std::vector<cairo_font_face_t*> faces_;
  cairo_font_face_t* sans_ = nullptr;
  cairo_font_face_t* bold_ = nullptr;
  cairo_font_face_t* serif_ = nullptr;
  cairo_font_face_t* italic_ = nullptr;
};

// ---------------------------------------------------------------- images

std::vector<unsigned char> EncodeJpeg(const Rgb8Image& image, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer itself and updates buffer and size as it writes; it is
  // freed with std::free once copied out.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour space must be set before this call.
  jpeg_set_defaults(&cinfo);
  // TRUE limits the quantisation tables to baseline JPEG values.
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Computes Huffman tables for this image: a smaller file for an extra pass.
  cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  // Writes one scanline at a time from the packed RGB buffer, whose rows are width * 3 bytes with
  // no padding; the const_cast is only because libjpeg takes non-const row pointers.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(
        &image.rgb[static_cast<std::size_t>(cinfo.next_scanline) * image.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Copied into a vector so the caller owns the bytes and the malloc'd buffer can be released.
  std::vector<unsigned char> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Box filter: each output pixel is the rounded mean of a factor × factor block. Integer division
// drops leftover edge pixels: 1200 × 800 by 3 gives 400 × 266, losing the bottom 2 rows. factor
// must be at least 1.
Rgb8Image Downscale(const Rgb8Image& in, int factor) {
  Rgb8Image out;
  out.width = in.width / factor;
  out.height = in.height / factor;
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < factor; ++dy) {
          for (int dx = 0; dx < factor; ++dx) {
            sum +=
                in.rgb[((static_cast<std::size_t>(y) * factor + dy) * in.width + x * factor + dx) *
                           3 +
                       c];
          }
        }
        // Adding half the block size rounds to nearest: a block summing to 1000 over 9 pixels
        // gives (1000 + 4) / 9 = 111.
        out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3 + c] =
            static_cast<unsigned char>((sum + factor * factor / 2) / (factor * factor));
      }
    }
  }
  return out;
}

// A cairo surface holding the picture; with the JPEG bytes attached, a PDF
// surface embeds them as they are instead of the decoded pixels.
cairo_surface_t* ImageSurface(const Rgb8Image& image, const std::vector<unsigned char>* jpeg) {
  // In RGB24, cairo stores each pixel as a native-endian 32-bit word with red in bits 16–23 and
  // the top byte unused. Rows are addressed by stride, which can exceed width * 4.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
  // Cairo requires a flush before writing a surface's memory directly and mark_dirty afterwards,
  // so it drops any cached copy of the pixels.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
      row[x] = 0xFF000000u | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }
  }
  cairo_surface_mark_dirty(s);
  // Attaches the JPEG bytes: a PDF surface embeds these instead of the pixels. The heap copy lives
  // as long as the mime data, and cairo calls the lambda to free it when the surface goes or the
  // data is replaced.
  if (jpeg != nullptr) {
    auto* copy = new std::vector<unsigned char>(*jpeg);
    cairo_surface_set_mime_data(
        s, CAIRO_MIME_TYPE_JPEG, copy->data(), copy->size(),
        [](void* p) { delete static_cast<std::vector<unsigned char>*>(p); }, copy);
  }
  return s;
}

// Failing to open, a short write and a failing close all raise the same error.
void WriteFile(const fs::path& path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    throw Failure("cannot write " + path.string());
  }
}

// ---------------------------------------------------------------- drawing

struct Rgb {
  // Components run from 0 to 1, as cairo takes them.
  double r, g, b;
};
constexpr Rgb kBrand{0.05, 0.42, 0.47};   // deep teal
constexpr Rgb kAccent{0.93, 0.47, 0.20};  // sunset orange
constexpr Rgb kInk{0.13, 0.14, 0.16};

void SetColour(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// The colour at a tint (0..1) of itself on white paper.
Rgb Tint(Rgb c, double t) {
  // Mixes toward white: t = 1 gives the colour, t = 0 white. kBrand at 0.4 gives red 1 − 0.4 ×
  // 0.95 = 0.62.
  return {1 - t * (1 - c.r), 1 - t * (1 - c.g), 1 - t * (1 - c.b)};
}

// Sets face and size on every call, so nothing carries over from earlier drawing; x, y is the
// start of the baseline, and the copy gives cairo a NUL-terminated string.
void Text(cairo_t* cr,
          cairo_font_face_t* face,
          double size,
          double x,
          double y,
          std::string_view text) {
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, std::string(text).c_str());
}

// Measures with the face and size currently set on cr, so callers must set them first. x_advance
// is the pen movement, not the inked width.
double TextWidth(cairo_t* cr, std::string_view text) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, std::string(text).c_str(), &e);
  return e.x_advance;
}

// Fills a column with the paragraph, breaking lines between words; returns the
// baseline below the last line.
double Paragraph(cairo_t* cr,
                 cairo_font_face_t* face,
                 double size,
                 double x,
                 double y,
                 double width,
                 std::string_view text) {
  // Greedy line breaking on single spaces: a word joins the line unless the line already has text
  // and would grow wider than width. A lone word wider than the column still gets a line of its
  // own. With empty text nothing is drawn and y + 0.6 × size comes back.
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, size);
  // Line spacing: size 11 gives 15.18 points between baselines.
  const double leading = size * 1.38;
  std::string line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string word(text.substr(pos, end - pos));
    // After the last word pos passes the end, which ends the loop.
    pos = end + 1;
    std::string candidate = line.empty() ? word : line + " " + word;
    if (!line.empty() && TextWidth(cr, candidate) > width) {
      cairo_move_to(cr, x, y);
      cairo_show_text(cr, line.c_str());
      y += leading;
      line = word;
    } else {
      line = candidate;
    }
  }
  if (!line.empty()) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, line.c_str());
    y += leading;
  }
  // The 0.6 × size gap lets a caller start the next paragraph at the returned baseline.
  return y + size * 0.6;
}

// Save and restore keep the line width, cap and colour set here from leaking into the caller's
// drawing.
void Logo(cairo_t* cr, double cx, double cy, double r) {
  cairo_save(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
  SetColour(cr, {1, 1, 1});
  // fill_preserve keeps the circle path so the same outline can be stroked in the brand colour.
  cairo_fill_preserve(cr);
  SetColour(cr, kBrand);
  cairo_set_line_width(cr, r * 0.08);
  cairo_stroke(cr);
  // Sun over three waves.
  cairo_arc(cr, cx, cy - r * 0.12, r * 0.32, std::numbers::pi, 2 * std::numbers::pi);
  // The arc covers the upper half of a small circle, since y grows downward; closing it gives the
  // sun a flat lower edge.
  cairo_close_path(cr);
  SetColour(cr, kAccent);
  cairo_fill(cr);
  cairo_set_line_width(cr, r * 0.09);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  SetColour(cr, kBrand);
  // Each wave sits 0.2r lower and 0.12r narrower than the one above, from 0.7r half-width at cy +
  // 0.08r down to 0.46r; each is two cubic curves meeting at the centre.
  for (int i = 0; i < 3; ++i) {
    double y = cy + r * (0.08 + 0.2 * i);
    double w = r * (0.7 - 0.12 * i);
    cairo_move_to(cr, cx - w, y);
    cairo_curve_to(cr, cx - w / 2, y - r * 0.12, cx - w / 6, y + r * 0.12, cx, y);
    cairo_curve_to(cr, cx + w / 6, y - r * 0.12, cx + w / 2, y + r * 0.12, cx + w, y);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

constexpr std::string_view kWelcome =
    "Lake Varden lies at the end of a quiet valley, two hours from the city by train. The old "
    "boathouse and its twelve rooms look west over the water, so that every evening ends with "
    "the sun going down behind the far hills. This autumn we open the house for walking weeks, "
    "printmaking courses and a small festival of music on the shore.";
constexpr std::string_view kHouse =
    "Each room has a view of the lake, a wide bed, a desk by the window and a stove for the "
    "colder nights. Breakfast is served in the long room from seven; dinner is cooked from what "
    "the valley farms bring in that week, and there is always soup. Boats, maps and rain "
    "jackets are in the hall for anyone who wants them.";
constexpr std::string_view kWalks =
    "The lake path is eleven kilometres and flat enough for an afternoon. Higher up, the ridge "
    "walk climbs through pine woods to a chain of small tarns and comes back down by the "
    "waterfall. Guides lead a group each morning; the routes are marked in green on the map "
    "below, with the places to stop for tea.";
constexpr std::string_view kStudio =
    "In the studio under the roof there are two presses, inks in every colour and paper from "
    "the mill at the head of the valley. Courses run for three or five days and need no "
    "experience: you leave with a portfolio of your own prints of the lake.";

void CoverPage(cairo_t* cr, const Fonts& fonts, cairo_surface_t* photo) {
  // The photograph across the top of the sheet, edge to edge.
  const double photo_h = kPageWidth * kPhotoHeight / kPhotoWidth;
  // Maps the 1200-pixel image onto the full page width; photo_h comes from the same ratio, so both
  // axes scale alike. The restore keeps the scale off later drawing.
  cairo_save(cr);
  cairo_scale(cr, kPageWidth / kPhotoWidth, photo_h / kPhotoHeight);
  cairo_set_source_surface(cr, photo, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);

  // Title band in the brand colour with a gradient toward its lower edge.
  cairo_pattern_t* band = cairo_pattern_create_linear(0, photo_h, 0, photo_h + 170);
  // The band darkens from the brand colour to 60 % of it over its 170 points.
  cairo_pattern_add_color_stop_rgb(band, 0, kBrand.r, kBrand.g, kBrand.b);
  cairo_pattern_add_color_stop_rgb(band, 1, kBrand.r * 0.6, kBrand.g * 0.6, kBrand.b * 0.6);
  cairo_rectangle(cr, 0, photo_h, kPageWidth, 170);
  cairo_set_source(cr, band);
  cairo_fill(cr);
  // The context holds its own reference to the source, so dropping ours after the fill is enough.
  cairo_pattern_destroy(band);

  Logo(cr, 510, photo_h + 62, 42);
  SetColour(cr, {1, 1, 1});
  Text(cr, fonts.bold(), 44, 40, photo_h + 70, "Lake Varden");
  Text(cr, fonts.italic(), 22, 42, photo_h + 104, "Autumn programme 2026");
  Text(cr, fonts.sans(), 11, 42, photo_h + 140,
       "Walking weeks \xC2\xB7 Printmaking \xC2\xB7 Music on the shore");

  // Tints of the brand colour and of the accent, as a strip of swatches.
  const double swatch_y = photo_h + 196;
  // Four tint levels, drawn as a brand strip at x = 40 and an accent strip at x = 300, 64 points
  // apart.
  const double tints[] = {1.0, 0.7, 0.4, 0.15};
  for (int i = 0; i < 4; ++i) {
    SetColour(cr, Tint(kBrand, tints[i]));
    cairo_rectangle(cr, 40 + i * 64, swatch_y, 56, 36);
    cairo_fill(cr);
    SetColour(cr, Tint(kAccent, tints[i]));
    cairo_rectangle(cr, 300 + i * 64, swatch_y, 56, 36);
    cairo_fill(cr);
  }
  SetColour(cr, kInk);
  Paragraph(cr, fonts.serif(), 13, 40, swatch_y + 70, kPageWidth - 80, kWelcome);
  SetColour(cr, Tint(kInk, 0.6));
  Text(cr, fonts.sans(), 9, 40, kPageHeight - 36, "lakevarden.example \xC2\xB7 +00 123 456 789");
}

// Leaves the source set to the accent colour, which is why callers set kInk again before body
// text.
void Heading(cairo_t* cr, const Fonts& fonts, double x, double y, std::string_view text) {
  SetColour(cr, kBrand);
  Text(cr, fonts.bold(), 20, x, y, text);
  cairo_set_line_width(cr, 1.5);
  SetColour(cr, kAccent);
  cairo_move_to(cr, x, y + 8);
  cairo_line_to(cr, x + 60, y + 8);
  cairo_stroke(cr);
}

// The clip inside save keeps woods, lake and route in the frame; the restore at the end lifts it
// before the frame is stroked, so the border is not half-clipped. Positions are fractions of w and
// h, so the map scales with its box.
void Map(cairo_t* cr, const Fonts& fonts, double x, double y, double w, double h) {
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  SetColour(cr, {0.93, 0.95, 0.88});
  cairo_paint(cr);
  // Woods as soft green blobs.
  SetColour(cr, Tint({0.2, 0.55, 0.25}, 0.35));
  // Seven blobs; their y cycles through three rows by i % 3 and their radius alternates between 18
  // and 22.
  for (int i = 0; i < 7; ++i) {
    cairo_arc(cr, x + w * (0.1 + 0.13 * i), y + h * (0.2 + 0.09 * (i % 3)), 18 + 4 * (i % 2), 0,
              2 * std::numbers::pi);
    cairo_fill(cr);
  }
  // The lake: one closed curve filled with a radial gradient.
  cairo_move_to(cr, x + w * 0.15, y + h * 0.55);
  cairo_curve_to(cr, x + w * 0.25, y + h * 0.30, x + w * 0.55, y + h * 0.38, x + w * 0.70,
                 y + h * 0.42);
  cairo_curve_to(cr, x + w * 0.92, y + h * 0.48, x + w * 0.90, y + h * 0.80, x + w * 0.62,
                 y + h * 0.82);
  cairo_curve_to(cr, x + w * 0.40, y + h * 0.84, x + w * 0.05, y + h * 0.85, x + w * 0.15,
                 y + h * 0.55);
  cairo_close_path(cr);
  cairo_pattern_t* water = cairo_pattern_create_radial(x + w * 0.5, y + h * 0.62, 5, x + w * 0.5,
                                                       y + h * 0.62, w * 0.45);
  cairo_pattern_add_color_stop_rgb(water, 0, 0.35, 0.55, 0.80);
  cairo_pattern_add_color_stop_rgb(water, 1, 0.70, 0.85, 0.95);
  cairo_set_source(cr, water);
  // fill_preserve keeps the lake outline for the stroke that follows.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(water);
  SetColour(cr, {0.2, 0.35, 0.6});
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  // The walking route, dashed, round the lake and up to the ridge.
  const double dash[] = {6, 3};
  // Dashes of 6 points on and 3 off; cleared after the route so the stop circles below are stroked
  // solid.
  cairo_set_dash(cr, dash, 2, 0);
  cairo_set_line_width(cr, 2.2);
  SetColour(cr, {0.1, 0.55, 0.2});
  cairo_move_to(cr, x + w * 0.10, y + h * 0.90);
  cairo_curve_to(cr, x + w * 0.02, y + h * 0.50, x + w * 0.30, y + h * 0.20, x + w * 0.55,
                 y + h * 0.28);
  cairo_curve_to(cr, x + w * 0.80, y + h * 0.35, x + w * 0.98, y + h * 0.60, x + w * 0.80,
                 y + h * 0.92);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  // Stops on the route.
  const double stops[][2] = {{0.10, 0.90}, {0.28, 0.27}, {0.55, 0.28}, {0.86, 0.55}, {0.80, 0.92}};
  for (const auto& s : stops) {
    cairo_arc(cr, x + w * s[0], y + h * s[1], 5, 0, 2 * std::numbers::pi);
    SetColour(cr, kAccent);
    cairo_fill_preserve(cr);
    SetColour(cr, {1, 1, 1});
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
  }
  // A compass star: an eight-pointed polygon.
  const double cx = x + w - 36;
  const double cy = y + 36;
  cairo_move_to(cr, cx, cy - 24);
  // Sixteen vertices at 22.5° steps from north: odd i are notches at radius 7, i % 4 == 2 the
  // diagonal points at 14, the rest cardinal points at 24. For example, i = 4 gives angle 0, the
  // east point at 24.
  for (int i = 1; i < 16; ++i) {
    double a = i * std::numbers::pi / 8 - std::numbers::pi / 2;
    double r = (i % 2) ? 7 : ((i % 4) ? 14 : 24);
    cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
  }
  cairo_close_path(cr);
  SetColour(cr, kInk);
  cairo_fill(cr);
  // The letter sits just above the north point at cy − 24.
  Text(cr, fonts.bold(), 10, cx - 3.5, cy - 27, "N");
  cairo_restore(cr);
  cairo_set_line_width(cr, 0.75);
  SetColour(cr, kInk);
  cairo_rectangle(cr, x, y, w, h);
  cairo_stroke(cr);
}

// Two columns of (595.276 − 96 − 22) / 2 ≈ 238.6 points; the studio paragraph starts at the
// baseline the house paragraph returned.
void HousePage(cairo_t* cr, const Fonts& fonts) {
  const double margin = 48;
  const double gutter = 22;
  const double column = (kPageWidth - 2 * margin - gutter) / 2;
  Heading(cr, fonts, margin, 80, "The house");
  SetColour(cr, kInk);
  double left = Paragraph(cr, fonts.serif(), 11, margin, 118, column, kHouse);
  left = Paragraph(cr, fonts.serif(), 11, margin, left, column, kStudio);
  Heading(cr, fonts, margin + column + gutter, 80, "Walks");
  SetColour(cr, kInk);
  Paragraph(cr, fonts.serif(), 11, margin + column + gutter, 118, column, kWalks);

  // A pull quote in a tinted box with rounded corners.
  const double qx = margin + column + gutter;
  const double qy = 250;
  const double qw = column;
  const double qh = 84;
  const double r = 10;
  // A new sub-path stops the first arc from joining a line from the current point left by the text
  // drawn before.
  cairo_new_sub_path(cr);
  // Corners go clockwise from the top right; cairo joins each arc to the next with a straight
  // side, and closing the path adds the last one.
  cairo_arc(cr, qx + qw - r, qy + r, r, -std::numbers::pi / 2, 0);
  cairo_arc(cr, qx + qw - r, qy + qh - r, r, 0, std::numbers::pi / 2);
  cairo_arc(cr, qx + r, qy + qh - r, r, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, qx + r, qy + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
  SetColour(cr, Tint(kAccent, 0.18));
  cairo_fill(cr);
  SetColour(cr, kBrand);
  Paragraph(
      cr, fonts.italic(), 14, qx + 14, qy + 30, qw - 28,
      "\xE2\x80\x9CWe came for the walks and stayed for the evenings on the jetty.\xE2\x80\x9D");

  // The map takes the full text width, from y = 380 to 710.
  Map(cr, fonts, margin, 380, kPageWidth - 2 * margin, 330);
  SetColour(cr, Tint(kInk, 0.7));
  Text(cr, fonts.sans(), 9, margin, 730,
       "Lake path 11 km \xC2\xB7 Ridge walk 17 km \xC2\xB7 Stops marked in orange");
  Text(cr, fonts.sans(), 9, kPageWidth - margin - 8, kPageHeight - 36, "2");
}

// The first row is the header, in solid brand colour with white bold type. Later rows alternate
// tints 0.10 and 0.22; rows are 24 points, so the seven end at y = 278.
void ProgrammePage(cairo_t* cr, const Fonts& fonts) {
  const double margin = 48;
  Heading(cr, fonts, margin, 80, "Programme and prices");
  struct Row {
    const char* week;
    const char* what;
    const char* price;
  };
  const Row rows[] = {
      {"Week", "Programme", "Price"},
      {"5 Oct", "Lake path and ridge walk, guided", "640"},
      {"12 Oct", "Woodcut printing, three days", "520"},
      {"19 Oct", "Music on the shore (festival)", "380"},
      {"26 Oct", "Monotype and colour printing, five days", "760"},
      {"2 Nov", "Tarns and waterfalls, guided", "610"},
      {"9 Nov", "Quiet week: rooms only", "420"},
  };
  double y = 110;
  const double w = kPageWidth - 2 * margin;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    if (i == 0) {
      SetColour(cr, kBrand);
    } else {
      SetColour(cr, Tint(kBrand, i % 2 ? 0.10 : 0.22));
    }
    cairo_rectangle(cr, margin, y, w, 24);
    cairo_fill(cr);
    SetColour(cr, i == 0 ? Rgb{1, 1, 1} : kInk);
    cairo_font_face_t* face = i == 0 ? fonts.bold() : fonts.sans();
    Text(cr, face, 10.5, margin + 10, y + 16, rows[i].week);
    Text(cr, face, 10.5, margin + 80, y + 16, rows[i].what);
    // TextWidth measures with the current size, so it is set here; the face is still the one the
    // previous Text call set.
    cairo_set_font_size(cr, 10.5);
    // Right-aligns the price 10 points from the row's right edge.
    Text(cr, face, 10.5, margin + w - 10 - TextWidth(cr, rows[i].price), y + 16, rows[i].price);
    y += 24;
  }

  // Bar chart of rooms booked per week, bars filled with a vertical gradient.
  Heading(cr, fonts, margin, 330, "Rooms booked so far");
  const double cx = margin + 30;
  const double base = 560;
  const double chart_h = 190;
  const int booked[] = {11, 8, 12, 6, 9, 3};
  cairo_set_line_width(cr, 0.8);
  SetColour(cr, Tint(kInk, 0.5));
  // Grid lines every 3 rooms from 0 to 12; 12 rooms spans chart_h.
  for (int g = 0; g <= 12; g += 3) {
    double gy = base - chart_h * g / 12.0;
    cairo_move_to(cr, cx, gy);
    cairo_line_to(cr, cx + 300, gy);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 8);
    Text(cr, fonts.sans(), 8, cx - 18, gy + 3, std::to_string(g));
  }
  for (int i = 0; i < 6; ++i) {
    double bx = cx + 12 + i * 48;
    // Bar height scales to 12 rooms: 11 booked gives 190 × 11 / 12 ≈ 174 points.
    double bh = chart_h * booked[i] / 12.0;
    // The gradient spans only this bar, so each bar runs from accent at its top to brand at the
    // base, whatever its height.
    cairo_pattern_t* p = cairo_pattern_create_linear(0, base - bh, 0, base);
    cairo_pattern_add_color_stop_rgb(p, 0, kAccent.r, kAccent.g, kAccent.b);
    cairo_pattern_add_color_stop_rgb(p, 1, kBrand.r, kBrand.g, kBrand.b);
    cairo_rectangle(cr, bx, base - bh, 32, bh);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    SetColour(cr, kInk);
    // rows[i + 1] skips the header, so the six bars take the six weeks in table order.
    Text(cr, fonts.sans(), 8, bx + 2, base + 14, rows[i + 1].week);
  }

  // Pie chart of where the guests come from.
  const double px = 460;
  const double py = base - chart_h / 2;
  // The shares sum to 1, so the four slices close the circle.
  const double shares[] = {0.42, 0.27, 0.19, 0.12};
  const Rgb colours[] = {kBrand, kAccent, {0.55, 0.35, 0.65}, {0.85, 0.75, 0.25}};
  // Starts at 12 o'clock; with y pointing down, growing angles go clockwise. The first slice spans
  // 0.42 × 360 ≈ 151°.
  double a = -std::numbers::pi / 2;
  for (int i = 0; i < 4; ++i) {
    double b = a + shares[i] * 2 * std::numbers::pi;
    // Moving to the centre first makes the arc begin with a line out from it, and closing the path
    // returns there, which gives a wedge.
    cairo_move_to(cr, px, py);
    cairo_arc(cr, px, py, 70, a, b);
    cairo_close_path(cr);
    SetColour(cr, colours[i]);
    cairo_fill_preserve(cr);
    // A white stroke over each slice's edges separates the slices.
    SetColour(cr, {1, 1, 1});
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    a = b;
  }
  const char* legend[] = {"The valley", "The city", "Abroad", "Elsewhere"};
  // The legend lists the slices in the same order and colours, below the pie from base + 30.
  for (int i = 0; i < 4; ++i) {
    SetColour(cr, colours[i]);
    cairo_rectangle(cr, px - 70, base + 30 + i * 16, 10, 10);
    cairo_fill(cr);
    SetColour(cr, kInk);
    Text(cr, fonts.sans(), 9, px - 54, base + 39 + i * 16, legend[i]);
  }

  SetColour(cr, kInk);
  Paragraph(cr, fonts.serif(), 11, margin, 690, kPageWidth - 2 * margin,
            "Prices are per person for the week, with breakfast and dinner. Courses include "
            "materials. Book by letter, by telephone or at the front desk; a room is held for "
            "ten days without a deposit.");
  Text(cr, fonts.sans(), 9, kPageWidth - margin - 8, kPageHeight - 36, "3");
}

void DetailPage(cairo_t* cr, const Fonts& fonts, cairo_surface_t* photo) {
  const double margin = 48;
  Heading(cr, fonts, margin, 80, "Colour and detail");
  // Tint ramps of the inks and of their mixtures, 10% to 100%.
  const Rgb inks[] = {{0, 1, 1}, {1, 0, 1},     {1, 1, 0}, {0, 0, 0},
                      {1, 0, 0}, {0, 0.6, 0.2}, {0, 0, 1}};
  const char* names[] = {"C", "M", "Y", "K", "R", "G", "B"};
  // Seven rows of ten tints from 10 % to 100 %, 34 points apart; labels share the rows' 22-point
  // pitch.
  for (int row = 0; row < 7; ++row) {
    SetColour(cr, kInk);
    Text(cr, fonts.bold(), 9, margin, 122 + row * 22, names[row]);
    for (int step = 1; step <= 10; ++step) {
      SetColour(cr, Tint(inks[row], step / 10.0));
      cairo_rectangle(cr, margin + 14 + (step - 1) * 34, 108 + row * 22, 32, 20);
      cairo_fill(cr);
    }
  }
  // A continuous grey ramp and a hue sweep.
  cairo_pattern_t* grey = cairo_pattern_create_linear(margin, 0, kPageWidth - margin, 0);
  // A linear pattern from x = margin to the right margin with equal y, so colour changes only
  // across the page.
  cairo_pattern_add_color_stop_rgb(grey, 0, 1, 1, 1);
  cairo_pattern_add_color_stop_rgb(grey, 1, 0, 0, 0);
  cairo_rectangle(cr, margin, 270, kPageWidth - 2 * margin, 22);
  cairo_set_source(cr, grey);
  cairo_fill(cr);
  cairo_pattern_destroy(grey);
  cairo_pattern_t* hue = cairo_pattern_create_linear(margin, 0, kPageWidth - margin, 0);
  // Seven stops at sixths, ending on red as it began, so the sweep closes on itself.
  const Rgb sweep[] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
  for (int i = 0; i < 7; ++i) {
    cairo_pattern_add_color_stop_rgb(hue, i / 6.0, sweep[i].r, sweep[i].g, sweep[i].b);
  }
  cairo_rectangle(cr, margin, 298, kPageWidth - 2 * margin, 22);
  cairo_set_source(cr, hue);
  cairo_fill(cr);
  cairo_pattern_destroy(hue);

  // Hairlines to heavy lines, and small type down to 5 points.
  SetColour(cr, kInk);
  // Eight line widths, 12 points apart, beside type from 5 to 10 points on a 16-point pitch.
  const double widths[] = {0.1, 0.25, 0.5, 0.75, 1, 1.5, 2, 3};
  for (int i = 0; i < 8; ++i) {
    cairo_set_line_width(cr, widths[i]);
    cairo_move_to(cr, margin, 350 + i * 12);
    cairo_line_to(cr, margin + 200, 350 + i * 12);
    cairo_stroke(cr);
  }
  for (int i = 0; i < 6; ++i) {
    double size = 5 + i;
    Text(cr, fonts.sans(), size, margin + 230, 352 + i * 16,
         std::to_string(static_cast<int>(size)) +
             " pt  The quick brown fox jumps over the lazy dog");
  }

  // The photograph again, turned a little, in a white frame with a shadow.
  cairo_save(cr);
  // Moves the origin to the photograph's centre, so the rotation turns it about its middle.
  cairo_translate(cr, kPageWidth / 2, 610);
  cairo_rotate(cr, -4 * std::numbers::pi / 180);
  const double pw = 300;
  const double ph = pw * kPhotoHeight / kPhotoWidth;
  SetColour(cr, {0.75, 0.75, 0.75});
  cairo_rectangle(cr, -pw / 2 - 6, -ph / 2 - 6, pw + 16, ph + 16);
  cairo_fill(cr);
  SetColour(cr, {1, 1, 1});
  cairo_rectangle(cr, -pw / 2 - 10, -ph / 2 - 10, pw + 20, ph + 20);
  cairo_fill(cr);
  // Scales 1200 × 800 pixels to 300 × 200 points; the source offset of half the image centres it
  // on the origin.
  cairo_scale(cr, pw / kPhotoWidth, ph / kPhotoHeight);
  cairo_set_source_surface(cr, photo, -kPhotoWidth / 2.0, -kPhotoHeight / 2.0);
  cairo_paint(cr);
  cairo_restore(cr);

  SetColour(cr, kInk);
  Text(cr, fonts.bold(), 11, margin, 760, "Lake Varden boathouse");
  Text(cr, fonts.sans(), 9, margin, 776,
       "Shore road 1 \xC2\xB7 open all year \xC2\xB7 lakevarden.example");
  Text(cr, fonts.sans(), 9, kPageWidth - margin - 8, kPageHeight - 36, "4");
}

// Cycles through the four page designs by i % 4, so 6 pages give cover, house, programme, detail,
// cover, house. Fonts live for this call only.
void WriteBrochure(const fs::path& path, int pages, cairo_surface_t* photo) {
  Fonts fonts;
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kPageWidth, kPageHeight);
  // Fixed metadata: the file must not change with the day it was made.
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                 "Lake Varden: autumn programme");
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "2026-01-01T00:00:00Z");
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_MOD_DATE, "2026-01-01T00:00:00Z");
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    switch (i % 4) {
      case 0:
        CoverPage(cr, fonts, photo);
        break;
      case 1:
        HousePage(cr, fonts);
        break;
      case 2:
        ProgrammePage(cr, fonts);
        break;
      default:
        DetailPage(cr, fonts, photo);
        break;
    }
    // Ends the page; the next design draws on a fresh one.
    cairo_show_page(cr);
  }
  // The context's status is read first, then the surface's after finish, since finishing writes
  // the file and a write error only appears there.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) {
    status = cairo_surface_status(surface);
  }
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw Failure("cannot write " + path.string() + ": " + cairo_status_to_string(status));
  }
}

// The photograph and its JPEG are made before any argument is checked, and the guard destroys the
// surface on every return or throw.
int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string usage =
      "usage: mkexamples DIR | mkexamples --pages N FILE.pdf\n"
      "  DIR: writes DIR/brochure.pdf, DIR/photo.jpg and DIR/photo.png\n"
      "  --pages N FILE.pdf: a brochure of N pages (1 to 1000), its four designs repeated\n";
  Rgb8Image photo = MakeLandscape(kPhotoWidth, kPhotoHeight, kPhotoSeed);
  std::vector<unsigned char> jpeg = EncodeJpeg(photo, 85);
  cairo_surface_t* surface = ImageSurface(photo, &jpeg);
  struct Guard {
    cairo_surface_t* s;
    ~Guard() { cairo_surface_destroy(s); }
  } guard{surface};

  // The count must be a whole number from 1 to 1000: "12x" leaves end on 'x', and an empty string
  // parses as 0; both are rejected.
  if (args.size() == 3 && args[0] == "--pages") {
    char* end = nullptr;
    long pages = std::strtol(args[1].c_str(), &end, 10);
    if (*end != '\0' || pages < 1 || pages > 1000) {
      throw Failure("--pages takes a number from 1 to 1000, not '" + args[1] + "'");
    }
    WriteBrochure(args[2], static_cast<int>(pages), surface);
    return 0;
  }
  // Anything other than one argument that does not start with a dash gets the usage text; --help
  // prints it to stdout and exits 0, everything else to stderr with 2.
  if (args.size() != 1 || args[0].starts_with("-")) {
    std::fputs(usage.c_str(), args.size() == 1 && args[0] == "--help" ? stdout : stderr);
    return args.size() == 1 && args[0] == "--help" ? 0 : 2;
  }
  fs::path dir = args[0];
  // Succeeds if the directory already exists; a failure throws a filesystem error that main
  // reports.
  fs::create_directories(dir);
  WriteBrochure(dir / "brochure.pdf", 4, surface);
  WriteFile(dir / "photo.jpg", jpeg);
  // The PNG is the photograph at a third of its size: a lossless copy at full size would
  // weigh several megabytes because of the grain.
  Rgb8Image small = Downscale(photo, 3);
  // No JPEG is attached here, because the PNG writer encodes the 400 × 266 pixels themselves.
  cairo_surface_t* png = ImageSurface(small, nullptr);
  cairo_status_t status = cairo_surface_write_to_png(png, (dir / "photo.png").c_str());
  cairo_surface_destroy(png);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw Failure("cannot write " + (dir / "photo.png").string() + ": " +
                  cairo_status_to_string(status));
  }
  return 0;
}

}  // namespace
}  // namespace mkexamples

// Exit status is 0 on success, 2 for a usage error, and 1 for any std::exception, including
// Failure and filesystem errors.
int main(int argc, char** argv) {
  try {
    return mkexamples::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkexamples: %s\n", e.what());
    return 1;
  }
}
