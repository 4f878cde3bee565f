#include "find_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::find_walk {
namespace {

using find_expression::Clock;
using find_expression::Compare;
using find_expression::Kind;
using find_expression::Node;
using find_expression::Plan;

constexpr std::size_t directory_buffer_size = 64 * 1024;

bool compare(Compare how, long long value, long long target) {
    switch (how) {
    case Compare::Less: return value < target;
    case Compare::Equal: return value == target;
    case Compare::Greater: return value > target;
    }
    return false;
}

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Standard output through one large buffer: a listing is many short lines.
class Output {
public:
    ~Output() { flush(); }

    void line(const std::string& text, char end) {
        if (used_ + text.size() + 1 > sizeof buffer_) flush();
        if (text.size() + 1 > sizeof buffer_) {
            write_all(text.data(), text.size());
            write_all(&end, 1);
            return;
        }
        std::memcpy(buffer_ + used_, text.data(), text.size());
        used_ += text.size();
        buffer_[used_++] = end;
    }

    void flush() {
        if (used_ == 0) return;
        write_all(buffer_, used_);
        used_ = 0;
    }

    bool failed() const { return failed_; }

private:
    void write_all(const char* data, std::size_t size) {
        while (size > 0 && !failed_) {
            ssize_t n = ::write(STDOUT_FILENO, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                std::fprintf(stderr, "find: stdout: %s\n", std::strerror(errno));
                failed_ = true;
                return;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    char buffer_[64 * 1024];
    std::size_t used_ = 0;
    bool failed_ = false;
};

// One path being looked at. Stat data is read on first need only.
struct Entry {
    int dirfd;              // the parent's descriptor, AT_FDCWD for a start path
    const char* at_name;    // name relative to dirfd (a start path as given)
    std::string_view base;  // last component, for -name
    int level;
    unsigned char dtype;    // DT_UNKNOWN until known
    bool stat_tried = false;
    bool stat_ok = false;
    int stat_errno = 0;
    struct statx st {};
};

class Walker {
public:
    explicit Walker(const Plan& plan)
        : plan_(plan), stat_mask_(STATX_BASIC_STATS | (plan.needs_birth_time ? STATX_BTIME : 0)) {}

    int run() {
        for (const auto& p : plan_.paths) {
            visit_start(p);
            if (output_.failed()) break;
        }
        output_.flush();
        return status_ != 0 || output_.failed() ? 1 : 0;
    }

private:
    void report(const std::string& path, int error) {
        output_.flush();  // keep errors in place among the listed lines
        std::fprintf(stderr, "find: %s: %s\n", path.c_str(), std::strerror(error));
        status_ = 1;
    }

    bool stat_entry(Entry& e) {
        if (!e.stat_tried) {
            e.stat_tried = true;
            e.stat_ok = ::statx(e.dirfd, e.at_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, stat_mask_, &e.st) == 0;
            if (!e.stat_ok) e.stat_errno = errno;
        }
        return e.stat_ok;
    }

    // Type as d_type spells it; DT_UNKNOWN with stat_failed_ set on error.
    unsigned char type_of(Entry& e) {
        if (e.dtype != DT_UNKNOWN) return e.dtype;
        if (!stat_entry(e)) {
            stat_failed_ = true;
            return DT_UNKNOWN;
        }
        e.dtype = IFTODT(e.st.stx_mode);
        return e.dtype;
    }

    const statx_timestamp* time_of(Entry& e, Clock clock) {
        if (!stat_entry(e)) {
            stat_failed_ = true;
            return nullptr;
        }
        switch (clock) {
        case Clock::Access: return &e.st.stx_atime;
        case Clock::Change: return &e.st.stx_ctime;
        case Clock::Modify: return &e.st.stx_mtime;
        case Clock::Birth:
            // A file system without birth time: the test does not match.
            return (e.st.stx_mask & STATX_BTIME) ? &e.st.stx_btime : nullptr;
        }
        return nullptr;
    }

    bool is_empty(Entry& e) {
        unsigned char t = type_of(e);
        if (t == DT_REG) return stat_entry(e) ? e.st.stx_size == 0 : (stat_failed_ = true, false);
        if (t != DT_DIR) return false;
        int fd = ::openat(e.dirfd, e.at_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;  // an unreadable folder is not known to be empty
        alignas(8) char buffer[4096];
        bool empty = true;
        ssize_t n;
        while (empty && (n = ::getdents64(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t off = 0; off < n;) {
                auto* d = reinterpret_cast<struct dirent64*>(buffer + off);
                off += d->d_reclen;
                if (!is_dot_or_dot_dot(d->d_name)) {
                    empty = false;
                    break;
                }
            }
        }
        ::close(fd);
        return empty;
    }

    bool eval(const Node* n, Entry& e) {
        if (stat_failed_) return false;
        switch (n->kind) {
        case Kind::And: return eval(n->left.get(), e) && eval(n->right.get(), e);
        case Kind::Or: return eval(n->left.get(), e) || eval(n->right.get(), e);
        case Kind::Not: {
            bool inner = eval(n->left.get(), e);
            return !stat_failed_ && !inner;
        }
        case Kind::True: return true;
        case Kind::Name: return n->pattern.matches(e.base);
        case Kind::Path: return n->pattern.matches(path_);
        case Kind::Type: return type_of(e) == n->file_type;
        case Kind::Depth: return compare(n->compare, e.level, n->number);
        case Kind::Empty: return is_empty(e);
        case Kind::Age: {
            const statx_timestamp* t = time_of(e, n->clock);
            if (!t) return false;
            long long age = static_cast<long long>(plan_.now) - t->tv_sec;
            if (!n->rounded) return compare(n->compare, age, n->number);
            // Rounded up to whole units; "less than n" then means "at most n".
            long long units = (age + n->unit_seconds - 1) / n->unit_seconds;
            long long target = n->compare == Compare::Less ? n->number + 1 : n->number;
            return compare(n->compare, units, target);
        }
        case Kind::Newer: {
            if (!n->reference_known) return false;
            const statx_timestamp* t = time_of(e, n->clock);
            if (!t) return false;
            return t->tv_sec > n->reference.tv_sec ||
                   (t->tv_sec == n->reference.tv_sec && t->tv_nsec > n->reference.tv_nsec);
        }
        case Kind::Size: {
            if (!stat_entry(e)) {
                stat_failed_ = true;
                return false;
            }
            auto bytes = static_cast<long long>(e.st.stx_size);
            if (n->size_unit == 0) return compare(n->compare, (bytes + 511) / 512, n->number);
            return compare(n->compare, bytes, n->number * static_cast<long long>(n->size_unit));
        }
        case Kind::Prune: prune_ = true; return true;
        case Kind::Print: output_.line(path_, '\n'); return true;
        case Kind::Print0: output_.line(path_, '\0'); return true;
        }
        return false;
    }

    // Evaluates the expression; false when a stat error stopped it (reported).
    bool evaluate(Entry& e) {
        prune_ = false;
        stat_failed_ = false;
        eval(plan_.root.get(), e);
        if (stat_failed_) {
            report(path_, e.stat_errno);
            return false;
        }
        return true;
    }

    void handle(Entry& e) {
        bool in_range = plan_.min_depth < 0 || e.level >= plan_.min_depth;
        bool pruned = false;
        if (!plan_.post_order && in_range) {
            if (!evaluate(e)) return;
            pruned = prune_;
        }
        if (pruned || (plan_.max_depth >= 0 && e.level >= plan_.max_depth)) {
            if (plan_.post_order && in_range) evaluate(e);
            return;
        }
        if (e.dtype == DT_UNKNOWN) {
            if (!stat_entry(e)) {
                report(path_, e.stat_errno);
                return;
            }
            e.dtype = IFTODT(e.st.stx_mode);
        }
        if (e.dtype == DT_DIR) {
            int fd = ::openat(e.dirfd, e.at_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                report(path_, errno);
                return;  // as in BSD find: with -d an unreadable folder is reported, not listed
            }
            walk_directory(fd, e.level + 1);
            ::close(fd);
        }
        if (plan_.post_order && in_range) evaluate(e);
    }

    // Reads the whole directory first, so that memory follows what the
    // directories hold rather than a fixed buffer per level of depth.
    void walk_directory(int fd, int level) {
        if (listings_.size() <= static_cast<std::size_t>(level)) listings_.resize(level + 1);
        Listing& listing = listings_[level];
        listing.names.clear();
        listing.entries.clear();
        const std::size_t parent_length = path_.size();
        for (;;) {
            ssize_t n = ::getdents64(fd, read_buffer_.get(), directory_buffer_size);
            if (n < 0) {
                report(path_, errno);
                break;
            }
            if (n == 0) break;
            for (ssize_t off = 0; off < n;) {
                auto* d = reinterpret_cast<struct dirent64*>(read_buffer_.get() + off);
                off += d->d_reclen;
                if (is_dot_or_dot_dot(d->d_name)) continue;
                std::size_t length = std::strlen(d->d_name);
                listing.entries.push_back({listing.names.size(), length, d->d_type});
                listing.names.insert(listing.names.end(), d->d_name, d->d_name + length + 1);
            }
        }
        const bool add_slash = path_.empty() || path_.back() != '/';
        // Indexes, not references: deeper levels may grow `listings_`.
        for (std::size_t i = 0; i < listings_[level].entries.size(); ++i) {
            const Listing& here = listings_[level];
            const char* name = here.names.data() + here.entries[i].offset;
            std::size_t length = here.entries[i].length;
            path_.resize(parent_length);
            if (add_slash) path_ += '/';
            path_.append(name, length);
            Entry e{fd, name, std::string_view(name, length), level, here.entries[i].type};
            handle(e);
            if (output_.failed()) break;
        }
        path_.resize(parent_length);
    }

    void visit_start(const std::string& p) {
        path_ = p;
        if (p.empty()) {
            report(p, ENOENT);
            return;
        }
        // -name sees the last component: trailing slashes go, "/" stays "/".
        std::string_view base = p;
        while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
        if (auto slash = base.rfind('/'); slash != std::string_view::npos && base.size() > 1) {
            base.remove_prefix(slash + 1);
        }
        Entry e{AT_FDCWD, p.c_str(), base, 0, DT_UNKNOWN};
        if (!stat_entry(e)) {
            report(p, e.stat_errno);
            return;
        }
        e.dtype = IFTODT(e.st.stx_mode);
        handle(e);
    }

    const Plan& plan_;
    const unsigned stat_mask_;
    Output output_;
    std::string path_;
    struct Listing {
        struct Item {
            std::size_t offset;
            std::size_t length;
            unsigned char type;
        };
        std::vector<char> names;  // NUL-terminated names, back to back
        std::vector<Item> entries;
    };
    std::vector<Listing> listings_;  // one per depth, reused
    std::unique_ptr<char[]> read_buffer_ = std::make_unique<char[]>(directory_buffer_size);
    bool prune_ = false;
    bool stat_failed_ = false;
    int status_ = 0;
};

}  // namespace

int run(const Plan& plan) {
    auto walker = std::make_unique<Walker>(plan);
    return walker->run();
}

}  // namespace kavri::find_walk
