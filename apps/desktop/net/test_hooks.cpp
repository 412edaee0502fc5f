#include "apps/desktop/net/test_hooks.h"

#include <cstdlib>
#include <sstream>

namespace qv::net {

namespace {
TestHooks read_hooks() {
    TestHooks h;
#ifdef QUORVANE_TEST_HOOKS
    if (const char* list = std::getenv("QUORVANE_TEST_CONNECT_TO"); list != nullptr) {
      std::string entry;
      std::istringstream in(list);
      while (std::getline(in, entry, ',')) {
        if (!entry.empty()) h.connect_to.push_back(entry);
      }
    }
    if (const char* ca = std::getenv("QUORVANE_TEST_CA_FILE"); ca != nullptr && ca[0] != '\0') h.extra_ca_file = ca;
#endif
    return h;
}

TestHooks& hooks_storage() {
  static TestHooks hooks = read_hooks();
  return hooks;
}
}  // namespace

const TestHooks& test_hooks() { return hooks_storage(); }

#ifdef QUORVANE_TEST_HOOKS
void reload_test_hooks() { hooks_storage() = read_hooks(); }
#endif

}  // namespace qv::net
