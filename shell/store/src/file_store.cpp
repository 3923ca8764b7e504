// The store's fallback: one JSON object of texts in <folder>/session.json. Every change runs
// under an exclusive lock on <folder>/session.lock (threads and processes alike) and writes a
// whole new file that is renamed over the old one, so a reader never sees half a file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "file_entries.h"
#include "velmora_shell/os_error.h"
#include "velmora_shell/secret_store.h"
#include "velmora_shell/unique_fd.h"
#include "velmora_shell/user_folders.h"

namespace velmora_shell::store {

namespace {

constexpr const char* kFileName = "session.json";
constexpr const char* kTempName = "session.json.tmp";
constexpr const char* kLockName = "session.lock";

using Entries = std::map<std::string, std::string>;

// Holds only the folder path: each read or change opens the folder, takes the lock and then reads
// the file anew, so changes made by other processes are seen. The lock descriptor must stay alive
// until the file work is done, since closing it gives up the lock.
class FileStore final : public SecretStore {
 public:
  explicit FileStore(std::string folder) : folder_(std::move(folder)) {}

  std::string_view backend() const override { return "file"; }

  Expected<std::optional<std::string>> get(const std::string& key) override {
    using Answer = Expected<std::optional<std::string>>;
    Expected<UniqueFd> dir = open_folder();
    if (!dir) return Answer::failure(dir.error());
    Expected<UniqueFd> lock = take_lock(dir.value());
    if (!lock) return Answer::failure(lock.error());
    Expected<Entries> entries = read_entries(dir.value());
    if (!entries) return Answer::failure(entries.error());
    auto it = entries->find(key);
    // A missing key is a success that holds nothing, which callers can tell from a failed read.
    if (it == entries->end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Status set(const std::string& key, const std::string& value) override {
    return change([&](Entries& entries) { entries[key] = value; });
  }

  Status remove(const std::string& key) override {
    return change([&](Entries& entries) { entries.erase(key); });
  }

  Status update(const std::vector<StoreChange>& changes) override {
    // Returns before the folder is opened, so an empty change creates no folder, lock or file.
    if (changes.empty()) return {};
    return change([&](Entries& entries) {
      // Applied in order, so the last change of a key wins: "t" set to "a" and then removed leaves
      // no "t".
      for (const StoreChange& c : changes) {
        if (c.value)
          entries[c.key] = *c.value;
        else
          entries.erase(c.key);
      }
    });
  }

  Expected<Entries> all() const {
    Expected<UniqueFd> dir = open_folder();
    if (!dir) return Expected<Entries>::failure(dir.error());
    Expected<UniqueFd> lock = take_lock(dir.value());
    if (!lock) return Expected<Entries>::failure(lock.error());
    return read_entries(dir.value());
  }

  Status erase() const {
    Expected<UniqueFd> dir = open_folder();
    if (!dir) return Status::failure(dir.error());
    // The lock file stays: another process may be waiting on it.
    Expected<UniqueFd> lock = take_lock(dir.value());
    if (!lock) return Status::failure(lock.error());
    // A file that is already gone counts as deleted, so erasing twice succeeds.
    if (::unlinkat(dir.value().get(), kFileName, 0) != 0 && errno != ENOENT) {
      return Status::failure(describe(os_error_text(errno)));
    }
    ::fsync(dir.value().get());
    return {};
  }

 private:
  std::string describe(const std::string& what) const {
    return "session store " + folder_ + ": " + what;
  }

  // The folder, made when missing, checked and narrowed to 0700; every file is reached
  // through it, so a path swapped underneath cannot redirect a write.
  Expected<UniqueFd> open_folder() const {
    // Also catches the empty path that default_file_store_folder() answers when no home is known;
    // a relative path would depend on the working directory.
    if (folder_.empty() || folder_[0] != '/') {
      return Expected<UniqueFd>::failure("session store: no data folder is known");
    }
    // Makes each parent in turn: "/a/b/store" gives "/a", then "/a/b". Failures, such as a folder
    // that exists, are ignored here; the open below reports a folder that is really missing.
    for (size_t i = 1; i < folder_.size(); ++i) {
      if (folder_[i] == '/') ::mkdir(folder_.substr(0, i).c_str(), 0700);
    }
    ::mkdir(folder_.c_str(), 0700);
    UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return Expected<UniqueFd>::failure(describe(os_error_text(errno)));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0)
      return Expected<UniqueFd>::failure(describe(os_error_text(errno)));
    // Ownership is checked before the mode, on the opened descriptor, so both checks concern the
    // very folder that is used afterwards.
    if (st.st_uid != ::geteuid())
      return Expected<UniqueFd>::failure(describe("belongs to another user"));
    if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) {
      return Expected<UniqueFd>::failure(describe(os_error_text(errno)));
    }
    return dir;
  }

  Expected<UniqueFd> take_lock(const UniqueFd& dir) const {
    // The lock needs a file of its own: session.json is replaced by a rename, so a lock on it
    // would stay with the old file while the next writer locked the new one.
    UniqueFd lock(::openat(dir.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid()) return Expected<UniqueFd>::failure(describe(os_error_text(errno)));
    // Waits without a limit for the current holder. Each call opens the lock file itself, so two
    // threads of one process exclude each other as well; a signal only restarts the wait.
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Expected<UniqueFd>::failure(describe(os_error_text(errno)));
    }
    return lock;
  }

  // Sets *damaged only when the text was read but is not a JSON object, so that change() can tell
  // this from an I/O or ownership failure, where the old entries may still be good.
  Expected<Entries> read_entries(const UniqueFd& dir, bool* damaged = nullptr) const {
    UniqueFd file(::openat(dir.get(), kFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
      // No file yet means an empty store, not a failure.
      if (errno == ENOENT) return Entries{};
      return Expected<Entries>::failure(describe(os_error_text(errno)));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
      return Expected<Entries>::failure(describe(os_error_text(errno)));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      return Expected<Entries>::failure(describe("session.json is not a file of this user"));
    }
    if ((st.st_mode & 07777) != 0600) ::fchmod(file.get(), 0600);
    std::string text;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Expected<Entries>::failure(describe(os_error_text(errno)));
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    // With exceptions off, bad input gives a discarded value that is not an object, so an empty
    // file also counts as damaged.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
      if (damaged != nullptr) *damaged = true;
      return Expected<Entries>::failure(describe("session.json is damaged"));
    }
    Entries entries;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
      // Values that are not texts are skipped, and the next change therefore drops them from the
      // file.
      if (it.value().is_string()) entries[it.key()] = it.value().get<std::string>();
    }
    return entries;
  }

  Status write_entries(const UniqueFd& dir, const Entries& entries) const {
    std::string text;
    try {
      // dump() throws on text that is not UTF-8. This happens before any file is touched, so the
      // stored entries stay as they were.
      text = nlohmann::json(entries).dump();
    } catch (const nlohmann::json::exception&) {
      return Status::failure("session store: keys and values must be UTF-8 text");
    }
    // Under the lock no other writer uses the temporary name.
    UniqueFd file(::openat(dir.get(), kTempName,
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return Status::failure(describe(os_error_text(errno)));
    // The mode given to openat applies only to a new file and is cut by the umask; a leftover
    // temporary file keeps its old mode until this call.
    if (::fchmod(file.get(), 0600) != 0) return Status::failure(describe(os_error_text(errno)));
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(file.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes written would loop forever, so it ends as a failure too; errno is not set then,
      // hence EIO.
      if (n <= 0) {
        const int code = n < 0 ? errno : EIO;
        ::unlinkat(dir.get(), kTempName, 0);
        return Status::failure(describe(os_error_text(code)));
      }
      // A write may take only a part: if 60 of 100 bytes went out, the next round sends the
      // remaining 40.
      rest.remove_prefix(static_cast<size_t>(n));
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(file.get()) != 0 || ::renameat(dir.get(), kTempName, dir.get(), kFileName) != 0) {
      // Saved first, because unlinkat may overwrite errno.
      const int code = errno;
      ::unlinkat(dir.get(), kTempName, 0);
      return Status::failure(describe(os_error_text(code)));
    }
    ::fsync(dir.get());
    return {};
  }

  // Reads, applies and writes under a single lock; letting go in between would let another
  // writer's change be lost.
  template <class Change>
  Status change(Change&& apply) {
    Expected<UniqueFd> dir = open_folder();
    if (!dir) return Status::failure(dir.error());
    Expected<UniqueFd> lock = take_lock(dir.value());
    if (!lock) return Status::failure(lock.error());
    bool damaged = false;
    Expected<Entries> entries = read_entries(dir.value(), &damaged);
    // A damaged file holds nothing that can be read back; the change starts it afresh.
    if (!entries && !damaged) return Status::failure(entries.error());
    Entries current = entries ? std::move(entries.value()) : Entries{};
    apply(current);
    return write_entries(dir.value(), current);
  }

  std::string folder_;
};

}  // namespace

std::string program_data_folder() {
  const std::string data = data_folder();
  return data.empty() ? std::string() : data + "/Velmora OCR";
}

std::string default_file_store_folder() {
  const std::string data = program_data_folder();
  return data.empty() ? std::string() : data + "/store";
}

std::unique_ptr<SecretStore> open_file_store(std::string folder) {
  return std::make_unique<FileStore>(std::move(folder));
}

namespace detail {

// Uses lstat, so a symbolic link counts as existing even when its target is missing. Unlike the
// FileStore calls, it creates nothing and takes no lock.
bool file_store_exists(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  struct stat st {};
  return ::lstat((folder + "/" + kFileName).c_str(), &st) == 0;
}

Expected<std::map<std::string, std::string>> read_file_store(const std::string& folder) {
  return FileStore(folder).all();
}

Status delete_file_store(const std::string& folder) {
  return FileStore(folder).erase();
}

}  // namespace detail

}  // namespace velmora_shell::store
