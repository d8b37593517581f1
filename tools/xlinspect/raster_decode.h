// Decoders of the compressed raster in a job: the symbol-run code of 1-bit
// plane rows, the two-stage code of 4-bit (CAPT) plane rows, delta-row rows
// (plane streams and device images), the 16-bit delta-row form and PackBits of
// device images, and the framed plane block that carries coded rows. They are
// written from the formats alone and bound their output by the row length the
// caller expects, so no input makes them allocate more than that.
#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xlinspect {

// Outcome of a decode: on failure `offset` is the byte (relative to the
// decoder's input) where the fault was found. `consumed` tells how many input
// bytes a self-delimiting row used.
struct Decoded {
  bool ok = true;
  size_t offset = 0;
  std::string message;
  size_t consumed = 0;

  static Decoded Fail(size_t offset, std::string message) {
    return {false, offset, std::move(message), 0};
  }
};

// A 1-bit plane row of `rowBytes` bytes coded with `symbolBits`-bit symbols
// (20, 12 or 8). The whole of `coded` is one row.
Decoded DecodeSymbolRow(Bytes coded, int symbolBits, size_t rowBytes, std::vector<uint8_t>* row);

// A 4-bit plane row of `rowBytes` bytes in the two-stage CAPT code.
Decoded DecodeCaptRow(Bytes coded, size_t rowBytes, std::vector<uint8_t>* row);

// One delta-row row starting at `pos`: a command count and commands, or 0xFF
// for a row of zeros. `row` holds the seed row on entry and the new row on
// return; its size is the row length. `consumed` is the row's coded length.
Decoded DecodeDeltaRow(Bytes coded, size_t pos, std::vector<uint8_t>* row);

// One row of the 16-bit delta-row form of device images (a little-endian byte
// count, then replacement commands against the seed in `row`).
Decoded DecodeDelta16Row(Bytes coded, size_t pos, std::vector<uint8_t>* row);

// One PackBits row of row->size() bytes starting at `pos`.
Decoded DecodePackBitsRow(Bytes coded, size_t pos, std::vector<uint8_t>* row);

// A framed plane block: header, row records, end mark and checksum.
struct FramedBlock {
  uint8_t method = 0;      // 4: symbol-run rows, 12: CAPT rows
  uint8_t byte2 = 0;       // 2 in normal mode, 0 in CAPT mode
  uint8_t symbolBits = 0;  // 20, 12 or 8 (0 in CAPT mode)
  uint16_t bytesPerRow = 0;
  uint16_t rowCount = 0;
  uint32_t length = 0;
  std::vector<Bytes> rows;         // the coded rows, in order
  std::vector<size_t> rowOffsets;  // block offset of each row's coded bytes
};

// Checks the block's framing (lengths, record markers, end mark, checksum) and
// splits it into coded rows; does not decode the rows.
Decoded ParseFramedBlock(Bytes block, FramedBlock* out);

// Decodes every row of a framed block into `rows` (each `bytesPerRow` long).
Decoded DecodeFramedRows(const FramedBlock& block, std::vector<std::vector<uint8_t>>* rows);

// A delta-row plane stream block of `rowCount` rows: each row is coded against
// the previous one (the first against `seed`); 0xFF rows are rows without
// ink; one checksum byte ends the block and makes its byte sum 0 modulo 256.
Decoded DecodeDeltaPlaneBlock(Bytes block,
                              size_t rowCount,
                              std::vector<uint8_t> seed,
                              std::vector<std::vector<uint8_t>>* rows);

}  // namespace xlinspect
