// The result of a repair of a model line: the repaired line and the notes
// that go to `rules_fired`, in the order the repairs made them. A repair
// never fails; when nothing applies it hands back its input with no notes.
//
//   rewrite::RepairedCommand r{"find . -mtime -7", {"filename_time"}};
#pragma once

#include <string>
#include <vector>

namespace kavri::rewrite {

struct RepairedCommand {
    std::string command;
    std::vector<std::string> notes;
    bool operator==(const RepairedCommand&) const = default;
};

}  // namespace kavri::rewrite
