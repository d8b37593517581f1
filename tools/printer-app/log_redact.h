// The log of the Printer Application passes through here before it reaches
// its file: a line that carries a secure-print PIN (PAPPL writes every request
// attribute at the debug level) keeps the attribute's name and loses its value.
#pragma once

#include <string>
#include <string_view>
#include <thread>

namespace printer_app {

// The line with the value of any secret attribute in it replaced by "(hidden)".
std::string RedactLogLine(std::string_view line);

// Takes over standard error: what is written there is redacted line by line
// and written to `logFile` ("" or "-": the original standard error). Stop()
// hands standard error back after the last line.
class LogRedactor {
 public:
  bool Start(const std::string& logFile, std::string* error);
  void Stop();
  ~LogRedactor() { Stop(); }

 private:
  void Run(int in, int out);
  std::thread thread_;
  int savedStderr_ = -1;
};

}  // namespace printer_app
