// TEMPORARY: stands in for the request road's app-made lines until that
// lands; it only runs the line as the request's next search. Delete this
// file when the real build_file_command arrives.
#include "app/app.hpp"

namespace kavri::app {

void build_file_command(App& app, std::string line, std::string note, std::string raw,
                        std::optional<std::uint64_t> gen_ms) {
    (void)note;
    (void)raw;
    app.pending_command = std::move(line);
    app.pending_gen_ms = gen_ms;
    start_search(app);
}

}  // namespace kavri::app
