#include "print_duplex.h"

#include <base/machine.h>
#include <base/process_host.h>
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

// The helper program the document event starts, by its file name.
constexpr char16_t kHelperProgram[] = u"VLHELP05.EXE";

bool IsHelper(const std::u16string& program) {
  const size_t slash = program.find_last_of(u"\\/");
  const std::u16string name = slash == std::u16string::npos ? program : program.substr(slash + 1);
  return plat::EqualNoCase(name, kHelperProgram);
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

// The helper's command line is its language, a blank and the spool file.
struct DuplexHandOver::State {
  std::u16string spoolFile;
  plat::ProgramStarter previous;
};

DuplexHandOver::DuplexHandOver() : state_(std::make_unique<State>()) {
  State* state = state_.get();
  state->previous =
      plat::SetProgramStarter([state](const std::u16string& program, const std::u16string& line) {
        if (!IsHelper(program)) {
          return state->previous ? state->previous(program, line) : plat::ProgramStart::kNotTaken;
        }
        const size_t blank = line.find(u' ');
        state->spoolFile =
            blank == std::u16string::npos ? std::u16string() : line.substr(blank + 1);
        return plat::ProgramStart::kTaken;
      });
}

DuplexHandOver::~DuplexHandOver() {
  plat::SetProgramStarter(std::move(state_->previous));
}

const std::u16string& DuplexHandOver::SpoolFile() const {
  return state_->spoolFile;
}

bool HandedToDuplexHelper(const xl::DriverDevmode& dm) {
  const WORD flags = dm.priv.duplexFlags;
  return (flags & 0x0100) && !(flags & 0x0200) && !(dm.priv.jobTicket.manualDuplexFlags & 0x0100);
}

bool CanAskToTurnStack() {
  return isatty(STDIN_FILENO);
}

std::optional<DuplexHelperResult> RunDuplexHelper(const std::u16string& windowsPath,
                                                  const std::string& printer,
                                                  const std::string& output,
                                                  bool quiet,
                                                  const std::function<bool()>& interrupted) {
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
