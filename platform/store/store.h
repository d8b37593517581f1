// The machine store: one SQLite database in the machine root that holds the
// registry and everything the spooler keeps. Every process using the same
// machine root opens the same file (WAL mode, so readers and one writer work at
// once); every change runs in one transaction, so a crash loses only what was
// not yet committed and never leaves half of a change behind.
//
// Callers pass a function that does its statements on a Txn; an SQLite failure
// inside it aborts the transaction (rolled back) and comes back as the
// platform's error code, with a message for tools in LastStoreMessage().
#pragma once

#include <windef.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace plat::store {

// Name of the database file inside the machine root.
inline constexpr const char* kDatabaseName = "machine.db";

class Txn;

// One prepared statement. Parameters are bound by index (1-based); text and
// blobs are copied by SQLite at bind time.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  Stmt& Bind(int index, int64_t value);
  Stmt& Bind(int index, std::string_view text);
  Stmt& BindBlob(int index, std::span<const BYTE> bytes);
  Stmt& BindNull(int index);

  // Steps once: true while a row is available, false when done.
  bool Step();
  // Steps to the end, for statements without rows.
  void Run();

  bool IsNull(int column) const;
  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::basic_string<BYTE> Blob(int column) const;

 private:
  friend class Txn;
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// The open transaction a Read or Write function works in.
class Txn {
 public:
  Stmt Prepare(std::string_view sql);
  int64_t LastInsertId() const;
  int Changes() const;

 private:
  friend DWORD Run(bool write, const std::function<DWORD(Txn&)>& body);
  explicit Txn(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Runs body in a write transaction (taken at once, waiting for other writers up
// to the busy time-out). A result other than ERROR_SUCCESS from body, or a
// store failure, rolls everything back. Returns body's result or the failure's
// error code.
DWORD Write(const std::function<DWORD(Txn&)>& body);

// Runs body in a read transaction: one consistent snapshot of the store.
DWORD Read(const std::function<DWORD(Txn&)>& body);

DWORD Run(bool write, const std::function<DWORD(Txn&)>& body);

// Counts the times the store was (re)opened in this process; a handle that
// remembers a row of an earlier database sees a different value and knows the
// row is gone (the machine root changed under it).
uint64_t Generation();

// Text of the last store failure in this thread ("machine store
// <path>: database disk image is malformed"), empty after a success. For
// tools to print; the platform's entry points report only error codes.
std::string LastStoreMessage();

// Names in the store: the text as given, and the case-folded form the look-ups
// and uniqueness use. Null reads as the empty name.
std::string Utf8(const WCHAR* text);
std::string Folded(const WCHAR* text);

// Now, as milliseconds since 1970 (the store's time stamps).
int64_t NowMs();
// A store time stamp as the platform's FILETIME (100 ns since 1601).
FILETIME ToFileTime(int64_t ms);

// How long a transaction waits for another process's write lock (default one
// minute; a value <= 0 goes back to it). After that the call fails with
// ERROR_BUSY.
inline constexpr int kDefaultBusyTimeoutMs = 60000;
void SetBusyTimeout(int milliseconds);

// Called once a wait for another process's write lock has lasted a second,
// with the time-out it waits up to, so that a tool can say why it stands
// still. Null (the default) says nothing.
using BusyNotice = void (*)(int timeoutMs);
void SetBusyNotice(BusyNotice notice);

}  // namespace plat::store
