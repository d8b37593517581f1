/*
 * Checks that the PIN and the job password lose their values, with and without a trailing newline.
 * The xeo-secure-print hold line does not contain the longer PIN name, so it passes unchanged.
 */
#include "log_redact.h"

#include <gtest/gtest.h>

namespace printer_app {
namespace {

TEST(RedactLogLine, HidesTheValuesOfSecretAttributesOnly) {
  EXPECT_EQ(
      RedactLogLine("D [Client 3] Print-Job request:   xeo-secure-print-pin octetString 1234\n"),
      "D [Client 3] Print-Job request:   xeo-secure-print-pin (hidden)\n");
  EXPECT_EQ(RedactLogLine("D Print-Job request:   job-password textWithoutLanguage 0042"),
            "D Print-Job request:   job-password (hidden)");
  const std::string plain = "D Print-Job request:   xeo-secure-print keyword private\n";
  EXPECT_EQ(RedactLogLine(plain), plain);
}

}  // namespace
}  // namespace printer_app
