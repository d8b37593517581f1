// xlprint: prints documents through the kq5800 driver, installs the driver and
// printers into the machine root and asks the driver about them through its
// exported entry points.
#include <base/machine.h>
#include <base/wstr.h>
#include <windows.h>
#include <winspool.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "admin.h"
#include "common/binary_model.h"
#include "common/model_description.h"
#include "common/private_devmode.h"
#include "common/shared_model.h"
#include "install.h"
#include "print.h"
#include "print_config.h"
#include "settings_options.h"

namespace xlprint {
namespace {

using Json = nlohmann::ordered_json;
using plat::FromUtf8;
using plat::ToUtf8;

// Spooler structures leave string fields null when they have no value; a null pointer becomes an
// empty string here instead of reaching the UTF-8 conversion.
std::string Text(const WCHAR* text) {
  return text ? ToUtf8(text) : std::string();
}

// How the count that the first capability query returns is read: as the value itself, as a packed
// extent, or as the number of entries in a list of words, points or fixed-width names.
enum class Kind { kValue, kWords, kPoints, kNames24, kNames64, kExtent };
// `index` is passed as the capability argument to the driver's DrvDeviceCapabilities entry, and
// `name` is the key the answer gets in the output.
struct Capability {
  WORD index;
  const char* name;
  Kind kind;
};
// Caps walks this table in order, and the output is an ordered_json object, so the keys print in
// this order. Indices missing from the table are never asked.
constexpr Capability kCapabilities[] = {
    {1, "fields", Kind::kValue},
    {2, "papers", Kind::kWords},
    {3, "paper_sizes", Kind::kPoints},
    {4, "min_extent", Kind::kExtent},
    {5, "max_extent", Kind::kExtent},
    {6, "bins", Kind::kWords},
    {7, "duplex", Kind::kValue},
    {8, "size", Kind::kValue},
    {9, "extra", Kind::kValue},
    {10, "version", Kind::kValue},
    {11, "driver", Kind::kValue},
    {12, "bin_names", Kind::kNames24},
    {14, "file_dependencies", Kind::kValue},
    {15, "truetype", Kind::kValue},
    {16, "paper_names", Kind::kNames64},
    {17, "orientation", Kind::kValue},
    {18, "copies", Kind::kValue},
    {19, "bin_adjust", Kind::kValue},
    {22, "collate", Kind::kValue},
    {26, "print_rate", Kind::kValue},
    {27, "print_rate_unit", Kind::kValue},
    {29, "media_ready", Kind::kNames64},
    {30, "staple", Kind::kValue},
    {31, "print_rate_ppm", Kind::kValue},
    {32, "color_device", Kind::kValue},
};

// The first call, with no output buffer, gets either a count or -1. For list kinds a second call
// fills a buffer sized from that count, and the entries are turned into JSON.
Json CapabilityValue(DeviceCapabilitiesFn* caps,
                     HANDLE printer,
                     std::u16string& name,
                     const Capability& c) {
  DWORD n = caps(printer, name.data(), c.index, nullptr, nullptr);
  // -1 means the driver does not report this capability, and the key becomes null. Caps relies on
  // this for "size".
  if (n == DWORD(-1)) {
    return nullptr;
  }
  switch (c.kind) {
    case Kind::kValue:
      return n;
    case Kind::kExtent:
      // The low 16 bits hold the width and the high 16 the height. For example, n = 0x0BB80834
      // gives width 0x0834 = 2100 and height 0x0BB8 = 3000.
      return Json{{"width", n & 0xFFFF}, {"height", n >> 16}};
    case Kind::kWords: {
      // The buffer has one spare slot beyond the n reported. The resize drops it, so the list
      // holds exactly n values.
      std::vector<WORD> out(n + 1);
      caps(printer, name.data(), c.index, out.data(), nullptr);
      out.resize(n);
      return out;
    }
    case Kind::kPoints: {
      std::vector<POINT> out(n + 1);
      caps(printer, name.data(), c.index, out.data(), nullptr);
      Json list = Json::array();
      for (DWORD i = 0; i < n; ++i) {
        // Each POINT becomes a two-element array [x, y], not an object.
        list.push_back({out[i].x, out[i].y});
      }
      return list;
    }
    case Kind::kNames24:
    case Kind::kNames64: {
      // Names come back as fixed-width slots of 24 or 64 WCHARs, packed one after another, with no
      // separator beyond the slot width.
      size_t width = c.kind == Kind::kNames24 ? 24 : 64;
      std::vector<WCHAR> out((n + 1) * width);
      caps(printer, name.data(), c.index, out.data(), nullptr);
      Json list = Json::array();
      for (DWORD i = 0; i < n; ++i) {
        // Slot i starts at i * width; with width 24, the third name starts at offset 48. The
        // substr keeps text up to the first NUL, or the whole slot when there is none.
        std::u16string text(out.data() + i * width, width);
        list.push_back(ToUtf8(text.substr(0, text.find(u'\0'))));
      }
      return list;
    }
  }
  // Only reached for a Kind outside the switch, which is reported as null like an unsupported
  // capability.
  return nullptr;
}

// Without --json, each top-level member prints as one "key: value" line. Strings print unquoted,
// and arrays and objects print as compact JSON on that line.
void PrintJson(const Json& j, bool json) {
  if (json) {
    std::cout << j.dump(2) << "\n";
    return;
  }
  for (const auto& [key, value] : j.items()) {
    std::cout << key << ": " << (value.is_string() ? value.get<std::string>() : value.dump())
              << "\n";
  }
}

// An installed printer whose model description lacks what the driver needs
// (an empty, cut-off or foreign file in the driver folder) is refused before
// the driver is asked, with the keywords it misses. A printer not yet
// installed gets the shipped description when it is.
void CheckPrinterModel(const std::string& printerName) {
  std::u16string name = FromUtf8(printerName);
  HANDLE handle = nullptr;
  // A printer that cannot be opened is not checked; the caller's EnsurePrinter installs it with
  // the shipped files.
  if (!OpenPrinterW(name.data(), &handle, nullptr)) {
    return;
  }
  DWORD needed = 0;
  // This first call only asks for the size. Zero needed bytes, or a failing second call, leaves
  // `known` false and the check is skipped.
  GetPrinterDriverW(handle, nullptr, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  const bool known =
      needed != 0 && GetPrinterDriverW(handle, nullptr, 2, buffer.data(), needed, &needed);
  // The handle is closed before parsing; `info` points into `buffer`, which stays alive for the
  // rest of the function.
  ClosePrinter(handle);
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
  if (!known || info->pDataFile == nullptr) {
    return;
  }
  const std::string path = Text(info->pDataFile);
  // A null result means the file could not be read or parsed at all, which is a different failure
  // from a file that parses but lacks keywords.
  auto description = model::ParseModelDescription(info->pDataFile);
  if (!description) {
    throw Failure("cannot read the model description " + path +
                  "; `xlprint install` puts the driver's files back");
  }
  // The missing keywords are joined with ", " so the error names all of them in one line.
  std::string missing;
  for (const std::string& keyword : model::MissingRequiredKeywords(*description)) {
    missing += (missing.empty() ? "" : ", ") + keyword;
  }
  if (!missing.empty()) {
    throw Failure("the model description " + path + " is not usable: the required keywords " +
                  missing + " are missing; `xlprint install` puts the driver's files back");
  }
}

// Order matters: the model file is checked first, then the printer is installed if absent, opened,
// and the configuration library is loaded for its exported DrvDeviceCapabilities. Each table entry
// is then queried.
int Caps(const std::string& printerName, bool json) {
  CheckPrinterModel(printerName);
  EnsurePrinter(printerName, BinDir());
  Printer printer(printerName);
  ConfigLibrary config(printer.get());
  auto* caps = config.Entry<DeviceCapabilitiesFn>("DrvDeviceCapabilities");
  std::u16string name = FromUtf8(printerName);
  Json out = Json::object();
  for (const Capability& c : kCapabilities) {
    out[c.name] = CapabilityValue(caps, printer.get(), name, c);
  }
  // A null "size" means the driver would not even answer the basic size query. This is taken as
  // the driver being unable to load the printer's model, and nothing is printed.
  if (out["size"].is_null()) {
    throw Failure("the driver cannot read the printer's model");
  }
  PrintJson(out, json);
  return 0;
}

// Builds five lists: document features with their current defaults taken from the default DEVMODE,
// constraints listed once each, the print command's options, the --set fields, and installed
// options. They are printed as one JSON object or as text.
int Options(const std::string& printerName, bool json) {
  CheckPrinterModel(printerName);
  EnsurePrinter(printerName, BinDir());
  Printer printer(printerName);
  // The model from AcquireModel is handed back with ReleaseModel once all lists are built.
  model::BinaryModel* m = model::AcquireModel(printer.get(), false);
  if (m == nullptr) {
    throw Failure("cannot read the model of printer \"" + printerName + "\"");
  }
  std::vector<BYTE> dm;
  {
    // The configuration library is scoped to building the DEVMODE; `dm` holds its own copy of the
    // bytes afterwards.
    ConfigLibrary config(printer.get());
    dm = DefaultDevmode(config, printer.get(), printerName);
  }
  // The bytes are read as the driver's DEVMODE layout: the public DEVMODEW as `dm`, followed by
  // the private part as `priv`.
  const auto* priv = reinterpret_cast<const xl::DriverDevmode*>(dm.data());
  Json features = Json::array();
  for (size_t i = 0; i < m->DocumentFeatureCount(); ++i) {
    const model::BinaryFeature* f = m->Feature(i);
    // Features beyond the count stored in the private part take the model's own default.
    size_t selected =
        i < priv->priv.featureCount ? priv->priv.featureSelection[i] : f->defaultValue;
    if (selected == model::kNoOption) {
      // Resolution is kept in the public part, as dots per inch.
      for (size_t o = 0; o < m->OptionCount(f); ++o) {
        // The option whose keyword reads as the stored dots per inch is chosen. For example,
        // keyword "600" matches dmPrintQuality 600. If several match, the last one wins.
        if (std::atoi(m->Text(m->Option(f, o)->keyword)) == priv->dm.dmPrintQuality) {
          selected = o;
        }
      }
    }
    Json options = Json::array();
    for (size_t o = 0; o < m->OptionCount(f); ++o) {
      options.push_back({{"keyword", m->Text(m->Option(f, o)->keyword)},
                         {"text", m->Text(m->Option(f, o)->translation)}});
    }
    // Option can yield null for a selection with no option, and the default is then shown as an
    // empty string.
    const model::BinaryOption* def = m->Option(f, selected);
    features.push_back({{"keyword", m->Text(f->name)},
                        {"text", m->Text(f->translation)},
                        {"default", def ? m->Text(def->keyword) : ""},
                        {"options", options}});
  }
  Json constraints = Json::array();
  // Renders one side of a constraint as "Feature=Option", or as just "Feature" when the option
  // index is negative, with "?" for an unknown feature.
  auto optionName = [&](int feature, int option) {
    const model::BinaryFeature* f = m->Feature(feature);
    const model::BinaryOption* o = f && option >= 0 ? m->Option(f, option) : nullptr;
    return std::string(f ? m->Text(f->name) : "?") +
           (o ? std::string("=") + m->Text(o->keyword) : "");
  };
  // Models state each constraint both ways (A excludes B, B excludes A); it
  // is one rule, listed once.
  std::set<std::pair<std::string, std::string>> seen;
  for (const model::BinaryConstraint& c : m->Constraints()) {
    std::string a = optionName(c.feature1, c.option1), b = optionName(c.feature2, c.option2);
    // Skipped when the reverse pair was already listed, or when insert shows this exact pair was.
    // For example, A→B is kept, and a later B→A is dropped.
    if (seen.contains({b, a}) || !seen.insert({a, b}).second) {
      continue;
    }
    constraints.push_back({a, b});
  }
  // What `xlprint print` accepts: its options with the values this model
  // allows, and the fields --set reaches.
  Json printOptions = Json::array();
  // Only options that take a value get the "values" list, computed from what this model allows.
  for (const SettingOption& o : SettingOptions()) {
    Json entry{{"option", std::string("--") + o.name}, {"help", o.help}};
    if (o.valueName != nullptr) {
      entry["values"] = o.allowed(*m);
    }
    // The quality a job gets without --quality is the printer's default
    // DEVMODE's: four-level dots ("fine") when its colour enhancement mode
    // is on, whatever the model's own Quality feature is set to.
    if (std::string(o.name) == "quality") {
      entry["default"] = (priv->priv.graphicsFlags & 0x80) != 0
                             ? std::string("fine")
                             : std::to_string(priv->dm.dmPrintQuality);
    }
    printOptions.push_back(entry);
  }
  Json fields = Json::array();
  for (const SettableField& f : SettableFields()) {
    fields.push_back(f.name);
  }
  // What the printer has installed (xlprint install --option NAME=VALUE).
  Json installed = Json::array();
  // An installed selection outside the option list shows as an empty string.
  for (const InstalledOption& o : InstalledOptions(printer.get(), *m)) {
    installed.push_back({{"keyword", o.keyword},
                         {"text", o.text},
                         {"installed", o.selected < o.options.size() ? o.options[o.selected] : ""},
                         {"options", o.options}});
  }
  model::ReleaseModel(m);
  if (json) {
    std::cout << Json{{"features", features},
                      {"constraints", constraints},
                      {"print_options", printOptions},
                      {"set_fields", fields},
                      {"installed_options", installed}}
                     .dump(2)
              << "\n";
    return 0;
  }
  // Text form: "Keyword/Text:" followed by the option keywords, with the current default marked by
  // a leading "*".
  for (const Json& f : features) {
    std::cout << f["keyword"].get<std::string>() << "/" << f["text"].get<std::string>() << ":";
    for (const Json& o : f["options"]) {
      std::string k = o["keyword"];
      std::cout << " " << (k == f["default"] ? "*" + k : k);
    }
    std::cout << "\n";
  }
  for (const Json& c : constraints) {
    std::cout << "constraint: " << c[0].get<std::string>() << " excludes "
              << c[1].get<std::string>() << "\n";
  }
  std::cout << "print options:\n";
  for (const Json& o : printOptions) {
    std::cout << "  " << o["option"].get<std::string>();
    // Allowed values are joined with "|" and the default is starred. An option that takes a value
    // but has an empty list prints its help in parentheses instead. Flags print their name only.
    if (o.contains("values") && !o["values"].empty()) {
      std::string values;
      for (const Json& v : o["values"]) {
        const bool isDefault = o.contains("default") && o["default"] == v;
        values +=
            std::string(values.empty() ? "" : "|") + (isDefault ? "*" : "") + v.get<std::string>();
      }
      std::cout << " " << values;
    } else if (o.contains("values")) {
      std::cout << " (" << o["help"].get<std::string>() << ")";
    }
    std::cout << "\n";
  }
  std::cout << "--set fields:";
  for (const Json& f : fields) {
    std::cout << " " << f.get<std::string>();
  }
  std::cout << "\n";
  std::cout << "installed options (xlprint install --option NAME=VALUE):\n";
  for (const Json& o : installed) {
    std::cout << "  " << o["keyword"].get<std::string>() << "/" << o["text"].get<std::string>()
              << ":";
    for (const Json& v : o["options"]) {
      std::string k = v;
      std::cout << " " << (k == o["installed"] ? "*" + k : k);
    }
    std::cout << "\n";
  }
  return 0;
}

// The DEVMODE is written to FILE.tmp first and then renamed over FILE, so a failed write leaves an
// existing FILE as it was. The temporary is removed when the rename fails.
int Devmode(const std::string& printerName, const std::string& file) {
  CheckPrinterModel(printerName);
  EnsurePrinter(printerName, BinDir());
  Printer printer(printerName);
  ConfigLibrary config(printer.get());
  std::vector<BYTE> dm = DefaultDevmode(config, printer.get(), printerName);
  std::filesystem::path temp = file + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(dm.data()), static_cast<std::streamsize>(dm.size()));
    // The stream state is checked after the write, while the file is still open at the end of the
    // scope.
    if (!out) {
      throw Failure("cannot write " + file);
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw Failure("cannot write " + file);
  }
  std::cout << "wrote " << dm.size() << " bytes to " << file << "\n";
  return 0;
}

// The paper of a DEVMODE by its form name ("A4"), or by its code when the
// DEVMODE names no form.
std::string PaperName(const DEVMODEW& dm) {
  // The form name is used only when the DEVMODE marks it as set and it is non-empty. The search is
  // bounded by CCHFORMNAME because a full-width name has no terminator.
  if ((dm.dmFields & DM_FORMNAME) != 0 && dm.dmFormName[0] != 0) {
    const WCHAR* end = std::find(dm.dmFormName, dm.dmFormName + CCHFORMNAME, WCHAR(0));
    return ToUtf8(std::u16string(dm.dmFormName, end));
  }
  // When no form is named, the numeric code is shown, for example "paper 9".
  return "paper " + std::to_string(dm.dmPaperSize);
}

std::string DuplexName(short duplex) {
  switch (duplex) {
    case DMDUP_SIMPLEX:
      return "simplex";
    case DMDUP_VERTICAL:
      return "duplex long edge";
    case DMDUP_HORIZONTAL:
      return "duplex short edge";
    default:
      // Values other than the three standard ones are shown by number.
      return "duplex " + std::to_string(duplex);
  }
}

// This uses the spooler's two-call pattern. With no local printers, needed stays 0, the second
// call is skipped and count is 0, so the list is empty.
int Printers(bool json) {
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  if (needed != 0 &&
      !EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count)) {
    throw Failure("cannot list the printers (error " + std::to_string(GetLastError()) + ")");
  }
  auto* list = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  Json out = Json::array();
  for (DWORD i = 0; i < count; ++i) {
    const PRINTER_INFO_2W& p = list[i];
    Json entry{{"name", Text(p.pPrinterName)},
               {"port", Text(p.pPortName)},
               {"driver", Text(p.pDriverName)}};
    // Without stored defaults the printer prints with the driver's.
    std::vector<BYTE> driverDefault;
    // A printer with no stored DEVMODE is described by the driver's default. If that cannot be
    // had, the Failure is swallowed and the entry simply has no "defaults".
    const DEVMODEW* dm = p.pDevMode;
    if (dm == nullptr) {
      try {
        Printer printer(Text(p.pPrinterName));
        ConfigLibrary config(printer.get());
        driverDefault = DefaultDevmode(config, printer.get(), Text(p.pPrinterName));
        // `dm` points into `driverDefault`, which lives until the end of this loop iteration,
        // after the entry is built.
        dm = reinterpret_cast<const DEVMODEW*>(driverDefault.data());
      } catch (const Failure&) {
      }
    }
    if (dm != nullptr) {
      entry["defaults"] = {
          {"paper", PaperName(*dm)},
          {"orientation", dm->dmOrientation == DMORIENT_LANDSCAPE ? "landscape" : "portrait"},
          {"copies", dm->dmCopies},
          {"color", dm->dmColor == DMCOLOR_COLOR ? "colour" : "monochrome"},
          {"duplex", DuplexName(dm->dmDuplex)}};
    }
    out.push_back(entry);
  }
  if (json) {
    std::cout << out.dump(2) << "\n";
    return 0;
  }
  for (const Json& p : out) {
    std::cout << p["name"].get<std::string>() << "\tport " << p["port"].get<std::string>()
              << "\tdriver " << p["driver"].get<std::string>();
    if (p.contains("defaults")) {
      const Json& d = p["defaults"];
      // Copies read "1 copy" or, for example, "2 copies".
      std::cout << "\t" << d["paper"].get<std::string>() << ", "
                << d["orientation"].get<std::string>() << ", " << d["copies"] << " cop"
                << (d["copies"] == 1 ? "y" : "ies") << ", " << d["color"].get<std::string>() << ", "
                << d["duplex"].get<std::string>();
    }
    std::cout << "\n";
  }
  return 0;
}

}  // namespace
}  // namespace xlprint

namespace {

// `xlprint FILE...` is `xlprint print FILE...`: "print" goes in front of the
// first argument after the program's own options when no command is named.
std::vector<std::string> Arguments(int argc, char** argv, const CLI::App& app) {
  // --machine and its value may come before the command and are stepped over. The first argument
  // after them is the command if it names a subcommand; otherwise "print" is inserted before it.
  // For example, `--machine m a.pdf` becomes `--machine m print a.pdf`.
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  while (i < args.size()) {
    if (args[i] == "--machine") {
      // The separate form consumes the option and the following value.
      i += 2;
    } else if (args[i].rfind("--machine=", 0) == 0) {
      ++i;
    } else {
      break;
    }
  }
  // Help and version flags are left for the parser, so `xlprint --help` shows the tool's help
  // instead of the print command's.
  if (i < args.size() && args[i] != "-h" && args[i] != "--help" && args[i] != "--version") {
    bool named = false;
    for (const CLI::App* sub : app.get_subcommands({})) {
      named = named || sub->get_name() == args[i];
    }
    if (!named) {
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), "print");
    }
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  return args;
}

}  // namespace

// Parsing only selects the work: each subcommand's callback stores a closure in `run`. The closure
// runs after parsing has finished, the machine root is set and CheckMachine has passed.
int main(int argc, char** argv) {
  using namespace xlprint;
  CLI::App app{
      "Prints documents through the kq5800 driver, installs kq5800 printers and asks "
      "the driver about them.",
      "xlprint"};
  // Exactly one command is accepted; Arguments has already supplied "print" when none was named.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("xlprint ") + XL_VERSION);
  app.fallthrough();  // --machine also after the command and its arguments
  std::string machine;
  app.add_option("--machine", machine, "machine root folder (default: $XL_MACHINE_ROOT)");
  // The machine root is created and applied once parsing is complete, so it takes effect before
  // CheckMachine and any command run.
  app.parse_complete_callback([&] {
    if (!machine.empty()) {
      std::filesystem::create_directories(machine);
      plat::SetMachineRoot(machine);
    }
  });
  // `run` stays empty if no subcommand callback ran.
  std::function<int()> run;
  // This one variable backs the --name or --printer option of several commands and keeps the
  // default printer's name when none is given.
  std::string printer = kDefaultPrinter;
  bool json = false;

  auto* install = app.add_subcommand("install", "install the kq5800 driver and a printer using it");
  std::string port = "FILE:";
  install->add_option("--name", printer, "printer name")->capture_default_str();
  install->add_option("--port", port, "port")->capture_default_str();
  std::vector<std::string> installed;
  install->add_option("--option", installed,
                      "an installable option the printer has, NAME=VALUE (see xlprint options)");
  // The driver must be installed before a printer of it can be added, and options are stored only
  // on the existing printer. SetInstalledOptions throws before storing anything when a choice is
  // refused.
  install->callback([&] {
    run = [&] {
      InstallDriver(BinDir());
      bool added = InstallPrinter(printer, port);
      std::cout << (added ? "installed printer \"" : "printer already installed: \"") << printer
                << "\"\n";
      if (!installed.empty()) {
        // The options are echoed only after SetInstalledOptions returns.
        SetInstalledOptions(printer, installed);
        std::cout << "installed options:";
        for (const std::string& o : installed) {
          std::cout << " " << o;
        }
        std::cout << "\n";
      }
      return 0;
    };
  });

  auto* printers = app.add_subcommand("printers", "list the installed printers");
  printers->add_flag("--json", json, "JSON output");
  printers->callback([&] { run = [&] { return Printers(json); }; });

  auto* caps = app.add_subcommand("caps", "every device capability the driver reports");
  caps->add_option("--printer", printer, "printer name")->capture_default_str();
  caps->add_flag("--json", json, "JSON output");
  caps->callback([&] { run = [&] { return Caps(printer, json); }; });

  auto* options =
      app.add_subcommand("options", "the model's document features, defaults and constraints");
  options->add_option("--printer", printer, "printer name")->capture_default_str();
  options->add_flag("--json", json, "JSON output");
  options->callback([&] { run = [&] { return Options(printer, json); }; });

  auto* devmode = app.add_subcommand("devmode", "write the printer's default DEVMODE to a file");
  std::string file;
  devmode->add_option("--printer", printer, "printer name")->capture_default_str();
  devmode->add_option("-o,--output", file, "output file")->required();
  devmode->callback([&] { run = [&] { return Devmode(printer, file); }; });

  AdminArgs adminArgs;
  auto* admin = app.add_subcommand(
      "admin", "show or change the administrator lock (passwords are asked on the terminal)");
  admin->add_option("--printer", adminArgs.printer, "printer name");
  admin->add_flag("--set-password", adminArgs.setPassword,
                  "choose a new administrator password (5 to 42 characters)");
  admin
      ->add_option("--lock", adminArgs.lock,
                   "lock these groups against change: copies, layout, color, watermark")
      ->delimiter(',');
  admin->add_flag("--unlock", adminArgs.unlock, "lift every lock");
  admin->add_option("--password-fd", adminArgs.passwordFd,
                    "read the passwords from this descriptor, one a line, instead of the "
                    "terminal");
  admin->callback([&] { run = [&] { return RunAdmin(adminArgs); }; });

  PrintArgs printArgs;
  CLI::App* print = AddPrintCommand(app, &printArgs);
  print->callback([&] {
    run = [&] {
      // An empty printer name in the print arguments means the default printer, whose model is
      // checked the same way before printing.
      CheckPrinterModel(printArgs.printer.empty() ? kDefaultPrinter : printArgs.printer);
      return RunPrint(printArgs);
    };
  });

  // A bare invocation gets the full help on stderr with exit status 2.
  if (argc < 2) {
    // No arguments: what the tool does and how to call it, not a parser error.
    std::cerr << app.help();
    return 2;
  }
  std::vector<std::string> args = Arguments(argc, argv, app);
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the parser's message, or the help and version text, and returns the matching
    // status.
    return app.exit(e);
  }
  try {
    if (!run) {
      return 1;
    }
    CheckMachine();  // a damaged or read-only machine is named before any command uses it
    return run();
  } catch (const std::exception& e) {
    std::cerr << "xlprint: " << e.what() << "\n";
    return 1;
  }
}
