// `xlinspect devmode FILE`: a saved DEVMODE of the driver (the raw 3472 bytes,
// as an application or the spooler stores it): public fields by name, private
// fields by their names in the layout, the job ticket block, and whether the
// driver would take the private part (with the first check it fails). A file
// of another size or version is reported as such and not read as fields.
#include "command.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/devmode_core.h"
#include "common/private_devmode.h"

namespace xlinspect {
namespace {

using json = nlohmann::ordered_json;
using xl::DriverDevmode;
using xl::JobTicketBlock;
using xl::PrivateDevmode;

// Reads at most max units and stops at the first zero. Every surrogate unit, paired or not,
// becomes U+FFFD, so each character needs at most three UTF-8 bytes; e.g. 0xE9 gives 0xC0 | 3 =
// 0xC3, then 0x80 | 0x29 = 0xA9.
std::string Utf8(const char16_t* text, size_t max) {
  std::string out;
  for (size_t i = 0; i < max && text[i] != 0; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Keeps printable ASCII 0x20..0x7E and turns every other byte into '?', stopping at max or at the
// first zero.
std::string Ansi(const char* text, size_t max) {
  std::string out;
  for (size_t i = 0; i < max && text[i] != 0; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return out;
}

// Field values as JSON: numbers, texts (cut at their terminator or field
// end), fonts and tables.
template <class T>
json Value(const T& v) {
  if constexpr (std::is_integral_v<T>) {
    return v;
  } else if constexpr (std::is_same_v<T, LOGFONTW>) {
    return json{{"height", v.lfHeight},
                {"weight", v.lfWeight},
                {"charset", v.lfCharSet},
                {"face", Utf8(v.lfFaceName, 32)}};
  } else if constexpr (std::is_array_v<T>) {
    using E = std::remove_cv_t<std::remove_extent_t<T>>;
    // The length comes from the array type, so text without a terminator is cut at the field's
    // end.
    constexpr size_t n = std::extent_v<T>;
    if constexpr (std::is_same_v<E, char16_t>) {
      return Utf8(v, n);
    } else if constexpr (std::is_same_v<E, char>) {
      return Ansi(v, n);
    } else {
      // Arrays of other element types are converted element by element, so a nested array gives
      // nested JSON arrays.
      json a = json::array();
      for (size_t i = 0; i < n; ++i) {
        a.push_back(Value(v[i]));
      }
      return a;
    }
  }
}

// JSON keys are snake_case, as in every JSON the tools write: the field's
// name with a "_" before each new word ("dmPaperSize" gives "dm_paper_size",
// "dmICMMethod" "dm_icm_method").
std::string SnakeCase(std::string_view name) {
  // An underscore goes before an upper-case letter that follows a lower-case letter or digit, or
  // that ends an acronym (the next letter is lower case). "dmTTOption": the first T follows m,
  // giving "_t"; the second T is followed by O, so no underscore; O is followed by p, giving "_o":
  // "dm_tt_option".
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool upper = c >= 'A' && c <= 'Z';
    if (upper && i > 0) {
      const char before = name[i - 1];
      const bool afterLower = (before >= 'a' && before <= 'z') || (before >= '0' && before <= '9');
      const bool endsAcronym = before >= 'A' && before <= 'Z' && i + 1 < name.size() &&
                               name[i + 1] >= 'a' && name[i + 1] <= 'z';
      if (afterLower || endsAcronym) {
        out.push_back('_');
      }
    }
    out.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// The member name is stringized, so the JSON key always derives from the field name itself.
#define XL_FIELD(obj, s, name) obj[SnakeCase(#name)] = Value(s.name)

json PublicFields(const DEVMODEW& dm) {
  // ordered_json keeps insertion order, so the report lists fields in the order of these lines.
  json o;
  XL_FIELD(o, dm, dmDeviceName);
  XL_FIELD(o, dm, dmSpecVersion);
  XL_FIELD(o, dm, dmDriverVersion);
  XL_FIELD(o, dm, dmSize);
  XL_FIELD(o, dm, dmDriverExtra);
  XL_FIELD(o, dm, dmFields);
  XL_FIELD(o, dm, dmOrientation);
  XL_FIELD(o, dm, dmPaperSize);
  XL_FIELD(o, dm, dmPaperLength);
  XL_FIELD(o, dm, dmPaperWidth);
  XL_FIELD(o, dm, dmScale);
  XL_FIELD(o, dm, dmCopies);
  XL_FIELD(o, dm, dmDefaultSource);
  XL_FIELD(o, dm, dmPrintQuality);
  XL_FIELD(o, dm, dmColor);
  XL_FIELD(o, dm, dmDuplex);
  XL_FIELD(o, dm, dmYResolution);
  XL_FIELD(o, dm, dmTTOption);
  XL_FIELD(o, dm, dmCollate);
  XL_FIELD(o, dm, dmFormName);
  XL_FIELD(o, dm, dmICMMethod);
  XL_FIELD(o, dm, dmICMIntent);
  XL_FIELD(o, dm, dmMediaType);
  XL_FIELD(o, dm, dmDitherType);
  return o;
}

json PrivateFields(const PrivateDevmode& p) {
  json o;
  XL_FIELD(o, p, jobTicketOffset);
  XL_FIELD(o, p, privateVersion);
  // The signature is shown as its four bytes in printable form, not cut at a zero byte.
  o["signature"] = Ansi(p.signature, 4);
  XL_FIELD(o, p, optionFlags);
  XL_FIELD(o, p, modelCrc);
  XL_FIELD(o, p, featureCount);
  json sel = json::array();
  // Only the first featureCount selections are shown, capped at sizeof the array.
  for (size_t i = 0; i < p.featureCount && i < sizeof p.featureSelection; ++i) {
    sel.push_back(p.featureSelection[i]);
  }
  o["feature_selection"] = sel;
  XL_FIELD(o, p, sleepTime);
  XL_FIELD(o, p, economy);
  XL_FIELD(o, p, mediaType);
  XL_FIELD(o, p, ret);
  XL_FIELD(o, p, pageProtect);
  XL_FIELD(o, p, graphicsFlags);
  XL_FIELD(o, p, errorPrint);
  XL_FIELD(o, p, printerCaps);
  XL_FIELD(o, p, rasterResolution);
  XL_FIELD(o, p, fineRaster);
  XL_FIELD(o, p, resourceMask);
  XL_FIELD(o, p, macroFlags);
  XL_FIELD(o, p, macroId);
  XL_FIELD(o, p, macroMode);
  XL_FIELD(o, p, macroName);
  XL_FIELD(o, p, macroOverlay);
  XL_FIELD(o, p, colorTableSpare);
  XL_FIELD(o, p, colorTable);
  XL_FIELD(o, p, colorTableIndex);
  XL_FIELD(o, p, useCalibData);
  XL_FIELD(o, p, calibData);
  XL_FIELD(o, p, calibData2);
  XL_FIELD(o, p, colorMode);
  XL_FIELD(o, p, outputLutLog);
  XL_FIELD(o, p, improveGray);
  XL_FIELD(o, p, enhanceBlack);
  XL_FIELD(o, p, collateMode);
  XL_FIELD(o, p, customUnit);
  XL_FIELD(o, p, customWidth);
  XL_FIELD(o, p, customHeight);
  XL_FIELD(o, p, compressionMode);
  XL_FIELD(o, p, bandSizePortrait);
  XL_FIELD(o, p, bandFlags);
  XL_FIELD(o, p, bandSizeLandscape);
  XL_FIELD(o, p, bandFlagsLandscape);
  XL_FIELD(o, p, monitorCalibMissing);
  XL_FIELD(o, p, monitorCalibLong);
  XL_FIELD(o, p, monitorCalibShort);
  XL_FIELD(o, p, gMode);
  XL_FIELD(o, p, printerMemory);
  XL_FIELD(o, p, ttMode);
  XL_FIELD(o, p, useDeviceFonts);
  XL_FIELD(o, p, customPaperName);
  XL_FIELD(o, p, colorSubMode);
  XL_FIELD(o, p, autoSleepTime);
  XL_FIELD(o, p, sleepFlags);
  XL_FIELD(o, p, idleSeconds);
  XL_FIELD(o, p, duplexFlags);
  XL_FIELD(o, p, bindFlags);
  XL_FIELD(o, p, bindMargin);
  XL_FIELD(o, p, booklet);
  XL_FIELD(o, p, bookletType);
  XL_FIELD(o, p, bookletPages);
  XL_FIELD(o, p, qps);
  XL_FIELD(o, p, fitModeChar);
  XL_FIELD(o, p, multiPage);
  XL_FIELD(o, p, accessories);
  XL_FIELD(o, p, ramDiskSize);
  XL_FIELD(o, p, optionalAccessories);
  XL_FIELD(o, p, paperNT);
  XL_FIELD(o, p, fitPaperSize);
  XL_FIELD(o, p, tray);
  XL_FIELD(o, p, anotherTray);
  XL_FIELD(o, p, traySeparate);
  XL_FIELD(o, p, miscFlags);
  XL_FIELD(o, p, scaling);
  XL_FIELD(o, p, imageProcess);
  XL_FIELD(o, p, statusMonitor);
  XL_FIELD(o, p, traysPaper);
  XL_FIELD(o, p, resourceNumber);
  XL_FIELD(o, p, dtWmarkFlag);
  XL_FIELD(o, p, dtWmarkFont);
  XL_FIELD(o, p, dtWmarkColor);
  XL_FIELD(o, p, dtWmarkBack);
  XL_FIELD(o, p, mopyFlags);
  XL_FIELD(o, p, mopyValue);
  XL_FIELD(o, p, mopyUser);
  XL_FIELD(o, p, mopyJob);
  XL_FIELD(o, p, codePage);
  XL_FIELD(o, p, computerName);
  XL_FIELD(o, p, storageFlags);
  XL_FIELD(o, p, storageCopies);
  XL_FIELD(o, p, wmarkFlags);
  XL_FIELD(o, p, wmarkIndex);
  XL_FIELD(o, p, printerCalibration);
  XL_FIELD(o, p, calibBaseTable);
  XL_FIELD(o, p, userBitmapId);
  XL_FIELD(o, p, mediaTypePost);
  XL_FIELD(o, p, mediaTypeEnv);
  XL_FIELD(o, p, colorModel);
  XL_FIELD(o, p, colorSubModeCopy);
  XL_FIELD(o, p, adminLocked);
  XL_FIELD(o, p, adminLock);
  XL_FIELD(o, p, deviceFlags);
  XL_FIELD(o, p, posterNoBanding);
  XL_FIELD(o, p, modelName);
  XL_FIELD(o, p, thinLineValue);
  XL_FIELD(o, p, scalingSize);
  return o;
}

json TicketFields(const JobTicketBlock& t) {
  json o;
  XL_FIELD(o, t, companionProgram);
  XL_FIELD(o, t, blockVersion);
  XL_FIELD(o, t, blockSize);
  XL_FIELD(o, t, manualDuplexFlags);
  XL_FIELD(o, t, manualDuplexBindMargin);
  XL_FIELD(o, t, processorPagesPerSheet);
  XL_FIELD(o, t, pageOrder);
  XL_FIELD(o, t, collate);
  XL_FIELD(o, t, processorCollates);
  XL_FIELD(o, t, wmarkFlags);
  XL_FIELD(o, t, wmarkText);
  XL_FIELD(o, t, wmarkFont);
  XL_FIELD(o, t, wmarkColor);
  XL_FIELD(o, t, wmarkOffsetX);
  XL_FIELD(o, t, wmarkOffsetY);
  XL_FIELD(o, t, wmarkRop);
  XL_FIELD(o, t, wmarkFirstPageOnly);
  XL_FIELD(o, t, wmarkScale);
  XL_FIELD(o, t, wmarkPlacement);
  XL_FIELD(o, t, nupFrame);
  XL_FIELD(o, t, sourceFlags);
  XL_FIELD(o, t, dtWmarkFlag);
  XL_FIELD(o, t, dtWmarkFont);
  XL_FIELD(o, t, dtWmarkColor);
  XL_FIELD(o, t, dtWmarkBack);
  XL_FIELD(o, t, stampDateFormat);
  XL_FIELD(o, t, stampTimeFormat);
  XL_FIELD(o, t, duplexPicture);
  XL_FIELD(o, t, pagesRotated);
  XL_FIELD(o, t, rotationAngle);
  XL_FIELD(o, t, manualDuplexWord);
  XL_FIELD(o, t, userName);
  XL_FIELD(o, t, text);
  XL_FIELD(o, t, processorSource);
  XL_FIELD(o, t, bookletArrangement);
  XL_FIELD(o, t, bookletBindMargin);
  XL_FIELD(o, t, duplexUsable);
  XL_FIELD(o, t, stringLibrary);
  XL_FIELD(o, t, idStampNumber);
  XL_FIELD(o, t, idStampName);
  // The end marker is read as four bytes through Ansi, whatever its element type.
  o["end_marker"] = Ansi(reinterpret_cast<const char*>(t.endMarker), 4);
  return o;
}

#undef XL_FIELD

// Strings are printed without quotes, every other value as compact JSON.
void PrintGroup(const char* title, const json& group) {
  std::cout << title << ":\n";
  for (const auto& [key, value] : group.items()) {
    std::cout << "  " << key << ": "
              << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
  }
}

// Filled by the CLI11 options before the callback runs.
struct DevmodeArgs {
  std::string file;
  bool json = false;
};

void RunDevmode(const DevmodeArgs& args) {
  std::error_code ec;
  // A file whose size cannot be read fails with exit status 1 and no report.
  const auto size = std::filesystem::file_size(args.file, ec);
  if (ec) {
    Fail("cannot read " + args.file);
    return;
  }
  json report;
  report["file"] = args.file;
  report["bytes"] = size;
  // Only a whole DEVMODE of this driver's shape is read as fields.
  std::string shape;
  // make_unique value-initializes the structure, so it starts zeroed.
  auto d = std::make_unique<DriverDevmode>();
  // The size is checked before reading, so a shorter or longer file is never read into the
  // structure.
  if (size != xl::kFullDevmodeSize) {
    shape = "not a DEVMODE of this driver: " + std::to_string(size) + " bytes, expected " +
            std::to_string(xl::kFullDevmodeSize);
  } else {
    std::ifstream in(args.file, std::ios::binary);
    // Reads exactly sizeof *d bytes; a short read fails with exit status 1.
    if (!in.read(reinterpret_cast<char*>(d.get()), sizeof *d)) {
      Fail("cannot read " + args.file);
      return;
    }
    // All three header values must match, or the file is reported as another version and its
    // fields are not shown.
    if (d->dm.dmSize != xl::kPublicDevmodeSize || d->dm.dmDriverExtra != xl::kPrivateDevmodeSize ||
        d->dm.dmSpecVersion != xl::kDevmodeSpecVersion) {
      shape = "another DEVMODE version: dmSize " + std::to_string(d->dm.dmSize) +
              ", dmDriverExtra " + std::to_string(d->dm.dmDriverExtra) + ", dmSpecVersion " +
              std::to_string(d->dm.dmSpecVersion);
    }
  }
  // A shape error is printed on standard output, not through Fail, so the JSON report still
  // appears; the exit status is 1.
  if (!shape.empty()) {
    report["error"] = shape;
    if (args.json) {
      std::cout << report.dump(2) << "\n";
    } else {
      std::cout << args.file << ": " << shape << "\n";
    }
    Exit(1);
    return;
  }
  // Null when the private part passes, else the name of the first failing check, e.g. "mopyJob".
  const char* fault = xl::FirstPrivateFault(&d->dm);
  report["public"] = PublicFields(d->dm);
  report["private"] = PrivateFields(d->priv);
  report["job_ticket"] = TicketFields(d->priv.jobTicket);
  report["valid_private"] = fault == nullptr;
  if (fault) {
    report["first_failing_check"] = fault;
  }
  if (args.json) {
    std::cout << report.dump(2) << "\n";
  } else {
    // The text output prints each group from the same report that --json would dump.
    PrintGroup("public", report["public"]);
    PrintGroup("private", report["private"]);
    PrintGroup("job ticket", report["job_ticket"]);
    std::cout << "private part: " << (fault ? std::string("rejected (") + fault + ")" : "valid")
              << "\n";
  }
  // Status 1 exactly when the driver would reject the private part.
  Exit(fault ? 1 : 0);
}

XLINSPECT_COMMAND("devmode", [](CLI::App& app) {
  // Shared so the options and the callback write and read the same arguments after this setup
  // lambda has returned.
  auto args = std::make_shared<DevmodeArgs>();
  CLI::App* cmd = app.add_subcommand("devmode",
                                     "Shows a saved DEVMODE of the driver field by field; exit "
                                     "status 1 when the driver would reject it");
  cmd->add_option("file", args->file, "the raw DEVMODE bytes")->required();
  cmd->add_flag("--json", args->json, "the report as JSON");
  // CLI11 runs the callback only after parsing has filled args.
  cmd->callback([args] { RunDevmode(*args); });
});

}  // namespace
}  // namespace xlinspect
