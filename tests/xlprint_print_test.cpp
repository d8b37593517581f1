// `xlprint print` against a fresh machine root: documents drawn here (a
// multi-page PDF, a PNG and a JPEG) printed through the driver, the document
// settings as the job shows them, secure print, and the failures that must
// leave no output behind.
#include <arpa/inet.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "machine_probe.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Result {
  int status;
  std::string out;
};

// A PDF of `pages` A4 pages, each with a red and a blue rectangle; the last
// page is landscape when asked.
void WritePdf(const fs::path& path, int pages, bool lastLandscape = false) {
  cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(s);
  for (int i = 0; i < pages; ++i) {
    if (lastLandscape && i == pages - 1) {
      cairo_pdf_surface_set_size(s, 842, 595);
    }
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 72, 72 + i * 10, 200, 100);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 300, 300, 100, 100);
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(s);
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
}

// A PDF of one page of `width` x `height` points with a black square.
void WriteSizedPdf(const fs::path& path, double width, double height) {
  cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), width, height);
  cairo_t* cr = cairo_create(s);
  cairo_rectangle(cr, 100, 100, 100, 100);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_finish(s);
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
}

// An enhanced metafile of an A4 frame with a red rectangle filled by a
// brush of its own, written record by record as the format lays them out.
// `lie` states more bytes in the header than the file has.
std::string MetafileBytes(bool lie = false) {
  std::string out;
  auto dword = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      out.push_back(char(v >> (8 * i) & 0xFF));
    }
  };
  auto word = [&out](uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
  };
  const uint32_t kHeader = 108, kBrush = 24, kSelect = 12, kRect = 24, kEof = 20;
  const uint32_t total = kHeader + kBrush + kSelect + kRect + kEof;
  // EMR_HEADER: bounds in device pixels (300 dpi), frame in 0.01 mm.
  dword(1), dword(kHeader);
  dword(0), dword(0), dword(2479), dword(3507);
  dword(0), dword(0), dword(21000), dword(29700);
  dword(0x464D4520), dword(0x10000), dword(lie ? total + 4096 : total), dword(5);
  word(2), word(0);
  dword(0), dword(0), dword(0);
  dword(2480), dword(3508), dword(210), dword(297);
  dword(0), dword(0), dword(0);
  dword(210000), dword(297000);
  // EMR_CREATEBRUSHINDIRECT 1: solid red; EMR_SELECTOBJECT 1.
  dword(39), dword(kBrush), dword(1), dword(0), dword(0x000000FF), dword(0);
  dword(37), dword(kSelect), dword(1);
  // EMR_RECTANGLE in the middle third of the page (logical units are pixels).
  dword(43), dword(kRect), dword(826), dword(1169), dword(1653), dword(2338);
  // EMR_EOF.
  dword(14), dword(kEof), dword(0), dword(16), dword(kEof);
  return out;
}

// A PNG of a green square with a transparent border.
void WritePng(const fs::path& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 80);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0, 0.6, 0);
  cairo_rectangle(cr, 20, 10, 80, 60);
  cairo_fill(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
}

// A JPEG with a black and yellow gradient, 150 dpi.
void WriteJpeg(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = 90;
  c.image_height = 60;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  c.density_unit = 1;
  c.X_density = c.Y_density = 150;
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(90 * 3);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 90; ++x) {
      JSAMPLE v = static_cast<JSAMPLE>(x * 255 / 89);
      row[x * 3] = v;
      row[x * 3 + 1] = v;
      row[x * 3 + 2] = 0;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

// A PDF encrypted for a user password: its check value matches no password.
void WriteEncryptedPdf(const fs::path& path) {
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
      "<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + std::string(64, 'A') + "> /U <" +
          std::string(64, '5') + "> >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [<" + std::string(32, '1') + "> <" +
         std::string(32, '1') + ">] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << out;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class XlprintPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("XL_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    xlprint_ = fs::path(bin) / "xlprint";
    if (!fs::exists(xlprint_)) {
      GTEST_SKIP() << "xlprint is not built";
    }
    std::string pattern = (fs::temp_directory_path() / "xlprint-print-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    docs_ = root_ / "docs";
    out_ = root_ / "out";
    fs::create_directories(docs_);
    fs::create_directories(out_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string Machine() const { return (root_ / "machine").string(); }

  // Runs xlprint with the machine root; stdout and stderr together. `shell`
  // goes after the arguments (redirections), `env` before the program
  // (NAME=VALUE settings of its environment).
  Result Run(const std::string& args, const std::string& shell = "", const std::string& env = "") {
    std::string command = env + " '" + xlprint_.string() + "' --machine '" + Machine() + "' " +
                          args + " 2>&1 " + shell;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
      out.append(buffer.data(), n);
    }
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

  // Runs with --json and -o; the summary (standard output: warnings go to
  // standard error), or null when the run failed.
  json PrintJson(const std::string& args) {
    const fs::path errors = root_ / "stderr.log";
    Result r = Run(args + " -o '" + (out_ / "job.xl").string() + "' --json",
                   "2>'" + errors.string() + "'");
    std::ifstream in(errors);
    const std::string warnings((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(r.status, 0) << r.out << warnings;
    if (r.status != 0) {
      return nullptr;
    }
    return json::parse(r.out, nullptr, false);
  }

  std::string Doc(const std::string& name) const { return "'" + (docs_ / name).string() + "'"; }

  // Whatever the output folder holds: finished or partial files.
  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  fs::path xlprint_, root_, docs_, out_;
};

TEST_F(XlprintPrintTest, PrintsPdfPngAndJpegIntoOneJobOnAFreshMachine) {
  WritePdf(docs_ / "three.pdf", 3);
  WritePng(docs_ / "square.png");
  WriteJpeg(docs_ / "ramp.jpg");
  // No command named, no printer installed yet: the printer is installed first.
  fs::path job = out_ / "job.xl";
  Result r = Run(Doc("three.pdf") + " " + Doc("square.png") + " " + Doc("ramp.jpg") + " -o '" +
                 job.string() + "' --json --paper A4");
  ASSERT_EQ(r.status, 0) << r.out;
  json j = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["pages_sent"], 5);
  EXPECT_EQ(j["pages"], 5);
  EXPECT_EQ(j["bytes"], fs::file_size(job));
  EXPECT_TRUE(j["valid"]);
  for (const json& page : j["page_list"]) {
    EXPECT_EQ(page["paper"], "A4");
  }
  // Red and blue rectangles put magenta, yellow and cyan on the pages.
  EXPECT_GT(j["planes"]["magenta"]["coverage"].get<double>(), 0);
  EXPECT_GT(j["planes"]["yellow"]["coverage"].get<double>(), 0);
  EXPECT_GT(j["planes"]["cyan"]["coverage"].get<double>(), 0);
  EXPECT_GT(j["planes"]["magenta"]["toner_a4_pages_at_5_percent"].get<double>(), 0);
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"job.xl"});

  Result list = Run("printers --json");
  ASSERT_EQ(list.status, 0) << list.out;
  EXPECT_EQ(json::parse(list.out).size(), 1u);
}

TEST_F(XlprintPrintTest, PageRangeAndContentSniffing) {
  WritePdf(docs_ / "five.pdf", 5);
  // A PDF under a picture's name is printed as the PDF it is.
  fs::copy_file(docs_ / "five.pdf", docs_ / "named.png");
  json j =
      PrintJson("print " + Doc("five.pdf") + " --pages 2-3,5 " + Doc("named.png") + " --pages 1");
  ASSERT_FALSE(j.is_null());
  // The last --pages wins and applies to every PDF: page 1 of each.
  EXPECT_EQ(j["pages"], 2);

  Result none =
      Run("print " + Doc("five.pdf") + " --pages 7- -o '" + (out_ / "x.xl").string() + "'");
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.out.find("selects none of its 5 pages"), std::string::npos) << none.out;
}

TEST_F(XlprintPrintTest, SettingsReachTheJob) {
  WritePdf(docs_ / "one.pdf", 1);
  struct Case {
    const char* options;
    const char* pjlKey;  // checked when not null
    const char* pjlValue;
    const char* pageKey;  // checked on every page when not null
    json pageValue;
  };
  const Case cases[] = {
      {"--color mono", "RENDERMODE", "GRAYSCALE", nullptr, nullptr},
      {"--color color", "COLORADAPT", "OFF", nullptr, nullptr},
      {"--quality 600", "APTMODE", "OFF", nullptr, nullptr},
      {"--quality fine", "APTMODE", "ON4", nullptr, nullptr},
      {"--source tray1", "SOURCETRAY", "TRAY1", "source", "tray 1"},
      {"--hold public", "HOLDTYPE", "PUBLIC", nullptr, nullptr},
      {"--paper A5", nullptr, nullptr, "paper", "A5"},
      {"--paper a4 --orientation landscape", nullptr, nullptr, "paper", "A4"},
      // --set changes the one field: the output paper of the default fitting too.
      {"--set dmPaperSize=11 --set fitPaperSize=11", nullptr, nullptr, "paper", "A5"},
      {"--copies 2", nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    json j = PrintJson("print " + Doc("one.pdf") + " " + c.options);
    if (j.is_null()) {
      continue;
    }
    EXPECT_TRUE(j["valid"]);
    if (c.pjlKey) {
      EXPECT_EQ(j["pjl"][c.pjlKey], c.pjlValue);
    }
    for (const json& page : j["page_list"]) {
      if (c.pageKey) {
        EXPECT_EQ(page[c.pageKey], c.pageValue);
      }
    }
  }
  // Two copies: the sheets count them, whoever makes them.
  json two = PrintJson("print " + Doc("one.pdf") + " --copies 2");
  ASSERT_FALSE(two.is_null());
  EXPECT_EQ(two["sheets"], 2);
}

TEST_F(XlprintPrintTest, RefusedSettingsNameTheOptionAndTheAllowedValues) {
  WritePdf(docs_ / "one.pdf", 1);
  struct Case {
    const char* options;
    const char* message;
  };
  const Case cases[] = {
      {"--paper Foolscap", "xlprint: --paper: \"Foolscap\" is not allowed (allowed: Letter, A4,"},
      {"--copies 0", "xlprint: --copies: \"0\" is not allowed (allowed: 1..999)"},
      {"--nup 3", "xlprint: --nup: \"3\" is not allowed (allowed: 1, 2, 4, 9, 16, 25)"},
      {"--duplex sideways", "xlprint: --duplex: \"sideways\" is not allowed (allowed: off, long"},
      {"--page-order down-then-left", "xlprint: --page-order: \"down-then-left\" is not allowed"},
      {"--nup 2 --page-order down-then-left", "(allowed: left-to-right, right-to-left)"},
      {"--media Cardboard", "xlprint: --media: \"Cardboard\" is not allowed (allowed: Plain,"},
      {"--scale 1001", "xlprint: --scale: \"1001\" is not allowed (allowed: 1..1000)"},
      {"--nup 4 --scale 50", "not together with --nup"},
      {"--set noSuchField=1", "xlprint: --set: unknown setting \"noSuchField\""},
      {"--set booklet=256", "xlprint: --set: booklet=\"256\" is not allowed (allowed: 0..255)"},
      {"--set mopyValue=1234", "xlprint: --set: mopyValue cannot be set here"},
      {"--hold later",
       "xlprint: --hold: \"later\" is not allowed (allowed: proof, public, private)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Result r = Run("print " + Doc("one.pdf") + " " + c.options + " -o '" +
                   (out_ / "job.xl").string() + "'");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_TRUE(OutputFiles().empty());
  }
  // What print accepts is listed by the options command.
  Result options = Run("options --json");
  ASSERT_EQ(options.status, 0) << options.out;
  json o = json::parse(options.out);
  bool sawPaper = false;
  for (const json& option : o["print_options"]) {
    if (option["option"] == "--paper") {
      sawPaper = true;
      EXPECT_NE(std::find(option["values"].begin(), option["values"].end(), "A4"),
                option["values"].end());
    }
  }
  EXPECT_TRUE(sawPaper);
  EXPECT_NE(std::find(o["set_fields"].begin(), o["set_fields"].end(), "multiPage"),
            o["set_fields"].end());
}

TEST_F(XlprintPrintTest, BadDocumentsAndPrintersFailWithOneLineAndNoOutput) {
  WritePdf(docs_ / "good.pdf", 1);
  WriteEncryptedPdf(docs_ / "locked.pdf");
  std::ofstream(docs_ / "notes.pdf") << "just some text, not a PDF\n";
  std::string good = ReadAll(docs_ / "good.pdf");
  std::ofstream(docs_ / "cut.pdf", std::ios::binary) << good.substr(0, good.size() / 3);
  std::ofstream(docs_ / "cut.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "xx";
  fs::create_directories(docs_ / "folder.pdf");
  std::ofstream(docs_ / "lying.emf", std::ios::binary) << MetafileBytes(true);
  WritePng(docs_ / "square.png");
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {Doc("missing.pdf"), "missing.pdf: No such file or directory"},
      {Doc("notes.pdf"), "notes.pdf: unsupported file type"},
      {Doc("locked.pdf"), "locked.pdf: the PDF document is encrypted"},
      {Doc("cut.pdf"), "cut.pdf: the PDF document is damaged"},
      {Doc("cut.png"), "cut.png: the PNG image is damaged"},
      {Doc("folder.pdf"), "folder.pdf: is a folder"},
      {Doc("lying.emf"), "lying.emf: not a usable enhanced metafile"},
      // A bad document after a good one fails before anything is printed.
      {Doc("good.pdf") + " " + Doc("notes.pdf"), "notes.pdf: unsupported file type"},
      {Doc("good.pdf") + " --printer Nowhere", "xlprint: unknown printer \"Nowhere\""},
      {Doc("square.png") + " --pages 1", "square.png: --pages selects pages of PDF documents"},
      {Doc("good.pdf") + " --hold private --pin-fd 9 9<&-", "--pin-fd: descriptor 9 is not open"},
      {Doc("good.pdf") + " -o '" + (out_ / "no/such/folder/job.xl").string() + "'",
       "cannot start the job (the folder does not exist)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string output =
        c.args.find(" -o ") == std::string::npos && c.args.find("--printer") == std::string::npos
            ? " -o '" + (out_ / "job.xl").string() + "'"
            : "";
    Result r = Run("print " + c.args + output);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.rfind("xlprint: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_TRUE(OutputFiles().empty());
  }
}

TEST_F(XlprintPrintTest, FailedWriteLeavesNoFileAndRefusedPrinterIsReported) {
  WritePdf(docs_ / "two.pdf", 2);
  // The port refuses a write, or takes part of one and no more: the job fails
  // with that write's fault, and its file goes.
  struct Case {
    const char* fault;
    const char* message;
  };
  const Case cases[] = {
      {"fail:100:112", "xlprint: the job failed (the disk is full)\n"},
      {"fail:3000", "xlprint: the job failed (the output refused the job's bytes)\n"},
      {"short:100", "xlprint: the job failed (the output took 100 of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Result r = Run("print " + Doc("two.pdf") + " -o '" + (out_ / "job.xl").string() + "'", "",
                   std::string("XL_SPOOL_WRITE_FAULT=") + c.fault);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind(c.message, 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_TRUE(OutputFiles().empty());
  }

  // A printer whose port nobody listens on refuses the connection.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  close(probe);
  std::string port = "socket://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  ASSERT_EQ(Run("install --name Net --port " + port).status, 0);
  Result refused = Run("print " + Doc("two.pdf") + " --printer Net");
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(refused.out, "xlprint: the job failed (the printer refused the connection)\n");
}

TEST_F(XlprintPrintTest, SecurePrintPinComesFromADescriptorAndStaysInTheJob) {
  WritePdf(docs_ / "one.pdf", 1);
  std::ofstream(root_ / "pin") << "0042\n";
  fs::path job = out_ / "job.xl";
  Result r =
      Run("print " + Doc("one.pdf") + " --hold private --pin-fd 3 --json -o '" + job.string() + "'",
          "3<'" + (root_ / "pin").string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("0042"), std::string::npos) << r.out;
  json j = json::parse(r.out);
  EXPECT_EQ(j["pjl"]["HOLDTYPE"], "PRIVATE");
  EXPECT_EQ(j["pjl"]["HOLDKEY"], "****");
  EXPECT_NE(ReadAll(job).find("@PJL SET HOLDKEY=0042\n"), std::string::npos);

  // A PIN of other than four digits is refused without being shown.
  std::ofstream(root_ / "pin") << "12a4\n";
  fs::remove(job);
  Result bad =
      Run("print " + Doc("one.pdf") + " --hold private --pin-fd 3 -o '" + job.string() + "'",
          "3<'" + (root_ / "pin").string() + "'");
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.out, "xlprint: the PIN must be exactly 4 digits\n");
  EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(XlprintPrintTest, ActualSizeSaysWhenThePictureIsCutOff) {
  // 1200 pixels at the screen's 96 dpi: 12.5 inches, wider than any paper here.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1200, 100);
  ASSERT_EQ(cairo_surface_write_to_png(s, (docs_ / "wide.png").c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
  fs::path job = out_ / "job.xl";
  Result cut = Run("print " + Doc("wide.png") + " --actual-size -q -o '" + job.string() + "'");
  EXPECT_EQ(cut.status, 0) << cut.out;
  EXPECT_NE(cut.out.find("wide.png: at its own size the picture is larger than the printable "
                         "area; its edges are cut off"),
            std::string::npos)
      << cut.out;
  Result fitted = Run("print " + Doc("wide.png") + " -q -o '" + job.string() + "'");
  EXPECT_EQ(fitted.status, 0);
  EXPECT_EQ(fitted.out, "");
}

// Documents print on their own paper when the printer has it, at 100 %;
// a page larger than the paper is said to be cut off unless --fit shrinks it.
TEST_F(XlprintPrintTest, DocumentsChooseTheirPaperAndPrintAtActualSize) {
  WriteSizedPdf(docs_ / "a4.pdf", 595.28, 841.89);
  WriteSizedPdf(docs_ / "letter.pdf", 612, 792);
  WriteSizedPdf(docs_ / "a5-landscape.pdf", 595, 420);
  WriteSizedPdf(docs_ / "square.pdf", 567, 567);  // 200 mm: no paper of that size
  std::ofstream(docs_ / "page.emf", std::ios::binary) << MetafileBytes();
  struct Case {
    std::string args;
    const char* paper;
    bool cutOff;
  };
  const Case cases[] = {
      {Doc("a4.pdf"), "A4", false},
      {Doc("letter.pdf"), "Letter", false},
      {Doc("a5-landscape.pdf"), "A5", false},
      {Doc("square.pdf"), "Letter", false},  // the printer's default
      {Doc("page.emf"), "A4", false},
      {Doc("a4.pdf") + " --paper A5", "A5", true},
      {Doc("a4.pdf") + " --paper A5 --fit", "A5", false},
      {Doc("page.emf") + " --paper A5", "A5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path job = out_ / "job.xl";
    Result r = Run("print " + c.args + " -o '" + job.string() + "' --json",
                   "2>'" + (root_ / "stderr.log").string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_TRUE(j["valid"]);
    EXPECT_EQ(j["page_list"][0]["paper"], c.paper);
    EXPECT_GT(j["page_list"][0]["coverage"]["black"].get<double>() +
                  j["page_list"][0]["coverage"]["magenta"].get<double>(),
              0.0);
    const std::string warnings = ReadAll(root_ / "stderr.log");
    EXPECT_EQ(warnings.find("is larger than the paper; its edges are cut off") != std::string::npos,
              c.cutOff)
        << warnings;
  }
}

TEST_F(XlprintPrintTest, PreviewWritesOnePngPerPage) {
  WritePdf(docs_ / "two.pdf", 2, true);  // the second page landscape
  fs::path previews = root_ / "previews";
  json j = PrintJson("print " + Doc("two.pdf") + " --preview '" + previews.string() +
                     "' --preview-dpi 20");
  ASSERT_FALSE(j.is_null());
  ASSERT_EQ(j["previews"].size(), 2u);
  for (const json& path : j["previews"]) {
    std::string png = ReadAll(path.get<std::string>());
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  }
}

// --- Manual duplex, interrupts and crashes -----------------------------------

// Waits up to `seconds` for `done`; whether it came true.
template <typename Pred>
bool WaitUntil(Pred done, int seconds = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The exit status of a child, or 128 + the signal that ended it.
int WaitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every regular file under `folder` whose bytes hold `text`.
std::vector<fs::path> FilesHolding(const fs::path& folder, const std::string& text) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file() && ReadAll(e.path()).find(text) != std::string::npos) {
      found.push_back(e.path());
    }
  }
  return found;
}

// The files in `folder` whose names end with `suffix`.
std::vector<fs::path> FilesEnding(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(e.path());
    }
  }
  return found;
}

// A job starts with the universal exit and its PJL header.
bool LooksLikeAJob(const std::string& bytes) {
  return bytes.rfind("\x1b%-12345X@PJL", 0) == 0 && bytes.size() > 1000;
}

// xlprint on a pseudo-terminal, as a person at a terminal runs it.
class TerminalRun {
 public:
  TerminalRun(const fs::path& exe, const std::vector<std::string>& args) {
    std::vector<std::string> all{exe.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) {
      close(master_);
    }
  }

  // Reads what the terminal shows until `text` appears (or the program ends).
  bool WaitForText(const std::string& text, int seconds = 120) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (shown_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(200)) {
        return shown_.find(text) != std::string::npos;
      }
    }
    return true;
  }
  void Type(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size()));
  }
  int Signal(int signal) {
    kill(pid_, signal);
    return Finish();
  }
  // Types an answer until the program goes on and ends: a key typed in the
  // moment the program starts listening can be lost on a pseudo-terminal, and
  // a person would press it again.
  int AnswerAndFinish(const std::string& text, int tries = 10) {
    for (int i = 0; i < tries; ++i) {
      Type(text);
      if (ReadUntilEnd(5)) {
        break;
      }
    }
    return Finish();
  }
  // Waits for the program to end (at most two minutes, then it is killed).
  int Finish() {
    if (!ReadUntilEnd(120)) {
      kill(pid_, SIGKILL);
    }
    int status = WaitStatus(pid_);
    pid_ = -1;
    return status;
  }
  const std::string& shown() const { return shown_; }

 private:
  // True once the terminal is closed (the program ended) within `seconds`.
  bool ReadUntilEnd(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!ReadSome(200)) {
        return true;
      }
    }
    return false;
  }
  // False once the terminal is closed (the program ended).
  bool ReadSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    int ready = poll(&p, 1, ms);
    if (ready <= 0) {
      return ready == 0;
    }
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    shown_.append(buffer, size_t(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string shown_;
};

TEST_F(XlprintPrintTest, ManualDuplexAsksAtTheTerminalAndWritesTheJobOnce) {
  // On a printer without a duplex unit the driver leaves the job to the
  // duplex helper, whose part xlprint plays at the terminal.
  WritePdf(docs_ / "three.pdf", 3);
  ASSERT_EQ(Run("install --option DuplexUnit=False").status, 0);
  fs::path job = out_ / "job.xl";
  std::vector<std::string> args{"--machine", Machine(), "print", (docs_ / "three.pdf").string(),
                                "--duplex",  "long",    "-o",    job.string()};
  {
    TerminalRun run(xlprint_, args);
    ASSERT_TRUE(run.WaitForText("Press Enter to print the odd pages")) << run.shown();
    EXPECT_NE(run.shown().find("the even pages print first"), std::string::npos) << run.shown();
    // Nothing is under the output's name while the person turns the stack.
    EXPECT_FALSE(fs::exists(job));
    ASSERT_EQ(run.AnswerAndFinish("\n"), 0) << run.shown();
    EXPECT_EQ(run.shown().find("click"), std::string::npos) << run.shown();
  }
  std::string bytes = ReadAll(job);
  EXPECT_TRUE(LooksLikeAJob(bytes));
  EXPECT_NE(bytes.find("@PJL SET MANUALDPX=ON"), std::string::npos);
  EXPECT_EQ(fs::status(job).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A hang-up at the prompt leaves neither half behind.
  fs::remove(job);
  {
    TerminalRun run(xlprint_, args);
    ASSERT_TRUE(run.WaitForText("Press Enter to print the odd pages")) << run.shown();
    EXPECT_EQ(run.Signal(SIGHUP), 128 + SIGHUP) << run.shown();
  }
  EXPECT_TRUE(OutputFiles().empty());

  // Without a terminal nothing is printed, and one line says how to print
  // unattended.
  Result unattended =
      Run("print " + Doc("three.pdf") + " --duplex long -o '" + job.string() + "'", "</dev/null");
  EXPECT_EQ(unattended.status, 1);
  EXPECT_NE(unattended.out.find("there is no terminal: to print unattended use --duplex on a "
                                "printer with a duplex unit"),
            std::string::npos)
      << unattended.out;
  EXPECT_EQ(std::count(unattended.out.begin(), unattended.out.end(), '\n'), 1) << unattended.out;
  EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(XlprintPrintTest, SignalsCancelTheJobAndRemoveItsOutput) {
  WritePdf(docs_ / "many.pdf", 40);
  ASSERT_EQ(Run("install").status, 0);
  std::string machine = Machine(), doc = (docs_ / "many.pdf").string(),
              job = (out_ / "job.xl").string(), exe = xlprint_.string();
  std::vector<char*> argv = {exe.data(), const_cast<char*>("--machine"), machine.data(),
                             doc.data(), const_cast<char*>("-o"),        job.data(),
                             nullptr};
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Wait for the job to start writing (its partial file appears), then signal.
    WaitUntil([&] { return !OutputFiles().empty(); });
    kill(pid, signal);
    EXPECT_EQ(WaitStatus(pid), 128 + signal);
    EXPECT_TRUE(OutputFiles().empty());
  }
}

TEST_F(XlprintPrintTest, KilledSecureJobLeavesNoPinAfterTheNextStart) {
  WritePdf(docs_ / "many.pdf", 40);
  WritePdf(docs_ / "one.pdf", 1);
  ASSERT_EQ(Run("install").status, 0);
  std::ofstream(root_ / "pin") << "0042\n";
  const fs::path temp = root_ / "machine" / "c" / "WINDOWS" / "TEMP";
  std::string machine = Machine(), doc = (docs_ / "many.pdf").string(),
              job = (out_ / "job.xl").string(), exe = xlprint_.string();
  // Two collated copies: the job goes through the driver's spool file too.
  std::vector<std::string> args = {exe,      "--machine", machine,    "print", doc,
                                   "--hold", "private",   "--pin-fd", "3",     "--copies",
                                   "2",      "--collate", "-o",       job};
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 3, (root_ / "pin").c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  // Once the PIN is in both the partial job and the spool file, the run dies.
  auto pinIn = [](const std::vector<fs::path>& files) {
    for (const fs::path& f : files) {
      if (ReadAll(f).find("HOLDKEY=0042") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil(
      [&] { return pinIn(FilesEnding(out_, ".part")) && pinIn(FilesEnding(temp, ".tmp")); }));
  for (const fs::path& f : FilesHolding(root_, "HOLDKEY=0042")) {
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << f;
  }
  kill(pid, SIGKILL);
  EXPECT_EQ(WaitStatus(pid), 128 + SIGKILL);
  ASSERT_FALSE(FilesHolding(root_, "HOLDKEY=0042").empty());

  // The next run sweeps what the dead one left: its files go, its job record
  // becomes a failed job.
  Result next = Run("print " + Doc("one.pdf") + " -o '" + (out_ / "next.xl").string() + "'");
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(FilesHolding(root_, "HOLDKEY=0042"), std::vector<fs::path>{});
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"next.xl"});
  EXPECT_TRUE(FilesEnding(temp, ".tmp").empty());

  EXPECT_EQ(probe::JobStatuses(Machine(), "Xeo kq5800"),
            std::vector<unsigned long>{probe::FailedJobStatus()});
}

TEST_F(XlprintPrintTest, OutputIsNeverRenamedOverWhatIsNotARegularFile) {
  WritePdf(docs_ / "one.pdf", 1);
  ASSERT_EQ(Run("install").status, 0);

  // A symbolic link is written through: the link stays, its target holds the job.
  fs::path target = out_ / "target.xl", link = out_ / "link.xl";
  std::ofstream(target) << "old";
  fs::create_symlink("target.xl", link);
  Result linked = Run("print " + Doc("one.pdf") + " -o '" + link.string() + "'");
  ASSERT_EQ(linked.status, 0) << linked.out;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(LooksLikeAJob(ReadAll(target)));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A FIFO receives the job and stays a FIFO.
  fs::path fifo = out_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadAll(fifo); });
  Result piped = Run("print " + Doc("one.pdf") + " -o '" + fifo.string() + "'");
  if (piped.status != 0) {
    close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // a reader still waiting gets an end
  }
  reader.join();
  ASSERT_EQ(piped.status, 0) << piped.out;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(LooksLikeAJob(received));

  // -o - is standard output; the result line goes to standard error.
  fs::path captured = root_ / "stdout.xl";
  Result out = Run("print " + Doc("one.pdf") + " -o -", ">'" + captured.string() + "'");
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, "printed 1 page to standard output\n");
  EXPECT_TRUE(LooksLikeAJob(ReadAll(captured)));
  Result json = Run("print " + Doc("one.pdf") + " -o - --json", ">/dev/null");
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.out.find("they need -o FILE (a regular file)"), std::string::npos) << json.out;

  // A file where the preview folder should be: one line, and no job left.
  fs::remove(link);
  fs::remove(target);
  fs::remove(fifo);
  std::ofstream(out_ / "previews") << "x";
  Result preview = Run("print " + Doc("one.pdf") + " -o '" + (out_ / "job.xl").string() +
                       "' --preview '" + (out_ / "previews" / "p").string() + "'");
  EXPECT_EQ(preview.status, 1);
  EXPECT_NE(preview.out.find("previews is in the way (a file, not a folder)"), std::string::npos)
      << preview.out;
  EXPECT_EQ(std::count(preview.out.begin(), preview.out.end(), '\n'), 1) << preview.out;
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"previews"});

  // The inspector's pictures: the same file in the way, the same one line.
  ASSERT_EQ(Run("print " + Doc("one.pdf") + " -o '" + (root_ / "job.xl").string() + "'").status, 0);
  std::string inspect = "'" + (xlprint_.parent_path() / "xlinspect").string() + "' '" +
                        (root_ / "job.xl").string() + "' --png '" +
                        (out_ / "previews" / "p").string() + "' 2>&1";
  FILE* pipe = popen(inspect.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  std::array<char, 512> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
    said.append(buffer.data(), n);
  }
  EXPECT_NE(WEXITSTATUS(pclose(pipe)), 0);
  EXPECT_EQ(said, "xlinspect: --png " + (out_ / "previews" / "p").string() + ": " +
                      (out_ / "previews").string() + " is a file, not a folder\n");
}

// A printer that accepts the connection and never reads: its port on a
// listening socket nobody accepts from, with the smallest receive buffer.
class StalledPrinter {
 public:
  StalledPrinter() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = "socket://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }
  ~StalledPrinter() { close(fd_); }
  const std::string& port() const { return port_; }

 private:
  int fd_ = -1;
  std::string port_;
};

TEST_F(XlprintPrintTest, StalledPrinterTimesOutAndAnInterruptEndsTheWait) {
  WritePdf(docs_ / "many.pdf", 40);
  StalledPrinter printer;
  ASSERT_EQ(Run("install --name Stalled --port " + printer.port()).status, 0);
  auto started = std::chrono::steady_clock::now();
  Result r = Run("print " + Doc("many.pdf") + " --printer Stalled --timeout 1 -q");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("xlprint: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("the printer did not answer in time"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // Ctrl-C while a send waits ends the run within a second.
  std::string machine = Machine(), doc = (docs_ / "many.pdf").string(), exe = xlprint_.string();
  std::vector<char*> argv = {exe.data(),
                             const_cast<char*>("--machine"),
                             machine.data(),
                             doc.data(),
                             const_cast<char*>("--printer"),
                             const_cast<char*>("Stalled"),
                             const_cast<char*>("-q"),
                             nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // long enough to fill the buffers
  auto interrupted = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  EXPECT_EQ(WaitStatus(pid), 128 + SIGINT);
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(1));
}

TEST_F(XlprintPrintTest, BusyDamagedOrReadOnlyMachineIsNamed) {
  WritePdf(docs_ / "one.pdf", 1);
  ASSERT_EQ(Run("install").status, 0);
  // Another process holds the store's write lock: the run says it waits, and
  // fails naming the store once its time-out has passed.
  Result busy;
  ASSERT_TRUE(probe::WithStoreLocked(Machine(), [&] {
    busy = Run("print " + Doc("one.pdf") + " --timeout 2 -o '" + (out_ / "job.xl").string() + "'");
  }));
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.out.find("xlprint: the machine store is busy (another program is using it); "
                          "waiting up to 2 s\n"),
            std::string::npos)
      << busy.out;
  EXPECT_NE(busy.out.find("is busy: another program kept it locked; try again, or wait longer "
                          "with --timeout SECONDS"),
            std::string::npos)
      << busy.out;
  EXPECT_TRUE(OutputFiles().empty());
  // Held for a moment only: the run waits and prints.
  Result waited;
  std::thread runner;
  ASSERT_TRUE(probe::WithStoreLocked(Machine(), [&] {
    runner = std::thread([&] {
      waited = Run("print " + Doc("one.pdf") + " -o '" + (out_ / "job.xl").string() + "'");
    });
    std::this_thread::sleep_for(std::chrono::seconds(6));  // past the run's first write
  }));
  runner.join();
  EXPECT_EQ(waited.status, 0) << waited.out;
  EXPECT_NE(waited.out.find("waiting up to 60 s"), std::string::npos) << waited.out;
  probe::JobStatuses(root_ / "elsewhere", "none");  // this process lets go of the store

  // A damaged store: named, exit status 1, and how to get past it.
  std::ofstream(root_ / "machine" / "machine.db", std::ios::trunc) << std::string(8192, 'x');
  for (const std::string& command :
       {std::string("printers"), "print '" + (docs_ / "one.pdf").string() + "' -o x.xl"}) {
    SCOPED_TRACE(command);
    Result r = Run(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("machine.db is damaged"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("or use another one with --machine DIR"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  if (geteuid() != 0) {  // the owner of every file writes anywhere
    fs::remove(root_ / "machine" / "machine.db");
    fs::permissions(root_ / "machine", fs::perms::owner_write, fs::perm_options::remove);
    Result r = Run("printers");
    fs::permissions(root_ / "machine", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("is read-only; make it writable or use another one with --machine DIR"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace

TEST_F(XlprintPrintTest, InstalledOptionsDecideTraysAndTwoSidedPrinting) {
  WritePdf(docs_ / "two.pdf", 2);
  fs::path job = out_ / "job.xl";
  // The factory printer has the model's default options: a duplex unit, so
  // two-sided printing is the printer's own, and no lower tray.
  json automatic = PrintJson("print " + Doc("two.pdf") + " --duplex long");
  ASSERT_FALSE(automatic.is_null());
  EXPECT_TRUE(automatic["valid"]);
  EXPECT_EQ(automatic["sheets"], 1);
  EXPECT_EQ(ReadAll(job).find("MANUALDPX"), std::string::npos);
  // The other edge is another binding of the same two-sided pages.
  json shortEdge = PrintJson("print " + Doc("two.pdf") + " --duplex short");
  ASSERT_FALSE(shortEdge.is_null());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(automatic["page_list"][i]["duplex"], "duplex long edge");
    EXPECT_EQ(shortEdge["page_list"][i]["duplex"], "duplex short edge");
  }
  fs::remove(job);
  Result tray2 = Run("print " + Doc("two.pdf") + " --source tray2 -o '" + job.string() + "'");
  EXPECT_NE(tray2.status, 0);
  EXPECT_NE(tray2.out.find("xlprint: --source: the paper source \"Tray 2\" is not installed on "
                           "this printer (LowerTray=False)"),
            std::string::npos)
      << tray2.out;
  EXPECT_TRUE(OutputFiles().empty());

  // Declared the other way round: a lower tray and no duplex unit.
  Result declared = Run("install --option lowertray=True --option DuplexUnit=False");
  ASSERT_EQ(declared.status, 0) << declared.out;
  Result listed = Run("options --json");
  ASSERT_EQ(listed.status, 0) << listed.out;
  // The parsed summary outlives the loop (a range over a temporary's member
  // would read freed memory).
  const json listedOptions = json::parse(listed.out);
  for (const json& o : listedOptions["installed_options"]) {
    if (o["keyword"] == "LowerTray") {
      EXPECT_EQ(o["installed"], "True");
    } else if (o["keyword"] == "DuplexUnit") {
      EXPECT_EQ(o["installed"], "False");
    }
  }
  json fromTray2 = PrintJson("print " + Doc("two.pdf") + " --source tray2");
  ASSERT_FALSE(fromTray2.is_null());
  for (const json& page : fromTray2["page_list"]) {
    EXPECT_EQ(page["source"], "tray 2");
  }
  // Two-sided printing is manual now: it needs someone at a terminal.
  Result manual =
      Run("print " + Doc("two.pdf") + " --duplex long -o '" + job.string() + "'", "</dev/null");
  EXPECT_EQ(manual.status, 1);
  EXPECT_NE(manual.out.find("there is no terminal"), std::string::npos) << manual.out;

  // Unknown options and values name what is allowed; nothing is stored.
  struct Case {
    const char* option;
    const char* message;
  } cases[] = {
      {"Stapler=True", "names no installable option (use NAME=VALUE, NAME one of: LowerTray,"},
      {"LowerTray", "names no installable option"},
      {"DuplexUnit=maybe", "--option DuplexUnit: \"maybe\" is not allowed (allowed: False, True)"},
  };
  for (const Case& c : cases) {
    Result r = Run(std::string("install --option ") + c.option);
    EXPECT_NE(r.status, 0) << c.option;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// The administrator lock through the tool: a password is needed to change it,
// a locked setting cannot be chosen for a job, and the password is nowhere
// to be read back, in the output or in any file of the machine.
TEST_F(XlprintPrintTest, AdministratorLockNeedsThePasswordAndHolds) {
  ASSERT_EQ(Run("install").status, 0);
  WritePng(docs_ / "square.png");
  Result shown = Run("admin");
  ASSERT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("password not set"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("locked: nothing"), std::string::npos) << shown.out;

  const std::string password = "Sw0rdfish-42";
  auto secrets = [&](const std::string& name, const std::string& lines) {
    fs::path file = root_ / name;
    std::ofstream(file) << lines;
    return " --password-fd 3 3<'" + file.string() + "'";
  };
  const std::string fresh = secrets("fresh", password + "\n" + password + "\n");
  Result set = Run("admin --set-password --lock copies,color" + fresh);
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_NE(set.out.find("locked: copies, color"), std::string::npos) << set.out;

  // Locked settings are refused for a job; the others are free.
  const fs::path job = out_ / "job.prn";
  Result copies = Run("print --copies 3 -o '" + job.string() + "' " + Doc("square.png"));
  EXPECT_EQ(copies.status, 1);
  EXPECT_NE(copies.out.find("administrator has locked copies"), std::string::npos) << copies.out;
  Result color = Run("print --color color -o '" + job.string() + "' " + Doc("square.png"));
  EXPECT_NE(color.out.find("administrator has locked colour"), std::string::npos) << color.out;
  // The job's DEVMODE carries the lock whatever it asks.
  Result dm = Run("devmode -o '" + (root_ / "dm").string() + "'");
  ASSERT_EQ(dm.status, 0) << dm.out;
  std::ifstream in(root_ / "dm", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 220u + 1994u);
  EXPECT_EQ(uint8_t(bytes[220 + 1994]), 0x85);

  // A wrong password changes nothing.
  Result wrong = Run("admin --unlock" + secrets("wrong", "swordfish-42\n"));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("password is wrong"), std::string::npos) << wrong.out;
  EXPECT_NE(Run("admin").out.find("locked: copies, color"), std::string::npos);

  for (const auto& entry : fs::recursive_directory_iterator(Machine())) {
    if (entry.is_regular_file()) {
      std::ifstream f(entry.path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      EXPECT_EQ(content.find("Sw0rdfish"), std::string::npos) << entry.path();
    }
  }
  for (const Result& r : {shown, set, copies, color, wrong}) {
    EXPECT_EQ(r.out.find("Sw0rdfish"), std::string::npos) << r.out;
  }

  Result unlock = Run("admin --unlock" + secrets("right", password + "\n"));
  ASSERT_EQ(unlock.status, 0) << unlock.out;
  EXPECT_NE(unlock.out.find("locked: nothing"), std::string::npos) << unlock.out;
  Result free = Run("print --copies 3 -o '" + job.string() + "' " + Doc("square.png"));
  EXPECT_EQ(free.status, 0) << free.out;
}
