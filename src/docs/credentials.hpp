// Stored-credential detection. find_credentials decides whether one line of
// extracted text assigns a real-looking secret to a credential-like key
// (password, secret, api key, access key, token, credential). The strict
// form serves credential searches and excuses example and placeholder text;
// the preview form hides more and, with the preview secret pattern (URLs
// with a password, assignments, bearer tokens), decides which preview lines
// are shown as bullets.
//
//   if (document::find_credentials(line, /*preview=*/false)) holders.push_back(n);
//   bool hide = document::find_credentials(line, true) || document::preview_secret_regex().is_match(line);
#pragma once

#include <string_view>

#include "common/regex.hpp"

namespace kavri::document {

// Both compiled once, on first use, and shared by all threads.
const Regex& credential_regex();
const Regex& preview_secret_regex();

// True when `text` (one line, without its ending) holds a credential assignment.
bool find_credentials(std::string_view text, bool preview);

// One match of credential_regex, judged: does its value look like a real secret?
bool is_real_secret_value(bool preview, std::string_view text, const RegexMatch& match);

}  // namespace kavri::document
