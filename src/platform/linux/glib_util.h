// Small owners for GLib's reference-counted and allocated objects, and a way to hand work to
// the main loop from any thread.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tarn::platform {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to an object whose reference the caller does not own.
template <typename T> GObjectPtr<T> add_ref(T *object) {
  return GObjectPtr<T>(object == nullptr ? nullptr : static_cast<T *>(g_object_ref(object)));
}

struct GErrorFree {
  void operator()(GError *error) const {
    if (error != nullptr) {
      g_error_free(error);
    }
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GVariantUnref {
  void operator()(GVariant *value) const {
    if (value != nullptr) {
      g_variant_unref(value);
    }
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Collects a GError out-parameter: `GErrorSlot error; f(..., error.out()); if (error) ...`.
class GErrorSlot {
public:
  GError **out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ != nullptr ? raw_->message : ""; }
  ~GErrorSlot() { GErrorFree()(raw_); }
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot &) = delete;
  GErrorSlot &operator=(const GErrorSlot &) = delete;

private:
  GError *raw_ = nullptr;
};

// Runs task on the thread of the default main context (the UI thread), soon.
inline void post_to_main_loop(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()> *>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(), // GLib owns it now and frees it through the destroy function
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()> *>(data));
      });
}

} // namespace tarn::platform
