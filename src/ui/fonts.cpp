/*
 * Turns a font-loading error slug into one user sentence, naming the missing file when the slug
 * starts with "font_missing:".
 */
#include "ui/fonts.hpp"

namespace kavri::ui {

std::string font_error_text(const Slug& error) {
    constexpr std::string_view missing = "font_missing:";
    if (error.starts_with(missing)) {
        // For example, "font_missing:/x.ttf" gives "Kavri cannot read its font /x.ttf" followed by
        // the package hint.
        return "Kavri cannot read its font " + error.substr(missing.size()) +
               " (Debian packages fonts-liberation2 and fonts-dejavu-core).";
    }
    return "Kavri could not prepare its fonts (" + error + ").";
}

}  // namespace kavri::ui
