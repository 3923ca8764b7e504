#include "startup/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "common/os_error.h"
#include "velmora_shell/preview_folder.h"
#include "velmora_shell/unique_fd.h"
#include "velmora_shell/user_folders.h"

namespace velmora {

namespace {

std::once_flag open_once;
std::optional<std::filesystem::path> opened_path;
LogFileSlot* process_log_file = nullptr;  // set at most once, before other threads exist

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(size_t(n));
  }
}

std::string error_text(const std::error_code& ec) {
  return os_error_text(ec.value());
}

std::filesystem::path without_trailing_separator(std::filesystem::path p) {
  p = p.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

std::filesystem::path temporary_folder() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp;
}

}  // namespace

void write_stderr(std::string_view text) {
  write_all(STDERR_FILENO, text);
}

void write_stdout(std::string_view line) {
  // One call holds the stream's lock for the whole line.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string format_log_line(std::chrono::system_clock::time_point now, std::string_view message) {
  auto since = now.time_since_epoch();
  long long seconds = 0;
  if (since.count() > 0) seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  std::string line = "[" + std::to_string(seconds) + "] ";
  line.append(message);
  line.push_back('\n');
  return line;
}

void append_to_log(LogFileSlot& slot, std::string_view line) {
  auto guard = slot.lock();
  if (!guard) return;
  write_all(**guard, line);
}

LogFileSlot* log_file() {
  return process_log_file;
}

void log_line(std::string_view message) {
  std::string line = format_log_line(std::chrono::system_clock::now(), message);
  write_stderr(line);
  if (LogFileSlot* slot = log_file()) append_to_log(*slot, line);
}

std::filesystem::path log_folder_from(const char* xdg_data_home, const char* home,
                                      const std::filesystem::path& temp) {
  std::filesystem::path data = velmora_shell::data_folder_from(xdg_data_home, home);
  if (data.empty()) data = temp;
  return data / "Velmora OCR" / "logs";
}

std::filesystem::path log_folder() {
  const std::string home = velmora_shell::home_folder();
  return log_folder_from(std::getenv("XDG_DATA_HOME"), home.c_str(), temporary_folder());
}

OpenedLog open_log_in(const std::filesystem::path& folder, const std::filesystem::path& base) {
  OpenedLog opened;
  // The base (the data folder, or the temporary folder that other users share) is not ours: it
  // is made when missing but left as it is. Each of our folders below it is made and checked as
  // the preview folder is, so that the log is this user's alone and no planted link leads it
  // elsewhere.
  const std::filesystem::path top = without_trailing_separator(base);
  const std::filesystem::path below = without_trailing_separator(folder).lexically_relative(top);
  if (below.empty() || *below.begin() == ".." || *below.begin() == ".") {
    opened.failure = "Unable to create log directory " + folder.string() + ": it is not below " +
                     top.string() + "\n";
    return opened;
  }
  std::error_code ec;
  std::filesystem::create_directories(top, ec);
  if (ec) {
    opened.failure =
        "Unable to create log directory " + folder.string() + ": " + error_text(ec) + "\n";
    return opened;
  }
  std::filesystem::path p = top;
  for (const auto& part : below) {
    p /= part;
    if (auto problem = velmora_shell::make_private_folder(p.string(), false)) {
      opened.failure = "Unable to create log directory " + folder.string() + ": " + p.string() +
                       ": " + *problem + "\n";
      return opened;
    }
  }
  const std::filesystem::path file = folder / "velmora-ocr.log";
  velmora_shell::UniqueFd fd(
      ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // A file left by an earlier run with a wider mode is narrowed.
  if (fd.valid() && ::fchmod(fd.get(), 0600) != 0) fd.reset();
  if (!fd.valid()) {
    opened.failure =
        "Unable to open log file " + file.string() + ": " + last_os_error_text() + "\n";
    return opened;
  }
  opened.fd = std::move(fd);
  return opened;
}

std::optional<std::filesystem::path> open_log_file() {
  std::call_once(open_once, [] {
    const std::filesystem::path folder = log_folder();
    // The folder that holds "Velmora OCR/logs".
    OpenedLog opened = open_log_in(folder, folder.parent_path().parent_path());
    if (!opened.fd.valid()) {
      write_stderr(opened.failure);
      return;
    }
    // Lives until the process ends: lines are logged from detached threads up to the end.
    process_log_file = new LogFileSlot(opened.fd.release());
    opened_path = folder / "velmora-ocr.log";
  });
  return opened_path;
}

}  // namespace velmora
