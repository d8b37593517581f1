// Files, folders and paths of the platform, and its well-known folders. Paths
// are Windows paths (C:\...); the stand-in keeps them inside its machine root.
#pragma once

#include "windef.h"

// Access rights and sharing.
#define GENERIC_READ 0x80000000u
// Rights combine with bitwise or; for example, GENERIC_READ | GENERIC_WRITE is 0xC0000000, which
// opens a file for both.
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define DELETE 0x00010000u
// The share mode says what other opens of the same file may do while this handle stays open; 0
// denies them all.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

// Creation dispositions.
#define CREATE_NEW 1
// Dispositions are a plain enumeration rather than bits, so exactly one is passed. CREATE_ALWAYS
// truncates an existing file, OPEN_ALWAYS opens or creates, and TRUNCATE_EXISTING needs an
// existing file opened for writing.
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Attributes and flags.
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
// FILE_ATTRIBUTE_NORMAL is valid only when used alone.
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
// GetFileAttributes returns this value on failure. Compare against it instead of testing bits,
// because all bits set would otherwise read as every attribute.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
// Flags share dwFlagsAndAttributes with the attributes but sit from 0x02000000 upward, far above
// the attribute bits, so the two sets never overlap.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
// A handle opened with FILE_FLAG_OVERLAPPED needs an OVERLAPPED structure for each ReadFile or
// WriteFile call.
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
// FILE_FLAG_BACKUP_SEMANTICS is required for CreateFileW to open a directory.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

// File pointer.
#define FILE_BEGIN 0
// The move method sets what the distance is measured from: the start of the file, the current
// position, or the end.
#define FILE_CURRENT 1
#define FILE_END 2
// When a high part is passed, this value can also be a legal low part of a large position, so
// GetLastError decides whether the call failed.
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
// The same ambiguity applies to GetFileSize: a low part of all ones can be real when a high part
// is returned.
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

// MoveFileExW.
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
// The MOVEFILE flags combine. MOVEFILE_REPLACE_EXISTING is needed to overwrite the target, and
// MOVEFILE_COPY_ALLOWED lets a move across volumes copy the file and then delete the source.
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// nLength must hold sizeof(SECURITY_ATTRIBUTES). Passing no structure at all gives default
// security and a handle that is not inherited.
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// OVERLAPPED is left incomplete here, so only pointers to it can be formed.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// The size is split into two 32-bit halves, (high << 32) | low. For example, a high part of 1 and
// a low part of 16 give 4294967312 bytes.
typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  // cFileName holds the bare name, without its folder.
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;
// The unsuffixed names alias the wide forms unconditionally, unlike the function macros at the
// end, which depend on UNICODE.
typedef WIN32_FIND_DATAW WIN32_FIND_DATA;
typedef LPWIN32_FIND_DATAW LPWIN32_FIND_DATA;

#ifdef __cplusplus
// The layout is 44 bytes of fixed fields plus 274 names characters. As 2-byte WCHARs that gives 44
// + 548 = 592. As 1-byte CHARs it gives 318, padded to 320 for 4-byte alignment.
static_assert(sizeof(WIN32_FIND_DATAW) == 592, "WIN32_FIND_DATAW layout");
static_assert(sizeof(WIN32_FIND_DATAA) == 320, "WIN32_FIND_DATAA layout");
#endif

XL_EXTERN_C_BEGIN

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName,
                          DWORD dwDesiredAccess,
                          DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes,
                          HANDLE hTemplateFile);
// ReadFile may read fewer bytes than requested. At end of file it succeeds with 0 bytes read.
BOOL WINAPI ReadFile(HANDLE hFile,
                     LPVOID lpBuffer,
                     DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile,
                      LPCVOID lpBuffer,
                      DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped);
// The distance's low 32 bits are passed by value and the high 32 bits through the pointer. The
// return value is the new position's low part.
DWORD WINAPI SetFilePointer(HANDLE hFile,
                            LONG lDistanceToMove,
                            PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod);
// SetFilePointerEx takes the whole 64-bit distance at once, which avoids the split and the
// ambiguous failure value.
BOOL WINAPI SetFilePointerEx(HANDLE hFile,
                             LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod);
// The end of the file moves to the current file pointer, so set the pointer first; the file is
// then truncated or extended to it.
BOOL WINAPI SetEndOfFile(HANDLE hFile);
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
// A null pointer skips that time, for both getting and setting.
BOOL WINAPI GetFileTime(HANDLE hFile,
                        LPFILETIME lpCreationTime,
                        LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime);
BOOL WINAPI SetFileTime(HANDLE hFile,
                        const FILETIME* lpCreationTime,
                        const FILETIME* lpLastAccessTime,
                        const FILETIME* lpLastWriteTime);

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
// With bFailIfExists nonzero, the copy fails if the new name already exists.
BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
// MoveFileW behaves as MoveFileExW with no flags, so it fails when the target exists.
BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Only an empty directory can be removed.
BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName);
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);
BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);

// Returns the length written without the terminating zero. If the buffer is too small, it returns
// the size needed including the zero. The path ends with a backslash.
DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
// A uUnique of 0 creates an empty file under a new unique name, while a nonzero value only builds
// the name. The output buffer must hold MAX_PATH characters.
UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName,
                             LPCWSTR lpPrefixString,
                             UINT uUnique,
                             LPWSTR lpTempFileName);

// Returns INVALID_HANDLE_VALUE on failure. A search handle is closed with FindClose rather than
// CloseHandle.
HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// Returns FALSE with ERROR_NO_MORE_FILES once every match has been returned.
BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL WINAPI FindClose(HANDLE hFindFile);

// lpFilePart, when given, is set to point at the last path component inside lpBuffer.
DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName,
                              DWORD nBufferLength,
                              LPWSTR lpBuffer,
                              LPWSTR* lpFilePart);
// Uses the same length rules as GetTempPathW: the length written, or the size needed including the
// zero.
DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName);

// Well-known folders: C:\WINDOWS and C:\WINDOWS\system32.
UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);

// ANSI forms: names in the ANSI code page.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName,
                          DWORD dwDesiredAccess,
                          DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes,
                          HANDLE hTemplateFile);
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
UINT WINAPI GetTempFileNameA(LPCSTR lpPathName,
                             LPCSTR lpPrefixString,
                             UINT uUnique,
                             LPSTR lpTempFileName);
HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT WINAPI GetSystemWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);

XL_EXTERN_C_END

#ifdef UNICODE
#define CreateFile CreateFileW
#define DeleteFile DeleteFileW
#define CopyFile CopyFileW
#define MoveFileEx MoveFileExW
#define MoveFile MoveFileW
#define CreateDirectory CreateDirectoryW
#define RemoveDirectory RemoveDirectoryW
#define GetFileAttributes GetFileAttributesW
#define SetFileAttributes SetFileAttributesW
#define GetTempPath GetTempPathW
#define GetTempFileName GetTempFileNameW
#define FindFirstFile FindFirstFileW
#define FindNextFile FindNextFileW
#define GetFullPathName GetFullPathNameW
#define GetCurrentDirectory GetCurrentDirectoryW
#define SetCurrentDirectory SetCurrentDirectoryW
#define GetWindowsDirectory GetWindowsDirectoryW
#define GetSystemWindowsDirectory GetSystemWindowsDirectoryW
#define GetSystemDirectory GetSystemDirectoryW
#endif
