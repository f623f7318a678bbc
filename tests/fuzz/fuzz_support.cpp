/*
 * Prints the message, with any detail after a colon, to stderr and then aborts.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

namespace fx::fuzz {

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fx::fuzz
