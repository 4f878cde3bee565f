/*
 * Walks the start paths of a parsed Plan, evaluates its expression tree on every file, and writes
 * results to standard output. run visits each start path, sorted by collation under -s.
 * visit_start stats it and passes it to handle, which evaluates the expression before or after the
 * contents as post_order says. For a directory, handle calls walk_directory, which reads the whole
 * listing into a per-depth buffer and then calls handle on each child. Stat data comes lazily from
 * statx relative to the parent's descriptor and is cached in each Entry, and path_ holds the
 * current full path, extended and cut back as the walk descends.
 */
#include "find_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "find_mode.hpp"

namespace kavri::find_walk {
namespace {

using find_expression::BitMatch;
using find_expression::Clock;
using find_expression::Compare;
using find_expression::Kind;
using find_expression::Node;
using find_expression::Plan;

// Size of the one getdents64 buffer that every level of walk_directory shares.
constexpr std::size_t directory_buffer_size = 64 * 1024;

// Applies the node's comparison with the file's value on the left: Less means value < target.
bool compare(Compare how, long long value, long long target) {
    switch (how) {
    case Compare::Less: return value < target;
    case Compare::Equal: return value == target;
    case Compare::Greater: return value > target;
    }
    return false;
}

bool is_dot_or_dot_dot(const char* name) {
    // Reads at most three bytes, which is enough because names are NUL-terminated.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// With want 0, Any never matches while AtLeast always does.
bool bits_match(BitMatch how, unsigned long long have, unsigned long long want) {
    switch (how) {
    case BitMatch::Exact: return have == want;
    case BitMatch::AtLeast: return (have & want) == want;
    case BitMatch::Any: return (have & want) != 0;
    }
    return false;
}

// The flags of -flags that Linux keeps, from statx's attributes.
unsigned file_flags(const struct statx& st) {
    namespace f = find_expression::file_flag;
    // Only attributes that the file system reports in the mask count; any other attribute reads as
    // clear.
    const auto known = st.stx_attributes_mask & st.stx_attributes;
    unsigned flags = 0;
    if (known & STATX_ATTR_IMMUTABLE) flags |= f::schg;
    if (known & STATX_ATTR_APPEND) flags |= f::sappnd;
    if (known & STATX_ATTR_NODUMP) flags |= f::nodump;
    return flags;
}

// File systems by statfs magic, for -fstype. Network ones are not "local".
struct FsKind {
    unsigned long magic;
    const char* names;  // space-separated names that match it
    bool network;
};
// Searched by the f_type of fstatfs in on_file_system. One entry may carry several names, and one
// name ("smbfs") appears under several entries.
constexpr FsKind fs_kinds[] = {
    {EXT4_SUPER_MAGIC, "ext2 ext3 ext4", false}, {TMPFS_MAGIC, "tmpfs", false},
    {BTRFS_SUPER_MAGIC, "btrfs", false},          {XFS_SUPER_MAGIC, "xfs", false},
    {MSDOS_SUPER_MAGIC, "msdos vfat msdosfs", false}, {0x2011BAB0UL, "exfat", false},
    {0x5346544EUL, "ntfs ntfs3", false},          {ISOFS_SUPER_MAGIC, "iso9660 cd9660", false},
    {SQUASHFS_MAGIC, "squashfs", false},          {OVERLAYFS_SUPER_MAGIC, "overlay", false},
    {PROC_SUPER_MAGIC, "proc procfs", false},     {SYSFS_MAGIC, "sysfs", false},
    {0x1373UL, "devfs", false},                   {DEVPTS_SUPER_MAGIC, "devpts", false},
    {0x482BUL, "hfs hfsplus", false},             {0x2FC12FC1UL, "zfs", false},
    {0xF2F52010UL, "f2fs", false},                {RAMFS_MAGIC, "ramfs", false},
    {FUSE_SUPER_MAGIC, "fuse fusefs", false},     {NFS_SUPER_MAGIC, "nfs", true},
    {SMB_SUPER_MAGIC, "smbfs smb", true},         {0xFF534D42UL, "cifs smbfs", true},
    {0xFE534D42UL, "smb2 smbfs", true},           {AFS_SUPER_MAGIC, "afs", true},
    {0x00C36400UL, "ceph", true},
};

// Splits on single spaces and compares whole words, so "ext" does not match "ext4".
bool names_hold(const char* names, std::string_view name) {
    std::string_view list = names;
    while (!list.empty()) {
        std::size_t space = list.find(' ');
        if (list.substr(0, space) == name) return true;
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
    }
    return false;
}

// Characters that xargs reads as separators or quoting (-X).
bool splits_for_xargs(std::string_view path) {
    // A space, tab, newline, backslash or quote in the path makes it unfit for xargs.
    return path.find_first_of(" \t\n\\'\"") != std::string_view::npos;
}

// Standard output through one large buffer: a listing is many short lines.
class Output {
public:
    ~Output() { flush(); }

    void line(const std::string& text, char end) {
        // Flushes first when the line plus its terminator would not fit after what is already
        // buffered.
        if (used_ + text.size() + 1 > sizeof buffer_) flush();
        // A line too long for even an empty buffer is written straight through; the flush above
        // keeps output in order.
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
        // Loops because write may be partial. After one failure nothing more is written, and
        // failed_ ends the walk.
        while (size > 0 && !failed_) {
            ssize_t n = ::write(STDOUT_FILENO, data, size);
            if (n < 0) {
                // An interrupted write is retried and is not counted as a failure.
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
    // 0 for a start path, one more for each directory descended.
    int level;
    unsigned char dtype;    // DT_UNKNOWN until known
    // stat_tried makes the statx call happen at most once per entry, whether it succeeds or fails.
    bool stat_tried = false;
    bool stat_ok = false;
    int stat_errno = 0;
    struct statx st {};
};

class Walker {
public:
    // statx is asked for birth time only when the plan says a test needs it.
    explicit Walker(const Plan& plan)
        : plan_(plan), stat_mask_(STATX_BASIC_STATS | (plan.needs_birth_time ? STATX_BTIME : 0)) {}

    int run() {
        std::vector<std::string> paths = plan_.paths;
        if (plan_.sorted) {
            // stable_sort keeps paths that collate as equal in the order given.
            std::stable_sort(paths.begin(), paths.end(),
                             [](const std::string& a, const std::string& b) { return std::strcoll(a.c_str(), b.c_str()) < 0; });
        }
        for (const auto& p : paths) {
            visit_start(p);
            // A write error or -quit ends the whole run, not just this start path.
            if (output_.failed() || quit_) break;
        }
        output_.flush();
        // Exit status 1 after any reported error or a failed write.
        return status_ != 0 || output_.failed() ? 1 : 0;
    }

private:
    void report(const std::string& path, int error) {
        output_.flush();  // keep errors in place among the listed lines
        std::fprintf(stderr, "find: %s: %s\n", path.c_str(), std::strerror(error));
        status_ = 1;
    }

    // A file that vanished between the folder's listing and its test is
    // no error under -ignore_readdir_race; a start path always is.
    void report_entry(const Entry& e, int error) {
        if (plan_.ignore_vanished && error == ENOENT && e.level > 0) return;
        report(path_, error);
    }

    bool stat_entry(Entry& e) {
        if (!e.stat_tried) {
            e.stat_tried = true;
            // AT_SYMLINK_NOFOLLOW describes a link itself rather than its target, and
            // AT_NO_AUTOMOUNT keeps the stat from mounting an automount point.
            e.stat_ok = ::statx(e.dirfd, e.at_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, stat_mask_, &e.st) == 0;
            if (!e.stat_ok) e.stat_errno = errno;
        }
        return e.stat_ok;
    }

    // The stat data, or none with stat_failed_ set (the walk reports it).
    const struct statx* stat_of(Entry& e) {
        if (stat_entry(e)) return &e.st;
        stat_failed_ = true;
        return nullptr;
    }

    // Type as d_type spells it; DT_UNKNOWN with stat_failed_ set on error.
    unsigned char type_of(Entry& e) {
        if (e.dtype != DT_UNKNOWN) return e.dtype;
        if (!stat_entry(e)) {
            stat_failed_ = true;
            return DT_UNKNOWN;
        }
        // The type is cached, so later tests and handle reuse it without another stat.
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
        // For a regular file, empty means size zero; a failed stat sets stat_failed_ and makes the
        // test false.
        if (t == DT_REG) return stat_entry(e) ? e.st.stx_size == 0 : (stat_failed_ = true, false);
        if (t != DT_DIR) return false;
        int fd = ::openat(e.dirfd, e.at_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;  // an unreadable folder is not known to be empty
        alignas(8) char buffer[4096];
        bool empty = true;
        ssize_t n;
        // Stops at the first entry other than . and .., so a large folder is not read to its end.
        while (empty && (n = ::getdents64(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t off = 0; off < n;) {
                auto* d = reinterpret_cast<struct dirent64*>(buffer + off);
                // d_reclen is the record's length, which moves off to the next dirent64 in the
                // buffer.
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

    // A symbolic link's contents; none for anything else or on error.
    std::optional<std::string> link_target(Entry& e) {
        if (type_of(e) != DT_LNK) return std::nullopt;
        // Starts at 256 bytes and doubles until readlinkat returns fewer bytes than the buffer
        // holds, because a full buffer may mean the contents were cut off.
        std::string target(256, '\0');
        for (;;) {
            ssize_t n = ::readlinkat(e.dirfd, e.at_name, target.data(), target.size());
            if (n < 0) return std::nullopt;
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                return target;
            }
            target.resize(target.size() * 2);
        }
    }

    bool regex_matches(const Node* n) {
        regmatch_t match{};
        // The whole path: the leftmost longest match must span it.
        return ::regexec(n->regex.get(), path_.c_str(), 1, &match, 0) == 0 && match.rm_so == 0 &&
               static_cast<std::size_t>(match.rm_eo) == path_.size();
    }

    const std::string* user_name(uid_t uid) {
        // A failed lookup is stored as nullopt too, so each id goes to the password database only
        // once; pointers into the map stay valid because std::map does not move its elements.
        auto [it, added] = user_names_.try_emplace(uid);
        if (added) {
            if (const struct passwd* pw = ::getpwuid(uid)) it->second = pw->pw_name;
        }
        return it->second ? &*it->second : nullptr;
    }

    const std::string* group_name(gid_t gid) {
        auto [it, added] = group_names_.try_emplace(gid);
        if (added) {
            if (const struct group* gr = ::getgrgid(gid)) it->second = gr->gr_name;
        }
        return it->second ? &*it->second : nullptr;
    }

    // The file system under a file, read once per device.
    const std::optional<struct statfs>& file_system_of(Entry& e) {
        // Keyed by device, so fstatfs runs once per file system; the caller must already hold a
        // successful stat.
        const auto device = makedev(e.st.stx_dev_major, e.st.stx_dev_minor);
        auto [it, added] = file_systems_.try_emplace(device);
        if (added) {
            int fd = ::openat(e.dirfd, e.at_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
            struct statfs fs {};
            // A failed open or fstatfs is cached as nullopt, and -fstype is then false for every
            // later file on that device.
            if (fd >= 0 && ::fstatfs(fd, &fs) == 0) it->second = fs;
            if (fd >= 0) ::close(fd);
        }
        return it->second;
    }

    bool on_file_system(Entry& e, const std::string& type) {
        if (!stat_of(e)) return false;
        const auto& fs = file_system_of(e);
        if (!fs) return false;
        // "rdonly" is tested as a mount flag, not as a type name.
        if (type == "rdonly") return (fs->f_flags & ST_RDONLY) != 0;
        for (const auto& kind : fs_kinds) {
            if (static_cast<unsigned long>(fs->f_type) != kind.magic) continue;
            // The first entry with this magic decides; "local" means any entry not marked as
            // network.
            return type == "local" ? !kind.network : names_hold(kind.names, type);
        }
        return type == "local";  // a file system this table does not know is taken as a local one
    }

    // Extended attributes read by path: Linux has no *at form for them.
    bool has_xattr(const char* name) {
        // A size query with a null buffer: success means the attribute exists, and any error
        // counts as absent. The l form examines a link itself.
        if (::lgetxattr(path_.c_str(), name, nullptr, 0) >= 0) return true;
        return false;
    }

    bool has_named_xattr(const std::string& name) {
        // Names already in a Linux namespace are looked up as given.
        for (const char* space : {"user.", "trusted.", "security.", "system."}) {
            if (name.starts_with(space)) return has_xattr(name.c_str());
        }
        // macOS names ("com.apple.quarantine") live in the user namespace here.
        return has_xattr(("user." + name).c_str());
    }

    void print_long(Entry& e) {
        const struct statx* st = stat_of(e);
        if (!st) return;
        std::string line;
        char field[96];
        // Columns in order: inode, blocks, mode, links, owner, group, size or device, time and
        // path.
        std::snprintf(field, sizeof field, "%6" PRIu64 " %8" PRIu64 " ", static_cast<std::uint64_t>(st->stx_ino),
                      static_cast<std::uint64_t>(st->stx_blocks));
        line += field;
        line += find_mode::mode_text(st->stx_mode);
        // strmode(3) ends the mode with a blank (where ls puts its ACL mark).
        std::snprintf(field, sizeof field, "  %3u ", st->stx_nlink);
        line += field;
        auto padded = [&](const std::string* name, unsigned id) {
            std::string text = name ? *name : std::to_string(id);
            // Names padded to the widest login name BSD allows, as its -ls does.
            if (text.size() < 32) text.resize(32, ' ');
            line += text;
            line += ' ';
        };
        padded(user_name(st->stx_uid), st->stx_uid);
        padded(group_name(st->stx_gid), st->stx_gid);
        if (S_ISCHR(st->stx_mode) || S_ISBLK(st->stx_mode)) {
            // Device files show their device number in hex in place of a size.
            auto device = static_cast<std::uint64_t>(makedev(st->stx_rdev_major, st->stx_rdev_minor));
            std::snprintf(field, sizeof field, "%#8" PRIx64 " ", device);
        } else {
            std::snprintf(field, sizeof field, "%8" PRIu64 " ", static_cast<std::uint64_t>(st->stx_size));
        }
        line += field;
        // Within six months of now: month, day and time; otherwise the year.
        constexpr std::time_t six_months = (365 / 2) * 86400;
        const std::time_t when = st->stx_mtime.tv_sec;
        // Recent means within six months on either side of plan_.now, so a time further in the
        // future also shows the year.
        const bool recent = when + six_months > plan_.now && when < plan_.now + six_months;
        std::tm tm{};
        ::localtime_r(&when, &tm);
        std::strftime(field, sizeof field, recent ? "%b %e %H:%M " : "%b %e  %Y ", &tm);
        line += field;
        line += path_;
        if (S_ISLNK(st->stx_mode)) {
            if (auto target = link_target(e)) line += " -> " + *target;
        }
        output_.line(line, '\n');
    }

    bool eval(const Node* n, Entry& e) {
        // Once a stat has failed or -quit has run, every further node is false, so the rest of the
        // tree, actions included, does nothing.
        if (stat_failed_ || quit_) return false;
        switch (n->kind) {
        case Kind::And: return eval(n->left.get(), e) && eval(n->right.get(), e);
        case Kind::Or: return eval(n->left.get(), e) || eval(n->right.get(), e);
        case Kind::Not: {
            bool inner = eval(n->left.get(), e);
            // Negation must not turn a stat failure or a quit into true, so both are checked after
            // the inner test.
            return !stat_failed_ && !quit_ && !inner;
        }
        case Kind::True: return true;
        case Kind::False: return false;
        case Kind::Name: return n->pattern.matches(e.base);
        case Kind::Path: return n->pattern.matches(path_);
        case Kind::LinkName: {
            auto target = link_target(e);
            return target && n->pattern.matches(*target);
        }
        case Kind::Regex: return regex_matches(n);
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
            // Strictly newer: seconds are compared first, then nanoseconds when the seconds are
            // equal.
            return t->tv_sec > n->reference.tv_sec ||
                   (t->tv_sec == n->reference.tv_sec && t->tv_nsec > n->reference.tv_nsec);
        }
        case Kind::Size: {
            const struct statx* st = stat_of(e);
            if (!st) return false;
            auto bytes = static_cast<long long>(st->stx_size);
            // size_unit 0 counts 512-byte blocks rounded up: 1 byte is 1 block, and 513 bytes are
            // 2.
            if (n->size_unit == 0) return compare(n->compare, (bytes + 511) / 512, n->number);
            // Otherwise bytes are compared with count times unit; for example, number 2 with unit
            // 1024 means 2048 bytes.
            return compare(n->compare, bytes, n->number * static_cast<long long>(n->size_unit));
        }
        case Kind::Perm: {
            const struct statx* st = stat_of(e);
            // Only bits 07777 are compared; the type bits are masked off.
            return st && bits_match(n->bit_match, st->stx_mode & 07777, n->mode);
        }
        case Kind::User: {
            const struct statx* st = stat_of(e);
            return st && compare(n->compare, st->stx_uid, n->number);
        }
        case Kind::Group: {
            const struct statx* st = stat_of(e);
            return st && compare(n->compare, st->stx_gid, n->number);
        }
        case Kind::NoUser: {
            const struct statx* st = stat_of(e);
            // A uid with no name in the password database counts as no user; the lookup is cached.
            return st && user_name(st->stx_uid) == nullptr;
        }
        case Kind::NoGroup: {
            const struct statx* st = stat_of(e);
            return st && group_name(st->stx_gid) == nullptr;
        }
        case Kind::Links: {
            const struct statx* st = stat_of(e);
            return st && compare(n->compare, st->stx_nlink, n->number);
        }
        case Kind::Inode: {
            const struct statx* st = stat_of(e);
            return st && compare(n->compare, static_cast<long long>(st->stx_ino), n->number);
        }
        case Kind::SameFile: {
            const struct statx* st = stat_of(e);
            return st && st->stx_ino == n->inode && makedev(st->stx_dev_major, st->stx_dev_minor) == n->device;
        }
        case Kind::Sparse: {
            const struct statx* st = stat_of(e);
            // Sparse when fewer 512-byte blocks are allocated than the size needs.
            return st && st->stx_blocks < (st->stx_size + 511) / 512;
        }
        case Kind::FsType: return on_file_system(e, n->text);
        case Kind::Flags: {
            const struct statx* st = stat_of(e);
            if (!st) return false;
            const unsigned flags = file_flags(*st);
            switch (n->bit_match) {
            case BitMatch::AtLeast:
                return (flags & n->flags_set) == n->flags_set && (flags & n->flags_clear) == 0;
            // Any: matches when one wanted-set flag is set or one wanted-clear flag is clear.
            case BitMatch::Any: return (flags & n->flags_set) != 0 || (~flags & n->flags_clear) != 0;
            case BitMatch::Exact: return flags == n->flags_set && (n->flags_set & n->flags_clear) == 0;
            }
            return false;
        }
        case Kind::Acl: return has_xattr("system.posix_acl_access") || has_xattr("system.posix_acl_default");
        // A positive size from the list query means at least one attribute name exists.
        case Kind::Xattr: return ::llistxattr(path_.c_str(), nullptr, 0) > 0;
        case Kind::XattrName: return has_named_xattr(n->text);
        // Prune only records the request; handle reads prune_ after evaluation and then skips the
        // folder's contents.
        case Kind::Prune: prune_ = true; return true;
        case Kind::Print: output_.line(path_, '\n'); return true;
        case Kind::Print0: output_.line(path_, '\0'); return true;
        case Kind::Ls: print_long(e); return true;
        case Kind::Quit: quit_ = true; return true;
        }
        return false;
    }

    // Evaluates the expression; false when a stat error stopped it (reported).
    bool evaluate(Entry& e) {
        // Both flags describe only the current entry's evaluation, so they are reset each time.
        prune_ = false;
        stat_failed_ = false;
        if (plan_.xargs_safe && splits_for_xargs(path_)) {
            output_.flush();
            std::fprintf(stderr, "find: %s: illegal path\n", path_.c_str());
            status_ = 1;
            return true;  // not tested, but its folder is still walked
        }
        eval(plan_.root.get(), e);
        if (stat_failed_) {
            // Reports the stat error that stopped the expression.
            report_entry(e, e.stat_errno);
            return false;
        }
        return true;
    }

    // With -x, only folders on the start path's file system are entered.
    bool may_enter(Entry& e) {
        if (!plan_.same_device) return true;
        if (!stat_entry(e)) return false;
        // Compares with the device of the most recent start path, recorded in visit_start.
        return e.st.stx_dev_major == start_dev_major_ && e.st.stx_dev_minor == start_dev_minor_;
    }

    void handle(Entry& e) {
        // Entries shallower than min_depth are not tested, but they are still walked.
        bool in_range = plan_.min_depth < 0 || e.level >= plan_.min_depth;
        bool pruned = false;
        if (!plan_.post_order && in_range) {
            // A stat error stops this entry, and its contents are not entered.
            if (!evaluate(e)) return;
            if (quit_) return;
            pruned = prune_;
        }
        // At max_depth a directory is tested but not entered; in post order its test happens here.
        if (pruned || (plan_.max_depth >= 0 && e.level >= plan_.max_depth)) {
            if (plan_.post_order && in_range) evaluate(e);
            return;
        }
        // A listing may give DT_UNKNOWN, and then only a stat tells whether to descend.
        if (e.dtype == DT_UNKNOWN) {
            if (!stat_entry(e)) {
                report_entry(e, e.stat_errno);
                return;
            }
            e.dtype = IFTODT(e.st.stx_mode);
        }
        // Links are not followed: a link has type DT_LNK, and O_NOFOLLOW makes the open fail if
        // the name has become one.
        if (e.dtype == DT_DIR && may_enter(e)) {
            int fd = ::openat(e.dirfd, e.at_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                report_entry(e, errno);
                return;  // as in BSD find: with -d an unreadable folder is reported, not listed
            }
            walk_directory(fd, e.level + 1);
            ::close(fd);
        }
        // In post order a directory is tested after its contents, unless -quit ran while they were
        // walked.
        if (plan_.post_order && in_range && !quit_) evaluate(e);
    }

    // Reads the whole directory first, so that memory follows what the
    // directories hold rather than a fixed buffer per level of depth.
    void walk_directory(int fd, int level) {
        // One Listing per level, kept and reused, so its vectors keep their capacity from one
        // directory to the next.
        if (listings_.size() <= static_cast<std::size_t>(level)) listings_.resize(level + 1);
        Listing& listing = listings_[level];
        listing.names.clear();
        listing.entries.clear();
        const std::size_t parent_length = path_.size();
        for (;;) {
            ssize_t n = ::getdents64(fd, read_buffer_.get(), directory_buffer_size);
            if (n < 0) {
                // A read error is reported against the directory's path, and entries read before
                // it are still walked.
                report(path_, errno);
                break;
            }
            if (n == 0) break;
            for (ssize_t off = 0; off < n;) {
                auto* d = reinterpret_cast<struct dirent64*>(read_buffer_.get() + off);
                off += d->d_reclen;
                if (is_dot_or_dot_dot(d->d_name)) continue;
                std::size_t length = std::strlen(d->d_name);
                // Names are packed into one vector with their NULs, and entries store offsets
                // because the vector may reallocate.
                listing.entries.push_back({listing.names.size(), length, d->d_type});
                listing.names.insert(listing.names.end(), d->d_name, d->d_name + length + 1);
            }
        }
        if (plan_.sorted) {
            const char* names = listing.names.data();
            // Sorting moves only the small items; the names stay where they are.
            std::sort(listing.entries.begin(), listing.entries.end(), [names](const auto& a, const auto& b) {
                return std::strcoll(names + a.offset, names + b.offset) < 0;
            });
        }
        // A parent path that already ends in '/', such as "/", gets no extra slash.
        const bool add_slash = path_.empty() || path_.back() != '/';
        // Indexes, not references: deeper levels may grow `listings_`.
        for (std::size_t i = 0; i < listings_[level].entries.size(); ++i) {
            const Listing& here = listings_[level];
            const char* name = here.names.data() + here.entries[i].offset;
            std::size_t length = here.entries[i].length;
            path_.resize(parent_length);
            if (add_slash) path_ += '/';
            path_.append(name, length);
            // at_name points into the listing and dirfd is this directory's descriptor, so stat
            // and open resolve relative to it.
            Entry e{fd, name, std::string_view(name, length), level, here.entries[i].type};
            handle(e);
            if (output_.failed() || quit_) break;
        }
        // Restores the parent's path for the caller.
        path_.resize(parent_length);
    }

    void visit_start(const std::string& p) {
        path_ = p;
        // An empty start path is reported as not existing.
        if (p.empty()) {
            report(p, ENOENT);
            return;
        }
        // -name sees the last component: trailing slashes go, "/" stays "/".
        std::string_view base = p;
        while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
        // Example: "a/b//" trims to "a/b" and base becomes "b", while "/" stays "/".
        if (auto slash = base.rfind('/'); slash != std::string_view::npos && base.size() > 1) {
            base.remove_prefix(slash + 1);
        }
        // A start path resolves from the current directory, exactly as given.
        Entry e{AT_FDCWD, p.c_str(), base, 0, DT_UNKNOWN};
        // A start path that cannot be stat'ed is reported even under -ignore_readdir_race.
        if (!stat_entry(e)) {
            report(p, e.stat_errno);
            return;
        }
        e.dtype = IFTODT(e.st.stx_mode);
        // Recorded before handle, so that may_enter compares every folder below with this start
        // path's device.
        start_dev_major_ = e.st.stx_dev_major;
        start_dev_minor_ = e.st.stx_dev_minor;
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
    // One buffer, allocated once, serves every getdents64 call of the walk.
    std::unique_ptr<char[]> read_buffer_ = std::make_unique<char[]>(directory_buffer_size);
    std::map<uid_t, std::optional<std::string>> user_names_;
    std::map<gid_t, std::optional<std::string>> group_names_;
    std::map<dev_t, std::optional<struct statfs>> file_systems_;
    unsigned start_dev_major_ = 0, start_dev_minor_ = 0;
    bool prune_ = false;
    bool stat_failed_ = false;
    bool quit_ = false;
    int status_ = 0;
};

}  // namespace

int run(const Plan& plan) {
    // Walker holds a 64 KiB output buffer inline, so it is put on the heap rather than the stack.
    auto walker = std::make_unique<Walker>(plan);
    return walker->run();
}

}  // namespace kavri::find_walk
