// The platform shell of a build without the desktop shell: it cannot be built, so run()
// answers the reason and the program takes its "no shell" road. No page is compiled in.
#include "velmora_shell/shell.h"

namespace velmora_shell {
namespace {

class NoShell : public Shell {
 public:
  Status run(ShellBuilder, AppContext) override {
    return Status::failure("this build has no desktop shell (GTK and WebKitGTK were not built in)");
  }
};

class NoPages : public PageAssets {
 public:
  std::optional<std::string> lookup(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> keys() const override { return {}; }
};

}  // namespace

std::unique_ptr<Shell> make_platform_shell() {
  return std::make_unique<NoShell>();
}

std::shared_ptr<const PageAssets> compiled_page_assets() {
  return std::make_shared<NoPages>();
}

}  // namespace velmora_shell
