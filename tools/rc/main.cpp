// xlrc: compiles a resource script into the C++ source of a module's resources.
//   xlrc [-I dir]... -o out.cpp [--depfile out.d] script.rc
//   xlrc [-I dir]... --compare-windres <windres> script.rc
// The second form compiles the script with the Windows build's compiler too
// and fails unless every resource comes out the same on both.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>

#include "rc/rc_compiler.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::cerr << "usage: xlrc [-I dir]... -o out.cpp [--depfile out.d] script.rc\n"
               "       xlrc [-I dir]... --compare-windres <windres> script.rc\n";
  return 2;
}

extern "C" char** environ;

// Runs windres on the script into a temporary .res and compares its resources
// with ours; the program gets its arguments as a vector, never through a shell.
int CompareWithWindres(const std::string& windres,
                       const fs::path& input,
                       const xlrc::Options& options) {
  std::string res = (fs::temp_directory_path() / "xlrc-XXXXXX").string();
  int fd = mkstemp(res.data());
  if (fd < 0) {
    std::cerr << "xlrc: cannot create a temporary file\n";
    return 1;
  }
  close(fd);
  std::vector<std::string> args = {windres};
  for (const fs::path& dir : options.includeDirs) {
    args.push_back("-I");
    args.push_back(dir.string());
  }
  args.insert(args.end(), {input.string(), "-O", "res", "-o", res});
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, windres.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "xlrc: " << windres << " failed on " << input << "\n";
    fs::remove(res);
    return 1;
  }
  std::ifstream in(res, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  fs::remove(res);
  try {
    std::string differences =
        xlrc::CompareResources(xlrc::ReadRes(bytes), xlrc::CompileFile(input, options).resources);
    if (!differences.empty()) {
      std::cerr << input.string() << ": the two builds' resources differ:\n" << differences;
      return 1;
    }
  } catch (const xlrc::CompileError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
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
  std::string windres;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "-I" || arg == "-o" || arg == "--depfile" || arg == "--compare-windres") &&
        i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "-I") {
        options.includeDirs.emplace_back(value);
      } else if (arg == "-o") {
        output = value;
      } else if (arg == "--depfile") {
        depfile = value;
      } else {
        windres = value;
      }
    } else if (arg.rfind("-I", 0) == 0 && arg.size() > 2) {
      options.includeDirs.emplace_back(arg.substr(2));
    } else if (!arg.empty() && arg[0] != '-' && input.empty()) {
      input = arg;
    } else {
      return Usage();
    }
  }
  if (!windres.empty() && !input.empty() && output.empty()) {
    return CompareWithWindres(windres, input, options);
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
