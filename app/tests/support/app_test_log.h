// The test process's log file: opened once under a private data folder of this process (CTest
// runs cases of one binary as parallel processes), removed when the process ends. LogTail
// reads the lines logged since it was made.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "startup/log.h"

namespace velmora::testing {

inline const std::filesystem::path& test_log_path() {
  static const std::filesystem::path path = [] {
    auto data =
        std::filesystem::temp_directory_path() / ("velmora_app_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    static const std::filesystem::path removed = data;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed, ec);
    });
    auto opened = open_log_file();
    return opened.value_or(std::filesystem::path());
  }();
  return path;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The messages (without the time prefix) logged after construction.
class LogTail {
 public:
  LogTail() : start_(read_file(test_log_path()).size()) {}

  std::vector<std::string> messages() const {
    std::istringstream lines(read_file(test_log_path()).substr(start_));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(lines, line)) {
      size_t close = line.find("] ");
      bool stamped = !line.empty() && line[0] == '[' && close != std::string::npos && close > 1 &&
                     line.find_first_not_of("0123456789", 1) == close;
      if (stamped) {
        out.push_back(line.substr(close + 2));
      } else if (!out.empty()) {
        out.back() += "\n" + line;  // a message of several lines
      }
    }
    return out;
  }

  // Waits (real time) until a message starting with `prefix` was logged.
  bool wait_for(const std::string& prefix,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& m : messages()) {
        if (m.rfind(prefix, 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  size_t count_starting(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& m : messages()) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  size_t start_;
};

}  // namespace velmora::testing
