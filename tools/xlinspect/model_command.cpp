// `xlinspect model PATH`: what the settings library makes of a model
// description: header values, CRC, features with their options, fonts,
// constraints and order dependencies, the statements it dropped, and whether a
// current binary cache lies beside the file.
#include "command.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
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

// Reads the whole file into out. Opening at the end lets tellg give the size, which is refused
// when negative or above kMaxModelBytes (64 << 20 = 67108864 bytes) before the stream seeks back.
// An empty file gives true and an empty vector, so empty descriptions still reach the parser. On a
// short read the result is false, with out already resized.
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
  // Escapes byte by byte, so each input byte becomes one, two or four output characters. For
  // example, the bytes A, tab and 0xE9 give A\x09\xe9, and a backslash is doubled so the escapes
  // stay unambiguous.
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

// Shows a fixed-point value with eight fraction bits to two decimals: 384 gives 384 / 256 = 1.50,
// and -128 gives -0.50.
std::string Fixed(int32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v / 256.0);
  return buf;
}

// Widens each byte to one UTF-16 code unit without decoding anything, so ASCII names keep their
// characters and no multi-byte sequence is decoded.
std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// Values at or above kTypedFeatureCount read as untyped instead of indexing kTypedFeatures.
const char* TypeName(int type) {
  return type < kTypedFeatureCount ? kTypedFeatures[type].name : "untyped";
}

// Any kind other than Boolean and PickMany, unknown values included, is shown as PickOne.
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

// Sections not listed here, unknown values included, are shown as AnySetup.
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
  // The cache name is the description's name with its extension replaced, so SMALL.PPD looks for
  // SMALL.BDD in the same folder. The name is handed back before reading, so the report names it
  // even when the file is absent.
  std::filesystem::path cache = description;
  cache.replace_extension(".BDD");
  *cacheName = cache.filename().string();
  std::vector<uint8_t> bytes;
  if (!Slurp(cache, &bytes)) {
    return "absent";
  }
  std::u16string name = Wide(description.filename().string());
  // The tries run from strictest to loosest. A config load that also matches the description's
  // quick file version means current; failing that, a render load that demands no version means
  // only the version differs.
  if (ModelFromCache(bytes, name, ModelLoader::kConfig, QuickFileVersion(text))) {
    return "current";
  }
  if (ModelFromCache(bytes, name, ModelLoader::kRender, std::nullopt)) {
    return "stale (another file version; the renderer would still use it)";
  }
  // The header is copied only when the file holds a whole one; a shorter file leaves every field
  // zero. A file whose size field equals its length but whose check record fails is damaged, and
  // anything else is unusable.
  BinaryModelHeader h{};
  if (bytes.size() >= sizeof h) {
    std::memcpy(&h, bytes.data(), sizeof h);
  }
  if (h.blockSize == bytes.size() && !ModelBlockCheckMatches(bytes)) {
    return "damaged (its check record does not match its contents; rebuilt on the next load)";
  }
  return "unusable (rebuilt on the next load)";
}

// Adds to the keyword and invocation only the fields that the feature's type gives meaning to.
// Page sizes carry width, height and four imageable-area values in the same eight-bit fixed point.
// Input slots carry their page-region flag, resolutions their JCL and set-resolution strings, and
// memory options their size.
json OptionJson(const ModelFeature& f, const ModelOption& o) {
  json j = {{"keyword", o.keyword}, {"value", Printable(o.invocation)}};
  if (o.hasTranslation) {
    j["translation"] = Printable(o.translation);
  }
  switch (f.type) {
    case kFeaturePageSize:
      j["width"] = Fixed(o.width);
      j["height"] = Fixed(o.height);
      j["imageable_area"] = {Fixed(o.area[0]), Fixed(o.area[1]), Fixed(o.area[2]),
                             Fixed(o.area[3])};
      if (o.hasPageRegion) {
        j["page_region"] = Printable(o.pageRegion);
      }
      break;
    case kFeatureInputSlot:
      j["requires_page_region"] = o.requiresPageRegion;
      break;
    case kFeatureResolution:
      if (o.hasJclResolution) {
        j["jcl_resolution"] = Printable(o.jclResolution);
      }
      if (o.hasSetResolution) {
        j["set_resolution"] = Printable(o.setResolution);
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

// Collects everything that both outputs show into one object. WriteText reads it back by these key
// names, so a key renamed here must be renamed there too. binary_size is 0 when no binary model
// was built.
json Report(const std::string& file,
            const ModelDescription& d,
            const BinaryModel* m,
            const std::string& cacheName,
            const std::string& cacheState) {
  const ModelHeader& h = d.header;
  json header = {
      {"nick_name", Printable(h.nickName)},
      {"file_version", Fixed(h.fileVersion)},
      {"crc", h.crc},
      {"protocols", h.protocols},
      {"color_device", h.colorDevice},
      {"language_level", h.languageLevel},
      {"language_encoding", h.languageEncoding},
      {"free_vm", h.freeVM},
      {"job_timeout", h.jobTimeout},
      {"wait_timeout", h.waitTimeout},
      {"printer_caps", h.printerCaps},
      {"model_features", h.modelFeatures},
      {"language_dll", h.languageDll},
      {"sleep_mode", Printable(h.sleepMode)},
      {"memory_size", Printable(h.memorySize)},
      {"macro_setting", h.macroSetting},
      {"default_font_setting", h.defaultFontSetting},
      {"two_color", h.twoColor},
      {"original_print_processor", h.originalPrintProcessor},
      {"custom_page_size", h.customPageSize},
      {"max_media_width", Fixed(h.maxMediaWidth)},
      {"max_media_height", Fixed(h.maxMediaHeight)},
      {"extensions", h.extensions},
      {"jcl_begin", Printable(h.jclBegin)},
      {"jcl_to_interpreter", Printable(h.jclToInterpreter)},
      {"jcl_end", Printable(h.jclEnd)},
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
    // The default is a dots-per-inch value for resolutions and an option index for every other
    // type, so it goes under a key that says which.
    if (f.type == kFeatureResolution) {
      j["default_dpi"] = f.defaultValue;
    } else {
      j["default_index"] = f.defaultValue;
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
  // A constraint whose first feature index is negative named a feature or option the parser did
  // not find; the test description's *MediaType Label is one such case.
  for (const ModelConstraint& c : d.constraints) {
    constraints.push_back({{"feature1", c.feature1},
                           {"option1", c.option1},
                           {"feature2", c.feature2},
                           {"option2", c.option2},
                           {"resolved", c.f1 >= 0}});
  }
  json order = json::array();
  // The same rule holds here: a negative feature index marks an order dependency on an unknown
  // feature.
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
          {"order_dependencies", order},
          {"dropped", dropped},
          {"binary_size", m ? m->Bytes().size() : 0},
          {"cache", {{"file", cacheName}, {"state", cacheState}}}};
}

// Prints the object built by Report as aligned text; every lookup expects the keys and value types
// that Report writes.
void WriteText(std::ostream& out, const json& r) {
  const json& h = r["header"];
  out << "Model description " << r["file"].get<std::string>() << "\n";
  char crc[8];
  // The CRC is shown as at least four upper-case hex digits, so 0x1A prints as 001A after the 0x.
  std::snprintf(crc, sizeof crc, "%04X", h["crc"].get<unsigned>());
  out << "  nick name      " << h["nick_name"].get<std::string>() << "\n"
      << "  file version   " << h["file_version"].get<std::string>() << "\n"
      << "  CRC            0x" << crc << "\n"
      << "  printer caps   " << h["printer_caps"] << "   model features " << h["model_features"]
      << "\n"
      << "  colour device  " << h["color_device"] << "   two colour " << h["two_color"]
      << "   macro " << h["macro_setting"] << "   default fonts " << h["default_font_setting"]
      << "\n"
      << "  sleep mode     " << h["sleep_mode"].get<std::string>() << "   memory sizes "
      << h["memory_size"].get<std::string>() << "\n"
      << "  free VM        " << h["free_vm"] << "   time-outs " << h["job_timeout"] << "/"
      << h["wait_timeout"] << "\n"
      << "  binary block   " << r["binary_size"] << " bytes\n";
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
    // An empty default keyword prints as (first).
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
  // Fonts go four to a line. The counter starts a new indented line before fonts 0, 4, 8 and so
  // on, and puts two spaces before the others.
  int column = 0;
  for (const json& f : r["fonts"]) {
    out << (column++ % 4 == 0 ? "\n    " : "  ") << f["number"] << " "
        << f["name"].get<std::string>();
  }
  out << "\n";
  out << "Constraints (" << r["constraints"].size() << "):\n";
  for (const json& c : r["constraints"]) {
    // An empty option on either side of a constraint prints as (any).
    auto side = [](const json& f, const json& o) {
      std::string s = "*" + f.get<std::string>();
      s += o.get<std::string>().empty() ? " (any)" : " " + o.get<std::string>();
      return s;
    };
    out << "  " << side(c["feature1"], c["option1"]) << "  x  " << side(c["feature2"], c["option2"])
        << (c["resolved"].get<bool>() ? "" : "   (unknown feature or option, never matched)")
        << "\n";
  }
  out << "Order dependencies (" << r["order_dependencies"].size() << "):\n";
  for (const json& o : r["order_dependencies"]) {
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

// Exit statuses are 2 when the file cannot be read or parsed, and the status Fail gives when
// required keywords are missing (the tests expect 1). Otherwise the status is 0 with nothing
// dropped and 1 when statements were dropped. The report is printed before the missing keywords
// fail, so the JSON still carries them.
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
  // The cache check derives the quick file version from the description's bytes, so it takes text
  // as read above.
  std::string state = CacheState(path, text, &cacheName);
  json r = Report(args.file, *d, m.get(), cacheName, state);
  // A model without what the driver needs is refused by both libraries: say
  // which keywords are missing, whatever else the file holds.
  const std::vector<std::string> missing = MissingRequiredKeywords(*d);
  r["missing_required_keywords"] = missing;
  if (args.json) {
    std::cout << r.dump(2) << "\n";
  } else {
    WriteText(std::cout, r);
  }
  // The missing keywords are joined with commas, e.g. *InputSlot, *Resolution, which the tests
  // look for on standard error.
  if (!missing.empty()) {
    std::string list;
    for (const std::string& k : missing) {
      list += (list.empty() ? "" : ", ") + k;
    }
    Fail(args.file + ": not a usable model description: the required keywords " + list +
         " are missing; the driver refuses it");
    return;
  }
  Exit(d->dropped.empty() ? 0 : 1);
}

XLINSPECT_COMMAND("model", [](CLI::App& app) {
  // The arguments live in a shared_ptr so that the callback still owns them after this
  // registration returns. The callback runs only after parsing has filled them in.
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
