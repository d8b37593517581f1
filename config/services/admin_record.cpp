/*
 * Keeps an administrator record and holds three copies of it in step: a file in the folder of the
 * driver's data file, a binary value under HKEY_LOCAL_MACHINE and the printer's data. The record
 * has 48 content bytes followed by a 16-bit sum of them. New records hold a PBKDF2-HMAC-SHA256 key
 * with a random salt. Records in an older scrambled form are still read and checked, and they are
 * rewritten in the hashed form where they are met. SyncAdminRecord and StoreAdminRecord reconcile
 * the copies, LoadAdminRecord reads one copy, and ApplyAdminSettings turns its lock flags into
 * DEVMODE settings.
 */
#include "config/services/admin_record.h"

#include <bcrypt.h>
#include <winreg.h>
#include <winspool.h>

#include <cstring>
#include <vector>

#include "common/printer_data.h"
#include "config/services/admin_record_internal.h"

namespace xlconfig {
namespace {

// In the hashed layout, bytes 0..1 hold the mark, byte 2 the iteration log, byte 3 the flags, byte
// 4 the lock flags, bytes 5..15 the salt, bytes 16..47 the derived key and bytes 48..49 the sum.
constexpr BYTE kHashedMark[2] = {'H', '1'};
constexpr BYTE kHasPassword = 0x01;
constexpr size_t kFlagsAt = 3;
constexpr size_t kLockAt = 4;
constexpr size_t kSaltAt = 5;
constexpr size_t kSaltSize = 11;
constexpr size_t kKeyAt = 16;
constexpr size_t kKeySize = 32;
static_assert(kKeyAt + kKeySize == 48);
static_assert(kSaltAt + kSaltSize == kKeyAt);
// 2^17 rounds of HMAC-SHA256 for a new record; stored records are accepted
// from 2^10 (so that a damaged count cannot make the check trivial) to 2^24
// (so that it cannot make the check take hours).
constexpr BYTE kIterationLog = 17;
constexpr BYTE kIterationLogMin = 10;
constexpr BYTE kIterationLogMax = 24;

// The password marker of a scrambled record without a password.
constexpr char kNoPasswordMarker[] = "AdminLockNotInUse";

constexpr WCHAR kAdministratorValue[] = TEXT("Administrator");

// The administrator file's fixed time stamps: 26 October 1999, 16:00 UTC.
constexpr ULONGLONG kAdminFileTime = 0x01BF1FCB28068000ull;

// The sum covers bytes 0..47 and wraps at 2^16. For example, bytes 0x80 and 0x90 give 0x0110.
uint16_t SumOf(const AdminRecord& r) {
  uint16_t sum = 0;
  for (size_t i = 0; i < 48; ++i) {
    sum = static_cast<uint16_t>(sum + r[i]);
  }
  return sum;
}

// The sum is stored little-endian: 0x1234 gives r[48]=0x34 and r[49]=0x12. Any change to bytes
// 0..47 must be followed by Seal, or IsValidAdminRecord refuses the record.
void Seal(AdminRecord& r) {
  const uint16_t sum = SumOf(r);
  r[48] = static_cast<BYTE>(sum & 0xFF);
  r[49] = static_cast<BYTE>(sum >> 8);
}

// The zero-terminated text at the start of a field of `size` bytes.
std::string_view FieldText(const BYTE* field, size_t size) {
  // With no zero in the field, the whole field is the text.
  size_t n = 0;
  while (n < size && field[n] != 0) {
    ++n;
  }
  return std::string_view(reinterpret_cast<const char*>(field), n);
}

bool IsHashed(const AdminRecord& r) {
  // Only the mark is checked here; the other header bytes are checked in ReadAdminContent.
  return r[0] == kHashedMark[0] && r[1] == kHashedMark[1];
}

// The platform's cryptographic primitives, loaded for the call: the
// library loads also where they are missing (Windows 2000 and XP have no
// "bcrypt.dll"); there, no new password can be set, while records of the
// older form keep working.
class Cng {
 public:
  // If the library cannot be loaded, module_ is null, every entry stays null and ok() is false.
  // Each caller builds its own Cng, so the library is loaded and freed per call.
  Cng() : module_(LoadLibraryW(TEXT("bcrypt.dll"))) {
    open = Entry<decltype(&BCryptOpenAlgorithmProvider)>("BCryptOpenAlgorithmProvider");
    close = Entry<decltype(&BCryptCloseAlgorithmProvider)>("BCryptCloseAlgorithmProvider");
    random = Entry<decltype(&BCryptGenRandom)>("BCryptGenRandom");
    derive = Entry<decltype(&BCryptDeriveKeyPBKDF2)>("BCryptDeriveKeyPBKDF2");
  }
  ~Cng() {
    if (module_ != nullptr) {
      FreeLibrary(module_);
    }
  }
  Cng(const Cng&) = delete;
  Cng& operator=(const Cng&) = delete;
  bool ok() const { return open && close && random && derive; }

  decltype(&BCryptOpenAlgorithmProvider) open = nullptr;
  decltype(&BCryptCloseAlgorithmProvider) close = nullptr;
  decltype(&BCryptGenRandom) random = nullptr;
  decltype(&BCryptDeriveKeyPBKDF2) derive = nullptr;

 private:
  template <class Fn>
  Fn Entry(const char* name) {
    // A name the library does not export also leaves its entry null.
    return module_ != nullptr
               ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)))
               : nullptr;
  }
  HMODULE module_;
};

// Fills kSaltSize bytes from the system-preferred generator. The result is false when the
// primitives are absent.
bool RandomSalt(BYTE* salt) {
  Cng cng;
  return cng.ok() && BCRYPT_SUCCESS(cng.random(nullptr, salt, ULONG(kSaltSize),
                                               BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// PBKDF2-HMAC-SHA256 of the password with the record's salt.
bool DeriveKey(AdminPassword password, const BYTE* salt, BYTE iterationLog, BYTE (&key)[kKeySize]) {
  Cng cng;
  BCRYPT_ALG_HANDLE prf = nullptr;
  if (!cng.ok() || !BCRYPT_SUCCESS(cng.open(&prf, BCRYPT_SHA256_ALGORITHM, nullptr,
                                            BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    return false;
  }
  // The password and salt are copied because the derive call takes non-const pointers.
  std::vector<UCHAR> text(password.begin(), password.end());
  UCHAR saltCopy[kSaltSize];
  std::memcpy(saltCopy, salt, kSaltSize);
  // The round count is 1 << iterationLog, so 17 gives 131072. An empty password passes a null
  // pointer with length 0.
  const bool ok = BCRYPT_SUCCESS(cng.derive(prf, text.empty() ? nullptr : text.data(),
                                            ULONG(text.size()), saltCopy, ULONG(kSaltSize),
                                            ULONGLONG(1) << iterationLog, key, ULONG(kKeySize), 0));
  // The provider is closed whether or not the derivation succeeded.
  cng.close(prf, 0);
  // The password's copy does not outlive the call.
  for (volatile UCHAR& c : text) {
    c = 0;
  }
  return ok;
}

std::optional<AdminRecord> FromBytes(const BYTE* data, size_t size) {
  // Shorter input is refused, and only the first kAdminRecordSize bytes are copied.
  if (size < kAdminRecordSize) {
    return std::nullopt;
  }
  AdminRecord r;
  std::memcpy(r.data(), data, kAdminRecordSize);
  return r;
}

std::vector<BYTE> DriverInfo2(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  // This is a size query like the one in AcquireModel, but the bound here is 16 MiB.
  if (needed < sizeof(DRIVER_INFO_2W) || needed > (1u << 24)) {
    return {};
  }
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed)) {
    return {};
  }
  return buffer;
}

WString AdminFileName(HANDLE printer) {
  WString name;
  // The name comes from the kAdmin printer-data value. A missing or non-plain name gives an empty
  // string, and callers then get an empty path and registry key.
  if (!xl::ReadPrinterText(printer, model::pd::kAdmin, &name) || !xl::IsPlainFileName(name)) {
    return {};
  }
  return name;
}

bool SetFixedTimes(HANDLE file) {
  // The 64-bit value is split into low and high halves. Creation, access and write times all get
  // the same stamp.
  FILETIME t{static_cast<DWORD>(kAdminFileTime & 0xFFFFFFFFu),
             static_cast<DWORD>(kAdminFileTime >> 32)};
  return SetFileTime(file, &t, &t, &t) != FALSE;
}

bool WriteRegistry(HANDLE printer, const AdminRecord& record) {
  const WString key = AdminRegistryKey(printer);
  if (key.empty()) {
    return false;
  }
  HKEY hkey = nullptr;
  // The key is created when missing.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &hkey, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = RegSetValueExW(hkey, kAdministratorValue, 0, REG_BINARY, record.data(),
                                 DWORD(record.size())) == ERROR_SUCCESS;
  RegCloseKey(hkey);
  return ok;
}

// How the registry copy takes a record that replaces it.
enum class RegistryMerge { kFileWins, kOrLockBits };

// The registry merge: when the key already holds a valid record, the file's
// password proof is taken, and its lock flags either whole or ORed (bits
// 0..3) into the registry's. The merged record is what the other copies get.
AdminRecord WriteRegistryMerged(HANDLE printer, const AdminRecord& incoming, RegistryMerge merge) {
  // With kFileWins the incoming record is written as it is. With kOrLockBits, and when both
  // records are readable, the registry's flags keep all their bits and gain bits 0..3 of the
  // incoming flags. For example, 0x21 and 0x06 give 0x27. The password proof always comes from the
  // incoming record.
  AdminRecord result = incoming;
  if (auto existing = ReadAdminRegistry(printer)) {
    auto existingContent = ReadAdminContent(*existing);
    auto incomingContent = ReadAdminContent(incoming);
    if (existingContent && incomingContent && merge == RegistryMerge::kOrLockBits) {
      const BYTE flags =
          static_cast<BYTE>(existingContent->lockFlags | (incomingContent->lockFlags & 0x0F));
      result = WithAdminLockFlags(incoming, flags);
    }
  }
  // The write's result is not returned; StoreAdminRecord reads the key back to learn it.
  WriteRegistry(printer, result);
  return result;
}

// A record as found in one place: scrambled ones come back in the hashed
// form, and `migrated` says the place needs rewriting.
std::optional<AdminRecord> Normalised(std::optional<AdminRecord> record, bool* migrated) {
  *migrated = false;
  // A missing record or one with a wrong sum counts as absent.
  if (!record || !IsValidAdminRecord(*record)) {
    return std::nullopt;
  }
  if (IsScrambledAdminRecord(*record)) {
    // Without the cryptographic primitives the older record stays in use.
    auto hashed = MigrateScrambledRecord(*record);
    // Migration fails where the primitives are absent; the scrambled record is then returned with
    // migrated left false.
    if (!hashed) {
      return record;
    }
    *migrated = true;
    return hashed;
  }
  // A record with a correct sum that is neither scrambled nor a well-formed hashed record is
  // dropped.
  if (!ReadAdminContent(*record)) {
    return std::nullopt;
  }
  return record;
}

}  // namespace

// ---- Older scrambled records ------------------------------------------------

void UnscrambleLegacyRecord(const AdminRecord& stored, BYTE (&plain)[48]) {
  BYTE cipher[48];
  // Stored bytes are swapped in pairs, so bytes 0 and 1 trade places, and so on.
  for (size_t i = 0; i < 48; i += 2) {
    cipher[i] = stored[i + 1];
    cipher[i + 1] = stored[i];
  }
  uint16_t state = 0;
  // The first four bytes are not enciphered; they only feed the state. For a scrambled record they
  // are zero, so the state stays 0 and then becomes kLegacySeed, the same start that
  // ScrambleLegacyRecord uses.
  for (size_t i = 0; i < 4; ++i) {
    state = static_cast<uint16_t>((state + cipher[i]) * kLegacyMultiplier);
    plain[i] = cipher[i];
  }
  state = static_cast<uint16_t>(state + kLegacySeed);
  // Each byte is XORed with the state's high byte. The state then advances with the enciphered
  // byte, so decoding follows the same state sequence as encoding.
  for (size_t i = 4; i < 48; ++i) {
    plain[i] = static_cast<BYTE>(cipher[i] ^ (state >> 8));
    state = static_cast<uint16_t>((state + cipher[i]) * kLegacyMultiplier + kLegacyAddend);
  }
}

AdminRecord ScrambleLegacyRecord(BYTE lockFlags, std::string_view password) {
  BYTE plain[48] = {};
  plain[4] = lockFlags;
  // At most 42 password bytes are kept (5..46), so plain[47] stays zero as a terminator.
  for (size_t i = 0; i < password.size() && i < 42; ++i) {
    plain[5 + i] = static_cast<BYTE>(password[i]);
  }
  BYTE cipher[48] = {};
  uint16_t state = kLegacySeed;
  for (size_t i = 4; i < 48; ++i) {
    cipher[i] = static_cast<BYTE>(plain[i] ^ (state >> 8));
    state = static_cast<uint16_t>((state + cipher[i]) * kLegacyMultiplier + kLegacyAddend);
  }
  // Bytes 0..3 stay zero through the swap, which is what IsScrambledAdminRecord looks for.
  AdminRecord r{};
  for (size_t i = 0; i < 48; i += 2) {
    r[i] = cipher[i + 1];
    r[i + 1] = cipher[i];
  }
  Seal(r);
  return r;
}

// ---- The record ---------------------------------------------------------------

bool IsValidAdminRecord(const AdminRecord& record) {
  const uint16_t stored = static_cast<uint16_t>(record[48] | record[49] << 8);
  // A stored sum of zero is refused, so a zeroed record never counts as valid.
  return stored != 0 && stored == SumOf(record);
}

bool IsScrambledAdminRecord(const AdminRecord& record) {
  // A hashed record starts with its mark, so it cannot have four leading zero bytes.
  return IsValidAdminRecord(record) && record[0] == 0 && record[1] == 0 && record[2] == 0 &&
         record[3] == 0;
}

std::optional<AdminContent> ReadAdminContent(const AdminRecord& record) {
  if (!IsValidAdminRecord(record)) {
    return std::nullopt;
  }
  if (IsScrambledAdminRecord(record)) {
    BYTE plain[48];
    UnscrambleLegacyRecord(record, plain);
    // The password field is bytes 5..47: 43 bytes.
    std::string_view password = FieldText(plain + 5, 43);
    AdminContent c;
    c.lockFlags = plain[4];
    // Only whether a password exists is reported: any text other than the marker counts as one.
    c.hasPassword = password != kNoPasswordMarker;
    std::memset(plain, 0, sizeof plain);
    return c;
  }
  // The iteration log must lie in range, and the flags byte may carry only the has-password bit.
  if (!IsHashed(record) || record[2] < kIterationLogMin || record[2] > kIterationLogMax ||
      (record[kFlagsAt] & ~kHasPassword) != 0) {
    return std::nullopt;
  }
  AdminContent c;
  c.lockFlags = record[kLockAt];
  c.hasPassword = (record[kFlagsAt] & kHasPassword) != 0;
  return c;
}

AdminRecord FactoryAdminRecord() {
  // The factory record has the mark and the iteration log, no password, zero lock flags, and zero
  // salt and key.
  AdminRecord r{};
  r[0] = kHashedMark[0];
  r[1] = kHashedMark[1];
  r[2] = kIterationLog;
  Seal(r);
  return r;
}

std::optional<AdminRecord> MakeAdminRecord(AdminPassword password, BYTE lockFlags) {
  // An empty password leaves salt, key and flag unset, which gives a record without a password.
  if (password.size() > kAdminPasswordMax) {
    return std::nullopt;
  }
  AdminRecord r = FactoryAdminRecord();
  r[kLockAt] = lockFlags;
  if (!password.empty()) {
    if (!RandomSalt(r.data() + kSaltAt)) {
      return std::nullopt;
    }
    BYTE key[kKeySize];
    if (!DeriveKey(password, r.data() + kSaltAt, kIterationLog, key)) {
      return std::nullopt;
    }
    std::memcpy(r.data() + kKeyAt, key, kKeySize);
    r[kFlagsAt] = kHasPassword;
  }
  Seal(r);
  return r;
}

// A scrambled record is first turned into the hashed form, so the lock flags land at kLockAt of
// that layout.
AdminRecord WithAdminLockFlags(const AdminRecord& record, BYTE lockFlags) {
  AdminRecord r = record;
  if (IsScrambledAdminRecord(record)) {
    auto hashed = MigrateScrambledRecord(record);
    if (hashed) {
      r = *hashed;
    }
  }
  r[kLockAt] = lockFlags;
  Seal(r);
  return r;
}

bool VerifyAdminPassword(const AdminRecord& record, AdminPassword password) {
  auto content = ReadAdminContent(record);
  if (!content || !content->hasPassword) {
    return false;
  }
  if (IsScrambledAdminRecord(record)) {
    BYTE plain[48];
    UnscrambleLegacyRecord(record, plain);
    std::string_view stored = FieldText(plain + 5, 43);
    // A length mismatch alone makes the result false. The loop still runs over every password byte
    // instead of stopping at the first difference.
    BYTE difference = stored.size() == password.size() ? 0 : 1;
    for (size_t i = 0; i < password.size(); ++i) {
      difference |= static_cast<BYTE>(password[i] ^ (i < stored.size() ? stored[i] : 0));
    }
    std::memset(plain, 0, sizeof plain);
    return difference == 0;
  }
  // This length check applies only to hashed records, before the costly derivation.
  if (password.size() > kAdminPasswordMax) {
    return false;
  }
  BYTE key[kKeySize];
  // record[2] is the stored iteration log, which ReadAdminContent has already checked to be in
  // range.
  if (!DeriveKey(password, record.data() + kSaltAt, record[2], key)) {
    return false;
  }
  BYTE difference = 0;
  // All 32 byte differences are ORed together, and the loop never stops early.
  for (size_t i = 0; i < kKeySize; ++i) {
    difference |= static_cast<BYTE>(key[i] ^ record[kKeyAt + i]);
  }
  return difference == 0;
}

std::optional<AdminRecord> MigrateScrambledRecord(const AdminRecord& record) {
  if (!IsScrambledAdminRecord(record)) {
    return std::nullopt;
  }
  BYTE plain[48];
  UnscrambleLegacyRecord(record, plain);
  std::string_view password = FieldText(plain + 5, 43);
  // The no-password marker becomes an empty password. The lock flags carry over from byte 4.
  std::optional<AdminRecord> hashed =
      MakeAdminRecord(password == kNoPasswordMarker ? std::string_view() : password, plain[4]);
  std::memset(plain, 0, sizeof plain);
  return hashed;
}

// ---- The three copies -------------------------------------------------------

WString AdminFilePath(HANDLE printer) {
  // The path is the folder of the driver's data file plus the administrator file name, such as
  // "C:\d\" plus "a.bin".
  const WString name = AdminFileName(printer);
  std::vector<BYTE> info = DriverInfo2(printer);
  if (name.empty() || info.empty()) {
    return {};
  }
  const auto* d = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
  if (d->pDataFile == nullptr) {
    return {};
  }
  return xl::FolderOf(d->pDataFile) + name;
}

WString AdminRegistryKey(HANDLE printer) {
  WString name = AdminFileName(printer);
  if (name.empty()) {
    return {};
  }
  // The extension is cut, so "a.bin" ends the key in "a". A name without a dot is used whole.
  const size_t dot = name.rfind(WCHAR('.'));
  if (dot != WString::npos) {
    name.resize(dot);
  }
  return WString(TEXT("Software\\Xeo\\PrinterDriver\\")) + name;
}

std::optional<AdminRecord> ReadAdminFile(LPCWSTR path) {
  if (path == nullptr || *path == 0) {
    return std::nullopt;
  }
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  BYTE data[kAdminRecordSize];
  DWORD got = 0;
  // Exactly kAdminRecordSize bytes must be read; a longer file is read only up to that size.
  const bool ok = ReadFile(file, data, DWORD(sizeof data), &got, nullptr) && got == sizeof data;
  CloseHandle(file);
  return ok ? FromBytes(data, got) : std::nullopt;
}

bool WriteAdminFile(LPCWSTR path, const AdminRecord& record) {
  if (path == nullptr || *path == 0) {
    return false;
  }
  // OPEN_ALWAYS creates the file when missing and does not truncate it. The record overwrites the
  // file from its start.
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(file, record.data(), DWORD(record.size()), &written, nullptr) &&
            written == record.size();
  // Flushing and stamping are tried even after a failed write, and all three results are combined.
  ok = FlushFileBuffers(file) && ok;
  ok = SetFixedTimes(file) && ok;
  CloseHandle(file);
  return ok;
}

std::optional<AdminRecord> ReadAdminRegistry(HANDLE printer) {
  const WString key = AdminRegistryKey(printer);
  if (key.empty()) {
    return std::nullopt;
  }
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &hkey) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  BYTE data[kAdminRecordSize];
  DWORD type = 0, size = sizeof data;
  const LONG status = RegQueryValueExW(hkey, kAdministratorValue, nullptr, &type, data, &size);
  RegCloseKey(hkey);
  // The value must be REG_BINARY of exactly the record's size.
  if (status != ERROR_SUCCESS || type != REG_BINARY || size != sizeof data) {
    return std::nullopt;
  }
  return FromBytes(data, size);
}

std::optional<AdminRecord> ReadAdminPrinterData(HANDLE printer) {
  BYTE data[kAdminRecordSize];
  DWORD type = 0, needed = 0;
  if (GetPrinterDataW(printer, const_cast<LPWSTR>(kAdministratorValue), &type, data,
                      DWORD(sizeof data), &needed) != ERROR_SUCCESS ||
      type != REG_BINARY || needed != sizeof data) {
    return std::nullopt;
  }
  return FromBytes(data, needed);
}

bool WriteAdminToPrinterData(HANDLE printer, const AdminRecord& record) {
  // An identical stored copy skips the write.
  auto stored = ReadAdminPrinterData(printer);
  if (stored && *stored == record) {
    return true;
  }
  // The copy is needed because SetPrinterDataW takes a non-const pointer.
  AdminRecord copy = record;
  return SetPrinterDataW(printer, const_cast<LPWSTR>(kAdministratorValue), REG_BINARY, copy.data(),
                         DWORD(copy.size())) == ERROR_SUCCESS;
}

bool IsRemotePrinter(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (needed < sizeof(PRINTER_INFO_2W) || needed > (1u << 24)) {
    return false;
  }
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
    return false;
  }
  const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  const DWORD both = PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_NETWORK;
  // A printer counts as remote when it has both the shared and network attributes, or a non-empty
  // server name.
  return (p->Attributes & both) == both || (p->pServerName != nullptr && p->pServerName[0] != 0);
}

bool InstallAdminFile(HANDLE printer, LPCWSTR fileName) {
  if (fileName == nullptr || !xl::IsPlainFileName(fileName)) {
    return false;
  }
  WCHAR system[MAX_PATH] = {};
  // A system directory path of MAX_PATH or more is refused. The source is that directory plus the
  // plain file name, and CopyFileW with FALSE overwrites an existing target.
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  const WString target = AdminFilePath(printer);
  if (n == 0 || n >= MAX_PATH || target.empty()) {
    return false;
  }
  const WString source = WString(system) + TEXT("\\") + fileName;
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
    return false;
  }
  // The copy is reopened so that it gets the fixed time stamps.
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool ok = SetFixedTimes(file);
  CloseHandle(file);
  return ok;
}

void SyncAdminRecord(HANDLE printer) {
  // common starts at 1, so a missing value still syncs; only an explicit 0 skips the sync.
  DWORD common = 1;
  if (model::ReadPrinterDword(printer, model::pd::kCommonAdminData, &common) && common == 0) {
    return;
  }
  const WString path = AdminFilePath(printer);
  bool fileMigrated = false, registryMigrated = false;
  // An empty path makes ReadAdminFile return nothing, and the file copy counts as absent.
  std::optional<AdminRecord> file = Normalised(ReadAdminFile(path.c_str()), &fileMigrated);
  std::optional<AdminRecord> registry = Normalised(ReadAdminRegistry(printer), &registryMigrated);
  if (registryMigrated) {
    WriteRegistry(printer, *registry);
  }
  AdminRecord chosen;
  if (file) {
    chosen = *file;
    // Seal is deterministic, so a factory file matches FactoryAdminRecord byte for byte.
    const bool fileIsFactory = *file == FactoryAdminRecord();
    if (!registry) {
      // With no valid registry record, the file's record is written to the registry unchanged.
      chosen = WriteRegistryMerged(printer, *file, RegistryMerge::kFileWins);
    } else if (fileIsFactory) {
      // A freshly installed factory file gives way to the machine's record.
      chosen = *registry;
      fileMigrated = true;
    } else if (*file != *registry) {
      // When the copies differ, the registry keeps its lock bits and gains the file's. The file is
      // rewritten when the merged record differs from it.
      chosen = WriteRegistryMerged(printer, *file, RegistryMerge::kOrLockBits);
      fileMigrated = chosen != *file || fileMigrated;
    }
    if (fileMigrated) {
      WriteAdminFile(path.c_str(), chosen);
    }
  } else if (registry) {
    chosen = *registry;
  } else {
    return;
  }
  // The printer data gets the chosen record whenever the file or the registry holds a valid one.
  WriteAdminToPrinterData(printer, chosen);
}

void ResetAdminFromFile(HANDLE printer) {
  const WString path = AdminFilePath(printer);
  bool migrated = false;
  std::optional<AdminRecord> file = Normalised(ReadAdminFile(path.c_str()), &migrated);
  if (file && migrated) {
    WriteAdminFile(path.c_str(), *file);
  }
  // A missing or invalid file puts the factory record into the printer data. The registry is not
  // touched.
  WriteAdminToPrinterData(printer, file ? *file : FactoryAdminRecord());
}

bool StoreAdminRecord(HANDLE printer, const AdminRecord& record) {
  // Only sealed hashed records are stored; a scrambled one is refused.
  if (!IsValidAdminRecord(record) || IsScrambledAdminRecord(record)) {
    return false;
  }
  const AdminRecord merged = WriteRegistryMerged(printer, record, RegistryMerge::kFileWins);
  // The registry write is confirmed by reading it back. The file and the printer data are written
  // even when that check fails.
  bool ok = ReadAdminRegistry(printer) == merged;
  const WString path = AdminFilePath(printer);
  ok = WriteAdminFile(path.c_str(), merged) && ok;
  ok = WriteAdminToPrinterData(printer, merged) && ok;
  return ok;
}

std::optional<AdminRecord> LoadAdminRecord(HANDLE printer, AdminSource source) {
  // Remote printers always read the printer-data copy, whatever `source` says.
  const bool fromPrinterData = source == AdminSource::kPrinterData || IsRemotePrinter(printer);
  bool migrated = false;
  std::optional<AdminRecord> record = Normalised(
      fromPrinterData ? ReadAdminPrinterData(printer) : ReadAdminRegistry(printer), &migrated);
  if (record && migrated) {
    // Met once in its scrambled form: stored again in the hashed form.
    if (fromPrinterData) {
      WriteAdminToPrinterData(printer, *record);
    } else {
      WriteRegistry(printer, *record);
    }
  }
  return record;
}

BYTE AdminLockFlags(const std::optional<AdminRecord>& record) {
  if (!record) {
    // A missing or unreadable record yields kAdminLockAll.
    return kAdminLockAll;
  }
  auto content = ReadAdminContent(*record);
  if (!content) {
    return kAdminLockAll;
  }
  // Lock flags count only when a password is set; without one nothing is locked.
  return content->hasPassword ? content->lockFlags : 0;
}

void ApplyAdminLock(BYTE flags, xl::DriverDevmode* dm) {
  dm->priv.adminLock = flags;
  dm->priv.adminLocked = (flags & xl::PrivateDevmode::kLockActive) ? 1 : 0;
  // Copies and colour are forced only while kLockActive is set.
  if (flags & xl::PrivateDevmode::kLockActive) {
    if (flags & xl::PrivateDevmode::kLockCopies) {
      dm->dm.dmCopies = 1;
    }
    if (flags & xl::PrivateDevmode::kLockColor) {
      dm->priv.colorModel = 1;
    }
  }
}

int ApplyAdminSettings(HANDLE printer, xl::DriverDevmode* dm, AdminSource source) {
  const BYTE flags = AdminLockFlags(LoadAdminRecord(printer, source));
  ApplyAdminLock(flags, dm);
  // The return value is 1 when the lock is active and 0 otherwise.
  return (flags & xl::PrivateDevmode::kLockActive) ? 1 : 0;
}

}  // namespace xlconfig
