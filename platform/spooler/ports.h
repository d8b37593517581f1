// The ports a job's bytes leave through: a file (written under a temporary
// name and renamed when complete, or straight into a device, FIFO or standard
// output), a raw TCP socket (the printer's port 9100 protocol) or the null port
// that only counts.
#pragma once

#include <windef.h>

#include <memory>
#include <string>

#include "base/wstr.h"

namespace plat::spool {

class Port {
 public:
  virtual ~Port();
  // Writes all of size bytes or fails: false with *error set; *written holds
  // how many bytes went out before the failure.
  virtual bool Write(const BYTE* data, DWORD size, DWORD* written, DWORD* error) = 0;
  // Ends the job's output: the file is complete under its name, the socket
  // closed. False with *error when that fails; the output is then removed.
  virtual bool Finish(DWORD* error) = 0;
  // Drops the job's output: the partial file is removed, the socket closed.
  virtual void Abort() = 0;
  // The host path of the partial file while the job writes one, else empty.
  virtual std::string PartFile() const;
};

// Opens the output of one job: to outputFile when it is not empty (a Windows
// path X:\... inside the machine, or a host path: the user's chosen output),
// else to the printer's port. Null with *error when it cannot be opened.
std::unique_ptr<Port> OpenPort(const wstring& portName, const wstring& outputFile, DWORD* error);

}  // namespace plat::spool
