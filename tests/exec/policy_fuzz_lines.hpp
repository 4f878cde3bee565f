// Random shell lines from bash's whole expansion grammar, for fuzzing the
// command policy against bash itself: every "${…}" operator and nesting,
// $'…' and printf escapes that spell "$", "(" and "`" (\044, \x24, \u0024,
// \140), printf formats and %b, quote joins, brace expansion, arithmetic,
// here-strings and assignments, inside the allowed tools and their
// path-taking options. The same seed gives the same lines everywhere.
// Every payload runs the program "id" (or python3) if bash evaluates it.
//
//   policy_fuzz::LineGenerator gen(42);
//   std::string line = gen.next();
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace kavri::policy_fuzz {

class LineGenerator {
public:
    explicit LineGenerator(std::uint64_t seed) : rng_(seed) {}
    std::string next();

private:
    std::string pipeline(int depth);
    std::string command(int depth);
    std::string tool_command(int depth);
    std::string path_option_command();
    std::string word(int depth);
    std::string piece(int depth);
    std::string expansion(int depth);
    std::string payload();
    std::string path_value();

    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    template <class List>
    std::string pick(const List& list) {
        return std::string(list[below(std::size(list))]);
    }

    std::mt19937_64 rng_;
};

}  // namespace kavri::policy_fuzz
