/*
 * Turns free text into one comparable word form: normalise_words walks UTF-8 code points, collects
 * runs of letters and digits as words and folds each through fold_plural. space_letter_digit_runs
 * is a separate pass that only inserts spaces.
 */
#include "plan/plan_words.hpp"

#include <algorithm>
#include <initializer_list>

#include "common/text.hpp"

namespace kavri::plan_words {
namespace {

bool ends_with_any(std::string_view word, std::initializer_list<std::string_view> endings) {
    for (auto e : endings) {
        if (word.ends_with(e)) return true;
    }
    return false;
}

}  // namespace

// Length floors keep short words whole: "cities" becomes "city", "boxes" becomes "box", "cats"
// becomes "cat", while "bus", "glass", "status" and "news" keep their s.
std::string fold_plural(std::string_view word) {
    std::string w = text::lower_full(word);
    std::size_t n = w.size();
    if (n >= 5 && w.ends_with("ies")) {
        w.resize(n - 3);
        w += 'y';
    } else if (n >= 5 && ends_with_any(w, {"sses", "shes", "ches", "xes", "zes"})) {
        w.resize(n - 2);
    } else if (n >= 4 && w.ends_with('s') && !ends_with_any(w, {"ss", "us", "is", "ous", "ews"})) {
        w.resize(n - 1);
    }
    return w;
}

std::string normalise_words(std::string_view input) {
    std::string out;
    std::string word;
    auto end_word = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += fold_plural(word);
        word.clear();
    };
    // Any code point that is not a letter or digit ends the word, so "Q3-report!" gives "q3
    // report".
    for (std::size_t i = 0; i < input.size();) {
        auto [cp, len] = text::decode_at(input, i);
        if (text::is_alphanumeric(cp)) {
            word.append(input.substr(i, len));
        } else {
            end_word();
        }
        i += len;
    }
    end_word();
    return out;
}

std::string space_letter_digit_runs(std::string_view text) {
    std::string out;
    int previous = 0;  // 1 letter, 2 digit
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, len] = text::decode_at(text, i);
        // Clamping to one byte makes sure the loop advances even when decode_at reports no length.
        len = std::max<std::size_t>(len, 1);
        int kind = text::is_numeric(cp) ? 2 : text::is_alphabetic(cp) ? 1 : 0;
        // Punctuation and spaces set previous to 0, so "A-1" stays as it is while "Report2024"
        // becomes "Report 2024".
        if (kind != 0 && previous != 0 && kind != previous) out += ' ';
        out.append(text.substr(i, len));
        previous = kind;
        i += len;
    }
    return out;
}

}  // namespace kavri::plan_words
