// The stand-in model through the program's real launch path: the developer
// tree's interpreter, the -I -B -c bootstrap, the cleared environment and the
// root as working folder; then the protocol as the App and the candidate
// model test use it.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "exec/policy.hpp"
#include "model/planner_identity.hpp"
#include "model/sidecar.hpp"
#include "model/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace kavri::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Reduces events to their ev names in order, so whole sequences can be compared in one assertion.
std::vector<std::string> kinds(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.ev);
    return out;
}

// An event with a reason becomes "ev:reason", for example "error:empty_query"; one without stays
// just its ev name.
std::vector<std::string> kinds_and_reasons(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.reason ? e.ev + ":" + *e.reason : e.ev);
    return out;
}

// Loads the session with the identity's contracts and returns the ready event.
Event load_ready(SidecarSession& session, const model_locations::ModelInfo& info, const planner_identity::PlannerIdentity& identity) {
    // A mail contract is passed only when the identity has one, and its name is copied into an
    // owned string.
    std::optional<std::string> mail;
    if (identity.mail) mail = std::string(identity.mail->name);
    EXPECT_TRUE(send_load(session, info.model_dir, identity.document.name, mail, true));
    // Waits for ready or error and expects exactly loading then ready; any other sequence fails
    // the calling test.
    auto events = testing::events_until(session, {"ready", "error"});
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"loading", "ready"}));
    // On time-out the events are empty, so a default Event is returned rather than reading past
    // the end.
    return events.empty() ? Event{} : events.back();
}

TEST(StandIn, LoadsAndAnswersLikeTheRealSidecar) {
    TempDir dir;
    auto info = testing::make_developer_tree(dir);
    EXPECT_EQ(info.interpreter, dir / ".venv/bin/python");
    EXPECT_EQ(info.script, dir / "apps/marlow_nest/pet_sidecar_mlx.py");
    // With no override the identity carries a mail contract, which the mail request below needs.
    auto identity = planner_identity::planner_identity_with(planner_identity::expected_weights_sha256(info), std::nullopt);
    ASSERT_TRUE(identity);
    ASSERT_TRUE(identity->mail);
    auto session = testing::start_stand_in(info);

    Event ready = load_ready(session, info, *identity);
    EXPECT_TRUE(planner_identity::check_event_identity(identity->document, ready));
    // The stand-in hashes the weights it really loaded: the pin holds even
    // for the downloaded-model rule.
    EXPECT_TRUE(planner_identity::check_weights_pin(ready, true, planner_identity::DEFAULT_WEIGHTS_SHA256));
    EXPECT_EQ(ready.meanings, true);
    EXPECT_EQ(ready.backend, "mlx");
    EXPECT_EQ(ready.dtype, "rules");
    EXPECT_TRUE(ready.load_s.has_value());

    ASSERT_TRUE(send_gen(session, "find all txt files", true));
    auto gen = testing::events_until(session, {"gen_done", "error"});
    ASSERT_EQ(kinds(gen), (std::vector<std::string>{"gen_start", "gen_done"}));
    // For document search on, this query is answered with a plain shell command.
    EXPECT_EQ(gen[1].text, "find . -type f -iname '*.txt'");
    EXPECT_TRUE(gen[1].ms.has_value());
    EXPECT_TRUE(planner_identity::check_event_identity(identity->document, gen[1]));
    EXPECT_TRUE(planner_identity::check_weights_pin(gen[1], true, planner_identity::DEFAULT_WEIGHTS_SHA256));

    ASSERT_TRUE(send_mail_gen(session, "emails from orla"));
    auto mail = testing::events_until(session, {"gen_done", "error"});
    ASSERT_EQ(kinds(mail), (std::vector<std::string>{"gen_start", "gen_done"}));
    EXPECT_EQ(mail[1].text, R"(mailsearch {"from":["orla"],"v":2})");
    EXPECT_TRUE(planner_identity::check_event_identity(*identity->mail, mail[1]));
    // The mail answer passes the mail contract's identity check and fails the document contract's
    // check, so one event cannot pass for the other.
    EXPECT_FALSE(planner_identity::check_event_identity(identity->document, mail[1]));

    ASSERT_TRUE(send_meanings_gen(session, "Find documents about invoices"));
    auto meanings = testing::events_until(session, {"gen_done", "error"});
    ASSERT_EQ(kinds(meanings), (std::vector<std::string>{"gen_start", "gen_done"}));
    // A meanings answer carries its own context digest, MEANINGS_CONTEXT_SHA256, which is compared
    // here.
    EXPECT_EQ(meanings[1].meanings_context_sha256, planner_identity::MEANINGS_CONTEXT_SHA256);
    EXPECT_EQ(meanings[1].text, R"([["invoices","bill","statement","billing"]])");

    // Requests it cannot serve end with an error slug; the sidecar goes on.
    ASSERT_TRUE(send_gen(session, "   ", true));
    // write_request sends raw JSON: first a gen naming v2, which differs from the loaded document
    // contract.
    ASSERT_TRUE(write_request(session, gen_request("v2", true, "find pdfs")));
    ASSERT_TRUE(write_request(session, Json::array({"gen"})));
    std::vector<std::string> errors;
    // Other events may come before each error, so only the last event of each wait is kept; the
    // errors come in the order the requests were sent.
    for (int i = 0; i < 3; ++i) errors.push_back(kinds_and_reasons(testing::events_until(session, {"error"})).back());
    EXPECT_EQ(errors, (std::vector<std::string>{"error:empty_query", "error:document_contract_mismatch",
                                                "error:bad_request"}));
    // After three errors the child must still be running, so a bad request does not end the
    // sidecar.
    EXPECT_TRUE(session_alive(session));
}

// With sidecar set to "torch", locating picks a different script in the same tree. A gen sent
// before any load must give only error:not_ready and no gen_done. A load with the v2 override must
// then report the torch backend.
TEST(StandIn, GenBeforeLoadAndTheTorchScript) {
    TempDir dir;
    auto info = testing::make_developer_tree(dir);
    model_settings::ModelSettings torch;
    torch.repo_root = dir.path().string();
    torch.sidecar = "torch";
    auto torch_info = model_locations::locate_sidecar_from(torch, {"/usr/local/bin/kavri", "/nonexistent-home"});
    EXPECT_EQ(torch_info.script, dir / "apps/marlow_nest/pet_sidecar.py");
    auto session = testing::start_stand_in(torch_info);
    ASSERT_TRUE(send_gen(session, "find pdfs", true));
    EXPECT_EQ(kinds_and_reasons(testing::events_until(session, {"error", "gen_done"})),
              (std::vector<std::string>{"error:not_ready"}));
    // parse_contract_override builds an identity for the named contract; the ready event is
    // checked against CONTRACT_V2.
    auto identity = planner_identity::parse_contract_override("v2");
    ASSERT_TRUE(identity);
    // load_ready reads only model_dir from info, and info describes the same tree the torch
    // session was started from.
    Event ready = load_ready(session, info, *identity);
    EXPECT_EQ(ready.backend, "torch");
    EXPECT_TRUE(planner_identity::check_event_identity(planner_identity::CONTRACT_V2, ready));
}

TEST(StandIn, ScriptedAnswers) {
    TempDir dir;
    // own_model is needed so scripted-answers.json lands in a copied folder rather than in the
    // source model folder.
    auto info = testing::make_developer_tree(dir, true);
    std::filesystem::path scripted = info.model_dir / "scripted-answers.json";
    // dir.write takes a path relative to the TempDir, so the model folder path is made relative to
    // it first.
    dir.write(std::filesystem::relative(scripted, dir.path()).string(), R"({"answers": [
      {"q": "fixed", "text": "find . -name 'x'"},
      {"q": "slow", "events": [{"sleep_ms": 300}, {"default": true}]},
      {"q": "bad json", "events": [{"line": "{not json"}, {"default": true}]},
      {"q": "bytes", "events": [{"hex": "c3280a"}, {"event": {"ev": "gen_done", "text": "after"}, "with_digests": true}]},
      {"q": "crash", "events": [{"event": {"ev": "gen_start"}}, {"exit": 3}]}
    ]})");
    // The copied weights file is the source one, so the default weights hash gives the matching
    // identity.
    auto identity = planner_identity::planner_identity_with(planner_identity::DEFAULT_WEIGHTS_SHA256, std::nullopt);
    ASSERT_TRUE(identity);
    auto session = testing::start_stand_in(info);
    // The returned event is not needed; load_ready's own checks still require loading then ready.
    load_ready(session, info, *identity);

    ASSERT_TRUE(send_gen(session, "fixed", true));
    auto fixed = testing::events_until(session, {"gen_done"});
    ASSERT_EQ(kinds(fixed), (std::vector<std::string>{"gen_start", "gen_done"}));
    EXPECT_EQ(fixed[1].text, "find . -name 'x'");
    EXPECT_TRUE(planner_identity::check_event_identity(identity->document, fixed[1]));

    // The time is taken before sending, so the scripted 300 ms sleep must show as at least 300 ms
    // before gen_done.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(send_gen(session, "slow", true));
    EXPECT_EQ(kinds(testing::events_until(session, {"gen_done"})), (std::vector<std::string>{"gen_start", "gen_done"}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

    ASSERT_TRUE(send_gen(session, "bad json", true));
    // The scripted invalid line arrives first as sidecar_bad_json, then the default answer's
    // gen_start and gen_done; a bad line does not stop reading.
    EXPECT_EQ(kinds_and_reasons(testing::events_until(session, {"gen_done"})),
              (std::vector<std::string>{"error:sidecar_bad_json", "gen_start", "gen_done"}));

    // A line that is not UTF-8 is reported, and the answer after it still arrives.
    ASSERT_TRUE(send_gen(session, "bytes", true));
    auto bytes = testing::events_until(session, {"gen_done"});
    // This answer has no gen_start, because its scripted events replace the default ones, and the
    // unreadable raw bytes show up as sidecar_bad_json.
    ASSERT_EQ(kinds_and_reasons(bytes), (std::vector<std::string>{"error:sidecar_bad_json", "gen_done"}));
    EXPECT_EQ(bytes[1].text, "after");
    // The scripted gen_done, marked with_digests, must still pass the document contract's identity
    // check.
    EXPECT_TRUE(planner_identity::check_event_identity(identity->document, bytes[1]));

    ASSERT_TRUE(send_gen(session, "crash", true));
    // Only gen_start arrives before the scripted exit with code 3.
    EXPECT_EQ(kinds(testing::events_until(session, {"gen_start"})), (std::vector<std::string>{"gen_start"}));
    // The queue ends with the output, and the session reports the exit.
    auto after = session.events.recv_for(20s);
    ASSERT_FALSE(after);
    // Disconnected rather than a time-out shows that the reader ended when the output closed.
    EXPECT_EQ(after.error(), RecvError::Disconnected);
    EXPECT_TRUE(session.events.senders_gone());
    // Polls for up to 200 × 10 ms = 2 s, since the exit may be seen a little after the output
    // closes.
    for (int i = 0; i < 200 && session_alive(session); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(session_alive(session));
}

// The scripted load prints loading and then exits with code 1, so no ready ever arrives. The queue
// must then disconnect, session_alive must turn false, and a later gen write must fail with the
// pipe error.
TEST(StandIn, ExitBeforeReadyClosesTheQueue) {
    TempDir dir;
    auto info = testing::make_developer_tree(dir, true);
    // The "load" key scripts the answer to the load request, not to a gen query.
    dir.write(std::filesystem::relative(info.model_dir / "scripted-answers.json", dir.path()).string(),
              R"({"load": [{"event": {"ev": "loading"}}, {"exit": 1}]})");
    auto session = testing::start_stand_in(info);
    ASSERT_TRUE(send_load(session, info.model_dir, "v1", std::nullopt, true));
    EXPECT_EQ(kinds(testing::events_until(session, {"loading"})), (std::vector<std::string>{"loading"}));
    EXPECT_EQ(session.events.recv_for(20s).error(), RecvError::Disconnected);
    for (int i = 0; i < 200 && session_alive(session); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(session_alive(session));
    // Writing to the exited child returns an error instead of raising a signal or blocking.
    auto write = send_gen(session, "find pdfs", true);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "sidecar write: Broken pipe");
}

// Picks the send call for a row: files and files_no_documents both use send_gen, with document
// search on and off, mail uses send_mail_gen and meanings uses send_meanings_gen.
enum class Mode { files, files_no_documents, mail, meanings };

// AnswerTable reloads the session whenever a row's contract differs from the row before, so rows
// with the same contract are kept together.
struct Row {
    std::string_view contract;  // the document contract loaded
    Mode mode;
    // Sent as the q of the request.
    std::string_view request;
    // The exact text the gen_done event must carry.
    std::string_view answer;
};

// Everyday requests (the README's examples among them) and the answers the
// stand-in gives them, on its clock held at Wednesday 2026-06-17, noon UTC
// (calendar words count back from there).
const Row answer_table[] = {
        {"pristine", Mode::files, "Find Word documents about invoices or receipts",
         "best-fit docsearch {\"concepts\":[[\"invoices\",\"receipts\",\"bill\",\"statement\",\"proof of purchase\",\"till slip\"]],\"types\":[\"docx\",\"doc\"],\"v\":3}"},
        {"pristine", Mode::files, "Find the 5 newest notes mentioning budget",
         "best-fit docsearch {\"concepts\":[[\"budget\",\"spending plan\",\"forecast\"]],\"limit\":5,\"order\":\"newest\",\"types\":[\"txt\",\"md\"],\"v\":3}"},
        {"pristine", Mode::files, "find all txt files",
         "find . -type f -iname '*.txt'"},
        {"pristine", Mode::files, "Find PDFs from last week",
         "find . -type f -iname '*.pdf' -mtime -7"},
        {"pristine", Mode::files, "show me the newest PDFs",
         "find . -type f -iname '*.pdf' ! -path '*/.*' -print0 | xargs -0 stat -c '%Y %n' | sort -rn | head -n 10 | cut -d' ' -f2-"},
        {"pristine", Mode::files, "photos from yesterday",
         "find . -type f \\( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.gif' -o -iname '*.heic' -o -iname '*.webp' \\) -mmin -2160 -mmin +720"},
        {"pristine", Mode::files, "videos larger than 500 MB",
         "find . -type f \\( -iname '*.mp4' -o -iname '*.mov' -o -iname '*.m4v' -o -iname '*.mkv' \\) -size +500M"},
        {"pristine", Mode::files, "files modified in the last 3 days",
         "find . -type f -mtime -3"},
        {"pristine", Mode::files, "files I downloaded today",
         "find . -type f -Bmin -720"},
        {"pristine", Mode::files, "spreadsheets changed this month",
         "find . -type f \\( -iname '*.xlsx' -o -iname '*.xls' -o -iname '*.csv' -o -iname '*.numbers' \\) -mmin -23760"},
        {"pristine", Mode::files, "markdown files named roadmap",
         "find . -type f -iname '*.md' -iname '*roadmap*'"},
        {"pristine", Mode::files, "find files called budget",
         "find . -type f -iname '*budget*'"},
        {"pristine", Mode::files, "presentations in the Marketing folder",
         "find . -type f \\( -iname '*.pptx' -o -iname '*.ppt' -o -iname '*.key' \\) -ipath '*/marketing/*'"},
        {"pristine", Mode::files, "the 3 biggest videos in Movies",
         "find . -type f \\( -iname '*.mp4' -o -iname '*.mov' -o -iname '*.m4v' -o -iname '*.mkv' \\) -ipath '*/movies/*' ! -path '*/.*' -ls | sort -k7,7nr | head -n 3 | grep -o '\\./.*'"},
        {"pristine", Mode::files, "my 5 latest PDFs",
         "find . -type f -iname '*.pdf' ! -path '*/.*' -print0 | xargs -0 stat -c '%Y %n' | sort -rn | head -n 5 | cut -d' ' -f2-"},
        {"pristine", Mode::files, "files bigger than ten megabytes",
         "find . -type f -size +10M"},
        {"pristine", Mode::files, "could you plese find my tax return?",
         "find . -type f -iname '*tax*return*'"},
        // Last summer is June to August 2025: 381.5 to 289.5 days back.
        {"pristine", Mode::files, "pictures from last summer",
         "find . -type f \\( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.gif' -o -iname '*.heic' -o -iname '*.webp' \\) -mmin -549360 -mmin +416880"},
        {"pristine", Mode::files, "documents before March 2023",
         "find . -type f -mmin +1734480"},
        {"pristine", Mode::files, "invoices since monday",
         "find . -type f -iname '*invoice*' -mmin -3600"},
        {"pristine", Mode::files, "files named \"$(rm -rf x)\"",
         "find . -type f -iname '*rm*-rf*x*'"},
        {"pristine", Mode::files, "files under ./Documents/../Taxes",
         "find . -type f -iname '*document*tax*'"},
        {"pristine", Mode::files, "empty folders",
         "find . -type d -empty"},
        {"pristine", Mode::files, "hidden files",
         "find . -type f -name '.*'"},
        {"pristine", Mode::files, "music files smaller than 5 MB",
         "find . -type f \\( -iname '*.mp3' -o -iname '*.m4a' -o -iname '*.wav' -o -iname '*.flac' -o -iname '*.aac' \\) -size -5M"},
        {"pristine", Mode::files, "zip files bigger than 1 GB",
         "find . -type f -iname '*.zip' -size +1G"},
        {"pristine", Mode::files, "screenshots from the past 2 hours",
         "find . -type f -iname '*.png' -mmin -120"},
        {"pristine", Mode::files, "python scripts",
         "find . -type f -iname '*.py'"},
        {"pristine", Mode::files, "find *.csv files",
         "find . -type f -iname '*.csv'"},
        {"pristine", Mode::files, "documents mentioning the lease agreement",
         "best-fit docsearch {\"concepts\":[[\"lease agreement\",\"rental agreement\",\"tenancy\"]],\"v\":3}"},
        {"pristine", Mode::files, "PDFs about tax from this year",
         "best-fit docsearch {\"concepts\":[[\"tax\",\"taxes\",\"tax return\"]],\"time\":{\"field\":\"modified\",\"within_days\":365},\"types\":[\"pdf\"],\"v\":3}"},
        {"pristine", Mode::files, "contracts containing termination and renewal",
         "best-fit docsearch {\"concepts\":[[\"termination\"],[\"renewal\"]],\"v\":3}"},
        {"pristine", Mode::files, "notes about the project in my Work folder",
         "best-fit docsearch {\"concepts\":[[\"project\",\"plan\",\"roadmap\"]],\"scope\":\"Work\",\"types\":[\"txt\",\"md\"],\"v\":3}"},
        {"pristine", Mode::files, "find my passwords",
         "docsearch {\"credential\":true,\"v\":3}"},
        {"pristine", Mode::files, "files containing API keys",
         "docsearch {\"credential\":true,\"v\":3}"},
        {"pristine", Mode::files, "spreadsheets about salary but not bonus",
         "best-fit docsearch {\"concepts\":[[\"salary\",\"pay\",\"wages\"]],\"exclude\":[\"bonus\"],\"types\":[\"xlsx\",\"xlsm\",\"csv\"],\"v\":3}"},
        {"pristine", Mode::files, "keynote files about hiring",
         "unsupported:needs-document-format"},
        {"pristine", Mode::files, "delete old downloads",
         "unsupported:not-a-file-search"},
        {"pristine", Mode::files, "what's the weather tomorrow",
         "unsupported:not-a-file-search"},
        {"pristine", Mode::files, "find emails from Orla",
         "unsupported:needs-email-access"},
        {"pristine", Mode::files, "photos of my dog",
         "unsupported:needs-image-content"},
        {"pristine", Mode::files, "documents written by Sam",
         "unsupported:needs-provenance-metadata"},
        {"pristine", Mode::files, "find it",
         "unsupported:needs-clarification"},
        {"pristine", Mode::files, "find stuff",
         "unsupported:needs-clarification"},
        {"pristine", Mode::files, "the 3 latest presentations mentioning hiring",
         "best-fit docsearch {\"concepts\":[[\"hiring\",\"recruiting\",\"interview\"]],\"limit\":3,\"order\":\"newest\",\"types\":[\"pptx\"],\"v\":3}"},
        {"pristine", Mode::mail, "Find emails from Orla about the budget",
         "mailsearch {\"concepts\":[[\"budget\",\"spending plan\",\"forecast\"]],\"from\":[\"orla\"],\"v\":2}"},
        {"pristine", Mode::mail, "emails from orla",
         "mailsearch {\"from\":[\"orla\"],\"v\":2}"},
        {"pristine", Mode::mail, "emails I sent to jax last week",
         "mailsearch {\"folder\":\"sent\",\"time\":{\"period\":\"last_week\"},\"to\":[\"jax\"],\"v\":2}"},
        {"pristine", Mode::mail, "latest 5 emails with pdf attachments",
         "mailsearch {\"attachments\":[\"pdf\"],\"limit\":5,\"v\":2}"},
        {"pristine", Mode::mail, "oldest emails about the holiday in March 2024",
         "mailsearch {\"concepts\":[[\"holiday\",\"vacation\",\"leave\"]],\"order\":\"oldest\",\"time\":{\"month\":3,\"year\":2024},\"v\":2}"},
        {"pristine", Mode::mail, "mail in my junk folder from today",
         "mailsearch {\"folder\":\"junk\",\"time\":{\"period\":\"today\"},\"v\":2}"},
        {"pristine", Mode::mail, "emails with the subject quarterly review",
         "mailsearch {\"subject\":[\"quarterly review\"],\"v\":2}"},
        {"pristine", Mode::mail, "delete emails from jax",
         "unsupported:not-a-file-search"},
        {"pristine", Mode::meanings, "Find documents about invoices or receipts",
         "[[\"invoices\",\"bill\",\"statement\",\"billing\"],[\"receipts\",\"proof of purchase\",\"till slip\",\"purchase record\"]]"},
        {"pristine", Mode::meanings, "notes mentioning budget",
         "[[\"budget\",\"spending plan\",\"forecast\",\"costs\"]]"},
        {"pristine", Mode::meanings, "find all txt files",
         "[]"},
        {"v1", Mode::files, "Find the 5 newest notes mentioning budget",
         "docsearch {\"any\":[\"budget\"],\"limit\":5,\"order\":\"newest\",\"types\":[\"txt\",\"md\"],\"v\":1}"},
        {"v1", Mode::files, "documents about tax and insurance",
         "docsearch {\"all\":[\"tax\",\"insurance\"],\"v\":1}"},
        {"v1", Mode::files_no_documents, "find all txt files",
         "find . -type f -iname '*.txt'"},
        {"v1", Mode::files_no_documents, "The search root is already cwd. Use find . for the whole tree, or a real relative child named in the request. Find my tax files from the last 3 days. Enforce modification time within the last 3 days with -mtime -3. Only return files whose filename contains tax (case-insensitive). Print sorted relative paths. Use . unless the request names a real child folder of cwd; never use a time phrase or a generic word like videos as the find path.",
         "find . -type f -iname '*tax*' -mtime -3"},
        {"v1", Mode::files_no_documents, "notes mentioning budget",
         "rg -l -i -F -e 'budget' -g '*.txt' -g '*.md' ."},
        {"v2", Mode::files, "Find Word documents about invoices or receipts",
         "best-fit docsearch {\"concepts\":[[\"invoices\",\"receipts\",\"bill\",\"statement\",\"proof of purchase\",\"till slip\"]],\"types\":[\"docx\",\"doc\"],\"v\":2}"},
        {"v3", Mode::files, "notes about the project in my Work folder",
         "best-fit docsearch {\"concepts\":[[\"project\",\"plan\",\"roadmap\"]],\"scope\":\"Work\",\"types\":[\"txt\",\"md\"],\"v\":3}"},
        {"pristine", Mode::files, "Open the Calculator app",
         "find . -type d -iname '*calculator*.app'"},
};

// Answers that start with a structured prefix (docsearch, best-fit docsearch, mailsearch,
// unsupported: or the "[" of a meanings list) are not shell lines; any other answer is treated as
// a shell command. For example, "find . -type d -empty" gives true and "[]" gives false.
bool is_shell_line(std::string_view answer) {
    // "best-fit docsearch " is listed on its own because it does not start with "docsearch ".
    for (std::string_view prefix : {"docsearch ", "best-fit docsearch ", "mailsearch ", "unsupported:", "["}) {
        if (answer.starts_with(prefix)) return false;
    }
    return true;
}

TEST(StandIn, AnswerTable) {
    // Checked at compile time, so the table cannot shrink below 40 rows without a build error.
    static_assert(std::size(answer_table) >= 40);
    TempDir dir;
    auto info = testing::make_developer_tree(dir, true);
    // The file holds only the held clock value, so answers with time phrases give fixed minute
    // counts; no scripted answers are set.
    std::ofstream(info.model_dir / "scripted-answers.json") << R"({"now": 1781697600})";
    auto session = testing::start_stand_in(info);
    // Starts empty, and no row has an empty contract, so the first row always triggers a load.
    std::string_view loaded;
    for (const auto& row : answer_table) {
        if (row.contract != loaded) {
            // "pristine" rows use the default-weights identity; every other contract name goes
            // through parse_contract_override.
            auto identity = row.contract == "pristine"
                                ? planner_identity::planner_identity_with(planner_identity::DEFAULT_WEIGHTS_SHA256, std::nullopt)
                                : planner_identity::parse_contract_override(row.contract);
            ASSERT_TRUE(identity);
            load_ready(session, info, *identity);
            loaded = row.contract;
        }
        std::string request(row.request);
        Status sent = row.mode == Mode::files                ? send_gen(session, request, true)
                      : row.mode == Mode::files_no_documents ? send_gen(session, request, false)
                      : row.mode == Mode::mail               ? send_mail_gen(session, request)
                                                             : send_meanings_gen(session, request);
        ASSERT_TRUE(sent) << sent.error();
        auto events = testing::events_until(session, {"gen_done", "error"});
        ASSERT_FALSE(events.empty()) << request;
        // If the last event is an error, its reason goes into the failure message along with the
        // request.
        ASSERT_EQ(events.back().ev, "gen_done") << request << ": " << events.back().reason.value_or("");
        // A gen_done without text compares as an empty string, which no row expects.
        std::string answer = events.back().text.value_or("");
        EXPECT_EQ(answer, row.answer) << request;
        if (is_shell_line(answer)) {
            // Every listing runs at once: allowed by the command policy, no
            // approval; only a listing sorted by time reads the times through
            // xargs, which the user allows first.
            std::optional<std::string> wanted;
            // For example, "my 5 latest PDFs" contains " | xargs -0 stat ", so
            // manual_approval:xargs is expected; "find all txt files" expects no approval.
            if (answer.find(" | xargs -0 stat ") != std::string::npos) wanted = "manual_approval:xargs";
            // approval_needed returns nullopt when a line needs no approval, which matches an
            // empty wanted.
            EXPECT_EQ(policy::approval_needed(answer), wanted) << answer;
        }
    }
}

}  // namespace
}  // namespace kavri::sidecar
