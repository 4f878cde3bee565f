/*
 * Opens a zip archive with libzip, either from bytes in memory or through a caller's
 * SeekableSource, and reads entries by index. An Archive owns a Handle holding the libzip archive,
 * the callback context for source-backed archives, and a name-to-index map built on the first
 * lookup. Entry data is inflated chunk by chunk into a sink by stream_entry, and read_entry
 * collects it under a byte limit and an optional per-chunk check. Free functions check entry names
 * for escapes above the root and charge inflated bytes against a shared expansion budget.
 */
#include "docs/zip_archive.hpp"

#include <zip.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <unordered_map>
#include <utility>

namespace kavri::zip_archive {
namespace {

// Below this many bytes there is no room for an end-of-central-directory
// record; libzip would otherwise take empty input for an empty archive.
constexpr std::uint64_t kMinArchiveBytes = 22;

// libzip reads a file-backed archive through this callback, so every byte
// it asks for goes through the caller's SeekableSource (and its budget).
struct SourceContext {
    // Shared ownership keeps the source alive for as long as the context that libzip calls into.
    std::shared_ptr<SeekableSource> source;
    // Holds the last failure set by the callback until libzip asks for it with ZIP_SOURCE_ERROR.
    zip_error_t error;
    SourceContext() { zip_error_init(&error); }
    ~SourceContext() { zip_error_fini(&error); }
};

// Each command reports failure by returning -1 after recording a libzip error code in ctx->error.
zip_int64_t source_callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* ctx = static_cast<SourceContext*>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // Opening rewinds to offset 0, so every open reads the archive from its first byte.
        if (!ctx->source->seek(0, SEEK_SET)) {
            zip_error_set(&ctx->error, ZIP_ER_SEEK, 0);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        // The source's byte count is returned to libzip as the amount read.
        auto got = ctx->source->read(static_cast<char*>(data), static_cast<std::size_t>(len));
        if (!got) {
            zip_error_set(&ctx->error, ZIP_ER_READ, 0);
            return -1;
        }
        return static_cast<zip_int64_t>(*got);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        // Only the total size is reported, and ZIP_STAT_SIZE is the only validity flag set.
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &ctx->error);
        if (!st) return -1;
        auto size = ctx->source->size();
        if (!size) {
            zip_error_set(&ctx->error, ZIP_ER_READ, 0);
            return -1;
        }
        zip_stat_init(st);
        st->size = *size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&ctx->error, data, len);
    case ZIP_SOURCE_FREE:
        return 0;  // the Archive handle owns the context
    case ZIP_SOURCE_SEEK: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &ctx->error);
        if (!args) return -1;
        if (!ctx->source->seek(args->offset, args->whence)) {
            zip_error_set(&ctx->error, ZIP_ER_SEEK, 0);
            return -1;
        }
        return 0;
    }
    case ZIP_SOURCE_TELL: {
        auto at = ctx->source->tell();
        if (!at) {
            zip_error_set(&ctx->error, ZIP_ER_TELL, 0);
            return -1;
        }
        return static_cast<zip_int64_t>(*at);
    }
    // Lists exactly the commands handled in this switch; libzip's list ends at -1.
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&ctx->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

}  // namespace

// Unix archivers keep st_mode in the upper 16 bits, so external_attributes 0xA1FF0000 gives
// 0xA1FF, whose S_IFMT bits mark a symlink.
std::optional<std::uint32_t> Entry::unix_mode() const {
    if (opsys != ZIP_OPSYS_UNIX) return std::nullopt;
    return external_attributes >> 16;
}

bool Entry::is_symlink() const {
    auto mode = unix_mode();
    return mode && (*mode & S_IFMT) == S_IFLNK;
}

// Walks '/'-separated components and counts depth, ignoring empty and "." parts; a ".." at depth 0
// fails. For example, "a/../b" passes but "a/../../b" fails at the second "..". An empty name
// passes.
bool is_safe_relative_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.starts_with('/')) return false;
    std::size_t depth = 0;
    std::size_t start = 0;
    // Using <= still handles the last component when the name has no trailing slash.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (depth == 0) return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

// On overrun the budget drops to zero, so every later non-zero charge fails as well.
Status ExpansionBudget::charge(std::uint64_t bytes) {
    if (bytes > left_) {
        left_ = 0;
        return fail("archive_expansion_limit");
    }
    left_ -= bytes;
    return {};
}

// The destructor body discards the zip before the context member is destroyed, so libzip never
// calls into a freed context.
struct Archive::Handle {
    zip_t* zip = nullptr;
    std::unique_ptr<SourceContext> context;  // outlives `zip`, which calls into it
    // Mutable so that the const find can build it on first use.
    mutable std::optional<std::unordered_map<std::string, std::uint64_t>> names;
    ~Handle() {
        if (zip) zip_discard(zip);
    }
};

Archive::Archive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

// With freep 0, libzip does not take ownership of the bytes, so they must outlive the Archive.
Result<Archive> Archive::open_memory(std::string_view bytes) {
    if (bytes.size() < kMinArchiveBytes) return fail("corrupt_archive");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return fail("corrupt_archive");
    }
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!zip) {
        // A failed zip_open_from_source leaves the source with the caller, who must free it.
        zip_source_free(source);
        return fail("corrupt_archive");
    }
    auto handle = std::make_unique<Handle>();
    handle->zip = zip;
    return Archive(std::move(handle));
}

Result<Archive> Archive::open_source(std::shared_ptr<SeekableSource> source) {
    auto size = source->size();
    // The size is checked before any libzip object exists, so input that is too short never
    // reaches libzip.
    if (!size || *size < kMinArchiveBytes) return fail("corrupt_archive");
    auto handle = std::make_unique<Handle>();
    handle->context = std::make_unique<SourceContext>();
    handle->context->source = std::move(source);
    zip_error_t error;
    zip_error_init(&error);
    // The handle owns the context, so this pointer stays valid for as long as the zip.
    zip_source_t* zsource = zip_source_function_create(source_callback, handle->context.get(), &error);
    if (!zsource) {
        zip_error_fini(&error);
        return fail("corrupt_archive");
    }
    zip_t* zip = zip_open_from_source(zsource, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!zip) {
        zip_source_free(zsource);
        return fail("corrupt_archive");
    }
    handle->zip = zip;
    return Archive(std::move(handle));
}

std::uint64_t Archive::entry_count() const {
    zip_int64_t n = zip_get_num_entries(handle_->zip, 0);
    // A negative count from libzip signals an error and is reported as no entries.
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<Entry> Archive::entry(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // ZIP_FL_ENC_RAW gives the name as its stored bytes, with no conversion.
    if (zip_stat_index(handle_->zip, index, ZIP_FL_ENC_RAW, &st) != 0) return fail("entry_unreadable");
    const char* name = zip_get_name(handle_->zip, index, ZIP_FL_ENC_RAW);
    if (!name) return fail("entry_unreadable");
    Entry e;
    e.name = name;
    if (st.valid & ZIP_STAT_SIZE) e.declared_size = st.size;
    if (st.valid & ZIP_STAT_COMP_SIZE) e.compressed_size = st.comp_size;
    // An entry counts as encrypted only when libzip reports a method and that method is not
    // ZIP_EM_NONE.
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(handle_->zip, index, 0, &opsys, &attributes) != 0) {
        return fail("entry_unreadable");
    }
    e.opsys = opsys;
    e.external_attributes = attributes;
    return e;
}

std::optional<std::uint64_t> Archive::find(std::string_view name) const {
    // The first call maps every name; try_emplace keeps the lowest index when a name repeats, and
    // entries whose name cannot be read are left out.
    if (!handle_->names) {
        handle_->names.emplace();
        std::uint64_t count = entry_count();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (const char* n = zip_get_name(handle_->zip, i, ZIP_FL_ENC_RAW)) handle_->names->try_emplace(n, i);
        }
    }
    // The map's key type is std::string, so the view is copied in order to look it up.
    auto it = handle_->names->find(std::string(name));
    if (it == handle_->names->end()) return std::nullopt;
    return it->second;
}

Status Archive::stream_entry(std::uint64_t index, const std::function<Status(std::string_view chunk)>& sink) const {
    zip_file_t* file = zip_fopen_index(handle_->zip, index, 0);
    if (!file) {
        int code = zip_error_code_zip(zip_get_error(handle_->zip));
        zip_error_clear(handle_->zip);
        // Failures about passwords or unsupported encryption become encrypted_archive; any other
        // failure to open is reported as corrupt.
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP) {
            return fail("encrypted_archive");
        }
        return fail("corrupt_archive");
    }
    std::array<char, chunk_size> buffer;
    Status outcome;
    for (;;) {
        zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            // The entry opened but its data does not inflate (or fails its
            // check): a read failure, on the first chunk as on any other.
            outcome = fail("unreadable_or_corrupt");
            break;
        }
        // A zero-byte read is the end of the entry's data.
        if (n == 0) break;
        outcome = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        // A sink that fails ends the read, and its status is returned unchanged.
        if (!outcome) break;
    }
    // The file is closed on every path; a close error only turns a success into a failure, so an
    // earlier failure stays the one reported.
    int closed = zip_fclose(file);
    if (outcome && closed != 0) return fail("unreadable_or_corrupt");
    return outcome;
}

// The check is called with each chunk's size before anything is kept. out never grows past limit,
// so limit - out.size() cannot wrap: with limit 100, 90 bytes held and a 20-byte chunk, 20 > 10
// and the read fails.
Result<std::string> Archive::read_entry(std::uint64_t index, std::uint64_t limit, const ChunkCheck& check) const {
    std::string out;
    auto streamed = stream_entry(index, [&](std::string_view chunk) -> Status {
        if (check) {
            if (auto ok = check(chunk.size()); !ok) return ok;
        }
        if (chunk.size() > limit - out.size()) return fail("archive_expansion_limit");
        out.append(chunk);
        return {};
    });
    if (!streamed) return std::unexpected(streamed.error());
    return out;
}

}  // namespace kavri::zip_archive
