// The mail worker: a copy of the program started with `--mail-worker` that
// answers one mail search. It confines itself before it reads anything (no
// file opens beyond the system libraries, no sockets, no new processes, no
// capabilities), reads one Request line on standard input, scans the store
// it was handed as descriptor 3 and writes one Answer line. A damaged or
// hostile store can at worst mislead a process that can reach nothing else.
//
//   // kavri --mail-worker 3<HxStore.hxd  <<< '{"line":"mailsearch {...}","now":...,"calendar_bounds":null}'
//   return mail_client::run_worker();
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "mail/calendar_periods.hpp"
#include "mail/mail_client.hpp"
#include "mail/mail_plan.hpp"
#include "mail/store_file.hpp"

namespace kavri::mail_client {

inline constexpr std::size_t MAX_REQUEST_BYTES = 65'536;
inline constexpr std::uint64_t MAX_STORE_BYTES = 8'589'934'592ull;  // 8 GiB
inline constexpr int STORE_FD = 3;

// Space, tab, line feed, vertical tab, form feed and carriage return off
// both ends: the worker protocol's lines are trimmed of these alone.
std::string_view trim_ascii_white_space(std::string_view text);

// Confines the calling process, which must still have one thread, as the
// mail worker and the health report run: "sandbox_unavailable" otherwise.
Status sandbox_self();

// The worker-side search over a trusted scan. Never fails.
Found search_store(const hxstore::StoreScan& scan, const mailplan::MailPlan& plan, std::int64_t now,
                   std::optional<std::int64_t> store_modified, const std::optional<mailplan::Bounds>& bounds);

// Everything after the sandbox: reads the request from `input_fd`, scans
// `store_fd` (closed on return, whatever happened) and gives the answer.
Answer answer_request(int input_fd, int store_fd);

// The `--mail-worker` mode: 0 once the answer line is written, 2 when
// standard output fails.
int run_worker();

}  // namespace kavri::mail_client
