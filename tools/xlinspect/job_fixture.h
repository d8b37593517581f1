// Test helper: writes job bytes piece by piece from the stream's encoding
// (tagged little-endian values, 0xF8 attribute identifiers, operator bytes,
// 0xFB/0xFA embedded data) and remembers where pieces start, so that tests
// can damage a job and name the byte where the reader must stop.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace xlinspect::fixture {

class JobBytes {
 public:
  std::vector<uint8_t> bytes;
  std::map<std::string, size_t> marks;

  size_t size() const { return bytes.size(); }
  JobBytes& mark(const std::string& name) {
    marks[name] = bytes.size();
    return *this;
  }
  JobBytes& raw(std::initializer_list<uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
  JobBytes& raw(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  JobBytes& text(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  JobBytes& uel() { return text("\x1b%-12345X"); }
  JobBytes& le16(unsigned v) { return raw({uint8_t(v), uint8_t(v >> 8)}); }
  JobBytes& le32(uint32_t v) {
    return raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  JobBytes& ub(unsigned v) { return raw({0xC0, uint8_t(v)}); }
  JobBytes& u16(unsigned v) { return raw({0xC1}).le16(v); }
  JobBytes& u32(uint32_t v) { return raw({0xC2}).le32(v); }
  JobBytes& s16(int v) { return raw({0xC3}).le16(static_cast<unsigned>(v)); }
  JobBytes& u16xy(unsigned x, unsigned y) { return raw({0xD1}).le16(x).le16(y); }
  JobBytes& s16xy(int x, int y) {
    return raw({0xD3}).le16(static_cast<unsigned>(x)).le16(static_cast<unsigned>(y));
  }
  JobBytes& ubArray(const std::string& s) {
    raw({0xC8, 0xC0, uint8_t(s.size())});
    return text(s);
  }
  JobBytes& u16Array(std::initializer_list<unsigned> words) {
    raw({0xC9, 0xC0, uint8_t(words.size())});
    for (unsigned w : words) {
      le16(w);
    }
    return *this;
  }
  JobBytes& attr(uint8_t id) { return raw({0xF8, id}); }
  JobBytes& op(uint8_t code) { return raw({code}); }
  JobBytes& data(const std::vector<uint8_t>& d) {
    if (d.size() <= 255) {
      raw({0xFB, uint8_t(d.size())});
    } else {
      raw({0xFA}).le32(static_cast<uint32_t>(d.size()));
    }
    return raw(d);
  }
};

// Appends the byte that makes the byte sum 0 modulo 256.
inline std::vector<uint8_t> WithChecksum(std::vector<uint8_t> b) {
  const unsigned sum = std::accumulate(b.begin(), b.end(), 0u);
  b.push_back(static_cast<uint8_t>((256 - sum % 256) % 256));
  return b;
}

// PJL header of a private secure-print job named `name` up to the stream
// header, with the session; `codeSet` adds the STRINGCODESET line.
inline void Prologue(JobBytes& j,
                     const std::string& name = "test",
                     const std::string& codeSet = "") {
  j.uel().text("@PJL \n").text("@PJL SET REPRINT=OFF\n").mark("hold").text("@PJL SET HOLD=STORE\n");
  j.mark("holdType")
      .text("@PJL SET HOLDTYPE=PRIVATE\n")
      .mark("holdKey")
      .text("@PJL SET HOLDKEY=0042\n");
  j.mark("jobName").text("@PJL JOB NAME=\"" + name + "\"\r\n");
  if (!codeSet.empty()) {
    j.text("@PJL SET STRINGCODESET=" + codeSet + "\n");
  }
  j.text("@PJL SET RESOLUTION=600\n");
  j.text("@PJL ENTER LANGUAGE=XL2HB\n").mark("header").text(") VORLANE XL2HB;1;0\n");
  // BeginSession (inch, 600 x 600), then OpenDataSource (default, binary low byte first).
  j.mark("session").raw({0xC0, 0x00, 0xF8, 0x86, 0xD1, 0x58, 0x02, 0x58, 0x02, 0xF8, 0x89, 0x41});
  j.raw({0xC0, 0x00, 0xF8, 0x88, 0xC0, 0x01, 0xF8, 0x82, 0x48});
}

inline void Epilogue(JobBytes& j, const std::string& name = "test") {
  j.mark("close").op(0x49).op(0x42).uel().mark("eoj");
  j.text("@PJL EOJ NAME=\"" + name + "\"\r\n").uel();
}

// BeginPage for A4 from tray 1, plain paper, simplex, then the page origin.
inline void BeginPage(JobBytes& j) {
  j.mark("page").ub(0).attr(0x28).u16(1001).attr(0x26).ub(2).attr(0x25);
  j.ubArray("dRegular").attr(0x27).ub(0).attr(0x34).op(0x43);
  j.s16xy(100, 100).attr(0x2A).op(0x75);
}

// A small colour page raster of 32 x 4 one-bit dots: cyan rows 0-1 full (a
// framed block of 20-bit symbols), black row 1 every other dot and row 2
// blank (a delta-row block).
inline JobBytes RasterJob() {
  JobBytes j;
  Prologue(j);
  BeginPage(j);
  j.mark("beginImage").ub(0).attr(0x64).ub(0).attr(0x62).u16(32).attr(0x6C).u16(4).attr(0x6B);
  j.u16xy(32, 4).attr(0x67);
  j.u16Array({0, 3, 1, 1, 4, 0, 2, 1, 5, 1, 4, 0x0214, 1, 5, 2, 4, 0x0214, 1, 4, 3, 2}).attr(0x81);
  j.u16(1).attr(0x31).op(0xB0);
  // Cyan: each row of 32 set bits is two 20-bit symbols (the second padded
  // with zero bits), coded as one literal: 40 FF FF FF FF 00.
  const std::vector<uint8_t> row = {0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::vector<uint8_t> block = {0x00, 0x04, 0x02, 0x14, 0x00, 0x04, 0x00,
                                0x02, 0x00, 0x00, 0x00, 0x29, 0x00, 0x00};
  for (int i = 0; i < 2; ++i) {
    block.insert(block.end(), {0x00, 0x06});
    block.insert(block.end(), row.begin(), row.end());
    block.insert(block.end(), {0x00, 0x00, 0x00, 0x06});
  }
  block.insert(block.end(), {0x00, 0x00});
  j.mark("cyanBlock").u16(0).attr(0x6D).u16(2).attr(0x63).ub(1).attr(0x65).u16(1).attr(0x81);
  j.op(0xB1).mark("cyanData").data(WithChecksum(block));
  // Black: row 1 as one literal of 4 bytes 0xAA, row 2 blank (0xFF).
  j.mark("blackBlock").u16(1).attr(0x6D).u16(2).attr(0x63).ub(3).attr(0x65).u16(0).attr(0x81);
  j.op(0xB1).mark("blackData").data(WithChecksum({0x01, 0x03, 0xAA, 0xAA, 0xAA, 0xAA, 0xFF}));
  j.mark("endImage").op(0xB2).u16(1).attr(0x31).mark("endPage").op(0x44);
  Epilogue(j);
  return j;
}

}  // namespace xlinspect::fixture
