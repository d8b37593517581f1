/*
 * Checks the device-surface vector operators of a page against the stream format and returns each
 * fault as a message, with an empty string meaning no fault. DecodePathPoints turns a path
 * operator's data into absolute points; ParseHpgl splits an HP-GL/2 run, and CheckHpgl then tests
 * it command by command. VectorChecker::Check passes each operator to PathOperator, Pattern or
 * SelectPattern. These share the path flags, the current point, the colour space and palette size,
 * the raster pattern being defined, and the map of defined patterns. BeginPage must run at every
 * page start, and only persistent patterns survive it.
 */
#include "vector_check.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace xlinspect {
namespace {

using namespace xl;

// NaN and values beyond ±1e9 give the fallback, so the int cast cannot overflow; other values are
// truncated toward zero.
int IntOf(const Operator& op, uint8_t id, int fallback = 0) {
  const double v = op.number(id, fallback);
  if (!(v >= -1e9 && v <= 1e9)) {
    return fallback;
  }
  return static_cast<int>(v);
}

std::string Str(long long v) {
  return std::to_string(v);
}

}  // namespace

bool DecodePathPoints(const Operator& op,
                      Bytes data,
                      PathPoint start,
                      std::vector<PathPoint>* out,
                      std::string* error) {
  out->clear();
  // Both attributes default to -1, so a missing one fails the checks below.
  const double count = op.number(kNumberOfPoints, -1);
  const int type = IntOf(op, kPointType, -1);
  if (type < 0 || type > 3) {
    *error = "PointType " + Str(type) + " is none of 0..3";
    return false;
  }
  if (!(count >= 0) || count > 1e7) {
    *error = "NumberOfPoints is missing or too large";
    return false;
  }
  const size_t n = static_cast<size_t>(count);
  // Bytes per coordinate are 1 for the byte types and 2 for the 16-bit ones, with two coordinates
  // a point; for example, 4 sint16 points need 16 bytes.
  const size_t size = type <= 1 ? 1 : 2;
  if (data.size() != n * 2 * size) {
    *error = OpName(op.code) + " carries " + Str(static_cast<long long>(data.size())) +
             " bytes for " + Str(static_cast<long long>(n)) + " points";
    return false;
  }
  const bool bezier = op.code == kBezierPath || op.code == kBezierRelPath;
  if (bezier && n % 3 != 0) {
    *error = OpName(op.code) + " with " + Str(static_cast<long long>(n)) +
             " points, not whole curves of three";
    return false;
  }
  auto coordinate = [&](size_t i) -> double {
    const uint8_t* p = data.data() + i * size;
    switch (type) {
      case 0:
        return p[0];
      case 1:
        return static_cast<int8_t>(p[0]);
      case 2:
        return GetLe16(p);
      default:
        return static_cast<int16_t>(GetLe16(p));
    }
  };
  const bool relative = op.code == kLineRelPath || op.code == kBezierRelPath;
  PathPoint base = start;  // what relative points count from
  out->reserve(n);
  for (size_t i = 0; i < n; ++i) {
    PathPoint p{coordinate(2 * i), coordinate(2 * i + 1)};
    if (relative) {
      p.x += base.x;
      p.y += base.y;
    }
    out->push_back(p);
    // Each line point becomes the base for the next one, but a Bezier point does so only at every
    // third point, the curve's end. So all three points of a curve count from its start: from
    // (10,10), relative (1,0),(2,0),(3,0) give (11,10),(12,10),(13,10), and the next curve counts
    // from (13,10).
    if (!bezier || i % 3 == 2) {
      base = p;
    }
  }
  return true;
}

bool ParseHpgl(const std::string& run, std::vector<HpglCommand>* out, std::string* error) {
  out->clear();
  size_t i = 0;
  // A mnemonic needs two characters, but a lone trailing ';' is still consumed by the skip below.
  while (i + 1 < run.size() || (i < run.size() && run[i] == ';')) {
    if (run[i] == ';' || run[i] == ' ') {
      ++i;
      continue;
    }
    HpglCommand c;
    // The next two characters are taken as the mnemonic whatever they are, and everything up to
    // the next letter is its parameters.
    c.name = run.substr(i, 2);
    i += 2;
    std::string number;
    // Ends the current number. Empty text adds no parameter, so "PC,," gives none, and strtod must
    // consume the whole text.
    auto take = [&]() {
      if (number.empty()) {
        return true;
      }
      char* end = nullptr;
      const double v = std::strtod(number.c_str(), &end);
      if (end == nullptr || *end != '\0') {
        *error = c.name + " has the parameter \"" + number + "\"";
        return false;
      }
      c.params.push_back(v);
      number.clear();
      return true;
    };
    while (i < run.size() && !std::isalpha(static_cast<unsigned char>(run[i]))) {
      const char ch = run[i++];
      // Commas separate numbers, ';' also ends the command, and spaces are dropped, so "PC8, 10
      // ,20;" gives 8, 10 and 20.
      if (ch == ',' || ch == ';') {
        if (!take()) {
          return false;
        }
        if (ch == ';') {
          break;
        }
      } else if (ch != ' ') {
        number += ch;
      }
    }
    if (!take()) {
      return false;
    }
    out->push_back(std::move(c));
  }
  return true;
}

std::string CheckHpgl(const std::string& run) {
  std::vector<HpglCommand> commands;
  std::string error;
  if (!ParseHpgl(run, &commands, &error)) {
    return "HP-GL/2: " + error;
  }
  auto inRange = [](const HpglCommand& c, size_t from, double lo, double hi) {
    for (size_t k = from; k < c.params.size(); ++k) {
      if (!(c.params[k] >= lo && c.params[k] <= hi)) {
        return false;
      }
    }
    return true;
  };
  for (const HpglCommand& c : commands) {
    const size_t n = c.params.size();
    bool ok = true;
    if (c.name == "PC") {
      ok = n == 4 && inRange(c, 0, 0, 255);
    } else if (c.name == "PW") {
      ok = n == 2 && c.params[0] >= 0 && inRange(c, 1, 0, 255);
    } else if (c.name == "SP") {
      ok = n <= 1 && inRange(c, 0, 0, 255);
    } else if (c.name == "FT") {
      // FT without parameters means type 1. Types 3 and 4 need exactly three parameters, 10 and
      // 130 need two with the second in 0..100, and 11 needs exactly two.
      const int type = n == 0 ? 1 : static_cast<int>(c.params[0]);
      ok = n == 0 || type == 1 || type == 2 || ((type == 3 || type == 4) && n == 3) ||
           ((type == 10 || type == 130) && n == 2 && inRange(c, 1, 0, 100)) ||
           (type == 11 && n == 2);
    } else if (c.name == "SV") {
      ok = n == 0 || (n == 2 && (c.params[0] == 1 || c.params[0] == 130) && inRange(c, 1, 0, 100));
    } else if (c.name == "RF") {
      // Index, width, height, then width times height pen numbers: "RF8,2,2,1,0,0,1" has 7
      // parameters, and 7 - 3 = 2 x 2.
      ok = n >= 3 && c.params[1] >= 1 && c.params[2] >= 1 &&
           static_cast<double>(n - 3) == c.params[1] * c.params[2] && inRange(c, 3, 0, 255);
    } else if (c.name == "PP" || c.name == "FP") {
      ok = n == 0 || (n == 1 && (c.params[0] == 0 || c.params[0] == 1));
    }
    if (!ok) {
      return "HP-GL/2 " + c.name + " with " + Str(static_cast<long long>(n)) +
             " parameters out of its form";
    }
  }
  return {};
}

// Clears the path and pattern-building flags. patterns_ keeps only entries marked persistent, so
// page-scoped patterns can no longer be selected. The colour space and palette size carry over.
void VectorChecker::BeginPage() {
  pathStarted_ = hasPath_ = hasPoint_ = subPathOpen_ = false;
  patternOpen_ = false;
  for (auto it = patterns_.begin(); it != patterns_.end();) {
    it = it->second ? std::next(it) : patterns_.erase(it);
  }
}

std::string VectorChecker::Check(const Operator& op) {
  // While a raster pattern is being defined, only its blocks and its end are allowed, so even a
  // second BeginRastPattern is reported.
  if (patternOpen_ && op.code != kReadRastPattern && op.code != kEndRastPattern) {
    return OpName(op.code) + " inside the raster pattern " + Str(pattern_.id);
  }
  switch (op.code) {
    case kNewPath:
    case kSetCursor:
    case kLinePath:
    case kLineRelPath:
    case kBezierPath:
    case kBezierRelPath:
    case kCloseSubPath:
    case kRectanglePath:
    case kEllipsePath:
    case kPaintPath:
    case kSetClipReplace:
    case kSetClipIntersect:
      return PathOperator(op);
    case kBeginRastPattern:
    case kReadRastPattern:
    case kEndRastPattern:
      return Pattern(op);
    case kSetBrushSource:
    case kSetPenSource:
      return SelectPattern(op);
    case kSetColorSpace: {
      // Without a ColorSpace attribute 2 is assumed; every value other than 1 takes three bytes
      // per palette entry.
      colorSpace_ = IntOf(op, kColorSpace, 2);
      const Attribute* p = op.find(kPaletteData);
      const int perEntry = colorSpace_ == 1 ? 1 : 3;
      // Entries are counted rounding down and are stored even when a partial entry is reported
      // below: 10 RGB bytes give 3.
      paletteEntries_ = p ? static_cast<int>(p->value.count()) / perEntry : 0;
      if (p && p->value.count() % perEntry != 0) {
        return "PaletteData of " + Str(static_cast<long long>(p->value.count())) +
               " bytes is not whole " + (perEntry == 1 ? "grey" : "RGB") + " entries";
      }
      return {};
    }
    case kRectangle: {
      const Attribute* b = op.find(kBoundingBox);
      // BoundingBox is read as left, top, right, bottom; equal edges pass.
      if (b &&
          (b->value.number(2) < b->value.number(0) || b->value.number(3) < b->value.number(1))) {
        return "Rectangle with its right or bottom before its left or top";
      }
      return {};
    }
    default:
      return {};
  }
}

std::string VectorChecker::PathOperator(const Operator& op) {
  switch (op.code) {
    // Clears the shape but not the current point, so a LinePath right after NewPath still passes.
    case kNewPath:
      pathStarted_ = true;
      hasPath_ = subPathOpen_ = false;
      return {};
    case kSetCursor:
      if (const Attribute* p = op.find(kPoint)) {
        point_ = {p->value.number(0), p->value.number(1)};
      }
      // The point counts as current even without a Point attribute, in which case the previous
      // coordinates stay.
      hasPoint_ = true;
      subPathOpen_ = false;
      return {};
    case kLinePath:
    case kLineRelPath:
    case kBezierPath:
    case kBezierRelPath: {
      if (!hasPoint_) {
        return OpName(op.code) + " without a current point (SetCursor)";
      }
      std::vector<PathPoint> points;
      std::string error;
      if (!DecodePathPoints(op, op.data, point_, &points, &error)) {
        return error;
      }
      // The last decoded point, already absolute, is the start for the next path operator; zero
      // points leave the state unchanged.
      if (!points.empty()) {
        point_ = points.back();
        hasPath_ = subPathOpen_ = true;
      }
      return {};
    }
    case kCloseSubPath:
      if (!subPathOpen_) {
        return "CloseSubPath without a sub-path";
      }
      subPathOpen_ = false;
      return {};
    case kRectanglePath:
    case kEllipsePath: {
      const Attribute* b = op.find(kBoundingBox);
      if (b &&
          (b->value.number(2) < b->value.number(0) || b->value.number(3) < b->value.number(1))) {
        return OpName(op.code) + " with its right or bottom before its left or top";
      }
      // A rectangle or ellipse leaves the current point alone and no sub-path open, so a
      // CloseSubPath after it is a fault.
      hasPath_ = true;
      subPathOpen_ = false;
      return {};
    }
    // Painting does not clear the path, so a second PaintPath without NewPath passes.
    case kPaintPath:
      if (!hasPath_) {
        return "PaintPath without a path";
      }
      return {};
    default:  // SetClipReplace, SetClipIntersect
      if (!hasPath_) {
        return OpName(op.code) + " without a path";
      }
      return {};
  }
}

std::string VectorChecker::Pattern(const Operator& op) {
  switch (op.code) {
    case kBeginRastPattern: {
      PatternBuild b;
      b.id = IntOf(op, kPatternDefineID);
      b.width = IntOf(op, kSourceWidth);
      b.height = IntOf(op, kSourceHeight);
      b.persistent = IntOf(op, kPatternPersistence) != 0;
      const int mapping = IntOf(op, kColorMapping);
      const int depth = IntOf(op, kColorDepth);
      // Indexed patterns take 1, 4 or 8 bits from ColorDepth 0, 1 or any other value. Direct ones
      // take 8 bits per component: 8 for colour space 1, 24 otherwise.
      b.bitsPerPixel = mapping == 1 ? (depth == 0   ? 1
                                       : depth == 1 ? 4
                                                    : 8)
                                    : 8 * (colorSpace_ == 1 ? 1 : 3);
      // The pattern opens even when the palette fault is returned, so its blocks are still checked
      // and EndRastPattern still closes it.
      pattern_ = b;
      patternOpen_ = true;
      if (mapping == 1 && paletteEntries_ == 0) {
        return "indexed raster pattern " + Str(b.id) + " without a palette";
      }
      return {};
    }
    case kReadRastPattern: {
      if (!patternOpen_) {
        return "ReadRastPattern outside a raster pattern";
      }
      const int start = IntOf(op, kStartLine);
      const int rows = IntOf(op, kBlockHeight);
      // Blocks must cover the rows from 0 upward without gaps or overlaps; a misplaced block is
      // reported and does not advance nextLine.
      if (start != pattern_.nextLine) {
        return "raster pattern block starts at row " + Str(start) + ", row " +
               Str(pattern_.nextLine) + " is next";
      }
      if (rows <= 0 || start + rows > pattern_.height) {
        return "raster pattern block rows " + Str(start) + ".." + Str(start + rows - 1) +
               " outside the pattern's " + Str(pattern_.height);
      }
      // Only uncompressed blocks are measured. Each row is padded to 32 bits, so width 10 at 4
      // bits per pixel takes 4 bytes a row.
      if (IntOf(op, kCompressMode) == 0) {
        const size_t rowBytes =
            (static_cast<size_t>(pattern_.width) * pattern_.bitsPerPixel + 31) / 32 * 4;
        if (op.data.size() != rowBytes * static_cast<size_t>(rows)) {
          return "raster pattern block of " + Str(static_cast<long long>(op.data.size())) +
                 " bytes, " + Str(rows) + " rows need " +
                 Str(static_cast<long long>(rowBytes * static_cast<size_t>(rows)));
        }
      }
      pattern_.nextLine = start + rows;
      return {};
    }
    default:  // EndRastPattern
      if (!patternOpen_) {
        return "EndRastPattern without BeginRastPattern";
      }
      patternOpen_ = false;
      // The id is recorded before the row check, so a pattern that ended short can still be
      // selected.
      patterns_[pattern_.id] = pattern_.persistent;
      if (pattern_.nextLine != pattern_.height) {
        return "raster pattern " + Str(pattern_.id) + " ends after " + Str(pattern_.nextLine) +
               " of its " + Str(pattern_.height) + " rows";
      }
      return {};
  }
}

std::string VectorChecker::SelectPattern(const Operator& op) {
  const Attribute* id = op.find(kPatternSelectID);
  if (!id) {
    return {};
  }
  // Looks the id up among the patterns ended on this page and the persistent ones BeginPage kept.
  const int n = static_cast<int>(id->value.number());
  if (!patterns_.count(n)) {
    return OpName(op.code) + " selects pattern " + Str(n) + ", which is not defined";
  }
  return {};
}

}  // namespace xlinspect
