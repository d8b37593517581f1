// The graphics engine's driver interface: the objects the engine hands to a
// printer graphics driver, the driver's entry points and the engine callbacks
// (Eng*, *OBJ_*). Names, fields and values are the platform's. Blocks the
// driver fills for the engine (GDIINFO, DEVINFO) keep the 32-bit platform's
// layout up to their first pointer-sized field.
#pragma once

#include "windef.h"
#include "wingdi.h"

XL_EXTERN_C_BEGIN
// Modules for the graphics engine's drivers: a module loaded for its resources
// (no entry point is called), a resource of it by number, and its release.
HANDLE WINAPI EngLoadModule(LPWSTR pwsz);
// iName and iType are resource numbers, not strings; *pulSize receives the resource's size in
// bytes and the returned pointer addresses its data inside the module h.
PVOID WINAPI EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize);
VOID WINAPI EngFreeModule(HANDLE h);
XL_EXTERN_C_END

// --- Base types ---------------------------------------------------------

typedef CHAR* PCHAR;
// FLONG holds bit flags; ROP4 and MIX pack a foreground code in the low byte and a background code
// in the next byte.
typedef ULONG FLONG;
typedef ULONG ROP4;
typedef ULONG MIX;
typedef ULONG HGLYPH;
// FIX is 28.4 fixed point: 16 is one device unit, so 40 stands for 2.5 and -8 for -0.5.
typedef LONG FIX;
typedef FLOAT FLOATL;
// A generic entry-point type; each DRVFN.pfn is cast to the real signature of the function its
// iFunc names.
typedef LONG_PTR(APIENTRY* PFN)();

DECLARE_HANDLE(HBM);
DECLARE_HANDLE(HDEV);
DECLARE_HANDLE(HSURF);
DECLARE_HANDLE(DHSURF);
// DHPDEV is the value DrvEnablePDEV returns and the other Drv entry points take back.
DECLARE_HANDLE(DHPDEV);
DECLARE_HANDLE(HDRVOBJ);

// Points and rectangles in FIX units, as path points and PATHOBJ_vGetBounds use them.
typedef struct _POINTFIX {
  FIX x;
  FIX y;
} POINTFIX, *PPOINTFIX;
typedef struct _RECTFX {
  FIX xLeft;
  FIX yTop;
  FIX xRight;
  FIX yBottom;
} RECTFX, *PRECTFX;
// LINEATTRS reads e for geometric lines (LA_GEOMETRIC) and l for cosmetic ones; the union only
// reinterprets the same 4 bytes.
typedef union _FLOAT_LONG {
  FLOATL e;
  LONG l;
} FLOAT_LONG, *PFLOAT_LONG;
// A point (x, y) maps to (x × eM11 + y × eM21 + eDx, x × eM12 + y × eM22 + eDy).
typedef struct _XFORML {
  FLOATL eM11;
  FLOATL eM12;
  FLOATL eM21;
  FLOATL eM22;
  FLOATL eDx;
  FLOATL eDy;
} XFORML, *PXFORML;

// --- Driver enabling ----------------------------------------------------

typedef struct _DRVFN {
  // iFunc is one of the INDEX_Drv values and pfn the driver's function for it.
  ULONG iFunc;
  PFN pfn;
} DRVFN, *PDRVFN;

// DrvEnableDriver fills this: c entries at pdrvfn and the DDI version the driver was built for; an
// entry point not listed is one the driver does not provide.
typedef struct _DRVENABLEDATA {
  ULONG iDriverVersion;
  ULONG c;
  DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;

// The major DDI version sits in the high word and the minor in the low: 0x00030100 has high word 3
// and low word 0x100, and 0x00030101 adds one to the low word.
#define DDI_DRIVER_VERSION_NT4 0x00020000
#define DDI_DRIVER_VERSION_SP3 0x00020003
#define DDI_DRIVER_VERSION_NT5 0x00030000
#define DDI_DRIVER_VERSION_NT5_01 0x00030100
#define DDI_DRIVER_VERSION_NT5_01_SP1 0x00030101

// dwMode of DrvQueryDriverInfo, asking whether the driver runs in user mode.
#define DRVQUERY_USERMODE 1

#define DDI_ERROR 0xFFFFFFFF

// Indices are not contiguous (6 and 8 to 11 are absent here), so a driver's table is matched by
// iFunc value, not by position.
#define INDEX_DrvEnablePDEV 0L
#define INDEX_DrvCompletePDEV 1L
#define INDEX_DrvDisablePDEV 2L
#define INDEX_DrvEnableSurface 3L
#define INDEX_DrvDisableSurface 4L
#define INDEX_DrvAssertMode 5L
#define INDEX_DrvResetPDEV 7L
#define INDEX_DrvRealizeBrush 12L
#define INDEX_DrvDitherColor 13L
#define INDEX_DrvStrokePath 14L
#define INDEX_DrvFillPath 15L
#define INDEX_DrvStrokeAndFillPath 16L
#define INDEX_DrvPaint 17L
#define INDEX_DrvBitBlt 18L
#define INDEX_DrvCopyBits 19L
#define INDEX_DrvStretchBlt 20L
#define INDEX_DrvSetPalette 22L
#define INDEX_DrvTextOut 23L
#define INDEX_DrvEscape 24L
#define INDEX_DrvDrawEscape 25L
#define INDEX_DrvQueryFont 26L
#define INDEX_DrvQueryFontTree 27L
#define INDEX_DrvQueryFontData 28L
#define INDEX_DrvLineTo 31L
#define INDEX_DrvSendPage 32L
#define INDEX_DrvStartPage 33L
#define INDEX_DrvEndDoc 34L
#define INDEX_DrvStartDoc 35L
#define INDEX_DrvGetGlyphMode 37L
#define INDEX_DrvDestroyFont 43L
#define INDEX_DrvQueryFontCaps 44L
#define INDEX_DrvQueryFontFile 51L
#define INDEX_DrvQueryAdvanceWidths 53L
#define INDEX_DrvStartBanding 57L
#define INDEX_DrvNextBand 58L
#define INDEX_DrvStretchBltROP 69L

// --- Device capability blocks ------------------------------------------

typedef struct _CIECHROMA {
  // A primary's chromaticity x, y and its luminance Y.
  LONG x;
  LONG y;
  LONG Y;
} CIECHROMA;

typedef struct _COLORINFO {
  CIECHROMA Red;
  CIECHROMA Green;
  CIECHROMA Blue;
  CIECHROMA Cyan;
  CIECHROMA Magenta;
  CIECHROMA Yellow;
  CIECHROMA AlignmentWhite;
  // Gamma of each primary, then how much of one dye appears in another, e.g. MagentaInCyanDye is
  // the magenta impurity of the cyan dye.
  LONG RedGamma;
  LONG GreenGamma;
  LONG BlueGamma;
  LONG MagentaInCyanDye;
  LONG YellowInCyanDye;
  LONG CyanInMagentaDye;
  LONG YellowInMagentaDye;
  LONG CyanInYellowDye;
  LONG MagentaInYellowDye;
} COLORINFO, *PCOLORINFO;

// The device halftone description a printer's property sheet keeps for the
// printer (pattern size, device pels and colour information).
typedef struct _DEVHTINFO {
  // Uses the HT_FLAG_ bits, an HT_PATSIZE_ index and device pels per inch, the same values GDIINFO
  // holds in flHTFlags, ulHTPatternSize, ulDevicePelsDPI and ciDevice.
  DWORD HTFlags;
  DWORD HTPatternSize;
  DWORD DevPelsDPI;
  COLORINFO ColorInfo;
} DEVHTINFO, *PDEVHTINFO;

// The layout of the pdevcaps buffer DrvEnablePDEV fills, cjCaps bytes long.
typedef struct _GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;
  ULONG ulVertSize;
  ULONG ulHorzRes;
  ULONG ulVertRes;
  // Colour depth is cBitsPixel bits in each of cPlanes planes.
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  ULONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  // ptlPhysOffset is the printable area's offset from the paper's corner and szlPhysSize the whole
  // paper, both in device pixels.
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
  ULONG xPanningAlignment;
  ULONG yPanningAlignment;
  ULONG cxHTPat;
  ULONG cyHTPat;
  // The first pointer-sized field: from here on the 32-bit and 64-bit layouts differ.
  LPBYTE pHTPatA;
  LPBYTE pHTPatB;
  LPBYTE pHTPatC;
  ULONG flShadeBlend;
  ULONG ulPhysicalPixelCharacteristics;
  ULONG ulPhysicalPixelGamma;
} GDIINFO, *PGDIINFO;

// The layout of the pdi buffer DrvEnablePDEV fills, cjDevInfo bytes long; hpalDefault is a palette
// from EngCreatePalette.
typedef struct _DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
  FLONG flGraphicsCaps2;
} DEVINFO, *PDEVINFO;

#ifdef __cplusplus
// Offsets follow from the fields: COLORINFO is 7 × 12 + 9 × 4 = 120 bytes; ciDevice follows 22
// four-byte fields (88), a POINTL and a SIZEL (16) and ulNumPalReg (4), so 108; DEVINFO's three
// 92-byte LOGFONTWs after one FLONG put cFonts at 4 + 276 = 280.
static_assert(sizeof(COLORINFO) == 120);
static_assert(sizeof(DEVHTINFO) == 132);
static_assert(offsetof(DEVHTINFO, ColorInfo) == 12);
static_assert(offsetof(GDIINFO, ciDevice) == 108);
static_assert(offsetof(GDIINFO, ulDevicePelsDPI) == 228);
static_assert(offsetof(GDIINFO, flHTFlags) == 244);
// flHTFlags at 244 is followed by eight ULONGs, so pHTPatA lands at 248 + 32 = 280.
static_assert(offsetof(GDIINFO, pHTPatA) == 280);
static_assert(offsetof(DEVINFO, lfDefaultFont) == 4);
static_assert(offsetof(DEVINFO, cFonts) == 280);
static_assert(offsetof(DEVINFO, cxDither) == 288);
static_assert(offsetof(DEVINFO, cyDither) == 290);
// On 32-bit, GDIINFO ends with three 4-byte pointers and three ULONGs (280 + 24 = 304) and DEVINFO
// with a 4-byte palette handle and flGraphicsCaps2 (292 + 8 = 300).
static_assert(sizeof(void*) != 4 || (sizeof(GDIINFO) == 304 && sizeof(DEVINFO) == 300));
#endif

// A value for GDIINFO.ulVersion.
#define GDI_DRIVER_VERSION 0x4000

// DEVINFO.flGraphicsCaps
#define GCAPS_BEZIERS 0x00000001
#define GCAPS_GEOMETRICWIDE 0x00000002
#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
// GCAPS_HALFTONE lets the engine halftone for the device; GCAPS_COLOR_DITHER and GCAPS_MONO_DITHER
// make it ask DrvDitherColor.
#define GCAPS_HALFTONE 0x00000010
#define GCAPS_COLOR_DITHER 0x00000020
#define GCAPS_HORIZSTRIKE 0x00000040
#define GCAPS_VERTSTRIKE 0x00000080
#define GCAPS_OPAQUERECT 0x00000100
#define GCAPS_VECTORFONT 0x00000200
#define GCAPS_MONO_DITHER 0x00000400
#define GCAPS_ASYNCCHANGE 0x00000800
#define GCAPS_ASYNCMOVE 0x00001000
#define GCAPS_DONTJOURNAL 0x00002000
#define GCAPS_DIRECTDRAW 0x00004000
#define GCAPS_ARBRUSHOPAQUE 0x00008000
#define GCAPS_PANNING 0x00010000
#define GCAPS_HIGHRESTEXT 0x00040000
#define GCAPS_PALMANAGED 0x00080000
#define GCAPS_DITHERONREALIZE 0x00200000
#define GCAPS_NO64BITMEMACCESS 0x00400000
#define GCAPS_FORCEDITHER 0x00800000
#define GCAPS_GRAY16 0x01000000
#define GCAPS_ICM 0x02000000
#define GCAPS_CMYKCOLOR 0x04000000
#define GCAPS_LAYERED 0x08000000
#define GCAPS_ARBRUSHTEXT 0x10000000
#define GCAPS_SCREENPRECISION 0x20000000
#define GCAPS_FONT_RASTERIZER 0x40000000
#define GCAPS_NUP 0x80000000

// GDIINFO.ulPrimaryOrder
#define PRIMARY_ORDER_ABC 0
// The order of the device's three primaries in a pixel: each of the six permutations has its own
// value.
#define PRIMARY_ORDER_ACB 1
#define PRIMARY_ORDER_BAC 2
#define PRIMARY_ORDER_BCA 3
#define PRIMARY_ORDER_CBA 4
#define PRIMARY_ORDER_CAB 5

// GDIINFO.ulHTPatternSize
#define HT_PATSIZE_2x2 0
// An n × n pattern has index n - 2 and its _M variant n - 1: 8x8 is 6 and 8x8_M is 7; the default
// is the supercell _M, 17, and 18 is the largest index.
#define HT_PATSIZE_2x2_M 1
#define HT_PATSIZE_4x4 2
#define HT_PATSIZE_4x4_M 3
#define HT_PATSIZE_6x6 4
#define HT_PATSIZE_6x6_M 5
#define HT_PATSIZE_8x8 6
#define HT_PATSIZE_8x8_M 7
#define HT_PATSIZE_10x10 8
#define HT_PATSIZE_10x10_M 9
#define HT_PATSIZE_12x12 10
#define HT_PATSIZE_12x12_M 11
#define HT_PATSIZE_14x14 12
#define HT_PATSIZE_14x14_M 13
#define HT_PATSIZE_16x16 14
#define HT_PATSIZE_16x16_M 15
#define HT_PATSIZE_SUPERCELL 16
#define HT_PATSIZE_SUPERCELL_M 17
#define HT_PATSIZE_USER 18
#define HT_PATSIZE_MAX_INDEX HT_PATSIZE_USER
#define HT_PATSIZE_DEFAULT HT_PATSIZE_SUPERCELL_M

// GDIINFO.ulHTOutputFormat
#define HT_FORMAT_1BPP 0
// No output format uses the value 1.
#define HT_FORMAT_4BPP 2
#define HT_FORMAT_4BPP_IRGB 3
#define HT_FORMAT_8BPP 4
#define HT_FORMAT_16BPP 5
#define HT_FORMAT_24BPP 6
#define HT_FORMAT_32BPP 7

// GDIINFO.flHTFlags
#define HT_FLAG_SQUARE_DEVICE_PEL 0x00000001
#define HT_FLAG_HAS_BLACK_DYE 0x00000002
#define HT_FLAG_ADDITIVE_PRIMS 0x00000004
#define HT_FLAG_USE_8BPP_BITMASK 0x00000008
#define HT_FLAG_INK_HIGH_ABSORPTION 0x00000010
// INK_ABSORPTION_INDICES is a two-bit field (0x20 and 0x40), not a single flag.
#define HT_FLAG_INK_ABSORPTION_INDICES 0x00000060
#define HT_FLAG_DO_DEVCLR_XFORM 0x00000080
#define HT_FLAG_OUTPUT_CMY 0x00000100
#define HT_FLAG_PRINT_DRAFT_MODE 0x00000200
#define HT_FLAG_INVERT_8BPP_BITMASK_IDX 0x00000400

// --- Surfaces -----------------------------------------------------------

typedef struct _SURFOBJ {
  // dhsurf is the driver's identifier and hsurf the engine's for the same surface; dhpdev and hdev
  // tie it to its device.
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  // cjBits is the size of the bits at pvBits; pvScan0 is the first scan line and lDelta the signed
  // step to the next, negative for bottom-up bitmaps: a 100-pixel 24bpp bottom-up row takes 300
  // bytes, so lDelta is -300 and pvScan0 = pvBits + 300 × (height - 1).
  ULONG cjBits;
  PVOID pvBits;
  PVOID pvScan0;
  LONG lDelta;
  // iUniq changes when the surface's content changes; iBitmapFormat is a BMF_ format, iType an
  // STYPE_ value and fjBitmap BMF_ flags.
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
} SURFOBJ;

// SURFOBJ.iBitmapFormat and EngCreateBitmap formats
#define BMF_1BPP 1L
// Formats 1 to 6 are 1, 4, 8, 16, 24 and 32 bits a pixel; 7 and 8 are run-length compressed, 9 and
// 10 JPEG and PNG images passed through.
#define BMF_4BPP 2L
#define BMF_8BPP 3L
#define BMF_16BPP 4L
#define BMF_24BPP 5L
#define BMF_32BPP 6L
#define BMF_4RLE 7L
#define BMF_8RLE 8L
#define BMF_JPEG 9L
#define BMF_PNG 10L

// SURFOBJ.fjBitmap and EngCreateBitmap flags
#define BMF_TOPDOWN 0x0001
// BMF_NOZEROINIT leaves new bits uncleared; BMF_TOPDOWN makes the first row the top one, giving a
// positive lDelta.
#define BMF_NOZEROINIT 0x0002
#define BMF_DONTCACHE 0x0004
#define BMF_USERMEM 0x0008
#define BMF_KMSECTION 0x0010
#define BMF_NOTSYSMEM 0x0020
#define BMF_WINDOW_BLT 0x0040
#define BMF_UMPDMEM 0x0080

// SURFOBJ.iType
#define STYPE_BITMAP 0L
// STYPE_BITMAP surfaces the engine can draw on itself; STYPE_DEVICE and STYPE_DEVBITMAP ones are
// managed by the driver.
#define STYPE_DEVICE 1L
#define STYPE_DEVBITMAP 3L

// EngAssociateSurface hooks
#define HOOK_BITBLT 0x00000001
// Each bit in EngAssociateSurface's flHooks says the driver handles that call for the surface
// itself; HOOK_FLAGS is the OR of every bit here except HOOK_MOVEPANNING (0x800) and
// HOOK_SYNCHRONIZEACCESS (0x4000): 0x3FDFF - 0x4800 = 0x3B5FF.
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_PLGBLT 0x00000004
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_LINETO 0x00000100
#define HOOK_COPYBITS 0x00000400
#define HOOK_MOVEPANNING 0x00000800
#define HOOK_SYNCHRONIZE 0x00001000
#define HOOK_STRETCHBLTROP 0x00002000
#define HOOK_SYNCHRONIZEACCESS 0x00004000
#define HOOK_TRANSPARENTBLT 0x00008000
#define HOOK_ALPHABLEND 0x00010000
#define HOOK_GRADIENTFILL 0x00020000
#define HOOK_FLAGS 0x0003b5ff

// EngCreatePalette modes
#define PAL_INDEXED 0x00000001
// PAL_INDEXED takes cColors entries from pulColors; PAL_BITFIELDS takes the masks flRed, flGreen
// and flBlue, e.g. 0xF800, 0x07E0 and 0x001F for 5-6-5 pixels.
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008
#define PAL_CMYK 0x00000010

// --- Clipping -----------------------------------------------------------

typedef struct _CLIPOBJ {
  // DC_TRIVIAL means nothing needs clipping, DC_RECT that rclBounds is the one clip rectangle, and
  // DC_COMPLEX that the rectangles come from CLIPOBJ_cEnumStart and CLIPOBJ_bEnum.
  ULONG iUniq;
  RECTL rclBounds;
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
} CLIPOBJ;

// The buffer CLIPOBJ_bEnum fills: a 4-byte count c, then c 16-byte RECTLs, arcl[1] standing for
// the run; room for 8 rectangles takes 4 + 8 × 16 = 132 bytes.
typedef struct _ENUMRECTS {
  ULONG c;
  RECTL arcl[1];
} ENUMRECTS;

// CLIPOBJ.iDComplexity
#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3
// CLIPOBJ.iFComplexity
#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3
// CLIPOBJ.iMode
#define TC_RECTANGLES 0
#define TC_PATHOBJ 2
// CLIPOBJ.fjOptions
#define OC_BANK_CLIP 1
// CLIPOBJ_cEnumStart types and directions
#define CT_RECTANGLES 0L
// Bit 0 of a direction means leftwards and bit 1 upwards, so CD_LEFTDOWN equals CD_LEFTWARDS and
// CD_LEFTUP (3) combines both; CD_ANY (4) leaves the order open.
#define CD_RIGHTDOWN 0x00000000
#define CD_LEFTDOWN 0x00000001
#define CD_LEFTWARDS 0x00000001
#define CD_RIGHTUP 0x00000002
#define CD_UPWARDS 0x00000002
#define CD_LEFTUP 0x00000003
#define CD_ANY 0x00000004

// --- Colour translation, brushes ------------------------------------------

typedef struct _XLATEOBJ {
  // XO_TRIVIAL means colour indices pass unchanged; with XO_TABLE pulXlate holds cEntries
  // translated indices; otherwise XLATEOBJ_iXlate translates one colour at a time. iSrcType and
  // iDstType are PAL_ types.
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType;
  USHORT iDstType;
  ULONG cEntries;
  ULONG* pulXlate;
} XLATEOBJ;

// XLATEOBJ.flXlate
#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002
#define XO_TO_MONO 0x00000004
#define XO_FROM_CMYK 0x00000008
#define XO_DEVICE_ICM 0x00000010
#define XO_HOST_ICM 0x00000020
// XLATEOBJ_cGetPalette
#define XO_SRCPALETTE 1
#define XO_DESTPALETTE 2
#define XO_DESTDCPALETTE 3
#define XO_SRCBITFIELDS 4
#define XO_DESTBITFIELDS 5

typedef struct _BRUSHOBJ {
  // iSolidColor is the device colour of a solid brush; for other brushes the driver's realisation
  // is reached through BRUSHOBJ_pvGetRbrush, which keeps it in pvRbrush.
  ULONG iSolidColor;
  PVOID pvRbrush;
  FLONG flColorType;
} BRUSHOBJ;

// BRUSHOBJ.flColorType
#define BR_DEVICE_ICM 0x01
// flColorType flags; BR_CMYKCOLOR means the colour is a CMYK value.
#define BR_HOST_ICM 0x02
#define BR_CMYKCOLOR 0x04
#define BR_ORIGCOLOR 0x08

// DrvRealizeBrush iHatch values beyond the hatch styles
#define RB_DITHERCOLOR 0x80000000L
// DrvRealizeBrush iHatch values below this are the hatch styles
#define HS_DDI_MAX 6

// DrvDitherColor modes and answers
#define DM_DEFAULT 0x00000001
// DrvDitherColor's iMode, and its answer: DCR_SOLID uses the colour as it is, DCR_DRIVER means the
// driver filled the pattern in pul, DCR_HALFTONE leaves it to the engine's halftoning.
#define DM_MONOCHROME 0x00000002
#define DCR_SOLID 0
#define DCR_DRIVER 1
#define DCR_HALFTONE 2

// --- Paths, lines, transforms ---------------------------------------------

typedef struct _PATHOBJ {
  // fl holds PO_ flags and cCurves the number of lines and curves; the points come from
  // PATHOBJ_vEnumStart, then PATHOBJ_bEnum.
  FLONG fl;
  ULONG cCurves;
} PATHOBJ;

// One record of PATHOBJ_bEnum: count points at pptfx in FIX units, with PD_ flags saying where
// subpaths begin, end or close and whether they are Béziers.
typedef struct _PATHDATA {
  FLONG flags;
  ULONG count;
  POINTFIX* pptfx;
} PATHDATA, *PPATHDATA;

#define PO_BEZIERS 0x00000001
#define PO_ELLIPSE 0x00000002
#define PO_ALL_INTEGERS 0x00000004
#define PO_ENUM_AS_INTEGERS 0x00000008
#define PD_BEGINSUBPATH 0x00000001
#define PD_ENDSUBPATH 0x00000002
#define PD_RESETSTYLE 0x00000004
#define PD_CLOSEFIGURE 0x00000008
#define PD_BEZIERS 0x00000010
// flOptions of the fill calls: alternate or winding fill.
#define FP_ALTERNATEMODE 1L
#define FP_WINDINGMODE 2L

typedef struct _LINEATTRS {
  // fl holds LA_ flags; elWidth is a float width for geometric lines; pstyle points to cstyle dash
  // and gap lengths, starting with a gap under LA_STARTGAP, and elStyleState keeps the position in
  // that pattern between calls.
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  FLOAT_LONG elWidth;
  FLOATL eMiterLimit;
  ULONG cstyle;
  PFLOAT_LONG pstyle;
  FLOAT_LONG elStyleState;
} LINEATTRS, *PLINEATTRS;

#define LA_GEOMETRIC 0x00000001
#define LA_ALTERNATE 0x00000002
#define LA_STARTGAP 0x00000004
#define LA_STYLED 0x00000008
#define JOIN_ROUND 0L
#define JOIN_BEVEL 1L
#define JOIN_MITER 2L
#define ENDCAP_ROUND 0L
#define ENDCAP_SQUARE 1L
#define ENDCAP_BUTT 2L

// Opaque to the driver: the matrix is read with XFORMOBJ_iGetXform, which answers GX_IDENTITY to
// GX_GENERAL by how complex it is.
typedef struct _XFORMOBJ {
  ULONG ulReserved;
} XFORMOBJ;

#define GX_IDENTITY 0L
#define GX_OFFSET 1L
#define GX_SCALE 2L
#define GX_GENERAL 3L
// XFORMOBJ_bApplyXform modes: XF_LTOFX converts integer points to FIX, so under the identity (3,
// 1) becomes (48, 16).
#define XF_LTOL 0L
#define XF_INV_LTOL 1L
#define XF_LTOFX 2L
#define XF_INV_FXTOL 3L

// --- Fonts and text -------------------------------------------------------

typedef struct _FONTOBJ {
  // iUniq identifies this realisation of the font, e.g. for caching glyphs; flFontType holds
  // FO_TYPE_ and FO_ simulation bits; pvConsumer is a pointer the driver may keep its own per-font
  // data in.
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  // sizLogResPpi is the device resolution in pixels per inch the font was realised for, and
  // ulStyleSize its size in points.
  SIZE sizLogResPpi;
  ULONG ulStyleSize;
  PVOID pvConsumer;
  PVOID pvProducer;
} FONTOBJ;

typedef struct _FONTINFO {
  // FONTOBJ_vGetInfo fills this for cjSize bytes; cjMaxGlyph1, 4, 8 and 32 are the largest glyph
  // bitmap in bytes at 1, 4, 8 and 32 bits a pixel.
  ULONG cjThis;
  FLONG flCaps;
  ULONG cGlyphsSupported;
  ULONG cjMaxGlyph1;
  ULONG cjMaxGlyph4;
  ULONG cjMaxGlyph8;
  ULONG cjMaxGlyph32;
} FONTINFO, *PFONTINFO;

typedef struct _GLYPHBITS {
  // ptlOrigin places the bitmap's top-left corner relative to the glyph origin; aj holds
  // sizlBitmap.cy rows of 1-bit pixels, each padded to a whole byte: a 10-pixel row takes (10 + 7)
  // / 8 = 2 bytes.
  POINTL ptlOrigin;
  SIZEL sizlBitmap;
  BYTE aj[1];
} GLYPHBITS;

typedef union _GLYPHDEF {
  // pgb is filled in FO_GLYPHBITS mode and ppo in FO_PATHOBJ mode.
  GLYPHBITS* pgb;
  PATHOBJ* ppo;
} GLYPHDEF;

// A 32.32 fixed-point point (advance vectors).
typedef struct _POINTQF {
  // Each coordinate's high 32 bits are the integer part and the low 32 bits the fraction: 1.5 is
  // 0x180000000.
  LARGE_INTEGER x;
  LARGE_INTEGER y;
} POINTQF, *PPOINTQF;

// A glyph as FONTOBJ_cGetGlyphs hands it out: its bitmap or outline, its
// advance (28.4 and 32.32) and its ink box.
typedef struct _GLYPHDATA {
  GLYPHDEF gdf;
  // fxD is the advance in FIX units, ptqD the same advance as a 32.32 vector; rclInk boxes the
  // glyph's ink.
  HGLYPH hg;
  FIX fxD;
  FIX fxA;
  FIX fxAB;
  FIX fxInkTop;
  FIX fxInkBottom;
  RECTL rclInk;
  POINTQF ptqD;
} GLYPHDATA;
// On 32-bit, 4 + 4 + 5 × 4 + 16 = 44 bytes precede ptqD's 16, so the asserted 64 include 4 bytes
// of padding.
static_assert(sizeof(void*) != 4 || sizeof(GLYPHDATA) == 64);

typedef struct _GLYPHPOS {
  // hg names the glyph, pgdf leads to its bitmap or path, and ptl is the glyph's origin in device
  // coordinates.
  HGLYPH hg;
  GLYPHDEF* pgdf;
  POINTL ptl;
} GLYPHPOS, *PGLYPHPOS;

typedef struct _STROBJ {
  // cGlyphs glyphs in all; when ulCharInc is not 0 each advances by it, so in horizontal text
  // glyph i sits at the first one's x + i × ulCharInc; pgp may be null, and then STROBJ_bEnum
  // hands out the positions; pwszOrg is the text as Unicode.
  ULONG cGlyphs;
  FLONG flAccel;
  ULONG ulCharInc;
  RECTL rclBkGround;
  GLYPHPOS* pgp;
  LPWSTR pwszOrg;
} STROBJ;

// FWORD is a signed value in font design units.
typedef SHORT FWORD;
typedef LONG_PTR PTRDIFF;

// The metrics of a realised font (FONTOBJ_pifi); the names are at the byte
// offsets the dpwsz fields give from the start of the block.
typedef struct _IFIMETRICS {
  // cjThis covers the block with its names, so the family name is at (BYTE*)pifi +
  // dpwszFamilyName. The fwd values scale by fwdUnitsPerEm: an ascender of 1638 units with 2048
  // per em is 1638 / 2048 × 20 ≈ 16 pixels at a 20-pixel em.
  ULONG cjThis;
  ULONG cjIfiExtra;
  PTRDIFF dpwszFamilyName;
  PTRDIFF dpwszStyleName;
  PTRDIFF dpwszFaceName;
  PTRDIFF dpwszUniqueName;
  PTRDIFF dpFontSim;
  LONG lEmbedId;
  LONG lItalicAngle;
  LONG lCharBias;
  PTRDIFF dpCharSets;
  BYTE jWinCharSet;
  BYTE jWinPitchAndFamily;
  USHORT usWinWeight;
  ULONG flInfo;
  USHORT fsSelection;
  USHORT fsType;
  FWORD fwdUnitsPerEm;
  FWORD fwdLowestPPEm;
  FWORD fwdWinAscender;
  FWORD fwdWinDescender;
  FWORD fwdMacAscender;
  FWORD fwdMacDescender;
  FWORD fwdMacLineGap;
  FWORD fwdTypoAscender;
  FWORD fwdTypoDescender;
  FWORD fwdTypoLineGap;
  FWORD fwdAveCharWidth;
  FWORD fwdMaxCharInc;
  FWORD fwdCapHeight;
  FWORD fwdXHeight;
  FWORD fwdSubscriptXSize;
  FWORD fwdSubscriptYSize;
  FWORD fwdSubscriptXOffset;
  FWORD fwdSubscriptYOffset;
  FWORD fwdSuperscriptXSize;
  FWORD fwdSuperscriptYSize;
  FWORD fwdSuperscriptXOffset;
  FWORD fwdSuperscriptYOffset;
  FWORD fwdUnderscoreSize;
  FWORD fwdUnderscorePosition;
  FWORD fwdStrikeoutSize;
  FWORD fwdStrikeoutPosition;
  BYTE chFirstChar;
  BYTE chLastChar;
  BYTE chDefaultChar;
  BYTE chBreakChar;
  WCHAR wcFirstChar;
  WCHAR wcLastChar;
  WCHAR wcDefaultChar;
  WCHAR wcBreakChar;
  POINTL ptlBaseline;
  POINTL ptlAspect;
  POINTL ptlCaret;
  RECTL rclFontBox;
  BYTE achVendId[4];
  ULONG cKerningPairs;
  ULONG ulPanoseCulture;
  PANOSE panose;
} IFIMETRICS, *PIFIMETRICS;
// On 32-bit, 8 + 20 + 12 + 4 + 2 + 2 + 4 + 4 = 56 bytes come before fwdUnitsPerEm; 26 FWORDs (52),
// 4 BYTEs, 4 WCHARs (8), 3 POINTLs (24), a RECTL (16) and 12 bytes of vendor id, kerning and
// culture fields bring panose to 172; its 10 bytes plus 2 of padding make 184.
static_assert(sizeof(void*) != 4 ||
              (sizeof(IFIMETRICS) == 184 && offsetof(IFIMETRICS, fwdUnitsPerEm) == 56 &&
               offsetof(IFIMETRICS, panose) == 172));

// IFIMETRICS.flInfo (the ones this engine sets)
#define FM_INFO_TECH_TRUETYPE 0x00000001
// flInfo bits: the font's technology and whether glyphs come as outlines or bitmaps.
#define FM_INFO_ARB_XFORMS 0x00000010
#define FM_INFO_RETURNS_OUTLINES 0x00000100
#define FM_INFO_RETURNS_BITMAPS 0x00000400
#define FM_INFO_1BPP 0x00008000
#define FM_INFO_RIGHT_HANDED 0x00040000
#define FM_INFO_TECH_OUTLINE_NOT_TRUETYPE 0x01000000
// IFIMETRICS.fsSelection
#define FM_SEL_ITALIC 0x0001
#define FM_SEL_UNDERSCORE 0x0002
#define FM_SEL_NEGATIVE 0x0004
#define FM_SEL_OUTLINED 0x0008
#define FM_SEL_STRIKEOUT 0x0010
#define FM_SEL_BOLD 0x0020
#define FM_SEL_REGULAR 0x0040
// IFIMETRICS.fsType: the font's embedding licence (the OS/2 table's fsType)
#define FM_TYPE_LICENSED 0x0002
#define FM_READONLY_EMBED 0x0004
#define FM_EDITABLE_EMBED 0x0008
#define FM_NO_EMBEDDING FM_TYPE_LICENSED

// The Unicode code points a font maps to glyphs (FONTOBJ_pfdg): runs of
// consecutive code points, each with the glyph handle of every point.
#define GS_UNICODE_HANDLES 0x00000001
// GS_UNICODE_HANDLES means each glyph handle equals its code point.
#define GS_8BIT_HANDLES 0x00000002
#define GS_16BIT_HANDLES 0x00000004

typedef struct _WCRUN {
  // The run covers wcLow to wcLow + cGlyphs - 1 and phg[i] is the handle for wcLow + i: wcLow 0x41
  // with cGlyphs 26 covers A to Z, and phg[2] is C's handle.
  WCHAR wcLow;
  USHORT cGlyphs;
  HGLYPH* phg;
} WCRUN, *PWCRUN;

typedef struct _FD_GLYPHSET {
  // cjThis is the whole block's size; awcrun holds cRuns runs though declared with one, so on
  // 32-bit n runs take 16 + 8n bytes of header and runs.
  ULONG cjThis;
  FLONG flAccel;
  ULONG cGlyphsSupported;
  ULONG cRuns;
  WCRUN awcrun[1];
} FD_GLYPHSET, *PFD_GLYPHSET;
static_assert(sizeof(void*) != 4 || (sizeof(WCRUN) == 8 && sizeof(FD_GLYPHSET) == 24));

// Per-glyph attributes (FONTOBJ_pQueryGlyphAttrs): one bit a glyph, set for
// glyphs to be turned with the text in vertical writing.
typedef struct _FD_GLYPHATTR {
  // aGlyphAttr holds one bit per glyph, (cGlyphs + 7) / 8 bytes: 20 glyphs need 3.
  ULONG cjThis;
  ULONG cGlyphs;
  ULONG iMode;
  BYTE aGlyphAttr[1];
} FD_GLYPHATTR, *PFD_GLYPHATTR;
#define FO_ATTR_MODE_ROTATE 1

// flFontType values, taken from the wingdi font types, plus simulated bold and italic and
// grey-level and hinting bits.
#define FO_TYPE_RASTER RASTER_FONTTYPE
#define FO_TYPE_DEVICE DEVICE_FONTTYPE
#define FO_TYPE_TRUETYPE TRUETYPE_FONTTYPE
#define FO_SIM_BOLD 0x00002000
#define FO_SIM_ITALIC 0x00004000
#define FO_EM_HEIGHT 0x00008000
#define FO_GRAY16 0x00010000
#define FO_NOGRAY16 0x00020000
#define FO_NOHINTS 0x00040000
#define FO_NO_CHOICE 0x00080000
#define FO_DEVICE_FONT 1L
#define FO_OUTLINE_CAPABLE 2L
// FONTOBJ_cGetGlyphs modes and DrvGetGlyphMode answers
#define FO_HGLYPHS 0L
#define FO_GLYPHBITS 1L
#define FO_PATHOBJ 2L
// STROBJ.flAccel
#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001
// SO_HORIZONTAL, SO_VERTICAL and SO_REVERSED give the text's direction; SO_FLAG_DEFAULT_PLACEMENT
// means glyphs sit at their plain advances.
#define SO_HORIZONTAL 0x00000002
#define SO_VERTICAL 0x00000004
#define SO_REVERSED 0x00000008
#define SO_ZERO_BEARINGS 0x00000010
#define SO_CHAR_INC_EQUAL_BM_BASE 0x00000020
#define SO_MAXEXT_EQUAL_BM_SIDE 0x00000040
#define SO_DO_NOT_SUBSTITUTE_DEVICE_FONT 0x00000080
#define SO_GLYPHINDEX_TEXTOUT 0x00000100
#define SO_ESC_NOT_ORIENT 0x00000200
#define SO_DXDY 0x00000400
#define SO_CHARACTER_EXTRA 0x00000800
#define SO_BREAK_EXTRA 0x00001000
// DrvQueryAdvanceWidths modes
#define QAW_GETWIDTHS 0
#define QAW_GETEASYWIDTHS 1

// --- Miscellaneous engine services -----------------------------------------

typedef struct _ENG_TIME_FIELDS {
  // EngQueryLocalTime fills this from the local clock.
  USHORT usYear;
  USHORT usMonth;
  USHORT usDay;
  USHORT usHour;
  USHORT usMinute;
  USHORT usSecond;
  USHORT usMilliseconds;
  USHORT usWeekday;
} ENG_TIME_FIELDS, *PENG_TIME_FIELDS;

// EngAllocMem flags
#define FL_ZERO_MEMORY 0x00000001
#define FL_NONPAGED_MEMORY 0x00000002

// DrvEndDoc flags
#define ED_ABORTDOC 0x00000001

XL_EXTERN_C_BEGIN

// --- The driver's entry points ---------------------------------------------

BOOL APIENTRY DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
// Called with DRVQUERY_USERMODE; *pcbNeeded receives the size needed in pBuffer.
BOOL APIENTRY DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded);
VOID APIENTRY DrvDisableDriver(VOID);
// The engine passes the DEVMODEW settings; the driver fills pdevcaps as a GDIINFO and pdi as a
// DEVINFO, sized by cjCaps and cjDevInfo, and returns its own DHPDEV, later given to
// DrvCompletePDEV with the engine's hdev and to the other entry points.
DHPDEV APIENTRY DrvEnablePDEV(DEVMODEW* pdm,
                              LPWSTR pwszLogAddress,
                              ULONG cPat,
                              HSURF* phsurfPatterns,
                              ULONG cjCaps,
                              ULONG* pdevcaps,
                              ULONG cjDevInfo,
                              DEVINFO* pdi,
                              HDEV hdev,
                              LPWSTR pwszDeviceName,
                              HANDLE hDriver);
// Moves state from the old device to the new one when the device is reset with new settings.
BOOL APIENTRY DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
VOID APIENTRY DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
VOID APIENTRY DrvDisablePDEV(DHPDEV dhpdev);
// Returns the surface made with EngCreateDeviceSurface or EngCreateBitmap and hooked with
// EngAssociateSurface.
HSURF APIENTRY DrvEnableSurface(DHPDEV dhpdev);
VOID APIENTRY DrvDisableSurface(DHPDEV dhpdev);
// rop4 carries a foreground and a background code; pptlSrc, pptlMask and pptlBrush give the
// source, mask and brush origins aligned to prclTrg's top-left corner.
BOOL APIENTRY DrvBitBlt(SURFOBJ* psoTrg,
                        SURFOBJ* psoSrc,
                        SURFOBJ* psoMask,
                        CLIPOBJ* pco,
                        XLATEOBJ* pxlo,
                        RECTL* prclTrg,
                        POINTL* pptlSrc,
                        POINTL* pptlMask,
                        BRUSHOBJ* pbo,
                        POINTL* pptlBrush,
                        ROP4 rop4);
// iMode is the stretching mode; prclDest and prclSrc may differ in size and orientation.
BOOL APIENTRY DrvStretchBlt(SURFOBJ* psoDest,
                            SURFOBJ* psoSrc,
                            SURFOBJ* psoMask,
                            CLIPOBJ* pco,
                            XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca,
                            POINTL* pptlHTOrg,
                            RECTL* prclDest,
                            RECTL* prclSrc,
                            POINTL* pptlMask,
                            ULONG iMode);
BOOL APIENTRY DrvCopyBits(SURFOBJ* psoDest,
                          SURFOBJ* psoSrc,
                          CLIPOBJ* pco,
                          XLATEOBJ* pxlo,
                          RECTL* prclDest,
                          POINTL* pptlSrc);
// prclOpaque, when not null, is filled with pboOpaque before the glyphs are drawn with pboFore;
// prclExtra holds underline and strike-out rectangles.
BOOL APIENTRY DrvTextOut(SURFOBJ* pso,
                         STROBJ* pstro,
                         FONTOBJ* pfo,
                         CLIPOBJ* pco,
                         RECTL* prclExtra,
                         RECTL* prclOpaque,
                         BRUSHOBJ* pboFore,
                         BRUSHOBJ* pboOpaque,
                         POINTL* pptlOrg,
                         MIX mix);
BOOL APIENTRY DrvSendPage(SURFOBJ* pso);
BOOL APIENTRY DrvStrokePath(SURFOBJ* pso,
                            PATHOBJ* ppo,
                            CLIPOBJ* pco,
                            XFORMOBJ* pxo,
                            BRUSHOBJ* pbo,
                            POINTL* pptlBrushOrg,
                            LINEATTRS* plineattrs,
                            MIX mix);
// flOptions is FP_ALTERNATEMODE or FP_WINDINGMODE.
BOOL APIENTRY DrvFillPath(SURFOBJ* pso,
                          PATHOBJ* ppo,
                          CLIPOBJ* pco,
                          BRUSHOBJ* pbo,
                          POINTL* pptlBrushOrg,
                          MIX mix,
                          FLONG flOptions);
BOOL APIENTRY DrvStrokeAndFillPath(SURFOBJ* pso,
                                   PATHOBJ* ppo,
                                   CLIPOBJ* pco,
                                   XFORMOBJ* pxo,
                                   BRUSHOBJ* pboStroke,
                                   LINEATTRS* plineattrs,
                                   BRUSHOBJ* pboFill,
                                   POINTL* pptlBrushOrg,
                                   MIX mixFill,
                                   FLONG flOptions);
// Builds the driver's form of the brush in memory from BRUSHOBJ_pvAllocRbrush; iHatch below
// HS_DDI_MAX is a hatch style, and with RB_DITHERCOLOR set it asks for a dither of a colour.
BOOL APIENTRY DrvRealizeBrush(BRUSHOBJ* pbo,
                              SURFOBJ* psoTarget,
                              SURFOBJ* psoPattern,
                              SURFOBJ* psoMask,
                              XLATEOBJ* pxlo,
                              ULONG iHatch);
// A one-pixel cosmetic line from (x1, y1) to (x2, y2); prclBounds bounds it.
BOOL APIENTRY DrvLineTo(SURFOBJ* pso,
                        CLIPOBJ* pco,
                        BRUSHOBJ* pbo,
                        LONG x1,
                        LONG y1,
                        LONG x2,
                        LONG y2,
                        RECTL* prclBounds,
                        MIX mix);
BOOL APIENTRY DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
BOOL APIENTRY DrvStretchBltROP(SURFOBJ* psoDest,
                               SURFOBJ* psoSrc,
                               SURFOBJ* psoMask,
                               CLIPOBJ* pco,
                               XLATEOBJ* pxlo,
                               COLORADJUSTMENT* pca,
                               POINTL* pptlHTOrg,
                               RECTL* prclDest,
                               RECTL* prclSrc,
                               POINTL* pptlMask,
                               ULONG iMode,
                               BRUSHOBJ* pbo,
                               DWORD rop4);
// Per-page and per-job calls: DrvStartDoc receives the spooler's dwJobId, DrvStartPage and
// DrvSendPage bracket a page, and DrvEndDoc's fl has ED_ABORTDOC when the job is cancelled.
BOOL APIENTRY DrvStartPage(SURFOBJ* pso);
BOOL APIENTRY DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
// cjIn bytes of input at pvIn, room for cjOut bytes at pvOut.
ULONG APIENTRY
DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
BOOL APIENTRY DrvEndDoc(SURFOBJ* pso, FLONG fl);
// Answers how glyphs of pfo are to be handed out, as FO_GLYPHBITS or FO_PATHOBJ.
ULONG APIENTRY DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo);
// Banding draws the page in strips: each call sets *pptl to the next band's origin, and
// DrvNextBand sets x to -1 when the page is done.
BOOL APIENTRY DrvStartBanding(SURFOBJ* pso, POINTL* pptl);
BOOL APIENTRY DrvNextBand(SURFOBJ* pso, POINTL* pptl);
// rgb is the colour to dither, pul the pattern buffer, and the answer one of DCR_SOLID, DCR_DRIVER
// or DCR_HALFTONE.
ULONG APIENTRY DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
// iMode is QAW_GETWIDTHS or QAW_GETEASYWIDTHS; pvWidths receives one width for each of the cGlyphs
// handles in phg.
BOOL APIENTRY DrvQueryAdvanceWidths(DHPDEV dhpdev,
                                    FONTOBJ* pfo,
                                    ULONG iMode,
                                    HGLYPH* phg,
                                    PVOID pvWidths,
                                    ULONG cGlyphs);

// --- Engine callbacks: surfaces and palettes -------------------------------

HBITMAP APIENTRY EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits);
// iFormatCompat is the BMF_ format the device surface behaves like; dhsurf is the driver's name
// for it.
HSURF APIENTRY EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat);
// flHooks is HOOK_ bits for the calls the driver handles on hsurf.
BOOL APIENTRY EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks);
BOOL APIENTRY EngMarkBandingSurface(HSURF hsurf);
// Each EngLockSurface is paired with EngUnlockSurface on the returned SURFOBJ.
SURFOBJ* APIENTRY EngLockSurface(HSURF hsurf);
VOID APIENTRY EngUnlockSurface(SURFOBJ* pso);
BOOL APIENTRY EngDeleteSurface(HSURF hsurf);
HPALETTE APIENTRY EngCreatePalette(ULONG iMode,
                                   ULONG cColors,
                                   ULONG* pulColors,
                                   FLONG flRed,
                                   FLONG flGreen,
                                   FLONG flBlue);
BOOL APIENTRY EngDeletePalette(HPALETTE hpal);

// --- Engine callbacks: drawing on bitmap surfaces ---------------------------

BOOL APIENTRY EngBitBlt(SURFOBJ* psoTrg,
                        SURFOBJ* psoSrc,
                        SURFOBJ* psoMask,
                        CLIPOBJ* pco,
                        XLATEOBJ* pxlo,
                        RECTL* prclTrg,
                        POINTL* pptlSrc,
                        POINTL* pptlMask,
                        BRUSHOBJ* pbo,
                        POINTL* pptlBrush,
                        ROP4 rop4);
// Engine drawing on bitmap surfaces, which a driver may call to draw what it does not handle
// itself.
BOOL APIENTRY EngCopyBits(SURFOBJ* psoDest,
                          SURFOBJ* psoSrc,
                          CLIPOBJ* pco,
                          XLATEOBJ* pxlo,
                          RECTL* prclDest,
                          POINTL* pptlSrc);
BOOL APIENTRY EngStretchBlt(SURFOBJ* psoDest,
                            SURFOBJ* psoSrc,
                            SURFOBJ* psoMask,
                            CLIPOBJ* pco,
                            XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca,
                            POINTL* pptlHTOrg,
                            RECTL* prclDest,
                            RECTL* prclSrc,
                            POINTL* pptlMask,
                            ULONG iMode);
BOOL APIENTRY EngStretchBltROP(SURFOBJ* psoDest,
                               SURFOBJ* psoSrc,
                               SURFOBJ* psoMask,
                               CLIPOBJ* pco,
                               XLATEOBJ* pxlo,
                               COLORADJUSTMENT* pca,
                               POINTL* pptlHTOrg,
                               RECTL* prclDest,
                               RECTL* prclSrc,
                               POINTL* pptlMask,
                               ULONG iMode,
                               BRUSHOBJ* pbo,
                               DWORD rop4);
BOOL APIENTRY EngTextOut(SURFOBJ* pso,
                         STROBJ* pstro,
                         FONTOBJ* pfo,
                         CLIPOBJ* pco,
                         RECTL* prclExtra,
                         RECTL* prclOpaque,
                         BRUSHOBJ* pboFore,
                         BRUSHOBJ* pboOpaque,
                         POINTL* pptlOrg,
                         MIX mix);
BOOL APIENTRY EngStrokePath(SURFOBJ* pso,
                            PATHOBJ* ppo,
                            CLIPOBJ* pco,
                            XFORMOBJ* pxo,
                            BRUSHOBJ* pbo,
                            POINTL* pptlBrushOrg,
                            LINEATTRS* plineattrs,
                            MIX mix);
BOOL APIENTRY EngFillPath(SURFOBJ* pso,
                          PATHOBJ* ppo,
                          CLIPOBJ* pco,
                          BRUSHOBJ* pbo,
                          POINTL* pptlBrushOrg,
                          MIX mix,
                          FLONG flOptions);
BOOL APIENTRY EngStrokeAndFillPath(SURFOBJ* pso,
                                   PATHOBJ* ppo,
                                   CLIPOBJ* pco,
                                   XFORMOBJ* pxo,
                                   BRUSHOBJ* pboStroke,
                                   LINEATTRS* plineattrs,
                                   BRUSHOBJ* pboFill,
                                   POINTL* pptlBrushOrg,
                                   MIX mixFill,
                                   FLONG flOptions);
BOOL APIENTRY EngLineTo(SURFOBJ* pso,
                        CLIPOBJ* pco,
                        BRUSHOBJ* pbo,
                        LONG x1,
                        LONG y1,
                        LONG x2,
                        LONG y2,
                        RECTL* prclBounds,
                        MIX mix);
BOOL APIENTRY EngPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
// TRUE once the print job has been cancelled, so the driver can stop sending output.
BOOL APIENTRY EngCheckAbort(SURFOBJ* pso);

// --- Engine callbacks: printer, time, strings, memory, errors ---------------

LPWSTR APIENTRY EngGetPrinterDataFileName(HDEV hdev);
LPWSTR APIENTRY EngGetDriverName(HDEV hdev);
// Printer information with the spooler's sizing: when cbBuf is too small, *pcbNeeded receives the
// size to allocate.
BOOL APIENTRY
EngGetPrinter(HANDLE hPrinter, DWORD dwLevel, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
BOOL APIENTRY EngGetPrinterDriver(HANDLE hPrinter,
                                  LPWSTR pEnvironment,
                                  DWORD dwLevel,
                                  BYTE* lpbDrvInfo,
                                  DWORD cbBuf,
                                  DWORD* pcbNeeded);
// Returns an error code rather than a BOOL, ERROR_SUCCESS when the value was read.
DWORD APIENTRY EngGetPrinterData(HANDLE hPrinter,
                                 LPWSTR pValueName,
                                 LPDWORD pType,
                                 LPBYTE pData,
                                 DWORD nSize,
                                 LPDWORD pcbNeeded);
DWORD APIENTRY EngSetPrinterData(HANDLE hPrinter,
                                 LPWSTR pType,
                                 DWORD dwType,
                                 LPBYTE lpbPrinterData,
                                 DWORD cjPrinterData);
// Sends cbBuf bytes of output to the printer; *pcWritten receives how many were taken.
BOOL APIENTRY EngWritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
VOID APIENTRY EngQueryLocalTime(PENG_TIME_FIELDS ptf);
// Sizes here are in bytes for both strings: 10 Unicode characters are 20 bytes.
VOID APIENTRY EngMultiByteToUnicodeN(LPWSTR UnicodeString,
                                     ULONG MaxBytesInUnicodeString,
                                     ULONG* BytesInUnicodeString,
                                     PCHAR MultiByteString,
                                     ULONG BytesInMultiByteString);
VOID APIENTRY EngUnicodeToMultiByteN(PCHAR MultiByteString,
                                     ULONG MaxBytesInMultiByteString,
                                     ULONG* BytesInMultiByteString,
                                     PWSTR UnicodeString,
                                     ULONG BytesInUnicodeString);
// Tag labels the block; FL_ZERO_MEMORY clears it, and the block is given back with EngFreeMem.
PVOID APIENTRY EngAllocMem(ULONG Flags, ULONG MemSize, ULONG Tag);
VOID APIENTRY EngFreeMem(PVOID Mem);
// Error codes for the driver's calls, set and read as SetLastError and GetLastError do.
VOID APIENTRY EngSetLastError(ULONG iError);
ULONG APIENTRY EngGetLastError(VOID);

// --- Engine objects ---------------------------------------------------------

PVOID APIENTRY BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj);
// Returns pvRbrush, realising the brush through DrvRealizeBrush first when it has none yet.
PVOID APIENTRY BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo);
ULONG APIENTRY BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo);

// Starts enumerating clip rectangles of type CT_RECTANGLES in the order iDirection gives, counting
// no further than cLimit.
ULONG APIENTRY
CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit);
// Fills pul as an ENUMRECTS of cj bytes; returns TRUE while more rectangles remain.
BOOL APIENTRY CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul);

ULONG APIENTRY XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor);
// The translation table of cEntries indices, as with XO_TABLE.
ULONG* APIENTRY XLATEOBJ_piVector(XLATEOBJ* pxlo);
ULONG APIENTRY XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal);

VOID APIENTRY PATHOBJ_vEnumStart(PATHOBJ* ppo);
// Fills ppd with the next run of points and returns TRUE while more remain.
BOOL APIENTRY PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd);
VOID APIENTRY PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx);

// Called with a null phg it returns the count, so a buffer can be sized before the second call.
ULONG APIENTRY FONTOBJ_cGetAllGlyphHandles(FONTOBJ* pfo, HGLYPH* phg);
// ppvGlyph receives GLYPHDATA pointers in the iMode form, FO_GLYPHBITS or FO_PATHOBJ.
ULONG APIENTRY
FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph);
VOID APIENTRY FONTOBJ_vGetInfo(FONTOBJ* pfo, ULONG cjSize, FONTINFO* pfi);
XFORMOBJ* APIENTRY FONTOBJ_pxoGetXform(FONTOBJ* pfo);
IFIMETRICS* APIENTRY FONTOBJ_pifi(FONTOBJ* pfo);
PFD_GLYPHSET APIENTRY FONTOBJ_pfdg(FONTOBJ* pfo);
// The font file's bytes, with their size in *pcjFile.
PVOID APIENTRY FONTOBJ_pvTrueTypeFontFile(FONTOBJ* pfo, ULONG* pcjFile);
// iMode is FO_ATTR_MODE_ROTATE; the answer has one bit per glyph.
PFD_GLYPHATTR APIENTRY FONTOBJ_pQueryGlyphAttrs(FONTOBJ* pfo, ULONG iMode);

VOID APIENTRY STROBJ_vEnumStart(STROBJ* pstro);
// Each call hands out *pc GLYPHPOS entries at *ppgpos, returning TRUE while more batches remain;
// STROBJ_vEnumStart restarts the enumeration.
BOOL APIENTRY STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos);
// Advances of c glyphs starting at iFirst, as 32.32 POINTQF vectors.
BOOL APIENTRY STROBJ_bGetAdvanceWidths(STROBJ* pso, ULONG iFirst, ULONG c, POINTQF* pptqD);
// As STROBJ_bEnum, but only positions: the glyph definitions are not filled.
BOOL APIENTRY STROBJ_bEnumPositionsOnly(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos);
DWORD APIENTRY STROBJ_dwGetCodePage(STROBJ* pstro);

ULONG APIENTRY XFORMOBJ_iGetXform(XFORMOBJ* pxo, XFORML* pxform);
// Converts cPoints points from pvIn to pvOut in the XF_ mode iMode.
BOOL APIENTRY
XFORMOBJ_bApplyXform(XFORMOBJ* pxo, ULONG iMode, ULONG cPoints, PVOID pvIn, PVOID pvOut);

XL_EXTERN_C_END
