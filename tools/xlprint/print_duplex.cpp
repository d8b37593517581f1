#include "print_duplex.h"

#include <base/machine.h>
#include <base/wstr.h>
#include <memoryapi.h>
#include <unistd.h>
#include <winspool.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "install.h"
#include "spool_file.h"

namespace xlprint {
namespace {

constexpr uint32_t kPrologue = 0x80000001;
constexpr uint32_t kEpilogue = 0x80000002;
constexpr uint32_t kSecondPrologue = 0x80000009;

// The instruction texts of the system's manual-duplex dialogs.
constexpr char kFirstPass[] =
    "Set plain paper into the paper tray. Then click the OK button to print the even pages "
    "first.";
constexpr char kSecondPass[] =
    "After the even numbered pages are printed, set the printed paper into the paper tray "
    "again according to the figure below. Click the OK button to print the odd numbered pages.";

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

void Send(const Bytes& job,
          const std::string& printer,
          const std::string& output,
          const char* name) {
  if (!output.empty()) {
    std::ofstream out(output, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(job.data()), std::streamsize(job.size()));
    if (!out) {
      throw Failure("cannot write " + output);
    }
    return;
  }
  Printer p(printer);
  std::u16string doc = plat::FromUtf8(name);
  std::u16string raw = u"RAW";
  DOC_INFO_1W info{doc.data(), nullptr, raw.data()};
  if (StartDocPrinterW(p.get(), 1, reinterpret_cast<BYTE*>(&info)) == 0) {
    throw Failure("cannot start the job (error " + std::to_string(GetLastError()) + ")");
  }
  DWORD written = 0;
  if (!WritePrinter(p.get(), const_cast<uint8_t*>(job.data()), DWORD(job.size()), &written) ||
      written != job.size()) {
    DWORD error = GetLastError();
    AbortPrinter(p.get());
    throw Failure("the job failed (error " + std::to_string(error) + ")");
  }
  if (!EndDocPrinter(p.get())) {
    throw Failure("the job failed (error " + std::to_string(GetLastError()) + ")");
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

DuplexHelperResult RunDuplexHelper(uintptr_t before,
                                   uintptr_t after,
                                   const std::string& printer,
                                   const std::string& output,
                                   bool quiet) {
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
  DuplexHelperResult result;
  if (pages.size() == 1) {  // one side: nothing to turn over
    Send(half(prologue, 0), printer, output, "document");
    result.sheets = 1;
    result.secondHalf = true;
    return result;
  }
  {
    if (!quiet) {
      std::cerr << kFirstPass << "\n";
    }
    Send(half(prologue, 1), printer, output, "even pages");
    result.sheets += int(pages.size() / 2);
  }
  std::cerr << kSecondPass << "\n(press Enter to print the odd pages)" << std::flush;
  std::string line;
  bool answered = static_cast<bool>(std::getline(std::cin, line));
  if (!isatty(STDIN_FILENO)) {
    std::cerr << "\n";  // the Enter typed at a terminal ends the line itself
  }
  if (!answered) {
    throw Failure("the odd pages were not printed: no answer");
  }
  Send(half(second ? second : prologue, 0), printer, output, "odd pages");
  result.sheets += int((pages.size() + 1) / 2);
  result.secondHalf = true;
  return result;
}

}  // namespace xlprint
