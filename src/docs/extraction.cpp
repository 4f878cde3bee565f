/*
 * Turns one candidate file into an ExtractionOutcome, or a failure slug. read_by_format picks the
 * reader by format, and extract_text then checks that the file's identity has not changed before
 * trusting the result. A read failure becomes an outcome that carries the issue, except that a
 * deadline slug becomes "search_timeout" once the whole search is out of time. From a successful
 * text, outcome_from_text gathers the credential lines, the normalised words, a preview that masks
 * secrets and private-key blocks, and the lowered text. The Word reader vets every archive entry's
 * name, mode, encryption and declared sizes before it inflates any part.
 */
#include "docs/extraction.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "common/text.hpp"
#include "docs/credentials.hpp"
#include "docs/document_text.hpp"
#include "docs/presentation.hpp"
#include "docs/spreadsheet.hpp"
#include "docs/word.hpp"
#include "docs/zip_archive.hpp"

namespace kavri::document {

namespace {

// This fixed mask replaces any preview line judged secret, and it is the same whatever the length
// of the masked line.
constexpr std::string_view bullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Walks the text one character at a time; the max with 1 keeps the loop moving even if decode_at
// reports a zero length.
bool has_letter_or_digit(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, len] = text::decode_at(text, i);
        if (text::is_alphanumeric(cp)) return true;
        i += std::max<std::size_t>(len, 1);
    }
    return false;
}

// Strips white space from both ends, so " \tab c\t" becomes "ab c"; white space inside the line is
// kept.
std::string_view trim_white(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size()) {
        auto [cp, len] = text::decode_at(line, start);
        if (!text::is_white_space(cp)) break;
        start += std::max<std::size_t>(len, 1);
    }
    std::size_t end = line.size();
    while (end > start) {
        // Step back over one character.
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(line[back]) & 0xC0) == 0x80) --back;
        // If the character found by stepping back does not end exactly at `end` (a broken
        // sequence), trimming stops there rather than cutting into it.
        auto [cp, len] = text::decode_at(line, back);
        if (!text::is_white_space(cp) || back + len != end) break;
        end = back;
    }
    return line.substr(start, end - start);
}

// Every run of white space becomes one space and the ends are kept, so " a \t b" becomes " a b".
std::string collapse_white(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    bool in_space = false;
    for (std::size_t i = 0; i < line.size();) {
        auto [cp, len] = text::decode_at(line, i);
        len = std::max<std::size_t>(len, 1);
        if (text::is_white_space(cp)) {
            if (!in_space) out += ' ';
            in_space = true;
        } else {
            out.append(line.substr(i, len));
            in_space = false;
        }
        i += len;
    }
    return out;
}

// Counts the bytes that are not UTF-8 continuation bytes, so "é" (two bytes) counts as one.
std::size_t count_characters(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Byte offset just past the first `characters` characters.
std::size_t offset_of_character(std::string_view text, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // For "aé b" and 2 characters, the lead bytes at 0 and 1 are counted and the one at 3
            // is returned: the offset just past "aé".
            if (seen == characters) return i;
            ++seen;
        }
    }
    return text.size();
}

// These are the slugs the PDF, spreadsheet and presentation readers give when their deadline
// passes.
bool is_timeout_slug(std::string_view slug) {
    return slug == "pdf_too_slow" || slug == "spreadsheet_timeout" || slug == "presentation_timeout";
}

bool is_selected_word_part(std::string_view name) {
    if (name == "word/document.xml" || name == "word/footnotes.xml" || name == "word/endnotes.xml") return true;
    return name.size() >= 11 && (name.starts_with("word/header") || name.starts_with("word/footer")) &&
           name.ends_with(".xml");
}

// Whether the ASCII-lower-cased line holds a key word of the credential
// pattern: "api" and "access" count only as "api key" or "access key" (with
// "_", "-", " " or nothing between), as the pattern has them.
bool holds_key_word(std::string_view lowered) {
    for (std::string_view word : {"passw", "secret", "token", "credential"}) {
        if (lowered.find(word) != std::string_view::npos) return true;
    }
    for (std::string_view stem : {"api", "access"}) {
        // Every occurrence of the stem is tried: "api-key", "api key" and "apikey" all match, but
        // "api  key" (two spaces) does not.
        for (std::size_t at = lowered.find(stem); at != std::string_view::npos; at = lowered.find(stem, at + 1)) {
            std::string_view rest = lowered.substr(at + stem.size());
            if (!rest.empty() && (rest[0] == '_' || rest[0] == '-' || rest[0] == ' ')) rest.remove_prefix(1);
            if (rest.starts_with("key")) return true;
        }
    }
    return false;
}

// The credential pattern cannot match a line without one of its key words
// and, after it, a colon, an equals sign or a tab; such lines (nearly all
// of them) skip the detector, which lower-cases every line it is given.
// Its case-blind matching lets two other characters stand for ASCII letters
// of the key words (KELVIN SIGN for k, LATIN SMALL LETTER LONG S for s), so
// a line holding either is always handed on. `scratch` is reused between
// lines.
bool may_hold_credential(std::string_view line, std::string& scratch) {
    if (line.find(':') == std::string_view::npos && line.find('=') == std::string_view::npos &&
        line.find('\t') == std::string_view::npos) {
        return false;
    }
    if (line.find("\xE2\x84\xAA") != std::string_view::npos || line.find("\xC5\xBF") != std::string_view::npos) {
        return true;
    }
    // Only A to Z change; bytes from 0x80 up fall outside the unsigned range test, so UTF-8
    // sequences stay intact.
    scratch.assign(line);
    for (char& c : scratch) {
        c = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
    }
    return holds_key_word(scratch);
}

// The text of one path, before the identity check.
struct PathText {
    std::string text;
    // Set only for pptx, when the presentation reader left some of its content unread.
    bool partly_read = false;
};

// A pptx file is read straight from the descriptor. Spreadsheets, Word files and PDFs are first
// read whole, up to binary_read_limit, and then extracted in memory. Every other format is read up
// to text_read_limit and decoded as text.
Result<PathText> read_by_format(int fd, std::string_view format, Deadline deadline) {
    if (format == "pptx") {
        auto got = presentation::extract_text(fd, deadline);
        if (!got) return std::unexpected(got.error());
        return PathText{std::move(got->text), got->unread > 0};
    }
    bool spreadsheet = format == "xlsx" || format == "xlsm" || format == "csv" || format == "tsv";
    if (spreadsheet || format == "docx" || format == "pdf") {
        auto bytes = read_limited(fd, binary_read_limit);
        if (!bytes) return std::unexpected(bytes.error());
        Result<std::string> text = spreadsheet       ? spreadsheet::extract_text(*bytes, format, deadline)
                                   : format == "pdf" ? extract_pdf_text(*bytes, deadline)
                                                     : extract_word_text(*bytes);
        if (!text) return std::unexpected(text.error());
        return PathText{std::move(*text), false};
    }
    auto bytes = read_limited(fd, text_read_limit);
    if (!bytes) return std::unexpected(bytes.error());
    auto text = decode_text(*bytes);
    if (!text) return std::unexpected(text.error());
    return PathText{std::move(*text), false};
}

}  // namespace

// Every PDF error other than `encrypted` is reported as "pdf_unreadable".
std::string map_pdf_error(pdf_text::PdfError error) {
    return error == pdf_text::PdfError::encrypted ? "pdf_encrypted" : "pdf_unreadable";
}

// A panicking PDF reader is reported like an unreadable PDF; every other format gets
// "extractor_panicked".
std::string extractor_panic_issue(std::string_view format) {
    return format == "pdf" ? "pdf_unreadable" : "extractor_panicked";
}

Result<std::string> extract_pdf_text(std::string_view bytes, Deadline deadline) {
    // The marker must lie wholly within the first 1,024 bytes.
    if (bytes.size() <= 4 || bytes.substr(0, 1024).find("%PDF-") == std::string_view::npos) {
        return fail("not_a_pdf");
    }
    auto document = pdf_text::Document::open(bytes, deadline);
    if (!document) return fail(map_pdf_error(document.error()));
    auto pages = document->page_count();
    if (!pages) return fail(map_pdf_error(pages.error()));
    // A document that reports zero pages is refused like an unreadable one.
    if (*pages <= 0) return fail("pdf_unreadable");

    std::string text;
    for (int page = 0; page < *pages; ++page) {
        // The deadline is checked before each page, and an `aborted` error from the library is
        // also taken as running out of time.
        if (std::chrono::steady_clock::now() >= deadline) return fail("pdf_too_slow");
        auto added = document->append_page_text(page, text);
        if (!added) {
            if (added.error() == pdf_text::PdfError::aborted) return fail("pdf_too_slow");
            return fail(map_pdf_error(added.error()));
        }
        // The size limit is checked after each page's text has been appended, so a single page may
        // carry the text past max_gathered_text before it is refused.
        if (text.size() >= max_gathered_text) return fail("text_too_large");
        text += '\n';
    }
    if (!has_letter_or_digit(text)) return fail("pdf_without_text");
    // The letter check runs on the raw text; control characters are then replaced by spaces.
    return blank_control_characters(text);
}

Result<std::string> extract_word_text(std::string_view bytes) {
    // A file that starts with this eight-byte signature is refused before any archive parsing.
    if (bytes.size() >= 8 && bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        return fail("encrypted_or_legacy_office");
    }
    auto archive = zip_archive::Archive::open_memory(bytes);
    if (!archive) return fail("corrupt_archive");
    std::uint64_t count = archive->entry_count();
    if (count > word_max_entries) return fail("archive_entry_limit");

    std::unordered_set<std::string> names;
    std::vector<std::uint64_t> selected;
    std::uint64_t selected_total = 0;
    bool has_body = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto entry = archive->entry(i);
        if (!entry) return fail("corrupt_archive");
        // This first pass covers every entry, not only the selected ones, so a single duplicate or
        // unsafe name refuses the whole document.
        if (!names.insert(entry->name).second) return fail("archive_path_invalid");
        if (!zip_archive::is_safe_relative_name(entry->name)) return fail("archive_path_invalid");
        // The upper 16 bits of the external attributes are read as a mode; an entry whose mode has
        // both bits of 0xA000 set is refused.
        std::uint32_t mode = entry->external_attributes >> 16;
        if (mode != 0 && (mode & 0xA000) == 0xA000) return fail("archive_path_invalid");
        if (entry->encrypted) return fail("encrypted_archive");
        if (entry->name == "word/document.xml") has_body = true;
        if (!is_selected_word_part(entry->name)) continue;

        // Three checks apply to each selected part's declared size: a limit per part, a running
        // total that saturates at the uint64 maximum so it cannot wrap below the limit, and a
        // ratio to the compressed size. A compressed size of 0 counts as 1, and the ratio check is
        // skipped when the product would overflow.
        std::uint64_t size = entry->declared_size;
        if (size > word_max_part) return fail("archive_expansion_limit");
        selected_total = size > std::numeric_limits<std::uint64_t>::max() - selected_total
                             ? std::numeric_limits<std::uint64_t>::max()
                             : selected_total + size;
        if (selected_total > word_max_parts_total) return fail("archive_expansion_limit");
        std::uint64_t compressed = std::max<std::uint64_t>(entry->compressed_size, 1);
        if (compressed <= std::numeric_limits<std::uint64_t>::max() / word_max_ratio &&
            size > compressed * word_max_ratio) {
            return fail("archive_expansion_limit");
        }
        selected.push_back(i);
    }
    // A document needs its body part even when header or footer parts were selected.
    if (!has_body) return fail("missing_word_body");

    std::string text;
    // Parts are read in entry order; streaming stops at the first chunk that would take a part
    // past entry_read_limit.
    for (std::uint64_t index : selected) {
        std::string part;
        bool too_large = false;
        auto streamed = archive->stream_entry(index, [&](std::string_view chunk) -> Status {
            if (chunk.size() > entry_read_limit - part.size()) {
                too_large = true;
                return fail("content_too_large");
            }
            part.append(chunk);
            return {};
        });
        if (too_large) return fail("content_too_large");
        // "corrupt_archive" when the entry cannot be opened,
        // "unreadable_or_corrupt" when its data cannot be read.
        if (!streamed) return std::unexpected(streamed.error());
        auto body = read_word_body(part);
        if (!body) return std::unexpected(body.error());
        text += *body;
        if (text.size() >= max_gathered_text) return fail("text_too_large");
        text += '\n';
    }
    return text;
}

// Splits on line feeds and drops one carriage return before each of them. A trailing line feed
// adds no empty line, and a final unterminated line keeps its carriage return, so "a\r\nb\r" gives
// "a" and "b\r".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r') && end < text.size()) line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// Each hit is reported together with the raw line before it (empty for the first line); lower_text
// then turns the joining line feed into a space, or drops it when it leads.
std::vector<std::string> find_credential_lines(std::string_view text) {
    std::vector<std::string> found;
    std::string_view previous;
    std::string scratch;
    for (std::string_view line : split_lines(text)) {
        if (may_hold_credential(line, scratch) && find_credentials(line, false)) {
            std::string context(previous);
            context += '\n';
            context += line;
            found.push_back(lower_text(context));
        }
        previous = line;
    }
    return found;
}

std::string build_preview(std::string_view text) {
    constexpr std::string_view begin_marker = "-----BEGIN";
    constexpr std::string_view end_marker = "-----END";
    std::string preview;
    std::size_t characters = 0;
    bool block_open = false;
    for (std::string_view raw : split_lines(text)) {
        std::string_view line = trim_white(raw);
        if (line.empty()) continue;
        // The limit is checked before a line is added, so the last line may overshoot; the cut
        // after the loop handles that.
        if (characters >= preview_characters) break;

        std::size_t pre = line.find(begin_marker);
        std::size_t post = line.find(end_marker);
        // A line holding "-----BEGIN" and "PRIVATE KEY" opens a block, and every line is masked
        // until one holding "-----END". When END comes before BEGIN on one line, the block reopens
        // only if "PRIVATE KEY" follows that BEGIN.
        bool opens = pre != std::string_view::npos && line.find("PRIVATE KEY") != std::string_view::npos;
        bool masked = block_open || opens || find_credentials(line, true) || preview_secret_regex().is_match(line);
        if (pre != std::string_view::npos && post != std::string_view::npos && pre > post) {
            block_open = line.substr(pre).find("PRIVATE KEY") != std::string_view::npos;
        } else {
            block_open = (block_open || opens) && post == std::string_view::npos;
        }

        std::string shown = masked ? std::string(bullets) : collapse_white(line);
        if (!preview.empty()) {
            preview += '\n';
            // The joining line feed counts as one character toward the limit.
            ++characters;
        }
        preview += shown;
        characters += count_characters(shown);
    }
    // An overlong preview is cut at preview_characters, loses its trailing white space and ends
    // with an ellipsis; the "x" prefix keeps trim_white from touching the leading white space.
    if (characters > preview_characters) {
        preview.resize(offset_of_character(preview, preview_characters));
        preview.resize(trim_white("x" + preview).size() - 1);  // trailing white space only
        preview += "\u2026";
    }
    return preview;
}

namespace {

// A successful outcome from a text (credential lines, words, preview, lowered text).
ExtractionOutcome outcome_from_text(std::string_view text, std::string_view format, bool has_concepts,
                                    const FileIdentity& identity) {
    // Env files get no preview, and normalised words are built only when the plan has concepts.
    ExtractionOutcome outcome;
    outcome.identity = identity;
    outcome.is_presentation = format == "pptx";
    outcome.credential_lines = find_credential_lines(text);
    if (has_concepts) outcome.normalised_words = normalise_words(text);
    if (format != "env") outcome.preview = build_preview(text);
    outcome.lowered_text = lower_text(text);
    return outcome;
}

}  // namespace

Result<ExtractionOutcome> extract_text(int fd, const CandidateFile& file, bool has_concepts,
                                       Deadline search_deadline) {
    // The file gets file_time_limit from now, but never more time than is left to the search.
    Deadline deadline = std::min(std::chrono::steady_clock::now() + file_time_limit, search_deadline);
    auto read = read_by_format(fd, file.format, deadline);

    // The identity is checked even after a failed read, and a changed file discards even a
    // successful one.
    auto after = identity_of_fd(fd);
    if (!after || *after != file.identity) return fail("changed_during_read");

    if (!read) {
        // A deadline slug becomes a failure only when the search itself is out of time. Otherwise
        // the slug is returned as the issue of a successful outcome that keeps the file's
        // identity.
        if (is_timeout_slug(read.error()) && std::chrono::steady_clock::now() >= search_deadline) {
            return fail("search_timeout");
        }
        ExtractionOutcome outcome;
        outcome.identity = file.identity;
        outcome.is_presentation = file.format == "pptx";
        outcome.issue = read.error();
        return outcome;
    }
    ExtractionOutcome outcome = outcome_from_text(read->text, file.format, has_concepts, file.identity);
    outcome.partly_read = read->partly_read;
    return outcome;
}

}  // namespace kavri::document
