/*
 * Builds the name-to-installer table that stateful_fakes returns; it is created once on first call
 * and shared by every later caller.
 */
#include "tests/kit/stateful_fakes.h"

#include "tests/kit/fake_openai_responses.h"
#include "tests/kit/fake_openai_speech.h"
#include "tests/kit/fake_openai_images.h"
#include "tests/kit/fake_runware.h"
#include "tests/kit/fake_google.h"
#include "tests/kit/fake_runpod.h"

namespace qv::testkit {

const std::map<std::string, StatefulFakeInstaller>& stateful_fakes() {
  // The openai-responses installer takes no state folder, so a lambda adapts it to the
  // three-argument installer type and ignores that path.
  static const std::map<std::string, StatefulFakeInstaller> fakes = {
      // One line per provider fake: {"name", install_function},
      {"openai-responses", [](FakeProviderServer& s, const std::string& arg, const std::filesystem::path&) { install_fake_openai_responses(s, arg); }},
      {"openai-speech", install_fake_openai_speech},
      {"openai-images", install_openai_images_fake},
      {"runware", install_runware_fake},
      {"google", install_fake_google},
      {"runpod", install_fake_runpod},
  };
  return fakes;
}

}  // namespace qv::testkit
