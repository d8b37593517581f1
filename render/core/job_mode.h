// The driver-side job modes: collated copies by re-sending the job, booklet
// imposition and manual duplex by the outside helper. Each of them writes the
// job into the job spool file (spool_file.h); the mode fields live in the
// device context's spool-file words and are read and written only through
// the accessors below.
#pragma once

#include <windows.h>

#include "render/core/device_context.h"

namespace xl::render {

// Flag bits of the job modes (the first spool-file word).
enum JobFlag : DWORD {
  kSpoolToFile = 1u << 0,         // the job is written to the spool file
  kSpoolFileOpen = 1u << 1,       // the spool file exists
  kNewSegmentPending = 1u << 2,   // the next append starts a new segment
  kCollateByDriver = 1u << 3,     // copies are produced by re-sending the job
  kManualDuplex = 1u << 4,        // manual duplex by the outside helper
  kDuplexCollate = 1u << 5,       // collation wanted together with manual duplex
  kManualDuplexFront = 1u << 6,   // the current sheet is a front side
  kSpoolFailed = 1u << 7,         // the spool file was given up during manual duplex
  kOtherTray = 1u << 8,           // the "other pages" source is in force for this sheet
  kBackPending = 1u << 9,         // manual duplex: a back side still has to be sent
  kBookletByDriver = 1u << 10,    // booklet imposition by the driver
  kBookletCollate = 1u << 11,     // collated copies of the booklet
  kSecondFileOpen = 1u << 12,     // the second spool file exists
  kPageProtectChosen = 1u << 13,  // an explicit paper-size page protection was sent
};

// docFlags bit: drawing produces no output (the job's spool file was given up
// during manual duplex).
inline constexpr DWORD kDocDrawingSuppressed = 0x200000;

[[nodiscard]] inline bool jobFlag(const DeviceContext* context, DWORD flag) {
  return (context->jobInfo[0] & flag) != 0;
}
inline void setJobFlag(DeviceContext* context, DWORD flag, bool on) {
  if (on) {
    context->jobInfo[0] |= flag;
  } else {
    context->jobInfo[0] &= ~flag;
  }
}

// bookletSide: 1 left half, 2 right half of the current booklet sheet (bits
// 16-17 of the flag word).
[[nodiscard]] inline WORD bookletSide(const DeviceContext* context) {
  return static_cast<WORD>((context->jobInfo[0] >> 16) & 0x3);
}
inline void setBookletSide(DeviceContext* context, WORD side) {
  context->jobInfo[0] = (context->jobInfo[0] & ~0x30000u) | ((DWORD{side} & 0x3) << 16);
}

// Next page segment number (starts at 1).
inline DWORD& pageSegmentCount(DeviceContext* context) {
  return context->jobInfo[1];
}
// First page segment of the current booklet and the next one to be written.
inline DWORD& bookletFirst(DeviceContext* context) {
  return context->jobInfo[2];
}
inline DWORD& bookletNext(DeviceContext* context) {
  return context->jobInfo[3];
}
// File offsets: the current segment's header, the sheet position recorded at
// BeginPage (booklet with manual duplex) and the PageCopies value of the page
// (start and end; 0 when none).
inline DWORD& segmentStart(DeviceContext* context) {
  return context->filePositions[0];
}
inline DWORD& sheetPosition(DeviceContext* context) {
  return context->filePositions[1];
}
inline DWORD& copiesPatchStart(DeviceContext* context) {
  return context->filePositions[2];
}
inline DWORD& copiesPatchEnd(DeviceContext* context) {
  return context->filePositions[3];
}

// The state of a device context's creation and of every document start: no
// spool file, output to the spooler, segment numbers from 1.
void resetJobModes(DeviceContext* context);

// Decides the modes from the document settings and creates or deletes the
// spool files they need. Runs at document start and when a job restarts,
// on a bitmap surface only.
void chooseJobMode(DeviceContext* context);

// Manual duplex, at a page start that begins a sheet. `restart` is true for
// the first page, a changed arrangement and the switch to the other-pages
// tray: the sheet is a front side. Otherwise front and back alternate. Sets
// or clears the manual-duplex flag of the job ticket that selects the paper
// source and the binding margin sign.
void applyManualDuplexSide(DeviceContext* context, bool restart);

// The page segment at which a job with separate trays switches to the
// other-pages tray (2, or 3 when the first sheet has two pages).
[[nodiscard]] DWORD otherTraySwitchSegment(const DeviceContext* context);

}  // namespace xl::render
