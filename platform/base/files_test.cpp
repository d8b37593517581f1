/*
 * Checks the emulated Win32 file API against a host folder. Each test calls the wide or ANSI
 * functions with C: paths, then looks at the result from both sides: through the API, and through
 * the Files helpers, which read and write the host files under Drive() directly. Because
 * GetLastError is overwritten by each call, every failure check reads it right after the call it
 * belongs to. Within a test, the steps build on one another: files made, opened, renamed or
 * deleted early decide what later calls must find or refuse. Temporary-file naming is tied to
 * RemoveStaleTempFiles, which sweeps the files of that form that no handle still holds.
 */
#include <errhandlingapi.h>
#include <fileapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <shlobj.h>
#include <winerror.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "base/files_temp.h"
#include "base/folders.h"
#include "base/locale.h"
#include "base/machine.h"
#include "base/paths_fixture.h"
#include "base/wstr.h"

namespace plat {
namespace {

// The helpers go straight to the host files under Drive(), bypassing the emulated API, so a test
// can set up or verify state without trusting the code it checks; the tests treat Drive() as the
// host folder behind C:.
class Files : public TempMachineRoot {
 protected:
  void Put(const char* relative, const std::string& bytes) {
    // The temporary ofstream is destroyed at the end of the statement, so the bytes are flushed
    // and the file closed before the next emulated call sees it.
    std::ofstream(Drive() / relative, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, because streaming a failed ifstream's buffer inserts
  // no characters.
  std::string Get(const char* relative) {
    std::ifstream in(Drive() / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const char* relative) { return std::filesystem::exists(Drive() / relative); }
};

// A flags value of 0 becomes FILE_ATTRIBUTE_NORMAL, so most calls pass only access, share and
// disposition; security attributes and the template handle are always null.
HANDLE Open(const WCHAR* name, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(name, access, share, nullptr, disposition,
                     flags ? flags : FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Each row gives a disposition, whether the file exists beforehand, the last error and outcome
// expected, and the contents left afterwards; 0 and 6 lie outside the five named dispositions and
// must be refused.
TEST_F(Files, CreationDispositions) {
  struct Case {
    DWORD disposition;
    bool exists;
    DWORD error;  // last error after the call
    bool opens;
    const char* contentAfter;  // null: no file
  } cases[] = {
      {CREATE_NEW, true, ERROR_FILE_EXISTS, false, "abc"},
      {CREATE_NEW, false, ERROR_SUCCESS, true, ""},
      {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, true, ""},
      {CREATE_ALWAYS, false, ERROR_SUCCESS, true, ""},
      {OPEN_EXISTING, true, ERROR_SUCCESS, true, "abc"},
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, false, nullptr},
      {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, true, "abc"},
      {OPEN_ALWAYS, false, ERROR_SUCCESS, true, ""},
      {TRUNCATE_EXISTING, true, ERROR_SUCCESS, true, ""},
      {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, false, nullptr},
      {0, true, ERROR_INVALID_PARAMETER, false, "abc"},
      {6, false, ERROR_INVALID_PARAMETER, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    // Each case starts without the file; std::filesystem::remove just returns false when there is
    // nothing to remove.
    std::filesystem::remove(Drive() / "f.txt");
    if (c.exists) {
      Put("f.txt", "abc");
    }
    // Seeding a value no case expects proves that even a successful call writes ERROR_SUCCESS
    // rather than leaving the old error.
    SetLastError(0xDEAD);
    // The lower-case drive letter must resolve to the same host file as C:.
    HANDLE h = Open(u"c:\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (c.contentAfter) {
      EXPECT_EQ(Get("f.txt"), c.contentAfter);
    } else {
      EXPECT_FALSE(Exists("f.txt"));
    }
  }
  // A created file takes the spelling given; an existing one keeps its own.
  HANDLE h = Open(u"C:\\MixedCase.Txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(Exists("MixedCase.Txt"));

  SetLastError(0);
  // A missing parent folder gives PATH_NOT_FOUND, not FILE_NOT_FOUND, even under CREATE_ALWAYS.
  EXPECT_EQ(Open(u"C:\\nofolder\\x.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  std::filesystem::create_directory(Drive() / "dir");
  // Opening a folder as a file is refused with ACCESS_DENIED.
  EXPECT_EQ(Open(u"C:\\dir", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // A ".." above the drive root must not reach the host folder outside Drive(); it is refused
  // outright.
  EXPECT_EQ(Open(u"C:\\..\\outside", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // TRUNCATE_EXISTING without GENERIC_WRITE is a parameter error, checked before whether the file
  // exists.
  EXPECT_EQ(Open(u"C:\\x.txt", GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Files, ReadWriteSeekAndSize) {
  HANDLE h = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &done, nullptr));
  EXPECT_EQ(done, 11u);
  // After writing 11 bytes, moving -5 from FILE_END lands on offset 6, so the next read returns
  // the last five bytes, "world".
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "world");
  // A read at the end of the file succeeds with zero bytes rather than failing.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));  // end of file
  EXPECT_EQ(done, 0u);

  SetLastError(0);
  // The position is 11 here, so -100 would go below zero; the call fails and leaves the position
  // unchanged.
  EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));

  LARGE_INTEGER move;
  LARGE_INTEGER now;
  move.QuadPart = 5;
  ASSERT_TRUE(SetFilePointerEx(h, move, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, 5);
  // Truncating at offset 5 leaves "hello".
  ASSERT_TRUE(SetEndOfFile(h));
  // The high word starts at 7 so that the check below proves the call wrote 0 into it.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 0u);

  // Past the 32-bit range only with a high part; a seek past the end grows on write.
  LONG moveHigh = 1;
  // With a high part of 1 the target is 2^32 + 2; the call returns the low half, 2, and hands back
  // the high half, 1.
  EXPECT_EQ(SetFilePointer(h, 2, &moveHigh, FILE_BEGIN), 2u);
  EXPECT_EQ(moveHigh, 1);
  // With no high-part pointer, a position at or above 2^32 cannot be reported, so the query fails
  // with INVALID_PARAMETER.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  // Nothing was written after the far seek, so the file keeps the five bytes it had after
  // truncation.
  EXPECT_EQ(Get("data.bin"), "hello");

  // Rights follow the access asked for.
  h = Open(u"C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_TRUE(CloseHandle(h));
  // The handle was closed on the previous line, so it must now be rejected as invalid.
  EXPECT_FALSE(ReadFile(h, buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Each row opens the file twice. The second open succeeds only if each handle's share mode allows
// the other's access.
TEST_F(Files, SharingModesBetweenHandles) {
  constexpr DWORD R = GENERIC_READ;
  constexpr DWORD W = GENERIC_WRITE;
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } cases[] = {
      {R, FILE_SHARE_READ, R, FILE_SHARE_READ, true},
      {R, FILE_SHARE_READ, W, FILE_SHARE_READ, false},  // first does not share writing
      {R, FILE_SHARE_READ | FILE_SHARE_WRITE, W, FILE_SHARE_READ, true},
      {W, FILE_SHARE_READ | FILE_SHARE_WRITE, R, FILE_SHARE_READ,
       false},  // second refuses a writer
      {R, 0, R, FILE_SHARE_READ, false},
      {R | W, FILE_SHARE_READ | FILE_SHARE_WRITE, R | W, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
  };
  Put("s.txt", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstAccess << "/" << c.firstShare << " then "
                                    << c.secondAccess << "/" << c.secondShare);
    HANDLE first = Open(u"C:\\s.txt", c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The second open spells the name in upper case, so the sharing check must match names without
    // regard to case.
    HANDLE second = Open(u"C:\\S.TXT", c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
  }

  // Deleting, replacing and renaming an open file need FILE_SHARE_DELETE.
  HANDLE open = Open(u"C:\\s.txt", R, FILE_SHARE_READ, OPEN_EXISTING);
  // The open handle shares only reading, so deleting or renaming the file is a sharing violation.
  EXPECT_FALSE(DeleteFileW(u"C:\\s.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExW(u"C:\\s.txt", u"C:\\t.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // A truncating open is refused too, and the contents stay.
  EXPECT_EQ(Open(u"C:\\s.txt", W, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Get("s.txt"), "x");
  CloseHandle(open);
  // With FILE_SHARE_DELETE the delete succeeds, and the host file is gone at once although the
  // handle is still open.
  open = Open(u"C:\\s.txt", R, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  EXPECT_TRUE(DeleteFileW(u"C:\\s.txt"));
  EXPECT_FALSE(Exists("s.txt"));
  CloseHandle(open);
}

TEST_F(Files, DeleteOnCloseRemovesTheFileWithItsLastHandle) {
  // FILE_SHARE_DELETE is passed with FILE_FLAG_DELETE_ON_CLOSE; the file must exist while the
  // handle is open and vanish when it closes.
  HANDLE h = Open(u"C:\\scratch.tmp", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Exists("scratch.tmp"));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(Exists("scratch.tmp"));
}

TEST_F(Files, ShortWriteOnAFullDiskReportsWhatWasWritten) {
  // A file size limit stands in for a full disk: the host refuses bytes past it.
  struct rlimit saved;
  // The current limits are saved before anything changes, so the restore below puts back exactly
  // what was in force.
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes an over-limit host write return short instead of killing the test
  // process.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  HANDLE h = Open(u"C:\\big.bin", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starting from the saved limits keeps the hard limit, so the restore can raise the soft limit
  // again; an unprivileged process cannot raise a lowered hard limit.
  struct rlimit limit = saved;
  // The limit is set after the file is created. A 1500-byte write against 1000 allowed bytes must
  // report 1000 written and fail.
  limit.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string bytes(1500, 'z');
  DWORD written = 0;
  BOOL ok = WriteFile(h, bytes.data(), 1500, &written, nullptr);
  // The error is read before setrlimit and signal run, so it still belongs to WriteFile.
  DWORD error = GetLastError();
  // The limit and the handler are restored before any expectation runs, so a failure report is not
  // itself cut short by the limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(written, 1000u);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_DISK_FULL));
  CloseHandle(h);
  EXPECT_EQ(std::filesystem::file_size(Drive() / "big.bin"), 1000u);
}

TEST_F(Files, ReadOnlyAttributeIsHonoured) {
  Put("ro.txt", "keep");
  EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  // The file is named in a different case, and HIDDEN is set as well; only READONLY and the
  // absence of DIRECTORY are checked afterwards.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\RO.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  DWORD attributes = GetFileAttributesW(u"C:\\ro.txt");
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);

  EXPECT_EQ(Open(u"C:\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(u"C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  Put("other.txt", "new");
  // Replacing a read-only target by a move is refused just as deleting it is.
  EXPECT_FALSE(MoveFileExW(u"C:\\other.txt", u"C:\\ro.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Reading a read-only file still works, and none of the refused calls changed its contents.
  HANDLE h = Open(u"C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(Get("ro.txt"), "keep");

  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  // Setting NORMAL clears the hidden bit too: the attributes read back as exactly NORMAL.
  EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(u"C:\\ro.txt"));

  std::filesystem::create_directory(Drive() / "Folder");
  EXPECT_EQ(GetFileAttributesW(u"C:\\folder"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(u"C:\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A missing middle folder gives PATH_NOT_FOUND; a missing final name gives FILE_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesW(u"C:\\none\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, CopyAndMove) {
  Put("a.txt", "alpha");
  Put("b.txt", "beta");
  // With fail-if-exists TRUE, copying onto b.txt (spelled "B.txt") fails and leaves the old
  // contents in place.
  EXPECT_FALSE(CopyFileW(u"C:\\a.txt", u"C:\\B.txt", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(Get("b.txt"), "beta");
  ASSERT_TRUE(CopyFileW(u"C:\\a.txt", u"C:\\B.txt", FALSE));
  EXPECT_EQ(Get("b.txt"), "alpha");
  ASSERT_TRUE(CopyFileW(u"C:\\a.txt", u"C:\\c.txt", TRUE));
  EXPECT_EQ(Get("c.txt"), "alpha");
  EXPECT_FALSE(CopyFileW(u"C:\\missing.txt", u"C:\\d.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileW(u"C:\\a.txt", u"C:\\no\\d.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // No temporary copies are left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Drive()), {}), 3);

  Put("b.txt", "beta");
  // A move onto an existing name without MOVEFILE_REPLACE_EXISTING reports ALREADY_EXISTS, where
  // CopyFileW reported FILE_EXISTS.
  EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_EQ(Get("b.txt"), "alpha");
  // The target matches the source without regard to case, yet the rename goes through and the host
  // file takes the new spelling.
  ASSERT_TRUE(MoveFileExW(u"C:\\b.txt", u"C:\\B.TXT", 0));  // a change of case only
  EXPECT_TRUE(Exists("B.TXT"));
  EXPECT_FALSE(Exists("b.txt"));
  EXPECT_FALSE(MoveFileExW(u"C:\\gone.txt", u"C:\\x.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The escaping target is refused and the source is left in place.
  EXPECT_FALSE(MoveFileExW(u"C:\\c.txt", u"C:\\..\\escape.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(Exists("c.txt"));
}

TEST_F(Files, Folders) {
  EXPECT_TRUE(CreateDirectoryW(u"C:\\One", nullptr));
  // Folder names also compare without regard to case.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\one", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\two\\three", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  Put("One/file.txt", "x");
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\ONE"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // Removing a file as if it were a folder fails with ERROR_DIRECTORY, and deleting a folder as a
  // file fails with ACCESS_DENIED.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\one\\file.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(DeleteFileW(u"C:\\one"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\one"));
  // The relative name resolves against the current directory set just above.
  EXPECT_TRUE(DeleteFileW(u"file.txt"));
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\one"));  // the current directory is in use
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // A bare backslash means the root of the current drive; leaving the folder frees it for removal.
  ASSERT_TRUE(SetCurrentDirectoryW(u"\\"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\one"));
  EXPECT_FALSE(Exists("One"));
  // The drive root itself can never be removed.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\"));
}

TEST_F(Files, TemporaryFileNames) {
  WCHAR temp[MAX_PATH];
  // "C:\WINDOWS\TEMP\" is 16 characters. A 16-character buffer leaves no room for the terminator,
  // so the call returns the 17 it needs.
  ASSERT_EQ(GetTempPathW(MAX_PATH, temp), 16u);
  EXPECT_EQ(wstring(temp), u"C:\\WINDOWS\\TEMP\\");
  EXPECT_TRUE(std::filesystem::is_directory(Drive() / "WINDOWS" / "TEMP"));
  EXPECT_EQ(GetTempPathW(16, temp), 17u);

  std::set<wstring> names;
  // Only the first three letters of the prefix are used, followed by one to four hex digits;
  // "PREFIX" therefore yields names like PRE1A.tmp.
  std::wregex form(L"C:\\\\WINDOWS\\\\TEMP\\\\PRE[0-9A-F]{1,4}\\.tmp");
  for (int i = 0; i < 3; ++i) {
    WCHAR name[MAX_PATH];
    UINT number = GetTempFileNameW(u"C:\\WINDOWS\\TEMP\\", u"PREFIX", 0, name);
    ASSERT_NE(number, 0u);
    std::string utf8 = ToUtf8(name);
    EXPECT_TRUE(std::regex_match(std::wstring(utf8.begin(), utf8.end()), form)) << utf8;
    EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES) << "created";
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);

  WCHAR name[MAX_PATH];
  // A nonzero number is used as given: the name is built, a backslash is added to the folder, and
  // no file is created.
  EXPECT_EQ(GetTempFileNameW(u"C:\\WINDOWS\\TEMP", u"ab", 0x1234, name), 0x1234u);
  EXPECT_EQ(wstring(name), u"C:\\WINDOWS\\TEMP\\ab1234.tmp");
  EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES) << "not created";
  // A folder that does not exist makes the call fail with ERROR_DIRECTORY.
  EXPECT_EQ(GetTempFileNameW(u"C:\\nowhere", u"x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(Files, FilesAreTheOwnersAloneAndUnheldTemporaryFilesAreSwept) {
  HANDLE file = Open(u"C:\\secret.tmp", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  // A file created through the API is readable and writable by its owner alone on the host.
  EXPECT_EQ(
      std::filesystem::status(Drive() / "secret.tmp").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A temporary file this process made is held while it lives; files of the
  // same form nobody holds are what a dead process left; other names stay.
  WCHAR held[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, held), 0u);  // the folder is made on first use
  ASSERT_NE(GetTempFileNameW(u"C:\\WINDOWS\\TEMP\\", u"vl", 0, held), 0u);
  const std::filesystem::path temp = Drive() / "WINDOWS" / "TEMP";
  // The test expects vl1F.tmp and ABC0.tmp to go, giving the count of 2; vlZZ.tmp, whose tail is
  // not hex, notes.txt and the held file stay.
  for (const char* name : {"vl1F.tmp", "ABC0.tmp", "notes.txt", "vlZZ.tmp"}) {
    std::ofstream(temp / name) << "left";
  }
  EXPECT_EQ(RemoveStaleTempFiles(temp), 2);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(temp)) {
    left.insert(e.path().filename().string());
  }
  std::filesystem::path heldHost;
  // MapPath gives the host path of the held file, which is needed to compare names with the host
  // listing.
  ASSERT_TRUE(MapPath(held, &heldHost));
  EXPECT_EQ(left, (std::set<std::string>{heldHost.filename().string(), "notes.txt", "vlZZ.tmp"}));
  // Deleted by its maker, it is no longer held.
  EXPECT_TRUE(DeleteFileW(held));
  // Recreating the file on the host after its maker deleted it leaves a file nobody holds, so the
  // next sweep removes it.
  std::ofstream(heldHost) << "again";
  EXPECT_EQ(RemoveStaleTempFiles(temp), 1);
}

TEST_F(Files, FindWithWildcards) {
  std::filesystem::create_directories(Drive() / "d" / "Sub");
  for (const char* name : {"a.txt", "B.TXT", "abc.dat", "README", "x.y.txt"}) {
    Put((std::string("d/") + name).c_str(), "12345");
  }
  // Returns the names in the order found; a failed first call yields "error N", where N is the
  // GetLastError value.
  auto find = [](const WCHAR* pattern) {
    std::vector<std::string> found;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) {
      found.push_back("error " + std::to_string(GetLastError()));
      return found;
    }
    do {
      found.push_back(ToUtf8(data.cFileName));
    } while (FindNextFileW(h, &data));
    // Enumeration must end with NO_MORE_FILES and not some other failure.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return found;
  };
  using V = std::vector<std::string>;
  // Results come sorted without regard to case, so B.TXT follows a.txt; x.y.txt matches because
  // only the last extension counts.
  EXPECT_EQ(find(u"C:\\d\\*.txt"), (V{"a.txt", "B.TXT", "x.y.txt"}));
  // Forward slashes and a differently cased folder name must resolve just as backslashes do.
  EXPECT_EQ(find(u"C:/D/a?c.*"), (V{"abc.dat"}));
  // "." and ".." come first, then the entries in case-insensitive order.
  EXPECT_EQ(find(u"C:\\d\\*"),
            (V{".", "..", "a.txt", "abc.dat", "B.TXT", "README", "Sub", "x.y.txt"}));
  // A trailing "*." matches only names with no extension, so README and Sub remain besides the dot
  // entries.
  EXPECT_EQ(find(u"C:\\d\\*."), (V{".", "..", "README", "Sub"}));
  EXPECT_EQ(find(u"C:\\d\\readme.*"), (V{"README"}));
  // A name without wildcards finds that one entry and reports its host spelling.
  EXPECT_EQ(find(u"C:\\d\\sub"), (V{"Sub"}));
  // These are the Win32 codes for file not found (2), path not found (3), invalid name for a
  // wildcard in a folder part (123), and access denied for a UNC path (5).
  EXPECT_EQ(find(u"C:\\d\\*.none"), (V{"error 2"}));
  EXPECT_EQ(find(u"C:\\missing\\*"), (V{"error 3"}));
  EXPECT_EQ(find(u"C:\\d*\\*"), (V{"error 123"}));
  EXPECT_EQ(find(u"\\\\server\\share\\*"), (V{"error 5"}));

  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"C:\\d\\B.txt", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  // A plain file reports ARCHIVE alone, and a folder reports DIRECTORY alone.
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  FindClose(h);
  h = FindFirstFileW(u"C:\\d\\S*", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  FindClose(h);
}

TEST_F(Files, FileTimesRoundTrip) {
  HANDLE h = Open(u"C:\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 2001-04-16 19:49:43 UTC in 100-ns ticks since 1601.
  const ULONGLONG ticks = 126317501830000000ull;
  // FILETIME holds the 64-bit tick count split into its low and high 32-bit halves.
  FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(SetFileTime(h, nullptr, &when, &when));
  FILETIME access{};
  FILETIME write{};
  ASSERT_TRUE(GetFileTime(h, nullptr, &access, &write));
  EXPECT_EQ(write.dwLowDateTime, when.dwLowDateTime);
  EXPECT_EQ(write.dwHighDateTime, when.dwHighDateTime);
  // Only the high half of the access time is compared, so a small difference in the stored access
  // time still passes.
  EXPECT_EQ(access.dwHighDateTime, when.dwHighDateTime);
  CloseHandle(h);
  WIN32_FIND_DATAW data;
  h = FindFirstFileW(u"C:\\t.txt", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The write time set through the handle must also show in the find data, which is looked up by
  // path.
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, when.dwLowDateTime);
  FindClose(h);
}

TEST_F(Files, WellKnownFolders) {
  WCHAR buffer[MAX_PATH];
  // "C:\WINDOWS" is 10 characters. A 10-character buffer cannot hold it with its terminator, so
  // the call returns 11; "C:\WINDOWS\system32" is 19.
  EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 10u);
  EXPECT_EQ(wstring(buffer), u"C:\\WINDOWS");
  EXPECT_EQ(GetWindowsDirectoryW(buffer, 10), 11u);
  EXPECT_EQ(GetSystemWindowsDirectoryW(buffer, MAX_PATH), 10u);
  EXPECT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), 19u);
  EXPECT_EQ(wstring(buffer), u"C:\\WINDOWS\\system32");
  EXPECT_TRUE(std::filesystem::is_directory(Drive() / "WINDOWS" / "system32"));

  wstring user = u"C:\\Documents and Settings\\" + MachineUserName();
  struct Case {
    int csidl;
    wstring path;
  } cases[] = {
      {CSIDL_APPDATA | CSIDL_FLAG_CREATE, user + u"\\Application Data"},
      {CSIDL_PERSONAL, user + u"\\My Documents"},
      {CSIDL_COMMON_APPDATA, u"C:\\Documents and Settings\\All Users\\Application Data"},
      {CSIDL_WINDOWS, u"C:\\WINDOWS"},
      {CSIDL_SYSTEM, u"C:\\WINDOWS\\system32"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, buffer), S_OK);
    EXPECT_EQ(wstring(buffer), c.path);
    EXPECT_EQ(GetFileAttributesW(buffer), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  }
  // An id this table does not hold is refused with E_INVALIDARG.
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, buffer), E_INVALIDARG);

  // Asking for the printer driver folder also creates it on the host.
  EXPECT_EQ(PrinterDriverDirectory(), u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86");
  EXPECT_TRUE(std::filesystem::is_directory(Drive() / "WINDOWS" / "system32" / "spool" / "DRIVERS" /
                                            "W32X86"));
}

}  // namespace
}  // namespace plat

namespace plat {
namespace {

TEST_F(Files, AnsiFormsTakeNamesInTheAnsiCodePage) {
  ASSERT_TRUE(SetMachineLocale(0x0409));  // code page 1252
  // The byte E9 in the ANSI name is é in code page 1252; on the host it must become the two UTF-8
  // bytes C3 A9.
  HANDLE h = CreateFileA("C:\\caf\xE9.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(Exists("caf\xC3\xA9.txt"));  // the host name is UTF-8

  WIN32_FIND_DATAA data;
  // The upper-case pattern finds the file without regard to case and returns its name converted
  // back to the one-byte 1252 form.
  HANDLE find = FindFirstFileA("C:\\CAF*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "caf\xE9.txt");
  FindClose(find);

  char buffer[MAX_PATH];
  EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), 16u);
  EXPECT_STREQ(buffer, "C:\\WINDOWS\\TEMP\\");
  EXPECT_EQ(GetTempPathA(4, buffer), 17u);
  EXPECT_NE(GetTempFileNameA(buffer, "Pms", 0, buffer), 0u);
  // The first 19 characters are the 16 of the temp folder plus the three-letter prefix.
  EXPECT_EQ(std::string(buffer).substr(0, 19), "C:\\WINDOWS\\TEMP\\Pms");
  EXPECT_NE(GetFileAttributesA(buffer), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileA(buffer));
  EXPECT_EQ(GetSystemDirectoryA(buffer, MAX_PATH), 19u);
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_WINDOWS, nullptr, 0, buffer), S_OK);
  EXPECT_STREQ(buffer, "C:\\WINDOWS");
  SetMachineLocale(0);
}

}  // namespace
}  // namespace plat
