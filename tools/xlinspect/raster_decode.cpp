/*
 * Decodes the compressed raster forms of a job into plain byte rows and checks the framing around
 * them. Each decoder reads through a Cursor over a Bytes span and writes into a caller-owned
 * vector whose expected length bounds every append. It reports the first fault as a Decoded
 * carrying an input offset and a message. ParseFramedBlock splits a block into coded rows, and
 * DecodeFramedRows then decodes each one with DecodeCaptRow or DecodeSymbolRow.
 * DecodeDeltaPlaneBlock chains DecodeDeltaRow, feeding each row back as the next seed.
 */
#include "raster_decode.h"

#include <algorithm>
#include <string>

namespace xlinspect {
namespace {

std::string Num(size_t v) {
  return std::to_string(v);
}

// Reads an extension count: a run of 0xFF bytes worth 255 each, ended by one
// byte below 255 that is added. Stops with an error once the count passes
// `limit`, so a long run of 0xFF bytes cannot demand unbounded output.
bool ReadExtension(Cursor& in, size_t limit, size_t* value) {
  *value = 0;
  // For example FF FF 03 gives 255 + 255 + 3 = 513. The limit is tested only after a 0xFF byte, so
  // the last byte can take the result past `limit` by up to 254; each caller compares the result
  // against its room again.
  for (;;) {
    uint8_t b;
    if (!in.byte(&b)) {
      return false;
    }
    *value += b;
    if (b != 0xFF) {
      return true;
    }
    if (*value > limit) {
      return false;
    }
  }
}

// Reads `bits` bits from `data` starting at bit position `bitPos`, MSB first.
uint32_t ReadBits(Bytes data, size_t bitPos, int bits) {
  // Bits are taken most significant first across byte boundaries, so bitPos 12 starts at bit mask
  // 0x08 of byte 1. The caller takes (n * symbolBits + 7) / 8 bytes, so every bit read lies inside
  // `data`.
  uint32_t v = 0;
  for (int i = 0; i < bits; ++i) {
    size_t p = bitPos + static_cast<size_t>(i);
    v = v << 1 | ((data[p / 8] >> (7 - p % 8)) & 1u);
  }
  return v;
}

}  // namespace

Decoded DecodeSymbolRow(Bytes coded, int symbolBits, size_t rowBytes, std::vector<uint8_t>* row) {
  if (symbolBits != 20 && symbolBits != 12 && symbolBits != 8) {
    return Decoded::Fail(0, "unsupported symbol width " + Num(symbolBits));
  }
  // Symbols needed to cover the row, rounded up. For example, 5 row bytes are 40 bits, so 12-bit
  // symbols need (40 + 11) / 12 = 4, and the 8 surplus bits are dropped when packing.
  const size_t need = (rowBytes * 8 + symbolBits - 1) / symbolBits;
  std::vector<uint32_t> sym;
  sym.reserve(need);
  // It is evaluated again after each push, so a repeat continues the alternating pattern of the
  // last two symbols: A B followed by a repeat of 3 gives A B A B A. It yields 0 before two
  // symbols exist.
  auto back2 = [&] { return sym.size() >= 2 ? sym[sym.size() - 2] : 0u; };
  auto tooLong = [&](size_t at, size_t more) {
    return Decoded::Fail(
        at, "row decodes to more than " + Num(need) + " symbols (" + Num(sym.size() + more) + ")");
  };
  Cursor in(coded);
  while (!in.atEnd()) {
    const size_t at = in.pos();
    uint8_t code;
    (void)in.byte(&code);
    const size_t room = need - sym.size();
    size_t n = 0;
    // Codes 0x00-0x3E repeat 1 to 63 symbols; 0x3F repeats 64 plus an extension.
    if (code < 0x40) {  // repeat of the symbol two places back
      n = code + 1u;
      if (code == 0x3F) {
        size_t e;
        if (!ReadExtension(in, room, &e)) {
          return Decoded::Fail(at, "repeat count cut short or too large");
        }
        n = 64 + e;
      }
      if (n > room) {
        return tooLong(at, n);
      }
      for (size_t i = 0; i < n; ++i) {
        sym.push_back(back2());
      }
    } else if (code < 0x80) {  // literal symbols
      // 0x40-0x7E give 2 to 64 literal symbols and 0x7F gives 65 plus an extension. Literals are
      // packed MSB first and padded to a byte, so 3 literal 12-bit symbols take (36 + 7) / 8 = 5
      // bytes.
      n = code - 0x40u + 2;
      if (code == 0x7F) {
        size_t e;
        if (!ReadExtension(in, room, &e)) {
          return Decoded::Fail(at, "literal count cut short or too large");
        }
        n = 65 + e;
      }
      if (n > room) {
        return tooLong(at, n);
      }
      const size_t bytes = (n * symbolBits + 7) / 8;
      Bytes data;
      if (!in.take(bytes, &data)) {
        return Decoded::Fail(at, "literal of " + Num(n) + " symbols needs " + Num(bytes) +
                                     " bytes, " + Num(in.remaining()) + " left");
      }
      for (size_t i = 0; i < n; ++i) {
        sym.push_back(ReadBits(data, i * symbolBits, symbolBits));
      }
    } else {  // run of one symbol
      uint32_t value;
      bool extended;
      // For 8-bit symbols, 0x80-0xFE give runs of 1 to 127 and 0xFF a run of 128 plus an
      // extension; the symbol is the next byte.
      if (symbolBits == 8) {
        n = code - 0x80u + 1;
        extended = code == 0xFF;
        uint8_t b;
        if (!in.byte(&b)) {
          return Decoded::Fail(at, "run symbol cut short");
        }
        value = b;
      } else {
        // Bits 4-6 hold the run length less one and the low nibble the top four symbol bits,
        // followed by (symbolBits - 4) / 8 more bytes. For 20-bit symbols, A5 12 34 is a run of 3
        // of 0x51234; a run of 8 takes an extension.
        n = ((code >> 4) & 7u) + 1;
        extended = n == 8;
        value = code & 0x0Fu;
        const int restBytes = (symbolBits - 4) / 8;
        for (int i = 0; i < restBytes; ++i) {
          uint8_t b;
          if (!in.byte(&b)) {
            return Decoded::Fail(at, "run symbol cut short");
          }
          value = value << 8 | b;
        }
      }
      if (extended) {
        size_t e;
        if (!ReadExtension(in, room, &e)) {
          return Decoded::Fail(at, "run count cut short or too large");
        }
        n += e;
      }
      if (n > room) {
        return tooLong(at, n);
      }
      sym.insert(sym.end(), n, value);
    }
  }
  // A row that ends short of `need` symbols is a fault, as is one that overruns.
  if (sym.size() != need) {
    return Decoded::Fail(
        coded.size(), "row decodes to " + Num(sym.size()) + " symbols, " + Num(need) + " expected");
  }
  // Symbols are laid into the row MSB first; bits past rowBytes * 8 are padding in the last symbol
  // and are dropped.
  row->assign(rowBytes, 0);
  size_t bit = 0;
  for (uint32_t s : sym) {
    for (int i = symbolBits - 1; i >= 0; --i, ++bit) {
      if (bit < rowBytes * 8 && ((s >> i) & 1u)) {
        (*row)[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
      }
    }
  }
  Decoded ok;
  ok.consumed = coded.size();
  return ok;
}

namespace {

// Appends the bytes of one first-stage CAPT code (0x10 and above).
void CaptStage1(uint8_t code, std::vector<uint8_t>* out) {
  auto put = [&](size_t n, uint8_t b, int last) {
    out->insert(out->end(), n, b);
    if (last >= 0) {
      out->push_back(static_cast<uint8_t>(last));
    }
  };
  const unsigned k = code & 7u;
  const unsigned f = (code >> 3) & 1u;  // the 1-bit count field of the 0x20/0x30 families
  const unsigned n2 = (code >> 3) & 3u;
  const unsigned hk = k == 7 ? 15u : 2 * k + 2;  // H = 2k + 2, 7 meaning 15
  // Each code yields one to eight bytes. 0x10-0x17 give 1 to 8 zero bytes and 0x18-0x1F give 1 to
  // 8 0xFF bytes. The other families give a fill of zero to four 0x00 or 0xFF bytes, then one byte
  // built from k, H or m.
  if (code < 0x18) {
    put(code - 0x0Fu, 0x00, -1);
  } else if (code < 0x20) {
    put(code - 0x17u, 0xFF, -1);
  } else if (code < 0x30) {
    // With k = 7 both arms give 0xFF, so 0x2F emits two zero bytes and then 0xFF.
    put(f + 1, 0x00, k == 7 ? 0xFF : static_cast<int>(hk << 4 | 15));
  } else if (code < 0x40) {
    put(f + 1, 0x00, static_cast<int>(hk));
  } else if (code < 0x80) {
    // For example, code 0x4B has k = 3 and m = 1, so H = 8 and the single output byte is 0x28.
    const unsigned m = (code >> 3) & 7u;
    put(0, 0, static_cast<int>((2 * m) << 4 | hk));
  } else if (code < 0xA0) {
    put(n2 + 1, 0xFF, static_cast<int>((2 * k) << 4));
  } else if (code < 0xC0) {
    put(n2, 0x00, static_cast<int>(hk << 4));
  } else if (code < 0xE0) {
    put(n2, 0xFF, static_cast<int>(0xF0 | (2 * k)));
  } else {
    put(n2 + 1, 0xFF, static_cast<int>((2 * k) << 4 | 15));
  }
}

}  // namespace

Decoded DecodeCaptRow(Bytes coded, size_t rowBytes, std::vector<uint8_t>* row) {
  row->clear();
  row->reserve(rowBytes);
  Cursor in(coded);
  size_t at = 0;
  bool overflow = false;
  auto emit = [&](uint8_t code) {
    // Once the row has passed rowBytes, further codes are dropped and the loops stop. The code
    // that crossed the limit adds at most eight bytes, so the row never exceeds rowBytes + 8. The
    // size test after the loop catches a crossing that no later code revealed.
    if (row->size() > rowBytes) {
      overflow = true;
      return;
    }
    CaptStage1(code, row);
  };
  // Reads n data codes (each a first-stage code, never a control code).
  auto codes = [&](size_t n, uint8_t* out) -> bool {
    for (size_t i = 0; i < n; ++i) {
      if (!in.byte(&out[i]) || out[i] < 0x10) {
        return false;
      }
    }
    return true;
  };
  // A count cannot ask for more codes than could still fit the row (every
  // code gives at least one byte).
  auto limit = [&] { return rowBytes - std::min(rowBytes, row->size()) + 1; };
  while (!in.atEnd() && !overflow) {
    at = in.pos();
    uint8_t c;
    (void)in.byte(&c);
    if (c >= 0x10) {
      emit(c);
      continue;
    }
    size_t n = 0;
    // The last code of each family carries an extension count, which is read before its data
    // codes.
    const bool extended =
        c == 0x03 || c == 0x07 || c == 0x09 || c == 0x0B || c == 0x0D || c == 0x0F;
    if (extended) {
      // For example, rowBytes 100 with 40 bytes decoded gives a limit of 61. The second test
      // catches an extension whose final byte took it past that limit.
      if (!ReadExtension(in, limit(), &n) || n > limit()) {
        return Decoded::Fail(at, "control count cut short or too large");
      }
    }
    uint8_t d[3];
    auto bad = [&] {
      return Decoded::Fail(
          at, "control code 0x" + std::to_string(c) + " cut short or followed by a control code");
    };
    if (c <= 0x03) {  // one code repeated
      // 0x00-0x02 repeat a code 3 to 5 times, and 0x03 repeats it 6 plus the extension times. For
      // example, 03 02 1A emits 0x1A eight times, which is 24 bytes of 0xFF.
      n = c == 0x03 ? 6 + n : c + 3u;
      if (!codes(1, d)) {
        return bad();
      }
      for (size_t i = 0; i < n && !overflow; ++i) {
        emit(d[0]);
      }
    } else if (c <= 0x07) {  // a pair repeated
      n = c == 0x07 ? 5 + n : c - 2u;
      if (!codes(2, d)) {
        return bad();
      }
      for (size_t i = 0; i < n && !overflow; ++i) {
        emit(d[0]);
        emit(d[1]);
      }
    } else if (c <= 0x09) {  // pairs with a fixed first code
      // 0x08 gives 3 pairs and 0x09 gives 4 plus the extension. Each pair's second code is read
      // inside the loop, so after an overflow the rest stay unread and the outer loop stops.
      n = c == 0x09 ? 4 + n : 3;
      if (!codes(1, d)) {
        return bad();
      }
      for (size_t i = 0; i < n && !overflow; ++i) {
        uint8_t x;
        if (!codes(1, &x)) {
          return bad();
        }
        emit(d[0]);
        emit(x);
      }
    } else if (c <= 0x0B) {  // triples with a fixed first code
      n = c == 0x0B ? 4 + n : 3;
      if (!codes(1, d)) {
        return bad();
      }
      for (size_t i = 0; i < n && !overflow; ++i) {
        uint8_t xy[2];
        if (!codes(2, xy)) {
          return bad();
        }
        emit(d[0]);
        emit(xy[0]);
        emit(xy[1]);
      }
    } else if (c <= 0x0D) {  // triples with two fixed codes
      n = c == 0x0D ? 3 + n : 2;
      if (!codes(2, d)) {
        return bad();
      }
      for (size_t i = 0; i < n && !overflow; ++i) {
        uint8_t z;
        if (!codes(1, &z)) {
          return bad();
        }
        emit(d[0]);
        emit(d[1]);
        emit(z);
      }
    } else {  // a triple repeated
      n = c == 0x0F ? 3 + n : 2;
      if (!codes(3, d)) {
        return bad();
      }
      for (size_t i = 0; i < n && !overflow; ++i) {
        emit(d[0]);
        emit(d[1]);
        emit(d[2]);
      }
    }
  }
  // The offset is the start of the last code or control code read.
  if (overflow || row->size() > rowBytes) {
    return Decoded::Fail(at, "row decodes to more than " + Num(rowBytes) + " bytes");
  }
  if (row->size() != rowBytes) {
    return Decoded::Fail(coded.size(), "row decodes to " + Num(row->size()) + " bytes, " +
                                           Num(rowBytes) + " expected");
  }
  Decoded ok;
  ok.consumed = coded.size();
  return ok;
}

Decoded DecodeDeltaRow(Bytes coded, size_t pos, std::vector<uint8_t>* row) {
  Cursor in(coded, pos);
  const size_t len = row->size();
  uint8_t count;
  if (!in.byte(&count)) {
    return Decoded::Fail(pos, "row missing");
  }
  // A count byte of 0xFF is a whole row of zeros in one byte, not a count of 255.
  if (count == 0xFF) {
    std::fill(row->begin(), row->end(), 0);
    Decoded ok;
    ok.consumed = 1;
    return ok;
  }
  size_t x = 0;
  for (unsigned i = 0; i < count; ++i) {
    const size_t at = in.pos();
    uint8_t cmd;
    if (!in.byte(&cmd)) {
      return Decoded::Fail(at, "row cut short after " + Num(i) + " of " + Num(count) + " commands");
    }
    size_t offset, n, e;
    // Literal commands hold a 4-bit offset and a count of 1 to 8, so 0x1A skips 3 bytes and copies
    // the next 3 input bytes. Repeat commands hold a 2-bit offset and a count of 2 to 33, so 0x92
    // fills 20 bytes with the byte that follows.
    const bool literal = !(cmd & 0x80);
    if (literal) {
      offset = (cmd >> 3) & 15u;
      n = (cmd & 7u) + 1;
    } else {
      offset = (cmd >> 5) & 3u;
      n = (cmd & 31u) + 2;
    }
    // A saturated field (offset 15 or 3, count 8 or 33) takes an extension, offset first.
    if (offset == (literal ? 15u : 3u)) {
      if (!ReadExtension(in, len, &e)) {
        return Decoded::Fail(at, "offset extension cut short or past the row");
      }
      offset += e;
    }
    if (n == (literal ? 8u : 33u)) {
      if (!ReadExtension(in, len, &e)) {
        return Decoded::Fail(at, "count extension cut short or past the row");
      }
      n += e;
    }
    // Offsets count from the end of the previous command, and bytes no command reaches keep their
    // seed value.
    x += offset;
    // Written as n > len - x so that x + n cannot overflow.
    if (x > len || n > len - x) {
      return Decoded::Fail(at, "command covers bytes " + Num(x) + ".." + Num(x + n - 1) + " of a " +
                                   Num(len) + "-byte row");
    }
    if (literal) {
      Bytes data;
      if (!in.take(n, &data)) {
        return Decoded::Fail(at, "literal of " + Num(n) + " bytes cut short");
      }
      std::copy(data.begin(), data.end(), row->begin() + static_cast<ptrdiff_t>(x));
    } else {
      uint8_t v;
      if (!in.byte(&v)) {
        return Decoded::Fail(at, "repeat byte missing");
      }
      std::fill_n(row->begin() + static_cast<ptrdiff_t>(x), n, v);
    }
    x += n;
  }
  Decoded ok;
  ok.consumed = in.pos() - pos;
  return ok;
}

Decoded DecodeDelta16Row(Bytes coded, size_t pos, std::vector<uint8_t>* row) {
  Bytes head;
  Cursor in(coded, pos);
  if (!in.take(2, &head)) {
    return Decoded::Fail(pos, "row byte count missing");
  }
  const size_t size = GetLe16(head.data());
  Bytes body;
  if (!in.take(size, &body)) {
    return Decoded::Fail(pos, "row of " + Num(size) + " bytes cut short");
  }
  const size_t len = row->size();
  Cursor c(body);
  size_t x = 0;
  while (!c.atEnd()) {
    const size_t at = pos + 2 + c.pos();
    uint8_t cmd;
    (void)c.byte(&cmd);
    // Every command replaces bytes. The top three bits give 1 to 8 bytes and the low five the
    // offset, where 31 means that following bytes add to it while they are 0xFF. For example, 0x5F
    // is 3 bytes after an offset of 31 plus its extension.
    size_t n = (cmd >> 5) + 1u;
    size_t offset = cmd & 31u;
    if (offset == 31) {
      for (;;) {
        uint8_t b;
        if (!c.byte(&b)) {
          return Decoded::Fail(at, "offset bytes cut short");
        }
        offset += b;
        // Stopping once the offset passes the row bounds the loop; the range check below then
        // rejects the command.
        if (b != 0xFF || offset > len) {
          break;
        }
      }
    }
    x += offset;
    Bytes data;
    if (x > len || n > len - x) {
      return Decoded::Fail(at, "command covers bytes past the " + Num(len) + "-byte row");
    }
    if (!c.take(n, &data)) {
      return Decoded::Fail(at, "replacement bytes cut short");
    }
    std::copy(data.begin(), data.end(), row->begin() + static_cast<ptrdiff_t>(x));
    x += n;
  }
  Decoded ok;
  ok.consumed = 2 + size;
  return ok;
}

Decoded DecodePackBitsRow(Bytes coded, size_t pos, std::vector<uint8_t>* row) {
  Cursor in(coded, pos);
  const size_t len = row->size();
  size_t x = 0;
  // Reading stops as soon as the row is full, so any following bytes belong to the next row and
  // `consumed` excludes them.
  while (x < len) {
    const size_t at = in.pos();
    uint8_t ctl;
    if (!in.byte(&ctl)) {
      return Decoded::Fail(at, "row cut short at byte " + Num(x) + " of " + Num(len));
    }
    // The control byte is signed: 0 to 127 copy n + 1 literal bytes, -1 to -127 repeat the next
    // byte 1 - n times (0xFD gives 4 copies), and -128 is skipped.
    const int n = static_cast<int8_t>(ctl);
    if (n == -128) {
      continue;
    }
    if (n >= 0) {
      Bytes data;
      if (x + n + 1 > len || !in.take(static_cast<size_t>(n) + 1, &data)) {
        return Decoded::Fail(at, "literal runs past the row or the data");
      }
      std::copy(data.begin(), data.end(), row->begin() + static_cast<ptrdiff_t>(x));
      x += data.size();
    } else {
      uint8_t v;
      const size_t count = static_cast<size_t>(1 - n);
      if (x + count > len || !in.byte(&v)) {
        return Decoded::Fail(at, "repeat runs past the row or the data");
      }
      std::fill_n(row->begin() + static_cast<ptrdiff_t>(x), count, v);
      x += count;
    }
  }
  Decoded ok;
  ok.consumed = in.pos() - pos;
  return ok;
}

Decoded ParseFramedBlock(Bytes block, FramedBlock* out) {
  *out = FramedBlock{};
  // 17 bytes is the 14-byte header plus the 2-byte end mark and the final byte, which is a block
  // with no rows.
  if (block.size() < 17) {
    return Decoded::Fail(0, "block of " + Num(block.size()) + " bytes is shorter than its frame");
  }
  const uint8_t* p = block.data();
  if (p[0] != 0) {
    return Decoded::Fail(0, "block header byte 0 is " + Num(p[0]) + ", not 0");
  }
  // The header holds the method in byte 1 and the symbol width in byte 3. Bytes 4-5 hold the row
  // length, bytes 6-7 the row count and bytes 8-11 the whole block's length, all big-endian.
  out->method = p[1];
  out->byte2 = p[2];
  out->symbolBits = p[3];
  out->bytesPerRow = GetBe16(p + 4);
  out->rowCount = GetBe16(p + 6);
  out->length = GetBe32(p + 8);
  if (out->method == 4) {
    if (out->byte2 != 2 ||
        (out->symbolBits != 20 && out->symbolBits != 12 && out->symbolBits != 8)) {
      return Decoded::Fail(
          2, "1-bit block header bytes 2-3 are " + Num(out->byte2) + ", " + Num(out->symbolBits));
    }
  } else if (out->method == 12) {
    if (out->byte2 != 0 || out->symbolBits != 0) {
      return Decoded::Fail(2, "4-bit block header bytes 2-3 are not 0");
    }
  } else {
    return Decoded::Fail(1, "unknown block method " + Num(out->method));
  }
  if (out->length != block.size()) {
    return Decoded::Fail(8, "block length field " + Num(out->length) + " differs from the " +
                                Num(block.size()) + " bytes of data");
  }
  if (GetBe16(p + 12) != 0) {
    return Decoded::Fail(12, "block header bytes 12-13 are not 0");
  }
  // The sum over every byte, the final one included, must be 0 modulo 256. Unsigned wraparound is
  // modulo a power of two of at least 256, so the remainder stays right for any block size.
  unsigned sum = 0;
  for (uint8_t b : block) {
    sum += b;
  }
  if (sum % 256 != 0) {
    return Decoded::Fail(block.size() - 1,
                         "block checksum wrong (byte sum " + Num(sum % 256) + " modulo 256)");
  }
  const size_t end = block.size() - 3;
  size_t pos = 14;
  for (unsigned i = 0; i < out->rowCount; ++i) {
    if (pos + 2 > end) {
      return Decoded::Fail(
          pos, "row record " + Num(i) + " of " + Num(out->rowCount) + " runs into the end mark");
    }
    const size_t n = GetBe16(p + pos);
    // Records are zero-padded to a multiple of four: n = 5 gives 8, so the record spans 2 + 8 + 2
    // = 12 bytes.
    const size_t padded = (n + 3) & ~size_t{3};
    if (pos + 2 + padded + 2 > end) {
      return Decoded::Fail(pos, "row record of " + Num(n) + " bytes runs past the block");
    }
    for (size_t k = n; k < padded; ++k) {
      if (p[pos + 2 + k] != 0) {
        return Decoded::Fail(pos + 2 + k, "row record padding is not zero");
      }
    }
    if (GetBe16(p + pos + 2 + padded) != n) {
      return Decoded::Fail(pos + 2 + padded, "row record trailer " +
                                                 Num(GetBe16(p + pos + 2 + padded)) +
                                                 " differs from its length " + Num(n));
    }
    // The row span excludes the padding; the stored offset lets DecodeFramedRows report faults in
    // block coordinates.
    out->rows.push_back(block.subspan(pos + 2, n));
    out->rowOffsets.push_back(pos + 2);
    pos += 2 + padded + 2;
  }
  if (pos != end) {
    return Decoded::Fail(pos, "block holds " + Num(end - pos) + " bytes after its " +
                                  Num(out->rowCount) + " row records");
  }
  if (GetBe16(p + end) != 0) {
    return Decoded::Fail(end, "block end mark is not 0");
  }
  return {};
}

Decoded DecodeFramedRows(const FramedBlock& block, std::vector<std::vector<uint8_t>>* rows) {
  rows->assign(block.rows.size(), {});
  for (size_t i = 0; i < block.rows.size(); ++i) {
    // ParseFramedBlock admits only methods 4 and 12, so any method other than 12 takes the
    // symbol-run path. The row spans point into the parsed block's bytes.
    Decoded d = block.method == 12 ? DecodeCaptRow(block.rows[i], block.bytesPerRow, &(*rows)[i])
                                   : DecodeSymbolRow(block.rows[i], block.symbolBits,
                                                     block.bytesPerRow, &(*rows)[i]);
    if (!d.ok) {
      // Adding the record offset turns a row-relative fault into a block offset. Rows decoded
      // before the failing one stay in `rows`.
      d.offset += block.rowOffsets[i];
      d.message = "row " + Num(i) + ": " + d.message;
      return d;
    }
  }
  return {};
}

// `seed` is updated in place, so each row is decoded against the previous one; after a 0xFF row
// the next starts from zeros. Its size sets the row length.
Decoded DecodeDeltaPlaneBlock(Bytes block,
                              size_t rowCount,
                              std::vector<uint8_t> seed,
                              std::vector<std::vector<uint8_t>>* rows) {
  rows->clear();
  size_t pos = 0;
  for (size_t i = 0; i < rowCount; ++i) {
    Decoded d = DecodeDeltaRow(block, pos, &seed);
    if (!d.ok) {
      d.message = "row " + Num(i) + ": " + d.message;
      return d;
    }
    pos += d.consumed;
    rows->push_back(seed);
  }
  // Exactly one byte must remain after the rows. With rowCount 0 the block is that byte alone, and
  // it must then be 0 to pass the sum test.
  if (pos + 1 != block.size()) {
    return Decoded::Fail(pos, pos >= block.size()
                                  ? std::string("checksum byte missing")
                                  : Num(block.size() - pos - 1) + " bytes after the last of " +
                                        Num(rowCount) + " rows");
  }
  unsigned sum = 0;
  for (uint8_t b : block) {
    sum += b;
  }
  if (sum % 256 != 0) {
    return Decoded::Fail(pos, "delta-row block checksum wrong");
  }
  return {};
}

}  // namespace xlinspect
