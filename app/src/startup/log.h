// The program's log: "[<unix seconds>] <message>\n" to standard error, then appended to
// velmora-ocr.log under its lock. Callable from any thread; never fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/poison_mutex.h"
#include "velmora_shell/unique_fd.h"

namespace velmora {

// Writes `text` whole to standard error (no time prefix); failures are ignored.
void write_stderr(std::string_view text);

// Writes `line` (with its line feed) to standard output in one call and flushes it, so that
// the lines of several threads never run into each other; failures are ignored.
void write_stdout(std::string_view line);

// Writes one log line (standard error first, then the log file when one is open).
void log_line(std::string_view message);

// The line as written: "[" seconds "] " message "\n"; 0 seconds before 1970.
std::string format_log_line(std::chrono::system_clock::time_point now, std::string_view message);

// The log folder: <data folder>/Velmora OCR/logs (the data folder per the platform rules).
std::filesystem::path log_folder();

// Opens the log file once at start-up; later calls do nothing. Answers the file's path, or
// the text written to standard error on failure (already written).
std::optional<std::filesystem::path> open_log_file();

// The log folder from the platform's values: XDG_DATA_HOME when it is an absolute path, else
// HOME + "/.local/share" when HOME is absolute, else the temporary folder (empty or relative
// values are ignored); then "Velmora OCR/logs".
std::filesystem::path log_folder_from(const char* xdg_data_home, const char* home,
                                      const std::filesystem::path& temp);

// Opens (creating) velmora-ocr.log in `folder` for appending. `base`, the folder under which
// `folder` lies (the data folder, or the shared temporary folder), is made when missing and
// left as it is; every folder below it is made and checked as a private folder (mode 0700,
// this user's, not a symbolic link; a wider mode is narrowed), and the file is made (or
// narrowed to) 0600 and opened without following a link. Answers the descriptor, or the line
// for standard error ("Unable to create log directory …" or "Unable to open log file …", with
// its line feed).
struct OpenedLog {
  velmora_shell::UniqueFd fd;
  std::string failure;
};
OpenedLog open_log_in(const std::filesystem::path& folder, const std::filesystem::path& base);

// An open log file (its descriptor) behind the lock that remembers a failed holder.
using LogFileSlot = PoisonMutex<int>;

// Appends the whole line to the slot's file: an interrupted write is repeated, any other error
// or a write that takes no bytes drops the rest of the line. Nothing when the lock is marked.
void append_to_log(LogFileSlot& slot, std::string_view line);

// The process's log file; nothing until open_log_file succeeded.
LogFileSlot* log_file();
}  // namespace velmora
