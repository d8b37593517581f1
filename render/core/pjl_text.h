// Text of the PJL job frame: names converted to the printer's character set
// (pjlText) and the formatting of the header and trailer lines that carry
// names, times and numbers. The lines are plain ASCII; each ends with a line
// feed, except the job name lines, which end with CR LF.
#pragma once

#include <windows.h>

#include <string>

namespace pjl {

// The longest text pjlText produces, whatever the caller asks for.
inline constexpr size_t kMaxPjlText = 127;
// Byte limits the job frame uses.
inline constexpr size_t kMaxJobName = 80;
inline constexpr size_t kMaxUserName = 80;

// Converts `text` (null or empty gives "") to the code page `codePage` (the
// client's ANSI code page; the machine's when that one is not available),
// then to the printer's character set: from 0xA0 on, Windows-1252 becomes
// HP Roman-8; from 0x80 on, Windows-1250 becomes ISO 8859-2 and Windows-1251
// ISO 8859-5; every character without a counterpart, and the no-break space,
// becomes a space, and the soft hyphen of 1252 a "-". Other code pages keep
// their bytes. Characters below 32 and the characters " * + , / ; = ? \ |
// (which PJL would read as syntax) become spaces. The result is at most
// `maxBytes` (and kMaxPjlText) bytes long and never ends inside a double-byte
// character.
std::string pjlText(const WCHAR* text, UINT codePage, size_t maxBytes);

// The single-byte mapping step of pjlText for one code page: the byte the
// printer gets for `byte` (of text already in `codePage`).
BYTE pjlMapByte(BYTE byte, UINT codePage);

// "@PJL SET STRINGCODESET=" value for a code page.
const char* stringCodeSet(UINT codePage);

// The job name: `storedJobName` when it is not empty and `useStoredNames`
// (secure-print names are on), else `documentName` when not empty, else
// "No Document Name"; converted with pjlText to at most kMaxJobName bytes.
std::string jobName(const WCHAR* storedJobName,
                    bool useStoredNames,
                    const WCHAR* documentName,
                    UINT codePage);

// "@PJL JOB NAME=\"name\"\r\n" and "@PJL EOJ NAME=\"name\"\r\n" with a name
// already converted (jobName).
void appendJobNameLine(std::string& out, const std::string& name);
void appendEojLine(std::string& out, const std::string& name);

// "@PJL SET name=value\n".
void appendSet(std::string& out, const char* name, const char* value);
void appendSet(std::string& out, const char* name, long value);

// "@PJL SET HOLDKEY=nnnn\n": the secure-print PIN in four digits, zero-padded
// on the left. A PIN outside 0..9999 (none entered) gives "0000". The PIN is
// a secret: it goes into this line of the job and nowhere else.
void appendHoldKeyLine(std::string& out, int pin);

// The print log lines "@PJL PRINTLOG ITEM = n,text\n" for items 1 to 4:
// "PRINTER", the job's start time, the user name and the computer name (the
// names already converted with pjlText). `jobTime` holds year, month, day,
// hour, minute, second, millisecond and weekday (0 = Sunday).
void appendPrintLogLines(std::string& out,
                         const WORD (&jobTime)[8],
                         const std::string& userName,
                         const std::string& computerName);

// The start time as the print log writes it: "Tue,15 Dec 2026 4:3:27"
// (no leading zeros).
std::string printLogTime(const WORD (&jobTime)[8]);

// Sleep timer lines for the low 4 bits of the sleep flags: 0 automatic (the
// automatic time, or 0 for a network printer, bit 15 of `autoSleepTime`),
// 1 no lines, 2 off, 3 the user's `sleepTime`; other values act as 1.
void appendSleepLines(std::string& out, DWORD sleepFlags, WORD autoSleepTime, WORD sleepTime);

}  // namespace pjl
