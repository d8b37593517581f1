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

// mopyFlags: hold kind in bits 0-2, secure print on, the stored names used.
constexpr WORD kHoldKindMask = 0x7;
constexpr WORD kSecurePrintOn = 0x100;
constexpr WORD kUseStoredNames = 0x200;

enum HoldKind : WORD { kHoldNone = 0, kHoldProof = 1, kHoldPublic = 2, kHoldPrivate = 3 };

// printerCaps bits.
constexpr WORD kCapsNoPageProtect = 0x2;
constexpr WORD kCapsAutoPageProtect = 0x4;
constexpr WORD kCapsErrorPrint = 0x20;
constexpr WORD kCapsSourceTray = 0x40;
constexpr WORD kCapsPrintLog = 0x800;

constexpr DWORD kOptionMono = 1u << 18;
constexpr DWORD kOptionNoAutoProtect = (1u << 15) | (1u << 16);
constexpr BYTE kMirrorOrReverse = 0x3;
constexpr WORD kColorAdapt = 1u << 14;
constexpr WORD kCaptMode = 0x80;
constexpr WORD kPageProtectUnset = 255;

constexpr WORD kDuplexRequested = 0x100;
constexpr WORD kDuplexUnitUsable = 0x200;
constexpr WORD kProcessorManualDuplexLine = 0x8000;
constexpr WORD kProcessorManualDuplex = 0x100;
constexpr DWORD kManualDuplexTicketFlag = 0x80000000;

const char kUelText[] = "\x1B%-12345X";

bool colourJob(const PrivateDevmode& priv) {
  return priv.colorModel == 2 && (priv.optionFlags & kOptionMono) == 0;
}

void appendHoldLines(std::string& out, const DeviceContext* context) {
  const PrivateDevmode& priv = context->devmode.priv;
  if ((priv.mopyFlags & kSecurePrintOn) == 0) {
    out += "@PJL SET REPRINT=OFF\n@PJL SET HOLD=OFF\n";
    return;
  }
  const bool duplexWithoutUnit =
      (priv.duplexFlags & kDuplexRequested) != 0 && (priv.duplexFlags & kDuplexUnitUsable) == 0;
  switch (priv.mopyFlags & kHoldKindMask) {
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

bool automaticPageProtect(const DeviceContext* context) {
  const PrivateDevmode& priv = context->devmode.priv;
  return context->deviceFontCount == 0 && (priv.optionFlags & kOptionNoAutoProtect) == 0 &&
         (priv.imageProcess & kMirrorOrReverse) == 0 && context->devmode.dm.dmPrintQuality >= 300 &&
         (priv.printerCaps & kCapsAutoPageProtect) != 0 && context->pagesPerSheet <= 1;
}

void appendPageProtect(std::string& out, DeviceContext* context) {
  const PrivateDevmode& priv = context->devmode.priv;
  if ((priv.printerCaps & kCapsNoPageProtect) != 0 || priv.pageProtect == kPageProtectUnset) {
    return;
  }
  static constexpr const char* kValues[] = {"OFF", "AUTO", "LETTER", "A4", "LEGAL"};
  const char* value = nullptr;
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
  return (mopyFlags & kUseStoredNames) != 0 && text[0] != 0 ? text : nullptr;
}

std::string jobNameFor(const DeviceContext* context) {
  const PrivateDevmode& priv = context->devmode.priv;
  return pjl::jobName(priv.mopyJob, (priv.mopyFlags & kUseStoredNames) != 0,
                      context->documentName, priv.codePage);
}

// Overwrites text that may hold the PIN before its memory is released.
void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

std::string pjlHeaderText(DeviceContext* context) {
  PrivateDevmode& priv = context->devmode.priv;
  const DEVMODEW& dm = context->devmode.dm;
  std::string out = kUelText;
  out += "@PJL \n";

  const bool secure = (priv.mopyFlags & kSecurePrintOn) != 0;
  const WORD hold = priv.mopyFlags & kHoldKindMask;
  if (secure && (hold == kHoldPublic || hold == kHoldPrivate)) {
    pjl::appendSet(out, "COLLATE", "OFF");
    pjl::appendSet(out, "COPIES", 1L);
  }
  const bool driverManualDuplex = jobFlag(context, kManualDuplex);
  if ((priv.storageFlags & 0x80) != 0 && !jobFlag(context, kCollateByDriver) &&
      !driverManualDuplex) {
    pjl::appendSet(out, "COLLATE", "ON");
    pjl::appendSet(out, "COPIES",
                   static_cast<long>(priv.storageCopies != 0 ? priv.storageCopies : context->copies));
  }
  appendHoldLines(out, context);
  pjl::appendJobNameLine(out, jobNameFor(context));

  if ((priv.printerCaps & kCapsPrintLog) != 0) {
    const WCHAR* user = storedOrNull(priv.mopyUser, priv.mopyFlags);
    if (user == nullptr) {
      user = priv.jobTicket.userName;
    }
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
  out += priv.economy != 0 ? "@PJL COMMENT ECONOMODE=ON\n" : "@PJL COMMENT ECONOMODE=OFF\n";
  const bool colour = colourJob(priv);
  pjl::appendSet(out, "RENDERMODE", colour ? "COLOR" : "GRAYSCALE");
  pjl::appendSet(out, "COLORADAPT", colour && (priv.colorSubMode & kColorAdapt) != 0 ? "ON" : "OFF");
  appendPageProtect(out, context);

  static constexpr const char* kRet[] = {nullptr, "LIGHT", "MEDIUM", "DARK", "OFF"};
  if (priv.ret != 0 && priv.ret < std::size(kRet)) {
    pjl::appendSet(out, "RET", kRet[priv.ret]);
  }
  if ((priv.printerCaps & kCapsSourceTray) != 0 && (dm.dmFields & DM_DEFAULTSOURCE) != 0) {
    pjl::appendSet(out, "SOURCETRAY",
                   dm.dmDefaultSource == 1   ? "TRAY1"
                   : dm.dmDefaultSource == 2 ? "TRAY2"
                                             : "AUTO");
  }
  pjl::appendSet(out, "APTMODE", (priv.graphicsFlags & kCaptMode) != 0 ? "ON4" : "OFF");
  if ((priv.optionFlags & kOptionMono) == 0) {
    if (priv.improveGray != 0) {
      pjl::appendSet(out, "IMPROVEGRAY", "ON");
    }
    if (priv.enhanceBlack != 0) {
      pjl::appendSet(out, "UCRGCRFORIMAGE", "ON");
    }
  }
  if ((priv.printerCaps & kCapsErrorPrint) != 0) {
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
  WORD& processorDuplex = priv.jobTicket.manualDuplexFlags;
  if (!driverManualDuplex) {
    const WORD both = kProcessorManualDuplexLine | kProcessorManualDuplex;
    if ((processorDuplex & both) == both) {
      pjl::appendSet(out, "MANUALDPX", "ON");
      processorDuplex &= static_cast<WORD>(~kProcessorManualDuplexLine);
    }
  } else if ((priv.jobTicket.manualDuplexWord & kManualDuplexTicketFlag) != 0) {
    pjl::appendSet(out, "MANUALDPX", "ON");
  }
  out += "@PJL ENTER LANGUAGE=XL2HB\n";
  return out;
}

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
