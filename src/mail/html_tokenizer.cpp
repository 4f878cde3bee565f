/*
 * Splits the HTML of a mail into tokens by the standard HTML tokenizer's state machine.
 * decode_input first turns the bytes into code points with CR and CR LF made into LF, then
 * Tokenizer::run reads one code point per loop turn and hands characters, start and end tags,
 * comments and doctypes to a TokenSink. Text gathers in one buffer and goes out as a single
 * characters token before any other token and at the end of input. The sink's reply to a start tag
 * picks the text state the tokenizer goes on in, and the last start tag's name decides which end
 * tag can leave it. Character references gather in a shared buffer and go to the attribute value
 * or the text, by the state they return to.
 */
#include "mail/html_tokenizer.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace kavri::mailhtml {

namespace {

// One value per tokenizer state, named after the states of the standard tokenizer; run has a case
// for each value listed here.
enum class State : std::uint8_t {
    data, rcdata, rawtext, script_data, plaintext,
    tag_open, end_tag_open, tag_name,
    rcdata_less_than, rcdata_end_tag_open, rcdata_end_tag_name,
    rawtext_less_than, rawtext_end_tag_open, rawtext_end_tag_name,
    script_less_than, script_end_tag_open, script_end_tag_name,
    script_escape_start, script_escape_start_dash,
    script_escaped, script_escaped_dash, script_escaped_dash_dash,
    script_escaped_less_than, script_escaped_end_tag_open, script_escaped_end_tag_name,
    script_double_escape_start, script_double_escaped, script_double_escaped_dash,
    script_double_escaped_dash_dash, script_double_escaped_less_than, script_double_escape_end,
    before_attribute_name, attribute_name, after_attribute_name, before_attribute_value,
    attribute_value_double, attribute_value_single, attribute_value_unquoted, after_attribute_value_quoted,
    self_closing_start_tag, bogus_comment, markup_declaration_open,
    comment_start, comment_start_dash, comment, comment_less_than, comment_less_than_bang,
    comment_less_than_bang_dash, comment_less_than_bang_dash_dash, comment_end_dash, comment_end, comment_end_bang,
    doctype, before_doctype_name, doctype_name, after_doctype_name,
    after_doctype_public_keyword, before_doctype_public_id, doctype_public_id_double, doctype_public_id_single,
    after_doctype_public_id, between_doctype_public_and_system_ids, after_doctype_system_keyword,
    before_doctype_system_id, doctype_system_id_double, doctype_system_id_single, after_doctype_system_id,
    bogus_doctype,
    character_reference, named_character_reference, ambiguous_ampersand, numeric_character_reference,
    hexadecimal_character_reference_start, decimal_character_reference_start,
    hexadecimal_character_reference, decimal_character_reference, numeric_character_reference_end,
};
// The CDATA section states are left out: they are reachable only inside
// foreign content (SVG, MathML), which needs a tree builder to know; without
// one the standard reads "<![CDATA[" as a bogus comment, as here.

constexpr char32_t REPLACEMENT = 0xFFFD;

// Carriage return is absent because decode_input has already turned every CR into LF.
bool is_ws(char32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
bool is_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
bool is_alpha(char32_t c) { return is_upper(c) || is_lower(c); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_alnum(char32_t c) { return is_alpha(c) || is_digit(c); }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// ASCII-only lowering, so tag and attribute names are folded to lower case only for A to Z; other
// letters keep their case.
char32_t to_lower(char32_t c) { return is_upper(c) ? c + 0x20 : c; }

// Windows-1252 meanings of the C1 range, as numeric references map them.
char32_t c1_replacement(char32_t c) {
    // Indexed by the code minus 0x80; a zero entry means the code has no replacement.
    static constexpr char32_t table[32] = {
        0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
        0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
    };
    // Codes outside 0x80 to 0x9F, and codes whose entry is zero, come back unchanged.
    if (c >= 0x80 && c <= 0x9F && table[c - 0x80] != 0) return table[c - 0x80];
    return c;
}

// The input stream: code points after CR/LF normalisation.
std::u32string decode_input(std::string_view input) {
    // The byte count is an upper bound for the code point count, so one reserve covers the whole
    // result.
    std::u32string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        auto d = text::decode_at(input, i);
        // A zero length from decode_at would stall the loop, so at least one byte is skipped on
        // each turn.
        i += d.len ? d.len : 1;
        // A lone CR and a CR LF pair both become one LF; for "a\r\nb" the output is a, LF, b.
        if (d.cp == '\r') {
            out += U'\n';
            if (i < input.size() && input[i] == '\n') ++i;
        } else {
            out += d.cp;
        }
    }
    return out;
}

// Holds the whole input as code points plus the pending tag, attribute, comment, doctype and
// reference being built. One instance tokenizes one input in one call to run.
class Tokenizer {
public:
    // The input is decoded up front, so every state works on code points and positions into in_.
    Tokenizer(std::string_view input, TokenSink& sink) : in_(decode_input(input)), sink_(sink) {}

    void run();

private:
    // ---- input --------------------------------------------------------
    bool at_eof_ = false;
    // At end of input this returns 0 and sets at_eof_, so each state tests the eof flag rather
    // than the character to tell end of input from a real U+0000.
    char32_t next() {
        at_eof_ = pos_ >= in_.size();
        return at_eof_ ? 0 : in_[pos_++];
    }
    // At end of input nothing was consumed, so nothing is stepped back, and the next state sees
    // end of input again.
    void reconsume() {
        if (!at_eof_) --pos_;
    }
    // The next characters equal `word` (ASCII case-insensitive when asked).
    bool lookahead(std::u32string_view word, bool ignore_case) const {
        // pos_ never passes in_.size(), so the subtraction cannot wrap; fewer remaining characters
        // than the word gives false.
        if (in_.size() - pos_ < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            char32_t c = in_[pos_ + k];
            if (ignore_case ? to_lower(c) != to_lower(word[k]) : c != word[k]) return false;
        }
        return true;
    }

    // ---- emitting -----------------------------------------------------
    void emit_char(char32_t c) { text::append_utf8(chars_, c); }
    void emit_ascii(std::string_view s) { chars_ += s; }
    // Adjacent text gathers in chars_ and goes out as one token; an empty buffer emits nothing.
    void flush_chars() {
        if (chars_.empty()) return;
        Token t;
        t.kind = TokenKind::characters;
        t.text = chars_;
        sink_.on_token(t);
        chars_.clear();
    }
    // Resets every part of the pending tag, so nothing carries over from the previous tag.
    void start_tag(bool end) {
        tag_end_ = end;
        tag_name_.clear();
        attributes_.clear();
        attr_open_ = false;
        self_closing_ = false;
    }
    // Characters are flushed first so text before the tag reaches the sink before it, and the open
    // attribute is closed so it lands in the list.
    void emit_tag() {
        flush_chars();
        finish_attribute();
        Token t;
        t.kind = tag_end_ ? TokenKind::end_tag : TokenKind::start_tag;
        t.name = tag_name_;
        // The token points at the tokenizer's own vector, which the next start_tag clears, so the
        // sink must read the attributes during on_token.
        t.attributes = &attributes_;
        t.self_closing = self_closing_;
        // The state is set to data before the call so that a missing answer, or any end tag, goes
        // back to data.
        state_ = State::data;
        // Only a start tag's answer is used; for end tags it is ignored. The start tag's name is
        // kept so that in RCDATA, RAWTEXT and script data only its matching end tag ends the text.
        auto answer = sink_.on_token(t);
        if (!tag_end_) {
            last_start_tag_ = tag_name_;
            if (answer) {
                switch (*answer) {
                    case ContentState::data: state_ = State::data; break;
                    case ContentState::rcdata: state_ = State::rcdata; break;
                    case ContentState::rawtext: state_ = State::rawtext; break;
                    case ContentState::script_data: state_ = State::script_data; break;
                    case ContentState::plaintext: state_ = State::plaintext; break;
                }
            }
        }
    }
    // comment_ is not cleared here; each path that starts a comment clears or sets it first.
    void emit_comment() {
        flush_chars();
        Token t;
        t.kind = TokenKind::comment;
        t.text = comment_;
        sink_.on_token(t);
    }
    // Only the name is reset, since public and system identifiers are never kept.
    void new_doctype() {
        doctype_name_.clear();
    }
    void emit_doctype() {
        flush_chars();
        Token t;
        t.kind = TokenKind::doctype;
        t.name = doctype_name_;
        sink_.on_token(t);
    }

    // ---- attributes ---------------------------------------------------
    void begin_attribute() {
        // Closes any attribute still being built before a new one starts, so a tag's attributes
        // keep their written order.
        finish_attribute();
        attr_name_.clear();
        attr_value_.clear();
        attr_open_ = true;
    }
    // Called both from begin_attribute and from emit_tag; attr_open_ makes a second call a no-op.
    void finish_attribute() {
        if (!attr_open_) return;
        attr_open_ = false;
        // With a duplicate name the first attribute wins: in a="1" a="2" the second is dropped.
        bool duplicate = std::any_of(attributes_.begin(), attributes_.end(),
                                     [&](const Attribute& a) { return a.name == attr_name_; });
        if (!duplicate) attributes_.push_back({attr_name_, attr_value_});
    }

    // ---- character references ------------------------------------------
    bool in_attribute() const {
        // A reference returns to one of three attribute value states or to a text state, and that
        // alone decides where its characters go.
        return return_state_ == State::attribute_value_double || return_state_ == State::attribute_value_single ||
               return_state_ == State::attribute_value_unquoted;
    }
    // Writes temp_ as it stands, which is either the raw text read so far (such as "&#x") or the
    // decoded characters that replaced it.
    void flush_reference() {
        if (in_attribute()) {
            for (char32_t c : temp_) text::append_utf8(attr_value_, c);
        } else {
            for (char32_t c : temp_) emit_char(c);
        }
    }
    void named_reference();

    // An end tag whose name is the last start tag's.
    bool appropriate_end_tag() const { return tag_end_ && tag_name_ == last_start_tag_; }
    // The end tag name states of RCDATA, RAWTEXT and script data.
    void end_tag_name(char32_t c, State text_state);
    // The end tag open states of the same.
    void end_tag_open(char32_t c, State name_state, State text_state) {
        // end_tag_name lowers and appends each letter itself, so the letter is reconsumed there.
        if (is_alpha(c)) {
            start_tag(true);
            reconsume();
            state_ = name_state;
        } else {
            // Not a letter: the "</" was text, so it is emitted and the character is read again in
            // the text state; at end of input c is 0, which also lands here.
            emit_ascii("</");
            reconsume();
            state_ = text_state;
        }
    }
    // Used on both the entry to and the exit from double escaping; temp_ gathers the lowered
    // letters of the tag name while every character is still emitted as script text.
    void double_escape(char32_t c, State if_script, State otherwise) {
        if (is_ws(c) || c == '/' || c == '>') {
            // The escape state changes only when the gathered name is exactly script; for
            // "<scripts>" it stays put.
            state_ = temp_ == U"script" ? if_script : otherwise;
            emit_char(c);
        } else if (is_alpha(c)) {
            temp_ += to_lower(c);
            emit_char(c);
        } else {
            reconsume();
            state_ = otherwise;
        }
    }

    // The decoded input; pos_ indexes the next code point to read.
    std::u32string in_;
    std::size_t pos_ = 0;
    TokenSink& sink_;
    State state_ = State::data;
    // Where a character reference goes back to when done; also tells flush_reference whether the
    // output belongs to an attribute value.
    State return_state_ = State::data;
    // Pending text as UTF-8, sent as one token by flush_chars.
    std::string chars_;
    bool tag_end_ = false;
    std::string tag_name_;
    // Name of the most recent start tag, compared by appropriate_end_tag; end tags never change
    // it.
    std::string last_start_tag_;
    bool self_closing_ = false;
    std::vector<Attribute> attributes_;
    // True while attr_name_ and attr_value_ hold an attribute not yet added to attributes_.
    bool attr_open_ = false;
    std::string attr_name_;
    std::string attr_value_;
    std::string comment_;
    std::string doctype_name_;
    // Shared buffer: the raw end tag name in RCDATA, RAWTEXT and script end tag states, the tag
    // name in double escape states, and the text of a character reference. No two of these uses
    // are active at once.
    std::u32string temp_;
    // Accumulated value of a numeric character reference, reset when "&#" is seen.
    std::uint32_t reference_code_ = 0;
    // Set only on end of input; ends the loop in run.
    bool done_ = false;
};

// Any end tag other than the appropriate one does not count as markup here; for "</b>" inside a
// style element the name b differs from style, so at '>' the text "</b" is emitted and '>' is read
// again as text.
void Tokenizer::end_tag_name(char32_t c, State text_state) {
    if (is_ws(c) && appropriate_end_tag()) {
        state_ = State::before_attribute_name;
    } else if (c == '/' && appropriate_end_tag()) {
        state_ = State::self_closing_start_tag;
    } else if (c == '>' && appropriate_end_tag()) {
        emit_tag();
    } else if (is_alpha(c)) {
        text::append_utf8(tag_name_, to_lower(c));
        temp_ += c;
    } else {
        // temp_ kept the letters as written, so the text emitted keeps its original case while
        // tag_name_ holds the lowered form.
        emit_ascii("</");
        for (char32_t t : temp_) emit_char(t);
        reconsume();
        state_ = text_state;
    }
}

// Starts with pos_ at the first name character (the state reconsumed it), so all matching reads
// ahead of pos_, and pos_ moves only past a name that matched.
void Tokenizer::named_reference() {
    // The longest name in the table that the input continues with.
    auto table = named_references();
    std::string candidate;
    // At most 32 characters are gathered; a ';' ends the candidate and is kept, since table names
    // may include it.
    for (std::size_t k = pos_; k < in_.size() && candidate.size() < 32; ++k) {
        char32_t c = in_[k];
        if (is_alnum(c)) {
            candidate += static_cast<char>(c);
        } else {
            if (c == ';') candidate += ';';
            break;
        }
    }
    const NamedReference* match = nullptr;
    // Tries the candidate and then ever shorter prefixes, so "&notit;" matches "not" when "notit;"
    // is not a name. The lower_bound search needs the table sorted by name.
    for (std::size_t len = candidate.size(); len > 0 && !match; --len) {
        std::string_view name(candidate.data(), len);
        auto it = std::lower_bound(table.begin(), table.end(), name,
                                   [](const NamedReference& r, std::string_view v) { return r.name < v; });
        if (it != table.end() && it->name == name) match = &*it;
    }
    // No prefix matches: the "&" goes out as text and ambiguous_ampersand copies the following
    // letters and digits unchanged.
    if (!match) {
        flush_reference();
        state_ = State::ambiguous_ampersand;
        return;
    }
    for (char c : match->name) temp_ += static_cast<char32_t>(c);
    // Only the matched name is consumed; for "&notit;" with match "not", the "it;" is read
    // afterwards in the return state.
    pos_ += match->name.size();
    bool ends_with_semicolon = match->name.back() == ';';
    char32_t following = pos_ < in_.size() ? in_[pos_] : 0;
    // The raw form is kept only inside an attribute, only for a name without ';', and only when a
    // '=' or letter or digit follows; in text "&amp=" still decodes.
    if (in_attribute() && !ends_with_semicolon && pos_ < in_.size() && (following == '=' || is_alnum(following))) {
        flush_reference();  // historical: "&amp=" in an attribute stays as written
    } else {
        // temp_ is replaced by the one or two code points the name stands for; a zero second means
        // the name maps to one code point.
        temp_.clear();
        temp_ += match->first;
        if (match->second) temp_ += match->second;
        flush_reference();
    }
    // The reference is finished in this call, so control goes straight back to the state that saw
    // the '&'.
    state_ = return_state_;
}

// Each turn reads one code point, or marks end of input, and dispatches on state_; states that
// reconsume make the next turn read the same character in the new state.
void Tokenizer::run() {
    while (!done_) {
        char32_t c = next();
        // Copied once so each case tests end of input without depending on c, which is 0 both at
        // the end and for a real U+0000.
        const bool eof = at_eof_;
        switch (state_) {
            case State::data:
                if (eof) done_ = true;
                else if (c == '&') { return_state_ = State::data; state_ = State::character_reference; }
                else if (c == '<') state_ = State::tag_open;
                else emit_char(c);  // U+0000 included, as the standard emits it
                break;
            case State::rcdata:
                if (eof) done_ = true;
                else if (c == '&') { return_state_ = State::rcdata; state_ = State::character_reference; }
                else if (c == '<') state_ = State::rcdata_less_than;
                else emit_char(c == 0 ? REPLACEMENT : c);
                break;
            case State::rawtext:
                if (eof) done_ = true;
                else if (c == '<') state_ = State::rawtext_less_than;
                else emit_char(c == 0 ? REPLACEMENT : c);
                break;
            case State::script_data:
                if (eof) done_ = true;
                else if (c == '<') state_ = State::script_less_than;
                else emit_char(c == 0 ? REPLACEMENT : c);
                break;
            case State::plaintext:
                if (eof) done_ = true;
                else emit_char(c == 0 ? REPLACEMENT : c);
                break;
            case State::tag_open:
                // A '<' not followed by '!', '/', a letter or '?' is plain text: "a < b" emits "<"
                // and rereads the space in data.
                if (c == '!' && !eof) state_ = State::markup_declaration_open;
                else if (c == '/' && !eof) state_ = State::end_tag_open;
                else if (is_alpha(c) && !eof) { start_tag(false); reconsume(); state_ = State::tag_name; }
                else if (c == '?' && !eof) { comment_.clear(); reconsume(); state_ = State::bogus_comment; }
                else { emit_ascii("<"); reconsume(); state_ = State::data; }
                break;
            case State::end_tag_open:
                // A "</" at end of input is kept as text.
                if (eof) { emit_ascii("</"); done_ = true; }
                else if (is_alpha(c)) { start_tag(true); reconsume(); state_ = State::tag_name; }
                else if (c == '>') state_ = State::data;
                else { comment_.clear(); reconsume(); state_ = State::bogus_comment; }
                break;
            case State::tag_name:
                // A tag cut off by end of input is dropped without being emitted.
                if (eof) done_ = true;
                else if (is_ws(c)) state_ = State::before_attribute_name;
                else if (c == '/') state_ = State::self_closing_start_tag;
                else if (c == '>') emit_tag();
                else text::append_utf8(tag_name_, c == 0 ? REPLACEMENT : to_lower(c));
                break;
            case State::rcdata_less_than:
            case State::rawtext_less_than: {
                State text_state = state_ == State::rcdata_less_than ? State::rcdata : State::rawtext;
                // Only "</" may start an end tag in these text states; temp_ is cleared to collect
                // its name as written.
                if (c == '/' && !eof) {
                    temp_.clear();
                    state_ = text_state == State::rcdata ? State::rcdata_end_tag_open : State::rawtext_end_tag_open;
                } else {
                    emit_ascii("<");
                    reconsume();
                    state_ = text_state;
                }
                break;
            }
            case State::rcdata_end_tag_open:
                // End of input is passed as 0, which fails the letter test and so ends the text
                // with "</".
                end_tag_open(eof ? 0 : c, State::rcdata_end_tag_name, State::rcdata);
                break;
            case State::rawtext_end_tag_open:
                end_tag_open(eof ? 0 : c, State::rawtext_end_tag_name, State::rawtext);
                break;
            case State::script_end_tag_open:
                end_tag_open(eof ? 0 : c, State::script_end_tag_name, State::script_data);
                break;
            case State::script_escaped_end_tag_open:
                end_tag_open(eof ? 0 : c, State::script_escaped_end_tag_name, State::script_escaped);
                break;
            case State::rcdata_end_tag_name: end_tag_name(eof ? 0 : c, State::rcdata); break;
            case State::rawtext_end_tag_name: end_tag_name(eof ? 0 : c, State::rawtext); break;
            case State::script_end_tag_name: end_tag_name(eof ? 0 : c, State::script_data); break;
            case State::script_escaped_end_tag_name: end_tag_name(eof ? 0 : c, State::script_escaped); break;
            case State::script_less_than:
                // In script data, "<!" may begin an escaped section like "<!--", which the next
                // two states check one dash at a time.
                if (c == '/' && !eof) { temp_.clear(); state_ = State::script_end_tag_open; }
                else if (c == '!' && !eof) { state_ = State::script_escape_start; emit_ascii("<!"); }
                else { emit_ascii("<"); reconsume(); state_ = State::script_data; }
                break;
            case State::script_escape_start:
                if (c == '-' && !eof) { state_ = State::script_escape_start_dash; emit_ascii("-"); }
                else { reconsume(); state_ = State::script_data; }
                break;
            case State::script_escape_start_dash:
                // Two dashes after "<!" enter the escaped state at its dash-dash step, so "<!-->"
                // leaves it again on the '>'.
                if (c == '-' && !eof) { state_ = State::script_escaped_dash_dash; emit_ascii("-"); }
                else { reconsume(); state_ = State::script_data; }
                break;
            case State::script_escaped:
                if (eof) done_ = true;
                else if (c == '-') { state_ = State::script_escaped_dash; emit_ascii("-"); }
                else if (c == '<') state_ = State::script_escaped_less_than;
                else emit_char(c == 0 ? REPLACEMENT : c);
                break;
            case State::script_escaped_dash:
                if (eof) done_ = true;
                else if (c == '-') { state_ = State::script_escaped_dash_dash; emit_ascii("-"); }
                else if (c == '<') state_ = State::script_escaped_less_than;
                else { state_ = State::script_escaped; emit_char(c == 0 ? REPLACEMENT : c); }
                break;
            case State::script_escaped_dash_dash:
                if (eof) done_ = true;
                else if (c == '-') emit_ascii("-");
                else if (c == '<') state_ = State::script_escaped_less_than;
                else if (c == '>') { state_ = State::script_data; emit_ascii(">"); }
                else { state_ = State::script_escaped; emit_char(c == 0 ? REPLACEMENT : c); }
                break;
            case State::script_escaped_less_than:
                // An end tag inside the escaped section can still close the script, but only if it
                // is the appropriate one.
                if (c == '/' && !eof) { temp_.clear(); state_ = State::script_escaped_end_tag_open; }
                else if (is_alpha(c) && !eof) {
                    temp_.clear();
                    emit_ascii("<");
                    reconsume();
                    state_ = State::script_double_escape_start;
                } else { emit_ascii("<"); reconsume(); state_ = State::script_escaped; }
                break;
            case State::script_double_escape_start:
                // End of input here returns to the escaped state, which then sees end of input and
                // stops.
                if (eof) { reconsume(); state_ = State::script_escaped; }
                else double_escape(c, State::script_double_escaped, State::script_escaped);
                break;
            case State::script_double_escaped:
                if (eof) done_ = true;
                else if (c == '-') { state_ = State::script_double_escaped_dash; emit_ascii("-"); }
                else if (c == '<') { state_ = State::script_double_escaped_less_than; emit_ascii("<"); }
                else emit_char(c == 0 ? REPLACEMENT : c);
                break;
            case State::script_double_escaped_dash:
                if (eof) done_ = true;
                else if (c == '-') { state_ = State::script_double_escaped_dash_dash; emit_ascii("-"); }
                else if (c == '<') { state_ = State::script_double_escaped_less_than; emit_ascii("<"); }
                else { state_ = State::script_double_escaped; emit_char(c == 0 ? REPLACEMENT : c); }
                break;
            case State::script_double_escaped_dash_dash:
                if (eof) done_ = true;
                else if (c == '-') emit_ascii("-");
                else if (c == '<') { state_ = State::script_double_escaped_less_than; emit_ascii("<"); }
                else if (c == '>') { state_ = State::script_data; emit_ascii(">"); }
                else { state_ = State::script_double_escaped; emit_char(c == 0 ? REPLACEMENT : c); }
                break;
            case State::script_double_escaped_less_than:
                // Only "</" can lead toward leaving double escaping; the '/' is emitted as script
                // text and temp_ gathers the tag name.
                if (c == '/' && !eof) { temp_.clear(); state_ = State::script_double_escape_end; emit_ascii("/"); }
                else { reconsume(); state_ = State::script_double_escaped; }
                break;
            case State::script_double_escape_end:
                if (eof) { reconsume(); state_ = State::script_double_escaped; }
                else double_escape(c, State::script_escaped, State::script_double_escaped);
                break;
            case State::before_attribute_name:
                if (!eof && is_ws(c)) break;
                if (eof || c == '/' || c == '>') { reconsume(); state_ = State::after_attribute_name; }
                else if (c == '=') { begin_attribute(); attr_name_ = "="; state_ = State::attribute_name; }
                else { begin_attribute(); reconsume(); state_ = State::attribute_name; }
                break;
            case State::attribute_name:
                // The name ends at whitespace, '/', '>' or end of input; the reconsumed character
                // is handled by after_attribute_name.
                if (eof || is_ws(c) || c == '/' || c == '>') { reconsume(); state_ = State::after_attribute_name; }
                else if (c == '=') state_ = State::before_attribute_value;
                else text::append_utf8(attr_name_, c == 0 ? REPLACEMENT : to_lower(c));
                break;
            case State::after_attribute_name:
                if (eof) done_ = true;
                else if (is_ws(c)) {}
                else if (c == '/') state_ = State::self_closing_start_tag;
                else if (c == '=') state_ = State::before_attribute_value;
                else if (c == '>') emit_tag();
                else { begin_attribute(); reconsume(); state_ = State::attribute_name; }
                break;
            case State::before_attribute_value:
                if (!eof && is_ws(c)) break;
                if (c == '"' && !eof) state_ = State::attribute_value_double;
                else if (c == '\'' && !eof) state_ = State::attribute_value_single;
                else if (c == '>' && !eof) emit_tag();
                else { reconsume(); state_ = State::attribute_value_unquoted; }
                break;
            case State::attribute_value_double:
            case State::attribute_value_single: {
                char32_t quote = state_ == State::attribute_value_double ? '"' : '\'';
                if (eof) done_ = true;
                else if (c == quote) state_ = State::after_attribute_value_quoted;
                else if (c == '&') { return_state_ = state_; state_ = State::character_reference; }
                else text::append_utf8(attr_value_, c == 0 ? REPLACEMENT : c);
                break;
            }
            case State::attribute_value_unquoted:
                if (eof) done_ = true;
                else if (is_ws(c)) state_ = State::before_attribute_name;
                else if (c == '&') { return_state_ = state_; state_ = State::character_reference; }
                else if (c == '>') emit_tag();
                else text::append_utf8(attr_value_, c == 0 ? REPLACEMENT : c);
                break;
            case State::after_attribute_value_quoted:
                if (eof) done_ = true;
                else if (is_ws(c)) state_ = State::before_attribute_name;
                else if (c == '/') state_ = State::self_closing_start_tag;
                else if (c == '>') emit_tag();
                else { reconsume(); state_ = State::before_attribute_name; }
                break;
            case State::self_closing_start_tag:
                if (eof) done_ = true;
                else if (c == '>') { self_closing_ = true; emit_tag(); }
                else { reconsume(); state_ = State::before_attribute_name; }
                break;
            case State::bogus_comment:
                // A bogus comment still open at end of input is emitted with what it gathered.
                if (eof) { emit_comment(); done_ = true; }
                else if (c == '>') { state_ = State::data; emit_comment(); }
                else text::append_utf8(comment_, c == 0 ? REPLACEMENT : c);
                break;
            case State::markup_declaration_open:
                // pos_ is stepped back to the character after "<!", so lookahead compares from
                // there and each branch advances pos_ by the length it matched.
                reconsume();  // this state looks ahead instead of consuming
                if (lookahead(U"--", false)) {
                    pos_ += 2;
                    comment_.clear();
                    state_ = State::comment_start;
                } else if (lookahead(U"doctype", true)) {
                    pos_ += 7;
                    state_ = State::doctype;
                } else if (lookahead(U"[CDATA[", false)) {
                    pos_ += 7;
                    // The "[CDATA[" text is kept as the start of the bogus comment, so
                    // "<![CDATA[x]]>" yields the comment "[CDATA[x]]".
                    comment_ = "[CDATA[";
                    state_ = State::bogus_comment;
                } else {
                    comment_.clear();
                    state_ = State::bogus_comment;
                }
                break;
            case State::comment_start:
                // "<!-->" and "<!--->" end at once with an empty comment.
                if (c == '-' && !eof) state_ = State::comment_start_dash;
                else if (c == '>' && !eof) { state_ = State::data; emit_comment(); }
                else { reconsume(); state_ = State::comment; }
                break;
            case State::comment_start_dash:
                if (eof) { emit_comment(); done_ = true; }
                else if (c == '-') state_ = State::comment_end;
                else if (c == '>') { state_ = State::data; emit_comment(); }
                else { comment_ += '-'; reconsume(); state_ = State::comment; }
                break;
            case State::comment:
                if (eof) { emit_comment(); done_ = true; }
                else if (c == '<') { comment_ += '<'; state_ = State::comment_less_than; }
                else if (c == '-') state_ = State::comment_end_dash;
                else text::append_utf8(comment_, c == 0 ? REPLACEMENT : c);
                break;
            case State::comment_less_than:
                // The "<!" inside a comment is kept in its text, and extra '<' are added one by
                // one; the next states only watch for "<!--".
                if (c == '!' && !eof) { comment_ += '!'; state_ = State::comment_less_than_bang; }
                else if (c == '<' && !eof) comment_ += '<';
                else { reconsume(); state_ = State::comment; }
                break;
            case State::comment_less_than_bang:
                if (c == '-' && !eof) state_ = State::comment_less_than_bang_dash;
                else { reconsume(); state_ = State::comment; }
                break;
            case State::comment_less_than_bang_dash:
                if (c == '-' && !eof) state_ = State::comment_less_than_bang_dash_dash;
                else { reconsume(); state_ = State::comment_end_dash; }
                break;
            case State::comment_less_than_bang_dash_dash:
                // This state only moves on: after "<!--" inside a comment, whatever comes next is
                // read in the comment end state.
                reconsume();  // '>' and EOF alike go on in the comment end state
                state_ = State::comment_end;
                break;
            case State::comment_end_dash:
                if (eof) { emit_comment(); done_ = true; }
                else if (c == '-') state_ = State::comment_end;
                else { comment_ += '-'; reconsume(); state_ = State::comment; }
                break;
            case State::comment_end:
                if (eof) { emit_comment(); done_ = true; }
                else if (c == '>') { state_ = State::data; emit_comment(); }
                else if (c == '!') state_ = State::comment_end_bang;
                else if (c == '-') comment_ += '-';
                else { comment_ += "--"; reconsume(); state_ = State::comment; }
                break;
            case State::comment_end_bang:
                if (eof) { emit_comment(); done_ = true; }
                else if (c == '-') { comment_ += "--!"; state_ = State::comment_end_dash; }
                else if (c == '>') { state_ = State::data; emit_comment(); }
                else { comment_ += "--!"; reconsume(); state_ = State::comment; }
                break;
            case State::doctype:
                // "<!DOCTYPE" at end of input still emits a doctype token, with an empty name.
                if (eof) { new_doctype(); emit_doctype(); done_ = true; }
                else if (is_ws(c)) state_ = State::before_doctype_name;
                else { reconsume(); state_ = State::before_doctype_name; }
                break;
            case State::before_doctype_name:
                if (!eof && is_ws(c)) break;
                // The name is reset here, before the first non-space character, so every doctype
                // that reaches a later state starts with an empty name.
                new_doctype();
                if (eof) { emit_doctype(); done_ = true; }
                else if (c == '>') { state_ = State::data; emit_doctype(); }
                else { text::append_utf8(doctype_name_, c == 0 ? REPLACEMENT : to_lower(c)); state_ = State::doctype_name; }
                break;
            case State::doctype_name:
                if (eof) { emit_doctype(); done_ = true; }
                else if (is_ws(c)) state_ = State::after_doctype_name;
                else if (c == '>') { state_ = State::data; emit_doctype(); }
                else text::append_utf8(doctype_name_, c == 0 ? REPLACEMENT : to_lower(c));
                break;
            case State::after_doctype_name:
                if (eof) { emit_doctype(); done_ = true; }
                else if (is_ws(c)) {}
                else if (c == '>') { state_ = State::data; emit_doctype(); }
                else {
                    reconsume();
                    // The keyword match is ASCII case-insensitive and starts at the reconsumed
                    // character; any other word makes the rest of the doctype bogus.
                    if (lookahead(U"public", true)) { pos_ += 6; state_ = State::after_doctype_public_keyword; }
                    else if (lookahead(U"system", true)) { pos_ += 6; state_ = State::after_doctype_system_keyword; }
                    else state_ = State::bogus_doctype;
                }
                break;
            case State::after_doctype_public_keyword:
            case State::before_doctype_public_id:
            case State::after_doctype_system_keyword:
            case State::before_doctype_system_id: {
                // These four states share one case: is_public picks which identifier a quote
                // opens, and after_keyword tells whether whitespace still has to move on to the
                // before-identifier state.
                bool is_public = state_ == State::after_doctype_public_keyword || state_ == State::before_doctype_public_id;
                bool after_keyword = state_ == State::after_doctype_public_keyword || state_ == State::after_doctype_system_keyword;
                if (eof) { emit_doctype(); done_ = true; }
                else if (is_ws(c)) {
                    // In a before-identifier state whitespace is skipped and the state stays.
                    if (after_keyword) state_ = is_public ? State::before_doctype_public_id : State::before_doctype_system_id;
                } else if (c == '"') state_ = is_public ? State::doctype_public_id_double : State::doctype_system_id_double;
                else if (c == '\'') state_ = is_public ? State::doctype_public_id_single : State::doctype_system_id_single;
                else if (c == '>') { state_ = State::data; emit_doctype(); }
                else { reconsume(); state_ = State::bogus_doctype; }
                break;
            }
            case State::doctype_public_id_double:
            case State::doctype_public_id_single:
            case State::doctype_system_id_double:
            case State::doctype_system_id_single: {
                bool is_public = state_ == State::doctype_public_id_double || state_ == State::doctype_public_id_single;
                char32_t quote = (state_ == State::doctype_public_id_double || state_ == State::doctype_system_id_double) ? '"' : '\'';
                // Both end of input and '>' close the doctype even in the middle of a quoted
                // identifier.
                if (eof) { emit_doctype(); done_ = true; }
                else if (c == quote) state_ = is_public ? State::after_doctype_public_id : State::after_doctype_system_id;
                else if (c == '>') { state_ = State::data; emit_doctype(); }
                // identifiers are not kept: nothing here reads them
                break;
            }
            case State::after_doctype_public_id:
            case State::between_doctype_public_and_system_ids:
                if (eof) { emit_doctype(); done_ = true; }
                else if (is_ws(c)) state_ = State::between_doctype_public_and_system_ids;
                else if (c == '>') { state_ = State::data; emit_doctype(); }
                else if (c == '"') state_ = State::doctype_system_id_double;
                else if (c == '\'') state_ = State::doctype_system_id_single;
                else { reconsume(); state_ = State::bogus_doctype; }
                break;
            case State::after_doctype_system_id:
                if (eof) { emit_doctype(); done_ = true; }
                else if (is_ws(c)) {}
                else if (c == '>') { state_ = State::data; emit_doctype(); }
                else { reconsume(); state_ = State::bogus_doctype; }
                break;
            // Everything up to '>' is skipped; the doctype is still emitted with whatever name it
            // had.
            case State::bogus_doctype:
                if (eof) { emit_doctype(); done_ = true; }
                else if (c == '>') { state_ = State::data; emit_doctype(); }
                break;
            case State::character_reference:
                // temp_ starts as "&" so that a reference that fails to decode can be written out
                // as the raw text read.
                temp_ = U"&";
                if (!eof && is_alnum(c)) { reconsume(); state_ = State::named_character_reference; }
                else if (!eof && c == '#') { temp_ += c; state_ = State::numeric_character_reference; }
                else { flush_reference(); reconsume(); state_ = return_state_; }
                break;
            case State::named_character_reference:
                reconsume();  // the table match consumes what it uses
                named_reference();
                break;
            case State::ambiguous_ampersand:
                // Letters and digits after an unmatched '&' are copied one at a time; the first
                // other character goes back to the return state.
                if (!eof && is_alnum(c)) {
                    if (in_attribute()) text::append_utf8(attr_value_, c);
                    else emit_char(c);
                } else { reconsume(); state_ = return_state_; }
                break;
            case State::numeric_character_reference:
                // reference_code_ is reset here, once per reference, before any digit is read.
                reference_code_ = 0;
                // The 'x' is added to temp_ so that "&#x" with no hex digits after it comes out
                // unchanged.
                if (!eof && (c == 'x' || c == 'X')) { temp_ += c; state_ = State::hexadecimal_character_reference_start; }
                else { reconsume(); state_ = State::decimal_character_reference_start; }
                break;
            case State::hexadecimal_character_reference_start:
            case State::decimal_character_reference_start: {
                bool hex = state_ == State::hexadecimal_character_reference_start;
                if (!eof && (hex ? is_hex(c) : is_digit(c))) {
                    reconsume();
                    state_ = hex ? State::hexadecimal_character_reference : State::decimal_character_reference;
                } else { flush_reference(); reconsume(); state_ = return_state_; }
                break;
            }
            case State::hexadecimal_character_reference:
            case State::decimal_character_reference: {
                bool hex = state_ == State::hexadecimal_character_reference;
                if (!eof && (hex ? is_hex(c) : is_digit(c))) {
                    // The same line works for decimal and hex: for "&#x4A;" the value becomes 4
                    // and then 4*16+10 = 74.
                    std::uint32_t digit = is_digit(c) ? c - '0' : to_lower(c) - 'a' + 10;
                    // Past U+10FFFF the value only has to stay too large.
                    if (reference_code_ <= 0x10FFFF) reference_code_ = reference_code_ * (hex ? 16 : 10) + digit;
                } else if (!eof && c == ';') state_ = State::numeric_character_reference_end;
                else { reconsume(); state_ = State::numeric_character_reference_end; }
                break;
            }
            case State::numeric_character_reference_end: {
                reconsume();  // this state consumes nothing
                char32_t code = reference_code_;
                // Zero, values past U+10FFFF and surrogates all become U+FFFD; "&#0;" and
                // "&#x110000;" both give it.
                if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = REPLACEMENT;
                else code = c1_replacement(code);
                // temp_ is replaced by the single decoded code point before being flushed.
                temp_ = code;
                flush_reference();
                state_ = return_state_;
                break;
            }
        }
    }
    // Text still buffered at end of input goes out before the sink learns that input ended.
    flush_chars();
    sink_.on_end_of_input();
}

}  // namespace

// Each call builds a fresh Tokenizer, so no state carries over from one input to the next.
void tokenize(std::string_view input, TokenSink& sink) {
    Tokenizer tokenizer(input, sink);
    tokenizer.run();
}

}  // namespace kavri::mailhtml
