// find: the BSD-dialect find that generated commands run (see --help).
#include <sys/resource.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "find_expression.hpp"
#include "find_walk.hpp"

int main(int argc, char** argv) {
    // Patterns fold case and match characters the way the user's locale says.
    std::setlocale(LC_ALL, "");

    // One descriptor stays open per directory level of the walk.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::fputs(kavri::find_expression::help_text, stdout);
        return 0;
    }
    auto plan = kavri::find_expression::parse_command_line(args, std::time(nullptr));
    if (!plan) {
        if (plan.error().starts_with("usage:")) {
            std::fprintf(stderr, "%s\n", plan.error().c_str());
        } else {
            std::fprintf(stderr, "find: %s\n", plan.error().c_str());
        }
        return 1;
    }
    return kavri::find_walk::run(*plan);
}
