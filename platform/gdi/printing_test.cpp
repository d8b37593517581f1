// Printing through a device context with the test driver: the order of the
// driver calls, the band loop with its origins and clipping, the pixels that
// reach the driver, images and their stretching, bitmap allocation failures,
// reset in the middle of a job and output routed to the spooler job.
#include "gdi/printing_fixture.h"

namespace plat {
namespace {

TEST_F(Printing, CallOrderOfAWholePageDocument) {
  HDC dc = Create();
  ASSERT_NE(dc, nullptr) << GetLastError();
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 40);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 30);
  EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 3);  // 3386 micrometres
  EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), 5);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 300);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  PrintPage(dc, [&] {
    RECT r{2, 3, 12, 9};
    EXPECT_EQ(FillRect(dc, &r, red), 1);
  });
  EXPECT_EQ(ExtEscape(dc, 4100, 3, "abc", 0, nullptr), 42);
  ASSERT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(red));
  std::vector<std::string> want = {"EnableDriver 196864",
                                   "EnablePDEV Engine Test devmode=none printer=yes",
                                   "CompletePDEV same",
                                   "EnableSurface 30",
                                   "StartDoc Report job",
                                   "StartPage",
                                   "BitBlt 2,3,12,9 clip=none rop=F0F0",
                                   "SendPage",
                                   "EndDoc 0",
                                   "Escape 4100 in=3 out=0",
                                   "DisableSurface",
                                   "DisablePDEV",
                                   "DisableDriver"};
  EXPECT_EQ(Log(), want);
  ExpectPage({2, 3, 12, 9}, kRed);
  EXPECT_EQ(Output(), "end of job\n");  // the driver's WritePrinter reached the job
}

TEST_F(Printing, BandsAreVisitedInOrderWithCallsTranslatedAndClipped) {
  TestDriverConfig config;
  config.bandHeight = 8;
  Configure(config);
  HDC dc = Create();
  ASSERT_NE(dc, nullptr) << GetLastError();
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  PrintPage(dc, [&] {
    RECT r{5, 6, 15, 28};
    FillRect(dc, &r, red);
  });
  std::vector<std::string> want = {
      "StartBanding",
      "BitBlt 5,6,15,28 clip=0,0,40,8 rop=F0F0",
      "NextBand 0",
      "BitBlt 5,-2,15,20 clip=0,0,40,8 rop=F0F0",
      "NextBand 8",
      "BitBlt 5,-10,15,12 clip=0,0,40,8 rop=F0F0",
      "NextBand 16",
      "BitBlt 5,-18,15,4 clip=0,0,40,6 rop=F0F0",  // the last band ends with the page
      "NextBand 24",
  };
  EXPECT_EQ(Calls({"StartBanding", "BitBlt", "NextBand", "SendPage"}), want);
  ExpectPage({5, 6, 15, 28}, kRed);
  DeleteDC(dc);
  DeleteObject(red);
}

TEST_F(Printing, UnhookedCallsAreDrawnByTheEngine) {
  TestDriverConfig config;
  config.bandHeight = 7;
  config.hooks = 0;
  Configure(config);
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  PrintPage(dc, [&] {
    SelectObject(dc, red);
    EXPECT_TRUE(PatBlt(dc, 30, 25, -10, -20, PATCOPY));  // a negative extent reaches back
  });
  EXPECT_TRUE(Calls({"BitBlt"}).empty());
  ExpectPage({20, 5, 30, 25}, kRed);
  DeleteDC(dc);
  DeleteObject(red);
}

TEST_F(Printing, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  PrintPage(dc, [&] {
    SelectObject(dc, red);
    EXPECT_TRUE(Rectangle(dc, 2, 2, 8, 6));
    SelectObject(dc, GetStockObject(NULL_PEN));
    EXPECT_TRUE(Rectangle(dc, 20, 20, 24, 24));  // without a pen: one pixel less
  });
  for (LONG y = 2; y < 6; ++y) {
    for (LONG x = 2; x < 8; ++x) {
      bool edge = x == 2 || x == 7 || y == 2 || y == 5;
      EXPECT_EQ(pixel_(x, y), edge ? 0u : kRed) << x << "," << y;
    }
  }
  EXPECT_EQ(pixel_(22, 22), kRed);
  EXPECT_EQ(pixel_(23, 22), kWhite);
  EXPECT_EQ(pixel_(8, 3), kWhite);
  // A selected brush cannot be deleted; once deselected it can.
  EXPECT_FALSE(DeleteObject(red));
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  EXPECT_TRUE(DeleteObject(red));
  DeleteDC(dc);
}

TEST_F(Printing, ImagesAreCopiedOrStretchedIntoTheDeviceFormat) {
  TestDriverConfig config;
  config.bandHeight = 10;
  Configure(config);
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  // A 2x2 bottom-up image with a colour table (0 red, 1 white): the bottom row
  // red, red; the top row red, white.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[2];
  } bmi{};
  bmi.h = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
  bmi.colors[0] = {0, 0, 255, 0};
  bmi.colors[1] = {255, 255, 255, 0};
  BYTE bits[8] = {0, 0, 0, 0, 0, 1, 0, 0};
  auto* info = reinterpret_cast<BITMAPINFO*>(&bmi);
  PrintPage(dc, [&] {
    EXPECT_EQ(StretchDIBits(dc, 1, 1, 2, 2, 0, 0, 2, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 2);
    SetStretchBltMode(dc, COLORONCOLOR);
    EXPECT_EQ(StretchDIBits(dc, 10, 8, 4, 4, 0, 0, 2, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 2);
  });
  std::vector<std::string> calls = Calls({"CopyBits", "StretchBlt"});
  ASSERT_EQ(calls.size(), 3u);  // the stretched image crosses the first band's edge
  EXPECT_EQ(calls[0], "CopyBits 1,1,3,3 clip=none");
  EXPECT_EQ(calls[1], "StretchBlt 10,8,14,12 from 0,0,2,2 mode=3");
  EXPECT_EQ(calls[2], "StretchBlt 10,-2,14,2 from 0,0,2,2 mode=3");
  // Row 0 of the image is its top row.
  EXPECT_EQ(pixel_(1, 1), kRed);
  EXPECT_EQ(pixel_(2, 1), kWhite);
  EXPECT_EQ(pixel_(1, 2), kRed);
  EXPECT_EQ(pixel_(2, 2), kRed);
  EXPECT_EQ(pixel_(10, 8), kRed);
  EXPECT_EQ(pixel_(12, 9), kWhite);
  EXPECT_EQ(pixel_(13, 11), kRed);
  EXPECT_EQ(pixel_(14, 11), kWhite);
  DeleteDC(dc);
}

TEST_F(Printing, MonochromeDeviceGetsNearestOfBlackAndWhite) {
  TestDriverConfig config;
  config.format = BMF_1BPP;
  config.bandHeight = 16;
  Configure(config);
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  HBRUSH dark = CreateSolidBrush(RGB(40, 40, 40));
  HBRUSH light = CreateSolidBrush(RGB(220, 220, 220));
  PrintPage(dc, [&] {
    RECT a{0, 0, 10, 20}, b{5, 5, 8, 8};
    FillRect(dc, &a, dark);
    FillRect(dc, &b, light);
  });
  EXPECT_EQ(pixel_(0, 19), 0u);
  EXPECT_EQ(pixel_(6, 6), 1u);
  EXPECT_EQ(pixel_(10, 0), 1u);
  DeleteDC(dc);
  DeleteObject(dark);
  DeleteObject(light);
}

TEST_F(Printing, AllocationFailuresShrinkTheBandOrFailTheDeviceContext) {
  // A limit of 8 rows of 120 bytes: the driver halves 30 to 15 to 7 rows.
  TestDriverConfig config;
  config.shrinkBands = TRUE;
  Configure(config);
  int surfaces = LiveSurfaceCount();
  SetBitmapLimit({8 * 120, -1});
  HDC dc = Create();
  ASSERT_NE(dc, nullptr) << GetLastError();
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  PrintPage(dc, [&] {
    RECT r{0, 12, 40, 20};
    FillRect(dc, &r, red);
  });
  std::vector<std::string> bands = Calls({"EnableSurface", "NextBand"});
  ASSERT_EQ(bands.size(), 6u);
  EXPECT_EQ(bands[0], "EnableSurface 7");
  EXPECT_EQ(bands[5], "NextBand 28");
  ExpectPage({0, 12, 40, 20}, kRed);
  DeleteDC(dc);
  DeleteObject(red);
  Log();

  // No bitmap at all: the device context fails and everything is undone.
  SetBitmapLimit({0, 0});
  SetLastError(0);
  EXPECT_EQ(Create(), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  std::vector<std::string> want = {
      "EnableDriver 196864", "EnablePDEV Engine Test devmode=none printer=yes",
      "CompletePDEV same",   "EnableSurface failed",
      "DisablePDEV",         "DisableDriver"};
  EXPECT_EQ(Log(), want);
  EXPECT_EQ(LiveSurfaceCount(), surfaces);
}

TEST_F(Printing, ResetCarriesTheJobToANewDevice) {
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmFields = DM_COPIES;
  dm.dmCopies = 2;
  HDC dc = Create(&dm);
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof doc, u"Two", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_EQ(ResetDCW(dc, &dm), nullptr);  // not inside a page
  ASSERT_GT(EndPage(dc), 0);
  Log();
  dm.dmCopies = 3;
  ASSERT_EQ(ResetDCW(dc, &dm), dc) << GetLastError();
  std::vector<std::string> want = {"EnablePDEV Engine Test devmode=3 printer=yes",
                                   "CompletePDEV same",
                                   "ResetPDEV",
                                   "DisableSurface",
                                   "DisablePDEV",
                                   "EnableSurface 30"};
  EXPECT_EQ(Log(), want);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  EXPECT_EQ(Calls({"StartPage", "SendPage", "EndDoc"}),
            (std::vector<std::string>{"StartPage", "SendPage", "EndDoc 0"}));
  DeleteDC(dc);
}

TEST_F(Printing, DriverWithoutPageEntriesAndMisuse) {
  TestDriverConfig config;
  config.pageEntries = FALSE;
  Configure(config);
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  RECT r{0, 0, 4, 4};
  HBRUSH brush = CreateSolidBrush(0);
  SetLastError(0);
  EXPECT_EQ(FillRect(dc, &r, brush), 0);  // outside a page
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(StartPage(dc), SP_ERROR);  // outside a document
  PrintPage(dc, [&] { FillRect(dc, &r, brush); });
  EXPECT_EQ(pixel_(0, 0), 0xFFFFFFFFu);  // no page was sent without DrvSendPage
  EXPECT_EQ(Output(), "");
  // Aborting a document ends it for the driver with the abort flag.
  Configure(TestDriverConfig{});
  DeleteDC(dc);
  dc = Create();
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof doc, u"Gone", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  Log();
  EXPECT_GT(AbortDoc(dc), 0);
  EXPECT_EQ(Calls({"EndDoc"}), (std::vector<std::string>{"EndDoc 1"}));
  DeleteDC(dc);
  DeleteObject(brush);
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 0);
}

}  // namespace
}  // namespace plat
