/*
 * Decides, at document start or at a job restart, how a job leaves the driver: straight to the
 * spooler, or through a spool file for driver collation, manual duplex or booklet imposition. The
 * choices are kept as bits in jobInfo[0]. chooseJobMode derives the modes from the private
 * devmode, deletes the old spool files and creates the ones now needed, handing off to
 * giveUpSpoolFile when a creation fails. resetJobModes clears the flag word and segment counters.
 * applyManualDuplexSide then alternates front and back for each sheet.
 */
#include "render/core/job_mode.h"

#include "render/core/spool_file.h"

namespace xl::render {
namespace {

// Driver collation is wanted only when the ticket asks to collate, the print processor does not
// collate, and there are at least two copies.
bool collationRequested(const DeviceContext* context) {
  const JobTicketBlock& ticket = context->devmode.priv.jobTicket;
  return ticket.collate != 0 && ticket.processorCollates == 0 && context->copies >= 2;
}

// The name is emptied so that a second call deletes nothing. The flag is cleared even when no name
// was set.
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
  // Segment numbers and booklet positions count from 1.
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
  const bool manualDuplex =
      (priv.duplexFlags & PrivateDevmode::kDuplexRequested) != 0 &&
      (priv.duplexFlags & PrivateDevmode::kDuplexUnitUsable) == 0 &&
      (priv.jobTicket.manualDuplexFlags & JobTicketBlock::kTicketProcessorDuplex) == 0;
  // With manual duplex, the wish to collate moves into kDuplexCollate and no longer drives
  // kCollateByDriver.
  if (manualDuplex) {
    setJobFlag(context, kDuplexCollate, collate);
    collate = false;
  } else if ((priv.storageFlags & PrivateDevmode::kStorageCollates) != 0) {
    collate = false;  // the printer collates from its storage
  }
  bool booklet = false;
  // The driver imposes a booklet only when the job ticket names no booklet arrangement of its own.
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
  // Collation alone writes to both the spooler and the file. Manual duplex or booklet writes only
  // to the file.
  context->outputMode = !spool    ? kOutputSpooler
                        : collate ? kOutputSpoolerAndFile
                                  : kOutputSpoolFile;

  // A job restart begins a fresh file: the old one has been replayed.
  deleteSpoolFiles(context);
  if (spool) {
    if (createSpoolFile(context->spoolFileName)) {
      setJobFlag(context, kSpoolFileOpen, true);
      setJobFlag(context, kNewSegmentPending, true);
    } else {
      // A booklet without manual duplex has no other output, so losing the file aborts the
      // document.
      if (booklet && !manualDuplex) {
        context->docFlags |= kDocOutputAborted;  // the file was to be the only sink
      }
      giveUpSpoolFile(context);
    }
  }
  // A booklet with manual duplex needs a second file, and only once the first one exists.
  if (manualDuplex && booklet && jobFlag(context, kSpoolFileOpen)) {
    if (createSpoolFile(context->secondFileName)) {
      setJobFlag(context, kSecondFileOpen, true);
    } else {
      giveUpSpoolFile(context);
    }
  }
  // Every other combination has no use for the second file, so any leftover one is deleted.
  if (!jobFlag(context, kManualDuplex) || !jobFlag(context, kBookletByDriver) ||
      !jobFlag(context, kSpoolFileOpen)) {
    deleteSecondFile(context);
  }
}

DWORD otherTraySwitchSegment(const DeviceContext* context) {
  // The switch happens at segment 2, or at segment 3 when the first sheet holds two pages.
  return (context->devmode.priv.miscFlags & PrivateDevmode::kMiscFirstSheetTwoPages) != 0 ? 3 : 2;
}

void applyManualDuplexSide(DeviceContext* context, bool restart) {
  DWORD& ticketWord = context->devmode.priv.jobTicket.manualDuplexWord;
  // A restart always begins with a front side and recomputes duplex collation.
  if (restart) {
    ticketWord |= JobTicketBlock::kTicketManualDuplexFront;
    setJobFlag(context, kManualDuplexFront, true);
    setJobFlag(context, kBackPending, false);
    setJobFlag(context, kDuplexCollate, collationRequested(context));
    return;
  }
  setJobFlag(context, kManualDuplexFront, false);
  // The ticket bit alternates from sheet to sheet. After a restart it is set; the next sheet
  // clears it and marks a back side as pending; the sheet after sets it again.
  if (jobFlag(context, kBackPending)) {
    ticketWord |= JobTicketBlock::kTicketManualDuplexFront;
    setJobFlag(context, kBackPending, false);
  } else {
    ticketWord &= ~JobTicketBlock::kTicketManualDuplexFront;
    setJobFlag(context, kBackPending, true);
  }
}

}  // namespace xl::render
