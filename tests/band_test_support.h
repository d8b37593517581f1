// Test support for the band output: the written page image read back with the
// inspector's stream parser and raster decoders, which share no code with the
// renderer.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "render/xl2hb/xl2hb_encoder.h"
#include "render/xl2hb/xl2hb_tables.h"
#include "tools/xlinspect/job_stream.h"
#include "tools/xlinspect/raster_decode.h"

namespace xl::raster::testing {

using Row = std::vector<uint8_t>;

// Collects the encoder's bytes.
class VectorSink final : public xl2hb::OutputSink {
 public:
  // Accepts every write and always reports success, so an encoder run against this sink never sees
  // a refused write.
  bool write(const BYTE* data, DWORD length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return true;
  }
  std::string bytes;
};

// One ReadImage operator: the plane it names, its first row, its row count, its compression mode
// and its data bytes.
struct ImageBlock {
  int plane = -1;  // stream plane number
  int start = 0;
  int height = 0;
  int mode = 0;
  std::vector<uint8_t> data;
};

// Values of the last BeginImage seen, plus every ReadImage block in stream order. beginCount
// counts BeginImage operators, so a test can tell one image from several.
struct PageImage {
  bool begun = false;
  int beginCount = 0;
  int colorDepth = -1;
  int sourceWidth = 0;
  int sourceHeight = 0;
  std::vector<double> descriptors;
  int copies = -1;
  std::vector<ImageBlock> blocks;

  // Start rows of one plane's blocks in stream order. For example, blocks at 0 and 32 give {0,
  // 32}.
  std::vector<int> Starts(int plane) const {
    std::vector<int> out;
    for (const ImageBlock& b : blocks) {
      if (b.plane == plane) {
        out.push_back(b.start);
      }
    }
    return out;
  }
};

inline uint8_t AttrId(xl2hb::Attr a) {
  return static_cast<uint8_t>(a);
}

// Splits the operators written by the renderer (no job frame around them).
inline PageImage ParseImage(const std::string& written) {
  // The renderer writes bare operators, so a language switch and stream header are put in front to
  // make a job ParseJob accepts.
  std::string job =
      std::string("@PJL ENTER LANGUAGE=XL2HB\n") + xl2hb::kStreamHeaderText + "1;0\n" + written;
  const std::vector<uint8_t> bytes(job.begin(), job.end());
  const xlinspect::Parsed parsed = xlinspect::ParseJob(bytes);
  EXPECT_FALSE(parsed.fault.has_value()) << (parsed.fault ? parsed.fault->message : "");
  PageImage image;
  for (const xlinspect::Item& item : parsed.items) {
    if (item.kind != xlinspect::ItemKind::kOperator) {
      continue;
    }
    const xlinspect::Operator& op = item.op;
    if (op.code == static_cast<uint8_t>(xl2hb::Op::BeginImage)) {
      image.begun = true;
      ++image.beginCount;
      image.colorDepth = static_cast<int>(op.number(AttrId(xl2hb::Attr::ColorDepth), -1));
      image.sourceWidth = static_cast<int>(op.number(AttrId(xl2hb::Attr::SourceWidth)));
      image.sourceHeight = static_cast<int>(op.number(AttrId(xl2hb::Attr::SourceHeight)));
      // Falls back to -1 when the attribute is absent, so a test can tell a missing copy count
      // from a written one.
      image.copies = static_cast<int>(op.number(AttrId(xl2hb::Attr::PageCopies), -1));
      if (const xlinspect::Attribute* a = op.find(0x81)) {
        image.descriptors = a->value.numbers;
      }
      // The image must be written at its source width.
      EXPECT_EQ(op.number(AttrId(xl2hb::Attr::DestinationSize)), image.sourceWidth);
    } else if (op.code == static_cast<uint8_t>(xl2hb::Op::ReadImage)) {
      ImageBlock b;
      b.plane = static_cast<int>(op.number(0x81, -1));
      b.start = static_cast<int>(op.number(AttrId(xl2hb::Attr::StartLine), -1));
      b.height = static_cast<int>(op.number(AttrId(xl2hb::Attr::BlockHeight)));
      b.mode = static_cast<int>(op.number(AttrId(xl2hb::Attr::CompressMode)));
      b.data.assign(op.data.begin(), op.data.end());
      image.blocks.push_back(std::move(b));
    }
  }
  return image;
}

// The four planes by stream number (0 black, 1 cyan, 2 magenta, 3 yellow),
// `height` rows of `bytesPerRow`; rows no block covers are zero. Every block
// must decode, with its framing, length field and checksum intact.
using Planes = std::array<std::vector<Row>, 4>;

inline Planes DecodePlanes(const PageImage& image, size_t bytesPerRow, size_t height) {
  Planes planes;
  for (auto& p : planes) {
    p.assign(height, Row(bytesPerRow, 0));
  }
  // Starts at -2 so a first block at row 0 does not match: 0 - 1 = -1, not -2, and it gets a zero
  // seed.
  int lastRow[4] = {-2, -2, -2, -2};
  for (const ImageBlock& b : image.blocks) {
    unsigned sum = 0;
    for (uint8_t v : b.data) {
      sum += v;
    }
    // The bytes of each block must sum to a multiple of 256. For example, 0x80 + 0x80 gives 256.
    EXPECT_EQ(sum % 256, 0u) << "plane " << b.plane << " block at " << b.start;
    // A block outside the planes is reported and skipped, so nothing is written past the rows set
    // up above.
    if (b.plane < 0 || b.plane > 3 || b.start < 0 || b.height <= 0 ||
        static_cast<size_t>(b.start + b.height) > height) {
      ADD_FAILURE() << "block outside the image: plane " << b.plane << " rows " << b.start << "+"
                    << b.height;
      continue;
    }
    std::vector<Row> rows;
    // A mode-3 block is seeded with the row above it only when the plane's previous block ended
    // just there. If rows 10 to 19 were decoded, a block at 20 starts from row 19; any gap starts
    // from zeros.
    if (b.mode == 3) {
      Row seed(bytesPerRow, 0);
      if (lastRow[b.plane] == b.start - 1) {
        seed = planes[b.plane][b.start - 1];
      }
      const xlinspect::Decoded d =
          xlinspect::DecodeDeltaPlaneBlock(b.data, static_cast<size_t>(b.height), seed, &rows);
      EXPECT_TRUE(d.ok) << d.message;
    } else {
      // Any other mode must be 1: a framed block whose length, row count and row width must match
      // the operator and the caller's size.
      EXPECT_EQ(b.mode, 1);
      xlinspect::FramedBlock framed;
      xlinspect::Decoded d = xlinspect::ParseFramedBlock(b.data, &framed);
      EXPECT_TRUE(d.ok) << d.message;
      EXPECT_EQ(framed.length, b.data.size());
      EXPECT_EQ(framed.rowCount, b.height);
      EXPECT_EQ(framed.bytesPerRow, bytesPerRow);
      if (d.ok) {
        d = xlinspect::DecodeFramedRows(framed, &rows);
        EXPECT_TRUE(d.ok) << d.message;
      }
    }
    // Copies no more than the block's height. Surplus decoded rows are dropped, and rows a short
    // decode leaves out stay zero.
    for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(b.height); ++i) {
      planes[b.plane][b.start + i] = rows[i];
    }
    // Recorded even when decoding failed, so the next mode-3 block still takes its seed from this
    // row.
    lastRow[b.plane] = b.start + b.height - 1;
  }
  return planes;
}

}  // namespace xl::raster::testing
