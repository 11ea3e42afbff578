#pragma once
// Typed failures of a library call. Every failed call leaves the caller's
// arrays exactly as they were passed in.

#include <stdexcept>
#include <string>

namespace zelvani {

enum class ErrorKind { Index, Host, Arithmetic, Argument };

// Base of every error the library raises; kind() tells them apart.
class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

// An element outside an array was read or written.
class IndexError : public Error {
 public:
  explicit IndexError(const std::string& what) : Error(ErrorKind::Index, what) {}
};

// No running host application could be found to receive progress texts.
class HostError : public Error {
 public:
  explicit HostError(const std::string& what) : Error(ErrorKind::Host, what) {}
};

// The sign of a NaN was asked for (formulas with absolute values).
class ArithmeticError : public Error {
 public:
  explicit ArithmeticError(const std::string& what) : Error(ErrorKind::Arithmetic, what) {}
};

// A value the library rejects before computing anything.
class ArgumentError : public Error {
 public:
  explicit ArgumentError(const std::string& what) : Error(ErrorKind::Argument, what) {}
};

// "index", "host", "arithmetic" or "argument".
inline const char* errorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Index: return "index";
    case ErrorKind::Host: return "host";
    case ErrorKind::Arithmetic: return "arithmetic";
    case ErrorKind::Argument: return "argument";
  }
  return "unknown";
}

}  // namespace zelvani
