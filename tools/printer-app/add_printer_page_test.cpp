/*
 * Table-driven test of NetworkDeviceUri: each case gives a host and a port and the expected URI,
 * or "" when the input must be refused. The rows cover IPv4, names, bracketed IPv6, paths,
 * embedded ports, bad dots and hyphens, and out-of-range or non-numeric ports.
 */
#include "add_printer_page.h"

#include <gtest/gtest.h>

namespace printer_app {
namespace {

TEST(NetworkDeviceUri, TakesAHostAndPortAndNothingElse) {
  const struct {
    const char* host;
    const char* port;
    const char* uri;  // "" when refused
  } cases[] = {
      {"192.168.1.40", "", "socket://192.168.1.40:9100"},
      {"printer-2.office.example", "9101", "socket://printer-2.office.example:9101"},
      {"[fe80::1]", "9100", "socket://[fe80::1]:9100"},
      {"", "9100", ""},
      {"host/../../etc", "", ""},
      {"host:9100", "", ""},
      {"-host", "", ""},
      {"host.", "", ""},
      {"a..b", "", ""},
      {"user@host", "", ""},
      {"host name", "", ""},
      {"[fe80::1]/x]", "", ""},
      {"host", "0", ""},
      {"host", "65536", ""},
      {"host", "91o0", ""},
      {"host", "-1", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(NetworkDeviceUri(c.host, c.port, &error), c.uri) << c.host << " " << c.port;
    // The error must be set exactly when the input is refused, that is, when the expected URI is
    // empty.
    EXPECT_EQ(error.empty(), *c.uri != '\0') << c.host << " " << c.port;
  }
}

}  // namespace
}  // namespace printer_app
