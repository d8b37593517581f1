/*
 * Builds the PJL job header as text from the device context's devmode, job ticket and job flags,
 * writes it to the output channel, and then opens the XL2HB stream and session through an encoder
 * over that channel. writePjlHeader sets kDocPjlTrailerOwed in docFlags. writePjlTrailer acts only
 * while that flag is set: it closes the session, writes the end-of-job line between two copies of
 * kUelText, and clears the flag. So the header must come first, and a second trailer call only
 * flushes. Building the header also changes shared state: it may set kPageProtectChosen and may
 * clear a manual-duplex bit in the job ticket.
 */
#include "render/core/pjl_header.h"

#include <algorithm>

#include "render/core/job_mode.h"
#include "render/core/output_channel.h"
#include "render/core/pjl_text.h"
#include "render/xl2hb/xl2hb_encoder.h"

namespace xl::render {
namespace {

// docFlags byte 3 bit 0x04: the resolution changed at a reset.
constexpr DWORD kDocResolutionChangedAtReset = 0x04000000;

// The values under kMopyHoldKindMask. Any other masked value falls to the default branch, which
// turns reprint and hold off.
enum HoldKind : WORD { kHoldNone = 0, kHoldProof = 1, kHoldPublic = 2, kHoldPrivate = 3 };

// A stored pageProtect of this value writes no PAGEPROTECT line at all.
constexpr WORD kPageProtectUnset = 255;

// Written at the start of the header, and at both ends of the trailer.
const char kUelText[] = "\x1B%-12345X";

// Colour only for colour model 2 without the greyscale option; this chooses both RENDERMODE and
// COLORADAPT.
bool colourJob(const PrivateDevmode& priv) {
  return priv.colorModel == 2 && (priv.optionFlags & PrivateDevmode::kOptionGreyscale) == 0;
}

// Each path writes exactly one REPRINT and one HOLD line; stored jobs add HOLDTYPE, and private
// ones also add the key line.
void appendHoldLines(std::string& out, const DeviceContext* context) {
  const PrivateDevmode& priv = context->devmode.priv;
  if ((priv.mopyFlags & PrivateDevmode::kMopySecurePrint) == 0) {
    out += "@PJL SET REPRINT=OFF\n@PJL SET HOLD=OFF\n";
    return;
  }
  // When duplex is requested but the unit is not usable, job reprint (no hold) and proof hold
  // (proof kind) are both written as OFF.
  const bool duplexWithoutUnit = (priv.duplexFlags & PrivateDevmode::kDuplexRequested) != 0 &&
                                 (priv.duplexFlags & PrivateDevmode::kDuplexUnitUsable) == 0;
  switch (priv.mopyFlags & PrivateDevmode::kMopyHoldKindMask) {
    case kHoldNone:
      out += duplexWithoutUnit ? "@PJL SET REPRINT=OFF\n" : "@PJL SET REPRINT=JOB\n";
      out += "@PJL SET HOLD=OFF\n";
      break;
    case kHoldProof:
      out += "@PJL SET REPRINT=OFF\n";
      out += duplexWithoutUnit ? "@PJL SET HOLD=OFF\n" : "@PJL SET HOLD=PROOF\n";
      break;
    case kHoldPublic:
      out += "@PJL SET REPRINT=OFF\n@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PUBLIC\n";
      break;
    case kHoldPrivate:
      out += "@PJL SET REPRINT=OFF\n@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n";
      pjl::appendHoldKeyLine(out, priv.mopyValue);
      break;
    default:
      out += "@PJL SET REPRINT=OFF\n@PJL SET HOLD=OFF\n";
      break;
  }
}

// AUTO needs all six conditions: no device fonts, no TrueType modes, no mirror or reverse, quality
// of at least 300, the capability bit, and at most one page per sheet.
bool automaticPageProtect(const DeviceContext* context) {
  const PrivateDevmode& priv = context->devmode.priv;
  return context->deviceFontCount == 0 &&
         (priv.optionFlags & PrivateDevmode::kOptionTrueTypeModes) == 0 &&
         (priv.imageProcess & PrivateDevmode::kImageMirrorOrReverse) == 0 &&
         context->devmode.dm.dmPrintQuality >= 300 &&
         (priv.printerCaps & PrivateDevmode::kCapsAutoPageProtect) != 0 &&
         context->pagesPerSheet <= 1;
}

void appendPageProtect(std::string& out, DeviceContext* context) {
  const PrivateDevmode& priv = context->devmode.priv;
  // Printers with kCapsCopies99, or an unset value, get no PAGEPROTECT line.
  if ((priv.printerCaps & PrivateDevmode::kCapsCopies99) != 0 ||
      priv.pageProtect == kPageProtectUnset) {
    return;
  }
  static constexpr const char* kValues[] = {"OFF", "AUTO", "LETTER", "A4", "LEGAL"};
  const char* value = nullptr;
  // AUTO overrides the stored value and sets no job flag. Otherwise 2, 3 or 4 (LETTER, A4, LEGAL)
  // set kPageProtectChosen; for example 3 writes A4. A value from 5 to 254 writes nothing.
  if (automaticPageProtect(context)) {
    value = "AUTO";
  } else if (priv.pageProtect < std::size(kValues)) {
    value = kValues[priv.pageProtect];
    if (priv.pageProtect >= 2) {
      setJobFlag(context, kPageProtectChosen, true);
    }
  }
  if (value != nullptr) {
    pjl::appendSet(out, "PAGEPROTECT", value);
  }
}

const WCHAR* storedOrNull(const WCHAR* text, WORD mopyFlags) {
  // Gives the stored name only when stored names are enabled and it is non-empty; otherwise
  // nullptr, so the caller falls back to the ticket.
  return (mopyFlags & PrivateDevmode::kMopyStoredNames) != 0 && text[0] != 0 ? text : nullptr;
}

std::string jobNameFor(const DeviceContext* context) {
  const PrivateDevmode& priv = context->devmode.priv;
  return pjl::jobName(priv.mopyJob, (priv.mopyFlags & PrivateDevmode::kMopyStoredNames) != 0,
                      context->documentName, priv.codePage);
}

// Overwrites text that may hold the PIN before its memory is released.
void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

// This is not a pure function: it may set a job flag and clear a ticket bit, so a second call on
// the same context can give different text.
std::string pjlHeaderText(DeviceContext* context) {
  PrivateDevmode& priv = context->devmode.priv;
  const DEVMODEW& dm = context->devmode.dm;
  std::string out = kUelText;
  out += "@PJL \n";

  const bool secure = (priv.mopyFlags & PrivateDevmode::kMopySecurePrint) != 0;
  const WORD hold = priv.mopyFlags & PrivateDevmode::kMopyHoldKindMask;
  if (secure && (hold == kHoldPublic || hold == kHoldPrivate)) {
    pjl::appendSet(out, "COLLATE", "OFF");
    pjl::appendSet(out, "COPIES", 1L);
  }
  const bool driverManualDuplex = jobFlag(context, kManualDuplex);
  if ((priv.storageFlags & PrivateDevmode::kStorageCollates) != 0 &&
      !jobFlag(context, kCollateByDriver) && !driverManualDuplex) {
    pjl::appendSet(out, "COLLATE", "ON");
    // A storageCopies of 0 falls back to the context's copy count.
    pjl::appendSet(
        out, "COPIES",
        static_cast<long>(priv.storageCopies != 0 ? priv.storageCopies : context->copies));
  }
  appendHoldLines(out, context);
  pjl::appendJobNameLine(out, jobNameFor(context));

  if ((priv.printerCaps & PrivateDevmode::kCapsPrintLog) != 0) {
    const WCHAR* user = storedOrNull(priv.mopyUser, priv.mopyFlags);
    if (user == nullptr) {
      user = priv.jobTicket.userName;
    }
    // Each buffer is one element longer than the copy, so the text passed on always ends in a NUL.
    WCHAR userName[65] = {};
    std::copy_n(user, 64, userName);  // the ticket's name has no room for its NUL
    WCHAR computer[33] = {};
    std::copy_n(priv.computerName, 32, computer);
    pjl::appendPrintLogLines(out, context->jobTime,
                             pjl::pjlText(userName, priv.codePage, pjl::kMaxUserName),
                             pjl::pjlText(computer, priv.codePage, pjl::kMaxPjlText));
  }
  out += "@PJL SET STRINGCODESET=";
  out += pjl::stringCodeSet(priv.codePage);
  out += '\n';
  pjl::appendSleepLines(out, priv.sleepFlags, priv.autoSleepTime, priv.sleepTime);

  out += "@PJL SET ECONOMODE=OFF\n";
  // The printer's ECONOMODE is always set OFF; the economy choice appears only as a comment line.
  out += priv.economy != 0 ? "@PJL COMMENT ECONOMODE=ON\n" : "@PJL COMMENT ECONOMODE=OFF\n";
  const bool colour = colourJob(priv);
  pjl::appendSet(out, "RENDERMODE", colour ? "COLOR" : "GRAYSCALE");
  pjl::appendSet(
      out, "COLORADAPT",
      colour && (priv.colorSubMode & PrivateDevmode::kColorSubModeAuto) != 0 ? "ON" : "OFF");
  appendPageProtect(out, context);

  // Index 0 and anything from 5 up write no RET line; for example, 2 writes MEDIUM.
  static constexpr const char* kRet[] = {nullptr, "LIGHT", "MEDIUM", "DARK", "OFF"};
  if (priv.ret != 0 && priv.ret < std::size(kRet)) {
    pjl::appendSet(out, "RET", kRet[priv.ret]);
  }
  if ((priv.printerCaps & PrivateDevmode::kCapsSourceTray) != 0 &&
      (dm.dmFields & DM_DEFAULTSOURCE) != 0) {
    // Written only when the devmode marks the source field valid: source 1 gives TRAY1, 2 gives
    // TRAY2, and anything else gives AUTO.
    pjl::appendSet(out, "SOURCETRAY",
                   dm.dmDefaultSource == 1   ? "TRAY1"
                   : dm.dmDefaultSource == 2 ? "TRAY2"
                                             : "AUTO");
  }
  pjl::appendSet(out, "APTMODE",
                 (priv.graphicsFlags & PrivateDevmode::kGraphicsUseApt) != 0 ? "ON4" : "OFF");
  // Greyscale jobs never get these two colour enhancements.
  if ((priv.optionFlags & PrivateDevmode::kOptionGreyscale) == 0) {
    if (priv.improveGray != 0) {
      pjl::appendSet(out, "IMPROVEGRAY", "ON");
    }
    if (priv.enhanceBlack != 0) {
      pjl::appendSet(out, "UCRGCRFORIMAGE", "ON");
    }
  }
  if ((priv.printerCaps & PrivateDevmode::kCapsErrorPrint) != 0) {
    // The value carries its newline because it is appended raw to both the DEFAULT and SET lines.
    const char* value = priv.errorPrint != 0 ? "ON\n" : "OFF\n";
    out += "@PJL DEFAULT ERRORPRINT=";
    out += value;
    out += "@PJL SET ERRORPRINT=";
    out += value;
  }
  pjl::appendSet(out, "RESOLUTION", "600");
  if (priv.rasterResolution != 0) {
    pjl::appendSet(out, "RAS1200MODE", "ON");
  }
  // A reference into the devmode's ticket: clearing the line bit below persists, so the next
  // header emits MANUALDPX only if that bit is set again.
  WORD& processorDuplex = priv.jobTicket.manualDuplexFlags;
  if (!driverManualDuplex) {
    const WORD both =
        JobTicketBlock::kTicketManualDuplexLine | JobTicketBlock::kTicketProcessorDuplex;
    if ((processorDuplex & both) == both) {
      pjl::appendSet(out, "MANUALDPX", "ON");
      processorDuplex &= static_cast<WORD>(~JobTicketBlock::kTicketManualDuplexLine);
    }
  } else if ((priv.jobTicket.manualDuplexWord & JobTicketBlock::kTicketManualDuplexFront) != 0) {
    pjl::appendSet(out, "MANUALDPX", "ON");
  }
  out += "@PJL ENTER LANGUAGE=XL2HB\n";
  return out;
}

// The text may hold the PIN, so it is wiped straight after writing. The trailer-owed flag is set
// even when the session start fails, so the trailer still runs; the result reports only the stream
// header and session start.
bool writePjlHeader(DeviceContext* context) {
  std::string text = pjlHeaderText(context);
  const bool written =
      write(context, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
  wipe(text);
  context->docFlags &= ~kDocResolutionChangedAtReset;
  (void)written;  // a failed write aborted the output; the session start reports it
  ChannelSink sink(context);
  xl2hb::Encoder encoder(sink, context->graphicsState);
  const bool ok = encoder.writeStreamHeader() && encoder.startSession();
  context->docFlags |= kDocPjlTrailerOwed;
  return ok;
}

// The && chain stops at the first failing step, yet the owed flag is cleared either way, and the
// channel is flushed on every call.
void writePjlTrailer(DeviceContext* context) {
  if ((context->docFlags & kDocPjlTrailerOwed) != 0) {
    ChannelSink sink(context);
    xl2hb::Encoder encoder(sink, context->graphicsState);
    std::string text = kUelText;
    pjl::appendEojLine(text, jobNameFor(context));
    text += kUelText;
    (void)(encoder.closeDataSource() && encoder.endSession() &&
           write(context, reinterpret_cast<const BYTE*>(text.data()),
                 static_cast<DWORD>(text.size())));
    context->docFlags &= ~kDocPjlTrailerOwed;
  }
  (void)flush(context);
}

}  // namespace xl::render
