#include "print.h"

#include <base/wstr.h>
#include <fcntl.h>
#include <gdi/gdi_host.h>
#include <signal.h>
#include <spooler/spooler_host.h>
#include <store/store.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <windows.h>
#include <winspool.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

#include "admin.h"
#include "common/devmode_merge.h"
#include "common/shared_model.h"
#include "gdi_drawing.h"
#include "image_source.h"
#include "install.h"
#include "job_model.h"
#include "job_png.h"
#include "job_report.h"
#include "page_setup.h"
#include "pdf_source.h"
#include "print_config.h"
#include "print_duplex.h"

namespace xlprint {
namespace {

using Json = nlohmann::ordered_json;
using plat::FromUtf8;

// Rows of the page rendered and handed over in one StretchDIBits call.
constexpr int kBandRows = 256;
// Pages are rendered at no more than this resolution; a finer device
// resolution is reached by the engine's stretching, which keeps the page's
// recorded image (and so the memory a page takes) at the 600 dpi size.
constexpr int kMaxSourceDpi = 600;
// Pictures that state no resolution are taken at the screen's.
constexpr double kDefaultPictureDpi = 96;

// The signal that interrupted the job, or 0.
std::atomic<int> interrupted{0};

void OnInterrupt(int signal) {
  interrupted = signal;
  plat::CancelPortWaits(true);  // a printer that takes nothing is not waited for
}

// Ctrl-C, termination and a hang-up end the job cleanly: between bands, or
// within a fraction of a second when a printer takes no more bytes.
class InterruptGuard {
 public:
  InterruptGuard() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &sa, &old_[i]);
    }
    signal(SIGPIPE, SIG_IGN);
  }
  ~InterruptGuard() {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &old_[i], nullptr);
    }
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[std::size(kSignals)]{};
};

struct Interrupted {};

// The exit status of a run ended by a signal, as a shell reports it.
int InterruptedStatus() {
  return 128 + interrupted.load();
}

// Says why nothing moves once a wait for the machine store lasts long enough
// to notice.
void OnStoreBusy(int timeoutMs) {
  std::string notice =
      "xlprint: the machine store is busy (another program is using it); "
      "waiting up to " +
      std::to_string((timeoutMs + 999) / 1000) + " s\n";
  std::cerr << notice << std::flush;
}

// Where -o sends the job.
struct OutputTarget {
  std::string path;       // empty: the printer's port
  bool readBack = false;  // a regular file (or a new one) that will hold the job
  bool isStdout = false;  // the same file as standard output
};

// A regular file or a new path is written under a temporary name and renamed
// (through a symbolic link to its target); anything else (a device, a FIFO,
// standard output with -o -) is written straight into and never replaced.
OutputTarget ResolveOutput(const std::string& requested) {
  OutputTarget t;
  if (requested.empty()) {
    return t;
  }
  t.path =
      requested == "-" ? std::string("/dev/stdout") : std::filesystem::absolute(requested).string();
  struct stat target {
  }, out{};
  const bool exists = ::stat(t.path.c_str(), &target) == 0;
  if (exists && S_ISDIR(target.st_mode)) {
    throw Failure(requested + ": is a folder");
  }
  t.readBack = !exists || S_ISREG(target.st_mode);
  t.isStdout =
      t.path == "/dev/stdout" || (exists && ::fstat(STDOUT_FILENO, &out) == 0 &&
                                  out.st_dev == target.st_dev && out.st_ino == target.st_ino);
  if (t.isStdout) {
    t.readBack = false;  // written into the descriptor, not renamed over
  }
  return t;
}

// The regular file the job ended in: links followed, as the port followed them.
std::filesystem::path JobFile(const OutputTarget& t) {
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(t.path, ec);
  return ec ? std::filesystem::path(t.path) : file;
}

// A --preview folder must be a folder or creatable as one: checked before
// anything is printed, so that a file in the way costs no job.
void CheckPreviewFolder(const std::string& preview) {
  std::filesystem::path at = std::filesystem::absolute(preview);
  for (;;) {
    std::error_code ec;
    std::filesystem::file_status st = std::filesystem::status(at, ec);
    if (st.type() == std::filesystem::file_type::directory) {
      return;
    }
    if (st.type() != std::filesystem::file_type::not_found) {
      throw Failure("--preview " + preview + ": " + at.string() +
                    " is in the way (a file, not a folder)");
    }
    if (at == at.parent_path()) {
      return;
    }
    at = at.parent_path();
  }
}

// --- The documents ------------------------------------------------------------

// An enhanced metafile handle, deleted with its document.
struct MetafileDeleter {
  void operator()(HENHMETAFILE h) const { DeleteEnhMetaFile(h); }
};
using Metafile = std::unique_ptr<std::remove_pointer_t<HENHMETAFILE>, MetafileDeleter>;

// Metafiles larger than this are refused rather than read.
constexpr std::uintmax_t kMaxMetafileBytes = std::uintmax_t{512} << 20;
// A metafile frame larger than this (in 0.01 mm: 10 m) is a lie about its size.
constexpr LONG kMaxFrame = 1000000;

struct Document {
  std::string path;
  FileKind kind = FileKind::kUnknown;
  std::unique_ptr<PdfSource> pdf;
  Metafile metafile;
  RECTL frame{};           // the metafile's frame, 0.01 mm
  Picture picture;         // size and resolution; pixels while its page is printed
  std::vector<int> pages;  // 0-based pages to print
};

struct PageRef {
  Document* doc;
  int page;
};

// Reads an enhanced metafile whole and has the platform check it: records
// that run past the end, sizes that do not add up or a frame that is empty
// or absurd refuse the file before anything is printed.
void OpenMetafile(Document* d) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(d->path, ec);
  if (ec) {
    throw Failure(d->path + ": " + ec.message());
  }
  if (size > kMaxMetafileBytes) {
    throw Failure(d->path + ": the metafile is larger than " +
                  std::to_string(kMaxMetafileBytes >> 20) + " MB");
  }
  std::ifstream in(d->path, std::ios::binary);
  std::vector<BYTE> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
    throw Failure(d->path + ": cannot be read");
  }
  d->metafile.reset(SetEnhMetaFileBits(UINT(bytes.size()), bytes.data()));
  if (!d->metafile) {
    throw Failure(d->path +
                  ": not a usable enhanced metafile (its records and sizes do not hold together)");
  }
  ENHMETAHEADER header{};
  if (GetEnhMetaFileHeader(d->metafile.get(), sizeof header, &header) <
      offsetof(ENHMETAHEADER, dSignature)) {
    throw Failure(d->path + ": the metafile has no header");
  }
  d->frame = header.rclFrame;
  const LONG w = header.rclFrame.right - header.rclFrame.left;
  const LONG h = header.rclFrame.bottom - header.rclFrame.top;
  if (w <= 0 || h <= 0 || w > kMaxFrame || h > kMaxFrame) {
    throw Failure(d->path + ": the metafile's frame (" + std::to_string(w) + " x " +
                  std::to_string(h) + " hundredths of a millimetre) is not a page size");
  }
}

std::vector<Document> OpenDocuments(const PrintArgs& args) {
  xlinspect::PageRange range;
  std::string error;
  if (!args.pages.empty() && !xlinspect::ParsePageRange(args.pages, &range, &error)) {
    throw Failure("--pages: " + error);
  }
  std::vector<Document> docs;
  for (const std::string& path : args.files) {
    Document d;
    d.path = path;
    if (std::filesystem::is_directory(path)) {
      throw Failure(path + ": is a folder, not a document");
    }
    if (!SniffFile(path, &d.kind, &error)) {
      throw Failure(error);
    }
    switch (d.kind) {
      case FileKind::kPdf: {
        d.pdf = PdfSource::Open(path, &error);
        if (!d.pdf) {
          throw Failure(error);
        }
        for (int p = 0; p < d.pdf->PageCount(); ++p) {
          if (range.contains(p + 1)) {
            d.pages.push_back(p);
          }
        }
        if (d.pages.empty()) {
          throw Failure(path + ": --pages " + args.pages + " selects none of its " +
                        std::to_string(d.pdf->PageCount()) + " pages");
        }
        break;
      }
      case FileKind::kPng:
      case FileKind::kJpeg:
        if (!args.pages.empty()) {
          throw Failure(path + ": --pages selects pages of PDF documents; a picture is one page");
        }
        if (!LoadPicture(path, d.kind, false, &d.picture, &error)) {
          throw Failure(error);
        }
        d.pages.push_back(0);
        break;
      case FileKind::kEmf:
        if (!args.pages.empty()) {
          throw Failure(path + ": --pages selects pages of PDF documents; a metafile is one page");
        }
        OpenMetafile(&d);
        d.pages.push_back(0);
        break;
      case FileKind::kUnknown:
        throw Failure(path +
                      ": unsupported file type (xlprint prints PDF, EMF, PNG and JPEG files)");
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

// The size a page is shown at, in inches.
void PageInches(const PageRef& ref, double* width, double* height) {
  if (ref.doc->pdf) {
    double w = 0, h = 0;
    if (!ref.doc->pdf->PageSize(ref.page, &w, &h)) {
      throw Failure(ref.doc->path + ": page " + std::to_string(ref.page + 1) + " has no size");
    }
    *width = w / 72;
    *height = h / 72;
    return;
  }
  if (ref.doc->metafile) {
    *width = (ref.doc->frame.right - ref.doc->frame.left) / 2540.0;
    *height = (ref.doc->frame.bottom - ref.doc->frame.top) / 2540.0;
    return;
  }
  const Picture& p = ref.doc->picture;
  *width = p.width / (p.xDpi > 0 ? p.xDpi : kDefaultPictureDpi);
  *height = p.height / (p.yDpi > 0 ? p.yDpi : kDefaultPictureDpi);
}

// Picture scaling: each output pixel averages the source pixels it covers
// when shrinking, and interpolates between the nearest two when enlarging.
struct Taps {
  std::vector<int> first;        // per output pixel: first source index
  std::vector<int> count;        // and number of taps
  std::vector<float> weights;    // count weights per output pixel, in order
  std::vector<size_t> weightAt;  // start of each pixel's weights
};

// Taps of the output pixels [from, to) of `target`, indexed from `from`.
Taps MakeTaps(int source, int target, int from, int to) {
  Taps t;
  t.first.resize(to - from);
  t.count.resize(to - from);
  t.weightAt.resize(to - from);
  double ratio = double(source) / target;
  for (int i = from; i < to; ++i) {
    const size_t n = size_t(i - from);
    t.weightAt[n] = t.weights.size();
    if (ratio > 1) {
      double a = i * ratio, b = (i + 1) * ratio;
      int lo = int(std::floor(a)), hi = std::min(source, int(std::ceil(b)));
      t.first[n] = lo;
      t.count[n] = hi - lo;
      for (int s = lo; s < hi; ++s) {
        double cover = std::min<double>(b, s + 1) - std::max<double>(a, s);
        t.weights.push_back(float(cover / ratio));
      }
    } else {
      double centre = (i + 0.5) * ratio - 0.5;
      int lo = std::clamp(int(std::floor(centre)), 0, source - 1);
      int hi = std::min(lo + 1, source - 1);
      float f = float(std::clamp(centre - lo, 0.0, 1.0));
      t.first[n] = lo;
      t.count[n] = hi > lo ? 2 : 1;
      t.weights.push_back(hi > lo ? 1 - f : 1);
      if (hi > lo) {
        t.weights.push_back(f);
      }
    }
  }
  return t;
}

// Rows [y, y + rows) of the picture scaled to the taps' sizes, as RGB.
void ScaleRows(const Picture& p,
               const Taps& xs,
               const Taps& ys,
               int y,
               int rows,
               uint8_t* out,
               size_t stride) {
  const size_t width = xs.first.size();
  std::vector<float> line(width * 3);
  std::vector<float> acc(width * 3);
  for (int r = 0; r < rows; ++r) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    int oy = y + r;
    for (int k = 0; k < ys.count[oy]; ++k) {
      float wy = ys.weights[ys.weightAt[oy] + k];
      const uint8_t* src = p.rgb.data() + size_t(ys.first[oy] + k) * p.width * 3;
      for (size_t x = 0; x < width; ++x) {
        float c[3] = {0, 0, 0};
        const float* w = xs.weights.data() + xs.weightAt[x];
        const uint8_t* s = src + size_t(xs.first[x]) * 3;
        for (int j = 0; j < xs.count[x]; ++j, s += 3) {
          c[0] += w[j] * s[0];
          c[1] += w[j] * s[1];
          c[2] += w[j] * s[2];
        }
        acc[x * 3] += wy * c[0];
        acc[x * 3 + 1] += wy * c[1];
        acc[x * 3 + 2] += wy * c[2];
      }
    }
    uint8_t* to = out + size_t(r) * stride;
    for (size_t i = 0; i < width * 3; ++i) {
      to[i] = static_cast<uint8_t>(std::clamp(acc[i] + 0.5f, 0.0f, 255.0f));
    }
  }
}

// --- The device context -------------------------------------------------------

struct DeviceSize {
  int dpiX, dpiY;
  int width, height;  // printable area, pixels
  int paperWidth, paperHeight;
  int offsetX, offsetY;  // where the printable area starts on the paper
};

class PrinterDc {
 public:
  PrinterDc(const std::string& printer, const std::vector<BYTE>& devmode) {
    std::u16string name = FromUtf8(printer);
    dc_ = CreateDCW(nullptr, name.c_str(), nullptr,
                    reinterpret_cast<const DEVMODEW*>(devmode.data()));
    if (dc_ == nullptr) {
      throw Failure("the driver cannot print to \"" + printer + "\" (" + ErrorText(GetLastError()) +
                    ")");
    }
  }
  ~PrinterDc() {
    if (inDoc_) {
      AbortDoc(dc_);
    }
    DeleteDC(dc_);
  }
  PrinterDc(const PrinterDc&) = delete;
  PrinterDc& operator=(const PrinterDc&) = delete;

  HDC get() const { return dc_; }
  DeviceSize Size() const {
    DeviceSize s{GetDeviceCaps(dc_, LOGPIXELSX),      GetDeviceCaps(dc_, LOGPIXELSY),
                 GetDeviceCaps(dc_, HORZRES),         GetDeviceCaps(dc_, VERTRES),
                 GetDeviceCaps(dc_, PHYSICALWIDTH),   GetDeviceCaps(dc_, PHYSICALHEIGHT),
                 GetDeviceCaps(dc_, PHYSICALOFFSETX), GetDeviceCaps(dc_, PHYSICALOFFSETY)};
    if (s.dpiX <= 0 || s.dpiY <= 0 || s.width <= 0 || s.height <= 0 || s.paperWidth < s.width ||
        s.paperHeight < s.height) {
      throw Failure("the driver reports no printable area");
    }
    return s;
  }
  DWORD Start(const std::string& docName, const std::string& output) {
    std::u16string name = FromUtf8(docName);
    std::u16string file = FromUtf8(output);
    DOCINFOW info{};
    info.cbSize = sizeof info;
    info.lpszDocName = name.c_str();
    info.lpszOutput = output.empty() ? nullptr : file.c_str();
    int job = StartDocW(dc_, &info);
    if (job <= 0) {
      throw Failure("cannot start the job (" + ErrorText(GetLastError()) + ")");
    }
    inDoc_ = true;
    return DWORD(job);
  }
  // Ends the document; the job is complete only when this succeeds.
  [[nodiscard]] bool End() {
    inDoc_ = false;
    return EndDoc(dc_) > 0;
  }
  void Abort() {
    if (inDoc_) {
      inDoc_ = false;
      AbortDoc(dc_);
    }
  }

 private:
  HDC dc_ = nullptr;
  bool inDoc_ = false;
};

// How a page of `doc` is sized: documents at 100 % (or shrunk to the
// printable area with --fit), pictures fitted to it (or at their own size
// with --actual-size).
PageScaling ScalingOf(const Document& doc, const PrintArgs& args) {
  if (doc.pdf || doc.metafile) {
    return args.fit ? PageScaling::kShrinkToFit : PageScaling::kActualSize;
  }
  return args.actualSize ? PageScaling::kActualSize : PageScaling::kFit;
}

// Plays a metafile page into its place; the printer cuts off what lies in
// the unprintable margin.
void PlayMetafilePage(HDC dc, const Document& doc, const PagePlacement& at) {
  const RECT to{at.x, at.y, at.x + at.destWidth, at.y + at.destHeight};
  if (!PlayEnhMetaFile(dc, doc.metafile.get(), &to)) {
    throw Failure(doc.path + ": the metafile cannot be played (" + ErrorText(GetLastError()) + ")");
  }
}

// Draws one page where PlacePage puts it: a PDF page or a picture band by
// band through StretchDIBits, a metafile through PlayEnhMetaFile.
// A PDF page as its shapes, text outlines and images, through GDI's drawing
// calls: the printer's graphics road draws them.
void DrawPdfShapes(HDC dc, const PageRef& ref, double inW, double inH, const PagePlacement& at) {
  GdiPageDrawing drawing(dc);
  std::string error;
  if (!ref.doc->pdf->DrawPage(ref.page, at.destWidth / inW, at.destHeight / inH, at.x, at.y,
                              &drawing, &error)) {
    throw Failure(ref.doc->path + ": " + error);
  }
  if (!drawing.failure().empty()) {
    throw Failure("the page cannot be drawn (" + drawing.failure() + ": " +
                  ErrorText(GetLastError()) + ")");
  }
}

void DrawPage(HDC dc,
              const PageRef& ref,
              const DeviceSize& device,
              const PrintArgs& args,
              bool shapes) {
  double inW = 0, inH = 0;
  PageInches(ref, &inW, &inH);
  const SheetGeometry sheet{device.dpiX,    device.dpiY,    device.paperWidth, device.paperHeight,
                            device.offsetX, device.offsetY, device.width,      device.height};
  const PageScaling scaling = ScalingOf(*ref.doc, args);
  const PagePlacement at = PlacePage(inW, inH, sheet, scaling, kMaxSourceDpi);
  if (scaling == PageScaling::kActualSize && (ref.doc->pdf || ref.doc->metafile) && at.offPaper &&
      ref.page == ref.doc->pages.front()) {
    std::cerr << "xlprint: " << ref.doc->path
              << ": the page is larger than the paper; its edges are cut off (--fit shrinks it "
                 "to the printable area, --paper chooses another paper)\n";
  }
  if (ref.doc->metafile) {
    PlayMetafilePage(dc, *ref.doc, at);
    return;
  }
  if (ref.doc->pdf && shapes) {
    DrawPdfShapes(dc, ref, inW, inH, at);
    return;
  }
  const int kx = at.stepX, ky = at.stepY;
  const int srcW = at.srcWidth, srcH = at.srcHeight;
  const int x0 = at.x, y0 = at.y;
  if (!ref.doc->pdf && (at.destWidth > device.width + kx || at.destHeight > device.height + ky)) {
    std::cerr << "xlprint: " << ref.doc->path
              << ": at its own size the picture is larger than the printable area; its edges "
                 "are cut off (leave out --actual-size to fit it to the page)\n";
  }

  // Only what falls on the printable area is drawn: a page at its own
  // size may be far larger than the paper.
  const int vx0 = x0 < 0 ? (-x0 + kx - 1) / kx : 0;
  const int vy0 = y0 < 0 ? (-y0 + ky - 1) / ky : 0;
  const int vx1 = std::min(srcW, (device.width - x0 + kx - 1) / kx);
  const int vy1 = std::min(srcH, (device.height - y0 + ky - 1) / ky);
  if (vx1 <= vx0 || vy1 <= vy0) {
    return;
  }
  const int visW = vx1 - vx0;

  std::string error;
  Picture picture;
  Taps xs, ys;
  if (!ref.doc->pdf) {
    if (!LoadPicture(ref.doc->path, ref.doc->kind, true, &picture, &error)) {
      throw Failure(error);
    }
    xs = MakeTaps(picture.width, srcW, vx0, vx1);
    ys = MakeTaps(picture.height, srcH, 0, srcH);
  }
  const size_t stride = (size_t(visW) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> band(stride * kBandRows);
  const std::vector<uint8_t> whiteRow(size_t(visW) * 3, 0xFF);
  for (int y = vy0; y < vy1; y += kBandRows) {
    if (interrupted) {
      throw Interrupted{};
    }
    int rows = std::min(kBandRows, vy1 - y);
    if (ref.doc->pdf) {
      double dpiX = srcW / inW, dpiY = srcH / inH;
      if (!ref.doc->pdf->RenderBand(ref.page, dpiX, dpiY, vx0, y, visW, rows, band.data(), stride,
                                    &error)) {
        throw Failure(ref.doc->path + ": " + error);
      }
    } else {
      ScaleRows(picture, xs, ys, y, rows, band.data(), stride);
    }
    // White bands carry nothing to print.
    bool white = true;
    for (int r = 0; r < rows && white; ++r) {
      white = std::memcmp(band.data() + size_t(r) * stride, whiteRow.data(), whiteRow.size()) == 0;
    }
    if (white) {
      continue;
    }
    // Device-independent bitmaps keep blue first.
    for (int r = 0; r < rows; ++r) {
      uint8_t* row = band.data() + size_t(r) * stride;
      for (int x = 0; x < visW; ++x) {
        std::swap(row[x * 3], row[x * 3 + 2]);
      }
    }
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = visW;
    bmi.bmiHeader.biHeight = -rows;  // top-down
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biCompression = BI_RGB;
    if (StretchDIBits(dc, x0 + vx0 * kx, y0 + y * ky, visW * kx, rows * ky, 0, 0, visW, rows,
                      band.data(), &bmi, DIB_RGB_COLORS, SRCCOPY) != rows) {
      throw Failure("the page cannot be drawn (" + ErrorText(GetLastError()) + ")");
    }
  }
}

// --- Secure print PIN -----------------------------------------------------------

// Four digits, from the descriptor or typed at the terminal without echo.
int ReadPin(int fd) {
  std::string pin;
  auto readLine = [&pin](int from) {
    char c;
    while (pin.size() < 64) {
      ssize_t n = ::read(from, &c, 1);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0 || c == '\n') {
        break;
      }
      if (c != '\r') {
        pin.push_back(c);
      }
    }
  };
  if (fd >= 0) {
    if (fcntl(fd, F_GETFD) < 0) {
      throw Failure("--pin-fd: descriptor " + std::to_string(fd) + " is not open");
    }
    readLine(fd);
  } else {
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
      throw Failure("--hold private needs a PIN: no terminal to ask on, use --pin-fd");
    }
    termios saved{};
    bool restore = tcgetattr(tty, &saved) == 0;
    if (restore) {
      termios quiet = saved;
      quiet.c_lflag &= ~tcflag_t(ECHO);
      quiet.c_lflag |= ECHONL;
      tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const char prompt[] = "PIN for the held job (4 digits): ";
    (void)!::write(tty, prompt, sizeof prompt - 1);
    readLine(tty);
    if (restore) {
      tcsetattr(tty, TCSAFLUSH, &saved);
    }
    ::close(tty);
  }
  bool digits = pin.size() == 4 &&
                std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
  int value = digits ? std::stoi(pin) : -1;
  std::fill(pin.begin(), pin.end(), '\0');
  if (!digits) {
    throw Failure("the PIN must be exactly 4 digits");
  }
  return value;
}

// --- Settings -------------------------------------------------------------------

// The printer's default DEVMODE changed by the options and merged as the
// driver merges any DEVMODE it is given.
// The paper a job prints on and why, for the first line of the progress output.
struct PaperUsed {
  std::string name;
  std::string reason;
};

// Without --paper, a document whose first page has the size of a paper the
// printer has prints on that paper; anything else on the printer's default.
// Pictures have no paper size of their own.
std::optional<PaperUsed> ChooseDocumentPaper(const std::vector<Document>& docs,
                                             const model::BinaryModel& m,
                                             const xl::DriverDevmode& defaults,
                                             SettingChoices* choices) {
  if (choices->values.count("paper") != 0) {
    return PaperUsed{"", "chosen"};
  }
  if (docs.empty() || (!docs[0].pdf && !docs[0].metafile)) {
    return std::nullopt;
  }
  double w = 0, h = 0;
  PageInches({const_cast<Document*>(&docs[0]), docs[0].pages[0]}, &w, &h);
  const std::vector<PrinterPaper> papers = ModelPapers(m, defaults);
  if (std::optional<size_t> i = MatchingPaper(papers, w, h)) {
    choices->values["paper"] = papers[*i].name;
    return PaperUsed{papers[*i].name, "the document's size"};
  }
  char size[64];
  std::snprintf(size, sizeof size, "%.0f x %.0f mm", w * 25.4, h * 25.4);
  return PaperUsed{"", std::string("the printer's default; the printer has no paper of the "
                                   "document's size, ") +
                           size};
}

std::vector<BYTE> JobDevmode(const std::string& printerName,
                             const PrintArgs& args,
                             const std::vector<Document>& docs,
                             std::optional<PaperUsed>* paperUsed = nullptr) {
  Printer printer(printerName);
  std::vector<BYTE> defaults;
  {
    ConfigLibrary config(printer.get());
    defaults = DefaultDevmode(config, printer.get(), printerName);
  }
  if (defaults.size() < sizeof(xl::DriverDevmode)) {
    throw Failure("the driver's DEVMODE is too small");
  }
  model::BinaryModel* m = model::AcquireModel(printer.get(), false);
  if (m == nullptr) {
    throw Failure("cannot read the model of printer \"" + printerName + "\"");
  }
  std::unique_ptr<model::BinaryModel, void (*)(model::BinaryModel*)> release(m,
                                                                             model::ReleaseModel);
  SettingChoices choices = args.settings;
  std::optional<PaperUsed> paper = ChooseDocumentPaper(
      docs, *m, *reinterpret_cast<const xl::DriverDevmode*>(defaults.data()), &choices);
  if (!OrientationChosen(choices) && !docs.empty()) {
    double w = 0, h = 0;
    PageInches({const_cast<Document*>(&docs[0]), docs[0].pages[0]}, &w, &h);
    choices.values["orientation"] = w > h ? "landscape" : "portrait";
  }
  std::vector<BYTE> edited = defaults;
  auto* dm = reinterpret_cast<xl::DriverDevmode*>(edited.data());
  ApplySettings(choices, *m, dm);
  CheckAdminLock(*reinterpret_cast<const xl::DriverDevmode*>(defaults.data()), *dm);
  std::optional<HoldKind> hold = ChosenHold(choices);
  if (args.pinFd >= 0 && hold != HoldKind::kPrivate) {
    throw Failure("--pin-fd: only with --hold private");
  }
  if (hold) {
    std::optional<int> pin;
    if (*hold == HoldKind::kPrivate) {
      pin = ReadPin(args.pinFd);
    }
    ApplyHold(*hold, pin, dm);
  }
  std::vector<BYTE> merged = defaults;
  xl::ProcessorInfo info;
  if (!xl::MergeDevmode(reinterpret_cast<xl::DriverDevmode*>(merged.data()), &dm->dm, edited.size(),
                        *m, printer.get(), &info)) {
    throw Failure("the driver does not accept these settings");
  }
  std::fill(edited.begin(), edited.end(), 0);  // the PIN leaves no copy behind
  CheckInstalledOptions(printer.get(), *m, *reinterpret_cast<xl::DriverDevmode*>(merged.data()));
  if (paper && paperUsed != nullptr) {
    // The paper the merged settings print on, by the model's name for it.
    xl::PaperForm form;
    if (xl::ResolvePaperForm(*m, *reinterpret_cast<const xl::DriverDevmode*>(merged.data()),
                             &form)) {
      paper->name = plat::ToUtf8(form.formName);
    }
    *paperUsed = paper;
  }
  return merged;
}

// --- Output ---------------------------------------------------------------------

// The port of an installed printer.
std::string PortOf(const std::string& printerName) {
  Printer printer(printerName);
  DWORD needed = 0;
  GetPrinterW(printer.get(), 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !GetPrinterW(printer.get(), 2, buffer.data(), needed, &needed)) {
    throw Failure("cannot read printer \"" + printerName + "\"");
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  return info->pPortName ? plat::ToUtf8(info->pPortName) : std::string();
}

void Progress(bool show, int done, int total) {
  if (!show) {
    return;
  }
  constexpr int kWidth = 30;
  int filled = total ? done * kWidth / total : kWidth;
  std::cerr << "\rpage " << done << " of " << total << " [" << std::string(filled, '#')
            << std::string(kWidth - filled, ' ') << "]" << (done == total ? "\n" : "")
            << std::flush;
}

// What the inspector reads back from the finished job.
Json JobSummary(const std::string& file, const PrintArgs& args, int pagesSent, double seconds) {
  Json out;
  out["output"] = file;
  out["pages_sent"] = pagesSent;
  out["seconds"] = std::round(seconds * 1000) / 1000;
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) {
    throw Failure("cannot read the job back from " + file);
  }
  xlinspect::Parsed parsed = xlinspect::ParseJob(data);
  xlinspect::AnalyseOptions options;
  options.keepPixels = !args.preview.empty();
  xlinspect::Job job = xlinspect::AnalyseJob(parsed, data, options);
  xlinspect::ReportOptions report;
  Json summary = xlinspect::SummaryJson(job, data.size(), report);
  out["pages"] = job.pages.size();
  out["sheets"] = summary["sheets"];
  out["bytes"] = data.size();
  out["valid"] = !job.fault.has_value();
  out["pjl"] = summary["pjl"];  // the secure-print PIN masked
  Json pageList = Json::array();
  for (const Json& page : summary["pages"]) {
    Json entry = {{"number", page["number"]},          {"paper", page["media_size"]},
                  {"source", page["media_source"]},    {"media", page["media_type"]},
                  {"duplex", page["duplex"]},          {"copies", page["copies"]},
                  {"orientation", page["orientation"]}};
    if (page.contains("image")) {
      entry["coverage"] = page["image"]["coverage"];
    }
    pageList.push_back(entry);
  }
  Json planes = Json::object();
  for (int plane = 0; plane < 4; ++plane) {
    double coverage = 0;
    int counted = 0;
    for (const xlinspect::Page& p : job.pages) {
      if (p.raster) {
        coverage += p.raster->coverage(plane);
        ++counted;
      }
    }
    planes[xlinspect::kPlaneNames[plane]] = {
        {"coverage", counted ? coverage / counted : 0.0},
        {"toner_a4_pages_at_5_percent", xlinspect::TonerPages(job, plane)}};
  }
  out["planes"] = planes;
  out["page_list"] = pageList;
  if (!args.preview.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(args.preview, ec);
    if (ec) {
      throw Failure("--preview " + args.preview + ": " + ec.message());
    }
    Json written = Json::array();
    for (const xlinspect::Page& page : job.pages) {
      xlinspect::RgbImage image;
      std::string error;
      std::string path =
          (std::filesystem::path(args.preview) / ("page-" + std::to_string(page.number) + ".png"))
              .string();
      if (!xlinspect::RenderPage(page, args.previewDpi, &image, &error) ||
          !xlinspect::WritePng(path, image, &error)) {
        throw Failure("preview of page " + std::to_string(page.number) + ": " + error);
      }
      written.push_back(path);
    }
    out["previews"] = written;
  }
  return out;
}

}  // namespace

CLI::App* AddPrintCommand(CLI::App& app, PrintArgs* args) {
  CLI::App* cmd = app.add_subcommand(
      "print", "print PDF, EMF, PNG and JPEG files through the driver (also: xlprint FILE...)");
  cmd->add_option("files", args->files, "documents to print")->required();
  cmd->add_option("-o,--output", args->output,
                  "write the job to this file (- for standard output)");
  cmd->add_option("--printer", args->printer, "print to this printer's port");
  cmd->add_option("--pages", args->pages, "pages of PDF documents, e.g. 1-3,5,8-")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  cmd->add_flag("--actual-size", args->actualSize,
                "print pictures at their own resolution instead of fitting the page");
  cmd->add_flag("--fit", args->fit,
                "shrink PDF and EMF pages larger than the printable area to fit it (they print "
                "at 100 % otherwise)");
  cmd->add_option("--preview", args->preview, "write PNG previews of the job into this folder");
  cmd->add_option("--preview-dpi", args->previewDpi, "preview resolution (default 100)")
      ->check(CLI::Range(1, 600));
  cmd->add_flag("--json", args->json, "print a summary of the job as JSON");
  cmd->add_flag("-q,--quiet", args->quiet, "no progress and no result line");
  cmd->add_option("--pin-fd", args->pinFd,
                  "read the PIN of --hold private from this file descriptor")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--timeout", args->timeoutSeconds,
                  "seconds to wait for a printer (connecting, each send) and for a busy machine "
                  "store (default 60)")
      ->check(CLI::Range(1, 24 * 3600));
  AddSettingOptions(cmd, &args->settings);
  return cmd;
}

std::vector<unsigned char> JobSettingsDevmode(const std::string& printer, const PrintArgs& args) {
  return JobDevmode(printer, args, {});
}

int RunPrint(const PrintArgs& args) {
  auto started = std::chrono::steady_clock::now();
  // The PIN's descriptor is the caller's only until this program opens files
  // of its own (the machine store, the documents) that could take its number.
  if (args.pinFd >= 0 && ::fcntl(args.pinFd, F_GETFD) < 0) {
    throw Failure("--pin-fd: descriptor " + std::to_string(args.pinFd) + " is not open");
  }
  if (args.timeoutSeconds > 0) {
    const int ms = args.timeoutSeconds * 1000;
    plat::SetPortTimeouts(ms, ms);
    plat::store::SetBusyTimeout(ms);
  }
  plat::store::SetBusyNotice(OnStoreBusy);
  const OutputTarget target = ResolveOutput(args.output);
  if ((args.json || !args.preview.empty()) && !target.readBack) {
    throw Failure("--json and --preview read the job back: they need -o FILE (a regular file)");
  }
  if (!args.preview.empty()) {
    CheckPreviewFolder(args.preview);
  }
  std::vector<Document> docs = OpenDocuments(args);

  // The printer: the one named, else the default one, installed on first use.
  std::string printerName = args.printer.empty() ? kDefaultPrinter : args.printer;
  if (args.printer.empty()) {
    EnsurePrinter(printerName, BinDir());
  } else {
    Printer check(printerName);  // an unknown printer is an error
  }
  if (target.path.empty()) {
    std::string port = PortOf(printerName);
    if (plat::EqualNoCase(FromUtf8(port), u"FILE:")) {
      throw Failure("printer \"" + printerName + "\" prints to a file: give it with -o FILE");
    }
  }

  std::optional<PaperUsed> paper;
  std::vector<BYTE> devmode = JobDevmode(printerName, args, docs, &paper);
  // The first line of the progress output (a terminal's, as the progress
  // bar): the paper and why it was chosen. --json lists each page's paper.
  if (paper && !args.quiet && !args.json && isatty(STDERR_FILENO)) {
    std::cerr << "paper: " << paper->name << " (" << paper->reason << ")\n";
  }
  // Manual duplex needs someone to turn the stack over: without a terminal
  // to ask on, nothing is printed.
  const bool manualDuplex =
      HandedToDuplexHelper(*reinterpret_cast<const xl::DriverDevmode*>(devmode.data()));
  if (manualDuplex && !CanAskToTurnStack()) {
    std::fill(devmode.begin(), devmode.end(), 0);
    throw Failure(kUnattendedDuplex);
  }
  std::vector<PageRef> pages;
  for (Document& d : docs) {
    for (int p : d.pages) {
      pages.push_back({&d, p});
    }
  }
  const bool progress = !args.quiet && pages.size() > 1 && isatty(STDERR_FILENO);

  InterruptGuard guard;
  DuplexHandOver handOver;
  // On a printer that draws shapes itself PDF pages go as shapes; a
  // rasterising driver gets them as picture bands.
  const bool drawShapes =
      reinterpret_cast<const xl::DriverDevmode*>(devmode.data())->priv.gMode != 0;
  PrinterDc dc(printerName, devmode);
  std::fill(devmode.begin(), devmode.end(), 0);
  DeviceSize device = dc.Size();
  std::string docName = args.documentName.empty()
                            ? std::filesystem::path(docs.front().path).filename().string()
                            : args.documentName;
  // A manual-duplex job goes to the driver's spool file, and from there in two
  // halves to the output; the document's own output takes nothing of it.
  DWORD jobId = dc.Start(docName, manualDuplex ? std::string(kNoOutput) : target.path);
  // A port that failed takes nothing more: the job stops early and fails
  // with what went wrong at that write, whatever later calls left behind.
  auto portFailure = [&]() -> std::optional<std::string> {
    plat::PortFailure failure;
    if (!plat::JobPortFailure(jobId, &failure)) {
      return std::nullopt;
    }
    if (failure.shortWrite) {
      return "the output took " + std::to_string(failure.taken) + " of " +
             std::to_string(failure.asked) + " bytes of a write and no more";
    }
    return ErrorText(failure.error);
  };
  auto endProgressLine = [&] {
    if (progress) {
      std::cerr << "\n";
    }
  };
  int done = 0;
  try {
    for (const PageRef& ref : pages) {
      if (interrupted) {
        throw Interrupted{};
      }
      Progress(progress, done, int(pages.size()));
      if (StartPage(dc.get()) <= 0) {
        const DWORD error = GetLastError();
        if (portFailure()) {
          break;
        }
        throw Failure("the driver refused a new page (" + ErrorText(error) + ")");
      }
      DrawPage(dc.get(), ref, device, args, drawShapes);
      if (EndPage(dc.get()) <= 0) {
        const DWORD error = GetLastError();
        if (portFailure()) {
          break;
        }
        const char* refused = plat::gdi::LastRefusedEntryPoint();
        throw Failure("the driver could not finish page " + std::to_string(done + 1) +
                      (refused ? std::string(": ") + refused + " refused it" : std::string()) +
                      " (" + ErrorText(error) + ")");
      }
      ++done;
      if (portFailure()) {
        break;
      }
    }
    if (interrupted) {
      throw Interrupted{};
    }
    if (std::optional<std::string> failed = portFailure()) {
      throw Failure("the job failed (" + *failed + ")");
    }
    if (!dc.End()) {
      std::optional<std::string> failed = portFailure();
      throw Failure("the job failed (" + (failed ? *failed : ErrorText(GetLastError())) + ")");
    }
  } catch (const Interrupted&) {
    dc.Abort();
    endProgressLine();
    std::cerr << "xlprint: interrupted; the job was cancelled\n";
    return InterruptedStatus();
  } catch (const Failure&) {
    dc.Abort();
    endProgressLine();
    if (interrupted) {  // a wait the interrupt cut short
      std::cerr << "xlprint: interrupted; the job was cancelled\n";
      return InterruptedStatus();
    }
    throw;
  } catch (...) {
    dc.Abort();
    endProgressLine();
    throw;
  }
  Progress(progress, done, int(pages.size()));
  // A manual-duplex job waits in the driver's spool file for the helper,
  // whose start the document's end event handed over.
  if (manualDuplex && handOver.SpoolFile().empty()) {
    throw Failure("the driver kept no manual-duplex spool file; nothing was printed");
  }
  if (!handOver.SpoolFile().empty()) {
    if (!RunDuplexHelper(handOver.SpoolFile(), printerName, target.path, args.quiet,
                         [] { return interrupted.load() != 0; })) {
      std::cerr << "xlprint: interrupted; the job was cancelled\n";
      return InterruptedStatus();
    }
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (args.json || !args.preview.empty()) {
    const std::filesystem::path file = JobFile(target);
    Json summary;
    try {
      summary = JobSummary(file.string(), args, done, seconds);
    } catch (...) {
      std::error_code ec;
      std::filesystem::remove(file, ec);  // a failed run leaves no job behind
      throw;
    }
    if (args.json) {
      std::cout << summary.dump(2) << "\n";
      return 0;
    }
  }
  if (!args.quiet) {
    // The job itself may be on standard output: the result line goes aside.
    std::ostream& report = target.isStdout ? std::cerr : std::cout;
    report << "printed " << done << " page" << (done == 1 ? "" : "s") << " to "
           << (target.path.empty() ? "printer \"" + printerName + "\""
               : target.isStdout   ? std::string("standard output")
                                   : target.path)
           << "\n";
  }
  return 0;
}

}  // namespace xlprint
