// Results that carry their error.
//
// Every engine operation answers with its value or with an Error: a plain
// English text. No exception crosses a package boundary; code that calls a
// library which may throw (allocation, std::string growth) catches at the
// package edge and turns the failure into an Error.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace sifter {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}

  // True when this holds an error, so `if (err)` reads "if it failed".
  explicit operator bool() const { return failed_; }
  bool failed() const { return failed_; }
  const std::string& text() const { return text_; }

 private:
  bool failed_ = false;
  std::string text_;
};

inline Error Fail(std::string text) { return Error(std::move(text)); }
inline Error NoError() { return Error(); }

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error; an empty Error when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }
  const std::string& errorText() const {
    static const std::string empty;
    return ok() ? empty : std::get<1>(v_).text();
  }

 private:
  std::variant<T, Error> v_;
};

}  // namespace sifter
