// Test support for the job frame and the job spool file: a zero-filled,
// signed device context whose output channel sends to a recorded spooler.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "render/core/device_context.h"
#include "render/core/job_mode.h"
#include "render/core/output_channel.h"
#include "spooler/spooler_host.h"

namespace xl::render::testing {

// Everything the spooler received, and the number of WritePrinter calls.
struct RecordedSpooler {
  // All bytes passed to WritePrinter while the hook is installed, concatenated in order.
  std::string bytes;
  int calls = 0;
  // When set, the hook fails every write and reports zero bytes written.
  bool refuse = false;
};
// The running fixture's recorder. The hook is a plain function, so it reaches test state only
// through this pointer.
inline RecordedSpooler* gRecorded = nullptr;

// gRecorded must be set, as SetUp does, before any write arrives.
inline BOOL WINAPI RecordPrinterWrite(HANDLE, LPVOID bytes, DWORD length, LPDWORD written) {
  if (gRecorded->refuse) {
    *written = 0;
    return FALSE;
  }
  gRecorded->bytes.append(static_cast<const char*>(bytes), length);
  ++gRecorded->calls;
  *written = length;
  return TRUE;
}

class JobContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // make_unique of an array value-initialises it, so the context starts zero-filled and 8-byte
    // aligned, with one spare word.
    block_ = std::make_unique<uint64_t[]>(kDeviceContextBytes / 8 + 1);
    dc_ = reinterpret_cast<DeviceContext*>(block_.get());
    SignDeviceContext(dc_);
    resetOutputBuffer(dc_);
    resetJobModes(dc_);
    dc_->outputEnabled = 1;
    dc_->copies = 1;
    dc_->devmode.dm.dmCopies = 1;
    dc_->devmode.priv.codePage = 1252;
    gRecorded = &spooler_;
    // The previous hook is kept so that TearDown can restore it.
    previous_ = plat::SetWritePrinterHook(&RecordPrinterWrite);
  }
  void TearDown() override {
    plat::SetWritePrinterHook(previous_);
    gRecorded = nullptr;
  }

  void SetDocumentName(const WCHAR* name) {
    size_t n = 0;
    while (name[n] != 0) {
      ++n;
    }
    // The text is copied with its terminator. The vector owns the copy, so documentName stays
    // valid until the next call or the end of the fixture.
    documentName_.assign(name, name + n + 1);
    dc_->documentName = documentName_.data();
  }
  // field must have room for the text and its terminator.
  static void SetWide(WCHAR* field, const WCHAR* text) {
    while ((*field++ = *text++) != 0) {
    }
  }

  std::unique_ptr<uint64_t[]> block_;
  DeviceContext* dc_ = nullptr;
  RecordedSpooler spooler_;
  plat::WritePrinterHook previous_ = nullptr;
  std::vector<WCHAR> documentName_;
};

}  // namespace xl::render::testing
