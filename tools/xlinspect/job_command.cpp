// `xlinspect job FILE`: summary, disassembly, check, previews and JSON of a
// job stream.
#include "command.h"
#include "job_model.h"
#include "job_png.h"
#include "job_report.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

namespace xlinspect {
namespace {

// Jobs larger than this are refused rather than read into memory.
constexpr std::streamoff kMaxJobBytes = std::streamoff{1} << 31;

// Option values that CLI11 fills for the job subcommand. The registration below holds them in a
// shared_ptr, and the callback captures that pointer, so RunJob reads values that outlive the
// registration lambda. An empty pages string leaves the report's default page range, and an empty
// png means no previews are drawn.
struct JobArgs {
  std::string file;
  std::string pages;
  bool dump = false;
  bool check = false;
  bool json = false;
  bool showSecrets = false;
  std::string png;
  int dpi = 150;
};

// Opening with std::ios::ate puts the read position at the end, so tellg gives the file size
// without a separate stat. The whole file is then read in one call from offset 0. On any failure
// *error says why and false is returned; out may already have been resized by then.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  const std::streamoff size = in.tellg();
  // tellg returns -1 when the size cannot be found, which fails the first test. kMaxJobBytes is
  // 2^31, so a 3 GB file is refused before anything is allocated.
  if (size < 0 || size > kMaxJobBytes) {
    *error = path + " is not a readable file of at most 2 GB";
    return false;
  }
  out->resize(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(out->data()), size)) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

// The steps run in a fixed order. The page range is parsed and the --png folder is checked before
// the job is read, so those errors cost no reading. The job is then parsed and analysed once. The
// analysis feeds the dump, JSON or summary, the previews and the check line in that order. Setup
// errors pass status 2 to Fail. Faults found while drawing or checking set the exit status to 1.
void RunJob(const JobArgs& args) {
  ReportOptions report;
  report.showSecrets = args.showSecrets;
  std::string error;
  if (!args.pages.empty() && !ParsePageRange(args.pages, &report.pages, &error)) {
    Fail(error, 2);
    return;
  }
  // PREFIX-N.png go into PREFIX's folder: a file where that folder should be
  // is one line, before any page is drawn.
  if (!args.png.empty()) {
    // absolute() makes parent_path meaningful for a bare prefix: "--png p" yields the current
    // folder, and "--png out/p" yields the absolute path of out. The error_code overloads keep
    // is_directory and exists from throwing; on error they report false.
    const std::filesystem::path folder = std::filesystem::absolute(args.png).parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      Fail("--png " + args.png + ": " + folder.string() +
               (std::filesystem::exists(folder, ec) ? " is a file, not a folder"
                                                    : " is not a folder"),
           2);
      return;
    }
  }
  std::vector<uint8_t> data;
  if (!ReadFile(args.file, &data, &error)) {
    Fail(error, 2);
    return;
  }
  const Parsed parsed = ParseJob(data);
  AnalyseOptions analyse;
  // Pixels are kept only when previews are wanted. wantPage narrows that to the requested pages.
  // The lambda captures report by reference, and report lives until RunJob returns, beyond the
  // AnalyseJob call that uses it.
  analyse.keepPixels = !args.png.empty();
  analyse.wantPage = [&](int page) { return report.pages.contains(page); };
  const Job job = AnalyseJob(parsed, data, analyse);

  // Pictures of a file that is not a job, or of a damaged job, are not a
  // success: one line says why, and the status is 1.
  if (!args.png.empty() && std::none_of(job.pages.begin(), job.pages.end(), [&](const Page& p) {
        return report.pages.contains(p.number);
      })) {
    Fail(args.file + ": no page to draw" +
         (job.fault ? " (fault at byte " + std::to_string(job.fault->offset) + ": " +
                          job.fault->message + ")"
                    : std::string()));
    return;
  }
  // Starts at 0 and becomes 1 if a preview has a fault, a page fails to render or write, or
  // --check finds a fault. It is never reset to 0.
  int status = 0;
  if (args.dump) {
    WriteDump(std::cout, parsed, report);
  }
  if (args.json) {
    // Names are decoded to UTF-8; anything else a damaged job holds that is
    // not UTF-8 is shown as U+FFFD rather than making the JSON invalid.
    std::cout << SummaryJson(job, data.size(), report)
                     .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
  } else if (!args.dump && !args.check) {
    // The plain summary is the default only when none of --dump, --json and --check is given.
    // --dump and --json can both print in one run.
    WriteSummary(std::cout, job, data.size(), report);
  }
  if (!args.png.empty()) {
    // A fault does not stop the previews: the pages read before it are still drawn, and the status
    // becomes 1.
    if (job.fault) {
      Fail(args.file + ": fault at byte " + std::to_string(job.fault->offset) + ": " +
           job.fault->message + "; drawing the pages read");
      status = 1;
    }
    for (const Page& page : job.pages) {
      if (!report.pages.contains(page.number)) {
        continue;
      }
      RgbImage image;
      // For "--png out/p", page 3 is written to out/p-3.png.
      const std::string path = args.png + "-" + std::to_string(page.number) + ".png";
      // Because of short-circuit evaluation, WritePng runs only after RenderPage succeeds, and
      // error holds the message of whichever step failed. A failed page does not stop the later
      // ones.
      if (!RenderPage(page, args.dpi, &image, &error) || !WritePng(path, image, &error)) {
        Fail("page " + std::to_string(page.number) + ": " + error);
        status = 1;
        continue;
      }
      std::cerr << "wrote " << path << " (" << image.width << " x " << image.height
                << (page.raster && !page.raster->complete ? ", incomplete" : "") << ")\n";
    }
  }
  if (args.check) {
    if (job.fault) {
      std::cout << args.file << ": fault at byte " << job.fault->offset << ": "
                << job.fault->message << "\n";
      status = 1;
    } else {
      std::cout << args.file << ": OK, " << job.pages.size() << " pages\n";
    }
  }
  Exit(status);
}

// Registers the "job" subcommand. The callback captures args by value, which keeps the shared
// JobArgs alive for as long as CLI11 holds the callback.
XLINSPECT_COMMAND("job", [](CLI::App& app) {
  auto args = std::make_shared<JobArgs>();
  CLI::App* cmd = app.add_subcommand(
      "job", "Summarises, disassembles, checks or previews a job stream (also: xlinspect FILE)");
  cmd->add_option("file", args->file, "job stream (PJL and XL2HB)")->required();
  cmd->add_option("--pages", args->pages, "pages to show or render, e.g. 1-3,5,8-");
  cmd->add_flag("--dump", args->dump, "disassemble the whole stream, one operator a line");
  cmd->add_flag("--check", args->check,
                "validate the job; exit status 1 and the byte offset of the first fault");
  cmd->add_flag("--json", args->json, "the summary as JSON");
  cmd->add_flag("--show-secrets", args->showSecrets, "show the secure-print PIN unmasked");
  cmd->add_option("--png", args->png, "render pages to PREFIX-N.png");
  // CLI::Range rejects a --dpi outside 1 to 600 at parse time, so RunJob never sees such a value.
  cmd->add_option("--dpi", args->dpi, "preview resolution (default 150)")
      ->check(CLI::Range(1, 600));
  cmd->callback([args] { RunJob(*args); });
});

}  // namespace
}  // namespace xlinspect
