/*
 * Drives spooler jobs from StartDocPrinterW through WritePrinter to EndDocPrinter or AbortPrinter
 * against each kind of port: FILE: with an output file, a drive-path port, the null port, and raw
 * socket ports served by a local Listener. Every fixture test uses plat::SpoolerTest for root_,
 * Drive(), AddTestPrinter and Open, and the StartDoc and Write wrappers send RAW documents.
 * Process-wide settings (port time-outs, write faults, the null-port counter) are set inside the
 * tests that rely on them and reset afterwards. One disabled test runs only as a child process
 * launched with a fault in its environment.
 */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "spooler/spooler_fixture.h"
#include "store/helper_process.h"

namespace {

using Jobs = plat::SpoolerTest;

// Reads the whole file in binary mode so that byte-for-byte comparisons with the written job hold.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds a level 1 DOC_INFO_1W with datatype RAW. An empty output string becomes a null
// pOutputFile, so the printer's own port receives the job. Returns the job id, or 0 on failure
// with the last error set.
DWORD StartDoc(HANDLE h, const char16_t* document, const std::u16string& output = u"") {
  DOC_INFO_1W doc{const_cast<LPWSTR>(document),
                  output.empty() ? nullptr : const_cast<LPWSTR>(output.c_str()),
                  const_cast<LPWSTR>(u"RAW")};
  return StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&doc));
}

// The view's length is narrowed to DWORD. *written receives whatever count WritePrinter reports,
// including on failure.
BOOL Write(HANDLE h, std::string_view bytes, DWORD* written) {
  return WritePrinter(h, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                      written);
}

// A TCP listener on 127.0.0.1 at a port of the system's choosing.
class Listener {
 public:
  // The zeroed address has port 0, so bind lets the system pick a port, and getsockname reads it
  // back. Until Listen is called, connections to that port are refused, which the
  // refused-connection case relies on.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  void Listen() { listen(fd_, 4); }
  // Accepts one connection and reads it to its end.
  std::string AcceptAll() {
    int c = accept(fd_, nullptr, nullptr);
    std::string all;
    // Loops until read returns 0 (the sender closed or half-closed) or an error, so this returns
    // only after the job's connection ends.
    char buffer[65536];
    for (ssize_t n; (n = read(c, buffer, sizeof buffer)) > 0;) {
      all.append(buffer, n);
    }
    close(c);
    return all;
  }
  // Accepts one connection and resets it at once.
  void AcceptAndReset() {
    int c = accept(fd_, nullptr, nullptr);
    // Linger on with a zero timeout makes close send a reset instead of an orderly FIN, so the
    // sender's later writes fail.
    linger l{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(c);
  }
  std::u16string Port() const {
    return plat::FromUtf8("socket://127.0.0.1:" + std::to_string(port_));
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(Jobs, FileOutputIsCompleteAtEndOrGoneOnAbort) {
  HANDLE h = AddTestPrinter(u"File", u"FILE:");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(StartDoc(h, u"No file"), 0u);  // FILE: needs the output file
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  std::filesystem::path out = root_ / "out.prn";
  std::u16string hostOut = plat::FromUtf8(out.string());
  ASSERT_NE(StartDoc(h, u"Report", hostOut), 0u) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(StartPagePrinter(h));
  ASSERT_TRUE(Write(h, "page one;", &written));
  EXPECT_EQ(written, 9u);
  ASSERT_TRUE(EndPagePrinter(h));
  // Until EndDocPrinter the bytes sit under a temporary .part name beside the target.
  EXPECT_FALSE(std::filesystem::exists(out));  // only complete output carries the name
  ASSERT_TRUE(Write(h, "page two", &written));
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(ReadFile(out), "page one;page two");

  // An aborted job removes its output and leaves the earlier file alone.
  std::filesystem::path aborted = root_ / "aborted.prn";
  ASSERT_NE(StartDoc(h, u"Aborted", plat::FromUtf8(aborted.string())), 0u);
  ASSERT_TRUE(Write(h, "partial", &written));
  ASSERT_TRUE(AbortPrinter(h));
  EXPECT_FALSE(std::filesystem::exists(aborted));
  // So does a handle closed in the middle of a job.
  ASSERT_NE(StartDoc(h, u"Closed", hostOut), 0u);
  ASSERT_TRUE(Write(h, "replaced?", &written));
  ClosePrinter(h);
  // The handle was closed mid-job, so the earlier complete file under the same name must be
  // unchanged.
  EXPECT_EQ(ReadFile(out), "page one;page two");
  // No temporary .part file may survive the abort or the close.
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

TEST_F(Jobs, AFilePathPortWritesInsideTheMachine) {
  ASSERT_TRUE(std::filesystem::create_directories(Drive() / "spool-out"));
  HANDLE h = AddTestPrinter(u"To file", u"C:\\Spool-Out\\job.prn");
  ASSERT_NE(h, nullptr) << GetLastError();
  DWORD written = 0;
  ASSERT_NE(StartDoc(h, u"Doc"), 0u) << GetLastError();
  ASSERT_TRUE(Write(h, "bytes", &written));
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(ReadFile(Drive() / "spool-out" / "job.prn"), "bytes");
  ClosePrinter(h);
}

TEST_F(Jobs, QueueShowsRunningJobsWithIncreasingIds) {
  HANDLE a = AddTestPrinter(u"Null", u"null:");
  HANDLE b = Open(u"Null", PRINTER_ACCESS_USE);
  DWORD written = 0;
  // Writing before any StartDoc on the handle fails with ERROR_SPL_NO_STARTDOC.
  EXPECT_FALSE(Write(a, "x", &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));

  DWORD first = StartDoc(a, u"First");
  DWORD second = StartDoc(b, u"Second");
  ASSERT_NE(first, 0u);
  EXPECT_GT(second, first);
  // A handle that already has a running document cannot start another one.
  EXPECT_EQ(StartDoc(a, u"Again"), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_STATE));
  ASSERT_TRUE(StartPagePrinter(a));
  ASSERT_TRUE(EndPagePrinter(a));

  auto buffer = Fetch([&](BYTE* p, DWORD cb, DWORD* n) { return GetJobW(b, first, 1, p, cb, n); });
  const auto& job = *reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
  EXPECT_EQ(job.JobId, first);
  EXPECT_EQ(std::u16string(job.pDocument), u"First");
  EXPECT_EQ(std::u16string(job.pPrinterName), u"Null");
  EXPECT_EQ(std::u16string(job.pDatatype), u"RAW");
  EXPECT_EQ(job.TotalPages, 1u);
  // First is the earliest job in the queue, so its position is 1.
  EXPECT_EQ(job.Position, 1u);
  EXPECT_TRUE(job.Status & JOB_STATUS_PRINTING);

  buffer = Fetch([&](BYTE* p, DWORD cb, DWORD* n) {
    DWORD r = 0;
    return EnumJobsW(a, 0, 10, 1, p, cb, n, &r);
  });
  DWORD needed = 0, count = 0;
  // A second call into the fetched buffer obtains the returned job count.
  ASSERT_TRUE(
      EnumJobsW(a, 0, 10, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const JOB_INFO_1W*>(buffer.data())[1].pDocument),
            u"Second");

  // A finished job leaves the queue; ids are not reused.
  ASSERT_TRUE(EndDocPrinter(a));
  // On a printer that does not keep printed jobs, the ended job can no longer be looked up.
  EXPECT_FALSE(GetJobW(a, first, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(AbortPrinter(b));
  // Both earlier jobs have ended, yet the new id still exceeds second.
  EXPECT_GT(StartDoc(a, u"Third"), second);
  ClosePrinter(a);
  ClosePrinter(b);

  // A printer that keeps printed jobs shows them as printed.
  HANDLE keep = AddTestPrinter(u"Keeper", u"null:", PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
  DWORD id = StartDoc(keep, u"Kept");
  ASSERT_TRUE(EndDocPrinter(keep));
  buffer = Fetch([&](BYTE* p, DWORD cb, DWORD* n) { return GetJobW(keep, id, 1, p, cb, n); });
  EXPECT_TRUE(reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status & JOB_STATUS_PRINTED);
  ClosePrinter(keep);
}

TEST_F(Jobs, NullPortCountsBytes) {
  HANDLE h = AddTestPrinter(u"Null", u"null:");
  // The counter is process-wide, so it is reset before counting 1000 + 24 = 1024 bytes.
  plat::ResetNullPortBytes();
  DWORD written = 0;
  ASSERT_NE(StartDoc(h, u"Count"), 0u);
  std::string block(1000, 'z');
  ASSERT_TRUE(Write(h, block, &written));
  ASSERT_TRUE(Write(h, block.substr(0, 24), &written));
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(plat::NullPortBytes(), 1024u);
  ClosePrinter(h);
}

TEST_F(Jobs, SocketPortDeliversTheJob) {
  Listener listener;
  listener.Listen();
  std::string received;
  // The reader thread waits in accept before the first write connects.
  std::thread reader([&] { received = listener.AcceptAll(); });
  HANDLE h = AddTestPrinter(u"Net", listener.Port().c_str());
  ASSERT_NE(h, nullptr);
  std::string job;
  // 200000 varying bytes sent in 65536-byte pieces take four writes, the last one carrying 3392
  // bytes.
  for (int i = 0; i < 200000; ++i) {
    job.push_back(static_cast<char>(i * 7));
  }
  ASSERT_NE(StartDoc(h, u"Net job"), 0u);
  DWORD written = 0;
  for (size_t at = 0; at < job.size(); at += 65536) {
    std::string_view part = std::string_view(job).substr(at, 65536);
    ASSERT_TRUE(Write(h, part, &written)) << GetLastError();
    ASSERT_EQ(written, part.size());
  }
  ASSERT_TRUE(EndDocPrinter(h));
  // Join only after EndDocPrinter, because AcceptAll returns only once the port closes the
  // connection.
  reader.join();
  EXPECT_EQ(received, job);
  ClosePrinter(h);
}

TEST_F(Jobs, SocketFailuresFailTheWriteInTime) {
  // Connects get 2000 ms and each write wait 300 ms; 0, 0 at the end restores the fallback.
  plat::SetPortTimeouts(2000, 300);
  DWORD written = 0;
  {
    // Nobody listens: refused.
    Listener closed;
    // Never listening, so the connection made at the first write is refused.
    HANDLE h = AddTestPrinter(u"Refused", closed.Port().c_str());
    ASSERT_NE(StartDoc(h, u"Job"), 0u);
    EXPECT_FALSE(Write(h, "data", &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONNECTION_REFUSED));
    EXPECT_EQ(written, 0u);
    // The failed connection is remembered, and later writes fail without reconnecting.
    EXPECT_FALSE(Write(h, "data", &written));  // the job stays failed
    EXPECT_FALSE(EndDocPrinter(h));
    ClosePrinter(h);
  }
  {
    // The printer drops the connection: the next writes fail.
    Listener resetting;
    resetting.Listen();
    HANDLE h = AddTestPrinter(u"Reset", resetting.Port().c_str());
    ASSERT_NE(StartDoc(h, u"Job"), 0u);
    std::thread peer([&] { resetting.AcceptAndReset(); });
    std::string chunk(65536, 'r');
    BOOL ok = TRUE;
    // Kernel buffers can absorb early writes after the reset, so up to 200 chunks of 64 KiB are
    // written until one fails. The peer is joined after the first write so that the reset has
    // surely happened.
    for (int i = 0; i < 200 && ok; ++i) {
      ok = Write(h, chunk, &written);
      if (i == 0) {
        peer.join();
      }
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NETNAME_DELETED));
    ASSERT_TRUE(AbortPrinter(h));
    ClosePrinter(h);
  }
  {
    // The printer accepts nothing more: the write times out instead of hanging.
    Listener stalled;
    // The handshake completes in the backlog, but with nobody reading, the buffers fill and send
    // must wait. Up to 256 chunks of 1 MiB ensure that point is reached.
    stalled.Listen();  // never accepts nor reads
    HANDLE h = AddTestPrinter(u"Stalled", stalled.Port().c_str());
    ASSERT_NE(StartDoc(h, u"Job"), 0u);
    std::string chunk(1 << 20, 's');
    auto start = std::chrono::steady_clock::now();
    BOOL ok = TRUE;
    for (int i = 0; i < 256 && ok; ++i) {
      ok = Write(h, chunk, &written);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    // The failing write reports only the part the buffers took.
    EXPECT_LT(written, chunk.size());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ASSERT_TRUE(AbortPrinter(h));
    ClosePrinter(h);
  }
  plat::SetPortTimeouts(0, 0);
}

TEST_F(Jobs, WriteFaultsStopTheJobAtTheirLimit) {
  // Each fault has limit 15: after a 10-byte first write, the second 10-byte write is cut at 15,
  // taking 5. kShort reports success, and kFail reports its error, or ERROR_WRITE_FAULT when that
  // error is 0.
  struct Case {
    plat::WriteFault fault;
    BOOL secondResult;
    DWORD secondWritten;
    DWORD error;
  } cases[] = {
      {{plat::WriteFault::Kind::kShort, 15, 0}, TRUE, 5, 0},
      {{plat::WriteFault::Kind::kFail, 15, 0}, FALSE, 5, ERROR_WRITE_FAULT},
      {{plat::WriteFault::Kind::kFail, 15, ERROR_NETNAME_DELETED}, FALSE, 5, ERROR_NETNAME_DELETED},
  };
  HANDLE h = AddTestPrinter(u"File", u"FILE:");
  std::filesystem::path out = root_ / "fault.prn";
  for (const Case& c : cases) {
    plat::SetWriteFault(c.fault);
    // Removes the previous case's output so the existence checks see only this job.
    std::filesystem::remove(out);
    const DWORD job = StartDoc(h, u"Faulty", plat::FromUtf8(out.string()));
    ASSERT_NE(job, 0u);
    DWORD written = 0;
    ASSERT_TRUE(Write(h, "0123456789", &written));
    EXPECT_EQ(written, 10u);
    plat::PortFailure failure;
    EXPECT_FALSE(plat::JobPortFailure(job, &failure));
    // Cleared so the failing cases check only the error that Write sets.
    SetLastError(0);
    EXPECT_EQ(Write(h, "abcdefghij", &written), c.secondResult);
    EXPECT_EQ(written, c.secondWritten);
    // The job keeps what went wrong at that write for the tool to report.
    ASSERT_TRUE(plat::JobPortFailure(job, &failure));
    // A short write still records ERROR_WRITE_FAULT as the job's failure.
    EXPECT_EQ(failure.error, c.secondResult ? DWORD(ERROR_WRITE_FAULT) : c.error);
    EXPECT_EQ(failure.shortWrite, bool(c.secondResult));
    EXPECT_EQ(failure.taken, 5u);
    if (!c.secondResult) {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_FALSE(EndDocPrinter(h));  // a failed job leaves no output
      EXPECT_FALSE(std::filesystem::exists(out));
    } else {
      // Past the limit a short-fault write succeeds but takes nothing, so the file holds exactly
      // the first 15 bytes.
      EXPECT_TRUE(Write(h, "more", &written));
      EXPECT_EQ(written, 0u);
      ASSERT_TRUE(EndDocPrinter(h));
      EXPECT_EQ(ReadFile(out), "0123456789abcde");
    }
  }
  plat::ClearWriteFault();
  ClosePrinter(h);
}

// Disabled so a normal run skips it; the child runs it on the printer the parent added. The
// environment limit short:10 makes the 100-byte write report 10.
TEST(JobsHelper, DISABLED_WriteUnderEnvironmentFault) {
  ASSERT_TRUE(plat::IsTestHelper());
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Null"), &h, nullptr));
  ASSERT_NE(StartDoc(h, u"Child"), 0u);
  DWORD written = 0;
  ASSERT_TRUE(Write(h, std::string(100, 'c'), &written));
  EXPECT_EQ(written, 10u);
  ASSERT_TRUE(AbortPrinter(h));
  ClosePrinter(h);
}

TEST_F(Jobs, WriteFaultFromTheEnvironmentOfAChildProcess) {
  HANDLE h = AddTestPrinter(u"Null", u"null:");
  pid_t child = plat::StartTestHelper("JobsHelper.DISABLED_WriteUnderEnvironmentFault", root_,
                                      {{"XL_SPOOL_WRITE_FAULT", "short:10"}});
  // Exit status 0 means every assertion in the child passed.
  EXPECT_EQ(plat::WaitTestHelper(child), 0);
  ClosePrinter(h);
}

TEST(Spoolss, RevertAndImpersonateKeepTheClientState) {
  // Loads libspoolss.so from XL_BIN_DIR, or the current directory, and falls back to the
  // executable's own folder.
  const char* bin = std::getenv("XL_BIN_DIR");
  std::string path = std::string(bin ? bin : ".") + "/libspoolss.so";
  void* module = dlopen(path.c_str(), RTLD_NOW);
  if (!module) {
    // Run outside ctest: the module sits beside this program.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    module = dlopen((self.parent_path() / "libspoolss.so").c_str(), RTLD_NOW);
  }
  ASSERT_NE(module, nullptr) << dlerror();
  auto revert = reinterpret_cast<HANDLE (*)()>(dlsym(module, "RevertToPrinterSelf"));
  auto impersonate = reinterpret_cast<BOOL (*)(HANDLE)>(dlsym(module, "ImpersonatePrinterClient"));
  ASSERT_TRUE(revert && impersonate);

  // The test starts impersonating. Reverting yields a token that restores impersonation once, and
  // a second use fails with ERROR_INVALID_HANDLE.
  EXPECT_TRUE(plat::IsImpersonatingPrinterClient());
  HANDLE token = revert();
  ASSERT_NE(token, nullptr);
  EXPECT_FALSE(plat::IsImpersonatingPrinterClient());
  EXPECT_TRUE(impersonate(token));
  EXPECT_TRUE(plat::IsImpersonatingPrinterClient());
  EXPECT_FALSE(impersonate(token));  // the token was used up
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  dlclose(module);
}

}  // namespace
