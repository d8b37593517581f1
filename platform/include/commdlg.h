// The common dialogs: opening and saving files, choosing a colour and a font.
#pragma once

#include "windef.h"
#include "wingdi.h"
#include "winuser.h"

// A hook procedure returns nonzero to keep the dialog's default processing from handling the
// message, or zero to let it.
typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);
typedef UINT_PTR(CALLBACK* LPCCHOOKPROC)(HWND, UINT, WPARAM, LPARAM);
typedef UINT_PTR(CALLBACK* LPCFHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

// lStructSize must be set to sizeof(OPENFILENAMEW) before the call.
typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  // The filter is made of pairs, a display string then a pattern, each ending in a zero, with an
  // extra zero after the last pair.
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  // lpstrFile supplies the initial name and receives the chosen path. nMaxFile counts characters,
  // including the terminating zero.
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  // These are character offsets into lpstrFile: one to the file name and one to its extension.
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
} OPENFILENAMEW, *LPOPENFILENAMEW;

#define OFN_READONLY 0x1
#define OFN_OVERWRITEPROMPT 0x2
#define OFN_HIDEREADONLY 0x4
#define OFN_NOCHANGEDIR 0x8
#define OFN_SHOWHELP 0x10
#define OFN_ENABLEHOOK 0x20
#define OFN_ENABLETEMPLATE 0x40
#define OFN_NOVALIDATE 0x100
// With OFN_EXPLORER, a multiple selection comes back as the folder followed by each name, each
// ending in a zero, with an extra zero after the last.
#define OFN_ALLOWMULTISELECT 0x200
#define OFN_EXTENSIONDIFFERENT 0x400
#define OFN_PATHMUSTEXIST 0x800
#define OFN_FILEMUSTEXIST 0x1000
#define OFN_CREATEPROMPT 0x2000
#define OFN_NOREADONLYRETURN 0x8000
#define OFN_EXPLORER 0x80000
#define OFN_LONGNAMES 0x200000

typedef struct tagCHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;
  // Points to an array of 16 custom colours that the dialog reads and updates.
  COLORREF* lpCustColors;
  DWORD Flags;
  LPARAM lCustData;
  LPCCHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
} CHOOSECOLORW, *LPCHOOSECOLORW;

// With CC_RGBINIT, rgbResult also supplies the colour first selected.
#define CC_RGBINIT 0x1
#define CC_FULLOPEN 0x2
#define CC_PREVENTFULLOPEN 0x4
#define CC_SHOWHELP 0x8
#define CC_ENABLEHOOK 0x10
#define CC_SOLIDCOLOR 0x80
#define CC_ANYCOLOR 0x100

typedef struct tagCHOOSEFONTW {
  DWORD lStructSize;
  HWND hwndOwner;
  HDC hDC;
  LPLOGFONTW lpLogFont;
  // iPointSize is in tenths of a point.
  INT iPointSize;
  DWORD Flags;
  COLORREF rgbColors;
  LPARAM lCustData;
  LPCFHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  HINSTANCE hInstance;
  LPWSTR lpszStyle;
  WORD nFontType;
  // Pads after the WORD nFontType so that nSizeMin starts on a four-byte boundary.
  WORD ___MISSING_ALIGNMENT__;
  INT nSizeMin;
  INT nSizeMax;
} CHOOSEFONTW, *LPCHOOSEFONTW;

#define CF_SCREENFONTS 0x1
#define CF_PRINTERFONTS 0x2
#define CF_BOTH (CF_SCREENFONTS | CF_PRINTERFONTS)
#define CF_SHOWHELP 0x4L
#define CF_ENABLEHOOK 0x8L
#define CF_INITTOLOGFONTSTRUCT 0x40L
#define CF_EFFECTS 0x100L
// nSizeMin and nSizeMax are honoured only when CF_LIMITSIZE is set.
#define CF_LIMITSIZE 0x2000L
#define CF_FIXEDPITCHONLY 0x4000L
#define CF_FORCEFONTEXIST 0x10000L
#define CF_SCALABLEONLY 0x20000L
#define CF_TTONLY 0x40000L
#define CF_NOVERTFONTS 0x1000000L
#define BOLD_FONTTYPE 0x0100
#define ITALIC_FONTTYPE 0x0200
#define REGULAR_FONTTYPE 0x0400
#define SCREEN_FONTTYPE 0x2000
#define PRINTER_FONTTYPE 0x4000

// CommDlgExtendedError codes.
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define CDERR_NOTEMPLATE 0x0003
#define CDERR_DIALOGFAILURE 0xFFFF
#define FNERR_BUFFERTOOSMALL 0x3003
#define CFERR_NOFONTS 0x2001

XL_EXTERN_C_BEGIN
BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW lpofn);
BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW lpofn);
BOOL WINAPI ChooseColorW(LPCHOOSECOLORW lpcc);
BOOL WINAPI ChooseFontW(LPCHOOSEFONTW lpcf);
// After a dialog returns FALSE, this tells a failure from a cancel: 0 means the user cancelled,
// and otherwise the value is one of the codes above.
DWORD WINAPI CommDlgExtendedError(void);
XL_EXTERN_C_END

#define GetOpenFileName GetOpenFileNameW
#define GetSaveFileName GetSaveFileNameW
#define ChooseColor ChooseColorW
#define ChooseFont ChooseFontW
