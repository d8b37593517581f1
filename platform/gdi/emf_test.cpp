// The metafile writer against an independent reader (libUEMF's record
// layouts and its record checks), and the reader's refusals of damaged,
// lying and hostile metafiles.
#include "gdi/emf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

extern "C" {
#include <uemf.h>
#include <uemf_safe.h>
}

namespace plat::gdi::emf {
namespace {

// A page with one record of each family this side writes.
std::vector<BYTE> SamplePage() {
  // The first size is the device in pixels and the second is in millimetres; the header check
  // below expects szlDevice.cx to come back as 4960.
  Writer w({4960, 7016}, {210, 297});
  w.Dword(EMR_SETMAPMODE, MM_TEXT);
  w.Add(EMR_SETWINDOWORGEX, PointRecord{{}, {10, 20}});
  w.Add(EMR_SETWORLDTRANSFORM, XformRecord{{}, {1.5f, 0, 0, 2.0f, 3, 4}});
  CreateFontRecord font{};
  font.ihFont = 1;
  font.lf.lfHeight = -100;
  // 12 bytes covers the five UTF-16 units of "Arial" plus the terminating zero, six units of 2
  // bytes each.
  std::memcpy(font.lf.lfFaceName, u"Arial", 12);
  w.Add(EMR_EXTCREATEFONTINDIRECTW, font);
  w.Dword(EMR_SELECTOBJECT, 1);
  CreateBrushRecord brush{};
  brush.ihBrush = 2;
  brush.lb = {BS_HATCHED, 0x0000FF, HS_CROSS};
  w.Add(EMR_CREATEBRUSHINDIRECT, brush);
  w.Dword(EMR_SELECTOBJECT, 2);
  w.Dword(EMR_SELECTOBJECT, kStockFlag | BLACK_PEN);
  const POINTL points[3] = {{0, 0}, {100, 50}, {200, 0}};
  w.Add(EMR_POLYLINE, PolyRecord{{}, {0, 0, 200, 50}, 3},
        {std::span(reinterpret_cast<const BYTE*>(points), sizeof(points))});
  ExtTextOutRecord text{};
  text.iGraphicsMode = GM_COMPATIBLE;
  text.exScale = text.eyScale = 1;
  // offString points just past the fixed part, where the characters are appended. offDx is 8 bytes
  // further because three characters plus a zero take four UTF-16 units, 8 bytes, which keeps the
  // widths 4-byte aligned.
  text.emrtext = {{300, 400}, 3, sizeof(text), 0, {0, 0, -1, -1}, sizeof(text) + 8};
  const char16_t chars[4] = u"Abc";
  const INT dx[3] = {60, 55, 50};
  w.Add(EMR_EXTTEXTOUTW, text,
        {std::span(reinterpret_cast<const BYTE*>(chars), 8),
         std::span(reinterpret_cast<const BYTE*>(dx), sizeof(dx))});
  // This is a 2 by 2 bottom-up 24-bit image. Each row holds 6 bytes of pixels, padded to 8, so the
  // two rows take the 16 bytes below.
  BITMAPINFOHEADER bmi{sizeof(bmi), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  const BYTE bits[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  StretchDibitsRecord image{};
  image.xDest = 5;
  image.yDest = 6;
  image.cxSrc = image.cySrc = 2;
  image.offBmiSrc = sizeof(image);
  image.cbBmiSrc = sizeof(bmi);
  // The header comes straight after the fixed part and the bits straight after the header, in the
  // order the spans are passed to Add.
  image.offBitsSrc = sizeof(image) + sizeof(bmi);
  image.cbBitsSrc = sizeof(bits);
  image.dwRop = SRCCOPY;
  image.cxDest = image.cyDest = 40;
  w.Add(EMR_STRETCHDIBITS, image,
        {std::span(reinterpret_cast<const BYTE*>(&bmi), sizeof(bmi)), std::span(bits)});
  // The same image through a one-bit mask (a MaskBlt from a memory DC).
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colours[2];
  } maskInfo{{sizeof(BITMAPINFOHEADER), 2, -2, 1, 1, BI_RGB, 0, 0, 0, 2, 0},
             {{0, 0, 0, 0}, {255, 255, 255, 0}}};
  // The mask is top-down (biHeight -2) at one bit a pixel. Each row pads to 4 bytes, so 0x80 sets
  // the first pixel of the top row and 0x40, at byte 4, sets the second pixel of the next row; the
  // test reads that byte back.
  const BYTE maskBits[8] = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
  MaskBltRecord masked{};
  masked.xDest = 50;
  masked.cxDest = masked.cyDest = 2;
  masked.dwRop = MAKEROP4(SRCCOPY, 0x00AA0029);
  masked.xformSrc = {1, 0, 0, 1, 0, 0};
  masked.offBmiSrc = sizeof(masked);
  // The source image and its bits are the same header and bytes as the StretchDIBits record above.
  // The mask's header and bits follow them, in the order the spans are passed.
  masked.cbBmiSrc = sizeof(bmi);
  masked.offBitsSrc = masked.offBmiSrc + sizeof(bmi);
  masked.cbBitsSrc = sizeof(bits);
  masked.xMask = 1;
  masked.offBmiMask = masked.offBitsSrc + sizeof(bits);
  masked.cbBmiMask = sizeof(maskInfo);
  masked.offBitsMask = masked.offBmiMask + sizeof(maskInfo);
  masked.cbBitsMask = sizeof(maskBits);
  w.Add(
      EMR_MASKBLT, masked,
      {std::span(reinterpret_cast<const BYTE*>(&bmi), sizeof(bmi)), std::span(bits),
       std::span(reinterpret_cast<const BYTE*>(&maskInfo), sizeof(maskInfo)), std::span(maskBits)});
  w.Empty(EMR_BEGINPATH);
  w.Empty(EMR_ENDPATH);
  w.Add(EMR_FILLPATH, RectRecord{{}, {0, 0, 10, 10}});
  // The bounds set here are what the test expects back in the header's rclBounds, whose right edge
  // must be 240.
  w.Touch({0, 0, 240, 460});
  // The font and brush use indices 1 and 2; the header's nHandles is expected to be 3.
  w.UseHandles(3);
  return w.Finish();
}

// The sample page is read twice: once by this library's Read, once by walking it with libUEMF's
// structures. The test then checks that both readers see the same sequence of record types, and
// spot-checks fields of each record family against the values SamplePage wrote.
TEST(Emf, WrittenPageReadsBackRecordForRecordWithAnIndependentReader) {
  std::vector<BYTE> page = SamplePage();
  std::vector<Record> ours;
  std::string error;
  ASSERT_TRUE(Read(page, &ours, &error)) << error;

  // libUEMF walks the same bytes with its own layouts.
  const char* base = reinterpret_cast<const char*>(page.data());
  const auto* header = reinterpret_cast<const U_EMRHEADER*>(base);
  EXPECT_EQ(header->dSignature, uint32_t(U_ENHMETA_SIGNATURE));
  EXPECT_EQ(header->nBytes, page.size());
  EXPECT_EQ(header->nHandles, 3);
  EXPECT_EQ(header->szlDevice.cx, 4960);
  EXPECT_EQ(header->rclBounds.right, 240);
  std::vector<uint32_t> types;
  // The walk advances by each record's nSize. That is only sound because U_emf_record_safe has
  // accepted the record first, so a bad size stops the test instead of reading past the page.
  for (size_t at = 0; at < page.size();) {
    const auto* emr = reinterpret_cast<const U_EMR*>(base + at);
    ASSERT_TRUE(U_emf_record_safe(base + at))
        << "record " << types.size() << " type " << emr->iType;
    types.push_back(emr->iType);
    switch (emr->iType) {
      case U_EMR_POLYLINE: {
        const auto* p = reinterpret_cast<const U_EMRPOLYLINE*>(emr);
        ASSERT_EQ(p->cptl, 3u);
        EXPECT_EQ(p->aptl[1].x, 100);
        EXPECT_EQ(p->aptl[1].y, 50);
        break;
      }
      case U_EMR_EXTTEXTOUTW: {
        const auto* t = reinterpret_cast<const U_EMREXTTEXTOUTW*>(emr);
        ASSERT_EQ(t->emrtext.nChars, 3u);
        EXPECT_EQ(t->emrtext.ptlReference.x, 300);
        // The string offset is taken from the start of this record, not from the start of the
        // page.
        const auto* s = reinterpret_cast<const uint16_t*>(base + at + t->emrtext.offString);
        EXPECT_EQ(s[0], u'A');
        EXPECT_EQ(s[2], u'c');
        break;
      }
      case U_EMR_STRETCHDIBITS: {
        const auto* s = reinterpret_cast<const U_EMRSTRETCHDIBITS*>(emr);
        EXPECT_EQ(s->Dest.x, 5);
        EXPECT_EQ(s->cDest.x, 40);
        EXPECT_EQ(s->dwRop, uint32_t(U_SRCCOPY));
        const auto* bmi = reinterpret_cast<const U_BITMAPINFOHEADER*>(base + at + s->offBmiSrc);
        EXPECT_EQ(bmi->biBitCount, 24);
        EXPECT_EQ(uint8_t(base[at + s->offBitsSrc + 2]), 255);
        break;
      }
      case U_EMR_MASKBLT: {
        const auto* m = reinterpret_cast<const U_EMRMASKBLT*>(emr);
        EXPECT_EQ(m->Dest.x, 50);
        EXPECT_EQ(m->Mask.x, 1);
        EXPECT_EQ(m->dwRop, uint32_t(MAKEROP4(SRCCOPY, 0x00AA0029)));
        const auto* mask = reinterpret_cast<const U_BITMAPINFOHEADER*>(base + at + m->offBmiMask);
        EXPECT_EQ(mask->biBitCount, 1);
        // Byte 4 of the mask bits is the start of the second row, which was written as 0x40.
        EXPECT_EQ(uint8_t(base[at + m->offBitsMask + 4]), 0x40);
        break;
      }
      case U_EMR_EXTCREATEFONTINDIRECTW: {
        const auto* f = reinterpret_cast<const U_EMREXTCREATEFONTINDIRECTW*>(emr);
        EXPECT_EQ(f->ihFont, 1u);
        EXPECT_EQ(f->elfw.elfLogFont.lfHeight, -100);
        EXPECT_EQ(f->elfw.elfLogFont.lfFaceName[0], u'A');
        break;
      }
      case U_EMR_CREATEBRUSHINDIRECT: {
        const auto* b = reinterpret_cast<const U_EMRCREATEBRUSHINDIRECT*>(emr);
        EXPECT_EQ(b->lb.lbStyle, uint32_t(U_BS_HATCHED));
        EXPECT_EQ(b->lb.lbHatch, uint32_t(U_HS_CROSS));
        break;
      }
      case U_EMR_SETWORLDTRANSFORM: {
        const auto* x = reinterpret_cast<const U_EMRSETWORLDTRANSFORM*>(emr);
        EXPECT_EQ(x->xform.eM22, 2.0f);
        EXPECT_EQ(x->xform.eDy, 4.0f);
        break;
      }
      default:
        break;
    }
    at += emr->nSize;
  }
  // A page that Read accepts must split into the same records, in the same order, as libUEMF's
  // walk.
  ASSERT_EQ(types.size(), ours.size());
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i], ours[i].type) << "record " << i;
  }
  EXPECT_EQ(types.front(), uint32_t(U_EMR_HEADER));
  EXPECT_EQ(types.back(), uint32_t(U_EMR_EOF));
  // The header's record count includes the header and EOF records themselves.
  EXPECT_EQ(header->nRecords, types.size());
}

// Byte offsets of the sample page's records, to damage one of them.
size_t OffsetOf(const std::vector<BYTE>& page, DWORD type) {
  for (size_t at = 0; at < page.size();) {
    RecordHeader h;
    std::memcpy(&h, page.data() + at, sizeof(h));
    if (h.iType == type) {
      return at;
    }
    at += h.nSize;
  }
  return 0;
}

// Writes a DWORD in host byte order at a byte offset; the caller keeps at + 4 within the page.
void Put(std::vector<BYTE>& page, size_t at, DWORD value) {
  std::memcpy(page.data() + at, &value, 4);
}

TEST(Emf, DamagedLyingAndHostileMetafilesAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::function<void(std::vector<BYTE>&)> damage;
    const char* says;
  };
  // Each case damages one field and names a piece of the reason Read is expected to give for
  // refusing the page.
  const Case cases[] = {
      {"cut short", [](auto& p) { p.resize(60); }, "too short"},
      {"no signature", [](auto& p) { Put(p, offsetof(ENHMETAHEADER, dSignature), 0); },
       "not an enhanced metafile"},
      {"header size past the file", [](auto& p) { Put(p, 4, 1u << 30); }, "damaged header"},
      {"file size that lies",
       [](auto& p) { Put(p, offsetof(ENHMETAHEADER, nBytes), DWORD(p.size() + 64)); },
       "damaged header"},
      {"record count that lies", [](auto& p) { Put(p, offsetof(ENHMETAHEADER, nRecords), 5); },
       "more records"},
      {"no handles", [](auto& p) { p[offsetof(ENHMETAHEADER, nHandles)] = 0; }, "object handles"},
      {"record size past the end",
       [](auto& p) { Put(p, OffsetOf(p, EMR_POLYLINE) + 4, 0x7FFFFFF0); }, "gives a size"},
      {"record size not a multiple of four",
       [](auto& p) { Put(p, OffsetOf(p, EMR_POLYLINE) + 4, 30); }, "gives a size"},
      {"huge point count",
       [](auto& p) { Put(p, OffsetOf(p, EMR_POLYLINE) + offsetof(PolyRecord, cptl), 0x40000000); },
       "point count"},
      {"string past its record",
       [](auto& p) {
         // 5000 UTF-16 characters need 10000 bytes, far more than the record holds.
         Put(p, OffsetOf(p, EMR_EXTTEXTOUTW) + offsetof(ExtTextOutRecord, emrtext.nChars), 5000);
       },
       "string outside"},
      {"bitmap past its record",
       [](auto& p) {
         Put(p, OffsetOf(p, EMR_STRETCHDIBITS) + offsetof(StretchDibitsRecord, cbBitsSrc), 1 << 20);
       },
       "bitmap lies outside"},
      {"mask past its record",
       [](auto& p) {
         Put(p, OffsetOf(p, EMR_MASKBLT) + 120, 1000);  // offBitsMask
       },
       "bitmap lies outside"},
      {"object index past the table",
       [](auto& p) { Put(p, OffsetOf(p, EMR_SELECTOBJECT) + 8, 77); }, "handle table"},
      {"unknown record type", [](auto& p) { Put(p, OffsetOf(p, EMR_BEGINPATH), 999); }, "unknown"},
      {"second header", [](auto& p) { Put(p, OffsetOf(p, EMR_ENDPATH), EMR_HEADER); },
       "out of place"},
      {"records after the end", [](auto& p) { Put(p, OffsetOf(p, EMR_FILLPATH), EMR_EOF); },
       "after the end"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh page, so damage from one case never carries into the next.
    std::vector<BYTE> page = SamplePage();
    c.damage(page);
    std::vector<Record> records;
    std::string error;
    EXPECT_FALSE(Read(page, &records, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    // On refusal Read must leave the output empty rather than hand back the records it read before
    // failing.
    EXPECT_TRUE(records.empty()) << c.name;
  }
}

// A metafile whose only drawing is a multiple-formats comment holding `inner`.
std::vector<BYTE> Wrapping(const std::vector<BYTE>& inner) {
  // The result is built as GDICOMMENT_IDENTIFIER and GDICOMMENT_MULTIFORMATS, a RECTL, a count of
  // 1, and one 16-byte entry. Since sizeof(RECTL) is 16, the entry sits at byte 28 and the fixed
  // part ends at byte 44.
  Writer w({100, 100}, {10, 10});
  std::vector<BYTE> data(8 + sizeof(RECTL) + 4 + 16);
  Put(data, 0, GDICOMMENT_IDENTIFIER);
  Put(data, 4, GDICOMMENT_MULTIFORMATS);
  Put(data, 8 + sizeof(RECTL), 1);
  size_t entry = 8 + sizeof(RECTL) + 4;
  Put(data, entry, ENHMETA_SIGNATURE);
  Put(data, entry + 4, 0x10000);
  Put(data, entry + 8, DWORD(inner.size()));
  // The entry's last field is the inner metafile's offset within the comment data. It equals the
  // size of data before the inner bytes are appended, which is 44.
  Put(data, entry + 12, DWORD(data.size()));
  data.insert(data.end(), inner.begin(), inner.end());
  w.Add(EMR_GDICOMMENT, CommentRecord{{}, DWORD(data.size())}, {data});
  return w.Finish();
}

TEST(Emf, MetafilesNestedInCommentsAreCheckedAndTheirDepthLimited) {
  std::vector<BYTE> page = SamplePage();
  std::string error;
  // Passing a null record list asks Read only to check the bytes.
  EXPECT_TRUE(Read(Wrapping(page), nullptr, &error)) << error;
  EXPECT_TRUE(Read(Wrapping(Wrapping(page)), nullptr, &error)) << error;
  // Two levels of nesting are accepted; a third is refused with a reason that mentions nesting.
  EXPECT_FALSE(Read(Wrapping(Wrapping(Wrapping(page))), nullptr, &error));
  EXPECT_NE(error.find("nested"), std::string::npos) << error;

  std::vector<BYTE> damaged = page;
  // A size of 12 is too small for a polyline record, so only the embedded copy is damaged and the
  // refusal must name the embedded metafile.
  Put(damaged, OffsetOf(damaged, EMR_POLYLINE) + 4, 12);
  EXPECT_FALSE(Read(Wrapping(damaged), nullptr, &error));
  EXPECT_NE(error.find("embedded metafile"), std::string::npos) << error;
}

}  // namespace
}  // namespace plat::gdi::emf
