// Device-surface drawing operators read from the format: the points a path
// operator carries, and the order and state rules a device-surface page
// follows (a path exists before it is painted or clipped to, a sub-path has a
// current point, patterns are defined before they are selected, raster
// pattern blocks arrive in order and complete). Written from the stream
// format; it shares nothing with the encoder.
#pragma once

#include "job_stream.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace xlinspect {

struct PathPoint {
  double x = 0;
  double y = 0;
};

// The points of LinePath, LineRelPath, BezierPath or BezierRelPath, made
// absolute. PointType 0..3 is ubyte, sbyte, uint16, sint16 per coordinate.
// LineRelPath points are relative to the point before; the three points of
// each BezierRelPath curve are relative to the curve's start point. Fails
// (with `error`) when the data does not hold the points or a curve lacks
// points.
bool DecodePathPoints(const Operator& op,
                      Bytes data,
                      PathPoint start,
                      std::vector<PathPoint>* out,
                      std::string* error);

// One HP-GL/2 command of a run: its two-letter mnemonic and its numbers.
struct HpglCommand {
  std::string name;
  std::vector<double> params;
};

// Splits a run of HP-GL/2 commands ("SP1FT", "RF8,2,2,1,0,0,1", "PC8,10,20,30;").
// Fails (with `error`) on a number that does not read.
bool ParseHpgl(const std::string& run, std::vector<HpglCommand>* out, std::string* error);

// The fault of a run of the fill and pen commands, or "": known commands,
// their parameter counts and ranges (pens 0..255, colour components
// 0..255), a user raster fill with its width x height pen numbers.
std::string CheckHpgl(const std::string& run);

// Follows the path, clip and pattern state of one page.
class VectorChecker {
 public:
  // A fresh page: no path, no cursor, no patterns of the page.
  void BeginPage();
  // The fault of `op` against the state, or "" when it follows the rules.
  std::string Check(const Operator& op);

 private:
  struct PatternBuild {
    int id = 0;
    int width = 0, height = 0;
    int bitsPerPixel = 0;
    int nextLine = 0;
    bool persistent = false;
  };
  std::string PathOperator(const Operator& op);
  std::string Pattern(const Operator& op);
  std::string SelectPattern(const Operator& op);

  bool pathStarted_ = false;  // NewPath since the last paint or page start
  bool hasPath_ = false;      // the current path holds a shape
  bool hasPoint_ = false;     // a current point exists
  bool subPathOpen_ = false;  // a sub-path with at least one segment
  PathPoint point_;
  int colorSpace_ = 2;
  int paletteEntries_ = 0;
  bool patternOpen_ = false;
  PatternBuild pattern_;
  std::map<int, bool> patterns_;  // defined pattern ids, persistent or not
};

}  // namespace xlinspect
