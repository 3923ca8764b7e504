// Root-window capture: XShmGetImage into a segment kept per connection, plain XGetImage
// where the server refuses shared memory (a remote display, no MIT-SHM).
#include "velmora_x11/x11.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "connection.h"
#include "pixels.h"
#include "velmora_shell/stage_marks.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

namespace velmora_x11 {
namespace {

using velmora_shell::Expected;
using velmora_shell::PictureBytes;
using velmora_shell::RgbaImage;
using velmora_shell::RgbCapture;

// An XImage that destroys itself with its data; for one over memory it does not own, the data
// pointer is cleared first (release_data).
struct ImageDestroy {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroy>;

// Destroys the image but not the memory it shows.
void release_data(ImagePtr& image) {
  if (image == nullptr) return;
  image->data = nullptr;
  image.reset();
}

// One shared-memory image of a fixed size, attached to the server. The segment is marked
// removed as soon as both sides are attached, so it goes away with the process whatever
// happens to it.
class ShmImage : public detail::Connection::Attachment {
 public:
  ~ShmImage() override { release(); }

  // Makes the image w x h; false when the server or the system refuses shared memory. A
  // segment large enough is kept (a part of a monitor after the whole of it, or a selection
  // of another size): only the image over it is made anew.
  bool prepare(detail::Connection& conn, uint32_t width, uint32_t height) {
    if (image_ != nullptr && width_ == width && height_ == height) return true;
    if (image_ != nullptr && &conn == conn_ && reshape(width, height)) return true;
    release();
    conn_ = &conn;
    Display* dpy = conn.display();
    int screen = DefaultScreen(dpy);
    info_ = XShmSegmentInfo{};
    info_.shmid = -1;
    image_.reset(XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                 ZPixmap, nullptr, &info_, width, height));
    if (image_ == nullptr) return false;
    const size_t bytes = size_t(image_->bytes_per_line) * image_->height;
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) return fail();
    void* address = shmat(info_.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return fail();
    info_.shmaddr = image_->data = static_cast<char*>(address);
    info_.readOnly = False;
    conn.take_error();
    if (!XShmAttach(dpy, &info_)) return fail();
    bool attached = conn.sync_and_take_error() == 0;
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!attached) return fail();
    server_attached_ = true;
    capacity_ = bytes;
    width_ = width;
    height_ = height;
    return true;
  }

  XImage* image() const { return image_.get(); }

 private:
  // The image made w x h over the segment it has, when that holds it.
  bool reshape(uint32_t width, uint32_t height) {
    Display* dpy = conn_->display();
    int screen = DefaultScreen(dpy);
    ImagePtr image(XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                   ZPixmap, nullptr, &info_, width, height));
    if (image == nullptr) return false;
    if (size_t(image->bytes_per_line) * image->height > capacity_) return false;
    image->data = info_.shmaddr;
    release_data(image_);
    image_ = std::move(image);
    width_ = width;
    height_ = height;
    return true;
  }

  bool fail() {
    release();
    return false;
  }

  void release() {
    if (image_ == nullptr) return;
    if (server_attached_ && !conn_->broken()) {
      XShmDetach(conn_->display(), &info_);
      conn_->sync_and_take_error();
    }
    if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
    if (info_.shmid >= 0) shmctl(info_.shmid, IPC_RMID, nullptr);
    release_data(image_);
    info_ = XShmSegmentInfo{};
    server_attached_ = false;
    capacity_ = 0;
    width_ = height_ = 0;
  }

  detail::Connection* conn_ = nullptr;
  ImagePtr image_;  // over the segment, which it does not own
  XShmSegmentInfo info_{};
  bool server_attached_ = false;
  size_t capacity_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// Whether this connection may use shared memory, and whether its server is Xwayland; each
// decided on first use.
struct ShmState : detail::Connection::Attachment {
  enum class Use { Unknown, Yes, No } use = Use::Unknown;
  ShmImage image;
  enum class Server { Unknown, Xwayland, Other } server = Server::Unknown;
};

ShmState& shm_state(detail::Connection& conn) {
  if (conn.attachment == nullptr) conn.attachment = std::make_unique<ShmState>();
  return static_cast<ShmState&>(*conn.attachment);
}

struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 0;
  uint8_t get(unsigned long pixel) const {
    if (bits == 0) return 0;
    unsigned long v = (pixel & mask) >> shift;
    if (bits == 8) return uint8_t(v);
    if (bits > 8) return uint8_t(v >> (bits - 8));
    return uint8_t((v * 255 + ((1UL << bits) - 1) / 2) / ((1UL << bits) - 1));
  }
};

Channel channel(unsigned long mask) {
  Channel c;
  c.mask = mask;
  if (mask == 0) return c;
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  return c;
}

}  // namespace

void detail::convert_pixels(const XImage& image, const Visual* visual, int channels, uint8_t* dst,
                            bool plain) {
  unsigned long rm = image.red_mask, gm = image.green_mask, bm = image.blue_mask;
  if ((rm | gm | bm) == 0 && visual != nullptr) {
    rm = visual->red_mask;
    gm = visual->green_mask;
    bm = visual->blue_mask;
  }
  const Channel r = channel(rm), g = channel(gm), b = channel(bm);
  const auto put = [channels](uint8_t* out, uint8_t red, uint8_t green, uint8_t blue) {
    out[0] = red;
    out[1] = green;
    out[2] = blue;
    if (channels == 4) out[3] = 255;
  };
  if (!plain && image.bits_per_pixel == 32 && image.byte_order == LSBFirst && rm == 0xff0000 &&
      gm == 0xff00 && bm == 0xff) {
    // Blue, green, red, pad in memory: bytes moved, no masks; for four channels a word at a
    // time (red and blue change places, the pad becomes 255), which a full screen takes in a
    // few milliseconds on the road of Alt+Q.
    for (int y = 0; y < image.height; ++y) {
      const auto* row =
          reinterpret_cast<const uint8_t*>(image.data) + size_t(y) * image.bytes_per_line;
      if (channels == 3) {
        for (int x = 0; x < image.width; ++x, row += 4, dst += 3) {
          dst[0] = row[2];
          dst[1] = row[1];
          dst[2] = row[0];
        }
      } else if constexpr (std::endian::native == std::endian::little) {
        const auto rgba = [](uint32_t p) {
          return 0xff000000u | (p & 0xff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
        };
        int x = 0;
        // Four at a time, which the compiler turns into vector instructions.
        for (; x + 4 <= image.width; x += 4, row += 16, dst += 16) {
          uint32_t p[4];
          std::memcpy(p, row, 16);
          for (uint32_t& word : p) word = rgba(word);
          std::memcpy(dst, p, 16);
        }
        for (; x < image.width; ++x, row += 4, dst += 4) {
          uint32_t p;
          std::memcpy(&p, row, 4);
          p = rgba(p);
          std::memcpy(dst, &p, 4);
        }
      } else {
        for (int x = 0; x < image.width; ++x, row += 4, dst += 4) {
          dst[0] = row[2];
          dst[1] = row[1];
          dst[2] = row[0];
          dst[3] = 255;
        }
      }
    }
    return;
  }
  if (image.bits_per_pixel == 32) {
    const bool lsb = image.byte_order == LSBFirst;
    for (int y = 0; y < image.height; ++y) {
      const auto* row =
          reinterpret_cast<const uint8_t*>(image.data) + size_t(y) * image.bytes_per_line;
      for (int x = 0; x < image.width; ++x, row += 4, dst += channels) {
        unsigned long p = lsb ? (uint32_t(row[0]) | uint32_t(row[1]) << 8 | uint32_t(row[2]) << 16 |
                                 uint32_t(row[3]) << 24)
                              : (uint32_t(row[3]) | uint32_t(row[2]) << 8 | uint32_t(row[1]) << 16 |
                                 uint32_t(row[0]) << 24);
        put(dst, r.get(p), g.get(p), b.get(p));
      }
    }
    return;
  }
  auto& mutable_image = const_cast<XImage&>(image);  // XGetPixel takes a non-const image
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x, dst += channels) {
      unsigned long p = XGetPixel(&mutable_image, x, y);
      put(dst, r.get(p), g.get(p), b.get(p));
    }
  }
}

namespace {

// The image as RGBA in `buffer`, which is made its size: a buffer of a picture's size already
// has its pages, and a fresh one would fault each of them in again.
RgbaImage to_rgba(const XImage& image, const Visual* visual, PictureBytes buffer) {
  RgbaImage out;
  out.width = uint32_t(image.width);
  out.height = uint32_t(image.height);
  out.pixels = std::move(buffer);
  out.pixels.resize(size_t(out.width) * out.height * 4);
  detail::convert_pixels(image, visual, 4, out.pixels.data(), false);
  return out;
}

RgbCapture to_rgb(const XImage& image, const Visual* visual) {
  RgbCapture out;
  out.width = uint32_t(image.width);
  out.height = uint32_t(image.height);
  velmora_shell::resize_picture(out.pixels, size_t(out.width) * out.height * 3);
  detail::convert_pixels(image, visual, 3, out.pixels.data(), false);
  return out;
}

// Xwayland answers a read of the root window with BadMatch, or with zeros over every window
// (X11 windows included): in a Wayland session the compositor draws the screen, and the root
// of a rootless Xwayland has no contents.
std::atomic<bool> assumed_xwayland{false};

// Xwayland 23.1 and later name themselves among the extensions; earlier ones (Debian 12's
// 22.1) only name their RandR outputs "XWAYLAND0", "XWAYLAND1", ...
bool server_is_xwayland(detail::Connection& conn) {
  Display* dpy = conn.display();
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(dpy, "XWAYLAND", &opcode, &event, &error)) return true;
  if (!XRRQueryExtension(dpy, &event, &error)) return false;
  conn.take_error();
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, conn.root());
  bool named = false;
  for (int i = 0; resources != nullptr && i < resources->noutput && !named; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(dpy, resources, resources->outputs[i]);
    if (output == nullptr) continue;
    named = std::string_view(output->name, size_t(std::max(output->nameLen, 0)))
                .starts_with("XWAYLAND");
    XRRFreeOutputInfo(output);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  conn.take_error();
  return named;
}

bool is_xwayland(detail::Connection& conn) {
  if (assumed_xwayland.load()) return true;
  ShmState& state = shm_state(conn);
  if (state.server == ShmState::Server::Unknown) {
    state.server = server_is_xwayland(conn) ? ShmState::Server::Xwayland : ShmState::Server::Other;
  }
  return state.server == ShmState::Server::Xwayland;
}

// A picture whose every pixel is black. Only Xwayland's answers are judged by it: on any other
// server a black screen is what the screen shows. A rootful Xwayland, which draws a desktop of
// its own, has pixels that are not black on a whole monitor, which is what the back end reads.
template <class Bytes>
bool all_black(const Bytes& pixels, size_t channels) {
  const uint8_t* p = pixels.data();
  const uint8_t* end = p + pixels.size();
  for (; p != end; p += channels) {
    if ((p[0] | p[1] | p[2]) != 0) return false;
  }
  return true;
}

// The root's size as it is now: a connection's screen record keeps the size it opened with.
Expected<std::pair<uint32_t, uint32_t>> root_size(detail::Connection& conn) {
  Window root_return = 0;
  int gx = 0, gy = 0;
  unsigned int root_w = 0, root_h = 0, border = 0, depth = 0;
  conn.take_error();
  if (!XGetGeometry(conn.display(), conn.root(), &root_return, &gx, &gy, &root_w, &root_h, &border,
                    &depth) ||
      conn.take_error() != 0) {
    return Expected<std::pair<uint32_t, uint32_t>>::failure(
        conn.broken() ? "the X connection broke" : "the root window's size is unknown");
  }
  return std::pair<uint32_t, uint32_t>{root_w, root_h};
}

// The root's pixels in a rectangle on the screen, not empty, converted by `convert` (an
// XImage and the visual to a picture); through shared memory when `shared` and the
// connection may use it.
template <class Convert>
auto read_root(detail::Connection& conn, int32_t x, int32_t y, uint32_t width, uint32_t height,
               bool shared, Convert convert)
    -> Expected<decltype(convert(std::declval<const XImage&>(), nullptr))> {
  using Result = Expected<decltype(convert(std::declval<const XImage&>(), nullptr))>;
  Display* dpy = conn.display();
  Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));

  ShmState& shm = shm_state(conn);
  if (shm.use == ShmState::Use::Unknown) {
    shm.use = XShmQueryExtension(dpy) ? ShmState::Use::Yes : ShmState::Use::No;
  }
  if (shared && shm.use == ShmState::Use::Yes) {
    if (!shm.image.prepare(conn, width, height)) {
      shm.use = ShmState::Use::No;  // refused once: this connection reads plainly from now on
    } else {
      conn.take_error();
      velmora_shell::mark_stage("capture asked");
      Bool got = XShmGetImage(dpy, conn.root(), shm.image.image(), x, y, AllPlanes);
      int error = conn.take_error();
      velmora_shell::mark_stage("capture answered");
      if (got && error == 0) {
        auto out = convert(*shm.image.image(), visual);
        velmora_shell::mark_stage("picture copied");
        return out;
      }
      if (conn.broken()) return Result::failure("the X connection broke");
      // Fall through to the plain read, which reports its own error if it fails too.
    }
  }

  conn.take_error();
  ImagePtr image(XGetImage(dpy, conn.root(), x, y, width, height, AllPlanes, ZPixmap));
  int error = conn.take_error();
  if (image == nullptr || error != 0) {
    if (conn.broken()) return Result::failure("the X connection broke");
    return Result::failure("XGetImage failed: " +
                           (error != 0 ? detail::error_name(dpy, error) : std::string("no image")));
  }
  return convert(*image, visual);
}

// Under Xwayland a refused or all-black read is the Wayland session's doing; a broken
// connection keeps its own text.
Expected<RgbaImage> judged(detail::Connection& conn, Expected<RgbaImage> read) {
  if (conn.broken() || !is_xwayland(conn)) return read;
  if (!read.ok() || all_black(read.value().pixels, 4)) {
    return Expected<RgbaImage>::failure(std::string(kWaylandScreen));
  }
  return read;
}

// Why the rectangle does not lie on the root as it is now; nothing when it does.
std::optional<std::string> off_screen(detail::Connection& conn, int32_t x, int32_t y,
                                      uint32_t width, uint32_t height) {
  auto size = root_size(conn);
  if (!size) return size.error();
  const int64_t screen_w = size->first, screen_h = size->second;
  if (x < 0 || y < 0 || int64_t(x) + width > screen_w || int64_t(y) + height > screen_h) {
    return std::string("the rectangle " + std::to_string(width) + "x" + std::to_string(height) +
                       "+" + std::to_string(x) + "+" + std::to_string(y) + " does not lie on the " +
                       std::to_string(screen_w) + "x" + std::to_string(screen_h) + " screen");
  }
  return {};
}

}  // namespace

Expected<RgbaImage> capture_rect(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                 PictureBytes buffer) {
  auto connected = detail::thread_connection();
  if (!connected) return Expected<RgbaImage>::failure(connected.error());
  detail::Connection& conn = *connected.value();
  if (auto off = off_screen(conn, x, y, width, height)) return Expected<RgbaImage>::failure(*off);
  if (width == 0 || height == 0) {
    RgbaImage empty;
    empty.width = width;
    empty.height = height;
    return empty;
  }
  const auto into_buffer = [&buffer](const XImage& image, const Visual* visual) {
    return to_rgba(image, visual, std::move(buffer));
  };
  return judged(conn, read_root(conn, x, y, width, height, true, into_buffer));
}

Expected<RgbCapture> capture_monitor_part(const velmora_shell::CaptureMonitor& monitor, int64_t rx,
                                          int64_t ry, uint32_t pw, uint32_t ph) {
  using Result = Expected<RgbCapture>;
  const velmora_shell::PictureCrop crop =
      velmora_shell::crop_of_picture(rx, ry, pw, ph, monitor.width, monitor.height);
  auto connected = detail::thread_connection();
  if (!connected) return Result::failure(connected.error());
  detail::Connection& conn = *connected.value();
  // The whole monitor must lie on the screen, as for a capture of all of it.
  if (auto off = off_screen(conn, monitor.x, monitor.y, monitor.width, monitor.height))
    return Result::failure(*off);
  const auto whole_then_part = [&]() -> Result {
    auto whole = capture_rect(monitor.x, monitor.y, monitor.width, monitor.height);
    if (!whole) return Result::failure(whole.error());
    return velmora_shell::crop_rgba_to_rgb(whole.value(), crop);
  };
  RgbCapture part;
  if (crop.width != 0 && crop.height != 0) {
    auto read =
        read_root(conn, int32_t(monitor.x + int64_t(crop.x)), int32_t(monitor.y + int64_t(crop.y)),
                  crop.width, crop.height, true, to_rgb);
    // Black here may still be what a rootful Xwayland draws: judged on the whole monitor, as
    // a capture of all of it is.
    if (!conn.broken() && is_xwayland(conn) && (!read.ok() || all_black(read.value().pixels, 3)))
      return whole_then_part();
    if (!read) return Result::failure(read.error());
    part = std::move(read.value());
  } else if (!conn.broken() && is_xwayland(conn)) {
    return whole_then_part();
  }
  part.width = crop.width;
  part.height = crop.height;
  part.x = crop.x;
  part.y = crop.y;
  return part;
}

std::optional<std::string> screen_unreadable() {
  auto connected = detail::thread_connection();
  if (!connected) return std::nullopt;
  detail::Connection& conn = *connected.value();
  if (!is_xwayland(conn)) return std::nullopt;
  auto size = root_size(conn);
  if (!size || size->first == 0 || size->second == 0) return std::nullopt;
  // A plain read: a one-off look at the whole root keeps no shared segment of that size.
  const auto fresh = [](const XImage& image, const Visual* visual) {
    return to_rgba(image, visual, {});
  };
  auto read = judged(conn, read_root(conn, 0, 0, size->first, size->second, false, fresh));
  if (!read.ok() && read.error() == kWaylandScreen) return std::string(kWaylandScreen);
  return std::nullopt;
}

void assume_xwayland_for_tests(bool assume) {
  assumed_xwayland.store(assume);
}

}  // namespace velmora_x11
