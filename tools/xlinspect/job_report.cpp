/*
 * Formats a parsed job for `xlinspect job` in two forms: a line-per-piece dump of the pieces
 * `Parsed` holds, and a job summary written as text or built as JSON. DumpItems walks the items in
 * order and recurses into each recorded stream at the EndStream that closes it. WriteSummary and
 * SummaryJson read the same `Job` fields and share helpers: Sheets, TonerPages and ShownPjlLine.
 * `ReportOptions` controls two things: whether the PJL hold key is masked, and which pages get
 * per-page output. Job-wide totals always cover every page.
 */
#include "job_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace xlinspect {
namespace {

// Arrays longer than this show only their first elements, followed by the full element count.
constexpr size_t kShownElements = 16;

// `%.*f` takes the digit count as an argument, so Fixed(0.05123, 2) gives "0.05".
std::string Fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string Number(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    return std::to_string(static_cast<long long>(v));
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Scalars, pairs and boxes print all their components. Arrays are either quoted as text or listed
// in brackets.
std::string ShowValue(const Value& v) {
  const xl::TagInfo& t = v.info();
  std::ostringstream s;
  switch (t.shape) {
    case xl::Shape::kScalar:
      s << Number(v.number());
      break;
    case xl::Shape::kXY:
      s << "(" << Number(v.number(0)) << ", " << Number(v.number(1)) << ")";
      break;
    case xl::Shape::kBox:
      s << "(" << Number(v.number(0)) << ", " << Number(v.number(1)) << ", " << Number(v.number(2))
        << ", " << Number(v.number(3)) << ")";
      break;
    case xl::Shape::kArray: {
      // Only tag 0xC8 keeps its elements in `bytes`. Such an array is quoted only if it is
      // non-empty and every byte is printable ASCII from 0x20 to 0x7E; a single control byte makes
      // it print as numbers.
      const bool printable = v.tag == 0xC8 && !v.bytes.empty() &&
                             std::all_of(v.bytes.begin(), v.bytes.end(),
                                         [](uint8_t b) { return b >= 0x20 && b < 0x7F; });
      if (printable) {
        std::string text = v.text();
        // A 100-character name prints as its first 64 characters followed by "...".
        if (text.size() > 64) {
          text = text.substr(0, 64) + "...";
        }
        s << '"' << text << '"';
        break;
      }
      s << "[";
      // A 20-element array prints 16 numbers and then ", ... 20 elements".
      const size_t n = std::min(v.count(), kShownElements);
      for (size_t i = 0; i < n; ++i) {
        s << (i ? ", " : "") << Number(v.number(i));
      }
      if (v.count() > n) {
        s << ", ... " << v.count() << " elements";
      }
      s << "]";
      break;
    }
  }
  return s.str();
}

// Attribute 0x81 carries a different value on each operator that takes it.
std::string ShownAttrName(uint8_t op, uint8_t id) {
  // Only attribute 0x81 depends on the operator. Every other id takes its table name, or
  // "attribute 0x.." when it has none.
  if (id != xl::kVendor81) {
    return AttrName(id);
  }
  switch (op) {
    case xl::kComment:
      return "CommentData";
    case xl::kBeginPage:
      return "PageMode";
    case xl::kBeginImage:
      return "PlaneDescriptors";
    case xl::kReadImage:
      return "ColorPlane";
    case xl::kBeginStream:
    case xl::kExecStream:
    case xl::kRemoveStream:
      return "StreamFlag";
    default:
      return AttrName(id);
  }
}

// Prints one line per item. Nested recorded-stream items print their own offsets, which the parser
// has already mapped to file offsets, so every column refers to the job file.
void DumpItems(std::ostream& out,
               const Parsed& parsed,
               const std::vector<std::unique_ptr<RecordedStream>>& streams,
               const std::string& indent,
               const ReportOptions& options) {
  char off[32];
  for (const Item& item : parsed.items) {
    // The offset column is 12 characters wide. The 12-space prefix used for stream lines below
    // lines them up under the operator names.
    std::snprintf(off, sizeof off, "%10zu  ", item.offset);
    out << indent << off;
    switch (item.kind) {
      case ItemKind::kUel:
        out << "UEL\n";
        break;
      case ItemKind::kPjl:
        out << "PJL  " << ShownPjlLine(item.text, options.showSecrets) << "\n";
        break;
      case ItemKind::kHeader:
        out << "HEADER  " << item.text << "\n";
        break;
      case ItemKind::kHpgl:
        out << "HP-GL/2  "
            << (item.text.size() > 200 ? item.text.substr(0, 200) + "..." : item.text) << "\n";
        break;
      case ItemKind::kOperator: {
        const Operator& op = item.op;
        out << OpName(op.code);
        for (const Attribute& a : op.attrs) {
          out << " " << ShownAttrName(op.code, a.id) << "=" << ShowValue(a.value);
        }
        if (op.hasData) {
          out << " [data " << op.data.size() << " bytes at " << op.dataOffset << "]";
        }
        // Lists every earlier definition whose name matches, so a name defined twice prints two
        // notes. A missing StreamName matches only streams recorded without a name.
        if (op.code == xl::kExecStream || op.code == xl::kRemoveStream) {
          const Attribute* n = op.find(xl::kStreamName);
          const std::string name = n ? n->value.text() : "";
          for (const auto& s : streams) {
            if (s->name == name && s->endOffset < op.offset) {
              out << "  (stream defined at " << s->beginOffset << ")";
            }
          }
        }
        out << "\n";
        // `stream` stays -1 unless the parser set it at this EndStream. The bounds check keeps a
        // stray index from reaching `streams`.
        if (op.code == xl::kEndStream && op.stream >= 0 &&
            static_cast<size_t>(op.stream) < streams.size()) {
          const RecordedStream& s = *streams[static_cast<size_t>(op.stream)];
          out << indent << "            recorded stream \"" << s.name << "\": " << s.bytes.size()
              << " bytes in " << s.chunks.size() << " ReadStream frames\n";
          // The nested items print with "| " added after the indent. The stream's own fault is
          // printed after its items.
          DumpItems(out, s.parsed, streams, indent + "            | ", options);
          if (s.parsed.fault) {
            out << indent << "            | stopped at " << s.parsed.fault->offset << ": "
                << s.parsed.fault->message << "\n";
          }
        }
        break;
      }
    }
  }
}

// Two consecutive pages count as one sheet when the first page's duplex value starts with "duplex"
// and the next page has the same value. For example, three pages all set to "duplexLong" with one
// copy each make pairs (1,2) and (3), giving 2 sheets.
int Sheets(const Job& job) {
  int sheets = 0;
  for (size_t i = 0; i < job.pages.size(); ++i) {
    const Page& p = job.pages[i];
    if (p.duplex.rfind("duplex", 0) == 0 && i + 1 < job.pages.size() &&
        job.pages[i + 1].duplex == p.duplex) {
      ++i;  // the back of this sheet
    }
    // Copies are taken from the front page, and a count of zero or less still counts as one sheet.
    sheets += std::max(1, p.copies);
  }
  return sheets;
}

// Coverage is a fraction, so 0.0512 gives "5.12 %".
std::string Percent(double v) {
  return Fixed(v * 100, 2) + " %";
}

}  // namespace

bool PageRange::contains(int page) const {
  // An empty span list occurs only for the default range, because a successful parse always leaves
  // at least one span.
  if (spans.empty()) {
    return true;
  }
  for (const auto& [a, b] : spans) {
    if (page >= a && page <= b) {
      return true;
    }
  }
  return false;
}

// Each comma-separated part is tried against three forms in turn: "a-b", then "a-", then "a".
// Parts that match none of them, including empty ones such as the gap in "1,,2", are rejected.
bool ParsePageRange(const std::string& text, PageRange* out, std::string* error) {
  out->spans.clear();
  std::stringstream s(text);
  std::string part;
  while (std::getline(s, part, ',')) {
    int a = 0, b = 0;
    char tail = 0;
    // "8-" fails this test: the second %d finds nothing, so sscanf returns 1. "3-1" also fails,
    // because it has b < a.
    if (std::sscanf(part.c_str(), "%d-%d%c", &a, &b, &tail) == 2 && a >= 1 && b >= a) {
      out->spans.emplace_back(a, b);
    } else if (std::sscanf(part.c_str(), "%d%c", &a, &tail) == 2 && tail == '-' && a >= 1 &&
               part.back() == '-') {
      // For "8-", %c reads the '-'. The part must end there, and the span becomes 8 to 1<<30,
      // which stands in for an open end.
      out->spans.emplace_back(a, 1 << 30);
    } else if (std::sscanf(part.c_str(), "%d%c", &a, &tail) == 1 && a >= 1) {
      out->spans.emplace_back(a, a);
    } else {
      *error = "bad page range \"" + part + "\" (use e.g. 1-3,5,8-)";
      return false;
    }
  }
  if (out->spans.empty()) {
    *error = "empty page range";
    return false;
  }
  return true;
}

// Everything after the first "HOLDKEY=" is replaced, so "@PJL SET HOLDKEY=1234" shows as "@PJL SET
// HOLDKEY=****".
std::string ShownPjlLine(const std::string& line, bool showSecrets) {
  const std::string key = "HOLDKEY=";
  const size_t at = line.find(key);
  if (showSecrets || at == std::string::npos) {
    return line;
  }
  return line.substr(0, at + key.size()) + "****";
}

double TonerPages(const Job& job, int plane) {
  // An A4 page at 600 dpi has (210 / 25.4 x 600) x (297 / 25.4 x 600) dots.
  const double a4Dots = (210 / 25.4 * 600) * (297 / 25.4 * 600);
  double dots = 0;
  for (const Page& p : job.pages) {
    // Pages without a raster, including their device images, add nothing to the estimate.
    if (p.raster) {
      // Each page adds its plane's inkUnits divided by 8, multiplied by its copy count (at least
      // 1).
      dots += static_cast<double>(p.raster->planes[plane].inkUnits) / 8.0 * std::max(1, p.copies);
    }
  }
  // Five percent of an A4 page is about 1.74 million dots, so 3.48 million dots give 2.0.
  return dots / (0.05 * a4Dots);
}

void WriteDump(std::ostream& out, const Parsed& parsed, const ReportOptions& options) {
  // The top-level streams list is passed down so that ExecStream lines can find their definitions.
  DumpItems(out, parsed, parsed.streams, "", options);
  if (parsed.fault) {
    out << "stopped at byte " << parsed.fault->offset << ": " << parsed.fault->message << "\n";
  }
}

void WriteSummary(std::ostream& out,
                  const Job& job,
                  size_t fileSize,
                  const ReportOptions& options) {
  out << "job";
  for (const auto& n : job.jobNames) {
    out << " \"" << n << "\"";
  }
  out << " (" << fileSize << " bytes)\n";
  if (!job.pjlSettings.empty()) {
    out << "PJL settings:";
    for (const auto& [k, v] : job.pjlSettings) {
      out << " " << ShownPjlLine(k + "=" + v, options.showSecrets);
    }
    out << "\n";
  }
  if (!job.streamHeader.empty()) {
    out << "stream: " << job.streamHeader << "\n";
  }
  // The page, sheet, font and toner totals cover the whole job. The page range only filters the
  // per-page lines below.
  out << "pages: " << job.pages.size() << ", sheets: " << Sheets(job);
  if (job.fonts || job.glyphs) {
    out << ", downloaded fonts: " << job.fonts << " (" << job.glyphs << " characters)";
  }
  if (job.streams) {
    out << ", recorded streams: " << job.streams;
  }
  out << "\n";
  for (const Page& p : job.pages) {
    if (!options.pages.contains(p.number)) {
      continue;
    }
    out << "page " << p.number << " (byte " << p.offset
        << "): " << (p.mediaSize.empty() ? "no media size" : p.mediaSize);
    if (!p.mediaSource.empty()) {
      out << ", " << p.mediaSource;
    }
    if (!p.mediaType.empty()) {
      out << ", " << p.mediaType;
    }
    if (!p.duplex.empty()) {
      out << ", " << p.duplex;
    }
    out << ", " << p.copies << (p.copies == 1 ? " copy" : " copies");
    if (p.pageMode) {
      // The stream is switched back to decimal because std::hex persists, and every later number
      // would otherwise print in hex.
      out << ", page mode 0x" << std::hex << p.pageMode << std::dec;
    }
    if (!p.ended) {
      out << " (not ended)";
    }
    out << "\n";
    if (p.raster) {
      const PageRaster& r = *p.raster;
      out << "  image " << r.width << " x " << r.height << " dots, " << r.bitsPerDot << " bit"
          << (r.bitsPerDot == 1 ? "" : "s") << ", " << (r.colour ? "colour" : "monochrome") << "; "
          << p.blocks << " blocks, " << p.blockBytes << " bytes\n";
      out << "  coverage:";
      for (int plane : {kCyan, kMagenta, kYellow, kBlack}) {
        out << " " << kPlaneNames[plane] << " " << Percent(r.coverage(plane));
      }
      out << "\n";
    } else if (p.images.empty()) {
      out << "  no image\n";
    }
    for (const DeviceImage& d : p.images) {
      out << "  device image at (" << d.x << ", " << d.y << "): " << d.sourceWidth << " x "
          << d.sourceHeight << " to " << d.destWidth << " x " << d.destHeight << ", " << d.blocks
          << " blocks, " << d.bytes << " bytes\n";
    }
    if (!p.notRendered.empty()) {
      out << "  not rendered in previews:";
      for (const auto& [what, n] : p.notRendered) {
        out << " " << n << " " << what;
      }
      out << "\n";
    }
  }
  out << "toner estimate (A4 pages at 5 % coverage):";
  for (int plane : {kCyan, kMagenta, kYellow, kBlack}) {
    out << " " << kPlaneNames[plane] << " " << Fixed(TonerPages(job, plane), 2);
  }
  out << "\n";
  if (job.fault) {
    // The same fault reads as a fault when the whole file was read, and as partial when reading
    // stopped early.
    out << (job.readToEnd ? "fault" : "partial: reading stopped") << " at byte "
        << job.fault->offset << ": " << job.fault->message << "\n";
  }
}

nlohmann::json SummaryJson(const Job& job, size_t fileSize, const ReportOptions& options) {
  using nlohmann::json;
  json j;
  j["bytes"] = fileSize;
  j["job_names"] = job.jobNames;
  json settings = json::object();
  for (const auto& [k, v] : job.pjlSettings) {
    // The hold key is masked by its key name here, whereas the text summary masks it through
    // ShownPjlLine.
    settings[k] = (k == "HOLDKEY" && !options.showSecrets) ? std::string("****") : v;
  }
  j["pjl"] = settings;
  j["stream_header"] = job.streamHeader;
  j["sheets"] = Sheets(job);
  j["fonts"] = job.fonts;
  j["glyphs"] = job.glyphs;
  j["recorded_streams"] = job.streams;
  json pages = json::array();
  for (const Page& p : job.pages) {
    if (!options.pages.contains(p.number)) {
      continue;
    }
    json jp;
    jp["number"] = p.number;
    jp["offset"] = p.offset;
    jp["media_size"] = p.mediaSize;
    jp["media_source"] = p.mediaSource;
    jp["media_type"] = p.mediaType;
    jp["duplex"] = p.duplex;
    jp["copies"] = p.copies;
    jp["orientation"] = p.orientation;
    jp["page_mode"] = p.pageMode;
    jp["blocks"] = p.blocks;
    jp["block_bytes"] = p.blockBytes;
    jp["ended"] = p.ended;
    if (p.raster) {
      const PageRaster& r = *p.raster;
      json img = {{"width", r.width},
                  {"height", r.height},
                  {"bits_per_dot", r.bitsPerDot},
                  {"colour", r.colour}};
      json cov = json::object();
      // The keys are plane names, so the order of the loop does not matter in the resulting
      // object.
      for (int plane = 0; plane < 4; ++plane) {
        cov[kPlaneNames[plane]] = r.coverage(plane);
      }
      img["coverage"] = cov;
      jp["image"] = img;
    }
    json imgs = json::array();
    for (const DeviceImage& d : p.images) {
      imgs.push_back({{"x", d.x},
                      {"y", d.y},
                      {"source_width", d.sourceWidth},
                      {"source_height", d.sourceHeight},
                      {"dest_width", d.destWidth},
                      {"dest_height", d.destHeight},
                      {"blocks", d.blocks},
                      {"bytes", d.bytes}});
    }
    jp["device_images"] = imgs;
    jp["not_rendered"] = p.notRendered;
    pages.push_back(jp);
  }
  j["pages"] = pages;
  json toner = json::object();
  for (int plane = 0; plane < 4; ++plane) {
    toner[kPlaneNames[plane]] = TonerPages(job, plane);
  }
  j["toner_a4_pages_at_5_percent"] = toner;
  if (job.fault) {
    j["fault"] = {{"offset", job.fault->offset}, {"message", job.fault->message}};
  }
  // This field is always present, so a consumer can tell a complete read without checking for
  // "fault".
  j["partial"] = !job.readToEnd;
  // Job names are decoded to UTF-8, but a damaged job's PJL lines, settings
  // and fault texts hold whatever bytes it carries: every byte that is not
  // UTF-8 is shown as U+FFFD, so that any caller can write the summary.
  return json::parse(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace xlinspect
