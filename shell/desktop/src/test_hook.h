#pragma once

#include <memory>

namespace velmora_desktop {

class App;

// The end-to-end tests' local socket; a stand-in that does nothing unless the build has it.
class TestHook {
 public:
  static std::unique_ptr<TestHook> start(App& app);
  virtual ~TestHook() = default;
};

}  // namespace velmora_desktop
