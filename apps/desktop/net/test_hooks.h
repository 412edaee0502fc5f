#pragma once
// Test seams for the network layer, compiled only into developer and test builds. A release
// build reads no environment variable here and these return nothing.
#include <optional>
#include <string>
#include <vector>

namespace qv::net {

struct TestHooks {
  std::vector<std::string> connect_to;  // libcurl connect-to entries ("HOST:PORT:ADDR:PORT")
  std::optional<std::string> extra_ca_file;
};

// Read once, at first use.
const TestHooks& test_hooks();

#ifdef QUORVANE_TEST_HOOKS
// Reads the variables again (tests that change them within one process).
void reload_test_hooks();
#endif

}  // namespace qv::net
