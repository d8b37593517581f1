// Modules and resources over the fixture module (platform/modules/testdata,
// libxlmodfixture.so beside this test program) and the resource compiler's
// fixture script compiled into it.
#include <winddi.h>
#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/paths_fixture.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// An export as the function type it has.
template <class F>
F Export(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string Events() {
  const char* e = std::getenv("XL_FIXTURE_EVENTS");
  return e != nullptr ? e : "";
}

std::string Event(const char* what, HMODULE module) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%s:%p;", what, static_cast<void*>(module));
  return buf;
}

// The folder of this test program, where the fixture module is built.
fs::path BinDir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

std::vector<unsigned char> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path TestData() {
  const char* root = std::getenv("XL_SOURCE_ROOT");
  return fs::path(root != nullptr ? root : ".") / "tools/rc/testdata";
}

class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("XL_FIXTURE_EVENTS");
    unsetenv("XL_FIXTURE_REFUSE");
  }
};

TEST_F(ModulesTest, LoadsByWindowsNameWithoutRegardToCaseAndCountsLoads) {
  HMODULE module = LoadLibraryW(u"XlModFixture.DLL");
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(Events(), Event("attach", module));  // the entry point got the module's handle

  // The same module by other spellings: no second attach.
  EXPECT_EQ(LoadLibraryW(u"xlmodfixture"), module);
  EXPECT_EQ(LoadLibraryExW(u"XLMODFIXTURE.dll", nullptr, 0), module);
  EXPECT_EQ(GetModuleHandleW(u"xlmodfixture.DLL"), module);

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Events(), Event("attach", module));
  EXPECT_TRUE(FreeLibrary(module));  // the last load: detach and unload
  EXPECT_EQ(Events(), Event("attach", module) + Event("detach", module));

  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetModuleHandleW(u"xlmodfixture.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModulesTest, ExportsAreFoundByNameOnly) {
  HMODULE module = LoadLibraryW(u"xlmodfixture.dll");
  ASSERT_NE(module, nullptr);
  auto add = Export<int(WINAPI*)(int, int)>(module, "FixtureAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);

  // Not exports: a name the module lacks, a function hidden by its version
  // script, a function of a library it links against, and an ordinal.
  for (const char* name :
       {"FixtureMissing", "Report", "malloc", reinterpret_cast<const char*>(uintptr_t{1})}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, name), nullptr) << (IS_INTRESOURCE(name) ? "ordinal" : name);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x1234), "FixtureAdd"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModulesTest, MissingModulesAndRefusedAttach) {
  for (const char16_t* name : {u"nosuchmodule.dll", u"C:\\nowhere\\xlmodfixture.dll", u""}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(name), nullptr);
    EXPECT_EQ(GetLastError(),
              static_cast<DWORD>(name[0] ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(LoadLibraryExW(u"xlmodfixture.dll", nullptr, 0x100000), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // An entry point that refuses the attach gets its detach, and the load fails.
  setenv("XL_FIXTURE_REFUSE", "1", 1);
  EXPECT_EQ(LoadLibraryW(u"xlmodfixture.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_NE(Events().find("attach:"), std::string::npos);
  EXPECT_NE(Events().find("detach:"), std::string::npos);
  EXPECT_EQ(GetModuleHandleW(u"xlmodfixture.dll"), nullptr);
}

class ModulesOnMachine : public TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    unsetenv("XL_FIXTURE_EVENTS");
    unsetenv("XL_FIXTURE_REFUSE");
  }
};

TEST_F(ModulesOnMachine, WindowsPathsMapIntoTheMachineRoot) {
  fs::path folder = Drive() / "WINDOWS/system32/spool/DRIVERS/W32X86/3";
  fs::create_directories(folder);
  fs::copy_file(BinDir() / "libxlmodfixture.so", folder / "libXLMODFIXTURE.so");

  const char16_t* path = u"c:\\windows\\SYSTEM32\\spool\\drivers\\w32x86\\3\\XlModFixture.dll";
  HMODULE module = LoadLibraryW(path);
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(GetModuleHandleW(path), module);

  WCHAR name[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, name, MAX_PATH);
  std::u16string expected = u"C:\\windows\\SYSTEM32\\spool\\drivers\\w32x86\\3\\XlModFixture.dll";
  EXPECT_EQ(std::u16string(name, n), expected);
  // A buffer too small: cut, terminated, and the platform's error.
  WCHAR small[8];
  EXPECT_EQ(GetModuleFileNameW(module, small, 8), 8u);
  EXPECT_EQ(std::u16string(small), u"C:\\wind");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // The module's own code reads its string table through the instance it was given.
  auto own = Export<int(WINAPI*)(UINT, LPWSTR, int)>(module, "FixtureOwnString");
  ASSERT_NE(own, nullptr);
  WCHAR text[64];
  EXPECT_EQ(own(16, text, 64), 18);
  EXPECT_EQ(std::u16string(text), u"First of block two");
  EXPECT_TRUE(FreeLibrary(module));
}

class ResourcesTest : public ModulesTest {
 protected:
  void SetUp() override {
    ModulesTest::SetUp();
    module_ = LoadLibraryExW(u"xlmodfixture.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }

  std::vector<unsigned char> Bytes(LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) {
      return {};
    }
    auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module_, found)));
    return {data, data + SizeofResource(module_, found)};
  }

  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, StringTablesAcrossBlockBoundaries) {
  EXPECT_EQ(Events(), "");  // loaded as data: no entry point call, no code to call
  EXPECT_EQ(GetProcAddress(module_, "FixtureAdd"), nullptr);
  struct Case {
    UINT id;
    const char16_t* text;  // null: no such string
  };
  const Case cases[] = {
      {1, u"First string"},          // English wins over the German table of the same block
      {15, u"Last of block one"},    // last entry of block 1
      {16, u"First of block two"},   // first entry of block 2
      {17, u"Say \"hello\",\ttab"},  // doubled quotes and escapes
      {31, u"Wide \u00e9t\u00e9"},   // last entry of block 2
      {65535, u"The highest number"},
      {2, nullptr},   // an empty slot in an existing block
      {0, nullptr},   // slot 0 of block 1
      {40, nullptr},  // a block that does not exist
  };
  for (const Case& c : cases) {
    WCHAR buffer[64] = {u'x'};
    int n = LoadStringW(module_, c.id, buffer, 64);
    if (c.text == nullptr) {
      EXPECT_EQ(n, 0) << c.id;
      EXPECT_EQ(buffer[0], 0) << c.id;
    } else {
      EXPECT_EQ(std::u16string(buffer, n), c.text) << c.id;
      EXPECT_EQ(buffer[n], 0) << c.id;
    }
  }
  // A small buffer gets the start of the text, terminated.
  WCHAR small[6];
  EXPECT_EQ(LoadStringW(module_, 16, small, 6), 5);
  EXPECT_EQ(std::u16string(small), u"First");
  // Size 0: a read-only pointer to the text in the resource, which is not terminated.
  const WCHAR* direct = nullptr;
  int n = LoadStringW(module_, 15, reinterpret_cast<LPWSTR>(&direct), 0);
  ASSERT_EQ(n, 17);
  EXPECT_EQ(std::u16string(direct, n), u"Last of block one");
  HRSRC block = FindResourceW(module_, MAKEINTRESOURCEW(1), RT_STRING);
  auto* start = static_cast<const unsigned char*>(LockResource(LoadResource(module_, block)));
  auto* at = reinterpret_cast<const unsigned char*>(direct);
  EXPECT_TRUE(at > start && at + n * sizeof(WCHAR) <= start + SizeofResource(module_, block));
}

TEST_F(ResourcesTest, FindsResourcesByNumberNameTypeAndLanguage) {
  std::vector<unsigned char> table = FileBytes(TestData() / "table.bin");
  EXPECT_EQ(Bytes(MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(256)), table);
  EXPECT_EQ(Bytes(u"#101", u"#256"), table);
  EXPECT_EQ(Bytes(u"palette", u"CustomType"), table);  // names without regard to case
  std::vector<unsigned char> bmp = FileBytes(TestData() / "tiny.bmp");
  EXPECT_EQ(Bytes(MAKEINTRESOURCEW(300), RT_BITMAP),
            std::vector<unsigned char>(bmp.begin() + 14, bmp.end()));

  std::vector<unsigned char> dialog = Bytes(MAKEINTRESOURCEW(201), RT_DIALOG);
  ASSERT_GE(dialog.size(), 26u);
  auto word = [&](size_t at) { return dialog[at] | (dialog[at + 1] << 8); };
  EXPECT_EQ(word(0), 1);       // dlgVer
  EXPECT_EQ(word(2), 0xFFFF);  // signature of the extended template
  EXPECT_EQ(word(16), 10);     // controls
  EXPECT_EQ(word(22), 265);    // cx
  EXPECT_EQ(word(24), 215);    // cy

  EXPECT_NE(FindResourceExW(module_, RT_STRING, MAKEINTRESOURCEW(1), MAKELANGID(0x07, 0x01)),
            nullptr);
  struct Miss {
    LPCWSTR type;
    LPCWSTR name;
    WORD language;
    DWORD error;
  };
  const Miss misses[] = {
      {RT_STRING, MAKEINTRESOURCEW(1), MAKELANGID(0x0C, 0x01), ERROR_RESOURCE_LANG_NOT_FOUND},
      {RT_STRING, MAKEINTRESOURCEW(99), 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEW(257), MAKEINTRESOURCEW(101), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {u"NOSUCHTYPE", u"PALETTE", 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Miss& m : misses) {
    SetLastError(0);
    EXPECT_EQ(FindResourceExW(module_, m.type, m.name, m.language), nullptr);
    EXPECT_EQ(GetLastError(), m.error);
  }

  // The test program itself has no resources; a resource handle belongs to its module.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_STRING), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(256));
  EXPECT_EQ(LoadResource(nullptr, found), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ResourcesTest, EngineLoadsModulesForTheirResources) {
  HANDLE module = EngLoadModule(const_cast<LPWSTR>(u"XLMODFIXTURE.DLL"));
  ASSERT_NE(module, nullptr);
  ULONG size = 0;
  auto* data = static_cast<const unsigned char*>(EngFindResource(module, 101, 256, &size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(data, data + size), FileBytes(TestData() / "table.bin"));
  EXPECT_EQ(EngFindResource(module, 102, 256, &size), nullptr);
  EngFreeModule(module);
  EXPECT_EQ(Events(), "");
}

TEST_F(ModulesTest, VersionInformationOfAModuleFile) {
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeW(u"xlmodfixture.dll", &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<unsigned char> block(size);
  EXPECT_FALSE(GetFileVersionInfoW(u"xlmodfixture.dll", 0, size - 1, block.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(GetFileVersionInfoW(u"xlmodfixture.dll", 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000007u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  ASSERT_TRUE(
      VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductVersion", &value, &length));
  EXPECT_EQ(std::u16string(static_cast<const WCHAR*>(value)), u"2.1.0.0");
  EXPECT_EQ(length, 8u);  // characters with the terminator
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x409);
  EXPECT_EQ(static_cast<const WORD*>(value)[1], 1200);

  EXPECT_FALSE(
      VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
  EXPECT_EQ(GetFileVersionInfoSizeW(u"nosuchmodule.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Events(), "");  // read as data: the entry point is never called
}

TEST_F(ModulesTest, TheDriverStringLibrary) {
  HMODULE module = LoadLibraryW(u"XLSTRING.DLL");
  ASSERT_NE(module, nullptr) << GetLastError();
  WCHAR text[64];
  EXPECT_EQ(LoadStringW(module, 22306, text, 64), 25);
  EXPECT_EQ(std::u16string(text), u"Invalid custom paper size");
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
}  // namespace plat
