// xlrc: the project's resource compiler. It reads a resource script (.rc) in
// the platform's resource-script syntax and produces the resources in the
// platform's binary formats, which rc_emit turns into a C++ source for the
// Linux module (the Windows build compiles the same script with windres).
//
// Supported: #define/#undef, #include of headers (of which only directives
// count), #if/#ifdef/#ifndef/#elif/#else/#endif, #pragma code_page(65001);
// LANGUAGE; STRINGTABLE; BITMAP, RCDATA and custom-type resources from files or
// inline data; VERSIONINFO; DIALOG and DIALOGEX templates with CONTROL and the
// short control statements. The platform headers a script includes with <...>
// are known to the compiler (their style, version and language constants).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace xlrc {

// A resource type or name: a number or an (upper-case) name.
struct ResourceId {
  bool named = false;
  uint16_t number = 0;
  std::u16string name;

  bool operator==(const ResourceId&) const = default;
};

struct Resource {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  std::vector<uint8_t> data;
};

struct Compiled {
  std::vector<Resource> resources;
  std::vector<std::filesystem::path> dependencies;  // included and embedded files
};

// A fault in the script: the message names the file and line.
class CompileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::vector<std::filesystem::path> includeDirs;
};

// Compiles a script file; throws CompileError.
Compiled CompileFile(const std::filesystem::path& rcFile, const Options& options = {});

// Compiles script text; fileName names it in messages and anchors relative paths.
Compiled CompileText(const std::string& text,
                     const std::filesystem::path& fileName,
                     const Options& options = {});

// The resources of a compiled-resource file (.res, the platform's format that
// windres writes), for comparing the two builds' compilers. Throws
// CompileError on a malformed file.
std::vector<Resource> ReadRes(const std::vector<uint8_t>& res);

// Differences between two sets of resources, one line each ("" when equal).
std::string CompareResources(const std::vector<Resource>& expected,
                             const std::vector<Resource>& actual);

// The C++ source holding the resources and registering them with the module
// stand-in when the module is loaded.
std::string EmitCpp(const Compiled& compiled, const std::string& scriptName);

}  // namespace xlrc
