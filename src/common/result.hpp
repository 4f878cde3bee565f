// Result convention shared by every module: an operation returns either its
// value or an error, never throws across a module boundary. Errors between
// components are lower-case snake_case slugs; a slug about one word carries
// the word after a colon ("tool_not_allowed:curl").
//
//   Result<int> parse(std::string_view s) {
//     if (s.empty()) return fail("empty_input");
//     ...
//   }
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kavri {

using Slug = std::string;

template <class T>
using Result = std::expected<T, Slug>;

using Status = std::expected<void, Slug>;

// `return fail("slug");` from any function returning Result<T> or Status.
inline std::unexpected<Slug> fail(std::string_view slug) {
    return std::unexpected<Slug>(Slug(slug));
}

// "slug:word", the form for a slug about one word, option or operator.
inline std::unexpected<Slug> fail(std::string_view slug, std::string_view word) {
    Slug s(slug);
    s += ':';
    s += word;
    return std::unexpected<Slug>(std::move(s));
}

}  // namespace kavri
