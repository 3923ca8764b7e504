// Runs a check in a fresh process: the test binary re-executes itself for that one test, so
// process-wide state (the loaded runtime library, run-once guards, environment variables)
// starts clean and changes made there do not leak into other tests.
//
//   in_fresh_process([] { std::string failures; ...; return failures; });   // "" means passed
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vorn_ocr_core::testing {

template <class Body>
void in_fresh_process(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failures = body();
        if (!failures.empty()) std::fprintf(stderr, "%s\n", failures.c_str());
        std::fflush(stderr);
        // _Exit: skip static destructors, the check is complete.
        std::_Exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Appends a failure line when `ok` is false.
inline void check(std::string& failures, bool ok, const std::string& what) {
  if (!ok) failures += what + "\n";
}

}  // namespace vorn_ocr_core::testing
