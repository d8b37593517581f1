#include "print_duplex.h"

#include <base/machine.h>
#include <base/wstr.h>
#include <memoryapi.h>
#include <poll.h>
#include <unistd.h>
#include <winspool.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <vector>

#include "install.h"
#include "spool_file.h"

namespace xlprint {
namespace {

constexpr uint32_t kPrologue = 0x80000001;
constexpr uint32_t kEpilogue = 0x80000002;
constexpr uint32_t kSecondPrologue = 0x80000009;

// What the person does between the halves, in a terminal's terms.
constexpr char kFirstPass[] =
    "Manual duplex: put plain paper in the paper tray; the even pages print first.";
constexpr char kSecondPass[] =
    "When the even pages have printed, put the printed stack back into the paper tray turned "
    "over, in the same order, so that the blank sides print next.\n"
    "Press Enter to print the odd pages (Ctrl-C cancels the job): ";

// The block's name for a printer handle value: the value in lower-case hex.
std::u16string BlockName(uintptr_t value) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(value));
  return plat::FromUtf8(std::string(hex) + "FILE_NAME");
}

// The published path: the block's own handle word, then the path.
std::u16string TakeFileName(uintptr_t before, uintptr_t after) {
  for (uintptr_t value = before; value <= after; value += 4) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, BlockName(value).c_str());
    if (mapping == nullptr) {
      continue;
    }
    std::u16string path;
    const BYTE* view = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    uint32_t own = 0;
    if (view != nullptr) {
      own = uint32_t(view[0]) | uint32_t(view[1]) << 8 | uint32_t(view[2]) << 16 |
            uint32_t(view[3]) << 24;
      const auto* text = reinterpret_cast<const char16_t*>(view + 4);
      for (size_t i = 0; i < MAX_PATH && text[i] != 0; ++i) {
        path.push_back(text[i]);
      }
      UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    // The reader ends the block's life through the handle stored in it.
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(own)));
    return path;
  }
  return {};
}

using Bytes = std::vector<uint8_t>;

Bytes Segment(const Bytes& file, const xlinspect::SpoolSegment& s) {
  return Bytes(file.begin() + s.dataOffset, file.begin() + s.dataOffset + s.dataLength);
}

// One raw document on the printer: to the output file when there is one
// (written under a temporary name and renamed when the document ends, as
// every job file is), else to the printer's port. A document not ended is
// aborted, which removes its partial file.
class RawDocument {
 public:
  RawDocument(const std::string& printer, const std::string& output, const char* name)
      : printer_(printer) {
    std::u16string doc = plat::FromUtf8(name);
    std::u16string file = plat::FromUtf8(output);
    std::u16string raw = u"RAW";
    DOC_INFO_1W info{doc.data(), output.empty() ? nullptr : file.data(), raw.data()};
    if (StartDocPrinterW(printer_.get(), 1, reinterpret_cast<BYTE*>(&info)) == 0) {
      throw Failure("cannot start the job (" + ErrorText(GetLastError()) + ")");
    }
    open_ = true;
  }
  ~RawDocument() {
    if (open_) {
      AbortPrinter(printer_.get());
    }
  }
  RawDocument(const RawDocument&) = delete;
  RawDocument& operator=(const RawDocument&) = delete;

  void Write(const Bytes& bytes) {
    DWORD written = 0;
    if (!WritePrinter(printer_.get(), const_cast<uint8_t*>(bytes.data()), DWORD(bytes.size()),
                      &written)) {
      throw Failure("the job failed (" + ErrorText(GetLastError()) + ")");
    }
    if (written != bytes.size()) {
      throw Failure("the job failed (the output took " + std::to_string(written) + " of " +
                    std::to_string(bytes.size()) + " bytes)");
    }
  }
  void End() {
    open_ = false;
    if (!EndDocPrinter(printer_.get())) {
      const DWORD error = GetLastError();
      AbortPrinter(printer_.get());
      throw Failure("the job failed (" + ErrorText(error) + ")");
    }
  }

 private:
  Printer printer_;
  bool open_ = false;
};

// Waits for Enter on the terminal: false when the person gave no answer or
// the run was interrupted.
// The interruption is looked at between short waits, so that a signal that
// lands just before the wait begins is not missed.
bool WaitForEnter(const std::function<bool()>& interrupted) {
  for (;;) {
    if (interrupted()) {
      return false;
    }
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    const int polled = ::poll(&ready, 1, 200);
    if (polled == 0 || (polled < 0 && errno == EINTR)) {
      continue;
    }
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR && !interrupted()) {
      continue;
    }
    if (n <= 0 || interrupted()) {
      return false;
    }
    if (c == '\n') {
      return true;
    }
  }
}

}  // namespace

bool HasPublishedSpoolFile(uintptr_t before, uintptr_t after) {
  for (uintptr_t value = before; value <= after; value += 4) {
    if (HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, BlockName(value).c_str())) {
      CloseHandle(mapping);
      return true;
    }
  }
  return false;
}

bool HandedToDuplexHelper(const xl::DriverDevmode& dm) {
  const WORD flags = dm.priv.duplexFlags;
  return (flags & 0x0100) && !(flags & 0x0200) && !(dm.priv.jobTicket.manualDuplexFlags & 0x0100);
}

uintptr_t HandleMark() {
  HANDLE event = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
  uintptr_t value = reinterpret_cast<uintptr_t>(event);
  if (event != nullptr) {
    CloseHandle(event);
  }
  return value;
}

bool CanAskToTurnStack() {
  return isatty(STDIN_FILENO);
}

std::optional<DuplexHelperResult> RunDuplexHelper(uintptr_t before,
                                                  uintptr_t after,
                                                  const std::string& printer,
                                                  const std::string& output,
                                                  bool quiet,
                                                  const std::function<bool()>& interrupted) {
  std::u16string windowsPath = TakeFileName(before, after);
  if (windowsPath.empty()) {
    throw Failure("the driver published no manual-duplex spool file");
  }
  std::filesystem::path host;
  if (!plat::MapPath(windowsPath.c_str(), &host)) {
    throw Failure("cannot find the manual-duplex spool file");
  }
  Bytes file;
  {
    std::ifstream in(host, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  std::filesystem::remove(host, ec);
  xlinspect::SpoolFile spool = xlinspect::ReadSpoolFile(file);
  if (spool.fault) {
    throw Failure("the manual-duplex spool file is damaged (" + *spool.fault + ")");
  }
  const xlinspect::SpoolSegment* prologue = nullptr;
  const xlinspect::SpoolSegment* second = nullptr;
  const xlinspect::SpoolSegment* epilogue = nullptr;
  std::vector<const xlinspect::SpoolSegment*> pages;
  for (const auto& s : spool.segments) {
    if (s.id == kPrologue) {
      prologue = &s;
    } else if (s.id == kSecondPrologue) {
      second = &s;
    } else if (s.id == kEpilogue) {
      epilogue = &s;
    } else if (s.id >= 1 && s.id < 0x80000000u) {
      pages.push_back(&s);
    }
  }
  if (prologue == nullptr || epilogue == nullptr || pages.empty()) {
    throw Failure("the manual-duplex spool file holds no complete job");
  }
  auto half = [&](const xlinspect::SpoolSegment* head, size_t first) {
    Bytes job = Segment(file, *head);
    for (size_t i = first; i < pages.size(); i += 2) {
      Bytes page = Segment(file, *pages[i]);
      job.insert(job.end(), page.begin(), page.end());
    }
    Bytes tail = Segment(file, *epilogue);
    job.insert(job.end(), tail.begin(), tail.end());
    return job;
  };
  // To a file, both halves are one job, renamed into place once complete;
  // to a printer, each half is a job of its own that prints while the person
  // waits.
  std::optional<RawDocument> joined;
  if (!output.empty()) {
    joined.emplace(printer, output, "document");
  }
  auto send = [&](const Bytes& job, const char* name) {
    if (joined) {
      joined->Write(job);
      return;
    }
    RawDocument document(printer, output, name);
    document.Write(job);
    document.End();
  };
  DuplexHelperResult result;
  if (pages.size() == 1) {  // one side: nothing to turn over
    send(half(prologue, 0), "document");
  } else {
    if (!quiet) {
      std::cerr << kFirstPass << "\n";
    }
    send(half(prologue, 1), "even pages");
    result.sheets += int(pages.size() / 2);
    std::cerr << kSecondPass << std::flush;
    if (!WaitForEnter(interrupted)) {
      std::cerr << "\n";
      if (interrupted()) {
        return std::nullopt;
      }
      throw Failure("the odd pages were not printed: no answer");
    }
    send(half(second ? second : prologue, 0), "odd pages");
  }
  if (joined) {
    joined->End();
  }
  result.sheets += int((pages.size() + 1) / 2);
  result.secondHalf = true;
  return result;
}

}  // namespace xlprint
