// The job spool file: the job written as tagged segments (prologue, one
// segment per page or sheet, epilogue, information) so that it can be sent
// again in the order a driver-side job feature needs, or handed to the
// outside manual-duplex helper. Each segment is a 64-byte header followed by
// its data; all values little-endian.
//
// | offset | size | content |
// |---|---|---|
// | 0 | 4 | 2 (header version) |
// | 4 | 4 | 64 (header size) |
// | 8 | 4 | segment id; 0xFFFFFFFF marks a withdrawn segment |
// | 12 | 4 | "VLM5" |
// | 16 | 4 | data length |
// | 20 | 4 | data offset (header offset + 64) |
// | 24 | 1 | collation with manual duplex |
// | 25 | 1 | front side of a manual-duplex sheet |
// | 26 | 1 | spool file given up |
// | 27 | 1 | booklet by the driver |
// | 28 | 2 | copies |
// | 30 | 2 | 1 if bit 6 of the job-ticket feed byte is clear |
// | 32 | 4 | job-ticket rotation value |
// | 36 | 2 | paper source for the helper |
// | 38 | 2 | duplex flags |
// | 40 | 1 | pages per sheet |
// | 41 | 1 | job-ticket duplex picture byte |
// | 42 | 2 | orientation |
// | 44 | 2 | default source |
// | 46 | 1 | job-ticket feed byte |
// | 47 | 1 | 0 |
// | 48 | 4 | sheet position |
// | 52 | 2 | booklet side |
// | 54 | 2 | 0 |
// | 56 | 4 | start of the PageCopies value (0 if none) |
// | 60 | 4 | end of the PageCopies value (0 if none) |
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/core/device_context.h"

namespace xl::render {

inline constexpr DWORD kSegmentHeaderSize = 64;
inline constexpr DWORD kSegmentHeaderVersion = 2;
inline constexpr BYTE kSegmentMagic[4] = {'V', 'L', 'M', '5'};
inline constexpr DWORD kSpoolReadPiece = 4096;

// Segment ids; pages (or sheets) are numbered 1, 2, 3 ...
enum SegmentId : DWORD {
  kSegmentPrologue = 0x80000001,
  kSegmentEpilogue = 0x80000002,
  kSegmentJobInformation = 0x80000003,
  kSegmentFileName = 0x80000004,
  kSegmentBlankLeft = 0x80000005,
  kSegmentBlankRight = 0x80000006,
  kSegmentSourceManualDuplex = 0x80000007,
  kSegmentSourcePlain = 0x80000008,
  kSegmentSecondPrologue = 0x80000009,
  kSegmentWithdrawn = 0xFFFFFFFF,
};

struct SegmentHeader {
  DWORD version;
  DWORD headerSize;
  DWORD id;
  DWORD dataLength;
  DWORD dataOffset;
  BYTE duplexCollate;
  BYTE manualDuplexFront;
  BYTE spoolFailed;
  BYTE bookletByDriver;
  WORD copies;
  WORD feedNotAutomatic;
  DWORD rotation;
  WORD helperSource;
  WORD duplexFlags;
  BYTE pagesPerSheet;
  BYTE duplexPicture;
  WORD orientation;
  WORD defaultSource;
  BYTE feedByte;
  DWORD sheetPosition;
  WORD bookletSide;
  DWORD copiesPatchStart;
  DWORD copiesPatchEnd;
};

// The header's stored bytes, and back (nullopt without the magic).
std::array<BYTE, kSegmentHeaderSize> encodeSegmentHeader(const SegmentHeader& header);
std::optional<SegmentHeader> decodeSegmentHeader(const BYTE* bytes);

// The header the device context's current state gives a segment.
SegmentHeader segmentHeaderFor(const DeviceContext* context, DWORD id, DWORD offset, DWORD length);

// Creates a new, empty, unique file "vl....tmp" in the temporary folder and
// puts its path into `path`. FALSE (and no file) when it cannot.
[[nodiscard]] bool createSpoolFile(WCHAR (&path)[MAX_PATH]);

// The sink of output modes 2 and 3: appends the bytes to the spool file,
// starting a new segment (room for its header) when one is pending. TRUE
// only when every byte was written.
[[nodiscard]] bool appendToSpoolFile(DeviceContext* context, const BYTE* bytes, DWORD length);

// Writes the header of the current segment with `id` and makes the next
// append start a new segment. A segment nothing was appended to is written
// with no data. The PageCopies offsets are reset.
[[nodiscard]] bool closeSegment(DeviceContext* context, DWORD id);

// The first segment with `id` in an open file, walking the headers from the
// start while they carry the magic; `headerOffset` receives its place.
std::optional<SegmentHeader> findSegment(HANDLE file, DWORD id, DWORD* headerOffset = nullptr);

// Marks every segment with `id` withdrawn (before it is written anew).
[[nodiscard]] bool withdrawSegment(DeviceContext* context, DWORD id);

// Sends a segment's data through the output channel; with `patchCopies` the
// PageCopies value recorded in the header is replaced by one for
// `copies`. A missing segment is skipped (TRUE).
bool sendSegment(DeviceContext* context,
                 HANDLE file,
                 DWORD id,
                 bool patchCopies = false,
                 WORD copies = 1);

// The booklet order of a booklet of `pages` pages: the sheets as (left,
// right) pairs of page numbers 1..n, n the page count rounded up to a
// multiple of 4. One page gives the single pair (1, 0).
std::vector<std::pair<DWORD, DWORD>> bookletSheets(DWORD pages);

// Document end of a job collated by the driver: the first copy already went
// to the spooler; the job is sent copies - 1 times more from the file.
void replayCopies(DeviceContext* context);
// Document end of a collated job of one page (or two on a duplex unit):
// prologue, the pages with their PageCopies value set to the copies still
// owed, epilogue, once.
void replaySmallJob(DeviceContext* context);
// Sends the current booklet (pages bookletFirst .. bookletNext - 1) in
// booklet order; pages beyond the last are blank half-sheets. With manual
// duplex the sheets go into the second spool file instead.
void replayBooklet(DeviceContext* context);

// Document end of a manual-duplex job: appends the job information and the
// file name segments and publishes the path in the "FILE_NAME" block.
// The printer's name and port come from the spooler; the port named in the
// "PORT" block takes the place of the printer's port.
[[nodiscard]] bool writeJobInformation(DeviceContext* context);

// Manual duplex with booklet: copies a segment of the spool file (the
// epilogue) into the second file, and at document end puts the second file
// in the place of the first.
[[nodiscard]] bool copySegmentToSecondFile(DeviceContext* context, DWORD id);
void adoptSecondFile(DeviceContext* context);

// The named blocks shared with the interface library: "<handle>PORT" with
// the output port (read here), "<handle>FILE_NAME" with the spool file path
// (created here and closed by its reader through the handle stored in it).
std::basic_string<WCHAR> sharedBlockName(HANDLE printer, const WCHAR* suffix);
std::basic_string<WCHAR> readPortBlock(HANDLE printer);
[[nodiscard]] bool publishFileName(HANDLE printer, const WCHAR* path);

// Stops using the spool file after a failure: the job goes on straight to
// the spooler without the driver-side features, or, in manual duplex, stops
// producing output. The spool files are deleted.
void giveUpSpoolFile(DeviceContext* context);

// Deletes both spool files (document end, unless the helper takes the file).
void deleteSpoolFiles(DeviceContext* context);

}  // namespace xl::render
