// Keeps C++ exceptions from crossing a C export.
//
// An exception that leaves an `extern "C"` function unwinds into a caller
// that cannot catch it and ends the process (std::bad_alloc from a size a
// caller or a device handed in is the usual one). Every exported function of
// a shipped library runs its body through GuardExport, which turns any
// exception into the function's documented failure value.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace halvex {

// Runs body(); on any exception calls onException() (when given) and returns
// `failure`. For functions returning void use GuardExportVoid.
template <class R, class Body, class OnException>
R GuardExport(R failure, Body&& body, OnException&& onException) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    try {
      onException();
    } catch (...) {
    }
    return failure;
  }
}

template <class R, class Body>
R GuardExport(R failure, Body&& body) noexcept {
  return GuardExport(std::move(failure), std::forward<Body>(body), [] {});
}

template <class Body, class OnException>
void GuardExportVoid(Body&& body, OnException&& onException) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    try {
      onException();
    } catch (...) {
    }
  }
}

template <class Body>
void GuardExportVoid(Body&& body) noexcept {
  GuardExportVoid(std::forward<Body>(body), [] {});
}

}  // namespace halvex
