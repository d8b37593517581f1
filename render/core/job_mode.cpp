#include "render/core/job_mode.h"

#include "render/core/spool_file.h"

namespace xl::render {
namespace {

constexpr WORD kDuplexRequested = 0x100;         // duplexFlags bit 8
constexpr WORD kDuplexUnitUsable = 0x200;        // duplexFlags bit 9
constexpr WORD kProcessorManualDuplex = 0x100;   // job ticket P+2152 bit 8
constexpr BYTE kStorageCollates = 0x80;          // storageFlags bit 7
constexpr DWORD kManualDuplexTicketFlag = 0x80000000;  // job ticket P+2676 bit 31

bool collationRequested(const DeviceContext* context) {
  const JobTicketBlock& ticket = context->devmode.priv.jobTicket;
  return ticket.collate != 0 && ticket.processorCollates == 0 && context->copies >= 2;
}

void deleteSecondFile(DeviceContext* context) {
  if (context->secondFileName[0] != 0) {
    DeleteFileW(context->secondFileName);
    context->secondFileName[0] = 0;
  }
  setJobFlag(context, kSecondFileOpen, false);
}

}  // namespace

void resetJobModes(DeviceContext* context) {
  context->outputMode = kOutputSpooler;
  context->jobInfo[0] = 0;
  pageSegmentCount(context) = 1;
  bookletFirst(context) = 1;
  bookletNext(context) = 1;
  for (DWORD& position : context->filePositions) {
    position = 0;
  }
}

void chooseJobMode(DeviceContext* context) {
  const PrivateDevmode& priv = context->devmode.priv;
  bool collate = collationRequested(context);
  const bool manualDuplex = (priv.duplexFlags & kDuplexRequested) != 0 &&
                            (priv.duplexFlags & kDuplexUnitUsable) == 0 &&
                            (priv.jobTicket.manualDuplexFlags & kProcessorManualDuplex) == 0;
  if (manualDuplex) {
    setJobFlag(context, kDuplexCollate, collate);
    collate = false;
  } else if ((priv.storageFlags & kStorageCollates) != 0) {
    collate = false;  // the printer collates from its storage
  }
  bool booklet = false;
  if (priv.jobTicket.bookletArrangement == 0) {
    booklet = priv.booklet != 0;
  }
  if (booklet) {
    setJobFlag(context, kBookletCollate, collate);
    collate = false;
  }
  setJobFlag(context, kCollateByDriver, collate);
  setJobFlag(context, kManualDuplex, manualDuplex);
  setJobFlag(context, kBookletByDriver, booklet);
  const bool spool = collate || manualDuplex || booklet;
  setJobFlag(context, kSpoolToFile, spool);
  context->outputMode = !spool ? kOutputSpooler : collate ? kOutputSpoolerAndFile : kOutputSpoolFile;

  // A job restart begins a fresh file: the old one has been replayed.
  deleteSpoolFiles(context);
  if (spool) {
    if (createSpoolFile(context->spoolFileName)) {
      setJobFlag(context, kSpoolFileOpen, true);
      setJobFlag(context, kNewSegmentPending, true);
    } else {
      if (booklet && !manualDuplex) {
        context->docFlags |= kDocOutputAborted;  // the file was to be the only sink
      }
      giveUpSpoolFile(context);
    }
  }
  if (manualDuplex && booklet && jobFlag(context, kSpoolFileOpen)) {
    if (createSpoolFile(context->secondFileName)) {
      setJobFlag(context, kSecondFileOpen, true);
    } else {
      giveUpSpoolFile(context);
    }
  }
  if (!jobFlag(context, kManualDuplex) || !jobFlag(context, kBookletByDriver) ||
      !jobFlag(context, kSpoolFileOpen)) {
    deleteSecondFile(context);
  }
}

DWORD otherTraySwitchSegment(const DeviceContext* context) {
  return (context->devmode.priv.miscFlags & 0x1) != 0 ? 3 : 2;
}

void applyManualDuplexSide(DeviceContext* context, bool restart) {
  DWORD& ticketWord = context->devmode.priv.jobTicket.manualDuplexWord;
  if (restart) {
    ticketWord |= kManualDuplexTicketFlag;
    setJobFlag(context, kManualDuplexFront, true);
    setJobFlag(context, kBackPending, false);
    setJobFlag(context, kDuplexCollate, collationRequested(context));
    return;
  }
  setJobFlag(context, kManualDuplexFront, false);
  if (jobFlag(context, kBackPending)) {
    ticketWord |= kManualDuplexTicketFlag;
    setJobFlag(context, kBackPending, false);
  } else {
    ticketWord &= ~kManualDuplexTicketFlag;
    setJobFlag(context, kBackPending, true);
  }
}

}  // namespace xl::render
