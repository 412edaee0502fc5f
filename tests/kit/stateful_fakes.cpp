#include "tests/kit/stateful_fakes.h"

#include "tests/kit/fake_runpod.h"

namespace qv::testkit {

const std::map<std::string, StatefulFakeInstaller>& stateful_fakes() {
  static const std::map<std::string, StatefulFakeInstaller> fakes = {
      // One line per provider fake: {"name", install_function},
      {"runpod", install_fake_runpod},
  };
  return fakes;
}

}  // namespace qv::testkit
