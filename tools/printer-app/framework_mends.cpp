#include "framework_mends.h"

#include <dlfcn.h>
#include <pappl/pappl.h>

#include <atomic>
#include <cstring>
#include <string>

#include "install.h"
#include "request_checks.h"

namespace {

using printer_app::Capabilities;

using ValidateDocument = bool (*)(pappl_client_t*);
using CopyJobAttributes = void (*)(pappl_job_t*, pappl_client_t*, cups_array_t*);

constexpr char kValidateDocumentName[] = "_papplJobValidateDocumentAttributes";
constexpr char kCopyJobAttributesName[] = "_papplJobCopyAttributesNoLock";

std::atomic<const Capabilities*> g_caps{nullptr};

// The framework's own function behind a mend.
template <typename Function>
Function FrameworkOwn(const char* name) {
  static_assert(sizeof(Function) == sizeof(void*));
  void* own = dlsym(RTLD_NEXT, name);
  Function f;
  std::memcpy(&f, &own, sizeof f);
  return f;
}

// The format a document arrives in: the one the framework found in the data
// of an application/octet-stream document, else the one the client named.
const char* DocumentFormat(ipp_t* request) {
  if (ipp_attribute_t* detected =
          ippFindAttribute(request, "document-format-detected", IPP_TAG_MIMETYPE)) {
    return ippGetString(detected, 0, nullptr);
  }
  ipp_attribute_t* given = ippFindAttribute(request, "document-format", IPP_TAG_ZERO);
  if (given == nullptr || ippGetCount(given) != 1 || ippGetValueTag(given) != IPP_TAG_MIMETYPE) {
    return nullptr;  // none given (the framework put in its default) or refused already
  }
  return ippGetString(given, 0, nullptr);
}

void RespondIgnored(pappl_client_t* client, ipp_attribute_t* attr) {
  papplClientRespondIPP(client, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED,
                        "Ignoring unsupported %s value.", ippGetName(attr));
  ipp_attribute_t* copy = ippCopyAttribute(papplClientGetResponse(client), attr, 0);
  ippSetGroupTag(papplClientGetResponse(client), &copy, IPP_TAG_UNSUPPORTED_GROUP);
}

// The job attributes the model defines, checked as IPP says: refused when
// the request must be exact (Validate-Job, or ipp-attribute-fidelity true),
// else ignored and reported (the framework ignores its own).
bool CheckJobAttributes(pappl_client_t* client, ipp_t* request, bool exact) {
  const Capabilities* caps = g_caps.load();
  if (caps == nullptr) {
    return true;
  }
  bool valid = true;
  for (const printer_app::UnsupportedAttribute& u :
       printer_app::UnsupportedJobAttributes(*caps, request)) {
    // Each is reported once: the framework does not see what is answered here.
    if (exact) {
      papplClientRespondIPPUnsupported(client, u.attr);
      ippDeleteAttribute(request, u.attr);
      valid = false;
    } else if (!u.frameworkChecks) {
      RespondIgnored(client, u.attr);
      ippDeleteAttribute(request, u.attr);
    }
  }
  return valid;
}

}  // namespace

// Called by the framework for the operation and document attributes of
// Print-Job, Validate-Job and Create-Job, and of Send-Document with data.
extern "C" bool _papplJobValidateDocumentAttributes(pappl_client_t* client) {
  static const auto own = FrameworkOwn<ValidateDocument>(kValidateDocumentName);
  bool valid = own(client);
  ipp_t* request = papplClientGetRequest(client);
  const ipp_op_t op = ippGetOperation(request);
  if (op != IPP_OP_CREATE_JOB) {
    const char* format = DocumentFormat(request);
    if (format != nullptr && !printer_app::DocumentFormatSupported(format)) {
      papplClientRespondIPP(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                            "Unsupported document-format \"%s\".", format);
      ipp_attribute_t* given = ippFindAttribute(request, "document-format", IPP_TAG_ZERO);
      ipp_attribute_t* copy = ippCopyAttribute(papplClientGetResponse(client), given, 0);
      ippSetGroupTag(papplClientGetResponse(client), &copy, IPP_TAG_UNSUPPORTED_GROUP);
      valid = false;
    }
  }
  ipp_attribute_t* fidelity = ippFindAttribute(request, "ipp-attribute-fidelity", IPP_TAG_BOOLEAN);
  if (op != IPP_OP_SEND_DOCUMENT) {
    const bool exact =
        op == IPP_OP_VALIDATE_JOB || (fidelity != nullptr && ippGetBoolean(fidelity, 0));
    valid = CheckJobAttributes(client, request, exact) && valid;
  }
  // The framework takes ipp-attribute-fidelity true as "valid" whatever was
  // found wrong before it; a refused request stays refused.
  if (!valid && fidelity != nullptr) {
    ippDeleteAttribute(request, fidelity);
  }
  return valid;
}

// Called by the framework for each job whose attributes go into a response.
extern "C" void _papplJobCopyAttributesNoLock(pappl_job_t* job,
                                              pappl_client_t* client,
                                              cups_array_t* requested) {
  static const auto own = FrameworkOwn<CopyJobAttributes>(kCopyJobAttributesName);
  own(job, client, requested);
  if (!(papplJobGetReasons(job) & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED) ||
      (requested != nullptr &&
       cupsArrayFind(requested, const_cast<char*>("job-state-reasons")) == nullptr)) {
    return;
  }
  // This job's attributes are the response's last group.
  ipp_t* response = papplClientGetResponse(client);
  ipp_attribute_t* reasons = nullptr;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
       a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (ippGetGroupTag(a) != IPP_TAG_JOB) {
      reasons = nullptr;
    } else if (name != nullptr && std::strcmp(name, "job-state-reasons") == 0) {
      reasons = a;
    }
  }
  static constexpr char kHeld[] = "job-hold-until-specified";
  if (reasons == nullptr) {
    ippAddString(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", nullptr, kHeld);
  } else {
    ippSetString(response, &reasons, ippGetCount(reasons), kHeld);
  }
}

namespace printer_app {

void InstallFrameworkMends(const Capabilities* caps) {
  const std::pair<const char*, void*> mends[] = {
      {kValidateDocumentName, reinterpret_cast<void*>(&_papplJobValidateDocumentAttributes)},
      {kCopyJobAttributesName, reinterpret_cast<void*>(&_papplJobCopyAttributesNoLock)},
  };
  for (const auto& [name, mend] : mends) {
    if (dlsym(RTLD_DEFAULT, name) != mend || dlsym(RTLD_NEXT, name) == nullptr) {
      throw xlprint::Failure(std::string("the framework does not call the application's ") + name +
                             " (this build needs PAPPL 1.3 and the symbol exported)");
    }
  }
  g_caps.store(caps);
}

}  // namespace printer_app
