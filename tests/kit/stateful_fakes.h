#pragma once
// Stateful provider fakes that qv-fake-providers can install by name (`--with NAME[=ARG]`), so the
// end-to-end journeys of the real window meet the same fakes as the native tests. Test support only.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/kit/fake_server.h"

namespace qv::testkit {

// Installs one fake's handlers on `server`. `arg` is the text after "=" (empty when absent);
// `state_dir` is a private folder the fake may use for files it serves or records.
using StatefulFakeInstaller =
    std::function<void(FakeProviderServer& server, const std::string& arg, const std::filesystem::path& state_dir)>;

// Every fake by name. Each provider's fake adds its one entry in stateful_fakes.cpp.
const std::map<std::string, StatefulFakeInstaller>& stateful_fakes();

}  // namespace qv::testkit
