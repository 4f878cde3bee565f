// Fuzzes the strict wire reader: any text either fails to read or reads
// into records that write back to a text reading as the same records; the
// client's acceptance never lets more hits through than the limit allows.
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/mail_client.hpp"

namespace {

using namespace kavri;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void answer(std::string_view text) {
    auto read = mail_client::read_answer(text);
    if (!read) {
        check(!read.error().empty());
        return;
    }
    auto again = mail_client::read_answer(mail_client::write_answer(*read));
    check(again.has_value());
    check(*again == *read);
    auto accepted = mail_client::accept_answer(*read, 5);
    if (accepted) {
        check(accepted->hits.size() <= 5 && accepted->hits.size() <= accepted->matched);
        for (const auto& hit : accepted->hits) check(!hit.account || hit.id.starts_with("i:"));
    }
}

void request(std::string_view text) {
    auto read = mail_client::read_request(text);
    if (!read) return;
    auto again = mail_client::read_request(mail_client::write_request(*read));
    check(again.has_value());
    check(*again == *read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    answer(input);
    request(input);
    (void)mail_client::read_hit(input);
    return 0;
}
