// The canonical "mailsearch " line. After the App has read the model's
// answer and applied its guards, it writes the plan back with
// render_plan_line; that line, not the model's text, is what the mail worker
// reads. The form is compact and deterministic (keys in byte order, no
// spaces, defaults and empty lists left out, terms lower-cased and trimmed),
// so equal plans give equal lines.
//
//   std::string line = mailplan::render_plan_line(plan);
//   // mailsearch {"from":["orla"],"time":{"period":"last_week"},"v":2}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_plan.hpp"

namespace kavri::mailplan {

// "mailsearch " and the plan object, no final line feed.
std::string render_plan_line(const MailPlan& plan);

// One text as a JSON string, quotes included; only the characters JSON
// requires are escaped, everything else goes out as its UTF-8 bytes.
void write_json_string(std::string& out, std::string_view text);
// Terms lower-cased (full Unicode) and trimmed of Unicode white space.
void write_json_string_list(std::string& out, const std::vector<std::string>& terms);
std::string write_time_spec(const MailTimeSpec& timing);

// "2024-05-07".
std::string format_date(const MailDate& date);

}  // namespace kavri::mailplan
