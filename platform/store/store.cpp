#include "store/store.h"

#include <sqlite3.h>
#include <winerror.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "base/machine.h"
#include "base/wstr.h"

namespace plat::store {
namespace {

// The schema. Row ids of keys, printers and jobs are never reused, so a handle
// that remembers a deleted row cannot reach a newer one. Names are stored as given (UTF-8) beside
// their case-folded form, which carries the uniqueness and the look-ups, as the platform compares
// key, value, printer and form names without regard to case.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_key(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  written INTEGER NOT NULL DEFAULT 0,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS reg_value(
  key INTEGER NOT NULL REFERENCES reg_key(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
INSERT OR IGNORE INTO reg_key(id, parent, name, fold) VALUES
  (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),
  (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user');
CREATE TABLE IF NOT EXISTS driver(
  fold TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  environment TEXT NOT NULL,
  version INTEGER NOT NULL,
  driver_path TEXT NOT NULL,
  data_file TEXT NOT NULL,
  config_file TEXT NOT NULL,
  help_file TEXT NOT NULL,
  dependent_files TEXT NOT NULL,
  monitor TEXT NOT NULL,
  default_datatype TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS printer(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  fold TEXT NOT NULL UNIQUE,
  share TEXT NOT NULL,
  port TEXT NOT NULL,
  driver TEXT NOT NULL,
  comment TEXT NOT NULL,
  location TEXT NOT NULL,
  sepfile TEXT NOT NULL,
  printproc TEXT NOT NULL,
  datatype TEXT NOT NULL,
  parameters TEXT NOT NULL,
  attributes INTEGER NOT NULL,
  priority INTEGER NOT NULL,
  default_priority INTEGER NOT NULL,
  start_time INTEGER NOT NULL,
  until_time INTEGER NOT NULL,
  status INTEGER NOT NULL,
  devmode BLOB,
  user_devmode BLOB);
CREATE TABLE IF NOT EXISTS printer_data(
  printer INTEGER NOT NULL REFERENCES printer(id) ON DELETE CASCADE,
  keyfold TEXT NOT NULL,
  keyname TEXT NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(printer, keyfold, fold));
CREATE TABLE IF NOT EXISTS form(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  fold TEXT NOT NULL UNIQUE,
  flags INTEGER NOT NULL,
  cx INTEGER NOT NULL, cy INTEGER NOT NULL,
  left INTEGER NOT NULL, top INTEGER NOT NULL,
  right INTEGER NOT NULL, bottom INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS job(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  printer INTEGER NOT NULL REFERENCES printer(id) ON DELETE CASCADE,
  document TEXT NOT NULL,
  datatype TEXT NOT NULL,
  output TEXT NOT NULL,
  status INTEGER NOT NULL,
  pages INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  submitted INTEGER NOT NULL,
  owner TEXT NOT NULL DEFAULT '',
  part TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS setting(
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL);
)sql";

// Columns added after the first schema, added to older databases when opened.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};
constexpr AddedColumn kAddedColumns[] = {
    // The process writing a job, and its partial output file: what the sweep
    // at the next start needs when that process died.
    {"job", "owner", "TEXT NOT NULL DEFAULT ''"},
    {"job", "part", "TEXT NOT NULL DEFAULT ''"},
};

struct Failure {
  int code;
};

struct Connection {
  std::recursive_mutex lock;
  sqlite3* db = nullptr;
  std::filesystem::path root;  // machine root of the open database
  int depth = 0;               // nesting of Run on the owning thread
  int busyTimeout = kDefaultBusyTimeoutMs;
  std::chrono::steady_clock::time_point busySince;  // start of the current wait
  bool busyNoticed = false;
};

std::atomic<BusyNotice> busyNotice{nullptr};

// Another process holds the write lock: wait for it in short steps up to the
// busy time-out, and tell the person once the wait is long enough to notice.
int OnBusy(void* arg, int count) {
  using namespace std::chrono;
  constexpr auto kNoticeAfter = milliseconds(1000);
  constexpr auto kStep = milliseconds(20);
  Connection& c = *static_cast<Connection*>(arg);
  const auto now = steady_clock::now();
  if (count == 0) {
    c.busySince = now;
    c.busyNoticed = false;
  }
  const auto waited = now - c.busySince;
  if (waited >= milliseconds(c.busyTimeout)) {
    return 0;
  }
  if (!c.busyNoticed && waited >= kNoticeAfter) {
    c.busyNoticed = true;
    if (BusyNotice notice = busyNotice.load()) {
      notice(c.busyTimeout);
    }
  }
  std::this_thread::sleep_for(kStep);
  return 1;
}

Connection& Conn() {
  static Connection* conn = new Connection;  // outlives static destructors of modules
  return *conn;
}

std::atomic<uint64_t> generation{0};
thread_local std::string lastMessage;

DWORD ErrorOf(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_FILE_CORRUPT;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_CANTOPEN:
      return ERROR_OPEN_FAILED;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

void Check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw Failure{rc};
  }
}

void Exec(sqlite3* db, const char* sql) {
  Check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// Tables of the schema.
constexpr const char* kTables[] = {"reg_key",      "reg_value", "driver", "printer",
                                   "printer_data", "form",      "job",    "setting"};

// The one number a query answers.
int64_t Count(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  Check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr));
  int rc = sqlite3_step(stmt);
  int64_t count = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  Check(db, rc);
  return count;
}

bool HasColumn(sqlite3* db, const AddedColumn& added) {
  return Count(db, std::string("SELECT count(*) FROM pragma_table_info('") + added.table +
                       "') WHERE name = '" + added.column + "'") > 0;
}

// Whether the store has every table and column already: opening it then
// takes no write lock, so that another program's long change does not hold
// up a program that only reads.
bool SchemaCurrent(sqlite3* db) {
  std::string tables = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN (";
  for (size_t i = 0; i < std::size(kTables); ++i) {
    tables += std::string(i ? ", '" : "'") + kTables[i] + "'";
  }
  if (Count(db, tables + ")") != int64_t(std::size(kTables))) {
    return false;
  }
  for (const AddedColumn& added : kAddedColumns) {
    if (!HasColumn(db, added)) {
      return false;
    }
  }
  return true;
}

void AddMissingColumns(sqlite3* db) {
  for (const AddedColumn& added : kAddedColumns) {
    if (!HasColumn(db, added)) {
      std::string alter = std::string("ALTER TABLE ") + added.table + " ADD COLUMN " +
                          added.column + " " + added.definition;
      Exec(db, alter.c_str());
    }
  }
}

void Close(Connection& c) {
  if (c.db) {
    sqlite3_close_v2(c.db);
    c.db = nullptr;
  }
  c.root.clear();
}

// Opens the database of the current machine root, or keeps the open one when
// the root has not changed. Throws Failure (with the connection closed) when the
// file cannot be opened or is not a database of ours.
void EnsureOpen(Connection& c) {
  std::filesystem::path root = MachineRoot();
  if (c.db && c.root == root) {
    return;
  }
  Close(c);
  std::string file = (root / kDatabaseName).string();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    lastMessage = "machine store " + file + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw Failure{rc};
  }
  c.db = db;
  c.root = root;
  try {
    sqlite3_busy_handler(db, OnBusy, &c);
    sqlite3_extended_result_codes(db, 1);
    // WAL lets readers go on while one process writes; NORMAL synchronisation
    // keeps every committed transaction across a process crash.
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=NORMAL");
    Exec(db, "PRAGMA foreign_keys=ON");
    if (!SchemaCurrent(db)) {
      Exec(db, "BEGIN IMMEDIATE");
      try {
        Exec(db, kSchema);
        AddMissingColumns(db);
        Exec(db, "COMMIT");
      } catch (const Failure&) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    }
  } catch (const Failure&) {
    lastMessage = "machine store " + file + ": " + sqlite3_errmsg(db);
    Close(c);
    throw;
  }
  ++generation;
}

}  // namespace

Stmt::Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

Stmt::~Stmt() {
  sqlite3_finalize(stmt_);
}

Stmt& Stmt::Bind(int index, int64_t value) {
  Check(db_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Stmt& Stmt::Bind(int index, std::string_view text) {
  Check(db_,
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Stmt& Stmt::BindBlob(int index, std::span<const BYTE> bytes) {
  static const BYTE empty = 0;
  Check(db_, sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(), bytes.size(),
                                 SQLITE_TRANSIENT));
  return *this;
}

Stmt& Stmt::BindNull(int index) {
  Check(db_, sqlite3_bind_null(stmt_, index));
  return *this;
}

bool Stmt::Step() {
  int rc = sqlite3_step(stmt_);
  Check(db_, rc);
  return rc == SQLITE_ROW;
}

void Stmt::Run() {
  while (Step()) {
  }
}

bool Stmt::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Stmt::Int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Stmt::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

std::basic_string<BYTE> Stmt::Blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::basic_string<BYTE>(static_cast<const BYTE*>(data), size)
              : std::basic_string<BYTE>();
}

Stmt Txn::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  Check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr));
  return Stmt(db_, stmt);
}

int64_t Txn::LastInsertId() const {
  return sqlite3_last_insert_rowid(db_);
}

int Txn::Changes() const {
  return sqlite3_changes(db_);
}

DWORD Run(bool write, const std::function<DWORD(Txn&)>& body) {
  Connection& c = Conn();
  std::lock_guard<std::recursive_mutex> guard(c.lock);
  if (c.depth > 0) {
    // Nested in a transaction of this thread: part of it.
    Txn txn(c.db);
    return body(txn);
  }
  try {
    EnsureOpen(c);
  } catch (const Failure& f) {
    return ErrorOf(f.code);
  }
  bool begun = false;
  try {
    Exec(c.db, write ? "BEGIN IMMEDIATE" : "BEGIN");
    begun = true;
    Txn txn(c.db);
    ++c.depth;
    DWORD result;
    try {
      result = body(txn);
    } catch (...) {
      --c.depth;
      throw;
    }
    --c.depth;
    if (result != ERROR_SUCCESS) {
      Exec(c.db, "ROLLBACK");
      return result;
    }
    Exec(c.db, "COMMIT");
    lastMessage.clear();
    return ERROR_SUCCESS;
  } catch (const Failure& f) {
    lastMessage =
        "machine store " + (c.root / kDatabaseName).string() + ": " + sqlite3_errmsg(c.db);
    if (begun && !sqlite3_get_autocommit(c.db)) {
      sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    int primary = f.code & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
      Close(c);  // open afresh next time, in case the file is replaced
    }
    return ErrorOf(f.code);
  } catch (const std::bad_alloc&) {
    if (begun && !sqlite3_get_autocommit(c.db)) {
      sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    lastMessage = "machine store: out of memory";
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD Write(const std::function<DWORD(Txn&)>& body) {
  return Run(true, body);
}

DWORD Read(const std::function<DWORD(Txn&)>& body) {
  return Run(false, body);
}

uint64_t Generation() {
  Connection& c = Conn();
  std::lock_guard<std::recursive_mutex> guard(c.lock);
  try {
    EnsureOpen(c);
  } catch (const Failure&) {
  }
  return generation.load();
}

std::string LastStoreMessage() {
  return lastMessage;
}

std::string Utf8(const WCHAR* text) {
  return text ? ToUtf8(wstring_view(text, WideLength(text))) : std::string();
}

std::string Folded(const WCHAR* text) {
  return text ? ToUtf8(FoldCase(wstring_view(text, WideLength(text)))) : std::string();
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FILETIME ToFileTime(int64_t ms) {
  uint64_t ticks = static_cast<uint64_t>(ms + 11644473600000LL) * 10000u;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void SetBusyTimeout(int milliseconds) {
  Connection& c = Conn();
  std::lock_guard<std::recursive_mutex> guard(c.lock);
  c.busyTimeout = milliseconds > 0 ? milliseconds : kDefaultBusyTimeoutMs;
}

void SetBusyNotice(BusyNotice notice) {
  busyNotice.store(notice);
}

}  // namespace plat::store
