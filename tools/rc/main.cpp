// xlrc: compiles a resource script into the C++ source of a module's resources.
//   xlrc [-I dir]... -o out.cpp [--depfile out.d] script.rc
#include <cstring>
#include <fstream>
#include <iostream>

#include "rc/rc_compiler.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::cerr << "usage: xlrc [-I dir]... -o out.cpp [--depfile out.d] script.rc\n";
  return 2;
}

// Writes the file only when its contents change, so that an unchanged script
// does not rebuild the module.
bool WriteIfChanged(const fs::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == text) {
      return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

std::string Escape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') {
      out.push_back('\\');
    } else if (c == '$') {
      out.push_back('$');
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  xlrc::Options options;
  fs::path output, depfile, input;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "-I" || arg == "-o" || arg == "--depfile") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "-I") {
        options.includeDirs.emplace_back(value);
      } else if (arg == "-o") {
        output = value;
      } else {
        depfile = value;
      }
    } else if (arg.rfind("-I", 0) == 0 && arg.size() > 2) {
      options.includeDirs.emplace_back(arg.substr(2));
    } else if (!arg.empty() && arg[0] != '-' && input.empty()) {
      input = arg;
    } else {
      return Usage();
    }
  }
  if (input.empty() || output.empty()) {
    return Usage();
  }
  try {
    xlrc::Compiled compiled = xlrc::CompileFile(input, options);
    if (!WriteIfChanged(output, xlrc::EmitCpp(compiled, input.filename().string()))) {
      std::cerr << "xlrc: cannot write " << output << "\n";
      return 1;
    }
    if (!depfile.empty()) {
      std::string deps = Escape(output.string()) + ":";
      for (const fs::path& d : compiled.dependencies) {
        deps += " " + Escape(fs::absolute(d).string());
      }
      if (!WriteIfChanged(depfile, deps + "\n")) {
        std::cerr << "xlrc: cannot write " << depfile << "\n";
        return 1;
      }
    }
  } catch (const xlrc::CompileError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
