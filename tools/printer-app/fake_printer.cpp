// xl-fake-printer: a printer on a loopback port for the tests. It takes raw
// jobs (as a printer's port 9100 does) and keeps each connection's bytes in
// a file of its own, job-1.xl, job-2.xl, ... in the folder it is given. It
// also writes the small documents the tests print.
//
//   xl-fake-printer DIR PORTFILE SECONDS [PORT [DROP]]
//                                               serves until killed or SECONDS pass, on PORT
//                                               (0: any free one), resetting the first DROP
//                                               connections that send anything at their
//                                               first bytes
//   xl-fake-printer --free-port                 prints a loopback port free now
//   xl-fake-printer --write-pdf FILE PAGES [a4] Letter (or A4) pages, a coloured block each
//   xl-fake-printer --write-pwg FILE MEDIA TYPE DPI  a page of 8-bit PWG (FILE.urf: Apple) raster
//   xl-fake-printer --write-jpeg FILE color|gray  a 4 x 6 inch picture at 100 dpi
// jpeglib.h uses FILE without declaring it.
#include <stdio.h>

#include <arpa/inet.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int Listen(int* port, int wanted = 0) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(wanted));
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(s);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return s;
}

// Pages of `width` x `height` points, each with a block of its own colour and place, so that
// pages laid out several to a sheet can be told apart.
bool WritePdf(const char* path, int pages, const std::string& mediaBox) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    kids += std::to_string(3 + 2 * i) + " 0 R ";
  }
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  static const char* const kColours[] = {"0.9 0.1 0.1", "0.1 0.6 0.2", "0.1 0.2 0.9",
                                         "0.2 0.2 0.2"};
  for (int i = 0; i < pages; ++i) {
    object("<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "] /Contents " +
           std::to_string(4 + 2 * i) + " 0 R >>");
    std::string content = std::string(kColours[i % 4]) + " rg " +
                          std::to_string(72 + 40 * (i % 4)) + " 300 300 300 re f\n";
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "endstream");
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::ofstream file(path, std::ios::binary);
  file << out;
  return bool(file);
}

// A 600 x 400 picture (4 x 6 inches at 100 dpi): colour bands across, or
// a grey ramp.
bool WriteJpeg(const char* path, bool color) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    return false;
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr error{};
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, file);
  c.image_width = 600;
  c.image_height = 400;
  c.input_components = color ? 3 : 1;
  c.in_color_space = color ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  c.density_unit = 1;
  c.X_density = c.Y_density = 100;
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(600 * c.input_components);
  while (c.next_scanline < c.image_height) {
    for (unsigned x = 0; x < 600; ++x) {
      unsigned char level = static_cast<unsigned char>(x * 255 / 599);
      if (color) {
        unsigned band = c.next_scanline * 3 / 400;
        row[x * 3] = band == 0 ? level : 255 - level;
        row[x * 3 + 1] = band == 1 ? level : 128;
        row[x * 3 + 2] = band == 2 ? level : 64;
      } else {
        row[x] = level;
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(file) == 0;
}

// One page of PWG (or Apple) raster (a PWG media name, a raster type such as srgb_8 or
// sgray_8, a resolution): white with a dark block from one inch to four
// inches across and down.
bool WritePwg(const char* path, const char* media, const char* type, int dpi) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  // A file named .urf is written as Apple raster.
  const std::string name = path;
  const bool apple = name.size() > 4 && name.compare(name.size() - 4, 4, ".urf") == 0;
  cups_raster_t* raster =
      cupsRasterOpen(fd, apple ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
  cups_page_header2_t header;
  pwg_media_t* size = pwgMediaForPWG(media);
  bool ok = raster != nullptr && size != nullptr &&
            cupsRasterInitPWGHeader(&header, size, type, dpi, dpi, "one-sided", nullptr) &&
            header.cupsBitsPerColor == 8 && cupsRasterWriteHeader2(raster, &header);
  const unsigned channels = ok ? header.cupsBitsPerPixel / 8 : 0;
  const unsigned from = unsigned(dpi), to = unsigned(4 * dpi);
  std::vector<unsigned char> row(ok ? header.cupsBytesPerLine : 0);
  for (unsigned y = 0; ok && y < header.cupsHeight; ++y) {
    for (unsigned x = 0; x < header.cupsWidth; ++x) {
      bool block = x >= from && x < to && y >= from && y < to;
      static const unsigned char kBlue[3] = {0x20, 0x40, 0xD0};
      for (unsigned c = 0; c < channels; ++c) {
        row[x * channels + c] = block ? (channels == 3 ? kBlue[c] : 0x40) : 0xFF;
      }
    }
    ok = cupsRasterWritePixels(raster, row.data(), header.cupsBytesPerLine) ==
         header.cupsBytesPerLine;
  }
  if (raster != nullptr) {
    cupsRasterClose(raster);
  }
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--write-pdf") == 0) {
    bool a4 = argc == 5 && std::strcmp(argv[4], "a4") == 0;
    return WritePdf(argv[2], std::max(1, std::atoi(argv[3])), a4 ? "0 0 595 842" : "0 0 612 792")
               ? 0
               : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--write-jpeg") == 0) {
    return WriteJpeg(argv[2], std::strcmp(argv[3], "gray") != 0) ? 0 : 1;
  }
  if (argc == 6 && std::strcmp(argv[1], "--write-pwg") == 0) {
    return WritePwg(argv[2], argv[3], argv[4], std::atoi(argv[5])) ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--free-port") == 0) {
    int s = Listen(&port);
    if (s < 0) {
      std::perror("xl-fake-printer");
      return 1;
    }
    close(s);
    std::printf("%d\n", port);
    return 0;
  }
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr,
                 "usage: xl-fake-printer --free-port | DIR PORTFILE SECONDS [PORT [DROP]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
  int drop = argc == 6 ? std::atoi(argv[5]) : 0;
  int s = Listen(&port, argc >= 5 ? std::atoi(argv[4]) : 0);
  if (s < 0) {
    std::perror("xl-fake-printer");
    return 1;
  }
  {
    std::ofstream portFile(argv[2]);
    portFile << port << "\n";
    if (!portFile) {
      std::fprintf(stderr, "xl-fake-printer: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  int jobs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) {
      continue;
    }
    int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      continue;
    }
    ++jobs;
    std::string path = dir + "/job-" + std::to_string(jobs) + ".xl";
    std::string partial = path + ".part";
    char buffer[65536];
    ssize_t n = read(c, buffer, sizeof buffer);
    if (drop > 0 && n > 0) {
      // The first bytes of a job came: the connection is reset, whatever the
      // sender writes from now on fails, and nothing of it is kept.
      --drop;
      linger reset{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(c);
      continue;
    }
    std::ofstream out(partial, std::ios::binary);
    for (; n > 0; n = read(c, buffer, sizeof buffer)) {
      out.write(buffer, n);
    }
    close(c);
    out.close();
    // The job appears whole: a reader never sees half of it.
    std::rename(partial.c_str(), path.c_str());
  }
  close(s);
  return 0;
}
