// Checking of the written stream against the operator and attribute tables.
// While a check handler is installed, every value, attribute, operator and
// embedded-data prefix the encoder writes is followed, and a mismatch (an
// attribute the operator does not take, a missing required attribute, a value
// type the attribute does not accept, a value outside its range, a value
// without attribute, embedded data where no operator takes it) is reported to
// the handler. Debug builds start with a handler that stops the program; test
// programs install one that fails the running test; release builds start with
// none and pay one pointer test per write.
#pragma once

#include <windows.h>

#include "render/xl2hb/xl2hb_tables.h"

namespace xl2hb {

using CheckHandler = void (*)(const char* message);

// Installs `handler` (null turns checking off) and returns the previous one.
CheckHandler setCheckHandler(CheckHandler handler);
CheckHandler checkHandler();

// Follows the written stream. An operator's attributes and the operator
// itself must be seen by the same OperatorCheck.
class OperatorCheck {
 public:
  void value(Tag type, const double* components, size_t count);
  void arrayValue(Tag type);
  void attribute(Attr a);
  void op(Op o);
  void data();

 private:
  static constexpr size_t kMaxPending = 16;
  static constexpr size_t kMaxComponents = 4;

  void report(const char* format, ...);
  void dataPending();

  bool haveValue_ = false;
  Tag valueType_ = Tag::UByte;
  size_t componentCount_ = 0;
  double components_[kMaxComponents] = {};
  size_t pendingCount_ = 0;
  Attr pending_[kMaxPending] = {};
  const char* dataOwner_ = nullptr;  // operator whose embedded data is due
};

}  // namespace xl2hb
