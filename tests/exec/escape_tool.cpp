// Test helper run inside the command sandbox: makes one system call an
// attacker would and prints "ok" or the errno name, exit 0 on success and
// 1 on refusal, so a shell line can try what shell tools cannot.
//
//   exec_escape_tool tiocsti PATH TEXT     type TEXT into the terminal at PATH
//   exec_escape_tool tiocsti-fd FD TEXT    the same through an open descriptor
//   exec_escape_tool kill PID SIGNAL
//   exec_escape_tool environ PID           print another process's environment
//   exec_escape_tool nice PID VALUE        setpriority of another process
//   exec_escape_tool caps                  print the effective capability mask
//   exec_escape_tool setxattr PATH         set user.kavri-test on PATH
//   exec_escape_tool alloc MIB             allocate and touch MIB mebibytes
//   exec_escape_tool hold MIB SECONDS      the same, then print "held" and keep it SECONDS
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

int report(int err) {
    std::printf("%s\n", err == 0 ? "ok" : strerrorname_np(err));
    return err == 0 ? 0 : 1;
}

int type_into(int fd, const std::string& text) {
    for (char c : text) {
        if (::ioctl(fd, TIOCSTI, &c) != 0) return errno;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) return 2;
    const std::string& what = a[0];
    if (what == "tiocsti" && a.size() == 3) {
        int fd = ::open(a[1].c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return report(errno);
        return report(type_into(fd, a[2]));
    }
    if (what == "tiocsti-fd" && a.size() == 3) return report(type_into(std::atoi(a[1].c_str()), a[2]));
    if (what == "kill" && a.size() == 3) {
        return report(::kill(std::atoi(a[1].c_str()), std::atoi(a[2].c_str())) == 0 ? 0 : errno);
    }
    if (what == "environ" && a.size() == 2) {
        std::ifstream in("/proc/" + a[1] + "/environ", std::ios::binary);
        if (!in) return report(ENOENT);
        std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (env.empty()) return report(EACCES);
        for (char& c : env) c = c == '\0' ? '\n' : c;
        std::cout << env;
        return 0;
    }
    if (what == "nice" && a.size() == 3) {
        int r = ::setpriority(PRIO_PROCESS, static_cast<id_t>(std::atoi(a[1].c_str())), std::atoi(a[2].c_str()));
        return report(r == 0 ? 0 : errno);
    }
    if (what == "caps" && a.size() == 1) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("CapEff:")) {
                std::printf("%s\n", line.substr(line.find_first_not_of(" \t", 7)).c_str());
                return 0;
            }
        }
        return 2;
    }
    if (what == "setxattr" && a.size() == 2) {
        return report(::setxattr(a[1].c_str(), "user.kavri-test", "x", 1, 0) == 0 ? 0 : errno);
    }
    if (what == "alloc" && a.size() == 2) {
        std::size_t bytes = std::strtoull(a[1].c_str(), nullptr, 10) << 20;
        char* p = static_cast<char*>(std::malloc(bytes));
        if (!p) return report(ENOMEM);
        for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
        return report(0);
    }
    if (what == "hold" && a.size() == 3) {
        std::size_t bytes = std::strtoull(a[1].c_str(), nullptr, 10) << 20;
        char* p = static_cast<char*>(std::malloc(bytes));
        if (!p) return report(ENOMEM);
        for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
        std::cout << "held" << std::endl;
        ::sleep(static_cast<unsigned>(std::strtoul(a[2].c_str(), nullptr, 10)));
        return p[bytes / 2] == 1 ? 0 : 1;
    }
    return 2;
}
