/*
 * Implements the administrator lock command: it opens the printer with full access, loads its
 * administrator record, and either reports the locked groups or, after checking the current
 * password, stores a record with a new password and/or new lock flags. SecretReader supplies
 * passwords from a descriptor or from the terminal without echo, and Wipe clears each one once it
 * has been used. A stored lock is also copied into the printer's default DEVMODE by
 * LockDefaultDevmode. CheckAdminLock later compares a job's DEVMODE against those defaults to
 * refuse changes to locked groups. kGroups ties the names used by --lock and in messages to their
 * bits.
 */
#include "admin.h"

#include <base/wstr.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <winspool.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "common/devmode_merge.h"
#include "config/services/admin_record.h"
#include "install.h"
#include "print_config.h"

namespace xlprint {
namespace {

using xl::PrivateDevmode;

// A --lock group name paired with its bit in the lock byte.
struct Group {
  const char* name;
  BYTE bit;
};
// GroupBits and LockedGroups both scan this table, so its order is the order in which messages
// list groups. CheckAdminLock tests each bit against its own fields separately.
constexpr Group kGroups[] = {{"copies", PrivateDevmode::kLockCopies},
                             {"layout", PrivateDevmode::kLockLayout},
                             {"color", PrivateDevmode::kLockColor},
                             {"watermark", PrivateDevmode::kLockWatermark}};

// A secret read as a line: from the descriptor, else from the terminal with
// echo off. The caller wipes it.
class SecretReader {
 public:
  // With a descriptor, the constructor only checks that it is open, because F_GETFD fails on a
  // closed one, and the terminal is never opened. Without one, it opens the controlling terminal.
  explicit SecretReader(int fd) : fd_(fd) {
    if (fd_ >= 0) {
      if (fcntl(fd_, F_GETFD) < 0) {
        throw Failure("--password-fd: descriptor " + std::to_string(fd_) + " is not open");
      }
      return;
    }
    tty_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty_ < 0) {
      throw Failure(
          "the administrator's password is asked on the terminal, and there is none: "
          "use --password-fd");
    }
    // restore_ records whether the settings were read, so the destructor writes back only settings
    // it actually saved. ECHONL keeps the newline echoed while the typed characters are hidden.
    restore_ = tcgetattr(tty_, &saved_) == 0;
    if (restore_) {
      termios quiet = saved_;
      quiet.c_lflag &= ~tcflag_t(ECHO);
      quiet.c_lflag |= ECHONL;
      tcsetattr(tty_, TCSAFLUSH, &quiet);
    }
  }
  // Puts echo back even when a Failure unwinds RunAdmin, because the reader is a local there.
  ~SecretReader() {
    if (tty_ >= 0) {
      if (restore_) {
        tcsetattr(tty_, TCSAFLUSH, &saved_);
      }
      ::close(tty_);
    }
  }
  SecretReader(const SecretReader&) = delete;
  SecretReader& operator=(const SecretReader&) = delete;

  // Reads one byte at a time up to a newline or end of input, so with a descriptor the next Read
  // starts at the following line. The prompt goes only to the terminal. A carriage return is
  // dropped, so CRLF lines read the same as LF lines.
  std::string Read(const char* prompt) {
    const int from = fd_ >= 0 ? fd_ : tty_;
    if (fd_ < 0) {
      (void)!::write(tty_, prompt, std::strlen(prompt));
    }
    std::string text;
    char c;
    // The loop stops after kAdminPasswordMax + 1 characters, one more than allowed, so an overlong
    // input reaches RunAdmin as too long rather than cut down to a valid length.
    while (text.size() <= xlconfig::kAdminPasswordMax) {
      ssize_t n = ::read(from, &c, 1);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0 || c == '\n') {
        break;
      }
      if (c != '\r') {
        text.push_back(c);
      }
    }
    return text;
  }

 private:
  int fd_;
  int tty_ = -1;
  bool restore_ = false;
  termios saved_{};
};

// The stores go through a volatile pointer so the zeroing is not dropped as dead before clear().
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) {
    p[i] = 0;
  }
  s.clear();
}

// An unknown name throws, and a repeated name ORs the same bit again. For example, {"color",
// "copies"} gives kLockColor | kLockCopies.
BYTE GroupBits(const std::vector<std::string>& names) {
  BYTE bits = 0;
  for (const std::string& name : names) {
    bool known = false;
    for (const Group& g : kGroups) {
      if (name == g.name) {
        bits |= g.bit;
        known = true;
      }
    }
    if (!known) {
      throw Failure("--lock: no group \"" + name + "\" (copies, layout, color, watermark)");
    }
  }
  return bits;
}

// The lock goes into the printer's default DEVMODE too, which every
// document's settings start from (as the printer properties do).
void LockDefaultDevmode(HANDLE printer, const std::string& name, BYTE flags) {
  // The configuration library lives only inside this block, so it is released before SetPrinterW
  // runs.
  std::vector<BYTE> dm;
  {
    ConfigLibrary config(printer);
    dm = DefaultDevmode(config, printer, name);
  }
  auto* d = reinterpret_cast<xl::DriverDevmode*>(dm.data());
  xlconfig::ApplyAdminLock(flags, d);
  // Level 8 sets the printer's global default DEVMODE. info points into dm, which stays alive
  // through the call.
  PRINTER_INFO_8W info{&d->dm};
  if (!SetPrinterW(printer, 8, reinterpret_cast<BYTE*>(&info), 0)) {
    throw Failure("cannot store the printer's default settings (" + ErrorText(GetLastError()) +
                  ")");
  }
}

}  // namespace

// Without kLockActive, any group bits are ignored. An active lock with no group bits also reports
// "nothing".
std::string LockedGroups(BYTE lock) {
  if (!(lock & PrivateDevmode::kLockActive)) {
    return "nothing";
  }
  std::string out;
  for (const Group& g : kGroups) {
    if (lock & g.bit) {
      out += (out.empty() ? "" : ", ") + std::string(g.name);
    }
  }
  return out.empty() ? "nothing" : out;
}

// Collects every locked group whose fields differ into one message. For example, with copies and
// colour both locked and both changed, the message names "copies, colour".
void CheckAdminLock(const xl::DriverDevmode& defaults, const xl::DriverDevmode& edited) {
  const BYTE lock = defaults.priv.adminLock;
  if (!(lock & PrivateDevmode::kLockActive)) {
    return;
  }
  const PrivateDevmode& a = defaults.priv;
  const PrivateDevmode& b = edited.priv;
  std::string refused;
  auto refuse = [&](BYTE bit, bool changed, const char* what) {
    if ((lock & bit) && changed) {
      refused += (refused.empty() ? "" : ", ") + std::string(what);
    }
  };
  refuse(PrivateDevmode::kLockCopies,
         edited.dm.dmCopies != defaults.dm.dmCopies || edited.dm.dmCollate != defaults.dm.dmCollate,
         "copies");
  refuse(PrivateDevmode::kLockLayout,
         a.multiPage != b.multiPage || a.scaling != b.scaling || a.scalingSize != b.scalingSize ||
             a.fitPaperSize != b.fitPaperSize,
         "layout and scaling");
  refuse(PrivateDevmode::kLockColor, a.colorModel != b.colorModel, "colour");
  const auto& ta = a.jobTicket;
  const auto& tb = b.jobTicket;
  // The watermark text is compared over its whole buffer, including any bytes after the
  // terminator.
  refuse(PrivateDevmode::kLockWatermark,
         a.wmarkFlags != b.wmarkFlags || a.wmarkIndex != b.wmarkIndex ||
             std::memcmp(ta.wmarkText, tb.wmarkText, sizeof ta.wmarkText) != 0 ||
             ta.wmarkPlacement != tb.wmarkPlacement || ta.wmarkRop != tb.wmarkRop,
         "watermark");
  if (!refused.empty()) {
    throw Failure("the printer's administrator has locked " + refused +
                  ": these settings cannot be changed");
  }
}

int RunAdmin(const AdminArgs& args) {
  // Without --printer, the default printer is used and installed first if it is missing.
  const std::string name = args.printer.empty() ? kDefaultPrinter : args.printer;
  if (args.printer.empty()) {
    EnsurePrinter(name, BinDir());
  }
  std::u16string wide = plat::FromUtf8(name);
  // Full access is needed because both the record and the default DEVMODE get written.
  PRINTER_DEFAULTSW full{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(wide.data(), &printer, &full)) {
    throw Failure("cannot open printer \"" + name + "\" (" + ErrorText(GetLastError()) + ")");
  }
  // Close closes the handle on every exit, including a thrown Failure.
  struct Close {
    HANDLE h;
    ~Close() { ClosePrinter(h); }
  } close{printer};

  std::optional<xlconfig::AdminRecord> record =
      xlconfig::LoadAdminRecord(printer, xlconfig::AdminSource::kAutomatic);
  const BYTE flags = xlconfig::AdminLockFlags(record);
  const bool hasPassword = record && xlconfig::ReadAdminContent(*record) &&
                           xlconfig::ReadAdminContent(*record)->hasPassword;
  // With no action options, the command only reports, and no password is read.
  if (!args.setPassword && args.lock.empty() && !args.unlock) {
    std::cout << "printer \"" << name << "\": administrator password "
              << (!record       ? "unknown (no valid administrator record: everything is locked)"
                  : hasPassword ? "set"
                                : "not set")
              << "\nlocked: " << LockedGroups(flags) << "\n";
    return 0;
  }
  if (args.unlock && !args.lock.empty()) {
    throw Failure("--lock and --unlock exclude each other");
  }
  // A valid record is required before any password is read.
  if (!record) {
    throw Failure("printer \"" + name +
                  "\" has no valid administrator record; reinstall it with xlprint install");
  }
  SecretReader reader(args.passwordFd);
  if (hasPassword) {
    std::string current = reader.Read("Administrator password: ");
    const bool right = xlconfig::VerifyAdminPassword(*record, current);
    // The password is wiped before the result is acted on, so it is cleared on the throwing path
    // too.
    Wipe(current);
    if (!right) {
      throw Failure("the administrator password is wrong; nothing was changed");
    }
  }
  xlconfig::AdminRecord updated = *record;
  if (args.setPassword) {
    std::string first = reader.Read("New administrator password: ");
    std::string again = reader.Read("New administrator password again: ");
    // Both lines are read before any check, so a descriptor always has both consumed.
    const bool same = first == again;
    // The empty string passes the length checks. "abcd", with 4 characters, is too short, while 5
    // characters pass.
    const bool tooShort = !first.empty() && first.size() < 5;
    const bool tooLong = first.size() > xlconfig::kAdminPasswordMax;
    std::optional<xlconfig::AdminRecord> made;
    // MakeAdminRecord runs only for acceptable input, and both copies are wiped before any error
    // is thrown.
    if (same && !tooShort && !tooLong) {
      made = xlconfig::MakeAdminRecord(first, updated[4]);
    }
    Wipe(first);
    Wipe(again);
    if (!same) {
      throw Failure("the two new passwords differ; nothing was changed");
    }
    if (tooShort || tooLong) {
      throw Failure("the password must have 5 to 42 characters; nothing was changed");
    }
    if (!made) {
      throw Failure("the password could not be stored (the system's cryptography failed)");
    }
    updated = *made;
  } else if (!hasPassword) {
    throw Failure("set an administrator password first (--set-password)");
  }
  // Starts from the record's current flags, so a password change alone keeps the existing lock.
  BYTE lock = xlconfig::ReadAdminContent(updated)->lockFlags;
  if (args.unlock) {
    lock = 0;
  } else if (!args.lock.empty()) {
    // --lock replaces the set of groups instead of adding to it: locking "color" after "copies"
    // leaves only colour locked. kLockActive is always set.
    lock = BYTE(PrivateDevmode::kLockActive | GroupBits(args.lock));
  }
  updated = xlconfig::WithAdminLockFlags(updated, lock);
  // The DEVMODE is updated only after the record is stored successfully.
  if (!xlconfig::StoreAdminRecord(printer, updated)) {
    throw Failure("the administrator record could not be stored in every place");
  }
  // Reads the flags back from the stored record, so the DEVMODE and the message match what was
  // written.
  const BYTE applied = xlconfig::AdminLockFlags(updated);
  LockDefaultDevmode(printer, name, applied);
  std::cout << "printer \"" << name << "\": locked: " << LockedGroups(applied) << "\n";
  return 0;
}

}  // namespace xlprint
