// The driver's DEVMODE: the platform's public DEVMODEW followed by the private
// part that carries every document setting from the user interface to the
// renderer, and, in its last 1168 bytes, the job ticket read by the print
// processor. The spooler stores this layout per printer and per job, so every
// offset is binding; the static_asserts below hold each field at its place.
// All multi-byte values are little-endian (the platform's byte order).
#pragma once

#include <windows.h>

#include <cstddef>

namespace xl {

inline constexpr WORD kPublicDevmodeSize = 220;
inline constexpr WORD kPrivateDevmodeSize = 3252;
inline constexpr WORD kJobTicketSize = 1168;
inline constexpr DWORD kFullDevmodeSize = kPublicDevmodeSize + kPrivateDevmodeSize;  // 3472
inline constexpr WORD kDevmodeSpecVersion = 0x0401;
inline constexpr WORD kDevmodeDriverVersion = 0x010C;
inline constexpr WORD kPrivateVersion = 0x0100;
inline constexpr WORD kJobTicketVersion = 9;

#pragma pack(push, 1)

// The layouts are kept as tables (offsets in the comments, the bits of a flag
// field as static members right below it), so the formatter leaves them be.
// clang-format off

// Job ticket block: the settings the print processor acts on.
struct JobTicketBlock {
  WCHAR companionProgram[32];    // J+0    program that performs the processor's features
  WORD blockVersion;             // J+64   9
  WORD blockSize;                // J+66   1168
  WORD manualDuplexFlags;        // J+68   duplexFlags without bit 9, bit 15 kept
  static constexpr WORD kTicketProcessorDuplex = 1u << 8;    // the print processor does the duplex
  static constexpr WORD kTicketManualDuplexLine = 1u << 15;  // with bit 8: the MANUALDPX PJL line
  static constexpr WORD kTicketManualDuplexBits = kTicketProcessorDuplex | kTicketManualDuplexLine;
  WORD manualDuplexBindMargin;   // J+70
  DWORD processorPagesPerSheet;  // J+72   pages per sheet (or poster count) done by the processor
  BYTE reserved76;
  BYTE pageOrder;                // J+77
  BYTE collate;                  // J+78
  BYTE processorCollates;        // J+79
  WORD word80;                   // J+80   1
  SHORT word82;                  // J+82   -1
  BYTE reserved84[4];
  WORD word88;                   // J+88   270
  BYTE reserved90[2];
  DWORD wmarkFlags;              // J+92   watermark flags handed to the processor
  static constexpr DWORD kTicketWatermarkOn = 1u << 0;  // the processor draws the watermark
  CHAR wmarkText[32];            // J+96
  BYTE reserved128[12];
  LOGFONTW wmarkFont;            // J+140
  DWORD wmarkColor;              // J+232  RGB
  LONG wmarkOffsetX;             // J+236  -100..100
  LONG wmarkOffsetY;             // J+240  -100..100
  DWORD wmarkRop;                // J+244  0x008800C6 (AND) or 0x00CC0020 (copy)
  static constexpr DWORD kWatermarkRopAnd = SRCAND;    // see-through watermark
  static constexpr DWORD kWatermarkRopCopy = SRCCOPY;  // opaque watermark
  BYTE reserved248;
  BYTE wmarkFirstPageOnly;       // J+249
  WORD wmarkScale;               // J+250  bitmap scaling percentage
  DWORD wmarkPlacement;          // J+252  1, 4, 16, other
  BYTE nupFrame;                 // J+256  frame lines between N-up pages (0, 1, 2)
  BYTE sourceFlags;              // J+257  bit 6: automatic source, multi-purpose tray or manual feed
  static constexpr BYTE kSourceAutoOrManual = 1u << 6;
  static constexpr BYTE kSourceFlagsDefault = 1u << 7;
  BYTE reserved258[66];
  DWORD dtWmarkFlag;             // J+324  copies of the date/ID stamp settings
  static constexpr DWORD kTicketStampOn = 1u << 7;
  LOGFONTW dtWmarkFont;          // J+328
  DWORD dtWmarkColor;            // J+420
  DWORD dtWmarkBack;             // J+424
  BYTE reserved428[4];
  DWORD stampDateFormat;         // J+432
  DWORD stampTimeFormat;         // J+436
  BYTE reserved440[120];
  BYTE duplexPicture;            // J+560  picture variant of the manual duplex dialogs
  BYTE reserved561[15];
  DWORD pagesRotated;            // J+576
  DWORD rotationAngle;           // J+580
  SHORT word584;                 // J+584  -1
  SHORT word586;                 // J+586  -1
  DWORD word588;                 // J+588  100
  DWORD manualDuplexWord;        // J+592  bit 31: the renderer's own manual duplex
  // Bit 31, the renderer's own manual-duplex flag: set for a sheet printed
  // first (its front side) and in the second prologue's MANUALDPX header,
  // clear for the back side that follows; it picks paper source and margin sign.
  static constexpr DWORD kTicketManualDuplexFront = 1u << 31;
  BYTE reserved596[4];
  WCHAR userName[64];            // J+600
  WCHAR text[128];               // J+728
  WORD processorSource;          // J+984  dmDefaultSource with 7 and 256 replaced by 4
  BYTE reserved986[6];
  DWORD bookletArrangement;      // J+992  1..4
  DWORD bookletBindMargin;       // J+996
  DWORD duplexUsable;            // J+1000
  CHAR stringLibrary[20];        // J+1004 "xlstring.dll"
  BYTE byte1024;                 // J+1024 1
  BYTE reserved1025[3];
  WORD idStampNumber;            // J+1028
  BYTE reserved1030[6];
  WCHAR idStampName[64];         // J+1036
  BYTE endMarker[4];             // J+1164 "EOSC"
};

struct PrivateDevmode {
  WORD jobTicketOffset;          // offset of the job ticket from the DEVMODE start
  WORD privateVersion;           // 0x0100
  CHAR signature[4];             // "PRIV"
  DWORD optionFlags;
  static constexpr DWORD kOptionUseTTFonts = 1u << 7;  // TrueType fonts may become device fonts
  static constexpr DWORD kOptionJournal = 1u << 13;    // set by default; clear: do not journal
  static constexpr DWORD kOptionTrueTypeDownload = 1u << 15;
  static constexpr DWORD kOptionTrueTypeBitmaps = 1u << 16;
  static constexpr DWORD kOptionTrueTypeModes = kOptionTrueTypeDownload | kOptionTrueTypeBitmaps;
  static constexpr DWORD kOptionGreyscale = 1u << 18;  // set by the renderer's colour setup
  static constexpr DWORD kOptionBrushPattern = 1u << 19;
  static constexpr DWORD kOptionEnhanceLine = 1u << 21;
  BYTE reserved12[24];
  WORD modelCrc;                 // CRC-16 of the model description the selections belong to
  WORD featureCount;
  BYTE featureSelection[64];     // selected option per document feature; 255 for Resolution
  WORD sleepTime;
  BYTE reserved106[2];
  WORD economy;
  WORD mediaType;
  WORD ret;
  WORD pageProtect;
  WORD graphicsFlags;
  static constexpr WORD kGraphicsUseApt = 1u << 7;
  WORD errorPrint;
  WORD printerCaps;
  static constexpr WORD kCapsCopies99 = 1u << 1;  // at most 99 copies; no page protection
  static constexpr WORD kCapsAutoPageProtect = 1u << 2;
  static constexpr WORD kCapsErrorPrint = 1u << 5;
  static constexpr WORD kCapsSourceTray = 1u << 6;
  static constexpr WORD kCapsPrintLog = 1u << 11;
  static constexpr WORD kCapsMultipleCopies = 1u << 15;
  WORD rasterResolution;
  WORD fineRaster;
  BYTE reserved126[2];
  DWORD resourceMask;
  BYTE macroFlags;
  static constexpr BYTE kMacroRecordJob = 1u << 1;  // the job records a macro
  static constexpr BYTE kMacroBanner = 1u << 7;     // the first page carries the banner
  BYTE reserved133[3];
  DWORD macroId;
  BYTE macroMode;
  BYTE reserved141;
  WCHAR macroName[24];
  BYTE macroOverlay;
  BYTE reserved191;
  SHORT colorTableSpare[6];
  SHORT colorTable[12][6];       // brightness, contrast, red, green, blue, saturation
  DWORD colorTableIndex;
  DWORD useCalibData;
  BYTE calibData[8][11];         // SC, SM, SY, SK, C, M, Y, K
  BYTE calibData2[8][11];
  BYTE colorMode;
  BYTE outputLutLog;
  BYTE reserved534[2];
  BYTE improveGray;
  BYTE enhanceBlack;
  BYTE reserved538[2];
  DWORD collateMode;
  DWORD monoOption544;
  WORD word548;
  WORD word550;
  WORD customUnit;               // 0 millimetres, 1 inches
  WORD customWidth;              // tenths of a millimetre
  WORD customHeight;             // tenths of a millimetre
  WORD compressionMode;
  WORD bandSizePortrait;
  WORD bandFlags;
  WORD bandSizeLandscape;
  WORD bandFlagsLandscape;
  BYTE byte568;
  BYTE monitorCalibMissing;
  BYTE reserved570[2];
  DWORD monitorCalibLong[4];
  WORD monitorCalibShort[4];
  WORD gMode;
  WORD printerMemory;
  BYTE ttMode;
  BYTE useDeviceFonts;
  WCHAR customPaperName[32];
  WORD colorSubMode;
  static constexpr WORD kColorSubModeAuto = 0x4000;
  static constexpr WORD kColorSubModeVariant = 0x8000;  // low byte: the two-colour variant 3..5
  static constexpr WORD kColorSubModeVariantMask = 0x00FF;
  WORD autoSleepTime;
  static constexpr WORD kAutoSleepNetwork = 1u << 15;  // a network printer: no sleep time
  BYTE reserved670[2];
  DWORD sleepFlags;
  static constexpr DWORD kSleepModeMask = 0xF;  // 0 automatic, 1 no lines, 2 off, 3 sleepTime
  DWORD idleSeconds;
  WORD duplexFlags;
  static constexpr WORD kDuplexBindingMask = 0x00FF;  // binding kind 1..5
  static constexpr WORD kDuplexRequested = 1u << 8;
  static constexpr WORD kDuplexUnitUsable = 1u << 9;
  static constexpr WORD kDuplexOnUsableUnit = kDuplexRequested | kDuplexUnitUsable;
  BYTE bindFlags;
  static constexpr BYTE kBindMarginOn = 1u << 1;
  BYTE reserved683;
  WORD bindMargin;
  BYTE booklet;
  BYTE reserved687;
  WORD bookletType;
  BYTE reserved690[2];
  DWORD bookletPages;
  BYTE qps;
  BYTE reserved697;
  BYTE fitModeChar;              // '0'; '1' skips the automatic fit-to-paper
  BYTE byte699;
  LONG multiPage;                // pages per sheet; negative = poster over -n sheets
  DWORD accessories;
  static constexpr DWORD kAccessoryLowerTray = 1u << 0;
  static constexpr DWORD kAccessoryDuplexUnit = 1u << 2;
  static constexpr DWORD kAccessoryStorage = 0x38;  // bits 3..5: a storage device
  WORD ramDiskSize;
  WORD optionalAccessories;
  WORD paperNT;
  WORD fitPaperSize;
  WORD tray;
  WORD anotherTray;
  BYTE traySeparate;
  BYTE reserved721[3];
  DWORD miscFlags;
  static constexpr DWORD kMiscFirstSheetTwoPages = 1u << 0;  // duplex starts with the first sheet
  static constexpr DWORD kMiscPosterAutoRes = 1u << 2;
  static constexpr DWORD kMiscDraft = 1u << 4;            // bitmap surfaces render at 300 dpi
  static constexpr DWORD kMiscScalingDisabled = 1u << 6;  // scale the printable size instead
  BYTE scaling;
  BYTE imageProcess;
  static constexpr BYTE kImageMirror = 1u << 0;
  static constexpr BYTE kImageReverse = 1u << 1;  // pages turned by 180 degrees
  static constexpr BYTE kImageMirrorOrReverse = kImageMirror | kImageReverse;
  BYTE statusMonitor;
  BYTE reserved731[3];
  SHORT traysPaper[3];
  WORD resourceNumber;
  BYTE reserved742[2];
  DWORD dtWmarkFlag;
  static constexpr DWORD kStampOn = 1u << 7;
  LOGFONTW dtWmarkFont;
  DWORD dtWmarkColor;
  DWORD dtWmarkBack;
  BYTE reserved848[4];
  WORD mopyFlags;
  static constexpr WORD kMopyHoldKindMask = 0x0007;
  static constexpr WORD kMopySecurePrint = 1u << 8;
  static constexpr WORD kMopyStoredNames = 1u << 9;  // mopyUser/mopyJob name the job
  SHORT mopyValue;
  WCHAR mopyUser[256];
  WCHAR mopyJob[256];
  DWORD codePage;
  WCHAR computerName[33];
  BYTE storageFlags;
  static constexpr BYTE kStoragePresent = 1u << 0;
  static constexpr BYTE kStorageRamDisk = 1u << 6;
  static constexpr BYTE kStorageCollates = 1u << 7;  // the printer's storage collates this job
  static constexpr BYTE kStorageRamDiskPresent = kStoragePresent | kStorageRamDisk;
  BYTE reserved1951;
  WORD storageCopies;
  BYTE reserved1954[2];
  DWORD wmarkFlags;
  static constexpr DWORD kWatermarkOn = 1u << 0;
  WORD wmarkIndex;
  WORD printerCalibration;
  WORD calibBaseTable;
  WORD userBitmapId;
  WORD mediaTypePost;
  WORD mediaTypeEnv;
  WORD colorModel;               // 1 monochrome, 2 colour
  WORD colorSubModeCopy;
  DWORD copyOf548;
  DWORD copyOfWmarkOn;
  DWORD copyOfMultiPage;
  WORD copyOfColor;
  WORD copyOfCopies;
  BYTE reserved1992;
  BYTE adminLocked;
  BYTE adminLock;
  static constexpr BYTE kLockCopies = 1u << 0;
  static constexpr BYTE kLockLayout = 1u << 1;
  static constexpr BYTE kLockColor = 1u << 2;
  static constexpr BYTE kLockWatermark = 1u << 3;
  static constexpr BYTE kLockActive = 1u << 7;
  BYTE reserved1995;
  WORD deviceFlags;
  static constexpr WORD kDeviceDuplexUnit = 1u << 0;
  BYTE reserved1998;
  BYTE posterNoBanding;
  CHAR modelName[32];
  WORD thinLineValue;
  WORD scalingSize;
  BYTE reserved2036[48];
  JobTicketBlock jobTicket;
};

// The whole DEVMODE as the driver builds it.
struct DriverDevmode {
  DEVMODEW dm;
  PrivateDevmode priv;
};

// clang-format on

#pragma pack(pop)

#define XL_PRIVATE_AT(field, offset) \
  static_assert(offsetof(PrivateDevmode, field) == (offset), #field)
#define XL_TICKET_AT(field, offset)                                                                \
  static_assert(offsetof(PrivateDevmode, jobTicket) + offsetof(JobTicketBlock, field) == (offset), \
                #field)

static_assert(sizeof(JobTicketBlock) == kJobTicketSize);
static_assert(sizeof(PrivateDevmode) == kPrivateDevmodeSize);
static_assert(sizeof(DriverDevmode) == kFullDevmodeSize);
static_assert(offsetof(DriverDevmode, priv) == kPublicDevmodeSize);

// Composite masks hold the values the stored layout gives them.
static_assert(PrivateDevmode::kOptionTrueTypeModes == 0x18000);
static_assert(PrivateDevmode::kDuplexOnUsableUnit == 0x0300);
static_assert(PrivateDevmode::kImageMirrorOrReverse == 0x03);
static_assert(PrivateDevmode::kStorageRamDiskPresent == 0x41);
static_assert(JobTicketBlock::kTicketManualDuplexBits == 0x8100);
static_assert(JobTicketBlock::kWatermarkRopAnd == 0x008800C6);
static_assert(JobTicketBlock::kWatermarkRopCopy == 0x00CC0020);

XL_PRIVATE_AT(privateVersion, 2);
XL_PRIVATE_AT(signature, 4);
XL_PRIVATE_AT(optionFlags, 8);
XL_PRIVATE_AT(modelCrc, 36);
XL_PRIVATE_AT(featureCount, 38);
XL_PRIVATE_AT(featureSelection, 40);
XL_PRIVATE_AT(sleepTime, 104);
XL_PRIVATE_AT(economy, 108);
XL_PRIVATE_AT(mediaType, 110);
XL_PRIVATE_AT(ret, 112);
XL_PRIVATE_AT(pageProtect, 114);
XL_PRIVATE_AT(graphicsFlags, 116);
XL_PRIVATE_AT(errorPrint, 118);
XL_PRIVATE_AT(printerCaps, 120);
XL_PRIVATE_AT(rasterResolution, 122);
XL_PRIVATE_AT(fineRaster, 124);
XL_PRIVATE_AT(resourceMask, 128);
XL_PRIVATE_AT(macroFlags, 132);
XL_PRIVATE_AT(macroId, 136);
XL_PRIVATE_AT(macroMode, 140);
XL_PRIVATE_AT(macroName, 142);
XL_PRIVATE_AT(macroOverlay, 190);
XL_PRIVATE_AT(colorTableSpare, 192);
XL_PRIVATE_AT(colorTable, 204);
XL_PRIVATE_AT(colorTableIndex, 348);
XL_PRIVATE_AT(useCalibData, 352);
XL_PRIVATE_AT(calibData, 356);
XL_PRIVATE_AT(calibData2, 444);
XL_PRIVATE_AT(colorMode, 532);
XL_PRIVATE_AT(outputLutLog, 533);
XL_PRIVATE_AT(improveGray, 536);
XL_PRIVATE_AT(enhanceBlack, 537);
XL_PRIVATE_AT(collateMode, 540);
XL_PRIVATE_AT(monoOption544, 544);
XL_PRIVATE_AT(word548, 548);
XL_PRIVATE_AT(word550, 550);
XL_PRIVATE_AT(customUnit, 552);
XL_PRIVATE_AT(customWidth, 554);
XL_PRIVATE_AT(customHeight, 556);
XL_PRIVATE_AT(compressionMode, 558);
XL_PRIVATE_AT(bandSizePortrait, 560);
XL_PRIVATE_AT(bandFlags, 562);
XL_PRIVATE_AT(bandSizeLandscape, 564);
XL_PRIVATE_AT(bandFlagsLandscape, 566);
XL_PRIVATE_AT(byte568, 568);
XL_PRIVATE_AT(monitorCalibMissing, 569);
XL_PRIVATE_AT(monitorCalibLong, 572);
XL_PRIVATE_AT(monitorCalibShort, 588);
XL_PRIVATE_AT(gMode, 596);
XL_PRIVATE_AT(printerMemory, 598);
XL_PRIVATE_AT(ttMode, 600);
XL_PRIVATE_AT(useDeviceFonts, 601);
XL_PRIVATE_AT(customPaperName, 602);
XL_PRIVATE_AT(colorSubMode, 666);
XL_PRIVATE_AT(autoSleepTime, 668);
XL_PRIVATE_AT(sleepFlags, 672);
XL_PRIVATE_AT(idleSeconds, 676);
XL_PRIVATE_AT(duplexFlags, 680);
XL_PRIVATE_AT(bindFlags, 682);
XL_PRIVATE_AT(bindMargin, 684);
XL_PRIVATE_AT(booklet, 686);
XL_PRIVATE_AT(bookletType, 688);
XL_PRIVATE_AT(bookletPages, 692);
XL_PRIVATE_AT(qps, 696);
XL_PRIVATE_AT(fitModeChar, 698);
XL_PRIVATE_AT(byte699, 699);
XL_PRIVATE_AT(multiPage, 700);
XL_PRIVATE_AT(accessories, 704);
XL_PRIVATE_AT(ramDiskSize, 708);
XL_PRIVATE_AT(optionalAccessories, 710);
XL_PRIVATE_AT(paperNT, 712);
XL_PRIVATE_AT(fitPaperSize, 714);
XL_PRIVATE_AT(tray, 716);
XL_PRIVATE_AT(anotherTray, 718);
XL_PRIVATE_AT(traySeparate, 720);
XL_PRIVATE_AT(miscFlags, 724);
XL_PRIVATE_AT(scaling, 728);
XL_PRIVATE_AT(imageProcess, 729);
XL_PRIVATE_AT(statusMonitor, 730);
XL_PRIVATE_AT(traysPaper, 734);
XL_PRIVATE_AT(resourceNumber, 740);
XL_PRIVATE_AT(dtWmarkFlag, 744);
XL_PRIVATE_AT(dtWmarkFont, 748);
XL_PRIVATE_AT(dtWmarkColor, 840);
XL_PRIVATE_AT(dtWmarkBack, 844);
XL_PRIVATE_AT(mopyFlags, 852);
XL_PRIVATE_AT(mopyValue, 854);
XL_PRIVATE_AT(mopyUser, 856);
XL_PRIVATE_AT(mopyJob, 1368);
XL_PRIVATE_AT(codePage, 1880);
XL_PRIVATE_AT(computerName, 1884);
XL_PRIVATE_AT(storageFlags, 1950);
XL_PRIVATE_AT(storageCopies, 1952);
XL_PRIVATE_AT(wmarkFlags, 1956);
XL_PRIVATE_AT(wmarkIndex, 1960);
XL_PRIVATE_AT(printerCalibration, 1962);
XL_PRIVATE_AT(calibBaseTable, 1964);
XL_PRIVATE_AT(userBitmapId, 1966);
XL_PRIVATE_AT(mediaTypePost, 1968);
XL_PRIVATE_AT(mediaTypeEnv, 1970);
XL_PRIVATE_AT(colorModel, 1972);
XL_PRIVATE_AT(colorSubModeCopy, 1974);
XL_PRIVATE_AT(copyOf548, 1976);
XL_PRIVATE_AT(copyOfWmarkOn, 1980);
XL_PRIVATE_AT(copyOfMultiPage, 1984);
XL_PRIVATE_AT(copyOfColor, 1988);
XL_PRIVATE_AT(copyOfCopies, 1990);
XL_PRIVATE_AT(adminLocked, 1993);
XL_PRIVATE_AT(adminLock, 1994);
XL_PRIVATE_AT(deviceFlags, 1996);
XL_PRIVATE_AT(posterNoBanding, 1999);
XL_PRIVATE_AT(modelName, 2000);
XL_PRIVATE_AT(thinLineValue, 2032);
XL_PRIVATE_AT(scalingSize, 2034);
XL_PRIVATE_AT(jobTicket, 2084);

XL_TICKET_AT(companionProgram, 2084);
XL_TICKET_AT(blockVersion, 2148);
XL_TICKET_AT(blockSize, 2150);
XL_TICKET_AT(manualDuplexFlags, 2152);
XL_TICKET_AT(manualDuplexBindMargin, 2154);
XL_TICKET_AT(processorPagesPerSheet, 2156);
XL_TICKET_AT(pageOrder, 2161);
XL_TICKET_AT(collate, 2162);
XL_TICKET_AT(processorCollates, 2163);
XL_TICKET_AT(word80, 2164);
XL_TICKET_AT(word82, 2166);
XL_TICKET_AT(word88, 2172);
XL_TICKET_AT(wmarkFlags, 2176);
XL_TICKET_AT(wmarkText, 2180);
XL_TICKET_AT(wmarkFont, 2224);
XL_TICKET_AT(wmarkColor, 2316);
XL_TICKET_AT(wmarkOffsetX, 2320);
XL_TICKET_AT(wmarkOffsetY, 2324);
XL_TICKET_AT(wmarkRop, 2328);
XL_TICKET_AT(wmarkFirstPageOnly, 2333);
XL_TICKET_AT(wmarkScale, 2334);
XL_TICKET_AT(wmarkPlacement, 2336);
XL_TICKET_AT(nupFrame, 2340);
XL_TICKET_AT(sourceFlags, 2341);
XL_TICKET_AT(dtWmarkFlag, 2408);
XL_TICKET_AT(dtWmarkFont, 2412);
XL_TICKET_AT(dtWmarkColor, 2504);
XL_TICKET_AT(dtWmarkBack, 2508);
XL_TICKET_AT(stampDateFormat, 2516);
XL_TICKET_AT(stampTimeFormat, 2520);
XL_TICKET_AT(duplexPicture, 2644);
XL_TICKET_AT(pagesRotated, 2660);
XL_TICKET_AT(rotationAngle, 2664);
XL_TICKET_AT(word584, 2668);
XL_TICKET_AT(word586, 2670);
XL_TICKET_AT(word588, 2672);
XL_TICKET_AT(manualDuplexWord, 2676);
XL_TICKET_AT(userName, 2684);
XL_TICKET_AT(text, 2812);
XL_TICKET_AT(processorSource, 3068);
XL_TICKET_AT(bookletArrangement, 3076);
XL_TICKET_AT(bookletBindMargin, 3080);
XL_TICKET_AT(duplexUsable, 3084);
XL_TICKET_AT(stringLibrary, 3088);
XL_TICKET_AT(byte1024, 3108);
XL_TICKET_AT(idStampNumber, 3112);
XL_TICKET_AT(idStampName, 3120);
XL_TICKET_AT(endMarker, 3248);

#undef XL_PRIVATE_AT
#undef XL_TICKET_AT

}  // namespace xl
