/*
 * Gathers the embedded PNG byte arrays, declared extern, into one static table of pictures and
 * answers lookups from it. KAVRI_EMBEDDED expands a name into the array and its size, and
 * KAVRI_BYTES into a span over both; each macro is undefined after use. The table is built on the
 * first call and lives for the rest of the program. atlas and pin read fixed positions in it,
 * while the pet sheet stays outside the table.
 */
#include "ui/artwork.hpp"

#include <array>
#include <cstddef>

namespace kavri::ui {
namespace assets {
#define KAVRI_EMBEDDED(name)               \
    extern const unsigned char name[];     \
    extern const std::size_t name##_size;
KAVRI_EMBEDDED(kavri_atlas_png)
KAVRI_EMBEDDED(kavri_pin_off_png)
KAVRI_EMBEDDED(kavri_pin_on_png)
KAVRI_EMBEDDED(kavri_pet_gold_png)
KAVRI_EMBEDDED(kavri_file_pdf_png)
KAVRI_EMBEDDED(kavri_file_word_png)
KAVRI_EMBEDDED(kavri_file_sheet_png)
KAVRI_EMBEDDED(kavri_file_slides_png)
KAVRI_EMBEDDED(kavri_file_image_png)
KAVRI_EMBEDDED(kavri_file_video_png)
KAVRI_EMBEDDED(kavri_file_audio_png)
KAVRI_EMBEDDED(kavri_file_archive_png)
KAVRI_EMBEDDED(kavri_file_other_png)
KAVRI_EMBEDDED(kavri_mail_inbox_png)
KAVRI_EMBEDDED(kavri_mail_sent_png)
#undef KAVRI_EMBEDDED
}  // namespace assets

namespace artwork {
namespace {

#define KAVRI_BYTES(name) std::span<const unsigned char>(assets::name, assets::name##_size)

// The count must match the entries, and order matters: atlas and pin read indices 0, 1 and 2.
const std::array<Picture, 14>& table() {
    static const std::array<Picture, 14> pictures{{
        {"kavri-breastplate-atlas", "breastplate", KAVRI_BYTES(kavri_atlas_png), "window artwork"},
        {"kavri-metal-pin-off", "pin-off", KAVRI_BYTES(kavri_pin_off_png), "metal pin switch"},
        {"kavri-metal-pin-on", "pin-on", KAVRI_BYTES(kavri_pin_on_png), "metal pin switch"},
        {"kavri-file-pdf", "file-pdf", KAVRI_BYTES(kavri_file_pdf_png), "file kind icon"},
        {"kavri-file-word", "file-word", KAVRI_BYTES(kavri_file_word_png), "file kind icon"},
        {"kavri-file-sheet", "file-sheet", KAVRI_BYTES(kavri_file_sheet_png), "file kind icon"},
        {"kavri-file-slides", "file-slides", KAVRI_BYTES(kavri_file_slides_png), "file kind icon"},
        {"kavri-file-image", "file-image", KAVRI_BYTES(kavri_file_image_png), "file kind icon"},
        {"kavri-file-video", "file-video", KAVRI_BYTES(kavri_file_video_png), "file kind icon"},
        {"kavri-file-audio", "file-audio", KAVRI_BYTES(kavri_file_audio_png), "file kind icon"},
        {"kavri-file-archive", "file-archive", KAVRI_BYTES(kavri_file_archive_png), "file kind icon"},
        {"kavri-file-other", "file-other", KAVRI_BYTES(kavri_file_other_png), "file kind icon"},
        {"kavri-mail-inbox", "mail-inbox", KAVRI_BYTES(kavri_mail_inbox_png), "mail folder icon"},
        {"kavri-mail-sent", "mail-sent", KAVRI_BYTES(kavri_mail_sent_png), "mail folder icon"},
    }};
    return pictures;
}

}  // namespace

std::span<const Picture> pictures() { return table(); }

// Linear search by cache_id; the first match is returned, and an id not in the table gives
// nullopt.
std::optional<Picture> picture(std::string_view cache_id) {
    for (const Picture& p : table()) {
        if (p.cache_id == cache_id) return p;
    }
    return std::nullopt;
}

Picture atlas() { return table()[0]; }
// pin(true) gives index 2, "kavri-metal-pin-on"; pin(false) gives index 1.
Picture pin(bool on) { return table()[on ? 2 : 1]; }
// The pet sheet is not in the table, so pictures() and picture() never return it.
std::span<const unsigned char> pet_sheet_png() { return KAVRI_BYTES(kavri_pet_gold_png); }

#undef KAVRI_BYTES

}  // namespace artwork
}  // namespace kavri::ui
