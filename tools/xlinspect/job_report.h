// What `xlinspect job` prints: the disassembly of the stream, the summary in
// text or JSON, and the page-range option they share.
#pragma once

#include "job_model.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace xlinspect {

// Pages chosen with --pages: "1-3,5,8-" (1-based, open ends allowed). Empty:
// every page.
struct PageRange {
  std::vector<std::pair<int, int>> spans;
  bool contains(int page) const;
};
bool ParsePageRange(const std::string& text, PageRange* out, std::string* error);

struct ReportOptions {
  bool showSecrets = false;
  PageRange pages;
};

// One line per piece: byte offset, operator and attributes (arrays
// shortened), embedded-data lengths, PJL lines, HP-GL/2 runs, and recorded
// streams where they are defined and executed.
void WriteDump(std::ostream& out, const Parsed& parsed, const ReportOptions& options);

void WriteSummary(std::ostream& out, const Job& job, size_t fileSize, const ReportOptions& options);
nlohmann::json SummaryJson(const Job& job, size_t fileSize, const ReportOptions& options);

// The PJL line as shown: the secure-print PIN masked unless secrets are shown.
std::string ShownPjlLine(const std::string& line, bool showSecrets);

// Toner use of a plane in equivalents of A4 pages at 5 % coverage.
double TonerPages(const Job& job, int plane);

}  // namespace xlinspect
