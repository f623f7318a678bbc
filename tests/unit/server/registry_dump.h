// A dump of a whole registry tree, read through the Registry interface, for before-and-after
// comparisons in the registration tests.
#pragma once

#include <string>

#include "platform/registry.h"

namespace fx::server::testing {

// Every key and value below `root`, one line each, in enumeration order: "ROOT\path" and
// "ROOT\path : name = type:data" (string values as text, others in hex).
std::string DumpTree(platform::Registry& registry, platform::RegKey root);

}  // namespace fx::server::testing
