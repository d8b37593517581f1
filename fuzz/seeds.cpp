// Writes the seed inputs of the fuzz targets whose inputs only the system
// itself makes: DEVMODEs merged by devmode_merge_fuzz, model caches read by
// model_cache_fuzz and metafile pages read by emf_read_fuzz. Each seed is
// made by the code that makes such bytes in the driver (the default DEVMODE
// builder, the model cache builder, the metafile writer of the recorder).
//
//   fuzz_seeds <corpus folder>    (fuzz/corpus: writes <target>/<seed> files)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/binary_model.h"
#include "common/devmode_core.h"
#include "common/model_description.h"
#include "fuzz/fuzz_model.h"
#include "gdi/emf.h"

namespace {

namespace fs = std::filesystem;

// The folder is created with an error code rather than an exception, so a folder that cannot be
// made shows up as a failed stream below. Closing before the check makes a failed flush count as a
// write failure.
bool WriteSeed(const fs::path& folder, const char* name, std::span<const uint8_t> bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (folder / name).c_str());
    return false;
  }
  std::printf("%s (%zu bytes)\n", (folder / name).c_str(), bytes.size());
  return true;
}

// A view of an object's bytes, or of only its first size bytes. It points into value, so each call
// here uses it only while value is alive.
template <class T>
std::span<const uint8_t> BytesOf(const T& value, size_t size = sizeof(T)) {
  return {reinterpret_cast<const uint8_t*>(&value), size};
}

// DEVMODEs as applications hand them in: the driver's own default, one with
// the public fields an application changes, the public part alone at the
// three sizes of the DEVMODE versions, and a foreign driver's private part.
bool DevmodeSeeds(const fs::path& folder) {
  const xl::DriverDevmode& base = fuzz::DefaultDevmode();
  bool ok = WriteSeed(folder, "default.dev", BytesOf(base));

  xl::DriverDevmode changed = base;
  changed.dm.dmFields |= DM_ORIENTATION | DM_COPIES | DM_DUPLEX | DM_COLLATE | DM_PAPERSIZE;
  changed.dm.dmOrientation = DMORIENT_LANDSCAPE;
  changed.dm.dmCopies = 3;
  changed.dm.dmDuplex = DMDUP_VERTICAL;
  changed.dm.dmCollate = DMCOLLATE_TRUE;
  // A user paper size of 1000 by 1480 tenths of a millimetre, that is 100 by 148 mm. Its width and
  // length flags are added below.
  changed.dm.dmPaperSize = DMPAPER_USER;
  changed.dm.dmPaperWidth = 1000;
  changed.dm.dmPaperLength = 1480;
  changed.dm.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
  ok &= WriteSeed(folder, "landscape_duplex_copies.dev", BytesOf(changed));

  struct Public {
    const char* name;
    WORD size;
  };
  for (Public p : {Public{"public_0x0401.dev", 220}, Public{"public_0x0400.dev", 212},
                   Public{"public_0x0320.dev", 188}}) {
    xl::DriverDevmode d = changed;
    d.dm.dmSize = p.size;
    // The spec version is made to agree with the shortened size. dmDriverExtra is cleared so the
    // header claims no private part beyond the bytes written.
    d.dm.dmSpecVersion = xl::SpecVersionForSize(&d.dm);
    d.dm.dmDriverExtra = 0;
    ok &= WriteSeed(folder, p.name, BytesOf(d, p.size));
  }

  // The driver's public part is followed by 64 bytes of private data that start with another tag
  // and are zero after it. dmDriverExtra says 64, so the merge sees a private part laid out by
  // another driver.
  std::vector<uint8_t> foreign(sizeof(DEVMODEW) + 64, 0);
  DEVMODEW publicPart = base.dm;
  publicPart.dmDriverExtra = 64;
  std::memcpy(foreign.data(), &publicPart, sizeof(publicPart));
  std::memcpy(foreign.data() + sizeof(publicPart), "OTHR", 4);
  ok &= WriteSeed(folder, "foreign_private.dev", foreign);
  return ok;
}

// A larger model than the targets' own: page sizes with a custom size,
// installable options with memory sizes, and device fonts.
constexpr std::string_view kFullerModel = R"M(*FileVersion: "1.10"
*NickName: "Fuzz kq5800 fuller"
*PrinterCaps: "34916"
*SleepMode Minutes: "1,240,15"
*JCLBegin: "<1B>%-12345X@PJL JOB<0A>"
*CustomPageSize True: "custom"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize Letter: "1"
*PageSize A4: "9"
*PageSize User: "256"
*CloseUI: *PageSize
*PageRegion A4: "9"
*ImageableArea A4: "12 12 583 830"
*PaperDimension A4: "595 842"
*OpenUI *InputSlot: PickOne
*DefaultInputSlot: AutoSelect
*InputSlot AutoSelect: "7"
*InputSlot MPTray: "258"
*CloseUI: *InputSlot
*OpenUI *Resolution: PickOne
*DefaultResolution: 600dpi
*Resolution 600dpi: "600"
*Resolution 1200dpi: "1200"
*CloseUI: *Resolution
*OpenUI *Collate: Boolean
*DefaultCollate: False
*Collate True: "1"
*Collate False: "0"
*CloseUI: *Collate
*OpenGroup: InstallableOptions/Options Installed
*OpenUI *DuplexUnit: Boolean
*DefaultDuplexUnit: False
*DuplexUnit True: "1"
*DuplexUnit False: "0"
*CloseUI: *DuplexUnit
*OpenUI *InstalledMemory: PickOne
*DefaultInstalledMemory: 64MB
*InstalledMemory 64MB: "64"
*InstalledMemory 128MB: "128"
*CloseUI: *InstalledMemory
*CloseGroup: InstallableOptions
*VMOption 64MB: "41943040"
*VMOption 128MB: "83886080"
*UIConstraints: *DuplexUnit False *Duplex DuplexTumble
*DefaultFont: Courier
*Font Courier: Standard "(001.004)" Standard ROM
*Font Helvetica: Standard "(001.006)" Standard ROM
)M";

// Parses and builds the model text, then loads the block back through the cache loader. A seed the
// loader would refuse is reported on stderr instead of being written.
bool ModelCacheSeed(const fs::path& folder, const char* name, std::string_view text) {
  auto d = model::ParseModelDescriptionText(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), u"C:\\fuzz\\F.PPD");
  // A text that does not parse gives no model, which is reported as a build failure.
  auto m = d ? model::BuildBinaryModel(*d) : nullptr;
  if (!m) {
    std::fprintf(stderr, "fuzz_seeds: the model of %s does not build\n", name);
    return false;
  }
  std::vector<uint8_t> bytes(m->Bytes().begin(), m->Bytes().end());
  if (!model::ModelFromCache(bytes, u"F.PPD", model::ModelLoader::kRender, std::nullopt)) {
    std::fprintf(stderr, "fuzz_seeds: the cache of %s is refused\n", name);
    return false;
  }
  return WriteSeed(folder, name, bytes);
}

// Metafile pages as the recorder writes them: text, lines, an image and a
// path; and a page that carries a second page embedded in comments.
std::vector<BYTE> TextAndImagePage() {
  using namespace plat::gdi::emf;
  Writer w({4960, 7016}, {210, 297});
  w.Dword(EMR_SETMAPMODE, MM_TEXT);
  // Sets a window origin, then a world transform that scales x by 1.5 and y by 2 and shifts by 3,
  // 4.
  w.Add(EMR_SETWINDOWORGEX, PointRecord{{}, {10, 20}});
  w.Add(EMR_SETWORLDTRANSFORM, XformRecord{{}, {1.5f, 0, 0, 2.0f, 3, 4}});
  CreateFontRecord font{};
  // Handle 1 is the font and handle 2 the brush, and each is created before it is selected.
  font.ihFont = 1;
  font.lf.lfHeight = -100;
  // The 12 bytes copy the five UTF-16 characters of the face name plus its terminator.
  std::memcpy(font.lf.lfFaceName, u"Arial", 12);
  w.Add(EMR_EXTCREATEFONTINDIRECTW, font);
  w.Dword(EMR_SELECTOBJECT, 1);
  CreateBrushRecord brush{};
  brush.ihBrush = 2;
  brush.lb = {BS_HATCHED, 0x0000FF, HS_CROSS};
  w.Add(EMR_CREATEBRUSHINDIRECT, brush);
  w.Dword(EMR_SELECTOBJECT, 2);
  // The pen is a stock object chosen by flag, so it takes no slot in the handle table.
  w.Dword(EMR_SELECTOBJECT, kStockFlag | BLACK_PEN);
  const POINTL points[3] = {{0, 0}, {100, 50}, {200, 0}};
  // The point array follows the fixed part, and 3 points of 8 bytes make 24 bytes.
  w.Add(EMR_POLYLINE, PolyRecord{{}, {0, 0, 200, 50}, 3},
        {std::span(reinterpret_cast<const BYTE*>(points), sizeof(points))});
  ExtTextOutRecord text{};
  text.iGraphicsMode = GM_COMPATIBLE;
  text.exScale = text.eyScale = 1;
  // The string sits right after the fixed record, and its advance widths sit 8 bytes later. The 3
  // characters need 6 bytes, but the span carries 8 with the terminator, which keeps the widths
  // 4-byte aligned.
  text.emrtext = {{300, 400}, 3, sizeof(text), 0, {0, 0, -1, -1}, sizeof(text) + 8};
  const char16_t chars[4] = u"Abc";
  const INT dx[3] = {60, 55, 50};
  w.Add(EMR_EXTTEXTOUTW, text,
        {std::span(reinterpret_cast<const BYTE*>(chars), 8),
         std::span(reinterpret_cast<const BYTE*>(dx), sizeof(dx))});
  // A 2 by 2 image at 24 bits per pixel. Each row of 6 bytes is padded to 8, so two rows give the
  // 16 bytes of bits.
  BITMAPINFOHEADER bmi{sizeof(bmi), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  const BYTE bits[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  StretchDibitsRecord image{};
  image.xDest = 5;
  image.yDest = 6;
  image.cxSrc = image.cySrc = 2;
  // The bitmap header follows the fixed record and the pixels follow the header, in the same order
  // as the spans passed to Add.
  image.offBmiSrc = sizeof(image);
  image.cbBmiSrc = sizeof(bmi);
  image.offBitsSrc = sizeof(image) + sizeof(bmi);
  image.cbBitsSrc = sizeof(bits);
  image.dwRop = SRCCOPY;
  image.cxDest = image.cyDest = 40;
  w.Add(EMR_STRETCHDIBITS, image,
        {std::span(reinterpret_cast<const BYTE*>(&bmi), sizeof(bmi)), std::span(bits)});
  w.Empty(EMR_BEGINPATH);
  w.Empty(EMR_ENDPATH);
  w.Add(EMR_FILLPATH, RectRecord{{}, {0, 0, 10, 10}});
  w.Touch({0, 0, 240, 460});
  // Two created objects plus the reserved slot 0 give 3 handles.
  w.UseHandles(3);
  return w.Finish();
}

std::vector<BYTE> EmptyPage() {
  plat::gdi::emf::Writer w({2480, 3508}, {210, 297});
  return w.Finish();
}

std::vector<BYTE> PageWithEmbeddedPage(std::span<const BYTE> inner) {
  using namespace plat::gdi::emf;
  Writer w({4960, 7016}, {210, 297});
  EmbedComment begin{};
  // The data size counts only the bytes after the comment record's own header.
  begin.cbData = sizeof(EmbedComment) - sizeof(CommentRecord);
  begin.identifier = kEmbedIdentifier;
  begin.kind = kEmbedBegin;
  // The inner page is drawn at half size and shifted by 100, 200. Its touched bounds of 0, 0, 240,
  // 460 therefore become 100, 200, 220, 430 below.
  begin.m11 = begin.m22 = 0.5;
  begin.dx = 100;
  begin.dy = 200;
  w.Add(EMR_GDICOMMENT, begin);
  std::vector<Record> records;
  std::string error;
  // The inner page is read back so its records can be copied. Its header and end-of-file records
  // are left out because the outer writer adds its own. A page that fails to read gives an empty
  // result, which EmfSeeds counts as a failure.
  if (!Read(inner, &records, &error)) {
    std::fprintf(stderr, "fuzz_seeds: the inner page does not read: %s\n", error.c_str());
    return {};
  }
  for (const Record& r : records) {
    if (r.type != EMR_HEADER && r.type != EMR_EOF) {
      w.Raw(r.bytes);
    }
  }
  EmbedComment end{};
  end.cbData = begin.cbData;
  end.identifier = kEmbedIdentifier;
  end.kind = kEmbedEnd;
  w.Add(EMR_GDICOMMENT, end);
  w.Touch({100, 200, 220, 430});
  w.UseHandles(3);
  return w.Finish();
}

// A page whose multiple-formats comment carries a metafile, which the reader
// checks like the page itself.
std::vector<BYTE> PageWithMultiFormatsComment(std::span<const BYTE> inner) {
  using namespace plat::gdi::emf;
  Writer w({4960, 7016}, {210, 297});
  struct Formats {
    DWORD identifier, kind;
    RECTL bounds;
    DWORD count;
    DWORD signature, version, size, offset;
  };
  // One format entry holds the embedded metafile's signature, version, byte size and offset. The
  // offset points just past this structure, where the inner bytes follow.
  Formats f{GDICOMMENT_IDENTIFIER, GDICOMMENT_MULTIFORMATS,
            {0, 0, 100, 100},      1,
            ENHMETA_SIGNATURE,     0x10000,
            DWORD(inner.size()),   sizeof(Formats)};
  CommentRecord comment{};
  // The comment data holds the structure followed by the whole inner metafile.
  comment.cbData = DWORD(sizeof(Formats) + inner.size());
  w.Add(EMR_GDICOMMENT, comment, {std::span(reinterpret_cast<const BYTE*>(&f), sizeof(f)), inner});
  w.Touch({0, 0, 100, 100});
  return w.Finish();
}

bool EmfSeeds(const fs::path& folder) {
  std::vector<BYTE> page = TextAndImagePage();
  bool ok = WriteSeed(folder, "text_image_path.emf", page);
  ok &= WriteSeed(folder, "empty_page.emf", EmptyPage());
  std::vector<BYTE> nested = PageWithEmbeddedPage(page);
  // The && skips writing when the nested page failed to build, and that counts as a failure.
  ok &= !nested.empty() && WriteSeed(folder, "played_page.emf", nested);
  ok &= WriteSeed(folder, "multiformats_comment.emf", PageWithMultiFormatsComment(page));
  // Every seed must be one the reader accepts, or the fuzzer starts outside it.
  for (const char* name :
       {"text_image_path.emf", "empty_page.emf", "played_page.emf", "multiformats_comment.emf"}) {
    // The files are read back from disk, so the check covers exactly what was written.
    std::ifstream in(folder / name, std::ios::binary);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<plat::gdi::emf::Record> records;
    std::string error;
    if (!plat::gdi::emf::Read(bytes, &records, &error)) {
      std::fprintf(stderr, "fuzz_seeds: %s is refused: %s\n", name, error.c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

// Exits 2 on wrong usage, 1 if any seed failed and 0 otherwise. The &= steps do not short-circuit,
// so every group is written even after an earlier failure.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  // Each target's seeds go into a corpus folder named after that target.
  bool ok = DevmodeSeeds(corpus / "devmode_merge_fuzz");
  ok &= ModelCacheSeed(corpus / "model_cache_fuzz", "small.bdd", fuzz::kModel);
  ok &= ModelCacheSeed(corpus / "model_cache_fuzz", "fuller.bdd", kFullerModel);
  ok &= EmfSeeds(corpus / "emf_read_fuzz");
  return ok ? 0 : 1;
}
