/*
 * Merges a DEVMODE from outside into the driver's default DEVMODE, then builds the job ticket that
 * divides page features between the print processor and the renderer. MergeDevmode copies the
 * incoming bytes into a zeroed buffer bounded by both the caller's byte count and the DEVMODE's
 * own sizes. It lets CopyDevmode fill a working copy of the default, takes public fields into the
 * result one by one after checking each against the binary model, and takes the private part whole
 * only when it validates. Every return path ends in FinishJobTicket, which reads the ProcessorInfo
 * filled at the start of the merge and writes back what the processor does and what is left over.
 * ConvertDevmode is a separate entry that rewrites a DEVMODE into the caller's version or the old
 * 188 + 36 byte form.
 */
#include "common/devmode_merge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/devmode_core.h"
#include "common/printer_data.h"
#include "common/settings_text.h"

namespace xl {
namespace {

using model::BinaryModel;

// Bytes up to and including dmFields; with the standard DEVMODEW layout dmFields starts at byte
// 72, so this is 76, and an incoming dmSize below it has no complete fields word.
constexpr size_t kFieldsEnd = offsetof(DEVMODEW, dmFields) + sizeof(DWORD);

// Job ticket feature bits.
constexpr DWORD kTicketWatermark = 0x01, kTicketStamp = 0x02, kTicketManualDuplex = 0x04,
                kTicketBooklet = 0x08, kTicketNup = 0x10, kTicketPoster = 0x20,
                kTicketCollate = 0x40;

// True when some option of the model's input-slot feature maps to `bin` through InputSlotBin; a
// model without that feature accepts no bin, so dmDefaultSource keeps the default.
bool IsModelSlot(const BinaryModel& m, int bin) {
  const model::BinaryFeature* f = m.TypedFeature(model::kFeatureInputSlot);
  for (size_t i = 0, n = f ? m.OptionCount(f) : 0; i < n; ++i) {
    if (model::InputSlotBin(m.Text(m.Option(f, i)->keyword)) == bin) {
      return true;
    }
  }
  return false;
}

// Zeroes all selections before writing the model's defaults, so slots past the returned count hold
// no leftovers. It clamps the count to the array's size and stamps the model CRC, so a later merge
// against the same model keeps these selections.
void ResetFeatureSelections(PrivateDevmode& p, const BinaryModel& m) {
  std::memset(p.featureSelection, 0, sizeof(p.featureSelection));
  size_t count = model::DefaultFeatureSelections(m, std::span<uint8_t>(p.featureSelection));
  p.featureCount = static_cast<WORD>(std::min<size_t>(count, sizeof(p.featureSelection)));
  p.modelCrc = m.Header().crc;
}

// The steps every merge ends with, also when no incoming DEVMODE was used.
void FinishWithoutIncoming(DriverDevmode* d, HANDLE printer, ProcessorInfo* info) {
  // dmCollate is set from the ticket before ApplyCollationAndScaling runs with no incoming view,
  // and the colour table index is recomputed from the private settings before the ticket is built.
  d->dm.dmCollate = d->priv.jobTicket.collate;
  ApplyCollationAndScaling(d, nullptr, *info);
  d->priv.colorTableIndex = ColorTableIndex(d->priv);
  FinishJobTicket(d, printer, info);
}

}  // namespace

BOOL MergeDevmode(DriverDevmode* r,
                  const DEVMODEW* incoming,
                  size_t incomingBytes,
                  const BinaryModel& m,
                  HANDLE printer,
                  ProcessorInfo* processorInfo) {
  // Callers that pass no ProcessorInfo get a local one; it is filled before any return, so every
  // path, the refusals included, reaches FinishJobTicket with it filled.
  ProcessorInfo local;
  ProcessorInfo* info = processorInfo ? processorInfo : &local;
  FillProcessorInfo(printer, info);
  if (incoming == nullptr) {
    FinishWithoutIncoming(r, printer, info);
    return TRUE;
  }

  // Take no byte the caller's buffer or the DEVMODE's own sizes do not cover:
  // the incoming bytes go into a zeroed buffer at least one DEVMODEW long.
  if (incomingBytes < offsetof(DEVMODEW, dmFields)) {
    // A buffer shorter than the header up to dmFields cannot hold dmSize and dmDriverExtra, so the
    // default is finished and FALSE returned; the test's 60-byte merge ends here.
    FinishWithoutIncoming(r, printer, info);
    return FALSE;
  }
  WORD inSize = 0, inExtra = 0;
  // Read with memcpy, so the caller's pointer needs no WORD alignment.
  std::memcpy(&inSize, reinterpret_cast<const BYTE*>(incoming) + offsetof(DEVMODEW, dmSize), 2);
  std::memcpy(&inExtra, reinterpret_cast<const BYTE*>(incoming) + offsetof(DEVMODEW, dmDriverExtra),
              2);
  // dmSize must cover the header and fit in the bytes given; a 220-byte public part with only 200
  // bytes supplied is refused here.
  if (inSize < offsetof(DEVMODEW, dmFields) || inSize > incomingBytes) {
    FinishWithoutIncoming(r, printer, info);
    return FALSE;
  }
  // The private part counts only when all of it lies within incomingBytes. Example: dmSize 220 and
  // dmDriverExtra 3252 with 320 bytes supplied give 0, so only public fields merge.
  const size_t privateBytes = size_t(inSize) + inExtra <= incomingBytes ? inExtra : 0;
  std::unique_ptr<BYTE[]> source(
      new (std::nothrow) BYTE[std::max<size_t>(inSize + privateBytes, sizeof(DriverDevmode))]());
  // The working copy starts as the default, so whatever CopyDevmode does not write keeps default
  // values; r itself changes only field by field below.
  std::unique_ptr<DriverDevmode> work(new (std::nothrow) DriverDevmode(*r));
  if (!source || !work) {
    FinishWithoutIncoming(r, printer, info);
    return FALSE;
  }
  std::memcpy(source.get(), incoming, inSize + privateBytes);
  auto* in = reinterpret_cast<DEVMODEW*>(source.get());
  in->dmDriverExtra = static_cast<WORD>(privateBytes);
  // A dmSize that ends before dmFields is complete gives no field bits, so every fields-gated step
  // below is skipped.
  const DWORD fields = inSize >= kFieldsEnd ? in->dmFields : 0;

  // 1. The working copy takes the incoming public part, and its private part
  // only when it is this driver's of this version.
  const bool privateValid = in->dmSpecVersion == kDevmodeSpecVersion &&
                            inSize == kPublicDevmodeSize && privateBytes == kPrivateDevmodeSize &&
                            IsValidPrivate(in);
  DriverDevmode& w = *work;
  // The private part needs this spec version, exactly this public and private size, and
  // IsValidPrivate's acceptance; otherwise the destination's dmDriverExtra is zeroed, so
  // CopyDevmode is offered no private room.
  if (!privateValid) {
    w.dm.dmDriverExtra = 0;
  }
  // The test's 100-byte DEVMODE with no spec version passes every size check above and is refused
  // on this path.
  if (CopyDevmode(in, &w.dm) < 0) {
    FinishWithoutIncoming(r, printer, info);
    return FALSE;
  }
  w.dm.dmDriverExtra = kPrivateDevmodeSize;

  // 2. Public fields, each checked against the model.
  DEVMODEW& dm = r->dm;
  // Public fields go from the working copy into r->dm, so any the incoming DEVMODE does not flag
  // keep the default. In the test, source 258 is a model slot and is kept, while 9 is not and the
  // default 7 stays.
  if ((fields & DM_DEFAULTSOURCE) && IsModelSlot(m, w.dm.dmDefaultSource)) {
    dm.dmDefaultSource = w.dm.dmDefaultSource;
  }
  // A flagged orientation that is neither 1 nor 2 becomes 1, not the default; the test's 5 gives
  // 1.
  if (fields & DM_ORIENTATION) {
    dm.dmOrientation =
        (w.dm.dmOrientation == 1 || w.dm.dmOrientation == 2) ? w.dm.dmOrientation : 1;
  }
  // Width and length count only as a positive pair, and they then replace any paper size or form
  // name.
  if ((fields & DM_PAPERLENGTH) && (fields & DM_PAPERWIDTH) && w.dm.dmPaperLength > 0 &&
      w.dm.dmPaperWidth > 0) {
    dm.dmPaperLength = w.dm.dmPaperLength;
    dm.dmPaperWidth = w.dm.dmPaperWidth;
    dm.dmFields =
        (dm.dmFields & ~DWORD(DM_PAPERSIZE | DM_FORMNAME)) | DM_PAPERLENGTH | DM_PAPERWIDTH;
  }
  // A paper size given as well takes over and drops the form name; unless it is 256, the
  // user-defined size, the length and width just taken are dropped again.
  if (fields & DM_PAPERSIZE) {
    dm.dmPaperSize = w.dm.dmPaperSize;
    dm.dmFields &= ~DWORD(DM_FORMNAME);
    if (dm.dmPaperSize != 256) {
      dm.dmFields &= ~DWORD(DM_PAPERLENGTH | DM_PAPERWIDTH);
    }
  }
  if (fields & DM_FORMNAME) {
    SetField(dm.dmFormName, WString(FieldText(w.dm.dmFormName)));
    dm.dmFields |= DM_FORMNAME;
  }
  {
    const WORD caps = w.priv.printerCaps;
    // With bit 0x8000 of printerCaps clear the limit is 0, so every count becomes 1; with it set
    // the limit is 99 when bit 0x0002 is also set, else 999. Example: caps 0x8002 with 150 copies
    // gives 1, caps 0x8000 with 150 gives 150.
    const int limit = (caps & 0x8000) == 0 ? 0 : ((caps & 0x0002) ? 99 : 999);
    const bool valid = (fields & DM_COPIES) && w.dm.dmCopies >= 1 && w.dm.dmCopies <= limit;
    dm.dmCopies = valid ? w.dm.dmCopies : 1;
  }
  // Quality ignores DM_PRINTQUALITY: the model's default is taken, then any positive resolution
  // the model lists. In the test 1200 is kept with no field bits, and 333 becomes the default 600.
  dm.dmPrintQuality = static_cast<short>(model::DefaultResolution(m));
  if (w.dm.dmPrintQuality > 0 && model::HasResolution(m, w.dm.dmPrintQuality)) {
    dm.dmPrintQuality = w.dm.dmPrintQuality;
  }
  // Only the DM_COLOR bit follows the incoming fields word; dmColor itself is not copied here.
  dm.dmFields = (dm.dmFields & ~DWORD(DM_COLOR)) | (fields & DM_COLOR);
  // Duplex 1 to 3 is taken only for a model with duplex; anything else becomes 1 without touching
  // the DM_DUPLEX bit.
  if ((fields & DM_DUPLEX) && model::HasDuplex(m) && w.dm.dmDuplex >= 1 && w.dm.dmDuplex <= 3) {
    dm.dmDuplex = w.dm.dmDuplex;
    dm.dmFields |= DM_DUPLEX;
  } else {
    dm.dmDuplex = 1;
  }

  // 3. A job that records a macro prints plain pages: no layout, no scaling,
  // no collation, no duplex.
  DWORD takenFields = fields;
  // These private changes reach the result only through the whole-part copy in step 4, that is,
  // when privateValid; the public changes apply to r directly, and takenFields hides the incoming
  // scale and collate from ApplyCollationAndScaling.
  if (w.priv.macroFlags & PrivateDevmode::kMacroRecordJob) {
    w.priv.multiPage = 1;
    w.priv.scalingSize = 100;
    w.priv.scaling = 0;
    w.priv.imageProcess = 0;
    w.priv.booklet = 0;
    dm.dmFields &= ~DWORD(DM_SCALE | DM_COLLATE | DM_DUPLEX);
    dm.dmScale = 100;
    dm.dmDuplex = 1;
    takenFields &= ~DWORD(DM_SCALE | DM_COLLATE);
  }

  // 4. The private part, whole, then what must agree with this model and the
  // public part.
  PrivateDevmode& p = r->priv;
  if (privateValid) {
    p = w.priv;
    // The ticket sits at the very end of the private part, and its header is rewritten, so an
    // incoming block's version and size do not carry over.
    p.jobTicketOffset = kPublicDevmodeSize + kPrivateDevmodeSize - kJobTicketSize;
    p.jobTicket.blockVersion = kJobTicketVersion;
    p.jobTicket.blockSize = kJobTicketSize;
  }
  // An index above 11 is cleared here; step 5 recomputes it from the private settings.
  if (p.colorTableIndex > 11) {
    p.colorTableIndex = 0;
  }
  // Selections made for another model description (or a count this model
  // cannot have) start again from the model's defaults.
  if (p.modelCrc != m.Header().crc ||
      p.featureCount != std::min<size_t>(m.DocumentFeatureCount(), sizeof(p.featureSelection))) {
    // Example: an incoming modelCrc that differs from this model's header CRC resets every
    // selection to the defaults, while the rest of the private part, such as multiPage, is kept.
    ResetFeatureSelections(p, m);
  }
  // Length and width move into the private custom size, truncated to WORD, and the paper size
  // becomes 256 with only DM_PAPERSIZE left set. Example: width 1200 and length 2350 give
  // customWidth 1200 and customHeight 2350.
  if (dm.dmFields & DM_PAPERLENGTH) {
    p.customHeight = static_cast<WORD>(dm.dmPaperLength);
    dm.dmPaperSize = 256;
    dm.dmFields = (dm.dmFields | DM_PAPERSIZE) & ~DWORD(DM_PAPERLENGTH);
  }
  if (dm.dmFields & DM_PAPERWIDTH) {
    p.customWidth = static_cast<WORD>(dm.dmPaperWidth);
    dm.dmPaperSize = 256;
    dm.dmFields = (dm.dmFields | DM_PAPERSIZE) & ~DWORD(DM_PAPERWIDTH);
  }
  // Duplex 2 or 3 sets the request. Simplex clears it only when the unit is usable, so without a
  // usable unit an existing request stays.
  if (dm.dmFields & DM_DUPLEX) {
    if (dm.dmDuplex == 2 || dm.dmDuplex == 3) {
      p.duplexFlags |= PrivateDevmode::kDuplexRequested;
    } else if (p.duplexFlags & PrivateDevmode::kDuplexUnitUsable) {
      p.duplexFlags &= ~PrivateDevmode::kDuplexRequested;
    }
  }

  // 5. Printer data, collation and scaling, colour table.
  ApplyPrinterOverrides(r, *info);
  // ApplyPrinterOverrides has already run. A copy of the incoming public part, carrying
  // takenFields as its fields word, tells ApplyCollationAndScaling what the incoming DEVMODE asked
  // for.
  dm.dmCollate = p.jobTicket.collate;
  DEVMODEW view = w.dm;
  view.dmFields = takenFields;
  ApplyCollationAndScaling(r, &view, *info);
  p.colorTableIndex = ColorTableIndex(p);

  // 6. The administrator lock bits already in the DEVMODE.
  if (p.adminLock & PrivateDevmode::kLockActive) {
    // Lock bits count only with kLockActive; in the test 0x85 forces one copy and colorModel 1,
    // while 0x05 changes nothing.
    if (p.adminLock & PrivateDevmode::kLockCopies) {
      dm.dmCopies = 1;
    }
    if (p.adminLock & PrivateDevmode::kLockColor) {
      p.colorModel = 1;
    }
  }

  // 7.
  if (p.thinLineValue == 0) {
    p.thinLineValue = 22;
  }
  // A model without duplex ends with no request, no DM_DUPLEX bit and simplex, whatever was merged
  // above.
  if (!model::HasDuplex(m)) {
    p.duplexFlags &= ~PrivateDevmode::kDuplexRequested;
    dm.dmFields &= ~DWORD(DM_DUPLEX);
    dm.dmDuplex = 1;
  }
  FinishJobTicket(r, printer, info);
  return TRUE;
}

// Computes the requested features from the private flags and narrows them to what
// info->capabilities allows and info->preferred chooses. It then adds the features that must go
// with them and records the result in info->processorDoes and info->leftOver before writing the
// ticket fields. info must already hold capabilities and preferred.
void FinishJobTicket(DriverDevmode* d, HANDLE printer, ProcessorInfo* info) {
  DEVMODEW& dm = d->dm;
  PrivateDevmode& p = d->priv;
  JobTicketBlock& t = p.jobTicket;
  const short source = dm.dmDefaultSource;

  // 1. Source and rotation.
  t.sourceFlags = static_cast<BYTE>((source == 7 || source == 258 || source == 4)
                                        ? (t.sourceFlags | JobTicketBlock::kSourceAutoOrManual)
                                        : (t.sourceFlags & ~JobTicketBlock::kSourceAutoOrManual));
  // Sources 7, 258 and 4 set kSourceAutoOrManual and every other source clears it; the processor
  // source maps 7 and 256 to 4 and passes the rest unchanged.
  t.processorSource = static_cast<WORD>((source == 7 || source == 256) ? 4 : source);
  const bool rotate = (p.imageProcess & PrivateDevmode::kImageReverse) != 0;
  t.rotationAngle = rotate ? 180 : 0;
  t.pagesRotated = rotate ? 1 : 0;

  // 2. Requested features.
  DWORD requested = 0;
  bool specialPlacement = false;
  if (p.wmarkFlags & PrivateDevmode::kWatermarkOn) {
    requested |= kTicketWatermark;
    // specialPlacement matters only with a watermark: a manual duplex then takes the watermark
    // along even when it was not preferred.
    specialPlacement = (t.wmarkPlacement & 0x15) != 0;
  }
  if (p.dtWmarkFlag & PrivateDevmode::kStampOn) {
    requested |= kTicketStamp;
  }
  const bool duplexOn = (p.duplexFlags & PrivateDevmode::kDuplexRequested) != 0;
  // Without a usable duplex unit a duplex request becomes a manual duplex by the processor, and
  // the printer is told simplex.
  if (duplexOn && !(p.duplexFlags & PrivateDevmode::kDuplexUnitUsable)) {
    requested |= kTicketManualDuplex;
    dm.dmDuplex = 1;
  }
  if (duplexOn && p.booklet) {
    requested |= kTicketBooklet;
  }
  // multiPage above 1 asks for N-up and below 0 for a poster; 0 and 1 ask for neither.
  if (p.multiPage > 1) {
    requested |= kTicketNup;
  }
  if (p.multiPage < 0) {
    requested |= kTicketPoster;
  }
  // With DM_COLLATE set, collation needs dmCollate 1 and either more than one copy or a ticket
  // that already collates; without it the ticket's own collate decides.
  const bool collate = (dm.dmFields & DM_COLLATE)
                           ? (dm.dmCollate == 1 && (dm.dmCopies > 1 || t.collate != 0))
                           : t.collate != 0;
  if (collate) {
    requested |= kTicketCollate;
  }
  if (!duplexOn) {
    dm.dmDuplex = 1;
  }

  // 3-5. What the processor does: what it can and is preferred for, and what
  // must go with it (the page features a manual duplex or poster needs).
  DWORD can = requested & info->capabilities;
  DWORD considered;
  // With a booklet, N-up and poster are removed from can and from considered (0x4F is every
  // feature bit but N-up and poster), so they show in neither result; 0x7F is all seven bits.
  // Example: booklet plus N-up on a capable processor gives does 0x08 and left 0.
  if (requested & kTicketBooklet) {
    can &= ~(kTicketNup | kTicketPoster);
    considered = requested & 0x4F;
  } else {
    considered = requested & 0x7F;
  }
  // A possible, considered feature is done only when preferred. Example: watermark, stamp and N-up
  // requested (0x13) with preferred 0x10 give 0x10 here; the N-up step below adds the marks,
  // ending at 0x13.
  DWORD does = can & (info->preferred | ~considered);
  // A manual duplex also takes every possible booklet, N-up, poster and collate (0x78), plus the
  // watermark when its placement is special.
  auto withManualDuplex = [&] {
    if ((can & kTicketWatermark) && specialPlacement) {
      does |= kTicketWatermark;
    }
    does |= can & 0x78;
  };
  if (does & kTicketManualDuplex) {
    withManualDuplex();
  }
  DWORD marks = 0;
  // The loop runs at most twice: a poster without manual duplex, where one is possible, pulls the
  // manual duplex in and rechecks. Example: poster and manual duplex requested with only poster
  // preferred turn 0x20 into 0x24, and the second pass breaks.
  for (;;) {
    marks = can & (kTicketWatermark | kTicketStamp);
    if (does & kTicketBooklet) {
      does |= marks;
    }
    if (!(does & kTicketPoster)) {
      break;
    }
    if ((does & kTicketManualDuplex) || !(can & kTicketManualDuplex)) {
      does |= marks;
      break;
    }
    does |= marks | kTicketManualDuplex;
    withManualDuplex();
  }
  // N-up, like a booklet or a poster, takes the possible watermark and stamp with it.
  if (does & kTicketNup) {
    does |= marks;
  }
  // left is what was considered but not done; step 8 reads its collate and manual-duplex bits.
  const DWORD left = considered & ~does;
  info->processorDoes = does;
  info->leftOver = left;

  // 7. Apply.
  if (does & kTicketWatermark) {
    t.wmarkFlags = p.wmarkFlags;
  } else {
    t.wmarkFlags &= ~JobTicketBlock::kTicketWatermarkOn;
  }
  if (does & kTicketStamp) {
    t.dtWmarkFlag = p.dtWmarkFlag;
    t.dtWmarkFont = p.dtWmarkFont;
    t.dtWmarkColor = p.dtWmarkColor;
    t.dtWmarkBack = p.dtWmarkBack;
  } else {
    t.dtWmarkFlag &= ~JobTicketBlock::kTicketStampOn;
  }
  const WORD margin = (p.bindFlags & PrivateDevmode::kBindMarginOn) ? p.bindMargin : 0;
  // The ticket keeps only its own line bit and takes the private duplex flags without the
  // usable-unit bit.
  if (does & kTicketManualDuplex) {
    t.manualDuplexFlags =
        static_cast<WORD>((t.manualDuplexFlags & JobTicketBlock::kTicketManualDuplexLine) |
                          (p.duplexFlags & ~PrivateDevmode::kDuplexUnitUsable));
    t.manualDuplexBindMargin = margin;
  } else {
    t.manualDuplexFlags &= static_cast<WORD>(~JobTicketBlock::kTicketManualDuplexBits);
  }
  if (does & kTicketBooklet) {
    const bool portrait = dm.dmOrientation != 2;
    // Binding 3 gives arrangement 2 in portrait and 4 in landscape; any other binding gives 1 or
    // 3.
    if ((p.duplexFlags & PrivateDevmode::kDuplexBindingMask) == 3) {
      t.bookletArrangement = portrait ? 2 : 4;
    } else {
      t.bookletArrangement = portrait ? 1 : 3;
    }
    t.bookletBindMargin = margin;
    t.duplexUsable = (p.duplexFlags & PrivateDevmode::kDuplexUnitUsable) ? 1 : 0;
  } else {
    t.bookletArrangement = 0;
  }
  // multiPage reaches the processor only when it does N-up or a poster; otherwise it prints one
  // page per sheet.
  t.processorPagesPerSheet =
      (does & (kTicketNup | kTicketPoster)) ? static_cast<DWORD>(p.multiPage) : 1;
  if (does & kTicketCollate) {
    t.processorCollates = 1;
    t.collate = 1;
  } else {
    t.processorCollates = 0;
    t.collate = 0;
  }

  // 8. Collation left to the printer: from its storage when it has one and
  // no manual duplex is left over.
  if (left & kTicketCollate) {
    // Collation not done by the processor still sets the ticket's collate. The printer's storage
    // collates dmCopies copies when storageFlags is nonzero and no manual duplex is left over as
    // well.
    t.collate = 1;
    if (p.storageFlags != 0 && !(left & kTicketManualDuplex)) {
      p.storageFlags |= PrivateDevmode::kStorageCollates;
      p.storageCopies = static_cast<WORD>(dm.dmCopies);
    } else {
      p.storageFlags &= static_cast<BYTE>(~PrivateDevmode::kStorageCollates);
    }
  } else {
    p.storageFlags &= static_cast<BYTE>(~PrivateDevmode::kStorageCollates);
  }

  // 9. The companion program runs when the processor has work.
  const bool companion =
      does != 0 || ((info->capabilities & kTicketCollate) && !(considered & kTicketCollate) &&
                    (dm.dmFields & DM_COLLATE) && (info->preferred & kTicketCollate));
  // The companion also runs when the processor can and prefers to collate, collation was not
  // requested, and DM_COLLATE is set. PrinterFileName supplies its name, and the test shows a name
  // with a path falling back to duplexui.exe.
  if (companion) {
    SetField(t.companionProgram,
             PrinterFileName(printer, model::pd::kSpooler32, TEXT("duplexui.exe")));
    SetField(t.stringLibrary, "xlstring.dll");
  } else {
    SetField(t.companionProgram, WStringView());
  }
  t.byte1024 = 1;
}

// Mode 1 needs *bytes to cover the caller's own dmSize plus dmDriverExtra. Mode 2 first builds an
// old-form header in a zeroed buffer. Only mode 2 reports the needed size on a short buffer; mode
// 1 leaves *bytes unchanged when it fails.
BOOL ConvertDevmode(const DEVMODEW* from, DEVMODEW* to, DWORD* bytes, DWORD mode) {
  if (bytes == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  switch (mode) {
    case 1: {
      if (to == nullptr || *bytes < DWORD(to->dmSize) + to->dmDriverExtra ||
          CopyDevmode(from, to) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      *bytes = DWORD(to->dmSize) + to->dmDriverExtra;
      return TRUE;
    }
    case 2: {
      // 188 public bytes and 36 private ones. The header is written before CopyDevmode, so
      // CopyDevmode receives the old version and sizes in its destination.
      constexpr DWORD kOldSize = 188 + 36;
      if (to == nullptr || *bytes < kOldSize) {
        *bytes = kOldSize;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memset(to, 0, kOldSize);
      to->dmSpecVersion = 0x0320;
      to->dmSize = 188;
      to->dmDriverVersion = 0x0350;
      to->dmDriverExtra = 36;
      if (CopyDevmode(from, to) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      *bytes = kOldSize;
      return TRUE;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

}  // namespace xl
