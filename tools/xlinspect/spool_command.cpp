// `xlinspect spool FILE [--extract ID]`: the segments of a job spool file, or
// the data of one of them.
#include "command.h"
#include "spool_file.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

namespace xlinspect {
namespace {

// An empty extract means list every segment; out is used only together with extract.
struct SpoolArgs {
  std::string file;
  std::string extract;
  std::string out;
};

void RunSpool(const SpoolArgs& args) {
  std::ifstream in(args.file, std::ios::binary);
  if (!in) {
    Fail("cannot open " + args.file, 2);
    return;
  }
  // The whole file is read into memory because the segment offsets from ReadSpoolFile index into
  // these bytes.
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  const SpoolFile spool = ReadSpoolFile(data);

  if (!args.extract.empty()) {
    uint32_t id;
    if (!ParseSegmentId(args.extract, &id)) {
      Fail("bad segment id \"" + args.extract + "\"", 2);
      return;
    }
    // Only the first segment with a matching id is written; later ones with the same id are
    // ignored.
    for (const SpoolSegment& s : spool.segments) {
      if (s.id != id) {
        continue;
      }
      const char* bytes = reinterpret_cast<const char*>(data.data() + s.dataOffset);
      if (args.out.empty()) {
        std::cout.write(bytes, s.dataLength);
        std::cout.flush();
        // Exit gets 0 only when the stream is still good after the write and the flush.
        Exit(std::cout ? 0 : 1);
        return;
      }
      std::ofstream o(args.out, std::ios::binary | std::ios::trunc);
      // When the write or flush fails, the partly written file is closed and removed, so no
      // truncated output is left.
      if (!o.write(bytes, s.dataLength) || !o.flush()) {
        o.close();
        std::remove(args.out.c_str());
        Fail("cannot write " + args.out);
      }
      return;
    }
    Fail("no segment with id " + args.extract + " (" + SegmentName(id) + ")");
    return;
  }

  std::cout << args.file << ": " << data.size() << " bytes, " << spool.segments.size()
            << " segments\n";
  for (size_t i = 0; i < spool.segments.size(); ++i) {
    const SpoolSegment& s = spool.segments[i];
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", s.id);
    std::cout << "segment " << i << " at " << s.offset << ": id " << id << " (" << SegmentName(s.id)
              << "), " << s.dataLength << " bytes of data at " << s.dataOffset << "\n";
    std::cout << "  version " << s.version << ", header size " << s.headerSize
              << ", duplex collate " << int{s.duplexCollate} << ", manual-duplex front "
              << int{s.manualDuplexFront} << ", spool failed " << int{s.spoolFailed} << ", booklet "
              << int{s.booklet} << ", copies " << s.copies << ", feed flag " << s.feedFlag
              << ", rotation " << s.rotation << "\n";
    char flags[8];
    std::snprintf(flags, sizeof flags, "0x%04X", s.duplexFlags);
    std::cout << "  helper source " << s.helperSource << ", duplex flags " << flags
              << ", pages per sheet " << int{s.pagesPerSheet} << ", ticket byte "
              << int{s.ticketByte} << ", orientation " << s.orientation << ", default source "
              << s.defaultSource << ", feed byte " << int{s.feedByte} << ", sheet position "
              << s.sheetPosition << ", booklet side " << s.bookletSide << ", copies patch "
              << s.copiesPatchStart << ".." << s.copiesPatchEnd << "\n";
    // The subspan stays inside data because ReadSpoolFile keeps only segments whose data fits. Ids
    // with no description print no extra line.
    const std::string text =
        DescribeSegmentData(s, Bytes(data).subspan(s.dataOffset, s.dataLength));
    if (!text.empty()) {
      std::cout << "  " << text << "\n";
    }
  }
  // Segments read before the fault are still listed; the fault is printed after them and Exit gets
  // 1.
  if (spool.fault) {
    std::cout << "stopped at byte " << spool.faultOffset << ": " << *spool.fault << "\n";
    Exit(1);
  }
}

XLINSPECT_COMMAND("spool", [](CLI::App& app) {
  // The arguments live in a shared_ptr so that the callback, which runs after parsing, sees the
  // values the options stored.
  auto args = std::make_shared<SpoolArgs>();
  CLI::App* cmd = app.add_subcommand("spool", "Lists the segments of a job spool file");
  cmd->add_option("file", args->file, "job spool file")->required();
  cmd->add_option("--extract", args->extract,
                  "write the data of the first segment with this id (number, \"prologue\", "
                  "\"epilogue\", \"page N\", ...) to standard output");
  cmd->add_option("--out", args->out, "with --extract: write to this file instead");
  cmd->callback([args] { RunSpool(*args); });
});

}  // namespace
}  // namespace xlinspect
