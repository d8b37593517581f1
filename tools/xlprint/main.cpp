// xlprint: installs the kq5800 driver and printers into the machine root and
// asks the driver about them through its exported entry points.
#include <base/machine.h>
#include <base/wstr.h>
#include <windows.h>
#include <winspool.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/binary_model.h"
#include "common/private_devmode.h"
#include "common/shared_model.h"
#include "install.h"

namespace xlprint {
namespace {

using Json = nlohmann::ordered_json;
using plat::FromUtf8;
using plat::ToUtf8;

std::filesystem::path BinDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

std::string Text(const WCHAR* text) {
  return text ? ToUtf8(text) : std::string();
}

// xlconfig of the printer's driver, loaded from the driver directory by name.
class ConfigLibrary {
 public:
  explicit ConfigLibrary(HANDLE printer) {
    DWORD needed = 0;
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 || !GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed)) {
      throw Failure("cannot read the printer's driver (error " + std::to_string(GetLastError()) +
                    ")");
    }
    std::u16string config = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data())->pConfigFile;
    std::u16string dir = config.substr(0, config.find_last_of(u'\\'));
    module_ = LoadLibraryW((dir + u"\\xlconfig.dll").c_str());
    if (module_ == nullptr) {
      throw Failure("cannot load xlconfig.dll from the driver directory (error " +
                    std::to_string(GetLastError()) + ")");
    }
  }
  ~ConfigLibrary() { FreeLibrary(module_); }
  ConfigLibrary(const ConfigLibrary&) = delete;
  ConfigLibrary& operator=(const ConfigLibrary&) = delete;

  template <typename Fn>
  Fn* Entry(const char* name) const {
    FARPROC p = GetProcAddress(module_, name);
    if (p == nullptr) {
      throw Failure(std::string("xlconfig.dll does not export ") + name);
    }
    return reinterpret_cast<Fn*>(reinterpret_cast<void*>(p));
  }

 private:
  HMODULE module_ = nullptr;
};

using DeviceCapabilitiesFn = DWORD WINAPI(HANDLE, PWSTR, WORD, VOID*, DEVMODEW*);
using DocumentPropertiesFn = LONG WINAPI(HWND, HANDLE, PWSTR, DEVMODEW*, DEVMODEW*, DWORD);

// The printer's default DEVMODE as an application receives it.
std::vector<BYTE> DefaultDevmode(const ConfigLibrary& config,
                                 HANDLE printer,
                                 const std::string& name) {
  auto* props = config.Entry<DocumentPropertiesFn>("DrvDocumentProperties");
  std::u16string wide = FromUtf8(name);
  LONG size = props(nullptr, printer, wide.data(), nullptr, nullptr, 0);
  if (size <= 0 || size > (1 << 20)) {
    throw Failure("the driver reports no DEVMODE size");
  }
  std::vector<BYTE> dm(size);
  if (props(nullptr, printer, wide.data(), reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
            DM_COPY) != 1) {
    throw Failure("the driver gives no default DEVMODE (error " + std::to_string(GetLastError()) +
                  ")");
  }
  return dm;
}

enum class Kind { kValue, kWords, kPoints, kNames24, kNames64, kExtent };
struct Capability {
  WORD index;
  const char* name;
  Kind kind;
};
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

Json CapabilityValue(DeviceCapabilitiesFn* caps,
                     HANDLE printer,
                     std::u16string& name,
                     const Capability& c) {
  DWORD n = caps(printer, name.data(), c.index, nullptr, nullptr);
  if (n == DWORD(-1)) {
    return nullptr;
  }
  switch (c.kind) {
    case Kind::kValue:
      return n;
    case Kind::kExtent:
      return Json{{"width", n & 0xFFFF}, {"height", n >> 16}};
    case Kind::kWords: {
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
        list.push_back({out[i].x, out[i].y});
      }
      return list;
    }
    case Kind::kNames24:
    case Kind::kNames64: {
      size_t width = c.kind == Kind::kNames24 ? 24 : 64;
      std::vector<WCHAR> out((n + 1) * width);
      caps(printer, name.data(), c.index, out.data(), nullptr);
      Json list = Json::array();
      for (DWORD i = 0; i < n; ++i) {
        std::u16string text(out.data() + i * width, width);
        list.push_back(ToUtf8(text.substr(0, text.find(u'\0'))));
      }
      return list;
    }
  }
  return nullptr;
}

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

int Caps(const std::string& printerName, bool json) {
  EnsurePrinter(printerName, BinDir());
  Printer printer(printerName);
  ConfigLibrary config(printer.get());
  auto* caps = config.Entry<DeviceCapabilitiesFn>("DrvDeviceCapabilities");
  std::u16string name = FromUtf8(printerName);
  Json out = Json::object();
  for (const Capability& c : kCapabilities) {
    out[c.name] = CapabilityValue(caps, printer.get(), name, c);
  }
  if (out["size"].is_null()) {
    throw Failure("the driver cannot read the printer's model");
  }
  PrintJson(out, json);
  return 0;
}

int Options(const std::string& printerName, bool json) {
  EnsurePrinter(printerName, BinDir());
  Printer printer(printerName);
  model::BinaryModel* m = model::AcquireModel(printer.get(), false);
  if (m == nullptr) {
    throw Failure("cannot read the model of printer \"" + printerName + "\"");
  }
  std::vector<BYTE> dm;
  {
    ConfigLibrary config(printer.get());
    dm = DefaultDevmode(config, printer.get(), printerName);
  }
  const auto* priv = reinterpret_cast<const xl::DriverDevmode*>(dm.data());
  Json features = Json::array();
  for (size_t i = 0; i < m->DocumentFeatureCount(); ++i) {
    const model::BinaryFeature* f = m->Feature(i);
    size_t selected =
        i < priv->priv.featureCount ? priv->priv.featureSelection[i] : f->defaultValue;
    if (selected == model::kNoOption) {
      // Resolution is kept in the public part, as dots per inch.
      for (size_t o = 0; o < m->OptionCount(f); ++o) {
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
    const model::BinaryOption* def = m->Option(f, selected);
    features.push_back({{"keyword", m->Text(f->name)},
                        {"text", m->Text(f->translation)},
                        {"default", def ? m->Text(def->keyword) : ""},
                        {"options", options}});
  }
  Json constraints = Json::array();
  auto optionName = [&](int feature, int option) {
    const model::BinaryFeature* f = m->Feature(feature);
    const model::BinaryOption* o = f && option >= 0 ? m->Option(f, option) : nullptr;
    return std::string(f ? m->Text(f->name) : "?") +
           (o ? std::string("=") + m->Text(o->keyword) : "");
  };
  for (const model::BinaryConstraint& c : m->Constraints()) {
    constraints.push_back({optionName(c.feature1, c.option1), optionName(c.feature2, c.option2)});
  }
  model::ReleaseModel(m);
  if (json) {
    std::cout << Json{{"features", features}, {"constraints", constraints}}.dump(2) << "\n";
    return 0;
  }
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
  return 0;
}

int Devmode(const std::string& printerName, const std::string& file) {
  EnsurePrinter(printerName, BinDir());
  Printer printer(printerName);
  ConfigLibrary config(printer.get());
  std::vector<BYTE> dm = DefaultDevmode(config, printer.get(), printerName);
  std::filesystem::path temp = file + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(dm.data()), static_cast<std::streamsize>(dm.size()));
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
    const DEVMODEW* dm = p.pDevMode;
    if (dm == nullptr) {
      try {
        Printer printer(Text(p.pPrinterName));
        ConfigLibrary config(printer.get());
        driverDefault = DefaultDevmode(config, printer.get(), Text(p.pPrinterName));
        dm = reinterpret_cast<const DEVMODEW*>(driverDefault.data());
      } catch (const Failure&) {
      }
    }
    if (dm != nullptr) {
      entry["defaults"] = {
          {"paper", dm->dmPaperSize},
          {"orientation", dm->dmOrientation == DMORIENT_LANDSCAPE ? "landscape" : "portrait"},
          {"copies", dm->dmCopies},
          {"color", dm->dmColor == DMCOLOR_COLOR ? "colour" : "monochrome"},
          {"duplex", dm->dmDuplex}};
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
      std::cout << "\tpaper " << d["paper"] << ", " << d["orientation"].get<std::string>() << ", "
                << d["copies"] << " cop" << (d["copies"] == 1 ? "y" : "ies") << ", "
                << d["color"].get<std::string>() << ", duplex " << d["duplex"];
    }
    std::cout << "\n";
  }
  return 0;
}

}  // namespace
}  // namespace xlprint

int main(int argc, char** argv) {
  using namespace xlprint;
  CLI::App app{"Installs kq5800 printers and asks the driver about them."};
  app.require_subcommand(1);
  std::string machine;
  app.add_option("--machine", machine, "machine root folder (default: $XL_MACHINE_ROOT)");
  app.parse_complete_callback([&] {
    if (!machine.empty()) {
      std::filesystem::create_directories(machine);
      plat::SetMachineRoot(machine);
    }
  });
  std::function<int()> run;
  std::string printer = kDefaultPrinter;
  bool json = false;

  auto* install = app.add_subcommand("install", "install the kq5800 driver and a printer using it");
  std::string port = "FILE:";
  install->add_option("--name", printer, "printer name")->capture_default_str();
  install->add_option("--port", port, "port")->capture_default_str();
  install->callback([&] {
    run = [&] {
      InstallDriver(BinDir());
      bool added = InstallPrinter(printer, port);
      std::cout << (added ? "installed printer \"" : "printer already installed: \"") << printer
                << "\"\n";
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

  CLI11_PARSE(app, argc, argv);
  try {
    return run ? run() : 1;
  } catch (const std::exception& e) {
    std::cerr << "xlprint: " << e.what() << "\n";
    return 1;
  }
}
