// Writes seed stores for the mail store fuzzer into the folder given:
// good blocks of both kinds, damaged ones, and a block with a body.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/store_writer.hpp"

using namespace kavri::testing::mailstore;

namespace {

// With a body, the raw entry id and the body go in before the message, which carries the same id.
Bytes message_block(bool with_body) {
    BlockBuilder block;
    const auto id = make_entry_id(1, 9);
    if (with_body) {
        block.add_raw(id);
        block.add_body({.plain = "plain", .html = "<html><body><p>Lunch &amp; notes</p><script>x</script></body></html>"});
    }
    MessageSpec m;
    m.subject = "Lunch";
    m.preview = "lunch";
    m.sender_name = "Ann Lee";
    m.sender_address = "ann@example.com";
    m.own_key = "<k@example.com>";
    m.sent_ticks = unix_to_ticks(1'700'000'000);
    m.entry_id = id;
    m.owner_object = 5;
    m.own_object = 6;
    block.add_message(m);
    return block.bytes();
}

// Binary mode keeps the bytes unchanged; if the file cannot be opened nothing is written and no
// error is reported.
void save(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mailstore_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    StoreWriter good;
    good.add_block(message_block(false));
    // The second block uses kind 16 and a literal-only payload, so the good store holds both block
    // kinds.
    good.add_block(message_block(true), {.kind = 16, .payload = Payload::literal_only});
    save(dir, "good", good.bytes());

    StoreWriter damaged;
    // Each damaged block carries one fault: a wrong payload CRC, an overwritten signature or a
    // wrong header CRC.
    damaged.add_block(message_block(false), {.wrong_payload_crc = true});
    damaged.add_block(message_block(false), {.overwrite_signature = true});
    damaged.add_block(message_block(false), {.wrong_header_crc = true});
    save(dir, "damaged", damaged.bytes());

    // A bare block with no store framing, for the fuzzer's path that hands the input straight to
    // the block stages.
    const Bytes block = message_block(true);
    save(dir, "block", std::string(block.begin(), block.end()));
    return 0;
}
