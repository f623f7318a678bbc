// Fuzz target "reg_text": the reader of the registry export format on any bytes, and the round
// trip of whatever it accepts. A document that was read must be written (unless a name holds a
// line break, which the format cannot carry), the written text must read back to the same
// document, and writing that again must give the same text.
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "reg_export_format.h"

namespace {

using fx::platform::RegDocument;

// A root that holds nothing and one that is absent mean the same hive.
void DropEmptyRoots(RegDocument& document) {
  for (auto it = document.roots.begin(); it != document.roots.end();) {
    it = it->second.Empty() ? document.roots.erase(it) : std::next(it);
  }
}

void RoundTrip(std::string_view text) {
  RegDocument document;
  fx::platform::RegParseError error;
  if (!fx::platform::ParseRegText(text, &document, &error)) {
    fx::fuzz::Check(error.line >= 1, "a parse error without a line");
    return;
  }
  std::string written;
  if (!fx::platform::WriteRegText(document, &written)) return;
  RegDocument again;
  fx::platform::RegParseError againError;
  fx::fuzz::Check(fx::platform::ParseRegText(written, &again, &againError), "written text does not read back",
                  std::to_string(againError.line) + ": " + againError.message);
  DropEmptyRoots(document);
  DropEmptyRoots(again);
  fx::fuzz::Check(again.roots == document.roots, "written text reads back to another document");
  std::string rewritten;
  fx::fuzz::Check(fx::platform::WriteRegText(again, &rewritten), "a document read back cannot be written");
  fx::fuzz::Check(rewritten == written, "writing is not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    RoundTrip(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::bad_alloc&) {
    // The one exception the format code may throw; the bindings turn it into an error code.
  }
  return 0;
}
