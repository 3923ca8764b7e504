// The page schemes' answer stream: every byte in order, read as WebKit reads an answer (8 KiB
// at a time, each read started from the last one's callback), and a large answer in a few
// turns of the main loop: a memory stream that answered each read in a later turn made an
// 8 MB frozen picture wait for a thousand turns of a busy main loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bytes_stream.h"

namespace {

constexpr gsize kChunk = 8192;

struct Reader {
  GInputStream* stream = nullptr;
  GCancellable* cancellable = nullptr;
  std::vector<uint8_t> got;
  uint8_t buffer[kChunk];
  bool done = false;
  GError* error = nullptr;

  void next() {
    g_input_stream_read_async(stream, buffer, kChunk, G_PRIORITY_DEFAULT, cancellable,
                              &Reader::on_read, this);
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Reader*>(data);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &self->error);
    if (n <= 0) {
      self->done = true;
      return;
    }
    self->got.insert(self->got.end(), self->buffer, self->buffer + n);
    self->next();
  }
};

// Reads `stream` to its end on a main context of its own; the number of turns it took.
int read_all(Reader& reader) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  reader.next();
  int turns = 0;
  while (!reader.done && turns < 100000) {
    g_main_context_iteration(context, TRUE);
    ++turns;
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return turns;
}

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t(i * 7 + i / 251);
  return out;
}

TEST(BytesStream, GivesEveryByteInOrderInAFewTurnsOfTheMainLoop) {
  for (size_t size : {size_t(0), size_t(1), kChunk, kChunk + 1, size_t(1920) * 1080 * 4 + 122}) {
    const std::vector<uint8_t> bytes = pattern(size);
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    Reader reader;
    reader.stream = velmora_desktop::bytes_stream_new(data);
    g_bytes_unref(data);
    const int turns = read_all(reader);
    EXPECT_TRUE(reader.done) << size;
    EXPECT_EQ(reader.error, nullptr) << size;
    EXPECT_TRUE(reader.got == bytes) << "size " << size << ", got " << reader.got.size();
    // 8 MB in 8 KiB reads: about a thousand reads, a turn for each run of 65 of them.
    EXPECT_LE(turns, int(size / kChunk / 32) + 2) << size;
    g_object_unref(reader.stream);
  }
}

TEST(BytesStream, ACancelledReadFails) {
  const std::vector<uint8_t> bytes = pattern(3 * kChunk);
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  Reader reader;
  reader.stream = velmora_desktop::bytes_stream_new(data);
  g_bytes_unref(data);
  reader.cancellable = g_cancellable_new();
  g_cancellable_cancel(reader.cancellable);
  read_all(reader);
  ASSERT_NE(reader.error, nullptr);
  EXPECT_TRUE(g_error_matches(reader.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_TRUE(reader.got.empty());
  g_clear_error(&reader.error);
  g_object_unref(reader.cancellable);
  g_object_unref(reader.stream);
}

}  // namespace
