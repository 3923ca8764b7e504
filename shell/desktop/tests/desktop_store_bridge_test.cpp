// The pages' store calls: answered in the order they were made, values as JSON text, calls
// without a key or value refused. Runs against the file store in a temporary data folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "store_bridge.h"

namespace velmora_desktop {
namespace {

using velmora_shell::CommandReply;

// Collects the answers in the order they come.
struct Answers {
  // Guards texts, which the callbacks fill while the test waits in wait_for().
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> texts;  // the JSON text, or "error: …"

  // The returned function keeps a pointer to this object, which must therefore outlive every call
  // still open. The tests ensure this by waiting for as many answers as they made calls.
  std::function<void(CommandReply)> slot() {
    return [this](CommandReply reply) {
      std::lock_guard lock(mutex);
      // The prefix keeps a refusal apart from a successful answer, whose text may be just "null".
      texts.push_back(reply.ok() ? reply.value().text : "error: " + reply.error());
      arrived.notify_all();
    };
  }
  // Gives up after 20 s and returns whatever has come, so a missing answer shows up in the
  // caller's comparison instead of hanging the test.
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(20), [&] { return texts.size() >= count; });
    return texts;
  }
};

// The environment and the folder are set up once for the suite, so its tests share one data folder
// and should not count on it being empty.
class StoreBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No session bus and no display: the store falls back to its file, in a folder of our own.
    folder_ = std::filesystem::temp_directory_path() /
              ("velmora-store-bridge-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }
  static inline std::filesystem::path folder_;
};

// Without a value the field is left out altogether, not sent as JSON null; the refusal test below
// relies on this.
nlohmann::json call(const char* op, const char* key, const char* value = nullptr) {
  nlohmann::json message = {{"op", op}, {"key", key}};
  if (value != nullptr) message["value"] = value;
  return message;
}

TEST_F(StoreBridge, CallsAreAnsweredInTheOrderTheyWereMade) {
  Answers answers;
  // The five calls are made without waiting in between, so the two reads give the token and then
  // null only if the calls are carried out in order.
  serve_store_call(call("store.set", "korvani_api_token", "tok \"1\""), answers.slot());
  serve_store_call(call("store.get", "korvani_api_token"), answers.slot());
  serve_store_call(call("store.remove", "korvani_api_token"), answers.slot());
  serve_store_call(call("store.get", "korvani_api_token"), answers.slot());
  // Removing a key that was never stored is a success too.
  serve_store_call(call("store.remove", "never-stored"), answers.slot());
  // Values come back as JSON text: the stored tok "1" is wrapped in quotes and its own quotes are
  // escaped.
  EXPECT_EQ(answers.wait_for(5),
            (std::vector<std::string>{"null", "\"tok \\\"1\\\"\"", "null", "null", "null"}));
  // Shows that the file store in the test's folder was used.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "Velmora OCR" / "store" / "session.json"));
}

TEST_F(StoreBridge, AnUpdateSetsAndRemovesSeveralEntries) {
  Answers answers;
  serve_store_call(call("store.set", "gone", "x"), answers.slot());
  // A null in changes removes its entry and a text sets it. The whole update gets a single answer,
  // hence four answers for four calls.
  serve_store_call(
      {{"op", "store.update"}, {"changes", {{"t", "tok"}, {"s", "1"}, {"gone", nullptr}}}},
      answers.slot());
  serve_store_call(call("store.get", "t"), answers.slot());
  serve_store_call(call("store.get", "gone"), answers.slot());
  EXPECT_EQ(answers.wait_for(4), (std::vector<std::string>{"null", "null", "\"tok\"", "null"}));

  Answers refusals;  // answered at once, without reaching the store
  // The three refused forms are a value that is neither text nor null, an empty set of changes,
  // and changes that are no object.
  serve_store_call({{"op", "store.update"}, {"changes", {{"t", 5}}}}, refusals.slot());
  serve_store_call({{"op", "store.update"}, {"changes", nlohmann::json::object()}},
                   refusals.slot());
  serve_store_call({{"op", "store.update"}, {"changes", "t"}}, refusals.slot());
  const std::string refused = "error: store.update needs changes: keys with a text or null";
  EXPECT_EQ(refusals.wait_for(3), (std::vector<std::string>{refused, refused, refused}));
}

TEST_F(StoreBridge, CallsWithoutKeyOrValueAreRefused) {
  Answers answers;
  serve_store_call(call("store.set", "k"), answers.slot());
  serve_store_call(call("store.get", ""), answers.slot());
  serve_store_call({{"op", "store.get"}}, answers.slot());
  // The key is good here, so it is the unknown operation that is refused.
  serve_store_call(call("store.clear", "k"), answers.slot());
  EXPECT_EQ(answers.wait_for(4),
            (std::vector<std::string>{"error: store.set needs a text value",
                                      "error: store.get needs a key",
                                      "error: store.get needs a key", "error: not a store call"}));
}

}  // namespace
}  // namespace velmora_desktop
