// Feeds arbitrary bytes to the job reader as a whole: the split into pieces,
// every check, the raster and image decoders, and a small preview of each
// page. Any input must end in a result or a fault, never a crash, within the
// reader's memory bounds, and the JSON summary must be valid UTF-8 whatever
// the job names hold (nlohmann's dump throws otherwise).
#include <job_model.h>
#include <job_png.h>
#include <job_report.h>
#include <spool_file.h>

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const xlinspect::Bytes bytes(data, size);
  const xlinspect::Parsed parsed = xlinspect::ParseJob(bytes);
  xlinspect::AnalyseOptions options;
  options.keepPixels = true;
  options.pixelBudget = uint64_t{64} << 20;
  const xlinspect::Job job = xlinspect::AnalyseJob(parsed, bytes, options);
  std::ostringstream sink;
  xlinspect::WriteDump(sink, parsed, {});
  xlinspect::WriteSummary(sink, job, size, {});
  sink << xlinspect::SummaryJson(job, size, {}).dump(2);
  for (const xlinspect::Page& page : job.pages) {
    xlinspect::RgbImage image;
    std::string error;
    (void)xlinspect::RenderPage(page, 12, &image, &error);
  }
  (void)xlinspect::ReadSpoolFile(bytes);
  return 0;
}
