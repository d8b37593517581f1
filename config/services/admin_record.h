// The administrator settings: a 50-byte record holding the lock flags of some
// document settings and what proves the administrator's password, kept in
// three places (the administrator file beside the driver's data file, the
// machine's registry, the printer data) and applied to DEVMODEs as
// `adminLock`.
//
// The stored record keeps the platform's layout (48 bytes, then the 16-bit
// sum of those bytes, little-endian; valid when the sum is non-zero and
// matches). Its content is a salted, iterated hash of the password, made with
// the platform's cryptographic services, so that the password cannot be read
// back from any copy:
//   bytes 0..1  "H1", the hashed form (an older scrambled record has zeros)
//   byte  2     log2 of the PBKDF2-HMAC-SHA256 iteration count
//   byte  3     bit 0: a password is set
//   byte  4     lock flags (the `adminLock` bits)
//   bytes 5..15 random salt
//   bytes 16..47 the derived key
// Records of older drivers, scrambled with a reversible key stream, are still
// read, and rewritten in the hashed form the first time they are met.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string_view>

#include "common/private_devmode.h"
#include "common/settings_text.h"

namespace xlconfig {

using WString = xl::WString;

inline constexpr size_t kAdminRecordSize = 50;
using AdminRecord = std::array<BYTE, kAdminRecordSize>;

// A password longer than this is refused: the older record had room for 42
// characters, and the property sheets accept at most 25.
inline constexpr size_t kAdminPasswordMax = 42;
// Lock flags of a record that is missing everywhere: everything locked.
inline constexpr BYTE kAdminLockAll = 0x8F;

// The administrator's password text as the 8-bit text the record covers.
using AdminPassword = std::string_view;

// The content of a valid record.
struct AdminContent {
  BYTE lockFlags = 0;
  bool hasPassword = false;
};

// Checksum valid (non-zero and equal to the sum of the first 48 bytes).
bool IsValidAdminRecord(const AdminRecord& record);
// Whether a valid record is in the older scrambled form.
bool IsScrambledAdminRecord(const AdminRecord& record);
// The content of a valid record of either form; nothing when it is invalid or
// its hash parameters are out of range.
std::optional<AdminContent> ReadAdminContent(const AdminRecord& record);

// The factory record: no password, nothing locked.
AdminRecord FactoryAdminRecord();
// A record holding a new password (empty: none) with fresh salt and the
// given lock flags; nothing when the password is too long or the platform's
// cryptographic services fail.
std::optional<AdminRecord> MakeAdminRecord(AdminPassword password, BYTE lockFlags);
// The record with other lock flags (password proof kept), checksum renewed.
AdminRecord WithAdminLockFlags(const AdminRecord& record, BYTE lockFlags);
// Whether `password` is the record's password; false for a record without a
// password, an invalid record or a failure of the cryptographic services.
// The comparison takes the same time wherever the first difference lies.
bool VerifyAdminPassword(const AdminRecord& record, AdminPassword password);
// An older scrambled record in the hashed form (same lock flags, the same
// password proven by the new hash); nothing when it is not a valid
// scrambled record.
std::optional<AdminRecord> MigrateScrambledRecord(const AdminRecord& record);

// ---- The three copies -------------------------------------------------------

// The administrator file's path: printer data "Admin" in the folder of the
// driver's data file; empty when "Admin" is not set.
WString AdminFilePath(HANDLE printer);
// The registry key of the record: "Software\Xeo\PrinterDriver\" and the
// administrator file's name without its extension (under HKEY_LOCAL_MACHINE).
WString AdminRegistryKey(HANDLE printer);

std::optional<AdminRecord> ReadAdminFile(LPCWSTR path);
// Writes the record at the file's start (created when missing) and gives the
// file its fixed time stamps.
bool WriteAdminFile(LPCWSTR path, const AdminRecord& record);
std::optional<AdminRecord> ReadAdminRegistry(HANDLE printer);
std::optional<AdminRecord> ReadAdminPrinterData(HANDLE printer);
// Printer data "Administrator", written only when it differs.
bool WriteAdminToPrinterData(HANDLE printer, const AdminRecord& record);

// A printer counts as remote when it has a server name or is both shared and
// a network printer.
bool IsRemotePrinter(HANDLE printer);

// Copies the administrator file named by `fileName` from the system directory
// over the one beside the data file and sets its fixed time stamps; false
// (quietly) when the source is missing.
bool InstallAdminFile(HANDLE printer, LPCWSTR fileName);
// Brings the three copies into agreement (the file, the registry, the
// printer data), migrating scrambled records on the way.
void SyncAdminRecord(HANDLE printer);
// Writes the administrator file's record, or the factory record when the
// file is missing or invalid, into printer data "Administrator".
void ResetAdminFromFile(HANDLE printer);
// Stores a record an administrator made: into the registry (its lock flags
// taken whole), the administrator file and the printer data.
bool StoreAdminRecord(HANDLE printer, const AdminRecord& record);

// Where ApplyAdminSettings takes the record from.
enum class AdminSource { kAutomatic, kPrinterData };

// The record in force for the printer (registry, or printer data for a
// remote printer or when asked); nothing when no valid one exists.
std::optional<AdminRecord> LoadAdminRecord(HANDLE printer, AdminSource source);
// Puts the lock of the record in force into the DEVMODE (`adminLock`,
// `adminLocked`, and the forced values); 1 when a lock is active, else 0.
// Without any valid record everything is locked.
int ApplyAdminSettings(HANDLE printer, xl::DriverDevmode* dm, AdminSource source);
// The lock flags the record gives (0 without a password; kAdminLockAll
// without a record).
BYTE AdminLockFlags(const std::optional<AdminRecord>& record);
// Puts lock flags into a DEVMODE and forces the locked values.
void ApplyAdminLock(BYTE flags, xl::DriverDevmode* dm);

}  // namespace xlconfig
