// The DEVMODE services without a user interface: the size query, the merge
// and copy of DrvDocumentProperties and DrvAdvancedDocumentProperties, and
// DrvConvertDevMode.
#include <cstring>
#include <memory>
#include <new>

#include "common/devmode_core.h"
#include "common/devmode_merge.h"
#include "common/shared_model.h"
#include "config/services/admin_record.h"
#include "config/services/driver_services.h"
#include "config/services/service_context.h"

#ifndef DM_ADVANCED
#define DM_ADVANCED 0x10
#endif

namespace xlconfig {
namespace {

// The size that every size query reports and every copy writes is the whole driver DEVMODE, public
// part and private part together.
constexpr LONG kDevmodeBytes = static_cast<LONG>(xl::kFullDevmodeSize);

// The working DEVMODE of a document: the default, the printer's default
// DEVMODE merged in, then the caller's; calibration and the quick print
// setup switch always stay the printer's.
bool BuildDocumentDevmode(xl::DriverDevmode* out,
                          HANDLE printer,
                          LPCWSTR deviceName,
                          const DEVMODEW* input) {
  // The hold keeps the printer's model for the whole build. Without a model there is nothing to
  // merge against, so the build fails at once.
  ModelHold model(printer);
  if (model.get() == nullptr) {
    return false;
  }
  xl::ProcessorInfo info;
  // PrinterInfo2 gives an empty buffer when the printer's information cannot be read. The merge
  // then runs with a null printer default.
  std::vector<BYTE> printerInfo = PrinterInfo2(printer);
  const DEVMODEW* printerDefault =
      printerInfo.empty() ? nullptr
                          : reinterpret_cast<const PRINTER_INFO_2W*>(printerInfo.data())->pDevMode;
  // An explicit device name wins. Otherwise the name comes from the printer handle.
  WString name = deviceName != nullptr ? WString(deviceName) : PrinterName(printer);
  if (!BuildMergedDevmode(out, *model.get(), printer, name.c_str(), printerDefault, &info)) {
    return false;
  }
  if (input == nullptr) {
    return true;
  }
  // This copies the private part as the printer's defaults left it, before the caller's DEVMODE
  // overwrites it. The steps below put parts of this copy back.
  const xl::PrivateDevmode kept = out->priv;
  // This is the caller's whole DEVMODE: the public size plus the private bytes after it. For
  // example, dmSize 220 and dmDriverExtra 1000 give 1220 bytes.
  size_t bytes = size_t(input->dmSize) + input->dmDriverExtra;
  if (!xl::MergeDevmode(out, input, bytes, *model.get(), printer, &info)) {
    return false;
  }
  // The administrator's lock comes with the printer's defaults: a DEVMODE
  // from outside cannot lift it.
  if (kept.adminLock & xl::PrivateDevmode::kLockActive) {
    ApplyAdminLock(kept.adminLock, out);
  }
  // These fields are restored from the copy whatever the caller's DEVMODE held.
  out->priv.useCalibData = kept.useCalibData;
  std::memcpy(out->priv.calibData, kept.calibData, sizeof(kept.calibData));
  std::memcpy(out->priv.calibData2, kept.calibData2, sizeof(kept.calibData2));
  out->priv.qps = kept.qps;
  return true;
}

// The document property logic for a mode. The property sheets are not part
// of this build: a mode that asks for them fails with "not implemented".
LONG DocumentProperties(HANDLE printer,
                        LPCWSTR deviceName,
                        DEVMODEW* output,
                        const DEVMODEW* input,
                        DWORD mode) {
  // This check comes first, so a mode with DM_PROMPT fails even when it also asks for DM_UPDATE or
  // DM_COPY.
  if (mode & DM_PROMPT) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return -1;
  }
  // If neither update nor copy is asked for, nothing is written and the call succeeds without
  // building anything.
  if (!(mode & (DM_UPDATE | DM_COPY))) {
    return 1;
  }
  // The allocation uses nothrow, so running out of memory gives a -1 result rather than an
  // exception.
  std::unique_ptr<xl::DriverDevmode> work(new (std::nothrow) xl::DriverDevmode{});
  if (!work || !BuildDocumentDevmode(work.get(), printer, deviceName, input)) {
    return -1;
  }
  // The caller sized the output by the size query: the whole DEVMODE.
  std::memcpy(output, work.get(), sizeof(xl::DriverDevmode));
  return 1;
}

BOOL DriverDefault(LPWSTR printerName, DEVMODEW* output, LONG* bytes) {
  // This branch also answers the size query with a null output buffer. It sets bytes to the whole
  // DEVMODE size and fails with ERROR_INSUFFICIENT_BUFFER.
  if (output == nullptr || *bytes < kDevmodeBytes) {
    *bytes = kDevmodeBytes;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  HANDLE printer = nullptr;
  if (printerName == nullptr || !OpenPrinterW(printerName, &printer, nullptr)) {
    return FALSE;
  }
  BOOL ok = FALSE;
  DWORD needed = 0;
  // The first call only measures. A size below DRIVER_INFO_2W, or of 16 MB or more, leaves the
  // buffer empty, and then the second call is skipped.
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  std::vector<BYTE> driver(needed >= sizeof(DRIVER_INFO_2W) && needed < (1u << 24) ? needed : 0);
  if (!driver.empty() && GetPrinterDriverW(printer, nullptr, 2, driver.data(), needed, &needed)) {
    auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(driver.data());
    // The model is taken from the driver's data file. Without a data file the hold is empty and no
    // default is built.
    ModelHold model(info->pDataFile ? model::AcquireModelForDataFile(info->pDataFile, true)
                                    : nullptr);
    std::unique_ptr<xl::DriverDevmode> work(new (std::nothrow) xl::DriverDevmode{});
    xl::ProcessorInfo processor;
    if (model.get() != nullptr && work &&
        xl::BuildDefaultDevmode(work.get(), printerName, *model.get(), xl::IsMetricLocale(),
                                printer, &processor, ConfigDefaultContext())) {
      // The administrator's settings are applied after the default is built, so they override it.
      ApplyAdminSettings(printer, work.get(), AdminSource::kAutomatic);
      std::memcpy(output, work.get(), sizeof(xl::DriverDevmode));
      *bytes = kDevmodeBytes;
      ok = TRUE;
    }
  }
  // Every path after a successful open reaches this line, so the printer handle is closed on
  // success and on failure.
  ClosePrinter(printer);
  return ok;
}

}  // namespace
}  // namespace xlconfig

extern "C" LONG WINAPI DrvDocumentProperties(HWND hWnd,
                                             HANDLE hPrinter,
                                             PWSTR pDeviceName,
                                             DEVMODEW* pdmOutput,
                                             DEVMODEW* pdmInput,
                                             DWORD fMode) {
  // A zero mode or a null output buffer is the size query.
  if (fMode == 0 || pdmOutput == nullptr) {
    return xlconfig::kDevmodeBytes;
  }
  LONG result = xlconfig::DocumentProperties(hPrinter, pDeviceName, pdmOutput, pdmInput, fMode);
  if (result > 0) {
    return 1;  // OK
  }
  // A negative result, such as -1 from a failure, is passed on unchanged.
  return result == 0 ? 2 : result;  // 2: cancelled
}

extern "C" LONG WINAPI DrvAdvancedDocumentProperties(HWND hWnd,
                                                     HANDLE hPrinter,
                                                     PWSTR pDeviceName,
                                                     DEVMODEW* pdmOutput,
                                                     DEVMODEW* pdmInput) {
  if (pdmOutput == nullptr) {
    return xlconfig::kDevmodeBytes;
  }
  // This mode always carries DM_PROMPT, so DocumentProperties returns -1 and this call returns 0.
  LONG result = xlconfig::DocumentProperties(hPrinter, pDeviceName, pdmOutput, pdmInput,
                                             DM_COPY | DM_PROMPT | DM_ADVANCED);
  return result > 0 ? 1 : 0;
}

extern "C" BOOL WINAPI DrvConvertDevMode(LPWSTR pPrinterName,
                                         DEVMODEW* pdmIn,
                                         DEVMODEW* pdmOut,
                                         LONG* pcbNeeded,
                                         DWORD fMode) {
  if (pcbNeeded == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  switch (fMode) {
    case CDM_CONVERT:
    case CDM_CONVERT351: {
      if (pdmIn == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // A negative size from the caller counts as a zero-byte buffer.
      DWORD bytes = *pcbNeeded < 0 ? 0 : static_cast<DWORD>(*pcbNeeded);
      BOOL ok = xl::ConvertDevmode(pdmIn, pdmOut, &bytes, fMode);
      // The byte count is passed back on success. For CDM_CONVERT351 it is also passed back on
      // failure, holding whatever count ConvertDevmode left in bytes.
      if (ok || fMode == CDM_CONVERT351) {
        *pcbNeeded = static_cast<LONG>(bytes);
      }
      return ok;
    }
    case CDM_DRIVER_DEFAULT:
      return xlconfig::DriverDefault(pPrinterName, pdmOut, pcbNeeded);
    // Any other mode fails without setting a last error.
    default:
      return FALSE;
  }
}
