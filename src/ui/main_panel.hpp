// The main panel's texts that depend on numbers, kept apart from the
// drawing so tests read them directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavri::ui {

inline constexpr const char* clear_results_hover = "Clear this answer and start from a blank screen.";
inline constexpr const char* waiting_for_connection_text =
    "Waiting for the connection. Kavri retries automatically and keeps downloaded progress.";

// "Sniffing… · 3.2s"
std::string progress_label(std::string_view status, double seconds);
// "One-time download: 1.50 GB · allow 1.77 GB of free disk space."
std::string download_note(std::uint64_t bytes);

}  // namespace kavri::ui
