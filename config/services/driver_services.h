// xlconfig's services to the spooler and to applications that need no user
// interface: device capabilities, the print-ability query, DEVMODE sizes,
// conversions and merges. Each entry point is exported by name with the
// platform's printer-interface signature.
#pragma once

#include <windows.h>
#include <winspool.h>

// Device capability indices (DeviceCapabilities); the platform's headers
// define them with <windows.h> on Windows.
#ifndef DC_FIELDS
#define DC_FIELDS 1
#define DC_PAPERS 2
#define DC_PAPERSIZE 3
#define DC_MINEXTENT 4
#define DC_MAXEXTENT 5
#define DC_BINS 6
#define DC_DUPLEX 7
#define DC_SIZE 8
#define DC_EXTRA 9
#define DC_VERSION 10
#define DC_DRIVER 11
#define DC_BINNAMES 12
#define DC_ENUMRESOLUTIONS 13
#define DC_FILEDEPENDENCIES 14
#define DC_TRUETYPE 15
#define DC_PAPERNAMES 16
#define DC_ORIENTATION 17
#define DC_COPIES 18
#define DC_BINADJUST 19
#define DC_EMF_COMPLIANT 20
#define DC_DATATYPE_PRODUCED 21
#define DC_COLLATE 22
#define DC_MANUFACTURER 23
#define DC_MODEL 24
#define DC_PERSONALITY 25
#define DC_PRINTRATE 26
#define DC_PRINTRATEUNIT 27
#define DC_PRINTERMEM 28
#define DC_MEDIAREADY 29
#define DC_STAPLE 30
#define DC_PRINTRATEPPM 31
#define DC_COLORDEVICE 32
#define DC_NUP 33
#endif
#ifndef DCTT_DOWNLOAD
#define DCTT_BITMAP 0x0000001L
#define DCTT_DOWNLOAD 0x0000002L
#define DCTT_SUBDEV 0x0000004L
#define DCTT_DOWNLOAD_OUTLINE 0x0000008L
#endif
#ifndef DCBA_FACEDOWNCENTER
#define DCBA_FACEDOWNCENTER 0x0101
#endif
#ifndef PRINTRATEUNIT_PPM
#define PRINTRATEUNIT_PPM 1
#endif

// DrvConvertDevMode modes.
#ifndef CDM_CONVERT
#define CDM_CONVERT 0x01
#define CDM_CONVERT351 0x02
#define CDM_DRIVER_DEFAULT 0x04
#endif

// The spooler's print-ability query record (level 1).
typedef struct _XL_DEVQUERYPRINT_INFO {
  WORD cbSize;
  WORD Level;
  HANDLE hPrinter;
  DEVMODEW* pDevMode;
  LPWSTR pszErrorStr;
  DWORD cchErrorStr;
  DWORD cchNeeded;
} XL_DEVQUERYPRINT_INFO;

extern "C" {
DWORD WINAPI DrvDeviceCapabilities(HANDLE hPrinter,
                                   PWSTR pDeviceName,
                                   WORD iDevCap,
                                   VOID* pvOutput,
                                   DEVMODEW* pDevMode);
BOOL WINAPI DevQueryPrintEx(XL_DEVQUERYPRINT_INFO* pDQPInfo);
LONG WINAPI DrvDocumentProperties(HWND hWnd,
                                  HANDLE hPrinter,
                                  PWSTR pDeviceName,
                                  DEVMODEW* pdmOutput,
                                  DEVMODEW* pdmInput,
                                  DWORD fMode);
LONG WINAPI DrvAdvancedDocumentProperties(HWND hWnd,
                                          HANDLE hPrinter,
                                          PWSTR pDeviceName,
                                          DEVMODEW* pdmOutput,
                                          DEVMODEW* pdmInput);
BOOL WINAPI DrvConvertDevMode(LPWSTR pPrinterName,
                              DEVMODEW* pdmIn,
                              DEVMODEW* pdmOut,
                              LONG* pcbNeeded,
                              DWORD fMode);
}
