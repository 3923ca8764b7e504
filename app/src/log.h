// The program's log: "[<unix seconds>] <message>\n" to standard error, then appended to
// velmora-ocr.log under its lock. Callable from any thread; never fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Writes one log line (standard error first, then the log file when one is open).
void log_line(std::string_view message);

// The line as written: "[" seconds "] " message "\n"; 0 seconds before 1970.
std::string format_log_line(std::chrono::system_clock::time_point now, std::string_view message);

// The log folder: <data folder>/Velmora OCR/logs (the data folder per the platform rules).
std::filesystem::path log_folder();

// Opens the log file once at start-up; later calls do nothing. Answers the file's path, or
// the text written to standard error on failure (already written).
std::optional<std::filesystem::path> open_log_file();
}  // namespace velmora
