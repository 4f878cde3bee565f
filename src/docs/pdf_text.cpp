#include "docs/pdf_text.hpp"

#include <mupdf/fitz.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stop_token>
#include <thread>
#include <utility>

#include "docs/pdf_text_mupdf.h"

namespace kavri::pdf_text {

namespace {

// ---- counted allocations ----------------------------------------------------
//
// Every block carries a 16-byte header (keeping malloc's alignment) with its
// size and the budget it was charged to. Blocks may be freed on another
// thread or after their document is gone (MuPDF's shared store keeps some),
// so a budget is reference-counted: its document holds one reference and
// every live block one more.

struct Budget {
    std::atomic<std::size_t> used{0};
    std::atomic<std::size_t> peak{0};
    std::atomic<std::size_t> references{1};
    std::size_t limit = 0;
};

void release(Budget* budget) {
    if (budget != nullptr && budget->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete budget;
}

struct alignas(16) Header {
    std::size_t size;
    Budget* budget;
};
static_assert(sizeof(Header) == 16);

// The budget of the document this thread is reading, if any.
thread_local Budget* current_budget = nullptr;

bool charge(Budget* budget, std::size_t bytes) {
    if (budget == nullptr) return true;
    std::size_t now = budget->used.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (now > budget->limit) {
        budget->used.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    std::size_t peak = budget->peak.load(std::memory_order_relaxed);
    while (now > peak && !budget->peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return true;
}

void uncharge(Budget* budget, std::size_t bytes) {
    if (budget != nullptr) budget->used.fetch_sub(bytes, std::memory_order_relaxed);
}

void* counted_malloc(void*, std::size_t size) {
    Budget* budget = current_budget;
    if (size > SIZE_MAX - sizeof(Header) || !charge(budget, size)) return nullptr;
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (header == nullptr) {
        uncharge(budget, size);
        return nullptr;
    }
    if (budget != nullptr) budget->references.fetch_add(1, std::memory_order_relaxed);
    header->size = size;
    header->budget = budget;
    return header + 1;
}

void counted_free(void*, void* pointer) {
    if (pointer == nullptr) return;
    Header* header = static_cast<Header*>(pointer) - 1;
    Budget* budget = header->budget;
    uncharge(budget, header->size);
    std::free(header);
    release(budget);
}

void* counted_realloc(void* user, void* pointer, std::size_t size) {
    if (pointer == nullptr) return counted_malloc(user, size);
    if (size == 0) {
        counted_free(user, pointer);
        return nullptr;
    }
    Header* header = static_cast<Header*>(pointer) - 1;
    Budget* budget = header->budget;  // a block stays charged to its first budget
    std::size_t old_size = header->size;
    if (size > SIZE_MAX - sizeof(Header)) return nullptr;
    if (size > old_size && !charge(budget, size - old_size)) return nullptr;
    auto* grown = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
    if (grown == nullptr) {
        if (size > old_size) uncharge(budget, size - old_size);
        return nullptr;
    }
    if (size < old_size) uncharge(budget, old_size - size);
    grown->size = size;
    return grown + 1;
}

// ---- the process-wide base context --------------------------------------

std::mutex mupdf_locks[FZ_LOCK_MAX];

void lock_mupdf(void*, int lock) { mupdf_locks[lock].lock(); }
void unlock_mupdf(void*, int lock) { mupdf_locks[lock].unlock(); }

// The resource store of one document's context.
constexpr std::size_t document_store_bytes = 16 * 1024 * 1024;

// MuPDF's own messages would only clutter the worker's error output.
void quiet(void*, const char*) {}

fz_alloc_context allocator{nullptr, counted_malloc, counted_realloc, counted_free};
fz_locks_context locks{nullptr, lock_mupdf, unlock_mupdf};

// Shared resources (fonts, colour spaces, the store) live here for the
// life of the process; each document works in a clone.
fz_context* base_context() {
    static fz_context* base = [] {
        fz_context* ctx = fz_new_context(&allocator, &locks, 64 * 1024 * 1024);
        if (ctx != nullptr) {
            fz_set_warning_callback(ctx, quiet, nullptr);
            fz_set_error_callback(ctx, quiet, nullptr);
        }
        return ctx;
    }();
    return base;
}

// Sets this thread's budget for the duration of one MuPDF call.
class BudgetScope {
public:
    explicit BudgetScope(Budget* budget) : previous_(std::exchange(current_budget, budget)) {}
    ~BudgetScope() { current_budget = previous_; }
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

private:
    Budget* previous_;
};

PdfError error_of(int code) {
    switch (code) {
    case KAVRI_PDF_ENCRYPTED: return PdfError::encrypted;
    case KAVRI_PDF_ABORTED: return PdfError::aborted;
    default: return PdfError::unreadable;
    }
}

int append_sink(void* user, const char* bytes, std::size_t length) {
    try {
        static_cast<std::string*>(user)->append(bytes, length);
        return 0;
    } catch (...) {
        return 1;
    }
}

}  // namespace

struct Document::State {
    Budget* budget = nullptr;
    fz_context* ctx = nullptr;
    fz_document* document = nullptr;
    fz_cookie cookie{};

    // The watchdog: sleeps until the deadline or until the document closes.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::jthread watchdog;

    ~State() {
        if (watchdog.joinable()) {
            watchdog.request_stop();
            watchdog.join();
        }
        if (ctx != nullptr) {
            BudgetScope scope(budget);
            if (document != nullptr) kavri_pdf_close(ctx, document);
            fz_drop_context(ctx);
        }
        release(budget);
    }
};

std::expected<Document, PdfError> Document::open(std::string_view bytes, Deadline deadline,
                                                 std::size_t memory_limit) {
    fz_context* base = base_context();
    if (base == nullptr) return std::unexpected(PdfError::unreadable);
    std::unique_ptr<State> state;
    try {
        state = std::make_unique<State>();
    } catch (...) {
        return std::unexpected(PdfError::unreadable);
    }
    state->budget = new (std::nothrow) Budget;
    if (state->budget == nullptr) return std::unexpected(PdfError::unreadable);
    state->budget->limit = memory_limit;

    BudgetScope scope(state->budget);
    // A context of its own, not a clone: clones share one allocation and
    // store lock, which serialises every extraction thread on it.
    state->ctx = fz_new_context(&allocator, nullptr, document_store_bytes);
    if (state->ctx == nullptr) return std::unexpected(PdfError::unreadable);
    fz_set_warning_callback(state->ctx, quiet, nullptr);
    fz_set_error_callback(state->ctx, quiet, nullptr);

    int code = kavri_pdf_open(state->ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                              &state->document);
    if (code != KAVRI_PDF_OK) return std::unexpected(error_of(code));

    State* raw = state.get();
    try {
        state->watchdog = std::jthread([raw, deadline](std::stop_token stop) {
            std::unique_lock lock(raw->mutex);
            if (!raw->wake.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested()) {
                // MuPDF polls this plain int between operations.
                std::atomic_ref<int>(raw->cookie.abort).store(1, std::memory_order_relaxed);
            }
        });
    } catch (...) {
        return std::unexpected(PdfError::unreadable);
    }
    return Document(std::move(state));
}

Document::Document(std::unique_ptr<State> state) : state_(std::move(state)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::expected<int, PdfError> Document::page_count() {
    BudgetScope scope(state_->budget);
    int count = 0;
    int code = kavri_pdf_count_pages(state_->ctx, state_->document, &count);
    if (code != KAVRI_PDF_OK) return std::unexpected(error_of(code));
    return count;
}

std::expected<void, PdfError> Document::append_page_text(int index, std::string& text) {
    BudgetScope scope(state_->budget);
    int code = kavri_pdf_page_text(state_->ctx, state_->document, index, &state_->cookie, append_sink, &text);
    if (code != KAVRI_PDF_OK) return std::unexpected(error_of(code));
    return {};
}

std::size_t Document::peak_bytes() const { return state_->budget->peak.load(std::memory_order_relaxed); }

}  // namespace kavri::pdf_text
