#include "driver.h"

#include <base/wstr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "install.h"
#include "job_plan.h"
#include "print.h"

namespace printer_app {
namespace {

using xlprint::Failure;

// The job plan names IPP's enum values without the IPP headers.
static_assert(kFinishingsBookletMaker == IPP_FINISHINGS_BOOKLET_MAKER);
static_assert(kOrientationPortrait == IPP_ORIENT_PORTRAIT &&
              kOrientationLandscape == IPP_ORIENT_LANDSCAPE &&
              kOrientationReverseLandscape == IPP_ORIENT_REVERSE_LANDSCAPE &&
              kOrientationReversePortrait == IPP_ORIENT_REVERSE_PORTRAIT);
static_assert(kQualityHigh == IPP_QUALITY_HIGH);

// The driver's pages are drawn by one job at a time: a PDF source and a
// device context serve one thread, and the machine's printer is shared.
std::mutex& DriverLock() {
  static std::mutex lock;
  return lock;
}

// --- Capabilities -----------------------------------------------------------

bool FillDriverData(const DriverConfig& config, pappl_pr_driver_data_t* data, ipp_t** attrs) {
  const Capabilities& caps = config.caps;
  if (caps.papers.empty() || caps.resolutions.empty()) {
    return false;
  }
  std::snprintf(data->make_and_model, sizeof data->make_and_model, "%s", xlprint::kDriverName);
  data->format = kJobStreamFormat;
  data->ppm = 20;
  data->ppm_color = 20;
  data->kind = PAPPL_KIND_DOCUMENT;
  data->has_supplies = true;
  // Portrait by default; a job that asks for no orientation is laid out by
  // the shape of its first page.
  data->orient_default = IPP_ORIENT_PORTRAIT;
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->color_supported = static_cast<pappl_color_mode_t>(
      PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME);
  data->color_default = PAPPL_COLOR_MODE_AUTO;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->raster_types = static_cast<pappl_raster_type_t>(PAPPL_PWG_RASTER_TYPE_SGRAY_8 |
                                                        PAPPL_PWG_RASTER_TYPE_SRGB_8);
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  if (caps.duplex) {
    data->duplex = PAPPL_DUPLEX_NORMAL;
    data->sides_supported = static_cast<pappl_sides_t>(
        PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE);
  }
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  data->finishings = PAPPL_FINISHINGS_NONE;

  data->num_resolution = 0;
  for (int dpi : caps.resolutions) {
    if (data->num_resolution < PAPPL_MAX_RESOLUTION) {
      data->x_resolution[data->num_resolution] = dpi;
      data->y_resolution[data->num_resolution] = dpi;
      ++data->num_resolution;
    }
  }
  data->x_default = data->y_default = caps.defaultResolution;

  // One set of margins for every paper: the widest of the model's.
  data->borderless = false;
  data->left_right = 0;
  data->bottom_top = 0;
  data->num_media = 0;
  const Paper* defaultPaper = nullptr;
  for (const Paper& p : caps.papers) {
    if (data->num_media >= PAPPL_MAX_MEDIA) {
      break;
    }
    data->media[data->num_media++] = p.pwg.c_str();
    data->left_right = std::max({data->left_right, p.left, p.right});
    data->bottom_top = std::max({data->bottom_top, p.bottom, p.top});
    if (p.keyword == caps.defaultPaper) {
      defaultPaper = &p;
    }
  }
  if (defaultPaper == nullptr) {
    defaultPaper = &caps.papers.front();
  }
  data->num_source = 0;
  for (const Naming& s : caps.sources) {
    // The framework offers "auto" itself.
    if (data->num_source < PAPPL_MAX_SOURCE && s.ipp != "auto") {
      data->source[data->num_source++] = s.ipp.c_str();
    }
  }
  data->num_type = 0;
  for (const Naming& t : caps.types) {
    if (data->num_type < PAPPL_MAX_TYPE) {
      data->type[data->num_type++] = t.ipp.c_str();
    }
  }
  pappl_media_col_t media{};
  std::snprintf(media.size_name, sizeof media.size_name, "%s", defaultPaper->pwg.c_str());
  media.size_width = defaultPaper->width;
  media.size_length = defaultPaper->length;
  media.left_margin = media.right_margin = data->left_right;
  media.bottom_margin = media.top_margin = data->bottom_top;
  std::snprintf(media.source, sizeof media.source, "%s", caps.defaultSource.c_str());
  std::snprintf(media.type, sizeof media.type, "%s", caps.defaultType.c_str());
  data->media_default = media;
  for (int i = 0; i < data->num_source; ++i) {
    data->media_ready[i] = media;
    std::snprintf(data->media_ready[i].source, sizeof media.source, "%s", data->source[i]);
  }

  // Pages per sheet and secure print: job attributes of the printer's own.
  data->num_vendor = 0;
  data->vendor[data->num_vendor++] = "number-up";
  *attrs = ippNew();
  ippAddIntegers(*attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "number-up-supported",
                 static_cast<int>(caps.numberUp.size()), caps.numberUp.data());
  ippAddInteger(*attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "number-up-default", 1);
  // The driver renders colour one way, and answers every attribute asked for.
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
               nullptr, "auto");
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr,
               "auto");
  ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  if (!caps.holds.empty()) {
    data->vendor[data->num_vendor++] = kSecurePrintAttribute;
    std::vector<const char*> holds{"none"};
    for (const std::string& h : caps.holds) {
      holds.push_back(h.c_str());
    }
    ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
                  (std::string(kSecurePrintAttribute) + "-supported").c_str(),
                  static_cast<int>(holds.size()), nullptr, holds.data());
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
                 (std::string(kSecurePrintAttribute) + "-default").c_str(), nullptr, "none");
  }
  return true;
}

bool DriverCallback(pappl_system_t*,
                    const char* driverName,
                    const char*,
                    const char*,
                    pappl_pr_driver_data_t* data,
                    ipp_t** attrs,
                    void* cbdata);

// Identify-Printer: the message (or the printer's name) shown on the
// printer's panel through PJL.
void Identify(pappl_printer_t* printer, pappl_identify_actions_t actions, const char* message) {
  if (!(actions & PAPPL_IDENTIFY_ACTIONS_DISPLAY)) {
    return;
  }
  std::string text = message && *message ? message : papplPrinterGetName(printer);
  // The panel shows plain printable characters; the quote ends the value.
  std::string shown;
  for (char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && shown.size() < 40) {
      shown.push_back(c);
    }
  }
  const std::string job =
      "\x1B%-12345X@PJL\r\n@PJL RDYMSG DISPLAY = \"" + shown + "\"\r\n\x1B%-12345X";
  pappl_device_t* device = papplPrinterOpenDevice(printer);
  if (device == nullptr) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Cannot reach the printer to identify it.");
    return;
  }
  if (papplDeviceWrite(device, job.data(), job.size()) != ssize_t(job.size())) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                    "The printer did not take the identify message.");
  }
  papplDeviceFlush(device);
  papplPrinterCloseDevice(printer);
}

// The supplies: the four toners, whose levels the driver does not learn.
void PrinterCreated(pappl_printer_t* printer, void*) {
  static constexpr std::pair<pappl_supply_color_t, const char*> kToners[] = {
      {PAPPL_SUPPLY_COLOR_CYAN, "Cyan Toner"},
      {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta Toner"},
      {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow Toner"},
      {PAPPL_SUPPLY_COLOR_BLACK, "Black Toner"},
  };
  pappl_supply_t supplies[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    supplies[i].color = kToners[i].first;
    std::snprintf(supplies[i].description, sizeof supplies[i].description, "%s", kToners[i].second);
    supplies[i].is_consumed = true;
    supplies[i].level = -1;
    supplies[i].type = PAPPL_SUPPLY_TYPE_TONER;
  }
  papplPrinterSetSupplies(printer, 4, supplies);
  // Jobs are spooled and printed one after another; a printer of its own
  // (without other queues) would otherwise take one job at a time and
  // answer the next client "busy".
  papplPrinterSetMaxActiveJobs(printer, 0);
}

// --- The secure-print PIN ---------------------------------------------------

// PINs of private holds between a job's creation and its printing, by
// printer and job number. The framework keeps every job attribute a client
// sends, answers them to anyone who asks for the job's attributes and saves
// them with a queued job; so the PIN is taken out of the job the moment it is
// created, its octets overwritten in place, and kept here in memory only.
class PinStore {
 public:
  static PinStore& Get() {
    static PinStore store;
    return store;
  }

  // Takes the PIN out of a job just created. Only an octetString (the syntax
  // of job-password) can be cleared where it lies; a PIN sent as text is
  // refused when the job prints.
  void TakeFrom(pappl_job_t* job) {
    ipp_attribute_t* attr = papplJobGetAttribute(job, kSecurePinAttribute);
    if (attr == nullptr) {
      return;
    }
    Entry entry;
    if (ippGetValueTag(attr) == IPP_TAG_STRING && ippGetCount(attr) == 1) {
      int length = 0;
      auto* bytes = static_cast<char*>(const_cast<void*>(ippGetOctetString(attr, 0, &length)));
      if (bytes != nullptr && length > 0) {
        entry.pin.assign(bytes, size_t(length));
        std::fill(bytes, bytes + length, '\0');
        entry.octets = true;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pins_[Key(job)] = std::move(entry);
  }

  // The job's PIN, once: four digits. Throws Failure.
  std::string Take(pappl_job_t* job) {
    Entry entry;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pins_.find(Key(job));
      if (it == pins_.end()) {
        throw Failure(std::string(kSecurePinAttribute) + " is missing");
      }
      entry = std::move(it->second);
      pins_.erase(it);
    }
    bool fourDigits =
        entry.pin.size() == 4 && std::all_of(entry.pin.begin(), entry.pin.end(),
                                             [](char c) { return c >= '0' && c <= '9'; });
    if (!entry.octets || !fourDigits) {
      std::fill(entry.pin.begin(), entry.pin.end(), '\0');
      throw Failure(std::string(kSecurePinAttribute) +
                    " must be exactly 4 digits sent as an octetString");
    }
    return std::move(entry.pin);
  }

  bool Has(pappl_job_t* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return pins_.count(Key(job)) != 0;
  }

  void Forget(pappl_job_t* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pins_.find(Key(job));
    if (it != pins_.end()) {
      std::fill(it->second.pin.begin(), it->second.pin.end(), '\0');
      pins_.erase(it);
    }
  }

 private:
  struct Entry {
    std::string pin;
    bool octets = false;
  };
  static std::pair<int, int> Key(pappl_job_t* job) {
    return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
  }
  std::mutex mutex_;
  std::map<std::pair<int, int>, Entry> pins_;
};

void OnEvent(pappl_system_t*, pappl_printer_t*, pappl_job_t* job, pappl_event_t event, void*) {
  if (job == nullptr) {
    return;
  }
  if (event & PAPPL_EVENT_JOB_CREATED) {
    PinStore::Get().TakeFrom(job);
  }
  if (event & PAPPL_EVENT_JOB_COMPLETED) {
    PinStore::Get().Forget(job);
  }
}

// --- The job's settings -----------------------------------------------------

std::string StringValue(ipp_attribute_t* attr) {
  if (attr == nullptr) {
    return {};
  }
  const char* s = ippGetString(attr, 0, nullptr);
  return s ? s : std::string();
}

IppJob ReadIppJob(pappl_job_t* job, const pappl_pr_options_t* o) {
  IppJob j;
  j.media = o->media.size_name;
  j.mediaWidth = o->media.size_width;
  j.mediaLength = o->media.size_length;
  j.mediaSource = o->media.source;
  j.mediaType = o->media.type;
  j.sides = o->sides == PAPPL_SIDES_TWO_SIDED_LONG_EDGE    ? "two-sided-long-edge"
            : o->sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE ? "two-sided-short-edge"
                                                           : "one-sided";
  switch (o->print_color_mode) {
    case PAPPL_COLOR_MODE_COLOR:
      j.colorMode = "color";
      break;
    case PAPPL_COLOR_MODE_MONOCHROME:
    case PAPPL_COLOR_MODE_AUTO_MONOCHROME:
    case PAPPL_COLOR_MODE_BI_LEVEL:
    case PAPPL_COLOR_MODE_PROCESS_MONOCHROME:
      j.colorMode = "monochrome";
      break;
    default:
      j.colorMode = "auto";
      break;
  }
  j.quality = o->print_quality;
  if (papplJobGetAttribute(job, "printer-resolution") != nullptr) {
    j.resolution = o->printer_resolution[0];
  }
  j.copies = o->copies;
  j.documentHandling = StringValue(papplJobGetAttribute(job, "multiple-document-handling"));
  if (const char* nup = cupsGetOption("number-up", o->num_vendor, o->vendor)) {
    j.numberUp = std::atoi(nup);
  }
  if (o->first_page > 1 || (o->last_page > 0 && o->last_page < INT_MAX)) {
    j.firstPage = static_cast<int>(o->first_page);
    j.lastPage = o->last_page > 0 ? static_cast<int>(o->last_page) : INT_MAX;
  }
  if (papplJobGetAttribute(job, "orientation-requested") != nullptr) {
    j.orientation = o->orientation_requested;
  }
  switch (o->print_scaling) {
    case PAPPL_SCALING_NONE:
      j.scaling = "none";
      break;
    case PAPPL_SCALING_FILL:
      j.scaling = "fill";
      break;
    default:
      break;  // fitted
  }
  if (ipp_attribute_t* f = papplJobGetAttribute(job, "finishings")) {
    for (int i = 0; i < ippGetCount(f); ++i) {
      j.booklet = j.booklet || ippGetInteger(f, i) == kFinishingsBookletMaker;
    }
  }
  if (const char* hold = cupsGetOption(kSecurePrintAttribute, o->num_vendor, o->vendor)) {
    j.hold = hold;
  }
  j.pinGiven = PinStore::Get().Has(job);
  return j;
}

// The name the job carries to the printer: the IPP job-name (the spool file
// is named by the framework), made fit for the PJL job line.
std::string JobName(pappl_job_t* job) {
  const char* name = papplJobGetName(job);
  return PjlJobName(name != nullptr ? name : "");
}

// The PIN handed to the driver's settings through a pipe, as xlprint reads it
// from a descriptor: it is never in a file, an argument or the environment.
class PinPipe {
 public:
  explicit PinPipe(std::string pin) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      std::fill(pin.begin(), pin.end(), '\0');
      throw Failure("cannot pass the PIN to the driver");
    }
    pin.push_back('\n');
    ssize_t written = ::write(fds[1], pin.data(), pin.size());
    std::fill(pin.begin(), pin.end(), '\0');
    ::close(fds[1]);
    read_ = fds[0];
    if (written != ssize_t(5)) {
      throw Failure("cannot pass the PIN to the driver");
    }
  }
  ~PinPipe() {
    if (read_ >= 0) {
      ::close(read_);
    }
  }
  PinPipe(const PinPipe&) = delete;
  PinPipe& operator=(const PinPipe&) = delete;
  int fd() const { return read_; }

 private:
  int read_ = -1;
};

// --- The finished job -------------------------------------------------------

// The job stream of one job in the spool folder, readable by its owner only,
// removed when done with: a job that fails leaves nothing behind.
class JobFile {
 public:
  explicit JobFile(pappl_job_t* job) {
    char name[1024];
    int fd = papplJobOpenFile(job, name, sizeof name, nullptr, "xl", "w");
    if (fd < 0) {
      throw Failure(std::string("cannot create the job file: ") + std::strerror(errno));
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    path_ = name;
  }
  ~JobFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void FailJob(pappl_job_t* job, const std::string& why, pappl_jreason_t reason) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  papplJobSetMessage(job, "%s", why.c_str());
  papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
}

// Sends the job stream to the device; false (the job fails, with its reason)
// unless every byte of it went out: the device's own count of bytes written
// is held against the stream's size after the last write, so a printer that
// refused or dropped the connection on the way has not printed the job.
bool SendJob(pappl_job_t* job, pappl_device_t* device, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    FailJob(job, std::string("Cannot read the job stream back: ") + std::strerror(errno),
            PAPPL_JREASON_ABORTED_BY_SYSTEM);
    return false;
  }
  struct stat stream {};
  ::fstat(fd, &stream);
  pappl_devmetrics_t before{};
  papplDeviceGetMetrics(device, &before);
  std::vector<char> buffer(65536);
  size_t total = 0;
  bool refused = false;
  std::string failure;
  for (;;) {
    if (papplJobIsCanceled(job)) {
      ::close(fd);
      return false;
    }
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      failure = std::string("Cannot read the job stream back: ") + std::strerror(errno);
      break;
    }
    if (n == 0) {
      break;
    }
    total += size_t(n);
    if (papplDeviceWrite(device, buffer.data(), size_t(n)) != n) {
      refused = true;
      break;
    }
  }
  ::close(fd);
  if (!failure.empty()) {
    FailJob(job, failure, PAPPL_JREASON_ABORTED_BY_SYSTEM);
    return false;
  }
  papplDeviceFlush(device);
  pappl_devmetrics_t after{};
  papplDeviceGetMetrics(device, &after);
  const size_t sent = after.write_bytes - before.write_bytes;
  if (refused || sent != total) {
    FailJob(job,
            "The connection to the printer ended after " + std::to_string(sent) + " of the job's " +
                std::to_string(std::max<size_t>(total, size_t(stream.st_size))) +
                " bytes; the job did not print.",
            PAPPL_JREASON_ABORTED_BY_SYSTEM);
    return false;
  }
  return true;
}

struct OptionsDeleter {
  void operator()(pappl_pr_options_t* o) const { papplJobDeletePrintOptions(o); }
};

// --- Documents through xlprint's print road ---------------------------------

// PDF, JPEG and PNG documents: xlprint prints them through the driver into
// the job file, which then goes to the printer.
bool PrintDocument(pappl_job_t* job, pappl_device_t* device, void* cbdata) {
  const auto* config = static_cast<const DriverConfig*>(cbdata);
  std::unique_ptr<pappl_pr_options_t, OptionsDeleter> options(
      papplJobCreatePrintOptions(job, 0, true));
  JobPlan plan;
  try {
    plan = PlanJob(config->caps, ReadIppJob(job, options.get()));
  } catch (const Failure& f) {
    FailJob(job, f.what(), PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR);
    return false;
  }
  try {
    JobFile out(job);
    xlprint::PrintArgs args;
    args.files = {papplJobGetFilename(job)};
    args.documentName = JobName(job);
    args.printer = config->windowsPrinter;
    args.output = out.path();
    args.quiet = true;
    args.pages = plan.pages;
    args.actualSize = plan.actualSize;
    args.settings = plan.settings;
    std::unique_ptr<PinPipe> pin;
    if (plan.privateHold) {
      pin = std::make_unique<PinPipe>(PinStore::Get().Take(job));
      args.pinFd = pin->fd();
    }
    int status;
    {
      std::lock_guard<std::mutex> lock(DriverLock());
      status = xlprint::RunPrint(args);
    }
    pin.reset();
    if (status != 0) {
      // The print road took the termination signal meant for the whole
      // application: the job is cancelled and the signal passed on.
      FailJob(job, "the job was interrupted", PAPPL_JREASON_ABORTED_BY_SYSTEM);
      ::kill(::getpid(), SIGTERM);
      return false;
    }
    return SendJob(job, device, out.path());
  } catch (const Failure& f) {
    FailJob(job, f.what(), PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
  } catch (const std::exception& e) {
    FailJob(job, e.what(), PAPPL_JREASON_ABORTED_BY_SYSTEM);
  }
  return false;
}

// --- Raster pages through the application side --------------------------------

// Raster rows handed over in one StretchDIBits call.
constexpr int kBandRows = 128;

// A raster job: the printer's device context, and the band of the page being
// gathered from PAPPL's lines, drawn as a device-independent bitmap.
class RasterJob {
 public:
  RasterJob(pappl_job_t* job, const DriverConfig& config, const pappl_pr_options_t* options)
      : lock_(DriverLock()), file_(job) {
    JobPlan plan = PlanJob(config.caps, RasterIppJob(job, options));
    firstPage_ = 1;
    lastPage_ = INT_MAX;
    if (!plan.pages.empty()) {
      firstPage_ = options->first_page;
      lastPage_ = options->last_page > 0 ? int(options->last_page) : INT_MAX;
    }
    xlprint::PrintArgs args;
    args.settings = plan.settings;
    std::unique_ptr<PinPipe> pin;
    if (plan.privateHold) {
      pin = std::make_unique<PinPipe>(PinStore::Get().Take(job));
      args.pinFd = pin->fd();
    }
    std::vector<unsigned char> devmode = xlprint::JobSettingsDevmode(config.windowsPrinter, args);
    std::u16string printer = plat::FromUtf8(config.windowsPrinter);
    dc_ = CreateDCW(nullptr, printer.c_str(), nullptr,
                    reinterpret_cast<const DEVMODEW*>(devmode.data()));
    std::fill(devmode.begin(), devmode.end(), 0);  // the PIN leaves no copy behind
    if (dc_ == nullptr) {
      throw Failure("the driver cannot print (error " + std::to_string(GetLastError()) + ")");
    }
    dpiX_ = GetDeviceCaps(dc_, LOGPIXELSX);
    dpiY_ = GetDeviceCaps(dc_, LOGPIXELSY);
    areaW_ = GetDeviceCaps(dc_, HORZRES);
    areaH_ = GetDeviceCaps(dc_, VERTRES);
    offX_ = GetDeviceCaps(dc_, PHYSICALOFFSETX);
    offY_ = GetDeviceCaps(dc_, PHYSICALOFFSETY);
    if (dpiX_ <= 0 || dpiY_ <= 0 || areaW_ <= 0 || areaH_ <= 0) {
      throw Failure("the driver reports no printable area");
    }
    std::u16string docName = plat::FromUtf8(JobName(job));
    std::u16string output = plat::FromUtf8(file_.path());
    DOCINFOW info{};
    info.cbSize = sizeof info;
    info.lpszDocName = docName.c_str();
    info.lpszOutput = output.c_str();
    if (StartDocW(dc_, &info) <= 0) {
      throw Failure("cannot start the job (error " + std::to_string(GetLastError()) + ")");
    }
    inDoc_ = true;
  }
  ~RasterJob() {
    if (inDoc_) {
      AbortDoc(dc_);
    }
    if (dc_ != nullptr) {
      DeleteDC(dc_);
    }
  }
  RasterJob(const RasterJob&) = delete;
  RasterJob& operator=(const RasterJob&) = delete;

  void StartPage(const pappl_pr_options_t* options, unsigned page) {
    const cups_page_header2_t& h = options->header;
    drawn_ = int(page) >= firstPage_ && int(page) <= lastPage_;
    if (!drawn_) {
      return;
    }
    if (h.cupsBitsPerColor != 8 || (h.cupsBitsPerPixel != 8 && h.cupsBitsPerPixel != 24) ||
        h.HWResolution[0] == 0 || h.HWResolution[1] == 0) {
      throw Failure("raster pages must be 8-bit grey or 24-bit colour");
    }
    rasterW_ = int(h.cupsWidth);
    rasterH_ = int(h.cupsHeight);
    bytesPerPixel_ = int(h.cupsBitsPerPixel / 8);
    rdpiX_ = int(h.HWResolution[0]);
    rdpiY_ = int(h.HWResolution[1]);
    // The raster covers the whole paper; the part on the printable area is drawn.
    srcX0_ = std::clamp(int(std::ceil(double(offX_) * rdpiX_ / dpiX_)), 0, rasterW_);
    srcX1_ = std::clamp(int(std::floor(double(offX_ + areaW_) * rdpiX_ / dpiX_)), srcX0_, rasterW_);
    stride_ = (size_t(srcX1_ - srcX0_) * 3 + 3) & ~size_t(3);
    band_.assign(stride_ * kBandRows, 0xFF);
    bandY_ = -1;
    bandRows_ = 0;
    if (::StartPage(dc_) <= 0) {
      throw Failure("the driver refused a new page (error " + std::to_string(GetLastError()) + ")");
    }
  }

  void WriteLine(unsigned y, const unsigned char* line) {
    if (!drawn_ || srcX1_ <= srcX0_) {
      return;
    }
    if (bandRows_ > 0 && int(y) != bandY_ + bandRows_) {
      FlushBand();
    }
    if (bandRows_ == 0) {
      bandY_ = int(y);
    }
    uint8_t* row = band_.data() + size_t(bandRows_) * stride_;
    const unsigned char* from = line + size_t(srcX0_) * bytesPerPixel_;
    for (int x = 0; x < srcX1_ - srcX0_; ++x, from += bytesPerPixel_) {
      // Device-independent bitmaps keep blue first.
      if (bytesPerPixel_ == 1) {
        row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = from[0];
      } else {
        row[x * 3] = from[2];
        row[x * 3 + 1] = from[1];
        row[x * 3 + 2] = from[0];
      }
    }
    if (++bandRows_ == kBandRows) {
      FlushBand();
    }
  }

  void EndPage() {
    if (!drawn_) {
      return;
    }
    FlushBand();
    if (::EndPage(dc_) <= 0) {
      throw Failure("the driver could not finish the page (error " +
                    std::to_string(GetLastError()) + ")");
    }
    ++pagesDone_;
  }

  // Ends the document; the job stream is complete only when this succeeds.
  void End() {
    inDoc_ = false;
    if (EndDoc(dc_) <= 0) {
      throw Failure("the job failed (error " + std::to_string(GetLastError()) + ")");
    }
  }

  const std::string& path() const { return file_.path(); }
  int pagesDone() const { return pagesDone_; }

 private:
  static IppJob RasterIppJob(pappl_job_t* job, const pappl_pr_options_t* options) {
    IppJob j = ReadIppJob(job, options);
    j.raster = true;
    j.scaling.clear();  // raster pages come laid out at their size
    return j;
  }

  // Rows [bandY_, bandY_ + bandRows_) of the raster, drawn where they fall on
  // the printable area; white bands carry nothing to print.
  void FlushBand() {
    if (bandRows_ == 0) {
      return;
    }
    const int rows = bandRows_;
    const int width = srcX1_ - srcX0_;
    bandRows_ = 0;
    bool white = true;
    for (int r = 0; r < rows && white; ++r) {
      const uint8_t* row = band_.data() + size_t(r) * stride_;
      white = std::all_of(row, row + size_t(width) * 3, [](uint8_t v) { return v == 0xFF; });
    }
    if (white) {
      return;
    }
    auto toX = [&](int x) { return int(std::lround(double(x) * dpiX_ / rdpiX_)) - offX_; };
    auto toY = [&](int y) { return int(std::lround(double(y) * dpiY_ / rdpiY_)) - offY_; };
    int top = toY(bandY_), bottom = toY(bandY_ + rows);
    int left = toX(srcX0_), right = toX(srcX1_);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = width;
    bmi.bmiHeader.biHeight = -rows;  // top-down
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biCompression = BI_RGB;
    if (StretchDIBits(dc_, left, top, right - left, bottom - top, 0, 0, width, rows, band_.data(),
                      &bmi, DIB_RGB_COLORS, SRCCOPY) != rows) {
      throw Failure("the page cannot be drawn (error " + std::to_string(GetLastError()) + ")");
    }
    std::fill(band_.begin(), band_.end(), 0xFF);
  }

  std::unique_lock<std::mutex> lock_;
  JobFile file_;
  HDC dc_ = nullptr;
  bool inDoc_ = false;
  int dpiX_ = 0, dpiY_ = 0, areaW_ = 0, areaH_ = 0, offX_ = 0, offY_ = 0;
  int firstPage_ = 1, lastPage_ = INT_MAX;
  bool drawn_ = false;
  int rasterW_ = 0, rasterH_ = 0, bytesPerPixel_ = 3, rdpiX_ = 0, rdpiY_ = 0;
  int srcX0_ = 0, srcX1_ = 0;
  size_t stride_ = 0;
  std::vector<uint8_t> band_;
  int bandY_ = -1, bandRows_ = 0;
  int pagesDone_ = 0;
};

const DriverConfig* ConfigOf(pappl_job_t* job) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  return static_cast<const DriverConfig*>(data.extension);
}

RasterJob* RasterOf(pappl_job_t* job) {
  return static_cast<RasterJob*>(papplJobGetData(job));
}

// A raster callback's work, failing the job with the reason on an error.
template <typename Step>
bool RasterStep(pappl_job_t* job, Step step) {
  try {
    step();
    return true;
  } catch (const Failure& f) {
    FailJob(job, f.what(), PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR);
  } catch (const std::exception& e) {
    FailJob(job, e.what(), PAPPL_JREASON_ABORTED_BY_SYSTEM);
  }
  return false;
}

bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*) {
  return RasterStep(job, [&] {
    const DriverConfig* config = ConfigOf(job);
    if (config == nullptr) {
      throw Failure("the printer has no driver");
    }
    papplJobSetData(job, new RasterJob(job, *config, options));
  });
}

bool RasterStartPage(pappl_job_t* job,
                     pappl_pr_options_t* options,
                     pappl_device_t*,
                     unsigned page) {
  RasterJob* r = RasterOf(job);
  return r != nullptr && RasterStep(job, [&] { r->StartPage(options, page); });
}

bool RasterWriteLine(pappl_job_t* job,
                     pappl_pr_options_t*,
                     pappl_device_t*,
                     unsigned y,
                     const unsigned char* line) {
  RasterJob* r = RasterOf(job);
  return r != nullptr && RasterStep(job, [&] { r->WriteLine(y, line); });
}

bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  RasterJob* r = RasterOf(job);
  return r != nullptr && RasterStep(job, [&] { r->EndPage(); });
}

bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  std::unique_ptr<RasterJob> r(RasterOf(job));
  papplJobSetData(job, nullptr);
  if (r == nullptr) {
    return false;
  }
  bool ended = RasterStep(job, [&] { r->End(); });
  return ended && !papplJobIsCanceled(job) && SendJob(job, device, r->path());
}

bool DriverCallback(pappl_system_t*,
                    const char* driverName,
                    const char*,
                    const char*,
                    pappl_pr_driver_data_t* data,
                    ipp_t** attrs,
                    void* cbdata) {
  const auto* config = static_cast<const DriverConfig*>(cbdata);
  if (driverName == nullptr || std::strcmp(driverName, kDriverKey) != 0) {
    return false;
  }
  data->extension = const_cast<DriverConfig*>(config);
  data->identify_cb = Identify;
  data->rstartjob_cb = RasterStartJob;
  data->rstartpage_cb = RasterStartPage;
  data->rwriteline_cb = RasterWriteLine;
  data->rendpage_cb = RasterEndPage;
  data->rendjob_cb = RasterEndJob;
  return FillDriverData(*config, data, attrs);
}

}  // namespace

void SetUpDriver(pappl_system_t* system, const DriverConfig* config) {
  static pappl_pr_driver_t drivers[] = {
      {kDriverKey, xlprint::kDriverName, nullptr, nullptr},
  };
  papplSystemSetEventCallback(system, OnEvent, nullptr);
  papplSystemSetPrinterDrivers(system, 1, drivers, nullptr, PrinterCreated, DriverCallback,
                               const_cast<DriverConfig*>(config));
  for (const char* format : kPrintRoadFormats) {
    papplSystemAddMIMEFilter(system, format, kJobStreamFormat, PrintDocument,
                             const_cast<DriverConfig*>(config));
  }
}

}  // namespace printer_app
