// Host-side calls of the spooler stand-in, for installer tools and tests. The
// system's code never sees these; it uses the spooler's entry points with
// Windows paths only.
#pragma once

#include <windef.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/wstr.h"

namespace plat {

// Copies a host file into the printer driver directory
// (C:\WINDOWS\system32\spool\DRIVERS\W32X86) so that an installer can name it
// in AddPrinterDriverW by its Windows path, which *windowsPath receives. False
// with the last error set when the file cannot be read or written.
bool StageDriverFile(const std::filesystem::path& hostFile, wstring* windowsPath);

// The moments at which the platform informs a printer's driver: after a driver
// is installed, after a printer is added, before a printer or a driver is
// deleted. The hook is where the driver events are delivered; without one set
// nothing is sent.
enum class DriverEventMoment { kDriverInstalled, kPrinterAdded, kPrinterDeleting, kDriverDeleting };
// name: the printer's name, or the driver's for the driver moments.
using DriverEventHook = void (*)(DriverEventMoment moment, const wstring& name);
void SetDriverEventHook(DriverEventHook hook);

// Write faults for tests of a driver's abort path: after `afterBytes` bytes of
// a job, the port either fails (WritePrinter FALSE with `error`) or takes no
// more (WritePrinter TRUE with fewer bytes written than asked). The
// environment variable XL_SPOOL_WRITE_FAULT sets the same for a child process:
// "fail:N", "fail:N:ERROR" (a decimal error code) or "short:N".
struct WriteFault {
  enum class Kind { kNone, kFail, kShort } kind = Kind::kNone;
  uint64_t afterBytes = 0;
  DWORD error = 0;
};
// Applies to jobs started from now on in this process, over the environment.
void SetWriteFault(const WriteFault& fault);
// Back to the environment variable's setting (if any).
void ClearWriteFault();

// A recorder put in WritePrinter's place for tests of a driver's output: it is
// called with WritePrinter's arguments and its answer is WritePrinter's, for
// every handle, without a job behind it. Null puts the spooler back. Returns
// the previous recorder.
using WritePrinterHook = BOOL(WINAPI*)(HANDLE printer, LPVOID bytes, DWORD length, LPDWORD written);
WritePrinterHook SetWritePrinterHook(WritePrinterHook hook);

// How a job's port failed, for a tool to report the write at fault rather
// than whatever a later call left in the last error.
struct PortFailure {
  DWORD error = 0;          // the write's error (ERROR_WRITE_FAULT for a short write)
  bool shortWrite = false;  // the write succeeded with fewer bytes than asked
  DWORD asked = 0;          // bytes of the failed write
  DWORD taken = 0;          // of which the port took
};
// The first port failure of a job this process wrote; false when none.
bool JobPortFailure(DWORD jobId, PortFailure* failure);

// Time-outs of socket:// ports: connecting, and waiting for the peer to take
// more bytes. Default 60 s each; XL_SPOOL_CONNECT_TIMEOUT_MS and
// XL_SPOOL_WRITE_TIMEOUT_MS set them for a child process. A value <= 0 goes
// back to the environment or default.
void SetPortTimeouts(int connectMs, int writeMs);

// Ends every wait of a port (connecting, a printer that takes no more bytes)
// within a fraction of a second: the write fails with ERROR_OPERATION_ABORTED.
// Safe to call from a signal handler (an interrupted program cancelling its
// job); false lets ports wait again.
void CancelPortWaits(bool cancelled);

// The spooler's start-up sweep, run once per machine root by the first job a
// process starts: job records left "printing" by processes that are gone
// become failed jobs, their partial output files are removed, and so are the
// temporary files (job spool files) no live process holds. Returns the number
// of records failed.
int RecoverAbandonedJobs();

// Bytes taken by null: ports in this process since the last reset.
uint64_t NullPortBytes();
void ResetNullPortBytes();

// Whether the calling thread runs as the printer's client (the state that
// RevertToPrinterSelf and ImpersonatePrinterClient of the spoolss module
// change). Threads start as the client.
bool IsImpersonatingPrinterClient();
// The calls behind the spoolss module's exports.
HANDLE RevertToPrinterSelfState();
BOOL ImpersonatePrinterClientState(HANDLE token);

}  // namespace plat
