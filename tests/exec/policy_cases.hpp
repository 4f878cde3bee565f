// The command policy's case tables, shared by its verdict tests and by the
// differential test that runs every accepted line in the real sandbox.
#pragma once

#include <string>
#include <vector>

namespace kavri::policy_cases {

// A line and what the policy says of it: "ok" (runs at once),
// "manual_approval:<word>", or the refusal slug.
struct Case {
    std::string line;
    std::string expected;
};

std::vector<Case> verdict_cases();
// Ways a line could write, run another program or leave the search folder.
std::vector<Case> safe_form_cases();
// Text that bash reads a second time: quote-joined expansions, array
// subscripts in arithmetic and in assigned or tested variable names. "id"
// stands for any program the line must not start.
std::vector<Case> reread_cases();
// Expansions by allowlist: "$NAME" and "${NAME}" pass, every other form
// (operators, special parameters, brace expansion) and every assignment no
// listing needs is refused with its own slug.
std::vector<Case> expansion_cases();
// Options that name a file or folder, glued and separate, for each tool.
std::vector<Case> path_option_cases();

}  // namespace kavri::policy_cases
