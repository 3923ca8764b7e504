/*
 * Serves a GBytes as a GInputStream that can answer asynchronous reads inside the call. Such a
 * read copies its bytes and moves the offset at once; only the delivery differs, either the
 * caller's callback run on the spot or a GTask left to the main loop. The depth counter chooses
 * between them, so a chain of reads cannot nest without end. The finish function then takes
 * whichever result the read made.
 */
#include "bytes_stream.h"

#include <algorithm>
#include <cstring>

#include "g_ref.h"

namespace velmora_desktop {

namespace {

// Reads answered at once, one inside the other, before a read waits for the next turn of the
// main loop: 64 reads of 8 KiB are half a megabyte per turn.
constexpr int kReadsAtOnce = 64;

// The parent comes first, so that a GInputStream pointer can be cast to this type. The offset
// never passes the size of the bytes, so size minus offset cannot wrap.
struct BytesStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
  int depth;  // reads being answered at once, one inside the other
};

struct BytesStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(BytesStream, bytes_stream, G_TYPE_INPUT_STREAM)

BytesStream* as_bytes_stream(GInputStream* stream) {
  return reinterpret_cast<BytesStream*>(stream);
}

// Copies what is left, up to `count`; 0 tells the end of the stream. A cancelled read leaves the
// offset where it was.
gssize bytes_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                         GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  BytesStream* self = as_bytes_stream(stream);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  const gsize n = std::min(count, size - self->offset);
  if (n > 0) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

void bytes_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority,
                             GCancellable* cancellable, GAsyncReadyCallback callback,
                             gpointer user_data) {
  BytesStream* self = as_bytes_stream(stream);
  GError* error = nullptr;
  const gssize n = bytes_stream_read(stream, buffer, count, cancellable, &error);
  // The first read finds depth 0, and each one started from a callback finds one more. The 65th
  // finds 64 and takes the task path, which lets the nested calls return and the depth fall back
  // to 0.
  if (self->depth < kReadsAtOnce) {
    // The caller's callback runs now; the read it starts from there is answered the same way.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GRef<GSimpleAsyncResult> result(
        g_simple_async_result_new(G_OBJECT(stream), callback, user_data,
                                  reinterpret_cast<gpointer>(&bytes_stream_read_async)));
    if (error != nullptr) {
      g_simple_async_result_take_error(result.get(), error);
    } else {
      g_simple_async_result_set_op_res_gssize(result.get(), n);
    }
    // The callback runs inside the next call and may drop its stream; the result's own reference
    // keeps it alive for the decrement.
    ++self->depth;
    g_simple_async_result_complete(result.get());
    --self->depth;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return;
  }
  // The next turn of the main loop answers this one.
  GRef<GTask> task(g_task_new(stream, cancellable, callback, user_data));
  g_task_set_priority(task.get(), priority);
  if (error != nullptr) {
    g_task_return_error(task.get(), error);
  } else {
    g_task_return_int(task.get(), n);
  }
}

// Both paths end here, so the kind of result decides how the count or the error is taken out.
gssize bytes_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  if (G_IS_TASK(result)) return g_task_propagate_int(G_TASK(result), error);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GSimpleAsyncResult* simple = G_SIMPLE_ASYNC_RESULT(result);
  if (g_simple_async_result_propagate_error(simple, error)) return -1;
  return g_simple_async_result_get_op_res_gssize(simple);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

gssize bytes_stream_skip(GInputStream* stream, gsize count, GCancellable* cancellable,
                         GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  BytesStream* self = as_bytes_stream(stream);
  const gsize n = std::min(count, g_bytes_get_size(self->bytes) - self->offset);
  self->offset += n;
  return static_cast<gssize>(n);
}

// Nothing to close: the bytes are held until finalize.
gboolean bytes_stream_close(GInputStream*, GCancellable*, GError**) {
  return TRUE;
}

void bytes_stream_finalize(GObject* object) {
  g_bytes_unref(reinterpret_cast<BytesStream*>(object)->bytes);
  G_OBJECT_CLASS(bytes_stream_parent_class)->finalize(object);
}

void bytes_stream_class_init(BytesStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = bytes_stream_finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = bytes_stream_read;
  stream->read_async = bytes_stream_read_async;
  stream->read_finish = bytes_stream_read_finish;
  stream->skip = bytes_stream_skip;
  stream->close_fn = bytes_stream_close;
}

void bytes_stream_init(BytesStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
  self->depth = 0;
}

}  // namespace

GInputStream* bytes_stream_new(GBytes* bytes) {
  auto* self = static_cast<BytesStream*>(g_object_new(bytes_stream_get_type(), nullptr));
  // Set before the stream is handed out, since reads and skips need it.
  self->bytes = g_bytes_ref(bytes);
  return G_INPUT_STREAM(self);
}

}  // namespace velmora_desktop
