/*
 * Checks and copies DEVMODEW structures that carry a driver-private part after their public
 * fields. SpecVersionForSize maps the known public sizes to spec versions, and CopyDevmode uses it
 * to reject a null or unversioned structure. FirstPrivateFault names the first failed check of the
 * private part, and IsValidPrivate turns that into a BOOL.
 */
#include "common/devmode_core.h"

#include <algorithm>
#include <cstring>

namespace xl {
namespace {

// True only when a zero character lies within all N elements, so a full field with no terminator
// fails.
template <class Char, size_t N>
bool Terminated(const Char (&text)[N]) {
  return std::find(text, text + N, Char(0)) != text + N;
}

const BYTE kEndMarker[4] = {0x45, 0x4F, 0x53, 0x43};  // "EOSC"

}  // namespace

// The three known sizes give fixed versions; any other size falls back to the stored
// dmSpecVersion, so 0 means null or a stored version of 0.
WORD SpecVersionForSize(const DEVMODEW* devmode) {
  if (!devmode) {
    return 0;
  }
  switch (devmode->dmSize) {
    case 188:
      return 0x0320;
    case 212:
      return 0x0400;
    case 220:
      return 0x0401;
    default:
      return devmode->dmSpecVersion;
  }
}

const char* FirstPrivateFault(const DEVMODEW* devmode) {
  if (!devmode) {
    return "no DEVMODE";
  }
  // Checked before PrivateOf so the private record is read only when dmDriverExtra covers all of
  // it.
  if (devmode->dmDriverExtra < kPrivateDevmodeSize) {
    return "dmDriverExtra below 3252";
  }
  const PrivateDevmode& p = *PrivateOf(devmode);
  const JobTicketBlock& t = p.jobTicket;
  // Checks run in a fixed order (signature, version, end marker, texts), and only the first
  // failure is named.
  if (std::memcmp(p.signature, "PRIV", 4) != 0) {
    return "signature";
  }
  if (p.privateVersion != kPrivateVersion) {
    return "privateVersion";
  }
  if (std::memcmp(t.endMarker, kEndMarker, 4) != 0) {
    return "end marker";
  }
  // Every text field must end inside its field.
  const struct {
    bool terminated;
    const char* name;
  } texts[] = {
      {Terminated(p.macroName), "macroName"},
      {Terminated(p.customPaperName), "customPaperName"},
      {Terminated(p.dtWmarkFont.lfFaceName), "dtWmarkFont face name"},
      {Terminated(p.mopyUser), "mopyUser"},
      {Terminated(p.mopyJob), "mopyJob"},
      {Terminated(p.computerName), "computerName"},
      {Terminated(p.modelName), "modelName"},
      {Terminated(t.companionProgram), "companion program"},
      {Terminated(t.wmarkText), "watermark text"},
      {Terminated(t.wmarkFont.lfFaceName), "watermark font face name"},
      {Terminated(t.dtWmarkFont.lfFaceName), "stamp font copy face name"},
      {Terminated(t.userName), "ticket user name"},
      {Terminated(t.text), "ticket text"},
      {Terminated(t.stringLibrary), "resource library name"},
      {Terminated(t.idStampName), "ID stamp name"},
  };
  for (const auto& text : texts) {
    if (!text.terminated) {
      return text.name;
    }
  }
  return nullptr;
}

BOOL IsValidPrivate(const DEVMODEW* devmode) {
  return FirstPrivateFault(devmode) == nullptr ? TRUE : FALSE;
}

int CopyDevmode(const DEVMODEW* from, DEVMODEW* to) {
  // A 0 from either side makes the copy return -1 without touching `to`.
  if (SpecVersionForSize(from) == 0 || SpecVersionForSize(to) == 0) {
    return -1;
  }
  const WORD driverVersion = to->dmDriverVersion;
  const WORD size = to->dmSize;
  const WORD driverExtra = to->dmDriverExtra;
  const WORD targetVersion = SpecVersionForSize(to);

  const WORD fromSize = from->dmSize;
  // Each part copies the smaller size: a 220-byte source into a 188-byte target moves 188 public
  // bytes.
  const size_t publicBytes = std::min(fromSize, size);
  const size_t privateBytes = std::min(from->dmDriverExtra, driverExtra);
  // Both parts are moved before the kept fields are restored, so a source that
  // overlaps the header cannot change them.
  std::memmove(to, from, publicBytes);
  to->dmSpecVersion = targetVersion;
  to->dmDriverVersion = driverVersion;
  to->dmSize = size;
  to->dmDriverExtra = driverExtra;
  // The private part starts right after dmSize in each structure, so it is read at the source's
  // size and written at the target's.
  std::memmove(reinterpret_cast<BYTE*>(to) + size, reinterpret_cast<const BYTE*>(from) + fromSize,
               privateBytes);
  return static_cast<int>(publicBytes + privateBytes);
}

}  // namespace xl
