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

// Time-outs of socket:// ports: connecting, and waiting for the peer to take
// more bytes. Defaults 10 s and 90 s; XL_SPOOL_CONNECT_TIMEOUT_MS and
// XL_SPOOL_WRITE_TIMEOUT_MS set them for a child process. A value <= 0 goes
// back to the environment or default.
void SetPortTimeouts(int connectMs, int writeMs);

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
