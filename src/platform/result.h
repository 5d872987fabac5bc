#pragma once
// Errors as values: an operation gives its value or the error text the page or the
// service is shown.
//
// hx::expected / hx::unexpected are the standard library's where it offers them; a library
// that hides its <expected> from the compiler in use (libstdc++ 12 under clang 16) gets a
// type with the same interface instead. Code outside this header names only hx's.
#include <string>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <tl/expected.hpp>
#endif

namespace hx {

#if defined(__cpp_lib_expected)
using std::expected;
using std::unexpected;
#else
using tl::expected;
using tl::unexpected;
#endif

template <class T>
using Result = expected<T, std::string>;

inline unexpected<std::string> fail(std::string text) { return unexpected<std::string>(std::move(text)); }

}  // namespace hx
