#include "platform/confine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

namespace kavri::confine {
namespace {

namespace fs = std::filesystem;

// Debian's landlock.h stops at ABI 2; the later rights are defined here and
// used only once the kernel says it knows them.
constexpr std::uint64_t kFsTruncate = 1ULL << 14;            // ABI 3
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;             // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;          // ABI 4
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // ABI 6

constexpr std::uint64_t kFsAbi1 = (1ULL << 13) - 1;  // EXECUTE .. MAKE_SYM
constexpr std::uint64_t kFsRead =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t kFsFileOnly =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | kFsTruncate;

// The ruleset attribute as newer kernels read it; only the first
// `attr_size(abi)` bytes are passed, so older kernels see what they know.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

int sys_create_ruleset(const void* attr, std::size_t size, std::uint32_t flags) {
    return static_cast<int>(::syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

int sys_add_rule(int ruleset, const landlock_path_beneath_attr& attr) {
    return static_cast<int>(::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &attr, 0));
}

std::string error_text(int err) { return std::strerror(err); }

bool within(const fs::path& p, const fs::path& base) {
    const std::string& a = p.native();
    const std::string& b = base.native();
    if (b == "/") return !a.empty() && a[0] == '/';
    return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

struct Rule {
    fs::path path;  // canonical
    bool allow;
};

// The rules reduced to existing, canonical paths.
std::vector<Rule> canonical_rules(const std::vector<PathRule>& rules) {
    std::vector<Rule> out;
    for (const auto& r : rules) {
        std::error_code ec;
        fs::path c = fs::canonical(r.path, ec);
        if (!ec) out.push_back({c, r.allow});
    }
    return out;
}

bool readable(const fs::path& p, const std::vector<Rule>& rules, bool by_default) {
    bool result = by_default;
    for (const auto& r : rules) {
        if (within(p, r.path)) result = r.allow;
    }
    return result;
}

class RuleWriter {
public:
    RuleWriter(int ruleset, std::uint64_t handled) : ruleset_(ruleset), handled_(handled) {}

    // Grants `access` beneath `path` (or on the file itself). A path that
    // cannot be opened (gone in between, a link, out of reach) gets nothing,
    // which only ever narrows the confinement; a refused rule is an error.
    Status grant(const fs::path& path, std::uint64_t access) {
        UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) return {};
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return fail("landlock_rule", error_text(errno));
        if (S_ISLNK(st.st_mode)) return {};
        if (!S_ISDIR(st.st_mode)) access &= kFsFileOnly;
        access &= handled_;
        if (access == 0) return {};
        landlock_path_beneath_attr attr{};
        attr.allowed_access = access;
        attr.parent_fd = fd.get();
        if (sys_add_rule(ruleset_, attr) != 0) return fail("landlock_rule", error_text(errno));
        return {};
    }

private:
    int ruleset_;
    std::uint64_t handled_;
};

// Landlock can only allow, so a "read everything except these subtrees"
// policy is written as allow rules on the siblings along the way down to
// each boundary (a path where the answer changes).
class ReadCover {
public:
    ReadCover(const Policy& policy, RuleWriter& writer)
        : rules_(canonical_rules(policy.reads)), by_default_(policy.read_by_default), writer_(writer) {
        for (const auto& l : policy.listable) {
            std::error_code ec;
            fs::path c = fs::canonical(l, ec);
            if (!ec) listable_.push_back(c);
        }
    }

    Status run() { return cover("/", readable("/", rules_, by_default_)); }

private:
    bool boundary_below(const fs::path& dir) const {
        for (const auto& r : rules_) {
            if (r.path != dir && within(r.path, dir)) return true;
        }
        return false;
    }
    bool touches(const fs::path& p) const {
        for (const auto& r : rules_) {
            if (within(r.path, p)) return true;
        }
        return false;
    }
    bool is_listable(const fs::path& p) const {
        for (const auto& l : listable_) {
            if (within(p, l)) return true;
        }
        return false;
    }

    Status cover(const fs::path& dir, bool dir_readable) {
        if (!boundary_below(dir)) {
            if (dir_readable) return writer_.grant(dir, kFsRead);
            return {};
        }
        if (dir_readable && is_listable(dir)) {
            if (auto s = writer_.grant(dir, LANDLOCK_ACCESS_FS_READ_DIR); !s) return s;
        }
        DIR* d = ::opendir(dir.c_str());
        if (!d) return {};  // not a folder, or gone: nothing beneath to allow
        std::vector<std::pair<fs::path, unsigned char>> entries;
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            entries.emplace_back(dir / name, e->d_type);
        }
        ::closedir(d);
        for (const auto& [path, type] : entries) {
            // A link is reached through its target, which has its own answer.
            if (type == DT_LNK) continue;
            bool r = readable(path, rules_, by_default_);
            if (!r && !touches(path)) continue;
            if (auto s = cover(path, r); !s) return s;
        }
        return {};
    }

    std::vector<Rule> rules_;
    bool by_default_;
    std::vector<fs::path> listable_;
    RuleWriter& writer_;
};

// Syscalls refused to everything confined, with the number they have on
// every architecture since 4.x unified new numbers; used when this
// libseccomp is older than the kernel and does not know the name, so that a
// newer call (fchmodat2, setxattrat …) cannot slip past by being unknown.
struct Denied {
    const char* name;
    int fallback_nr;  // -1: old enough that every libseccomp knows it
};

constexpr Denied kDenied[] = {
    // Tracing and reading other processes.
    {"ptrace", -1}, {"process_vm_readv", -1}, {"process_vm_writev", -1},
    // Kernel facilities nothing here needs, each a known way in.
    {"bpf", -1}, {"perf_event_open", -1}, {"keyctl", -1}, {"add_key", -1}, {"request_key", -1},
    {"userfaultfd", -1},
    // Mounts and namespaces.
    {"mount", -1}, {"umount2", -1}, {"pivot_root", -1}, {"chroot", -1}, {"unshare", -1}, {"setns", -1},
    {"open_tree", 428}, {"move_mount", 429}, {"fsopen", 430}, {"fsconfig", 431}, {"fsmount", 432},
    {"fspick", 433}, {"mount_setattr", 442},
    // File metadata: mode, owner, times, extended attributes. Landlock does
    // not cover these, and read-only mounts are the only other wall.
    {"chmod", -1}, {"fchmod", -1}, {"fchmodat", -1}, {"fchmodat2", 452},
    {"chown", -1}, {"fchown", -1}, {"lchown", -1}, {"fchownat", -1},
    {"utime", -1}, {"utimes", -1}, {"utimensat", -1}, {"futimesat", -1},
    {"setxattr", -1}, {"lsetxattr", -1}, {"fsetxattr", -1}, {"setxattrat", 463},
    {"removexattr", -1}, {"lremovexattr", -1}, {"fremovexattr", -1}, {"removexattrat", 466},
};

// ioctl requests refused: typing into a terminal, and file flags and
// attributes (chattr), which change metadata on any writable mount.
constexpr std::uint32_t kDeniedIoctls[] = {
    0x5412,      // TIOCSTI
    0x541C,      // TIOCLINUX
    0x40086602,  // FS_IOC_SETFLAGS
    0x40046602,  // FS_IOC32_SETFLAGS
    0x401c5820,  // FS_IOC_FSSETXATTR
};

// Namespace flags that clone must not carry.
constexpr std::uint64_t kNamespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                             CLONE_NEWUSER, CLONE_NEWPID,   CLONE_NEWNET};

Result<std::vector<sock_filter>> build_filter(bool allow_processes) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return fail("seccomp_filter", "init");
    struct Release {
        scmp_filter_ctx c;
        ~Release() { seccomp_release(c); }
    } release{ctx};

    auto add = [&](std::uint32_t action, int nr, unsigned count, const scmp_arg_cmp* args) {
        return seccomp_rule_add_array(ctx, action, nr, count, args) == 0;
    };
    // No sockets of any family: nothing a listing or a reader runs needs one,
    // and a Unix socket could reach a local daemon. socketpair stays.
    if (!add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 0, nullptr)) return fail("seccomp_filter", "socket");
    // io_uring can open and connect sockets without the socket call.
    if (!add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(io_uring_setup), 0, nullptr)) {
        return fail("seccomp_filter", "io_uring_setup");
    }
    for (const Denied& d : kDenied) {
        int nr = seccomp_syscall_resolve_name(d.name);
        if (nr == __NR_SCMP_ERROR) nr = d.fallback_nr;
        if (nr < 0) return fail("seccomp_filter", d.name);
        if (!add(SCMP_ACT_ERRNO(EPERM), nr, 0, nullptr)) return fail("seccomp_filter", d.name);
    }
    for (std::uint32_t request : kDeniedIoctls) {
        // The kernel reads the request as 32 bits: compare only those, so
        // high bits set by the caller cannot hide it.
        scmp_arg_cmp is_request = SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request);
        if (!add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1, &is_request)) return fail("seccomp_filter", "ioctl");
    }
    for (std::uint64_t flag : kNamespaceFlags) {
        scmp_arg_cmp has_flag = SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag);
        if (!add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, &has_flag)) return fail("seccomp_filter", "clone");
    }
    // clone3 passes its flags in memory a filter cannot read; ENOSYS makes
    // the C library fall back to clone, which is checked here.
    if (!add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0, nullptr)) return fail("seccomp_filter", "clone3");
    if (!allow_processes) {
        // fork/vfork do not exist on every architecture; where they do, refuse them.
        add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(fork), 0, nullptr);
        add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(vfork), 0, nullptr);
        scmp_arg_cmp not_thread = SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0);
        if (!add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, &not_thread)) return fail("seccomp_filter", "clone");
        if (!add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(execve), 0, nullptr) ||
            !add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(execveat), 0, nullptr)) {
            return fail("seccomp_filter", "exec");
        }
    }

    UniqueFd mem(static_cast<int>(::syscall(SYS_memfd_create, "kavri-seccomp", MFD_CLOEXEC)));
    if (!mem) return fail("seccomp_filter", error_text(errno));
    if (int rc = seccomp_export_bpf(ctx, mem.get()); rc != 0) return fail("seccomp_filter", error_text(-rc));
    off_t size = ::lseek(mem.get(), 0, SEEK_END);
    if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0) return fail("seccomp_filter", "export");
    std::vector<sock_filter> program(static_cast<std::size_t>(size) / sizeof(sock_filter));
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(program.data());
    while (got < static_cast<std::size_t>(size)) {
        ssize_t n = ::pread(mem.get(), bytes + got, static_cast<std::size_t>(size) - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("seccomp_filter", "export");
        got += static_cast<std::size_t>(n);
    }
    return program;
}

// Empties the bounding, ambient, effective, permitted and inheritable sets.
// Raw calls only: this also runs between fork and exec. Dropping from the
// bounding set needs CAP_SETPCAP, which an ordinary user lacks and does not
// need: with no_new_privs nothing can be gained back through exec.
int drop_capabilities() noexcept {
    for (int cap = 0; cap < 64; ++cap) {
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL) break;
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return errno;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capset, &header, data) != 0) return errno;
    return 0;
}

int thread_count() {
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return -1;
    int n = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    return n;
}

}  // namespace

int landlock_abi() noexcept {
    int abi = sys_create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : abi;
}

bool seccomp_available() noexcept {
    std::uint32_t action = SECCOMP_RET_ERRNO;
    return ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

Status available() {
    if (landlock_abi() < 1) return fail("landlock_unavailable");
    if (!seccomp_available()) return fail("seccomp_unavailable");
    return {};
}

Result<std::vector<sock_filter>> seccomp_program(bool allow_processes) {
    // Built once: libseccomp's compile costs more than a whole small command.
    static const Result<std::vector<sock_filter>> with_processes = build_filter(true);
    static const Result<std::vector<sock_filter>> without_processes = build_filter(false);
    return allow_processes ? with_processes : without_processes;
}

Result<Prepared> prepare(const Policy& policy) {
    int abi = landlock_abi();
    if (abi < 1) return fail("landlock_unavailable");
    if (!seccomp_available()) return fail("seccomp_unavailable");

    RulesetAttr attr;
    attr.handled_access_fs = kFsAbi1;
    if (abi >= 2) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) attr.handled_access_fs |= kFsTruncate;
    std::size_t attr_size = sizeof(std::uint64_t);
    if (abi >= 4) {
        // Handled with no rule: every TCP bind and connect is refused.
        attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
        attr_size = 2 * sizeof(std::uint64_t);
    }
    if (abi >= 6) {
        // No signals to processes outside the confinement, and no abstract
        // Unix sockets (which ignore the file system) to anything outside.
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        attr_size = 3 * sizeof(std::uint64_t);
    }
    Prepared out;
    out.ruleset.reset(sys_create_ruleset(&attr, attr_size, 0));
    if (!out.ruleset) return fail("landlock_ruleset", error_text(errno));
    // The descriptor is passed on to the child on purpose; keep it from
    // leaking into anything else this process starts.
    ::fcntl(out.ruleset.get(), F_SETFD, FD_CLOEXEC);

    RuleWriter writer(out.ruleset.get(), attr.handled_access_fs);
    ReadCover cover(policy, writer);
    if (auto s = cover.run(); !s) return std::unexpected(s.error());
    for (const auto& file : policy.writable_files) {
        std::error_code ec;
        fs::path c = fs::canonical(file, ec);
        if (ec) continue;
        if (auto s = writer.grant(c, LANDLOCK_ACCESS_FS_WRITE_FILE | kFsTruncate); !s) return std::unexpected(s.error());
    }

    auto filter = seccomp_program(policy.allow_processes);
    if (!filter) return std::unexpected(filter.error());
    out.filter = std::move(*filter);
    return out;
}

int apply(const Prepared& prepared) noexcept {
    int fd = prepared.child_ruleset_fd >= 0 ? prepared.child_ruleset_fd : prepared.ruleset.get();
    if (fd < 0 || prepared.filter.empty()) return EINVAL;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (::syscall(SYS_landlock_restrict_self, fd, 0) != 0) return errno;
    // The child's copy must not reach the program it execs; the parent's
    // own descriptor stays with its owner.
    if (prepared.child_ruleset_fd >= 0) ::close(fd);
    if (int err = drop_capabilities(); err != 0) return err;
    sock_fprog program{};
    program.len = static_cast<unsigned short>(prepared.filter.size());
    program.filter = const_cast<sock_filter*>(prepared.filter.data());
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) return errno;
    return 0;
}

int apply_in_child(void* context) noexcept {
    if (!context) return EINVAL;
    return apply(*static_cast<const Prepared*>(context));
}

Status confine_self(const Policy& policy) {
    if (thread_count() != 1) return fail("not_single_threaded");
    auto prepared = prepare(policy);
    if (!prepared) return std::unexpected(prepared.error());
    int err = apply(*prepared);
    if (err != 0) return fail("confine_failed", error_text(err));
    return {};
}

}  // namespace kavri::confine
