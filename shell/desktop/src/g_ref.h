// Owners of what the desktop shell holds of GLib, GTK, WebKit and cairo: GRef for a GObject's
// reference, Owned for a C object with a release function of its own (cairo's, and WebKit's
// without an autoptr). Within one function, g_autoptr and g_autofree do the same.
#pragma once

#include <cairo.h>
#include <glib-object.h>

#include <memory>

namespace velmora_desktop {

// Owns one reference of a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* object) : object_(object) {}  // adopts a reference
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ~GRef() { reset(); }
  static GRef take_new_ref(T* object) {
    return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }
  void reset() {
    if (object_) g_object_unref(object_);
    object_ = nullptr;
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Owns an object that `release` lets go of.
template <auto release>
struct Release {
  template <class T>
  void operator()(T* object) const {
    release(object);
  }
};
template <class T, auto release>
using Owned = std::unique_ptr<T, Release<release>>;
using CairoSurface = Owned<cairo_surface_t, cairo_surface_destroy>;
using CairoContext = Owned<cairo_t, cairo_destroy>;
using CairoRegion = Owned<cairo_region_t, cairo_region_destroy>;
using CairoPattern = Owned<cairo_pattern_t, cairo_pattern_destroy>;

}  // namespace velmora_desktop
