// The layering rules, checked on the sources: the system's code includes only
// the platform's headers (platform/include), the C++ standard library and the
// folders its folder's README allows on its "Includes:" line. Tests beside the
// code (`*_test.cpp`, `*_test_support.h`, `*_fixture.h`) may also include the
// test framework, the platform's host controls and tests/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each listed folder is looked up under the source root; a folder missing on disk is skipped
// rather than failed, and the final check on the count of files checked keeps the test from
// passing when none of them exist.
const char* const kSystemFolders[] = {
    "common",      "render/core",     "render/xl2hb", "render/raster", "render/vector",
    "render/text", "config/services", "config/ui",    "pmsetmgr",      "duplexui"};

// The C++20 standard library's headers, the C ones in their C++ spelling.
const std::set<std::string> kStandardHeaders = {"algorithm",
                                                "any",
                                                "array",
                                                "atomic",
                                                "bit",
                                                "bitset",
                                                "cassert",
                                                "cctype",
                                                "cerrno",
                                                "cfloat",
                                                "charconv",
                                                "chrono",
                                                "cinttypes",
                                                "climits",
                                                "clocale",
                                                "cmath",
                                                "codecvt",
                                                "compare",
                                                "complex",
                                                "concepts",
                                                "condition_variable",
                                                "cstdarg",
                                                "cstddef",
                                                "cstdint",
                                                "cstdio",
                                                "cstdlib",
                                                "cstring",
                                                "ctime",
                                                "cuchar",
                                                "cwchar",
                                                "cwctype",
                                                "deque",
                                                "exception",
                                                "execution",
                                                "filesystem",
                                                "format",
                                                "forward_list",
                                                "fstream",
                                                "functional",
                                                "future",
                                                "initializer_list",
                                                "iomanip",
                                                "ios",
                                                "iosfwd",
                                                "iostream",
                                                "istream",
                                                "iterator",
                                                "latch",
                                                "limits",
                                                "list",
                                                "locale",
                                                "map",
                                                "memory",
                                                "memory_resource",
                                                "mutex",
                                                "new",
                                                "numbers",
                                                "numeric",
                                                "optional",
                                                "ostream",
                                                "queue",
                                                "random",
                                                "ranges",
                                                "ratio",
                                                "regex",
                                                "scoped_allocator",
                                                "semaphore",
                                                "set",
                                                "shared_mutex",
                                                "source_location",
                                                "span",
                                                "sstream",
                                                "stack",
                                                "stdexcept",
                                                "stop_token",
                                                "streambuf",
                                                "string",
                                                "string_view",
                                                "syncstream",
                                                "system_error",
                                                "thread",
                                                "tuple",
                                                "type_traits",
                                                "typeindex",
                                                "typeinfo",
                                                "unordered_map",
                                                "unordered_set",
                                                "utility",
                                                "valarray",
                                                "variant",
                                                "vector",
                                                "version"};

// Goes only by the file name; files it accepts are left out of the check altogether, so the test
// itself checks none of their includes.
bool IsTestFile(const fs::path& p) {
  const std::string name = p.filename().string();
  // The size guard keeps compare from being asked for a tail longer than the name; for example
  // "a_test.cpp" ends with "_test.cpp", while "test.cpp" is too short to.
  auto endsWith = [&](const std::string& tail) {
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  return endsWith("_test.cpp") || endsWith("_test_support.h") || endsWith("_fixture.h");
}

// The compilers' own headers every Windows toolchain carries: the SSE2
// intrinsics of the raster's wide-register row converters.
const std::set<std::string> kCompilerHeaders = {"emmintrin.h"};

// The folders a README's "Includes:" line names, each as `folder/`.
std::vector<std::string> AllowedFolders(const fs::path& readme) {
  // A README that can't be opened makes the first getline fail, so the function returns an empty
  // list, the same as a README without the line.
  std::ifstream in(readme);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 is a prefix test: the line must begin with "Includes:", and only the
    // first such line is read.
    if (line.rfind("Includes:", 0) == 0) {
      std::vector<std::string> folders;
      // Only backquoted items of lowercase letters, digits, underscores and slashes that end in a
      // slash count; for example "`common/`, `render/xl2hb/` and nothing else" gives {"common/",
      // "render/xl2hb/"}, and a backquoted name without the trailing slash is ignored.
      const std::regex item("`([a-z0-9_/]+/)`");
      for (std::sregex_iterator it(line.begin(), line.end(), item), end; it != end; ++it) {
        folders.push_back((*it)[1]);
      }
      return folders;
    }
  }
  return {};
}

// One directive: angled is true for <...>, name is the text between the delimiters, and line
// counts from 1.
struct Include {
  bool angled;
  std::string name;
  int line;
};

std::vector<Include> Includes(const fs::path& file) {
  std::ifstream in(file);
  std::vector<Include> out;
  // Spaces are allowed before and after the '#'; the first delimiter is captured to tell angled
  // from quoted.
  const std::regex directive(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::string text;
  // Starting n at 1 makes the reported line numbers match an editor's.
  for (int n = 1; std::getline(in, text); ++n) {
    std::smatch m;
    if (std::regex_search(text, m, directive)) {
      out.push_back({m[1] == "<", m[2], n});
    }
  }
  return out;
}

TEST(IncludeRules, SystemFoldersIncludeOnlyWhatTheirReadmeAllows) {
  // The source root comes from the environment; the test stops at once if it is unset.
  const char* src = std::getenv("XL_SOURCE_ROOT");
  ASSERT_NE(src, nullptr);
  const fs::path root(src);
  int checked = 0;
  for (const char* folder : kSystemFolders) {
    const fs::path dir = root / folder;
    if (!fs::is_directory(dir)) {
      continue;
    }
    const fs::path readme = dir / "README.md";
    // Every system folder present on disk must carry a README.md, even one whose files include
    // nothing outside the folder.
    ASSERT_TRUE(fs::is_regular_file(readme)) << folder << " has no README.md";
    std::vector<std::string> allowed = AllowedFolders(readme);
    // A folder may always include its own files; the trailing slash keeps a prefix such as
    // "render/xl2hb/" from also matching a sibling folder whose name merely starts the same.
    allowed.push_back(std::string(folder) + "/");
    // The walk is recursive, so subfolders are held to their parent folder's README; only regular
    // .cpp and .h files that are not test files are counted and checked.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const fs::path& p = entry.path();
      if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h") ||
          IsTestFile(p)) {
        continue;
      }
      ++checked;
      // Failures name the file relative to the source root, as it would be written in an include.
      const std::string where = fs::relative(p, root).string();
      for (const Include& inc : Includes(p)) {
        // An angled name passes if it is a standard or compiler header, or a file under
        // platform/include; for example <x/y.h> passes when root/platform/include/x/y.h exists.
        if (inc.angled) {
          EXPECT_TRUE(kStandardHeaders.count(inc.name) != 0 ||
                      kCompilerHeaders.count(inc.name) != 0 ||
                      fs::is_regular_file(root / "platform" / "include" / inc.name))
              << where << ":" << inc.line << " includes <" << inc.name
              << ">, neither a platform header nor the standard library";
          continue;
        }
        // A quoted name passes if it starts with any allowed prefix; quoted names are read as
        // paths from the source root, so "common/a.h" matches "common/".
        bool ok = false;
        for (const std::string& f : allowed) {
          ok = ok || inc.name.rfind(f, 0) == 0;
        }
        EXPECT_TRUE(ok) << where << ":" << inc.line << " includes \"" << inc.name
                        << "\", outside what " << folder << "/README.md allows";
      }
    }
  }
  // With no folder present or no source file found, every EXPECT above would pass unchecked; this
  // keeps an empty walk from counting as success.
  EXPECT_GT(checked, 0);
}

// A README's line gives exactly the folders it names in backquotes.
TEST(IncludeRules, AReadmeLineNamesItsFolders) {
  // create_directories does not fail when the folder is left over from an earlier run.
  const fs::path dir = fs::temp_directory_path() / "xl_include_rules_readme";
  fs::create_directories(dir);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before AllowedFolders opens it.
  std::ofstream(dir / "README.md")
      << "# x\n\nIncludes: `common/`, `render/xl2hb/` and nothing else.\n";
  EXPECT_EQ(AllowedFolders(dir / "README.md"),
            (std::vector<std::string>{"common/", "render/xl2hb/"}));
  // A default ofstream truncates, so this replaces the first README; a file with no "Includes:"
  // line must give an empty list.
  std::ofstream(dir / "README.md") << "# x\n\nNo line.\n";
  EXPECT_TRUE(AllowedFolders(dir / "README.md").empty());
  // EXPECT failures don't end the test, so the temporary folder is removed whatever the results
  // above.
  fs::remove_all(dir);
}

}  // namespace
