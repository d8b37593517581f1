/*
 * Checks a stream of XL2HB tokens in the order they are written: values, attributes, operators and
 * embedded data each call in here, and every mismatch with the attribute and operator tables goes
 * to one process-wide handler. A value must be taken by the next attribute. The attributes
 * gathered since the last operator are checked against what that operator accepts and requires. An
 * operator that takes data must be followed by data before any other token. Release builds start
 * with no handler, so reports are dropped; other builds print and abort.
 */
#include "render/xl2hb/xl2hb_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace xl2hb {
namespace {

#ifdef NDEBUG
constexpr CheckHandler kDefaultHandler = nullptr;
#else
void stopOnMismatch(const char* message) {
  std::fprintf(stderr, "XL2HB stream check: %s\n", message);
  std::abort();
}
constexpr CheckHandler kDefaultHandler = &stopOnMismatch;
#endif

// Shared by every OperatorCheck; setCheckHandler returns the previous handler so a caller can put
// it back.
CheckHandler g_handler = kDefaultHandler;

const char* attributeName(Attr a) {
  const char* name = attributeInfo(a).name;
  return name != nullptr ? name : "(unknown)";
}

}  // namespace

CheckHandler setCheckHandler(CheckHandler handler) {
  CheckHandler previous = g_handler;
  g_handler = handler;
  return previous;
}

CheckHandler checkHandler() {
  return g_handler;
}

void OperatorCheck::report(const char* format, ...) {
  if (g_handler == nullptr) {
    return;
  }
  // vsnprintf cuts longer messages to 159 characters plus the terminator.
  char message[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  g_handler(message);
}

// Every token other than data calls this first, so a pending owner means its data was skipped;
// clearing it reports that only once.
void OperatorCheck::dataPending() {
  if (dataOwner_ != nullptr) {
    report("%s is not followed by its embedded data", dataOwner_);
    dataOwner_ = nullptr;
  }
}

void OperatorCheck::value(Tag type, const double* components, size_t count) {
  dataPending();
  if (haveValue_) {
    report("a %s value has no attribute", typeInfo(valueType_).name);
  }
  haveValue_ = true;
  valueType_ = type;
  // Only the first kMaxComponents components are kept and range-checked.
  componentCount_ = count < kMaxComponents ? count : kMaxComponents;
  for (size_t i = 0; i < componentCount_; ++i) {
    components_[i] = components[i];
  }
}

// An array records its type only; with no components there is nothing to range-check.
void OperatorCheck::arrayValue(Tag type) {
  value(type, nullptr, 0);
}

void OperatorCheck::attribute(Attr a) {
  dataPending();
  const AttributeInfo& info = attributeInfo(a);
  if (info.name == nullptr) {
    report("unknown attribute 0x%02X", static_cast<unsigned>(a));
  } else if (!haveValue_) {
    report("attribute %s has no value", info.name);
  } else if ((info.types & typeBit(valueType_)) == 0) {
    report("attribute %s does not take a %s value", info.name, typeInfo(valueType_).name);
  } else {
    for (size_t i = 0; i < componentCount_; ++i) {
      if (!componentInRange(a, components_[i])) {
        report("attribute %s value %g is out of range", info.name, components_[i]);
        break;
      }
    }
  }
  // Duplicates are reported even for an attribute already reported as unknown or without a value.
  for (size_t i = 0; i < pendingCount_; ++i) {
    if (pending_[i] == a) {
      report("attribute %s is given twice", attributeName(a));
    }
  }
  // Attributes past kMaxPending are not kept, so later duplicate and operator checks miss them.
  if (pendingCount_ < kMaxPending) {
    pending_[pendingCount_++] = a;
  }
  haveValue_ = false;
}

void OperatorCheck::op(Op o) {
  dataPending();
  const OperatorInfo& info = operatorInfo(o);
  if (info.name == nullptr) {
    report("unknown operator 0x%02X", static_cast<unsigned>(o));
  } else {
    if (haveValue_) {
      report("%s: a %s value has no attribute", info.name, typeInfo(valueType_).name);
    }
    for (size_t i = 0; i < pendingCount_; ++i) {
      bool accepted = false;
      for (BYTE u = 0; u < info.useCount; ++u) {
        accepted = accepted || info.uses[u].attr == pending_[i];
      }
      if (!accepted) {
        report("%s does not take attribute %s", info.name, attributeName(pending_[i]));
      }
    }
    for (BYTE u = 0; u < info.useCount; ++u) {
      if (!info.uses[u].required) {
        continue;
      }
      bool present = false;
      for (size_t i = 0; i < pendingCount_; ++i) {
        present = present || pending_[i] == info.uses[u].attr;
      }
      if (!present) {
        report("%s lacks attribute %s", info.name, attributeName(info.uses[u].attr));
      }
    }
    if (info.takesData) {
      dataOwner_ = info.name;
    }
  }
  // Each operator ends the group, even an unknown one: a leftover value and the gathered
  // attributes are dropped.
  haveValue_ = false;
  pendingCount_ = 0;
}

void OperatorCheck::data() {
  if (dataOwner_ == nullptr) {
    report("embedded data follows no operator that takes it");
  }
  dataOwner_ = nullptr;
}

}  // namespace xl2hb
