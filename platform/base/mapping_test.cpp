#include <errhandlingapi.h>
#include <fileapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <memoryapi.h>
#include <winerror.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "base/paths_fixture.h"

namespace plat {
namespace {

using Mappings = TempMachineRoot;

// Runs `body` in a second process (same machine root, no shared handles used)
// and returns its exit status: 0 when every check in it held, else the number
// of the check that failed.
int InSecondProcess(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(Mappings, SecondProcessOpensByNameAndTheNameGoesWithTheLastHandle) {
  HANDLE mine = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                   u"Local\\XlShared");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto* view = static_cast<char*>(MapViewOfFile(mine, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "written by the first");

  int status = InSecondProcess([] {
    // Names are case-sensitive; the prefixes name one namespace.
    if (OpenFileMappingW(FILE_MAP_READ, FALSE, u"xlshared") ||
        GetLastError() != ERROR_FILE_NOT_FOUND) {
      return 1;
    }
    HANDLE theirs = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Global\\XlShared");
    if (!theirs) {
      return 2;
    }
    auto* seen = static_cast<char*>(MapViewOfFile(theirs, FILE_MAP_WRITE, 0, 0, 4096));
    if (!seen || std::strcmp(seen, "written by the first") != 0) {
      return 3;
    }
    std::strcpy(seen + 100, "answer of the second");
    HANDLE again =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, u"XlShared");
    if (!again || GetLastError() != ERROR_ALREADY_EXISTS) {
      return 4;
    }
    if (!UnmapViewOfFile(seen) || !CloseHandle(theirs) || !CloseHandle(again)) {
      return 5;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(view + 100, "answer of the second");

  // The view keeps the mapping alive after its handle is closed.
  EXPECT_TRUE(CloseHandle(mine));
  HANDLE reopened = OpenFileMappingW(FILE_MAP_READ, FALSE, u"XlShared");
  ASSERT_NE(reopened, nullptr);
  EXPECT_TRUE(CloseHandle(reopened));
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));

  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"XlShared"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(InSecondProcess([] {
              return OpenFileMappingW(FILE_MAP_READ, FALSE, u"XlShared") == nullptr ? 0 : 1;
            }),
            0);
  // Nothing of it is left in the machine root but the lock.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "mappings"), {}), 1);
}

TEST_F(Mappings, AProcessThatDiedHoldingAMappingDoesNotKeepItAlive) {
  ASSERT_EQ(InSecondProcess([] {
              HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100,
                                            u"Orphan");
              return h && MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0) ? 0 : 1;  // never closed
            }),
            0);
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Orphan"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A new mapping of that name starts fresh, zero-filled.
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, u"Orphan");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(h);
}

TEST_F(Mappings, FileBackedMappingAndAccessRules) {
  HANDLE file = CreateFileW(u"C:\\backing.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "file bytes", 10, &done, nullptr));
  SetLastError(0);
  EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_EXECUTE_READ, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, u"Backed");
  ASSERT_NE(mapping, nullptr);
  CloseHandle(file);  // the mapping keeps the file open
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 10), "file bytes");
  std::memcpy(view, "FILE", 4);

  EXPECT_EQ(InSecondProcess([] {
              HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Backed");
              auto* seen =
                  h ? static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 10)) : nullptr;
              return seen && std::string(seen, 10) == "FILE bytes" ? 0 : 1;
            }),
            0);

  // Views past the end, unaligned offsets and a write view of a read-only mapping are refused.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 11), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 4096, 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
  HANDLE readOnly = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Backed");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(readOnly);

  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(mapping));
  // The changes reached the file, and the file outlives its mapping.
  file = CreateFileW(u"C:\\backing.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char bytes[10];
  ASSERT_TRUE(ReadFile(file, bytes, 10, &done, nullptr));
  EXPECT_EQ(std::string(bytes, done), "FILE bytes");
  // An empty file cannot be mapped at its own size.
  HANDLE empty = CreateFileW(u"C:\\empty.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(CreateFileMappingW(empty, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  CloseHandle(empty);
  CloseHandle(file);
}

}  // namespace
}  // namespace plat
