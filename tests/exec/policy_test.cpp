/*
 * Checks the command policy against tables of shell lines and their expected verdicts, and tests
 * its helpers for operator spacing, word splitting, refusal answers and refusal sentences. Each
 * table function in policy_cases returns Case rows, each a line and an expected string. The table
 * tests pass every line through outcome(), which asks both check_command and approval_needed and
 * folds the two answers into one string: "ok", "manual_approval:<word>", or a refusal slug. Most
 * slugs carry the offending word or option after a colon, so a row also fixes which part of the
 * line the policy blames first.
 */
#include "exec/policy_internal.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/paths.hpp"
#include "common/shell_words.hpp"
#include "policy_cases.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace policy_cases {

// The rows run from the outer form of the reply (one line, no control bytes, a length limit, no
// fences or wrappers) through shell operators and words to command words and the lines that need
// approval. A trailing newline is accepted but a newline between two commands is not. A reply of
// only whitespace is empty_completion, while a comment with no words is no_tokens.
std::vector<Case> verdict_cases() {
    // Built with an explicit length of 6 because a plain literal would end at the embedded NUL.
    // The line is l, s, space, quote, NUL, quote, so the NUL sits inside quotes and must still be
    // refused as a control character.
    const std::string nul("ls '\0'", 6);
    // The two long rows mark the length limit: "ls " plus 4093 letters is 4096 characters and
    // passes, and one more letter makes 4097, which is command_too_long. Quoted words are checked
    // too, but by the whole word: grep '>' is a redirection while grep 'a>b' passes, and ls a..b
    // passes while a/.. is traversal. Words like if and fi in argument position still count as
    // shell syntax: fi asks for approval, and if turns notes.txt into a command word.
    return {
        // completion form
        {"ls", "ok"},
        {"  find . -name '*.pdf'  ", "ok"},
        {"find . -name\t'*.pdf'", "ok"},
        {"ls\nwc", "not_one_line"},
        {"ls\n", "ok"},
        {nul, "control_character"},
        {"ls \x1b", "control_character"},
        {" \r\n", "empty_completion"},
        {"ls " + std::string(4093, 'a'), "ok"},
        {"ls " + std::string(4094, 'a'), "command_too_long"},
        {"[ls]", "wrapper_or_fence"},
        {"{\"cmd\":1}", "wrapper_or_fence"},
        {"```ls```", "wrapper_or_fence"},
        {"ls ```x", "wrapper_or_fence"},
        {"ls `pwd`", "command_substitution"},
        {"ls $(pwd)", "command_substitution"},
        {"echo ${!x}", "indirect_parameter_expansion"},
        // operators and words
        {"find . | wc -l", "ok"},
        {"find .|wc -l", "ok"},
        {"find . > out", "shell_operator:>"},
        {"ls & wc", "shell_operator:&"},
        {"ls ;; wc", "shell_operator:;;"},
        {"ls |& wc", "shell_operator:|&"},
        {"ls $'x'", "dollar_quoting"},
        {"ls 'x", "shell_lex_error"},
        {"ls x\\", "shell_lex_error"},
        {"# only a comment", "no_tokens"},
        {"grep '>' notes.txt", "redirection"},
        {"grep 'a>b' notes.txt", "ok"},
        {"grep '&' notes.txt", "background_or_case_operator"},
        {"find /etc", "absolute_or_home_path"},
        {"ls ~/Documents", "absolute_or_home_path"},
        {"ls a/../b", "parent_traversal"},
        {"ls ../x", "parent_traversal"},
        {"ls a/..", "parent_traversal"},
        {"ls ..", "parent_traversal"},
        {"ls a..b", "ok"},
        // command words
        {"RM x", "banned_word:rm"},
        {"Find .", "tool_not_allowed:Find"},
        {"echo x", "tool_not_allowed:echo"},
        {"find . | curl x", "banned_word:curl"},
        {"IFS=, read a b", "ok"},
        {"X=1 ls", "unsafe_assignment:X"},
        {"! grep -q x f", "ok"},
        {"find . -exec grep -l x {} +", "find_flag_blocked:-exec"},
        {"find . -exec rm {} +", "find_exec_not_allowed:rm"},
        {"find . -execdir Grep x {} +", "find_exec_not_allowed:Grep"},
        {"find . -delete", "find_flag_blocked:-delete"},
        {"grep -H x f", "find_flag_blocked:-H"},
        {"find . -fprint out", "find_flag_blocked:-fprint"},
        {"find . -fprintf out %p", "find_flag_blocked:-fprintf"},
        {"find . -fls out", "find_flag_blocked:-fls"},
        {"find . | xargs -n 1 rm", "xargs_exec_not_allowed:rm"},
        {"find . | xargs grep x", "manual_approval:xargs"},
        {"find . | xargs", "manual_approval:xargs"},
        {"rg --pre=cat x", "embedded_exec_option_blocked:--pre"},
        {"rg --pr cat x", "embedded_exec_option_blocked:--pre"},
        {"rg --hos x", "embedded_exec_option_blocked:--hostname-bin"},
        {"sort --compress-program=gzip", "embedded_exec_option_blocked:--compress-program"},
        {": unsupported:not-a-file-search", "colon_unsupported_forbidden"},
        // approval
        {"find . -name '*.md'; ls", "manual_approval:;"},
        {"for f in *; do ls; done", "manual_approval:for"},
        {"find . | sort", "ok"},
        {"grep -l fi notes.txt", "manual_approval:fi"},
        {"grep -l if notes.txt", "tool_not_allowed:notes.txt"},
        {"sed -n '/x/p' notes.txt", "absolute_or_home_path"},
        {"find . -name a && ls", "manual_approval:&&"},
    };
}

// Past the plain rules; each must be refused.
std::vector<Case> safe_form_cases() {
    // Options must be read as each tool reads them. Clusters and attached values count (-Isort,
    // -rout, -iz), long prefixes are reported under the full name (--in, --max-a, --unc), and a
    // trailing option still counts (sort notes.txt -o out). When a letter is the value of the
    // option before it, as in sort -to or rg -e -z, the line passes, and bare --max is refused as
    // an unknown xargs option. Every sed script given by -e, --expression or as a plain argument
    // is parsed: w, W, e, s///e and s///w are refused, unparsable scripts give
    // sed_script_unreadable, and the rest need approval.
    return {
        // xargs options read as xargs reads them
        {"find . | xargs -I sort curl x", "xargs_exec_not_allowed:curl"},
        {"find . | xargs -Isort curl x", "xargs_exec_not_allowed:curl"},
        {"find . | xargs -0 -I {} rm {}", "xargs_exec_not_allowed:rm"},
        {"find . | xargs -d '\\n' rm", "xargs_exec_not_allowed:rm"},
        {"find . | xargs --max-args 1 rm", "xargs_exec_not_allowed:rm"},
        {"find . | xargs --max-a=1 rm", "xargs_exec_not_allowed:rm"},
        {"find . | xargs --arg-file list rm", "xargs_exec_not_allowed:rm"},
        {"find . | xargs -- rm", "xargs_exec_not_allowed:rm"},
        {"find . | xargs -l1 grep x", "manual_approval:xargs"},
        {"find . | xargs -0tr grep x", "manual_approval:xargs"},
        {"find . | xargs -I {} grep x {}", "manual_approval:xargs"},
        {"find . | xargs -q grep x", "xargs_option_not_allowed:-q"},
        {"find . | xargs --bogus grep x", "xargs_option_not_allowed:--bogus"},
        {"find . | xargs --max grep x", "xargs_option_not_allowed:--max"},
        {"find . | xargs xargs rm", "xargs_exec_not_allowed:rm"},
        {"find . | xargs xargs -I x grep y", "manual_approval:xargs"},
        {"find . | xargs sed -i s/a/b/", "write_option_blocked:--in-place"},
        {"find . | xargs rg -z x", "embedded_exec_option_blocked:--search-zip"},
        {"find . | xargs -n 5 sort -o out", "write_option_blocked:--output"},
        {"for f in *; do sed -i s/a/b/ \"$f\"; done", "write_option_blocked:--in-place"},
        // sed writing or running programs
        {"sed -i s/a/b/ notes.txt", "write_option_blocked:--in-place"},
        {"sed -i.bak s/a/b/ notes.txt", "write_option_blocked:--in-place"},
        {"sed -ni p notes.txt", "write_option_blocked:--in-place"},
        {"sed -I '' s/a/b/ notes.txt", "write_option_blocked:--in-place"},
        {"sed --in-place s/a/b/ notes.txt", "write_option_blocked:--in-place"},
        {"sed --in s/a/b/ notes.txt", "write_option_blocked:--in-place"},
        {"sed s/a/b/ notes.txt -i", "write_option_blocked:--in-place"},
        {"sed -f script.sed notes.txt", "sed_command_blocked:--file"},
        {"sed 'w out' notes.txt", "sed_command_blocked:w"},
        {"sed -n '1,/x/w out' notes.txt", "sed_command_blocked:w"},
        {"sed '1,3W out' notes.txt", "sed_command_blocked:W"},
        {"sed e notes.txt", "sed_command_blocked:e"},
        {"sed '1e id' notes.txt", "sed_command_blocked:e"},
        {"sed 's/a/b/e' notes.txt", "sed_command_blocked:s///e"},
        {"sed 's/a/b/gw out' notes.txt", "sed_command_blocked:s///w"},
        {"sed 's|a|b|2w out' notes.txt", "sed_command_blocked:s///w"},
        {"sed -e p -e 'w out' notes.txt", "sed_command_blocked:w"},
        {"sed --expression='w out' notes.txt", "sed_command_blocked:w"},
        // A quoted ";" still starts a command word for the plain rules.
        {"sed -e ';' -e 'w out' notes.txt", "tool_not_allowed:-e"},
        {"sed -e p -e '' -e 'w out' notes.txt", "sed_command_blocked:w"},
        {"sed -n -e '1{p;w out' -e '}' notes.txt", "sed_command_blocked:w"},
        {"sed -e 's/a/b\\' -e 'x/w out' notes.txt", "sed_script_unreadable"},
        {"sed 'p;s/a/b' notes.txt", "sed_script_unreadable"},
        {"sed -n 'p;$!{h;d};x;G;p' notes.txt", "manual_approval:sed"},
        {"sed -n '1,/end/p' notes.txt", "manual_approval:sed"},
        {"sed -E 's/(a|b)+/x/2g;y/abc/xyz/' notes.txt", "manual_approval:sed"},
        {"sed '1a w not a command' notes.txt", "manual_approval:sed"},
        {"sed 's/w/e/g' w", "manual_approval:sed"},
        {"sed 10q notes.txt", "manual_approval:sed"},
        {"sed -n -e 1p -- -i", "manual_approval:sed"},
        // other tools' write and exec features
        {"sort -o out notes.txt", "write_option_blocked:--output"},
        {"sort -ro out notes.txt", "write_option_blocked:--output"},
        {"sort -rout notes.txt", "write_option_blocked:--output"},
        {"sort --output=out notes.txt", "write_option_blocked:--output"},
        {"sort --out out notes.txt", "write_option_blocked:--output"},
        {"sort notes.txt -o out", "write_option_blocked:--output"},
        {"find . | sort -t o -k 2", "ok"},
        {"sort -to notes.txt", "ok"},
        {"find . -fprint0 out", "find_flag_blocked:-fprint0"},
        {"rg -z x", "embedded_exec_option_blocked:--search-zip"},
        {"rg -iz x", "embedded_exec_option_blocked:--search-zip"},
        {"rg --search-zip x", "embedded_exec_option_blocked:--search-zip"},
        {"rg --pre-glob '*.pdf' x", "embedded_exec_option_blocked:--pre-glob"},
        {"rg -e -z x", "ok"},
        {"grep -z x notes.txt", "ok"},
        {"uniq notes.txt out.txt", "write_operand_blocked:uniq"},
        {"uniq -c -f 1 notes.txt", "ok"},
        {"file -C -m magic", "write_option_blocked:--compile"},
        {"file --compile -m magic", "write_option_blocked:--compile"},
        {"file -b notes.txt", "ok"},
        {"file -z notes.txt.zst", "embedded_exec_option_blocked:--uncompress"},
        {"file -bZ notes.txt.lz4", "embedded_exec_option_blocked:--uncompress"},
        {"file --uncompress-noreport notes.txt.zst", "embedded_exec_option_blocked:--uncompress"},
        {"file --unc notes.txt.zst", "embedded_exec_option_blocked:--uncompress"},
        {"file -m magic -- -z", "ok"},
        // home folders and absolute paths, with or without --
        {"ls ~", "absolute_or_home_path"},
        {"ls ~ann", "absolute_or_home_path"},
        {"ls ~ann/Documents", "absolute_or_home_path"},
        {"rg -- /etc", "absolute_or_home_path"},
        {"rg x -- /etc/passwd", "absolute_or_home_path"},
        {"rg -- ~", "absolute_or_home_path"},
        {"printf %s x=~ann", "absolute_or_home_path"},
        {"printf %s PATH=a:~ann", "absolute_or_home_path"},
        {"grep '~' notes.txt", "ok"},
        {"grep a~b notes.txt", "ok"},
        {"grep -e --x=~ann notes.txt", "ok"},
    };
}

// The rows focus on text that bash reads a second time. A subscript given to printf -v, read, test
// -v or [[ ... -eq ]] is evaluated as arithmetic, so a $( built from adjacent quoted pieces or
// escapes must be found once the pieces are joined. When $( or a backquote appears whole inside
// one word, the slug is command_substitution. When it only forms after joining or unescaping, the
// slug is quoted_command_substitution.
std::vector<Case> reread_cases() {
    // Comparisons such as -eq, -lt and -ge refuse a bare name (x, v, even 0x1) and accept literal
    // numbers such as 10 and 2. The -v and -R tests refuse expansions, and -v also refuses a
    // subscript holding a name, while test -v HOME passes. Names written by printf -v, read or for
    // must be plain, and that check comes before assignment_blocked, so printf -v 'a[1]' is
    // not-plain while printf -v x is blocked. Names such as PATH, HOME and BASH_CMDS are refused
    // as targets.
    return {
        // The three lines found to run any program, and other quotings of them.
        {"printf -v 'a[$''(id)]' x", "quoted_command_substitution"},
        {"! [[ 'a[$''(id)]' -eq 1 ]]", "quoted_command_substitution"},
        {"true | [[ -v 'a[$''(id)]' ]]", "quoted_command_substitution"},
        {"printf -v \"a[$\"'(id)]' x", "quoted_command_substitution"},
        {"printf -v a\\[\\$\\(id\\)\\] x", "quoted_command_substitution"},
        {"printf -v 'a[$'\\(id\\)']' x", "quoted_command_substitution"},
        {"printf -va'[$''(id)]' x", "quoted_command_substitution"},
        {"! [[ 1 -lt 'a[$'\"(\"'id)]' ]]", "quoted_command_substitution"},
        {"test -v 'a[$''(id)]'", "quoted_command_substitution"},
        {"find . | read 'a[$''(id)]'", "quoted_command_substitution"},
        {"find . | read -a 'a[$''(id)]'", "quoted_command_substitution"},
        {"printf %s 'a[$''((1))]'", "quoted_command_substitution"},
        {"! [[ 'a[$(id)]' -eq 1 ]]", "command_substitution"},
        {"! [[ \"a[\\$(id)]\" -eq 1 ]]", "command_substitution"},
        {"! [[ 'a[`id`]' -eq 1 ]]", "command_substitution"},
        {"! [[ $((1)) -eq 1 ]]", "command_substitution"},
        // Other expansion syntax, written or joined.
        {"printf %s $[1+1]", "arithmetic_expansion"},
        {"printf %s '$''[1]'", "quoted_arithmetic_expansion"},
        {"grep '$[0-9]' notes.txt", "quoted_arithmetic_expansion"},
        {"grep -l x '$''{x}'", "quoted_parameter_expansion"},
        {"grep -l x \"\\${x}\"", "quoted_parameter_expansion"},
        {"grep '${HOME}' notes.txt", "quoted_parameter_expansion"},
        {"for f in *; do printf %s \"${f:1}\"; done", "arithmetic_parameter_expansion"},
        {"for f in *; do printf %s ${f: -1}; done", "arithmetic_parameter_expansion"},
        {"printf %s \"${a[1]}\"", "arithmetic_parameter_expansion"},
        {"printf %s \"${#a[1]}\"", "arithmetic_parameter_expansion"},
        {"printf %s \"${@:1}\"", "arithmetic_parameter_expansion"},
        {"printf %s \"${x:-${y:1}}\"", "parameter_operator::-"},
        {"printf %s \"${}\"", "arithmetic_parameter_expansion"},
        {"grep -l x '<''(id)'", "process_substitution"},
        {"grep -l x \\>\\(id\\)", "process_substitution"},
        {"printf '%s' \"${x}\" \"${HOME}\" \"y/$x\" $PWD", "ok"},
        // Values read at run time, evaluated as arithmetic or as subscripts.
        {"ls | while read x; do [[ $x -eq 1 ]]; done", "expansion_in_arithmetic:-eq"},
        {"ls | while read x; do [[ 1 -lt \"$x\" ]]; done", "expansion_in_arithmetic:-lt"},
        {"ls | while read x; do [[ x -ne 1 ]]; done", "variable_in_arithmetic:-ne"},
        {"printf -v v 'a[%s(id)]' '$' && [[ v -ge 1 ]]", "assignment_blocked:printf -v"},
        {"ls | read -r v && [[ v -ge 1 ]]", "variable_in_arithmetic:-ge"},
        {"! [[ 0x1 -le 2 ]]", "variable_in_arithmetic:-le"},
        {"ls | while read x; do [[ -v $x ]]; done", "expansion_in_arithmetic:-v"},
        {"ls | while read x; do [[ ! -v a[x] ]]; done", "variable_in_arithmetic:-v"},
        {"for f in *; do [[ -R $f ]]; done", "expansion_in_arithmetic:-R"},
        {"ls | while read x; do test -v \"$x\"; done", "expansion_in_arithmetic:-v"},
        {"for f in *; do test ! -v \"$f\"; done", "expansion_in_arithmetic:-v"},
        {"for f in *; do test 1 -eq 1 -a -v \"$f\"; done", "expansion_in_arithmetic:-v"},
        {"ls | while read x; do printf -v \"$x\" y; done", "variable_name_not_plain:printf"},
        {"ls | while read x; do printf -v\"$x\" y; done", "variable_name_not_plain:printf"},
        {"printf -v 'a[1]' x", "variable_name_not_plain:printf"},
        {"ls | while read x; do read \"$x\"; done", "variable_name_not_plain:read"},
        {"ls | read a 'b[1]'", "variable_name_not_plain:read"},
        {"ls | read -d x 'a[1]'", "variable_name_not_plain:read"},
        {"ls | read -ra 'a[0]'", "variable_name_not_plain:read"},
        {"ls | IFS=, read -r -a\"$x\"", "variable_name_not_plain:read"},
        // Variables that choose the program a name starts.
        {"printf -v PATH %s . && ls", "unsafe_assignment:PATH"},
        {"ls | while read -r PATH; do ls; done", "unsafe_assignment:PATH"},
        {"ls | read -a BASH_CMDS", "unsafe_assignment:BASH_CMDS"},
        {"for PATH in bin; do ls; done", "unsafe_assignment:PATH"},
        {"for HOME in *; do ls; done", "unsafe_assignment:HOME"},
        {"for 'a[$''(id)]' in 1; do ls; done", "quoted_command_substitution"},
        {"for a[1] in 1; do ls; done", "variable_name_not_plain:for"},
        {"printf %s \"${PATH:=.}\" && ls", "parameter_operator::="},
        {"printf %s \"${BASH_ENV=x}\"", "parameter_operator:="},
        {"printf %s \"${x:=1}\" \"${PATH:-.}\"", "parameter_operator::="},
        // Refused already by their command words (a line may not open with "[").
        {"[[ 'a[$''(id)]' -eq 1 ]]", "wrapper_or_fence"},
        {"let 'a[$''(id)]'", "tool_not_allowed:let"},
        {"declare 'a[$''(id)]'=1", "banned_word:declare"},
        {"export 'a[$''(id)]'=1", "banned_word:export"},
        {"typeset 'a[$''(id)]'=1", "tool_not_allowed:typeset"},
        {"local 'a[$''(id)]'=1", "tool_not_allowed:local"},
        {"readonly 'a[$''(id)]'=1", "tool_not_allowed:readonly"},
        {"readarray 'a[$''(id)]'", "banned_word:readarray"},
        {"mapfile 'a[$''(id)]'", "tool_not_allowed:mapfile"},
        {"true | [ 'a[$''(id)]' -eq 1 ]", "tool_not_allowed:["},
        {"(( a[$''(id)] ))", "shell_operator:(("},
        {"for ((i=0; i<1; i++)); do ls; done", "shell_operator:(("},
        // What stays allowed: no expansion and no variable where bash evaluates.
        {"! [[ 10 -gt 2 ]]", "ok"},
        {"! [[ -v x ]] || [[ -v a[1] ]]", "manual_approval:||"},
        {"test -v HOME", "ok"},
        {"printf -v x '%s' y", "assignment_blocked:printf -v"},
        {"printf -- -v x", "ok"},
        {"ls | read -r first rest", "ok"},
        {"ls | while IFS= read -r -d '' f; do printf '%s\\n' \"$f\"; done", "manual_approval:while"},
        {"ls | while read x; do test \"$x\" -eq 1; done", "manual_approval:while"},
        {"for f in *; do [[ -n $f && -f $f ]]; done", "tool_not_allowed:-f"},
        {"for f in *; do [[ $f == x ]]; done", "manual_approval:for"},
        {"grep -v '$x' notes.txt", "ok"},
    };
}

// Each form of parameter expansion gets its own slug, and the first refused construct in the line
// is the one named. In the first row ${x=...} comes before ${x@P}, so the slug is
// parameter_operator:=, and only the lone ${x@P} row reports @P. Brace expansion is refused only
// when it is unquoted and well formed: quoted, escaped, single-item or unclosed braces pass, as
// does jq's '{a,b}'.
std::vector<Case> expansion_cases() {
    // Plain $x, ${x} and $x_1 pass. In these rows $n and $my_VAR pass while $N, $PATH and $BASH
    // are refused as environment_variable, and HOME and PWD are allowed. In the path rows,
    // "$a"/etc reads as /etc and ${a}.. as .., so both are refused like the literal paths.
    // Assignments are limited to IFS= in front of read. IFS as its own command, for loop variables
    // outside lowercase plain names, locale names, read -a, printf -v and xargs
    // --process-slot-var, attached or abbreviated, are all refused.
    std::vector<Case> cases = {
        // The escape: ${x=…} stores text that @P decodes and runs.
        {"printf '%s\\n' \"${x=\\044(python3 -c 1 && sleep 3 && echo a.txt)}\" \"${x@P}\"", "parameter_operator:="},
        {"printf '%s\\n' \"${x:=\\044(id)}\" \"${x@P}\"", "parameter_operator::="},
        {"printf '%s\\n' \"${x:=\\140id\\140}\" \"${x@P}\"", "parameter_operator::="},
        {"printf %s ${x=\\044\\(id\\)} ${x@P}", "parameter_operator:="},
        {"find . -name \"${x:=\\140id\\140}${x@P}\"", "parameter_operator::="},
        {"rg -l \"${x=\\044(id)}${x@P}\" .", "parameter_operator:="},
        {"grep -l \"${x=\\044(id)}\" notes.txt | head -n \"${x@P}\"", "parameter_operator:="},
        {"printf %s \"${x@P}\"", "parameter_operator:@P"},
        // Other forms, each with its own slug.
        {"printf %s \"${#x}\"", "parameter_length"},
        {"printf %s \"${x:2}\"", "arithmetic_parameter_expansion"},
        {"printf %s ${!x}", "indirect_parameter_expansion"},
        {"printf %s \"${1}\"", "special_parameter:1"},
        {"printf %s $1", "special_parameter:1"},
        {"printf %s \"$@\"", "special_parameter:@"},
        {"printf %s \"${*}\"", "special_parameter:*"},
        {"ls -l $_", "special_parameter:_"},
        {"printf %s $$", "special_parameter:$"},
        {"printf %s $?", "special_parameter:?"},
        {"printf 'a\\n%.0s' {1..3000000}", "brace_expansion"},
        {"ls *.{pdf,md}", "brace_expansion"},
        {"ls \"$x\"{a,b}", "brace_expansion"},
        {"ls x{a,{b,c}}", "brace_expansion"},
        // What stays allowed: plain references, and "$" that bash keeps.
        {"find . -name \"$x\" -mtime $n", "ok"},
        {"find . -mtime $N", "environment_variable:N"},
        {"ls \"${x}\" \"$x_1\"", "ok"},
        {"grep -l 'a$' notes.txt", "ok"},
        {"grep -l \"end$\" notes.txt", "ok"},
        {"grep -c 'x$|y' notes.txt", "ok"},
        {"for f in *; do printf '%s\\n' \"$f\"; done", "manual_approval:for"},
        {"ls '{a,b}' \"{1..3}\" x\\{a,b}", "ok"},
        {"ls {a} a{b,c", "ok"},
        {"jq '{a,b}' x.json", "ok"},
        // Paths put together from variables, read as an unset one is empty;
        // HOME and PWD are the folder itself.
        {"tail -n 1 ${a}..", "parent_traversal"},
        {"ls \"$a\"/etc", "absolute_or_home_path"},
        {"ls ${a}/..", "parent_traversal"},
        {"ls x/$a..", "parent_traversal"},
        {"head -n 1 \"$HOME\"*", "absolute_or_home_path"},
        {"ls ${PWD}x", "absolute_or_home_path"},
        {"ls $HOME/..", "parent_traversal"},
        {"grep -f$a/etc/passwd notes.txt", "absolute_or_home_path"},
        {"find . -newer${a}..", "parent_traversal"},
        {"ls \"$HOME\" \"$HOME\"/sub $PWD/a x$a/b \"$a\"", "ok"},
        // Variables the line did not set, but for HOME and PWD (the folder).
        {"grep -l \"$BASH_ENV\"* notes.txt", "environment_variable:BASH_ENV"},
        {"ls ${BASH}", "environment_variable:BASH"},
        {"printf %s \"$BASH_EXECUTION_STRING\"", "environment_variable:BASH_EXECUTION_STRING"},
        {"ls $PATH", "environment_variable:PATH"},
        {"ls \"$HOME\" \"${PWD}\" \"$my_VAR\"", "ok"},
        // Assignments: only what a listing loop needs.
        {"IFS=, read a b", "ok"},
        {"ls | IFS= read -r first", "ok"},
        {"IFS=, ; ls", "unsafe_assignment:IFS"},
        {"IFS=x", "unsafe_assignment:IFS"},
        {"IFS=x | ls", "unsafe_assignment:IFS"},
        {"for F in *; do ls; done", "unsafe_assignment:F"},
        {"for IFS in x; do ls; done", "unsafe_assignment:IFS"},
        {"ls | read LC_ALL", "unsafe_assignment:LC_ALL"},
        {"ls | read -r line LANG", "unsafe_assignment:LANG"},
        {"ls | read -a arr", "assignment_blocked:read -a"},
        {"ls | read -ra arr", "assignment_blocked:read -a"},
        {"printf -v x %s y", "assignment_blocked:printf -v"},
        {"find . | xargs --process-slot-var=LD_LIBRARY_PATH grep x", "assignment_blocked:--process-slot-var"},
        {"find . | xargs --process-slot LD_PRELOAD grep x", "assignment_blocked:--process-slot-var"},
    };
    // Every operator of ${NAME…}.
    for (std::string op : {"@P", "@E", "@A", "@K", "@Q", "@U", "@u", "@L", "@a", "@k"}) {
        // op is declared as std::string rather than deduced as const char*, which is what lets the
        // string literal on its left be joined with +. For "@Q" the row reads printf %s "${x@Q}"
        // and expects parameter_operator:@Q.
        cases.push_back({"printf %s \"${x" + op + "}\"", "parameter_operator:" + op});
    }
    // The slug keeps the operator exactly as written after the name, so ":-" yields the line ls
    // "${x:-a}" and the slug "parameter_operator::-" with two colons, and "/#" yields ls
    // "${x/#a}".
    for (std::string op : {"-", ":-", "=", ":=", "+", ":+", "?", ":?", "#", "##", "%", "%%", "/", "//", "/#", "/%",
                           "^", "^^", ",", ",,"}) {
        cases.push_back({"ls \"${x" + op + "a}\"", "parameter_operator:" + op});
    }
    // The table ends up with the hand-written rows followed by ten @ operators and twenty other
    // operators.
    return cases;
}

// Each option that names a file to read or a folder to use is checked as a path in every spelling.
// That means a value attached or separate, inside a cluster (-sf/etc, -rlf/etc, -0a/etc, -rT/tmp),
// after an abbreviated long option (--fil=, --files0=), or within compound forms such as find's
// -newerXY, file's colon-separated magic list and jq's --rawfile. Relative names like pats.txt,
// sub, docs and .rgx stay allowed.
std::vector<Case> path_option_cases() {
    // The ok rows mark what is not read as a path. find's -newermt and -newerBt take a date and
    // pass, grep's --exclude=/x passes while --exclude-from=/etc/x is refused, and jq's .imports
    // and .include filters pass while the import and include statements are refused. sed's r and R
    // commands name files, so r /etc/passwd is refused and $r other.txt only needs approval.
    return {
        // our find: -f PATH, alone or in a cluster
        {"find -f/etc -- -maxdepth 1 -name \"*.conf\" | grep -c .", "absolute_or_home_path"},
        {"find -f /etc -name x", "absolute_or_home_path"},
        {"find -sf/etc -name x", "absolute_or_home_path"},
        {"find -x -f~root -name x", "absolute_or_home_path"},
        {"find -f.. -name x", "parent_traversal"},
        {"find -fsub/../.. -name x", "parent_traversal"},
        {"find -fsub -f docs -name x", "ok"},
        {"find -x . -fstype local -flags nodump", "ok"},
        // find's reference files
        {"find . -newer/etc/shadow", "absolute_or_home_path"},
        {"find . -newer /etc/shadow", "absolute_or_home_path"},
        {"find . -anewer/etc/shadow", "absolute_or_home_path"},
        {"find . -Bnewer/etc/shadow", "absolute_or_home_path"},
        {"find . -cnewer ~/x", "absolute_or_home_path"},
        {"find . -mnewer ../x", "parent_traversal"},
        {"find . -newermm/etc/shadow", "absolute_or_home_path"},
        {"find . -newerBa ../x", "parent_traversal"},
        {"find . -newercB~root/x", "absolute_or_home_path"},
        {"find . -samefile/etc/passwd", "absolute_or_home_path"},
        {"find . -samefile ../x", "parent_traversal"},
        {"find . -newer notes.txt -newermt '2024-01-01' -not -newerBt '2025-01-01 10:00'", "ok"},
        // grep
        {"grep -f/etc/passwd notes.txt", "absolute_or_home_path"},
        {"grep -rlf/etc/passwd .", "absolute_or_home_path"},
        {"grep -f ../pats notes.txt", "parent_traversal"},
        {"grep --file=/etc/passwd notes.txt", "absolute_or_home_path"},
        {"grep --fil=/etc/passwd notes.txt", "absolute_or_home_path"},
        {"grep -r --exclude-from=/etc/x a .", "absolute_or_home_path"},
        {"grep -f pats.txt -r --exclude='*.log' --exclude=/x a .", "ok"},
        // sort
        {"sort --files0-from=/tmp/list", "absolute_or_home_path"},
        {"sort --files0=/tmp/list", "absolute_or_home_path"},
        {"sort --files0-from ../list", "parent_traversal"},
        {"sort -T/tmp notes.txt", "absolute_or_home_path"},
        {"sort -rT/tmp notes.txt", "absolute_or_home_path"},
        {"sort --temporary-directory=/tmp notes.txt", "absolute_or_home_path"},
        {"sort -R --random-source=/dev/urandom notes.txt", "absolute_or_home_path"},
        {"sort -t/ -k2 -T sub notes.txt", "ok"},
        // rg
        {"rg -f/etc/passwd .", "absolute_or_home_path"},
        {"rg -if/etc/passwd .", "absolute_or_home_path"},
        {"rg --file=/etc/passwd .", "absolute_or_home_path"},
        {"rg --ignore-file=/etc/x x .", "absolute_or_home_path"},
        {"rg --ignore-file ../x x .", "parent_traversal"},
        {"rg -f pats.txt --ignore-file .rgx --ignore-case -e -x .", "ok"},
        // file
        {"file -m/etc/magic notes.txt", "absolute_or_home_path"},
        {"file -m magic:/etc/magic notes.txt", "absolute_or_home_path"},
        {"file --magic-file=/etc/magic notes.txt", "absolute_or_home_path"},
        {"file -f/etc/list", "absolute_or_home_path"},
        {"file --files-from=../list", "parent_traversal"},
        {"file -m magic -f list.txt", "ok"},
        // jq
        {"jq -L/etc . x.json", "absolute_or_home_path"},
        {"jq -L ../lib . x.json", "parent_traversal"},
        {"jq -n 'import \"passwd\" as $p {search: \"/etc\"}; $p'", "jq_module_blocked:import"},
        {"jq -n 'include \"x\"; 1'", "jq_module_blocked:include"},
        {"jq --rawfile t /etc/passwd -n '$t'", "absolute_or_home_path"},
        {"jq -r '.imports, .include' x.json", "ok"},
        // wc
        {"wc --files0-from=/tmp/list", "absolute_or_home_path"},
        {"wc -l --files0=/tmp/list", "absolute_or_home_path"},
        // xargs
        {"find . | xargs -a/etc/passwd grep x", "absolute_or_home_path"},
        {"find . | xargs -0a/etc/passwd grep x", "absolute_or_home_path"},
        {"find . | xargs --arg-file=/etc/passwd grep x", "absolute_or_home_path"},
        {"find . | xargs -a list.txt grep x", "manual_approval:xargs"},
        // sed reads the file its r and R commands name
        {"sed 'r /etc/passwd' notes.txt", "absolute_or_home_path"},
        {"sed -n '1R ../x' notes.txt", "parent_traversal"},
        {"sed '$r other.txt' notes.txt", "manual_approval:sed"},
    };
}

}  // namespace policy_cases

namespace {

using policy_cases::Case;

// What check_command and approval_needed say about one line: "ok" (runs at
// once), "manual_approval:<word>", or the refusal slug.
std::string outcome(std::string_view line) {
    // Both checks run on every line so that their answers can be compared, not just the first one
    // used.
    auto verdict = policy::check_command(line);
    auto approval = policy::approval_needed(line);
    // For a refused line, approval_needed must return the very same refusal text. This keeps a
    // refused line from ever reading as one that runs at once. The optional is compared with the
    // string directly, so an empty optional fails the check.
    if (!verdict.allowed()) {
        EXPECT_EQ(approval, verdict.text) << line;
        return verdict.text;
    }
    // An allowed line with no approval word is reported as "ok"; otherwise the approval text
    // itself, such as manual_approval:xargs, is the outcome.
    return approval ? *approval : "ok";
}

TEST(CommandPolicy, VerdictTable) {
    // Streaming c.line names the failing row, since one test walks a whole table and keeps going
    // after a mismatch.
    for (const auto& c : policy_cases::verdict_cases()) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

TEST(CommandPolicy, SafeFormsTable) {
    for (const auto& c : policy_cases::safe_form_cases()) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

TEST(CommandPolicy, RereadTextTable) {
    for (const auto& c : policy_cases::reread_cases()) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

TEST(CommandPolicy, ExpansionAllowlistTable) {
    for (const auto& c : policy_cases::expansion_cases()) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

TEST(CommandPolicy, PathOptionsTable) {
    for (const auto& c : policy_cases::path_option_cases()) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

// space_operators returns either the spaced line or, as std::unexpected, a refusal slug. Quoted
// and escaped operators are left as they are.
TEST(CommandPolicy, SpacingAndWords) {
    EXPECT_EQ(policy::space_operators("find .|wc -l"), "find . | wc -l");
    // Two-character operators such as && and || stay whole and get one space on each side.
    EXPECT_EQ(policy::space_operators("a&&b||c;d"), "a && b || c ; d");
    EXPECT_EQ(policy::space_operators("a | b"), "a | b");
    EXPECT_EQ(policy::space_operators("a '|'b \"x;y\" c\\;d"), "a '|'b \"x;y\" c\\;d");
    // The escaped space stays part of the word, and one space is added before the pipe, which
    // leaves two spaces in a row in the result.
    EXPECT_EQ(policy::space_operators("a\\ |b"), "a\\  | b");
    // Spaces are added only between an operator and text beside it, never at the start or end of
    // the line.
    EXPECT_EQ(policy::space_operators(";a|"), "; a |");
    // Redirection is refused at this stage already, before any word splitting.
    EXPECT_EQ(policy::space_operators("a >b"), std::unexpected(std::string("shell_operator:>")));
    // A $ directly before a double-quoted string is refused. When the $ sits inside single quotes,
    // as in the next row, the same two characters are left alone.
    EXPECT_EQ(policy::space_operators("a $\"x\""), std::unexpected(std::string("dollar_quoting")));
    EXPECT_EQ(policy::space_operators("'$'\"x\""), "'$'\"x\"");

    // The word split is the shared POSIX splitter's, after operator spacing.
    for (std::string_view line : {"find . -name '*.md' | head -n 3", "grep \"a \\\"b\\\" \\x\" f", "ls a\\ b # c",
                                  "rg 'it''s' x", "a|b;c&&d"}) {
        // Splitting the spaced line with the shared splitter must give exactly the words
        // lex_command gives. So in a|b;c&&d each operator comes out as a word of its own, and the
        // trailing # c of the third sample is a comment, not a word.
        auto words = policy::lex_command(line);
        ASSERT_TRUE(words) << line;
        EXPECT_EQ(*words, *shell_words::split(*policy::space_operators(line))) << line;
    }
    // An unclosed quote gives shell_lex_error in place of a word list.
    EXPECT_EQ(policy::lex_command("a 'b"), std::unexpected(std::string("shell_lex_error")));
}

// parse_unsupported sorts a raw reply into three kinds. Known carries the slug, Invalid carries an
// error slug, and NotUnsupported carries empty text.
TEST(CommandPolicy, RefusalAnswers) {
    using K = policy::UnsupportedAnswer::Kind;
    struct Answer {
        std::string raw;
        K kind;
        std::string text;
    };
    // Surrounding whitespace and a newline are trimmed before the check. An uppercase letter, a
    // space or a missing slug makes the reply malformed, while a well-formed but unlisted slug
    // such as needs-magic is named in unknown_unsupported_slug. A different case in the prefix, a
    // missing colon or a control byte after the colon makes the reply not an unsupported answer at
    // all.
    const std::vector<Answer> cases = {
        {"unsupported:needs-clarification", K::Known, "needs-clarification"},
        {"  unsupported:not-a-file-search\n", K::Known, "not-a-file-search"},
        {"unsupported", K::Invalid, "unsupported_malformed"},
        {"unsupported:", K::Invalid, "unsupported_malformed"},
        {"unsupported:Needs-X", K::Invalid, "unsupported_malformed"},
        {"unsupported:needs magic", K::Invalid, "unsupported_malformed"},
        {"unsupported:needs-magic", K::Invalid, "unknown_unsupported_slug:needs-magic"},
        {"Unsupported:x", K::NotUnsupported, ""},
        {"unsupportedx", K::NotUnsupported, ""},
        {"ls", K::NotUnsupported, ""},
        {"unsupported:\x01", K::NotUnsupported, ""},
    };
    // Both kind and text are checked, so an Invalid answer must also name the right error slug.
    for (const auto& c : cases) {
        auto a = policy::parse_unsupported(c.raw);
        EXPECT_EQ(a.kind, c.kind) << c.raw;
        EXPECT_EQ(a.text, c.text) << c.raw;
    }
}

// refusal_text picks the sentence for needs-document-format from the request text. It looks for
// Keynote, .doc, .ppt, OpenDocument (an ODF extension or LibreOffice) and scans, and falls back to
// the general list of readable formats.
TEST(CommandPolicy, RefusalSentences) {
    const std::string keynote =
        "I can't read Keynote files. Export the deck as PowerPoint (.pptx) or PDF and I can search its text.";
    const std::string ppt =
        "I can't read old PowerPoint (.ppt) files, only .pptx. Save the deck as .pptx and I can search its text.";
    const std::string doc =
        "I can't read old Word (.doc) files, only .docx. Save the document as .docx and I can search its text.";
    const std::string odf =
        "I can't read OpenDocument files. Save them as .docx, .pptx or .xlsx and I can search their text.";
    const std::string scans = "I can't read scanned pages: their words are pictures, not text.";
    const std::string general =
        "I can search the text of text, Markdown, Word (.docx), PDF, PowerPoint (.pptx) and spreadsheet (.xlsx, "
        ".xlsm, .csv, .tsv) files, but not scans, old .doc or .ppt files, or Keynote.";
    // The matches ignore case and surrounding punctuation, as with budget.ODS in brackets,
    // report.doc. with a full stop and a quoted notes.doc. A request naming both .ppt and .doc
    // gets the .ppt sentence here.
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"find my Keynote decks", keynote},
        {"search report.doc.", doc},
        {"slides.ppt and notes.doc", ppt},
        {"open (budget.ODS)", odf},
        {"my LibreOffice files", odf},
        {"text from the scanned receipts?", scans},
        {"find 'notes.doc'", doc},
        {"find my invoices", general},
    };
    for (const auto& [request, sentence] : requests) {
        EXPECT_EQ(policy::refusal_text("needs-document-format", request), sentence) << request;
    }
    // The other refusal slugs have fixed sentences, and the empty request shows they do not depend
    // on it.
    EXPECT_EQ(policy::refusal_text("not-a-file-search", ""), "That is not a file search I can run.");
    EXPECT_EQ(policy::refusal_text("needs-email-access", ""), "I cannot search mailboxes yet.");
    EXPECT_EQ(policy::refusal_text("needs-image-content", ""),
              "I can list image files, but I cannot see what a picture shows.");
    EXPECT_EQ(policy::refusal_text("needs-provenance-metadata", ""),
              "I cannot tell who made a file or where it was downloaded from.");
    EXPECT_EQ(policy::refusal_text("needs-clarification", ""),
              "Tell me part of the filename, words inside the document, or a child folder to search. For example: "
              "files named invoice, or documents containing invoice.");
    // A policy slug such as banned_word:rm is not shown to the user, whatever the request. It maps
    // to one generic sentence.
    EXPECT_EQ(policy::refusal_text("banned_word:rm", "x"), "I cannot run that search with the tools I have.");
}

// The tools folder is set once per process, so this runs in a child process
// of its own: the path without a tools folder first, then with ours.
TEST(CommandPolicy, CommandPathAndSearchTools) {
    // The child exits 0 only if every check held, the && chain stops at the first failure, and the
    // empty pattern accepts any stderr. The default path lists four folders. After
    // set_tools_folder the tools folder leads and only /usr/bin and /bin follow, and
    // check_search_tools must report nothing in both cases.
    EXPECT_EXIT(
        {
            bool ok = policy::command_path() == "/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin";
            // rg and jq are installed system-wide; find is in /usr/bin too.
            ok = ok && policy::check_search_tools().empty();
            testing::TempDir tools;
            ok = ok && paths::set_tools_folder(tools.path());
            ok = ok && policy::command_path() == tools.path().string() + ":/usr/bin:/bin";
            ok = ok && policy::check_search_tools().empty();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // names_extension looks for the extension among the given names: neither a.doc nor b has .ppt,
    // while adding b.ppt makes it true.
    EXPECT_FALSE(policy::names_extension({"a.doc", "b"}, "ppt"));
    EXPECT_TRUE(policy::names_extension({"a.doc", "b.ppt"}, "ppt"));
}

}  // namespace
}  // namespace kavri
