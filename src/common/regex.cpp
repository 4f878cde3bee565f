// Wraps PCRE2 at 8-bit code units. compile builds a shared, read-only Code holding the pattern and
// a match context with fixed limits, and each match call creates and frees its own match data, so
// one Regex serves many threads at once. The context names a callback that gives each thread its
// own JIT stack. PCRE2 failures become slugs, never exceptions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/regex.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace kavri {
namespace {

// Bounds for one match call. High enough for the word rules and document
// patterns on multi-megabyte texts, low enough to stop backtracking blow-ups.
constexpr uint32_t kMatchLimit = 10'000'000;
// The heap limit is counted in KiB, so this allows 64 MiB per match.
constexpr uint32_t kDepthLimit = 100'000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
constexpr std::size_t kJitStackMax = 4 * 1024 * 1024;

struct JitStack {
    // Starts at 32 KiB and grows on demand up to kJitStackMax.
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
    ~JitStack() { pcre2_jit_stack_free(stack); }
};

// PCRE2 calls this for a JIT stack; thread_local makes one per thread on that thread's first match
// and frees it when the thread ends.
pcre2_jit_stack* thread_jit_stack(void*) {
    thread_local JitStack js;
    return js.stack;
}

}  // namespace

// Freed when the last Regex sharing it goes; utf tells find_all whether to step over UTF-8
// continuation bytes.
struct Regex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    bool utf = true;
    ~Code() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
    uint32_t flags = 0;
    // UCP goes with UTF so \b, \w and \d follow Unicode properties, not ASCII.
    if (options.utf) flags |= PCRE2_UTF | PCRE2_UCP;
    if (options.caseless) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dotall) flags |= PCRE2_DOTALL;
    if (options.extended) flags |= PCRE2_EXTENDED;
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto code = std::make_shared<Code>();
    code->utf = options.utf;
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                               &offset, nullptr);
    if (!code->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        // The slug is "regex_invalid:" followed by PCRE2's message and the byte offset in the
        // pattern where compiling stopped.
        return fail("regex_invalid", std::string(reinterpret_cast<char*>(message)) + " at " + std::to_string(offset));
    }
    pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter if JIT is unavailable
    code->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(code->context, kMatchLimit);
    pcre2_set_depth_limit(code->context, kDepthLimit);
    pcre2_set_heap_limit(code->context, kHeapLimitKiB);
    pcre2_jit_stack_assign(code->context, thread_jit_stack, nullptr);
    return Regex(std::move(code));
}

Regex Regex::fixed(std::string_view pattern, RegexOptions options) {
    auto re = compile(pattern, options);
    if (!re) {
        std::fprintf(stderr, "fixed regex does not compile (%s): %.*s\n", re.error().c_str(),
                     static_cast<int>(pattern.size()), pattern.data());
        std::abort();
    }
    return std::move(*re);
}

Result<std::optional<RegexMatch>> Regex::search(std::string_view subject, std::size_t start) const {
    // A start past the end is no match, not an error; a start equal to the size can still find an
    // empty match.
    if (start > subject.size()) return std::optional<RegexMatch>{};
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    if (!data) return fail("regex_limit");
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, data,
                         code_->context);
    Result<std::optional<RegexMatch>> result = std::optional<RegexMatch>{};
    // PCRE2 marks groups that did not take part as PCRE2_UNSET, so every group from 0 to
    // group_count() gets either a span or an npos pair.
    if (rc > 0 || rc == 0) {
        uint32_t pairs = pcre2_get_ovector_count(data);
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        RegexMatch m;
        uint32_t groups = static_cast<uint32_t>(group_count()) + 1;
        for (uint32_t i = 0; i < groups && i < pairs; ++i) {
            if (ov[2 * i] == PCRE2_UNSET) {
                m.groups.emplace_back(RegexMatch::npos, RegexMatch::npos);
            } else {
                m.groups.emplace_back(ov[2 * i], ov[2 * i + 1]);
            }
        }
        result = std::optional<RegexMatch>(std::move(m));
    } else if (rc == PCRE2_ERROR_NOMATCH) {
        // no match
    } else if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) {
        // PCRE2's UTF-8 check errors form one contiguous negative range from ERR1 down to ERR21;
        // any other negative code, such as a hit limit, becomes "regex_limit".
        result = fail("regex_bad_subject");
    } else {
        result = fail("regex_limit");
    }
    pcre2_match_data_free(data);
    return result;
}

bool Regex::is_match(std::string_view subject) const {
    auto r = search(subject);
    return r && r->has_value();
}

Result<std::vector<RegexMatch>> Regex::find_all(std::string_view subject) const {
    std::vector<RegexMatch> out;
    std::size_t pos = 0;
    while (pos <= subject.size()) {
        auto r = search(subject, pos);
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        RegexMatch m = std::move(**r);
        std::size_t next = m.end();
        // Example: "x*" on "ab" matches empty at 0, 1 and 2, three matches; without this step the
        // same empty match would repeat forever. In UTF mode, stepping from before "é" also skips
        // its continuation byte.
        if (m.end() == m.start()) {
            // Empty match: step over one whole character so we never split UTF-8.
            next = m.end() + 1;
            while (code_->utf && next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) {
                ++next;
            }
        }
        out.push_back(std::move(m));
        pos = next;
    }
    return out;
}

Result<std::string> Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    // The first try allows the subject's size plus 64 bytes; OVERFLOW_LENGTH makes a short buffer
    // fail with NOMEMORY and report the length needed, which sizes the second and last try.
    std::string out(subject.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE out_len = out.size();
        int rc = pcre2_substitute(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                  PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, data, code_->context,
                                  reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                                  reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_len);
        if (rc >= 0) {
            // On success out_len is the result's length without the terminating zero.
            out.resize(out_len);
            pcre2_match_data_free(data);
            return out;
        }
        if (rc == PCRE2_ERROR_NOMEMORY) {
            out.assign(out_len, '\0');
            continue;
        }
        pcre2_match_data_free(data);
        if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) return fail("regex_bad_subject");
        return fail("regex_limit");
    }
    pcre2_match_data_free(data);
    return fail("regex_limit");
}

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
    // Copied to gain the terminating zero PCRE2 needs.
    std::string n(name);
    int i = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
    if (i < 0) return std::nullopt;
    return static_cast<std::size_t>(i);
}

std::size_t Regex::group_count() const {
    uint32_t n = 0;
    // Counts capturing groups only, not group 0.
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &n);
    return n;
}

}  // namespace kavri
