// Jobs: a document started on a printer handle writes straight through the
// printer's port (or the output file named at its start); the store keeps the
// job's record while it runs, so that every process sees it in the queue.
// Job ids come from the store and increase over the machine's life.
#include <errhandlingapi.h>
#include <fcntl.h>
#include <fileapi.h>
#include <sys/file.h>
#include <unistd.h>
#include <winerror.h>
#include <winspool.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "base/files_temp.h"
#include "base/folders.h"
#include "base/machine.h"
#include "base/paths.h"
#include "spooler/ports.h"
#include "spooler/spooler_internal.h"

namespace plat {
namespace spool {

namespace {

std::mutex faultLock;
std::optional<WriteFault> chosenFault;

// "fail:N", "fail:N:ERROR" or "short:N"; anything else is no fault.
WriteFault FaultFromEnvironment() {
  WriteFault fault;
  const char* env = std::getenv("XL_SPOOL_WRITE_FAULT");
  if (!env) {
    return fault;
  }
  std::string text(env);
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    return fault;
  }
  std::string kind = text.substr(0, colon);
  char* end = nullptr;
  unsigned long long after = std::strtoull(text.c_str() + colon + 1, &end, 10);
  if (end == text.c_str() + colon + 1) {
    return fault;
  }
  DWORD error = ERROR_WRITE_FAULT;
  if (*end == ':') {
    error = static_cast<DWORD>(std::strtoul(end + 1, nullptr, 10));
  }
  if (kind == "fail") {
    fault = {WriteFault::Kind::kFail, after, error};
  } else if (kind == "short") {
    fault = {WriteFault::Kind::kShort, after, 0};
  }
  return fault;
}

WriteFault CurrentFault() {
  std::lock_guard<std::mutex> guard(faultLock);
  WriteFault fault = chosenFault ? *chosenFault : FaultFromEnvironment();
  if (fault.kind == WriteFault::Kind::kFail && fault.error == 0) {
    fault.error = ERROR_WRITE_FAULT;
  }
  return fault;
}

// A process as the sweep recognises it: boot, process id and the moment the
// process started (in clock ticks since boot), so that a process id reused
// by a later process or after a restart is not taken for the job's writer.
std::string ProcessIdentity(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  if (close == std::string::npos) {
    return {};
  }
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // The fields after the name, from the state (field 3) to the start time (22).
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  std::ifstream bootFile("/proc/sys/kernel/random/boot_id");
  std::string boot;
  std::getline(bootFile, boot);
  return boot + ":" + std::to_string(pid) + ":" + field;
}

const std::string& OwnIdentity() {
  static const std::string identity = ProcessIdentity(::getpid());
  return identity;
}

bool OwnerAlive(const std::string& owner) {
  size_t first = owner.find(':'), second = owner.find(':', first + 1);
  if (owner.empty() || first == std::string::npos || second == std::string::npos) {
    return false;  // a record of a build that kept no owner
  }
  pid_t pid = static_cast<pid_t>(std::atol(owner.c_str() + first + 1));
  return pid > 0 && ProcessIdentity(pid) == owner;
}

// Removes a partial output file unless a live process still writes it.
void RemoveStalePart(const std::string& part) {
  int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::unlink(part.c_str());
  }
  ::close(fd);
}

std::mutex failuresLock;
std::map<DWORD, PortFailure> failures;  // by job id, for the life of the process

void RecordPortFailure(DWORD jobId, const PortFailure& failure) {
  std::lock_guard<std::mutex> guard(failuresLock);
  failures.emplace(jobId, failure);  // the first failure is the job's
}

// A new job starts with no failure (ids repeat across machine roots).
void ForgetPortFailure(DWORD jobId) {
  std::lock_guard<std::mutex> guard(failuresLock);
  failures.erase(jobId);
}

std::mutex sweepLock;
std::filesystem::path sweptRoot;

// The sweep runs once per machine root in a process.
void SweepOnce() {
  std::lock_guard<std::mutex> guard(sweepLock);
  std::filesystem::path root = MachineRoot();
  if (root == sweptRoot) {
    return;
  }
  sweptRoot = root;
  (void)RecoverAbandonedJobs();
}

void DropJobRecord(DWORD id) {
  // The record only mirrors the job; if the store cannot be written the job
  // still ends, and the record is left for the queue to show.
  (void)store::Write([&](store::Txn& txn) -> DWORD {
    txn.Prepare("DELETE FROM job WHERE id = ?").Bind(1, id).Run();
    return ERROR_SUCCESS;
  });
}

wstring Text(LPCWSTR text) {
  return text ? wstring(text, WideLength(text)) : wstring();
}

wstring MachineName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !*host) {
    return u"\\\\LOCALHOST";
  }
  std::string upper(host);
  for (char& c : upper) {
    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return u"\\\\" + FromUtf8(upper);
}

SYSTEMTIME ToSystemTime(int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  tm utc{};
  gmtime_r(&seconds, &utc);
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(utc.tm_year + 1900);
  t.wMonth = static_cast<WORD>(utc.tm_mon + 1);
  t.wDayOfWeek = static_cast<WORD>(utc.tm_wday);
  t.wDay = static_cast<WORD>(utc.tm_mday);
  t.wHour = static_cast<WORD>(utc.tm_hour);
  t.wMinute = static_cast<WORD>(utc.tm_min);
  t.wSecond = static_cast<WORD>(utc.tm_sec);
  t.wMilliseconds = static_cast<WORD>(ms % 1000);
  return t;
}

}  // namespace

// The job a printer handle is writing.
class ActiveJob {
 public:
  DWORD id = 0;
  int64_t printerId = 0;
  std::unique_ptr<Port> port;
  WriteFault fault;
  uint64_t bytes = 0;
  DWORD pages = 0;
  DWORD failedWith = 0;  // the port's failure; every later write repeats it
  bool ended = false;

  // A job dropped without EndDocPrinter (the handle closed, the process
  // ending) is aborted: its output is removed and its record dropped.
  ~ActiveJob() {
    if (!ended) {
      port->Abort();
      DropJobRecord(id);
    }
  }

  void SaveProgress(DWORD status) {
    (void)store::Write([&](store::Txn& txn) -> DWORD {
      txn.Prepare("UPDATE job SET pages = ?, size = ?, status = ? WHERE id = ?")
          .Bind(1, pages)
          .Bind(2, static_cast<int64_t>(bytes))
          .Bind(3, status)
          .Bind(4, id)
          .Run();
      return ERROR_SUCCESS;
    });
  }
};

PrinterHandle::PrinterHandle() = default;
PrinterHandle::~PrinterHandle() = default;

}  // namespace spool

bool JobPortFailure(DWORD jobId, PortFailure* failure) {
  std::lock_guard<std::mutex> guard(spool::failuresLock);
  auto at = spool::failures.find(jobId);
  if (at == spool::failures.end()) {
    return false;
  }
  *failure = at->second;
  return true;
}

int RecoverAbandonedJobs() {
  struct Abandoned {
    int64_t id;
    std::string part;
  };
  std::vector<Abandoned> abandoned;
  DWORD rc = store::Write([&](store::Txn& txn) -> DWORD {
    auto s = txn.Prepare("SELECT id, owner, part FROM job WHERE status & ? != 0");
    s.Bind(1, JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING);
    while (s.Step()) {
      if (!spool::OwnerAlive(s.Text(1))) {
        abandoned.push_back({s.Int(0), s.Text(2)});
      }
    }
    for (const Abandoned& a : abandoned) {
      txn.Prepare("UPDATE job SET status = ?, part = '' WHERE id = ?")
          .Bind(1, JOB_STATUS_ERROR)
          .Bind(2, a.id)
          .Run();
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    return 0;
  }
  for (const Abandoned& a : abandoned) {
    if (!a.part.empty()) {
      spool::RemoveStalePart(a.part);
    }
  }
  WCHAR folder[MAX_PATH];
  std::filesystem::path temp;
  DWORD length = GetTempPathW(MAX_PATH, folder);
  if (length > 0 && length < MAX_PATH && MapPath(folder, &temp)) {
    RemoveStaleTempFiles(temp);
  }
  return static_cast<int>(abandoned.size());
}

void SetWriteFault(const WriteFault& fault) {
  std::lock_guard<std::mutex> guard(spool::faultLock);
  spool::chosenFault = fault;
}

void ClearWriteFault() {
  std::lock_guard<std::mutex> guard(spool::faultLock);
  spool::chosenFault.reset();
}

}  // namespace plat

using namespace plat;
using namespace plat::spool;

namespace {

constexpr DWORD kRunning = JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING;

// The handle and its running job, with the handle's lock held.
struct JobAccess {
  std::shared_ptr<PrinterHandle> handle;
  std::unique_lock<std::mutex> guard;
  ActiveJob* job = nullptr;
};

bool GetJobAccess(HANDLE hPrinter, JobAccess* out) {
  out->handle = PrinterOf(hPrinter);
  if (!out->handle) {
    return false;
  }
  out->guard = std::unique_lock<std::mutex>(out->handle->lock);
  out->job = out->handle->job.get();
  if (!out->job) {
    return Fail(ERROR_SPL_NO_STARTDOC);
  }
  return true;
}

void AddJobInfo(InfoBuilder& b, const store::Stmt& s, DWORD position, const wstring& printer) {
  JOB_INFO_1W info{};
  info.JobId = static_cast<DWORD>(s.Int(0));
  info.Status = static_cast<DWORD>(s.Int(3));
  info.Priority = 1;
  info.Position = position;
  info.TotalPages = static_cast<DWORD>(s.Int(4));
  info.PagesPrinted = info.TotalPages;  // pages go to the port as they are written
  info.Submitted = ToSystemTime(s.Int(5));
  b.Add(info);
  b.String(offsetof(JOB_INFO_1W, pPrinterName), printer);
  b.String(offsetof(JOB_INFO_1W, pMachineName), MachineName());
  b.String(offsetof(JOB_INFO_1W, pUserName), MachineUserName());
  b.String(offsetof(JOB_INFO_1W, pDocument), FromUtf8(s.Text(1)));
  b.String(offsetof(JOB_INFO_1W, pDatatype), FromUtf8(s.Text(2)));
  b.String(offsetof(JOB_INFO_1W, pStatus), u"", true);
}

constexpr const char* kJobColumns = "id, document, datatype, status, pages, submitted";

}  // namespace

extern "C" DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  auto h = PrinterOf(hPrinter);
  if (!h) {
    return 0;
  }
  if (Level != 1) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  if (!pDocInfo) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!Has(*h, PRINTER_ACCESS_USE)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  const auto& doc = *reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  std::lock_guard<std::mutex> guard(h->lock);
  if (h->job) {
    return Fail(ERROR_INVALID_PRINTER_STATE);  // one document at a time per handle
  }
  PrinterRecord printer;
  DWORD rc =
      store::Read([&](store::Txn& txn) -> DWORD { return LoadHandlePrinter(txn, *h, &printer); });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  wstring datatype = doc.pDatatype && *doc.pDatatype ? Text(doc.pDatatype)
                     : !h->datatype.empty()          ? h->datatype
                                                     : printer.datatype;
  SweepOnce();
  auto job = std::make_unique<ActiveJob>();
  job->printerId = printer.id;
  job->fault = CurrentFault();
  // The record comes first and names its process, so that a run killed at
  // any moment after this leaves a record the next start can fail and clean.
  rc = store::Write([&](store::Txn& txn) -> DWORD {
    txn.Prepare(
           "INSERT INTO job(printer, document, datatype, output, status, submitted, owner) "
           "VALUES(?, ?, ?, ?, ?, ?, ?)")
        .Bind(1, printer.id)
        .Bind(2, ToUtf8(Text(doc.pDocName)))
        .Bind(3, ToUtf8(datatype))
        .Bind(4, ToUtf8(Text(doc.pOutputFile)))
        .Bind(5, kRunning)
        .Bind(6, store::NowMs())
        .Bind(7, OwnIdentity())
        .Run();
    job->id = static_cast<DWORD>(txn.LastInsertId());
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    job->ended = true;
    return Fail(rc);
  }
  ForgetPortFailure(job->id);
  job->port = OpenPort(printer.port, Text(doc.pOutputFile), &rc);
  if (!job->port) {
    job->ended = true;
    DropJobRecord(job->id);
    return Fail(rc);
  }
  if (std::string part = job->port->PartFile(); !part.empty()) {
    (void)store::Write([&](store::Txn& txn) -> DWORD {
      txn.Prepare("UPDATE job SET part = ? WHERE id = ?").Bind(1, part).Bind(2, job->id).Run();
      return ERROR_SUCCESS;
    });
  }
  DWORD id = job->id;
  h->job = std::move(job);
  return id;
}

extern "C" BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
  JobAccess a;
  return GetJobAccess(hPrinter, &a);
}

namespace {
std::atomic<plat::WritePrinterHook> gWritePrinterHook{nullptr};
}  // namespace

plat::WritePrinterHook plat::SetWritePrinterHook(WritePrinterHook hook) {
  return gWritePrinterHook.exchange(hook);
}

extern "C" BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  if (plat::WritePrinterHook hook = gWritePrinterHook.load()) {
    return hook(hPrinter, pBuf, cbBuf, pcWritten);
  }
  if (!pcWritten) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *pcWritten = 0;
  JobAccess a;
  if (!GetJobAccess(hPrinter, &a)) {
    return FALSE;
  }
  if (!pBuf && cbBuf) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  ActiveJob& job = *a.job;
  if (job.failedWith) {
    return Fail(job.failedWith);
  }
  // A fault set for tests stops the job's bytes at its limit.
  DWORD allowed = cbBuf;
  bool atLimit = false;
  if (job.fault.kind != WriteFault::Kind::kNone) {
    uint64_t left = job.fault.afterBytes > job.bytes ? job.fault.afterBytes - job.bytes : 0;
    if (cbBuf > left) {
      allowed = static_cast<DWORD>(left);
      atLimit = true;
    }
  }
  DWORD written = 0, error = 0;
  bool ok = job.port->Write(static_cast<const BYTE*>(pBuf), allowed, &written, &error);
  job.bytes += written;
  *pcWritten = written;
  if (!ok || (atLimit && job.fault.kind == WriteFault::Kind::kFail)) {
    job.failedWith = ok ? job.fault.error : error;
    RecordPortFailure(job.id, {job.failedWith, false, cbBuf, written});
    job.SaveProgress(kRunning | JOB_STATUS_ERROR);
    return Fail(job.failedWith);
  }
  if (written < cbBuf) {
    // A port that takes fewer bytes than asked and no more: the write
    // succeeds as the platform's does, and the job shows the error.
    RecordPortFailure(job.id, {ERROR_WRITE_FAULT, true, cbBuf, written});
    job.SaveProgress(kRunning | JOB_STATUS_ERROR);
  }
  return TRUE;
}

extern "C" BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
  JobAccess a;
  if (!GetJobAccess(hPrinter, &a)) {
    return FALSE;
  }
  ++a.job->pages;
  a.job->SaveProgress(kRunning | (a.job->failedWith ? JOB_STATUS_ERROR : 0));
  return TRUE;
}

extern "C" BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
  JobAccess a;
  if (!GetJobAccess(hPrinter, &a)) {
    return FALSE;
  }
  std::unique_ptr<ActiveJob> job = std::move(a.handle->job);
  job->ended = true;
  DWORD error = job->failedWith;
  // A job whose port failed is not complete: its output is removed rather
  // than left looking like a finished file.
  bool ok = !error && job->port->Finish(&error);
  if (!ok) {
    job->port->Abort();
    DropJobRecord(job->id);
    return Fail(error);
  }
  bool keep = false;
  (void)store::Read([&](store::Txn& txn) -> DWORD {
    PrinterRecord printer;
    keep = LoadPrinter(txn, job->printerId, &printer) &&
           (printer.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
    return ERROR_SUCCESS;
  });
  if (keep) {
    job->SaveProgress(JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
  } else {
    DropJobRecord(job->id);
  }
  return TRUE;
}

extern "C" BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
  JobAccess a;
  if (!GetJobAccess(hPrinter, &a)) {
    return FALSE;
  }
  a.handle->job.reset();  // aborts the port and drops the record
  return TRUE;
}

extern "C" BOOL WINAPI
GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  auto h = PrinterOf(hPrinter);
  if (!h) {
    return FALSE;
  }
  if (Level != 1) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  InfoBuilder b(sizeof(JOB_INFO_1W));
  DWORD rc = store::Read([&](store::Txn& txn) -> DWORD {
    PrinterRecord printer;
    if (DWORD loaded = LoadHandlePrinter(txn, *h, &printer); loaded != ERROR_SUCCESS) {
      return loaded;
    }
    auto s = txn.Prepare(std::string("SELECT ") + kJobColumns +
                         ", (SELECT count(*) FROM job o WHERE o.printer = job.printer AND o.id "
                         "<= job.id) FROM job WHERE id = ? AND printer = ?");
    s.Bind(1, JobId).Bind(2, printer.id);
    if (!s.Step()) {
      return ERROR_INVALID_PARAMETER;  // no such job on this printer
    }
    AddJobInfo(b, s, static_cast<DWORD>(s.Int(6)), printer.name);
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  return b.Emit(pJob, cbBuf, pcbNeeded);
}

extern "C" BOOL WINAPI EnumJobsW(HANDLE hPrinter,
                                 DWORD FirstJob,
                                 DWORD NoJobs,
                                 DWORD Level,
                                 LPBYTE pJob,
                                 DWORD cbBuf,
                                 LPDWORD pcbNeeded,
                                 LPDWORD pcReturned) {
  if (pcReturned) {
    *pcReturned = 0;
  }
  auto h = PrinterOf(hPrinter);
  if (!h) {
    return FALSE;
  }
  if (Level != 1) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  if (!pcReturned) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  InfoBuilder b(sizeof(JOB_INFO_1W));
  DWORD rc = store::Read([&](store::Txn& txn) -> DWORD {
    PrinterRecord printer;
    if (DWORD loaded = LoadHandlePrinter(txn, *h, &printer); loaded != ERROR_SUCCESS) {
      return loaded;
    }
    auto s = txn.Prepare(std::string("SELECT ") + kJobColumns +
                         " FROM job WHERE printer = ? ORDER BY id LIMIT ? OFFSET ?");
    s.Bind(1, printer.id).Bind(2, NoJobs).Bind(3, FirstJob);
    DWORD position = FirstJob;
    while (s.Step()) {
      AddJobInfo(b, s, ++position, printer.name);
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  return b.Emit(pJob, cbBuf, pcbNeeded, pcReturned);
}
