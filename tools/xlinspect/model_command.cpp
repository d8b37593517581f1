// `xlinspect model PATH`: what the settings library makes of a model
// description: header values, CRC, features with their options, fonts,
// constraints and order dependencies, the statements it dropped, and whether a
// current binary cache lies beside the file.
#include "command.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include "common/binary_model.h"
#include "common/model_description.h"

namespace xlinspect {
namespace {

using nlohmann::json;
using namespace model;

// Descriptions larger than this are refused rather than read into memory.
constexpr std::streamoff kMaxModelBytes = 64 << 20;

bool Slurp(const std::filesystem::path& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    return false;
  }
  std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxModelBytes) {
    return false;
  }
  out->resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out->data()), size));
}

// Model texts are 8-bit; shown with control bytes and non-ASCII escaped.
std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string Fixed(int32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v / 256.0);
  return buf;
}

std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

const char* TypeName(int type) {
  return type < kTypedFeatureCount ? kTypedFeatures[type].name : "untyped";
}

const char* UiKindName(uint16_t kind) {
  switch (kind) {
    case kUiBoolean:
      return "Boolean";
    case kUiPickMany:
      return "PickMany";
    default:
      return "PickOne";
  }
}

const char* SectionName(uint16_t section) {
  switch (section) {
    case kSectionExitServer:
      return "ExitServer";
    case kSectionProlog:
      return "Prolog";
    case kSectionDocumentSetup:
      return "DocumentSetup";
    case kSectionPageSetup:
      return "PageSetup";
    case kSectionJCLSetup:
      return "JCLSetup";
    default:
      return "AnySetup";
  }
}

// What a cache file beside the description is good for.
std::string CacheState(const std::filesystem::path& description,
                       const std::vector<uint8_t>& text,
                       std::string* cacheName) {
  std::filesystem::path cache = description;
  cache.replace_extension(".BDD");
  *cacheName = cache.filename().string();
  std::vector<uint8_t> bytes;
  if (!Slurp(cache, &bytes)) {
    return "absent";
  }
  std::u16string name = Wide(description.filename().string());
  if (ModelFromCache(bytes, name, ModelLoader::kConfig, QuickFileVersion(text))) {
    return "current";
  }
  if (ModelFromCache(std::move(bytes), name, ModelLoader::kRender, std::nullopt)) {
    return "stale (another file version; the renderer would still use it)";
  }
  return "unusable (rebuilt on the next load)";
}

json OptionJson(const ModelFeature& f, const ModelOption& o) {
  json j = {{"keyword", o.keyword}, {"value", Printable(o.invocation)}};
  if (o.hasTranslation) {
    j["translation"] = Printable(o.translation);
  }
  switch (f.type) {
    case kFeaturePageSize:
      j["width"] = Fixed(o.width);
      j["height"] = Fixed(o.height);
      j["imageableArea"] = {Fixed(o.area[0]), Fixed(o.area[1]), Fixed(o.area[2]), Fixed(o.area[3])};
      if (o.hasPageRegion) {
        j["pageRegion"] = Printable(o.pageRegion);
      }
      break;
    case kFeatureInputSlot:
      j["requiresPageRegion"] = o.requiresPageRegion;
      break;
    case kFeatureResolution:
      if (o.hasJclResolution) {
        j["jclResolution"] = Printable(o.jclResolution);
      }
      if (o.hasSetResolution) {
        j["setResolution"] = Printable(o.setResolution);
      }
      break;
    case kFeatureVMOption:
      j["memory"] = o.memory;
      break;
    default:
      break;
  }
  return j;
}

json Report(const std::string& file,
            const ModelDescription& d,
            const BinaryModel* m,
            const std::string& cacheName,
            const std::string& cacheState) {
  const ModelHeader& h = d.header;
  json header = {
      {"nickName", Printable(h.nickName)},
      {"fileVersion", Fixed(h.fileVersion)},
      {"crc", h.crc},
      {"protocols", h.protocols},
      {"colorDevice", h.colorDevice},
      {"languageLevel", h.languageLevel},
      {"languageEncoding", h.languageEncoding},
      {"freeVM", h.freeVM},
      {"jobTimeout", h.jobTimeout},
      {"waitTimeout", h.waitTimeout},
      {"printerCaps", h.printerCaps},
      {"modelFeatures", h.modelFeatures},
      {"languageDll", h.languageDll},
      {"sleepMode", Printable(h.sleepMode)},
      {"memorySize", Printable(h.memorySize)},
      {"macroSetting", h.macroSetting},
      {"defaultFontSetting", h.defaultFontSetting},
      {"twoColor", h.twoColor},
      {"originalPrintProcessor", h.originalPrintProcessor},
      {"customPageSize", h.customPageSize},
      {"maxMediaWidth", Fixed(h.maxMediaWidth)},
      {"maxMediaHeight", Fixed(h.maxMediaHeight)},
      {"extensions", h.extensions},
      {"jclBegin", Printable(h.jclBegin)},
      {"jclToInterpreter", Printable(h.jclToInterpreter)},
      {"jclEnd", Printable(h.jclEnd)},
  };
  json features = json::array();
  for (size_t i = 0; i < d.features.size(); ++i) {
    const ModelFeature& f = d.features[i];
    json options = json::array();
    for (const ModelOption& o : f.options) {
      options.push_back(OptionJson(f, o));
    }
    json j = {{"number", i},
              {"name", f.name},
              {"type", TypeName(f.type)},
              {"ui", UiKindName(f.uiKind)},
              {"installable", f.printerSticky},
              {"index", f.index},
              {"default", f.defaultKeyword},
              {"options", options}};
    if (f.hasTranslation) {
      j["translation"] = Printable(f.translation);
    }
    if (f.type == kFeatureResolution) {
      j["defaultDpi"] = f.defaultValue;
    } else {
      j["defaultIndex"] = f.defaultValue;
    }
    if (f.flags & kFeatureJcl) {
      j["jcl"] = true;
    }
    features.push_back(j);
  }
  json fonts = json::array();
  for (const ModelFont& f : d.fonts) {
    fonts.push_back({{"number", f.number}, {"name", f.name}, {"value", Printable(f.value)}});
  }
  json constraints = json::array();
  for (const ModelConstraint& c : d.constraints) {
    constraints.push_back({{"feature1", c.feature1},
                           {"option1", c.option1},
                           {"feature2", c.feature2},
                           {"option2", c.option2},
                           {"resolved", c.f1 >= 0}});
  }
  json order = json::array();
  for (const ModelOrderDependency& o : d.orderDependencies) {
    order.push_back({{"order", Fixed(o.order)},
                     {"section", SectionName(o.section)},
                     {"feature", o.feature},
                     {"option", o.option},
                     {"resolved", o.featureIndex >= 0}});
  }
  json dropped = json::array();
  for (const DroppedStatement& s : d.dropped) {
    dropped.push_back({{"line", s.line}, {"keyword", Printable(s.keyword)}, {"reason", s.reason}});
  }
  return {{"file", file},
          {"header", header},
          {"features", features},
          {"fonts", fonts},
          {"constraints", constraints},
          {"orderDependencies", order},
          {"dropped", dropped},
          {"binarySize", m ? m->Bytes().size() : 0},
          {"cache", {{"file", cacheName}, {"state", cacheState}}}};
}

void WriteText(std::ostream& out, const json& r) {
  const json& h = r["header"];
  out << "Model description " << r["file"].get<std::string>() << "\n";
  char crc[8];
  std::snprintf(crc, sizeof crc, "%04X", h["crc"].get<unsigned>());
  out << "  nick name      " << h["nickName"].get<std::string>() << "\n"
      << "  file version   " << h["fileVersion"].get<std::string>() << "\n"
      << "  CRC            0x" << crc << "\n"
      << "  printer caps   " << h["printerCaps"] << "   model features " << h["modelFeatures"]
      << "\n"
      << "  colour device  " << h["colorDevice"] << "   two colour " << h["twoColor"] << "   macro "
      << h["macroSetting"] << "   default fonts " << h["defaultFontSetting"] << "\n"
      << "  sleep mode     " << h["sleepMode"].get<std::string>() << "   memory sizes "
      << h["memorySize"].get<std::string>() << "\n"
      << "  free VM        " << h["freeVM"] << "   time-outs " << h["jobTimeout"] << "/"
      << h["waitTimeout"] << "\n"
      << "  binary block   " << r["binarySize"] << " bytes\n";
  const json& dropped = r["dropped"];
  if (dropped.empty()) {
    out << "  no statements dropped\n";
  } else {
    out << "Dropped statements (" << dropped.size() << "):\n";
    for (const json& s : dropped) {
      out << "  line " << s["line"] << ": *" << s["keyword"].get<std::string>() << ": "
          << s["reason"].get<std::string>() << "\n";
    }
  }
  const json& features = r["features"];
  out << "Features (" << features.size() << "):\n";
  for (const json& f : features) {
    out << "  [" << f["number"] << "] " << f["name"].get<std::string>();
    if (f.contains("translation")) {
      out << " \"" << f["translation"].get<std::string>() << "\"";
    }
    out << "  " << f["type"].get<std::string>() << ", " << f["ui"].get<std::string>()
        << (f["installable"].get<bool>() ? ", installable" : "")
        << (f.contains("jcl") ? ", JCL" : "") << ", default "
        << (f["default"].get<std::string>().empty() ? std::string("(first)")
                                                    : f["default"].get<std::string>())
        << "\n";
    for (const json& o : f["options"]) {
      out << "      " << o["keyword"].get<std::string>();
      if (o.contains("translation")) {
        out << " \"" << o["translation"].get<std::string>() << "\"";
      }
      out << " = \"" << o["value"].get<std::string>() << "\"";
      if (o.contains("width")) {
        out << "  " << o["width"].get<std::string>() << " x " << o["height"].get<std::string>()
            << " pt";
      }
      if (o.contains("memory")) {
        out << "  memory " << o["memory"];
      }
      out << "\n";
    }
  }
  out << "Fonts (" << r["fonts"].size() << "):";
  int column = 0;
  for (const json& f : r["fonts"]) {
    out << (column++ % 4 == 0 ? "\n    " : "  ") << f["number"] << " "
        << f["name"].get<std::string>();
  }
  out << "\n";
  out << "Constraints (" << r["constraints"].size() << "):\n";
  for (const json& c : r["constraints"]) {
    auto side = [](const json& f, const json& o) {
      std::string s = "*" + f.get<std::string>();
      s += o.get<std::string>().empty() ? " (any)" : " " + o.get<std::string>();
      return s;
    };
    out << "  " << side(c["feature1"], c["option1"]) << "  x  " << side(c["feature2"], c["option2"])
        << (c["resolved"].get<bool>() ? "" : "   (unknown feature or option, never matched)")
        << "\n";
  }
  out << "Order dependencies (" << r["orderDependencies"].size() << "):\n";
  for (const json& o : r["orderDependencies"]) {
    out << "  " << o["order"].get<std::string>() << " " << o["section"].get<std::string>() << " *"
        << o["feature"].get<std::string>()
        << (o["option"].get<std::string>().empty() ? "" : " " + o["option"].get<std::string>())
        << (o["resolved"].get<bool>() ? "" : "   (unknown feature)") << "\n";
  }
  out << "Binary cache " << r["cache"]["file"].get<std::string>() << ": "
      << r["cache"]["state"].get<std::string>() << "\n";
}

struct ModelArgs {
  std::string file;
  bool json = false;
};

void RunModel(const ModelArgs& args) {
  std::vector<uint8_t> text;
  if (!Slurp(args.file, &text)) {
    Fail("cannot read " + args.file, 2);
    return;
  }
  std::filesystem::path path(args.file);
  auto d = ParseModelDescriptionText(text, Wide(path.filename().string()));
  if (!d) {
    Fail("out of memory parsing " + args.file, 2);
    return;
  }
  std::unique_ptr<BinaryModel> m = BuildBinaryModel(*d);  // also finishes the tree
  std::string cacheName;
  std::string state = CacheState(path, text, &cacheName);
  json r = Report(args.file, *d, m.get(), cacheName, state);
  if (args.json) {
    std::cout << r.dump(2) << "\n";
  } else {
    WriteText(std::cout, r);
  }
  Exit(d->dropped.empty() ? 0 : 1);
}

XLINSPECT_COMMAND("model", [](CLI::App& app) {
  auto args = std::make_shared<ModelArgs>();
  CLI::App* cmd = app.add_subcommand(
      "model",
      "Shows what the driver reads from a model description; exit status 1 when it drops "
      "statements");
  cmd->add_option("file", args->file, "model description")->required();
  cmd->add_flag("--json", args->json, "the report as JSON");
  cmd->callback([args] { RunModel(*args); });
});

}  // namespace
}  // namespace xlinspect
