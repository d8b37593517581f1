// The print spooler of the platform: printers, printer drivers, printer data,
// forms and jobs. Functions returning BOOL or a HANDLE set the last error on
// failure; the printer-data functions return the error code, like the
// registry's.
#pragma once

#include "windef.h"
#include "wingdi.h"

// Printer access rights (OpenPrinterW, PRINTER_DEFAULTSW.DesiredAccess).
#define SERVER_ACCESS_ADMINISTER 0x00000001
// Each right is a single bit, 0x1 and 0x2 for the server, 0x4 and 0x8 for a printer, 0x10 and 0x20
// for jobs, so several can be ORed into one DesiredAccess.
#define SERVER_ACCESS_ENUMERATE 0x00000002
#define PRINTER_ACCESS_ADMINISTER 0x00000004
#define PRINTER_ACCESS_USE 0x00000008
#define JOB_ACCESS_ADMINISTER 0x00000010
#define JOB_ACCESS_READ 0x00000020
// 0x000F0000 | 0x4 | 0x8 = 0x000F000C, granting printer use and administration but none of the
// JOB_ or SERVER_ bits.
#define PRINTER_ALL_ACCESS (0x000F0000 | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE)
// 0x000F0000 | 0x1 | 0x2 = 0x000F0003.
#define SERVER_ALL_ACCESS (0x000F0000 | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE)

// EnumPrintersW flags.
#define PRINTER_ENUM_DEFAULT 0x00000001
// These are ORed together in the Flags of EnumPrintersW; with PRINTER_ENUM_NAME the Name argument
// picks what to list.
#define PRINTER_ENUM_LOCAL 0x00000002
#define PRINTER_ENUM_CONNECTIONS 0x00000004
// Same bit as PRINTER_ENUM_CONNECTIONS, so the two cannot be told apart in a Flags value.
#define PRINTER_ENUM_FAVORITE 0x00000004
#define PRINTER_ENUM_NAME 0x00000008
#define PRINTER_ENUM_REMOTE 0x00000010
#define PRINTER_ENUM_SHARED 0x00000020
#define PRINTER_ENUM_NETWORK 0x00000040
#define PRINTER_ENUM_EXPAND 0x00004000
#define PRINTER_ENUM_CONTAINER 0x00008000
// Covers bits 16 to 23, so (Flags & PRINTER_ENUM_ICONMASK) >> 16 gives 0x01 for ICON1 and 0x80 for
// ICON8.
#define PRINTER_ENUM_ICONMASK 0x00ff0000
#define PRINTER_ENUM_ICON1 0x00010000
#define PRINTER_ENUM_ICON8 0x00800000

// Printer attributes and status.
#define PRINTER_ATTRIBUTE_QUEUED 0x00000001
// Attributes in PRINTER_INFO_2W and PRINTER_INFO_4W holds a set of these bits; test one with &,
// e.g. Attributes & PRINTER_ATTRIBUTE_SHARED.
#define PRINTER_ATTRIBUTE_DIRECT 0x00000002
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004
#define PRINTER_ATTRIBUTE_SHARED 0x00000008
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010
#define PRINTER_ATTRIBUTE_HIDDEN 0x00000020
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040
#define PRINTER_ATTRIBUTE_ENABLE_DEVQ 0x00000080
#define PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS 0x00000100
#define PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST 0x00000200
#define PRINTER_ATTRIBUTE_WORK_OFFLINE 0x00000400
#define PRINTER_ATTRIBUTE_ENABLE_BIDI 0x00000800
#define PRINTER_ATTRIBUTE_RAW_ONLY 0x00001000
#define PRINTER_ATTRIBUTE_PUBLISHED 0x00002000

// Several status bits can be set at once, e.g. 0x401 is paused and printing, so compare with &
// rather than ==.
#define PRINTER_STATUS_PAUSED 0x00000001
#define PRINTER_STATUS_ERROR 0x00000002
#define PRINTER_STATUS_PENDING_DELETION 0x00000004
#define PRINTER_STATUS_OFFLINE 0x00000080
#define PRINTER_STATUS_PRINTING 0x00000400

// Command values for SetPrinterW are numbered 1 to 4 rather than being bits, so exactly one is
// passed per call.
#define PRINTER_CONTROL_PAUSE 1
#define PRINTER_CONTROL_RESUME 2
#define PRINTER_CONTROL_PURGE 3
#define PRINTER_CONTROL_SET_STATUS 4

// Job status.
#define JOB_STATUS_PAUSED 0x00000001
// JOB_INFO_1W.Status holds an OR of these single bits, e.g. JOB_STATUS_PRINTING |
// JOB_STATUS_PAPEROUT = 0x50.
#define JOB_STATUS_ERROR 0x00000002
#define JOB_STATUS_DELETING 0x00000004
#define JOB_STATUS_SPOOLING 0x00000008
#define JOB_STATUS_PRINTING 0x00000010
#define JOB_STATUS_OFFLINE 0x00000020
#define JOB_STATUS_PAPEROUT 0x00000040
#define JOB_STATUS_PRINTED 0x00000080
#define JOB_STATUS_DELETED 0x00000100
#define JOB_STATUS_BLOCKED_DEVQ 0x00000200
#define JOB_STATUS_USER_INTERVENTION 0x00000400
#define JOB_STATUS_RESTART 0x00000800
#define JOB_STATUS_COMPLETE 0x00001000

// Form flags (FORM_INFO_1W.Flags).
#define FORM_USER 0x00000000
// FORM_USER is 0, so Flags & FORM_USER is always 0; a user form is recognised by Flags ==
// FORM_USER, that is, neither of the other two bits set.
#define FORM_BUILTIN 0x00000001
#define FORM_PRINTER 0x00000002

#ifndef ERROR_SPL_NO_STARTDOC
// Defined here only when no earlier header supplies it; any other definition must keep the value
// 3003 for comparisons with the last error to match.
#define ERROR_SPL_NO_STARTDOC 3003L
#endif

// Passed to OpenPrinterW to choose the data type, the initial DEVMODE and the rights of the
// returned handle.
typedef struct _PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSW, *PPRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

// The Level argument of GetPrinterW, SetPrinterW and EnumPrintersW picks the struct: level 1, 2,
// 4, 8 or 9 matches the number in its name.
typedef struct _PRINTER_INFO_1W {
  DWORD Flags;
  LPWSTR pDescription;
  LPWSTR pName;
  LPWSTR pComment;
} PRINTER_INFO_1W, *PPRINTER_INFO_1W, *LPPRINTER_INFO_1W;

// The strings and DEVMODE this struct points to are returned in the caller's buffer after the
// struct itself, which is why pcbNeeded exceeds sizeof(PRINTER_INFO_2W).
typedef struct _PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  LPDEVMODEW pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  PVOID pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;

// Holds only the names and Attributes, a light level for listing many printers.
typedef struct _PRINTER_INFO_4W {
  LPWSTR pPrinterName;
  LPWSTR pServerName;
  DWORD Attributes;
} PRINTER_INFO_4W, *PPRINTER_INFO_4W, *LPPRINTER_INFO_4W;

// Global default DEVMODE of a printer.
typedef struct _PRINTER_INFO_8W {
  LPDEVMODEW pDevMode;
} PRINTER_INFO_8W, *PPRINTER_INFO_8W, *LPPRINTER_INFO_8W;

// Per-user default DEVMODE of a printer.
typedef struct _PRINTER_INFO_9W {
  LPDEVMODEW pDevMode;
} PRINTER_INFO_9W, *PPRINTER_INFO_9W, *LPPRINTER_INFO_9W;

typedef struct _DRIVER_INFO_1W {
  LPWSTR pName;
} DRIVER_INFO_1W, *PDRIVER_INFO_1W, *LPDRIVER_INFO_1W;

typedef struct _DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
} DRIVER_INFO_2W, *PDRIVER_INFO_2W, *LPDRIVER_INFO_2W;

// Level 3 repeats every field of level 2 in the same order and adds four more, so a level 3 struct
// can be read through a level 2 pointer; level 1 is not such a prefix.
typedef struct _DRIVER_INFO_3W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  LPWSTR pHelpFile;
  // A list of file names, each NUL-terminated, ended by an empty string.
  LPWSTR pDependentFiles;
  LPWSTR pMonitorName;
  LPWSTR pDefaultDataType;
} DRIVER_INFO_3W, *PDRIVER_INFO_3W, *LPDRIVER_INFO_3W;

typedef struct _FORM_INFO_1W {
  DWORD Flags;
  LPWSTR pName;
  // Size and ImageableArea are in thousandths of a millimetre, e.g. an A4 form is 210000 by
  // 297000.
  SIZEL Size;
  RECTL ImageableArea;
} FORM_INFO_1W, *PFORM_INFO_1W, *LPFORM_INFO_1W;

// Level 1 of StartDocPrinterW; pDatatype names the form of the bytes later given to WritePrinter.
typedef struct _DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
} DOC_INFO_1W, *PDOC_INFO_1W, *LPDOC_INFO_1W;

typedef struct _JOB_INFO_1W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pDatatype;
  LPWSTR pStatus;
  // Status is the JOB_STATUS_ bit set, and Position is the job's place in the printer's queue.
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD TotalPages;
  DWORD PagesPrinted;
  SYSTEMTIME Submitted;
} JOB_INFO_1W, *PJOB_INFO_1W, *LPJOB_INFO_1W;

XL_EXTERN_C_BEGIN
// Printers.
BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault);
BOOL WINAPI ClosePrinter(HANDLE hPrinter);
HANDLE WINAPI AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter);
BOOL WINAPI DeletePrinter(HANDLE hPrinter);
// Call once with cbBuf 0 to learn the size through pcbNeeded, then again with a buffer that large;
// the same pattern holds for each function here that takes cbBuf and pcbNeeded.
BOOL WINAPI
GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
// pcReturned gives the number of structs at the start of pPrinterEnum; their strings follow in the
// same buffer.
BOOL WINAPI EnumPrintersW(DWORD Flags,
                          LPWSTR Name,
                          DWORD Level,
                          LPBYTE pPrinterEnum,
                          DWORD cbBuf,
                          LPDWORD pcbNeeded,
                          LPDWORD pcReturned);
// pcchBuffer counts characters, terminator included, unlike the byte counts of the Get and Enum
// functions.
BOOL WINAPI GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer);
BOOL WINAPI SetDefaultPrinterW(LPCWSTR pszPrinter);

// Printer drivers.
BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo);
BOOL WINAPI DeletePrinterDriverW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName);
BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter,
                              LPWSTR pEnvironment,
                              DWORD Level,
                              LPBYTE pDriverInfo,
                              DWORD cbBuf,
                              LPDWORD pcbNeeded);
BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName,
                                       LPWSTR pEnvironment,
                                       DWORD Level,
                                       LPBYTE pDriverDirectory,
                                       DWORD cbBuf,
                                       LPDWORD pcbNeeded);

// Printer data (return the error code).
DWORD WINAPI GetPrinterDataW(HANDLE hPrinter,
                             LPWSTR pValueName,
                             LPDWORD pType,
                             LPBYTE pData,
                             DWORD nSize,
                             LPDWORD pcbNeeded);
// Type takes the REG_ value types of winreg.h, which this header does not include, so callers
// include it themselves.
DWORD WINAPI
SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData);
DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName);
// cbValueName is in bytes though pValueName is wide; enumerate by raising dwIndex from 0 until
// ERROR_NO_MORE_ITEMS.
DWORD WINAPI EnumPrinterDataW(HANDLE hPrinter,
                              DWORD dwIndex,
                              LPWSTR pValueName,
                              DWORD cbValueName,
                              LPDWORD pcbValueName,
                              LPDWORD pType,
                              LPBYTE pData,
                              DWORD cbData,
                              LPDWORD pcbData);
// The Ex forms add pKeyName, a key path under the printer's data, where the plain forms have no
// key argument.
DWORD WINAPI GetPrinterDataExW(HANDLE hPrinter,
                               LPCWSTR pKeyName,
                               LPCWSTR pValueName,
                               LPDWORD pType,
                               LPBYTE pData,
                               DWORD nSize,
                               LPDWORD pcbNeeded);
DWORD WINAPI SetPrinterDataExW(HANDLE hPrinter,
                               LPCWSTR pKeyName,
                               LPCWSTR pValueName,
                               DWORD Type,
                               LPBYTE pData,
                               DWORD cbData);
DWORD WINAPI DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName);

// Forms.
BOOL WINAPI AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm);
BOOL WINAPI DeleteFormW(HANDLE hPrinter, LPWSTR pFormName);
BOOL WINAPI GetFormW(HANDLE hPrinter,
                     LPWSTR pFormName,
                     DWORD Level,
                     LPBYTE pForm,
                     DWORD cbBuf,
                     LPDWORD pcbNeeded);
BOOL WINAPI SetFormW(HANDLE hPrinter, LPWSTR pFormName, DWORD Level, LPBYTE pForm);
BOOL WINAPI EnumFormsW(HANDLE hPrinter,
                       DWORD Level,
                       LPBYTE pForm,
                       DWORD cbBuf,
                       LPDWORD pcbNeeded,
                       LPDWORD pcReturned);

// Jobs.
DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
// A job runs StartDocPrinterW, then for each page StartPagePrinter, WritePrinter calls and
// EndPagePrinter, then EndDocPrinter; StartDocPrinterW returns the job id as a DWORD, 0 on
// failure, not the BOOL of the rest.
BOOL WINAPI StartPagePrinter(HANDLE hPrinter);
// pcWritten may come back smaller than cbBuf, so a caller loops over the remaining bytes.
BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL WINAPI EndPagePrinter(HANDLE hPrinter);
BOOL WINAPI EndDocPrinter(HANDLE hPrinter);
// Ends a job begun with StartDocPrinterW in place of EndDocPrinter, discarding it.
BOOL WINAPI AbortPrinter(HANDLE hPrinter);
BOOL WINAPI
GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded);
// FirstJob is a zero-based queue position and NoJobs the most structs to return, so FirstJob 0
// with NoJobs 10 lists at most the first ten jobs.
BOOL WINAPI EnumJobsW(HANDLE hPrinter,
                      DWORD FirstJob,
                      DWORD NoJobs,
                      DWORD Level,
                      LPBYTE pJob,
                      DWORD cbBuf,
                      LPDWORD pcbNeeded,
                      LPDWORD pcReturned);
XL_EXTERN_C_END

#ifdef UNICODE
typedef PRINTER_DEFAULTSW PRINTER_DEFAULTS;
typedef PPRINTER_DEFAULTSW PPRINTER_DEFAULTS;
typedef LPPRINTER_DEFAULTSW LPPRINTER_DEFAULTS;
typedef PRINTER_INFO_1W PRINTER_INFO_1;
typedef PPRINTER_INFO_1W PPRINTER_INFO_1;
typedef PRINTER_INFO_2W PRINTER_INFO_2;
typedef PPRINTER_INFO_2W PPRINTER_INFO_2;
typedef PRINTER_INFO_4W PRINTER_INFO_4;
typedef PPRINTER_INFO_4W PPRINTER_INFO_4;
typedef PRINTER_INFO_8W PRINTER_INFO_8;
typedef PPRINTER_INFO_8W PPRINTER_INFO_8;
typedef PRINTER_INFO_9W PRINTER_INFO_9;
typedef PPRINTER_INFO_9W PPRINTER_INFO_9;
typedef DRIVER_INFO_1W DRIVER_INFO_1;
typedef DRIVER_INFO_2W DRIVER_INFO_2;
typedef PDRIVER_INFO_2W PDRIVER_INFO_2;
typedef DRIVER_INFO_3W DRIVER_INFO_3;
typedef PDRIVER_INFO_3W PDRIVER_INFO_3;
typedef FORM_INFO_1W FORM_INFO_1;
typedef PFORM_INFO_1W PFORM_INFO_1;
typedef DOC_INFO_1W DOC_INFO_1;
typedef PDOC_INFO_1W PDOC_INFO_1;
typedef JOB_INFO_1W JOB_INFO_1;
typedef PJOB_INFO_1W PJOB_INFO_1;
// Only the W forms get generic names, and only under UNICODE; ClosePrinter, DeletePrinter and the
// page and write calls have no character-set suffix and need none.
#define OpenPrinter OpenPrinterW
#define AddPrinter AddPrinterW
#define GetPrinter GetPrinterW
#define SetPrinter SetPrinterW
#define EnumPrinters EnumPrintersW
#define GetDefaultPrinter GetDefaultPrinterW
#define SetDefaultPrinter SetDefaultPrinterW
#define AddPrinterDriver AddPrinterDriverW
#define DeletePrinterDriver DeletePrinterDriverW
#define GetPrinterDriver GetPrinterDriverW
#define GetPrinterDriverDirectory GetPrinterDriverDirectoryW
#define GetPrinterData GetPrinterDataW
#define SetPrinterData SetPrinterDataW
#define DeletePrinterData DeletePrinterDataW
#define EnumPrinterData EnumPrinterDataW
#define GetPrinterDataEx GetPrinterDataExW
#define SetPrinterDataEx SetPrinterDataExW
#define DeletePrinterDataEx DeletePrinterDataExW
#define AddForm AddFormW
#define DeleteForm DeleteFormW
#define GetForm GetFormW
#define SetForm SetFormW
#define EnumForms EnumFormsW
#define StartDocPrinter StartDocPrinterW
#define GetJob GetJobW
#define EnumJobs EnumJobsW
#endif
