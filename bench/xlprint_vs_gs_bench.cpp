// xlprint against a general-purpose PDF interpreter doing the same work: the
// brochure (1, 4 and 8 pages, A4) rendered at 600 dpi and halftoned to four
// one-bit CMYK planes — by xlprint through the driver into a kq5800 job, and by
// `gs -sDEVICE=bitcmyk -dBitsPerPixel=4 -r600` into a raw bitmap file. Both run
// as child processes, one after the other, in the same run on the same machine.
//
// Counters of each benchmark (its time is xlprint's):
//   xlprint_s_per_page, gs_s_per_page   wall time per page
//   time_ratio                          xlprint's time over gs's (target: <= 1)
//   cpu_ratio                           the same for user and system time, which
//                                       a busy machine disturbs less
//   xlprint_peak_MB, gs_peak_MB         peak resident size of the child (wait4's
//                                       ru_maxrss); target for xlprint: under 400
//                                       MB and not growing with the page count
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the child
  double peak_mb = 0;
};

// Runs a program (looked up in PATH when it has no slash) with its output
// thrown away; wall time and peak resident size.
ChildRun Run(const std::vector<std::string>& args) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ChildRun r;
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                    usage.ru_stime.tv_usec / 1e6;
    r.peak_mb = usage.ru_maxrss / 1024.0;  // kilobytes on Linux
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return r;
}

// The documents and a machine root with the printer installed, made once.
struct Setup {
  fs::path dir;
  fs::path xlprint = fs::path(XL_BENCH_BIN_DIR) / "xlprint";
  fs::path mkexamples = fs::path(XL_BENCH_BIN_DIR) / "mkexamples";
  std::string error;

  Setup() {
    std::string pattern = (fs::temp_directory_path() / "xlprint-vs-gs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error = "cannot make a temporary folder";
      return;
    }
    dir = pattern;
    for (int pages : {1, 4, 8}) {
      if (!Run({mkexamples.string(), "--pages", std::to_string(pages), Document(pages).string()})
               .ok) {
        error = "mkexamples cannot make the " + std::to_string(pages) + "-page brochure";
        return;
      }
    }
    if (!Run({xlprint.string(), "--machine", (dir / "machine").string(), "install"}).ok) {
      error = "xlprint cannot install the printer";
    }
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path Document(int pages) const {
    return dir / ("brochure-" + std::to_string(pages) + ".pdf");
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_XlprintVsGs(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const int pages = static_cast<int>(state.range(0));
  const std::string doc = s.Document(pages).string();
  const std::string job = (s.dir / "job.xl").string();
  const std::string raw = (s.dir / "gs.cmyk").string();
  ChildRun xl, gs;
  for (auto _ : state) {
    xl = Run({s.xlprint.string(), "--machine", (s.dir / "machine").string(), "print", doc,
              "--paper", "A4", "-q", "-o", job});
    gs = Run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bitcmyk", "-dBitsPerPixel=4",
              "-r600", "-sOutputFile=" + raw, doc});
    if (!xl.ok) {
      state.SkipWithError("xlprint failed");
      return;
    }
    if (!gs.ok) {
      state.SkipWithError("gs failed or is not installed (package ghostscript)");
      return;
    }
    state.SetIterationTime(xl.seconds);
  }
  state.counters["xlprint_s_per_page"] = xl.seconds / pages;
  state.counters["gs_s_per_page"] = gs.seconds / pages;
  state.counters["time_ratio"] = xl.seconds / gs.seconds;
  state.counters["cpu_ratio"] = xl.cpu_seconds / gs.cpu_seconds;
  state.counters["xlprint_peak_MB"] = xl.peak_mb;
  state.counters["gs_peak_MB"] = gs.peak_mb;
}
BENCHMARK(BM_XlprintVsGs)
    ->ArgName("pages")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
