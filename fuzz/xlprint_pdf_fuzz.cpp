// Fuzz target: the PDF front door of xlprint, as a document is loaded: opened,
// its pages counted and measured. Every page of an opened document has a
// positive size; none past the count has one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_machine.h"
#include "tools/xlprint/pdf_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::TempFile(".pdf").string();
  fuzz::WriteInput(path, data, size);
  std::string error;
  auto pdf = xlprint::PdfSource::Open(path, &error);
  if (!pdf) {
    return 0;
  }
  const int pages = pdf->PageCount();
  if (pages <= 0) {
    __builtin_trap();  // Open refuses a document without pages
  }
  for (int page = 0; page < pages && page < 64; ++page) {
    double w = 0, h = 0;
    if (pdf->PageSize(page, &w, &h) && !(w > 0 && h > 0)) {
      __builtin_trap();
    }
  }
  double w = 0, h = 0;
  if (pdf->PageSize(pages, &w, &h)) {
    __builtin_trap();
  }
  return 0;
}
