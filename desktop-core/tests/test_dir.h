#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#include <filesystem>
#include <string>

#include "apps/desktop/core/crypto.h"

namespace qv::library::testing {

class TestDir {
 public:
  TestDir() {
    auto id = qv::random_uuid_v4();
    path_ = std::filesystem::temp_directory_path() / ("qv-library-" + (id ? *id : std::string("x")));
    std::filesystem::create_directories(path_);
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::library::testing
