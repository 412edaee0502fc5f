// quorvane-studio: the studio's window.
//   quorvane-studio [--automation]
// --automation lets a WebDriver session control the window (the end-to-end tests); off otherwise.
#include <cstdio>
#include <string_view>

#include "apps/desktop/shell/startup.h"

int main(int argc, char** argv) {
  qv::shell::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else {
      std::fprintf(stderr, "usage: quorvane-studio [--automation]\n");
      return 2;
    }
  }
  qv::shell::run(options);
}
