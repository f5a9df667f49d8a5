// How work above the system calls reports failure: a value, or the one text that tells the
// user what went wrong. System calls report std::error_code inside platform/; the layers above
// turn a code into words once, where they know what was being done, and pass the words up.
#pragma once

#include "platform/text.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarn {

// A failure's text as the user reads it. Such texts often carry names from outside (archive
// entries, files) and end up in a message box or a terminal, where a raw control character
// would act instead of showing; they are made printable here, once (escaping is idempotent).
struct Failure {
  explicit Failure(std::string_view words) : text(platform::escape_unprintable(words)) {}
  std::string text;
};

inline Failure fail(std::string_view text) { return Failure(text); }

template <typename T> class [[nodiscard]] Result {
public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.text)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T &operator*() & { return std::get<0>(state_); }
  const T &operator*() const & { return std::get<0>(state_); }
  T &&operator*() && { return std::get<0>(std::move(state_)); }
  T *operator->() { return &std::get<0>(state_); }
  const T *operator->() const { return &std::get<0>(state_); }
  const T &value() const { return std::get<0>(state_); }

  const std::string &error() const { return std::get<1>(state_); }
  // The failure as it stands, to be passed on by a caller that fails for the same reason.
  Failure failure() const { return Failure(error()); }

private:
  std::variant<T, std::string> state_;
};

// Work that answers nothing but whether it succeeded.
template <> class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.text)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const std::string &error() const { return *error_; }
  Failure failure() const { return Failure(*error_); }

private:
  std::optional<std::string> error_;
};

using Status = Result<void>;

} // namespace tarn
