// quarlo.exe run under Wine as a CGI program, with the test git.exe answering
// for git. The driver runs on Linux and compares the bytes that leave the
// Windows process: head lines end in exactly one CR LF and the body is written
// without newline translation.
#include "harness.h"
#include "unit_support.h"

#include <utime.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace {

const char JSON_HEAD[] = "Content-Type: application/json; charset=utf-8\r\n"
                         "Cache-Control: no-store\r\n"
                         "X-Content-Type-Options: nosniff\r\n"
                         "\r\n";

using Env = std::vector<std::pair<std::string, std::string>>;

// Variables of the driver's own environment that would change the answer.
bool request_or_config(const std::string &entry) {
    static const char *const prefixes[] = {"QUARLO_",      "BOT_",          "HTTP_",
                                           "KS_PLUGIN",    "QUERY_STRING=", "REQUEST_METHOD=",
                                           "USERPROFILE=", "HOMEDRIVE=",    "GIT_"};
    for (const char *p : prefixes)
        if (entry.compare(0, strlen(p), p) == 0) return true;
    return false;
}

// Runs `program` with the driver's environment less request and
// configuration variables, plus `env` (a later entry replaces an earlier one
// of the same name); returns what it wrote to standard output. What it wrote
// to standard error is passed on to the driver's.
std::string run(const std::vector<std::string> &program, const Env &env, int *status) {
    ChildCommand run;
    run.argv = program;
    for (const auto &kv : inherited_env())
        if (!request_or_config(kv.first + "=")) run.env.push_back(kv);
    for (const auto &kv : env) env_set(run.env, kv.first, kv.second);
    run.timeout_seconds = 240;
    ChildResult r = run_child(run);
    if (r.exit_status == -1) ADD_FAILURE() << "cannot start " << program[0];
    if (r.timed_out) ADD_FAILURE() << program[0] << " did not end within 240 s";
    fputs(r.err.c_str(), stderr);
    *status = r.exit_status;
    return r.out;
}

// The program's answer without the members that name each repository's
// state and step and the summary's count of those that need the user: they
// are derived from the record alone, the same on every platform, and tested
// natively; what these tests compare is what git and Windows gave.
std::string without_states(const std::string &answer) {
    static const std::regex state(",\"state\":\"[a-z_]*\",\"state_rank\":[0-9]+,"
                                  "\"needs_you\":(true|false),\"step\":\"([^\"\\\\]|\\\\.)*\"");
    static const std::regex needs_you(",\"needs_you\":[0-9]+\\}");
    return std::regex_replace(std::regex_replace(answer, state, ""), needs_you, "}");
}

std::string run_exe(const Env &env, int *status, const std::vector<std::string> &args = {}) {
    std::vector<std::string> program = {QUARLO_WINE_RUN, QUARLO_EXE};
    program.insert(program.end(), args.begin(), args.end());
    return without_states(run(program, env, status));
}

// A Unix path as Wine shows it on drive Z:.
std::string win_path(const std::string &unix_path) {
    std::string p = "Z:" + unix_path;
    for (char &c : p)
        if (c == '/') c = '\\';
    return p;
}

// `s` as the JSON string literal that json_str writes (the test texts hold
// no control bytes).
std::string json(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// What the git folder says, at the end of a repository object: by default
// no gone upstream, no operation, never fetched.
const char NO_STATE[] =
    ",\"upstream_gone\":false,\"operation\":\"\",\"operation_branch\":\"\",\"fetched_at\":0";

// The branches' figures: the test git lists no ref, so a readable
// repository has no remote-tracking branch; one with an error has zeros.
const char NO_REMOTE[] =
    ",\"unpushed\":0,\"unpushed_branches\":0,\"gone_branches\":0,\"no_remote\":true";
const char NO_FIGURES[] =
    ",\"unpushed\":0,\"unpushed_branches\":0,\"gone_branches\":0,\"no_remote\":false";

// The members that end every repository object.
std::string object_end(const std::string &path, const std::string &error = "",
                       const std::string &state = NO_STATE) {
    return ",\"path_param\":\"" + url_encode(path) + "\",\"error\":" + json(error) + state +
           (error.empty() ? NO_REMOTE : NO_FIGURES) + "}";
}

const char ALPHA_HASH[] = "0123456789abcdef0123456789abcdef01234567";
const char BETA_HASH[] = "89abcdef0123456789abcdef0123456789abcdef";

// The zero byte that parts the fields of the detail's log.
const std::string Z(1, '\0');

// A tree of working copies whose git answers are canned in .git\fake\.
class WineCgi : public ::testing::Test {
  protected:
    void SetUp() override {
        T = tmp.path();
        root = T + "/root";
        second = T + "/second";
        canned("root/alpha",
               {{"status-branch.out", "# branch.oid 0123\n"
                                      "# branch.head main\n"
                                      "# branch.upstream origin/main\n"
                                      "# branch.ab +2 -1\n"
                                      "# stash 2\n"
                                      "1 M. N... 100644 100644 100644 aa bb src/a.c\n"
                                      "? new.txt\n"},
                {"status.out", "1 M. N... 100644 100644 100644 aa bb src/a.c\n"
                               "? new.txt\n"},
                {"log-1.out", std::string(ALPHA_HASH) + "\t1700000000\tFix the parser\n"},
                {"log-20.out", std::string(ALPHA_HASH) + Z + "1700000000" + Z + "Ann" + Z +
                                   "Fix the parser\n" + BETA_HASH + Z + "1600000000" + Z + "Bo" +
                                   Z + "First \"cut\"\n"},
                {"stash.out", "stash@{0}\nstash@{1}\n"},
                {"config.out", "https://ann:secret@example.com/alpha.git\n"},
                {"fetch.err", "From https://example.com/alpha\n"
                              " - [deleted]  (none) -> origin/old\n"}});
        canned("root/beta", {{"status-branch.out", "# branch.oid 89ab\n# branch.head (detached)\n"},
                             {"log-1.out", std::string(BETA_HASH) + "\t1600000000\tFirst\n"},
                             {"fetch.err", "fatal: 'origin' does not appear to be a git "
                                           "repository\n"},
                             {"fetch.exit", "128"}});
        canned("root/deep/a/b/gamma", {}); // depth 4: found, git answers nothing
        canned("root/deep/a/b/c/too-deep", {});
        canned("root/node_modules/skipped", {});
        canned("second/one", {{"log-1.out", std::string(BETA_HASH) + "\t1500000000\tOne\n"}});
    }

    void canned(const std::string &repo,
                const std::vector<std::pair<std::string, std::string>> &files) {
        std::string fake = T + "/" + repo + "/.git/fake";
        unit::make_dirs(fake);
        for (const auto &f : files) unit::write_file(fake + "/" + f.first, f.second);
    }

    // The environment of one request against the two roots and a missing one.
    Env request(const std::string &query, const char *method = "GET") const {
        return {{"QUERY_STRING", query},    {"REQUEST_METHOD", method},
                {"QUARLO_ONLY_ROOTS", "1"}, {"QUARLO_ROOTS", roots_value()},
                {"QUARLO_JOBS", "1"},       {"QUARLO_FAKE_GIT_LOG", win_path(T + "/git.log")}};
    }

    // The first root with backslashes, the second with forward slashes.
    std::string roots_value() const {
        return win_path(root) + ";Z:" + second + ";" + win_path(T + "/missing");
    }

    std::string alpha_object(const std::string &remote) const {
        return "{\"path\":" + json(win_path(root) + "\\alpha") +
               ",\"name\":\"alpha\",\"root\":" + json(win_path(root)) +
               ",\"branch\":\"main\",\"upstream\":\"origin/main\",\"remote\":" + json(remote) +
               ",\"ahead\":2,\"behind\":1,\"dirty\":2,\"untracked\":1,\"staged\":1,"
               "\"conflicted\":0,\"stash\":2,\"detached\":false,\"no_upstream\":false,"
               "\"unborn\":false,\"last_commit\":{\"hash\":\"" +
               ALPHA_HASH +
               "\",\"short\":\"0123456789a\",\"ct\":1700000000,"
               "\"at\":\"2023-11-14T22:13:20Z\",\"subject\":\"Fix the parser\"}" +
               object_end(win_path(root) + "\\alpha");
    }

    // Opens every repository of the listing `doc` through its path_param
    // (defined below).
    void expect_each_detail_opens(const Json &doc, Env env);

    std::vector<std::string> git_calls() const {
        std::vector<std::string> lines;
        std::istringstream in(unit::read_file(T + "/git.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    unit::TempDir tmp;
    std::string T, root, second;
};

// Splits a reply at the empty line; checks that every head line ends in
// exactly one CR LF.
void split_reply(const std::string &reply, std::string *head, std::string *body) {
    size_t end = reply.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << reply;
    *head = reply.substr(0, end + 4);
    *body = reply.substr(end + 4);
    EXPECT_EQ(head->find("\r\r"), std::string::npos);
    for (size_t i = 1; i < head->size(); i++)
        EXPECT_FALSE((*head)[i] == '\n' && (*head)[i - 1] != '\r') << "bare LF in the head";
}

std::string masked_time(std::string body) {
    return std::regex_replace(body, std::regex("\"checked_at\":\"[0-9T:Z-]+\""),
                              "\"checked_at\":\"*\"");
}

TEST_F(WineCgi, ListingFromTheCannedGit) {
    int status = -1;
    std::string reply = run_exe(request("action=repos"), &status);
    EXPECT_EQ(status, 0);
    std::string head, body;
    split_reply(reply, &head, &body);
    EXPECT_EQ(head, JSON_HEAD);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.find('\r'), std::string::npos) << "newline translation in the body";
    EXPECT_EQ(body.find('\n'), body.size() - 1);
    EXPECT_TRUE(std::regex_search(body, std::regex("\"checked_at\":\"20[0-9]{2}-[0-9]{2}-[0-9]{2}"
                                                   "T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\"")))
        << body;

    const std::string R = win_path(root);
    const std::string beta =
        "{\"path\":" + json(R + "\\beta") + ",\"name\":\"beta\",\"root\":" + json(R) +
        ",\"branch\":\"detached\",\"upstream\":\"\",\"remote\":\"\",\"ahead\":0,\"behind\":0,"
        "\"dirty\":0,\"untracked\":0,\"staged\":0,\"conflicted\":0,\"stash\":0,\"detached\":true,"
        "\"no_upstream\":false,\"unborn\":false,\"last_commit\":{\"hash\":\"" +
        BETA_HASH +
        "\",\"short\":\"89abcdef012\",\"ct\":1600000000,"
        "\"at\":\"2020-09-13T12:26:40Z\",\"subject\":\"First\"}" +
        object_end(R + "\\beta");
    // The second root, written with forward slashes, is named by its full
    // path (backslashes), and so are the paths below it: the gate takes them
    // as they stand.
    const std::string S = win_path(second);
    const std::string one =
        "{\"path\":" + json(S + "\\one") + ",\"name\":\"one\",\"root\":" + json(S) +
        ",\"branch\":\"\",\"upstream\":\"\",\"remote\":\"\",\"ahead\":0,\"behind\":0,"
        "\"dirty\":0,\"untracked\":0,\"staged\":0,\"conflicted\":0,\"stash\":0,\"detached\":false,"
        "\"no_upstream\":false,\"unborn\":false,\"last_commit\":{\"hash\":\"" +
        BETA_HASH +
        "\",\"short\":\"89abcdef012\",\"ct\":1500000000,"
        "\"at\":\"2017-07-14T02:40:00Z\",\"subject\":\"One\"}" +
        object_end(S + "\\one");
    const std::string gamma =
        "{\"path\":" + json(R + "\\deep\\a\\b\\gamma") + ",\"name\":\"gamma\",\"root\":" + json(R) +
        ",\"branch\":\"\",\"upstream\":\"\",\"remote\":\"\",\"ahead\":0,\"behind\":0,"
        "\"dirty\":0,\"untracked\":0,\"staged\":0,\"conflicted\":0,\"stash\":0,\"detached\":false,"
        "\"no_upstream\":false,\"unborn\":false,\"last_commit\":{\"hash\":\"\",\"short\":\"\","
        "\"ct\":0,\"at\":\"1970-01-01T00:00:00Z\",\"subject\":\"\"}" +
        object_end(R + "\\deep\\a\\b\\gamma");
    const std::string want =
        "{\"ok\":true,\"action\":\"repos\",\"count\":4,\"table_capped\":false,"
        "\"summary\":{\"dirty\":1,\"ahead\":1,\"behind\":1,\"stashes\":2,\"detached\":1,"
        "\"errors\":0,\"gone\":0,\"in_progress\":0,\"unpushed\":0,\"no_remote\":4},"
        "\"checked_at\":\"*\",\"roots\":[{\"root\":" +
        json(R) +
        ",\"exists\":true,\"count\":3,\"truncated\":false,\"depth_limited\":true},{\"root\":" +
        json(S) +
        ",\"exists\":true,\"count\":1,\"truncated\":false,\"depth_limited\":false},{\"root\":" +
        json(win_path(T + "/missing")) +
        ",\"exists\":false,\"count\":0,\"truncated\":false,\"depth_limited\":false}]," +
        "\"repos\":[" + alpha_object("") + "," + beta + "," + one + "," + gamma + "]}\n";
    EXPECT_EQ(masked_time(body), want);

    // The version and the config outside any repository once, then three
    // git commands per repository, each with -C and the record's path: the
    // status gives the stash count; the test git's repositories have no refs
    // in their git folder, so git lists them.
    std::vector<std::string> calls = git_calls();
    EXPECT_EQ(calls.size(), 14u);
    const std::string C = "<-C> <" + R + "\\alpha> ";
    std::set<std::string> got(calls.begin(), calls.end());
    EXPECT_EQ(got.count("<--version>"), 1u);
    for (const char *cmd :
         {"<status> <--porcelain=v2> <-z> <--branch> <--show-stash> <--untracked-files=normal>",
          "<log> <-1> <--format=%H%x09%ct%x09%s>"})
        EXPECT_EQ(got.count(C + cmd), 1u) << C + cmd;

    // Queries on several threads give the same document.
    Env parallel = request("action=repos");
    parallel.push_back({"QUARLO_JOBS", "4"});
    std::string again = run_exe(parallel, &status);
    EXPECT_EQ(masked_time(again), masked_time(reply));

    // A git that prints no stash count in its status gets the stash list
    // (and a "# stash" line it did not ask for is not counted): the same
    // document from three commands per repository.
    unit::write_file(T + "/git.log", "");
    Env old_git = request("action=repos");
    old_git.push_back({"QUARLO_FAKE_GIT_VERSION", "2.34.1.windows.1"});
    std::string old_reply = run_exe(old_git, &status);
    EXPECT_EQ(masked_time(old_reply), masked_time(reply));
    calls = git_calls();
    EXPECT_EQ(calls.size(), 18u);
    got = std::set<std::string>(calls.begin(), calls.end());
    for (const char *cmd :
         {"<status> <--porcelain=v2> <-z> <--branch> <--untracked-files=normal>",
          "<log> <-1> <--format=%H%x09%ct%x09%s>", "<stash> <list> <--format=%gd>"})
        EXPECT_EQ(got.count(C + cmd), 1u) << C + cmd;
}

TEST_F(WineCgi, DetailOfAnAllowedPath) {
    int status = -1;
    // Forward slashes in the request; the answer carries the full path.
    std::string reply =
        run_exe(request("action=repo&path=" + url_encode("Z:" + root + "/alpha")), &status);
    EXPECT_EQ(status, 0);
    std::string head, body;
    split_reply(reply, &head, &body);
    EXPECT_EQ(head, JSON_HEAD);
    const std::string want =
        "{\"ok\":true,\"action\":\"repo\",\"repo\":" +
        alpha_object("https://example.com/alpha.git") +
        ",\"changed\":[{\"code\":\"M.\",\"path\":\"src/a.c\"},{\"code\":\"??\",\"path\":"
        "\"new.txt\"}],\"changed_count\":2,\"changed_truncated\":false,\"commits\":["
        "{\"hash\":\"" +
        ALPHA_HASH +
        "\",\"ct\":1700000000,\"author\":\"Ann\",\"subject\":\"Fix the parser\"},"
        "{\"hash\":\"" +
        BETA_HASH +
        "\",\"ct\":1600000000,\"author\":\"Bo\",\"subject\":\"First "
        "\\\"cut\\\"\"}],\"branches\":[]}\n";
    EXPECT_EQ(body, want);
    // One status (its stash count read there), the log, the origin URL, the
    // branches.
    std::vector<std::string> calls = git_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "<-C> <" + win_path(root) +
                            "\\alpha> <status> <--porcelain=v2> <-z> <--branch> <--show-stash> "
                            "<--untracked-files=normal>");
    EXPECT_EQ(calls[2],
              "<-C> <" + win_path(root) + "\\alpha> <config> <--get> <remote.origin.url>");
}

// The operation in progress and the last fetch are read from the git folder
// by the program itself, here through a `.git` file as a linked worktree
// has: a drive-letter path with forward slashes, as Git for Windows writes
// it, and a relative commondir.
TEST_F(WineCgi, StateFromTheGitFolderBehindAGitFile) {
    const std::string own = T + "/store/worktrees/linked";
    unit::make_dirs(T + "/store/objects");
    unit::write_file(own + "/commondir", "../..\n");
    unit::write_file(own + "/HEAD", "ref: refs/heads/topic\n");
    unit::write_file(own + "/rebase-merge/head-name", "refs/heads/topic\n");
    // A fetch that succeeded wrote what it fetched (an empty file is a failed one).
    unit::write_file(own + "/FETCH_HEAD",
                     std::string(ALPHA_HASH) + "\tnot-for-merge\tbranch 'main'\n");
    struct utimbuf times = {1700000000, 1700000000};
    ASSERT_EQ(utime((own + "/FETCH_HEAD").c_str(), &times), 0);
    unit::write_file(root + "/linked/.git", "gitdir: Z:" + own + "\n");

    int status = -1;
    const std::string path = win_path(root) + "\\linked";
    std::string reply = run_exe(request("action=repo&path=" + url_encode(path)), &status);
    EXPECT_EQ(status, 0);
    std::string want = object_end(path, "",
                                  ",\"upstream_gone\":false,\"operation\":\"rebase\","
                                  "\"operation_branch\":\"topic\",\"fetched_at\":1700000000");
    EXPECT_NE(reply.find(want + ",\"changed\""), std::string::npos) << reply;
}

TEST_F(WineCgi, RefusedPaths) {
    const std::string refused = std::string("Status: 403 Forbidden\r\n") + JSON_HEAD +
                                "{\"ok\":false,\"error\":\"path not in an allowlisted root\"}\n";
    unit::make_dirs(T + "/outside/.git");
    const std::string paths[] = {
        win_path(T + "/outside"),                     // no root
        win_path(root) + "\\beta\\..\\alpha",         // ".."
        win_path(root) + "\\deep",                    // no .git
        win_path(root) + "\\deep\\a\\b\\c\\too-deep", // deeper than the walk
        win_path(root) + "\\node_modules\\skipped",   // a folder the walk skips
    };
    for (const std::string &p : paths) {
        int status = -1;
        EXPECT_EQ(run_exe(request("action=repo&path=" + url_encode(p)), &status), refused) << p;
        EXPECT_EQ(status, 0);
    }
    EXPECT_TRUE(git_calls().empty());
}

TEST_F(WineCgi, FetchRunsTheCannedGit) {
    const std::string alpha = win_path(root) + "\\alpha";
    Env env = request("action=fetch&path=" + url_encode(alpha), "POST");
    env.push_back({"QUARLO_ALLOW_FETCH", "1"});
    int status = -1;
    std::string reply = run_exe(env, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reply, std::string(JSON_HEAD) +
                         "{\"ok\":true,\"action\":\"fetch\",\"exit\":0,\"path\":" + json(alpha) +
                         ",\"output\":\"From https://example.com/alpha\\n - [deleted]  (none) "
                         "-> origin/old\\n\",\"ahead\":2,\"behind\":1,\"branch\":\"main\","
                         "\"error\":\"\"}\n");
    std::vector<std::string> calls = git_calls();
    // Whether the user named an ssh command is asked first.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "<-C> <" + alpha + "> <config> <--get> <core.sshCommand>");
    EXPECT_EQ(calls[1], "<-C> <" + alpha + "> <fetch> <--prune>");

    // A failing fetch: its exit code and error text are the answer.
    const std::string beta = win_path(root) + "\\beta";
    env = request("action=fetch&path=" + url_encode(beta), "POST");
    env.push_back({"QUARLO_ALLOW_FETCH", "1"});
    reply = run_exe(env, &status);
    EXPECT_EQ(reply,
              std::string(JSON_HEAD) +
                  "{\"ok\":false,\"action\":\"fetch\",\"exit\":128,\"path\":" + json(beta) +
                  ",\"output\":\"fatal: 'origin' does not appear to be a git repository\\n\","
                  "\"ahead\":0,\"behind\":0,\"branch\":\"detached\",\"error\":\"fatal: 'origin' "
                  "does not appear to be a git repository\"}\n");

    // Switched off: no git runs.
    size_t before = git_calls().size();
    reply = run_exe(request("action=fetch&path=" + url_encode(alpha), "POST"), &status);
    EXPECT_EQ(reply, std::string(JSON_HEAD) +
                         "{\"ok\":false,\"error\":\"fetch is disabled on this node\","
                         "\"hint\":\"set QUARLO_ALLOW_FETCH=1 to enable git fetch --prune\"}\n");
    EXPECT_EQ(git_calls().size(), before);
}

TEST_F(WineCgi, WithoutGitRepositoriesAreListedWithoutStatus) {
    // git.exe off the search path: every run reports that it could not start.
    Env env = request("action=repos");
    env.push_back({"QUARLO_TEST_WINEPATH", ""});
    int status = -1;
    std::string reply = run_exe(env, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(reply.find("\"count\":4,\"table_capped\":false,\"summary\":{\"dirty\":0,\"ahead\":0,"
                         "\"behind\":0,\"stashes\":0,\"detached\":0,\"errors\":4,"
                         "\"gone\":0,\"in_progress\":0,\"unpushed\":0,\"no_remote\":0}"),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find(object_end(win_path(root) + "\\alpha", "git could not be started")),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find("{\"path\":" + json(win_path(root) + "\\alpha") +
                         ",\"name\":\"alpha\",\"root\":" + json(win_path(root)) +
                         ",\"branch\":\"\",\"upstream\":\"\",\"remote\":\"\",\"ahead\":0"),
              std::string::npos)
        << reply;
    EXPECT_TRUE(git_calls().empty());

    env = request("action=repo&path=" + url_encode(win_path(root) + "\\alpha"));
    env.push_back({"QUARLO_TEST_WINEPATH", ""});
    reply = run_exe(env, &status);
    EXPECT_EQ(reply.compare(0, strlen(JSON_HEAD), JSON_HEAD), 0) << reply;
    EXPECT_NE(reply.find(",\"changed\":[],\"changed_count\":0,\"changed_truncated\":false,"
                         "\"commits\":[],\"branches\":[]}\n"),
              std::string::npos)
        << reply;
}

// A repository whose git fails is listed with git's first message line as
// its error and zero status, and its detail lists nothing of the message.
// git comes from PATH only: a git.exe in the folder the program is started
// in is never run (the system's own search would run it first). A warning
// git writes on standard error while it answers is not part of the answer.
TEST_F(WineCgi, GitFromPathOnlyAndWarningsAreNotData) {
    const std::string cwd = T + "/start";
    unit::make_dirs(cwd);
    unit::write_file(cwd + "/git.exe", unit::read_file(QUARLO_FAKE_GIT_EXE));
    canned("root/alpha", {{"status-branch.err", "warning: refname 'HEAD' is ambiguous.\n"},
                          {"log-1.err", "warning: refname 'HEAD' is ambiguous.\n"}});
    Env env = request("action=repos");
    env.push_back({"QUARLO_FAKE_GIT_LOG_EXE", "1"});
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    int status = -1;
    std::string reply = run_exe(env, &status);
    EXPECT_EQ(chdir(old), 0);
    EXPECT_EQ(status, 0);
    EXPECT_NE(reply.find(alpha_object("")), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"errors\":0,"), std::string::npos) << reply;
    std::vector<std::string> calls = git_calls();
    EXPECT_FALSE(calls.empty());
    for (const std::string &call : calls) {
        EXPECT_NE(call.find("{exe="), std::string::npos) << call;
        EXPECT_EQ(call.find("\\start\\"), std::string::npos) << call;
    }
}

TEST_F(WineCgi, FailingGitIsTheRepositorysError) {
    const std::string broken = win_path(root) + "\\broken";
    const std::string refusal =
        "fatal: detected dubious ownership in repository at '" + broken + "'";
    canned("root/broken", {{"status-branch.err", refusal +
                                                     "\nTo add an exception for this directory, "
                                                     "call:\n\n\tgit config --global --add "
                                                     "safe.directory " +
                                                     broken + "\n"},
                           {"status-branch.exit", "128"},
                           {"status.err", refusal + "\n"},
                           {"status.exit", "128"}});
    int status = -1;
    std::string reply = run_exe(request("action=repos"), &status);
    EXPECT_EQ(status, 0);
    const std::string object =
        "{\"path\":" + json(broken) + ",\"name\":\"broken\",\"root\":" + json(win_path(root)) +
        ",\"branch\":\"\",\"upstream\":\"\",\"remote\":\"\",\"ahead\":0,\"behind\":0,"
        "\"dirty\":0,\"untracked\":0,\"staged\":0,\"conflicted\":0,\"stash\":0,\"detached\":false,"
        "\"no_upstream\":false,\"unborn\":false,\"last_commit\":{\"hash\":\"\",\"short\":\"\","
        "\"ct\":0,\"at\":\"1970-01-01T00:00:00Z\",\"subject\":\"\"}" +
        object_end(broken, refusal);
    EXPECT_NE(reply.find(object), std::string::npos) << reply;
    EXPECT_NE(
        reply.find("\"detached\":1,\"errors\":1,\"gone\":0,\"in_progress\":0,\"unpushed\":0,"),
        std::string::npos)
        << reply;
    // Git could not read it: it leads the listing.
    EXPECT_NE(reply.find("\"repos\":[" + object), std::string::npos) << reply;
    // The first failed command ended that repository's query.
    size_t runs = 0;
    for (const std::string &call : git_calls()) runs += call.find(broken) != std::string::npos;
    EXPECT_EQ(runs, 1u);

    reply = run_exe(request("action=repo&path=" + url_encode(broken)), &status);
    EXPECT_EQ(reply, std::string(JSON_HEAD) +
                         "{\"ok\":true,\"action\":\"repo\",\"repo\":" + object +
                         ",\"changed\":[],\"changed_count\":0,\"changed_truncated\":false,"
                         "\"commits\":[],\"branches\":[]}\n");
}

// Every git child is bound to the folder it runs in: GIT_CEILING_DIRECTORIES
// ends in that folder's parent, after the program's own entries, joined with
// ';' as Windows lists are.
TEST_F(WineCgi, GitIsBoundToTheListedFolder) {
    Env env = request("action=repo&path=" + url_encode(win_path(root) + "\\alpha"));
    env.push_back({"QUARLO_FAKE_GIT_LOG_ENV", "GIT_CEILING_DIRECTORIES"});
    env.push_back({"GIT_CEILING_DIRECTORIES", "C:\\users;D:\\x"});
    int status = -1;
    std::string reply = run_exe(env, &status);
    EXPECT_NE(reply.find("\"error\":\"\""), std::string::npos) << reply;
    std::vector<std::string> calls = git_calls();
    ASSERT_EQ(calls.size(), 4u); // status, log, config, for-each-ref
    const std::string bound = " {GIT_CEILING_DIRECTORIES=C:\\users;D:\\x;" + win_path(root) + "}";
    for (const std::string &call : calls)
        EXPECT_EQ(call.substr(call.size() - std::min(call.size(), bound.size())), bound) << call;
}

// A repository below two nested roots is listed once, under the first:
// gamma (deep\a\b\gamma) is reached from both; too-deep only from the
// second, four levels below it.
TEST_F(WineCgi, EachRepositoryOnceUnderTheFirstRoot) {
    Env env = request("action=repos");
    env.push_back({"QUARLO_ROOTS", win_path(root) + ";" + win_path(root) + "\\deep"});
    int status = -1;
    std::string reply = run_exe(env, &status);
    EXPECT_NE(reply.find("\"ok\":true,\"action\":\"repos\",\"count\":4,"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find(json(win_path(root) + "\\deep") + ",\"exists\":true,\"count\":1,"),
              std::string::npos)
        << reply;
    const std::string gamma = "\"name\":\"gamma\",\"root\":" + json(win_path(root)) + ",";
    size_t at = reply.find(gamma);
    EXPECT_NE(at, std::string::npos) << reply;
    EXPECT_EQ(reply.find("\"name\":\"gamma\"", at + 1), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"name\":\"too-deep\""), std::string::npos) << reply;
}

TEST_F(WineCgi, PasswordIsRequiredWhenConfigured) {
    Env env = request("action=repos");
    env.push_back({"BOT_PASSWORD", "s3cret"});
    int status = -1;
    EXPECT_EQ(run_exe(env, &status), "Status: 401 Unauthorized\r\n"
                                     "Content-Type: application/json; charset=utf-8\r\n"
                                     "Cache-Control: no-store\r\n"
                                     "X-Content-Type-Options: nosniff\r\n"
                                     "\r\n"
                                     "{\"ok\":false,\"error\":\"invalid node password\"}\n");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(git_calls().empty());

    env.push_back({"HTTP_X_BOT_PASSWORD", "s3cret"});
    std::string reply = run_exe(env, &status);
    EXPECT_EQ(reply.compare(0, strlen(JSON_HEAD), JSON_HEAD), 0) << reply;
    EXPECT_NE(reply.find("\"ok\":true,\"action\":\"repos\",\"count\":4"), std::string::npos);
    // Neither the password nor the request's headers reach git.
    EXPECT_FALSE(git_calls().empty());
}

// Without a request for JSON the program serves the page; its bytes, and the
// meta line's, are the same as the Linux build's.
TEST_F(WineCgi, PageAndMetaMatchTheNativeBuild) {
    int status = -1, native_status = -1;
    Env env = {{"QUERY_STRING", ""}, {"REQUEST_METHOD", "GET"}};
    std::string page = run_exe(env, &status);
    std::string native = run({QUARLO_BIN}, env, &native_status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(native_status, 0);
    std::string head, body;
    split_reply(page, &head, &body);
    EXPECT_NE(head.find("Content-Type: text/html"), std::string::npos) << head;
    EXPECT_EQ(page, native);

    std::string meta = run_exe({}, &status, {"--meta"});
    EXPECT_EQ(meta, run({QUARLO_BIN, "--meta"}, {}, &native_status));
    EXPECT_EQ(meta.back(), '\n');
    EXPECT_EQ(meta.find('\r'), std::string::npos);
}

// ---- names, root spellings, environment names and long paths ----------------

// The folder a logged git call worked in (its " {dir=...}"), "" without one.
std::string logged_dir(const std::string &call) {
    size_t at = call.find(" {dir=");
    if (at == std::string::npos) return "";
    size_t end = call.find('}', at);
    return call.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

// The listing or detail document of a reply that answered 200.
Json document(const std::string &reply) {
    std::string head, body;
    split_reply(reply, &head, &body);
    EXPECT_EQ(head, JSON_HEAD) << reply;
    std::string error;
    Json doc = parse_json(body, &error);
    EXPECT_EQ(error, "") << body;
    return doc;
}

// How many repositories of the listing `doc` have each path.
std::map<std::string, int> listed_paths(const Json &doc) {
    std::map<std::string, int> paths;
    for (size_t i = 0; i < doc["repos"].size(); i++)
        paths[doc["repos"][i]["path"].get<std::string>()]++;
    return paths;
}

// The last component of a Windows path.
std::string last_component(const std::string &path) {
    return path.substr(path.rfind('\\') + 1);
}

// Opens every repository of the listing `doc` through its path_param, as
// the page does: each answers 200 with its own record, and every git call of
// that request worked in exactly that folder.
void WineCgi::expect_each_detail_opens(const Json &doc, Env env) {
    env.push_back({"QUARLO_FAKE_GIT_LOG_DIR", "1"});
    for (size_t i = 0; i < doc["repos"].size(); i++) {
        const std::string path = doc["repos"][i]["path"].get<std::string>();
        SCOPED_TRACE(path);
        unit::write_file(T + "/git.log", "");
        env.push_back({"QUERY_STRING",
                       "action=repo&path=" + doc["repos"][i]["path_param"].get<std::string>()});
        int status = -1;
        Json detail = document(run_exe(env, &status));
        EXPECT_EQ(detail["repo"]["path"].get<std::string>(), path);
        EXPECT_EQ(detail["repo"]["error"].get<std::string>(), "");
        std::vector<std::string> calls = git_calls();
        EXPECT_FALSE(calls.empty());
        for (const std::string &call : calls) EXPECT_EQ(logged_dir(call), path) << call;
    }
}

// Folder names outside every 8-bit code page, below a root whose own name is
// outside them too: each repository is listed once under its own name, the
// listing is UTF-8, and each one opens with git working in its own folder. A
// full-width slash is a character of a name: "x\xEF\xBC\x8Fy" is not the
// repository x\y. A value of the environment outside the code page reaches
// git whole.
TEST_F(WineCgi, NamesInAnyLanguageAreListedOnceAndOpen) {
    const std::string root_name = "\xCE\xA1\xCE\xAF\xCE\xB6\xCE\xB1-\xE6\xA0\xB9"; // Greek, Chinese
    const std::string R = win_path(T + "/" + root_name);
    struct Folder {
        std::string rel; // below the root, with '/'
        std::string name;
    } folders[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xCE\x9C\xCE\xB1\xCF\x81\xCE\xAF\xCE\xB1", "\xCE\x9C\xCE\xB1\xCF\x81\xCE\xAF\xCE\xB1"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // an emoji: a surrogate pair in UTF-16
        {"x\xEF\xBC\x8Fy", "x\xEF\xBC\x8Fy"},     // a full-width slash
        {"x/y", "y"},
    };
    std::map<std::string, int> want;
    for (const Folder &f : folders) {
        canned(root_name + "/" + f.rel, {});
        std::string win_rel = f.rel;
        std::replace(win_rel.begin(), win_rel.end(), '/', '\\');
        want[R + "\\" + win_rel] = 1;
    }
    const std::string value =
        "\xCE\x9C\xCE\xB1\xCF\x81\xCE\xAF\xCE\xB1 caf\xC3\xA9 \xF0\x9F\x98\x80";
    Env env = request("action=repos");
    env.push_back({"QUARLO_ROOTS", R});
    env.push_back({"QUARLO_NAME_CHECK", value});
    env.push_back({"QUARLO_FAKE_GIT_LOG_ENV", "QUARLO_NAME_CHECK"});
    env.push_back({"QUARLO_FAKE_GIT_LOG_DIR", "1"});
    int status = -1;
    Json doc = document(run_exe(env, &status));
    EXPECT_EQ(doc["roots"][0]["root"].get<std::string>(), R);
    EXPECT_EQ(doc["count"].get<long long>(), 7);
    EXPECT_EQ(listed_paths(doc), want);
    for (size_t i = 0; i < doc["repos"].size(); i++) {
        const Json &r = doc["repos"][i];
        EXPECT_EQ(r["name"].get<std::string>(), last_component(r["path"].get<std::string>()));
        EXPECT_EQ(r["path_param"].get<std::string>(), url_encode(r["path"].get<std::string>()));
    }
    // The version once, the config outside any repository once, then three
    // commands in each repository's folder.
    std::vector<std::string> calls = git_calls();
    EXPECT_EQ(calls.size(), 2 + 3 * want.size());
    size_t version_calls = 0;
    for (const std::string &call : calls) {
        if (call.compare(0, 11, "<--version>") == 0)
            version_calls++;
        else
            EXPECT_EQ(want.count(logged_dir(call)), 1u) << call;
        const std::string end = " {QUARLO_NAME_CHECK=" + value + "}";
        EXPECT_EQ(call.substr(call.size() - std::min(call.size(), end.size())), end) << call;
    }
    EXPECT_EQ(version_calls, 1u);
    expect_each_detail_opens(doc, env);
}

// quarlo.exe status at a terminal's command line: the root arrives in the
// UTF-16 command line with a name outside every code page, and the table
// names every repository in its own script, in UTF-8, once; --json is the
// CGI listing's body.
TEST_F(WineCgi, StatusCommandNamesInAnyLanguage) {
    const std::string root_name = "\xCE\xA1\xCE\xAF\xCE\xB6\xCE\xB1-\xE6\xA0\xB9"; // Greek, Chinese
    const std::string R = win_path(T + "/" + root_name);
    const std::string names[] = {
        "plain",
        "caf\xC3\xA9",
        "\xCE\x9C\xCE\xB1\xCF\x81\xCE\xAF\xCE\xB1", // Greek
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",     // Japanese
        "\xD0\x9C\xD0\xB0\xD1\x80\xD0\xB8\xD1\x8F", // Cyrillic
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",         // Hebrew
        "\xF0\x9F\x98\x80",                         // an emoji
    };
    for (const std::string &n : names) canned(root_name + "/" + n, {});
    Env env = {{"QUARLO_JOBS", "1"}, {"COLUMNS", ""}, {"NO_COLOR", ""}};
    int status = -1;
    std::string table = run_exe(env, &status, {"status", R});
    EXPECT_EQ(status, 0) << table;
    for (const std::string &n : names) {
        int lines = 0;
        std::istringstream in(table);
        for (std::string line; std::getline(in, line);)
            lines += line.compare(0, n.size() + 2, n + "  ") == 0;
        EXPECT_EQ(lines, 1) << n << "\n" << table;
    }
    EXPECT_NE(table.find("7 repositories"), std::string::npos) << table;
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << "no colour on a pipe";
    EXPECT_EQ(table.find('\r'), std::string::npos) << "lines end in LF alone";

    std::string json = run_exe(env, &status, {"status", "--json", R});
    Env cgi = request("action=repos");
    cgi.push_back({"QUARLO_ROOTS", R});
    std::string head, body;
    split_reply(run_exe(cgi, &status), &head, &body);
    EXPECT_EQ(masked_time(json), masked_time(body));

    // A wrong command line: the usage text and status 2.
    run_exe(env, &status, {"st\xC3\xA4tus"});
    EXPECT_EQ(status, 2);
}

// One folder spelt in the ways Windows allows is one root, and each of its
// repositories is listed once and opens; a root in the \\?\ form works as
// given.
TEST_F(WineCgi, RootSpellingsAreOneRoot) {
    const std::string R = win_path(root);
    std::string lower_drive = R, upper_name = R;
    lower_drive[0] = 'z';
    upper_name.replace(upper_name.size() - 4, 4, "ROOT");
    const std::string L = "\\\\?\\" + R;
    struct Case {
        const char *what;
        std::string value;
        std::string root;
    } cases[] = {
        {"letter case and a final separator",
         R + ";" + lower_drive + ";" + R + "\\;" + upper_name + ";Z:" + root + "/", R},
        {"the \\\\?\\ form", L, L},
        {"the \\\\?\\ form, then the usual one", L + ";" + R + "\\", L},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Env env = request("action=repos");
        env.push_back({"QUARLO_ROOTS", c.value});
        int status = -1;
        Json doc = document(run_exe(env, &status));
        ASSERT_EQ(doc["roots"].size(), 1u);
        EXPECT_EQ(doc["roots"][0]["root"].get<std::string>(), c.root);
        EXPECT_EQ(listed_paths(doc),
                  (std::map<std::string, int>{{c.root + "\\alpha", 1},
                                              {c.root + "\\beta", 1},
                                              {c.root + "\\deep\\a\\b\\gamma", 1}}));
        expect_each_detail_opens(doc, env);
    }
}

// A bare drive ("D:") is the drive's root for the walk and for the
// allowlist alike, not the drive's current folder.
TEST_F(WineCgi, BareDriveIsTheDrivesRoot) {
    const std::string folder = "quarlo-e2e-" + std::to_string(getpid());
    const std::string on_d = std::string(QUARLO_WINE_DRIVE_D) + "/" + folder;
    struct Cleanup {
        std::string dir;
        ~Cleanup() { unit::remove_tree(dir); }
    } cleanup{on_d};
    unit::make_dirs(on_d + "/proj/.git/fake");
    for (const char *value : {"D:", " d: ;"}) {
        SCOPED_TRACE(value);
        Env env = request("action=repos");
        env.push_back({"QUARLO_ROOTS", value});
        int status = -1;
        Json doc = document(run_exe(env, &status));
        ASSERT_EQ(doc["roots"].size(), 1u);
        const std::string drive = std::string(1, value[value[0] == ' ']) + ":\\";
        EXPECT_EQ(doc["roots"][0]["root"].get<std::string>(), drive);
        const std::string proj = drive + folder + "\\proj";
        EXPECT_EQ(listed_paths(doc)[proj], 1) << proj;
        expect_each_detail_opens(doc, env);
    }
}

// Names of the environment in other letter cases are the same variables on
// Windows: "bot_password" is the node password and never reaches git, nor
// do "git_optional_locks", a "git_config_count" that is not a count (with
// the entries it would number) or a request header in lower case.
TEST_F(WineCgi, EnvironmentNamesInAnyLetterCase) {
    Env env = request("action=repo&path=" + url_encode(win_path(root) + "\\alpha"));
    env.push_back({"bot_password", "s3cret"});
    env.push_back({"git_optional_locks", "1"});
    env.push_back({"git_config_count", "two"});
    env.push_back({"git_config_key_0", "core.editor"});
    env.push_back({"http_x_forwarded_for", "10.0.0.1"});
    env.push_back({"QUARLO_FAKE_GIT_LOG_ENV", "BOT_PASSWORD,GIT_OPTIONAL_LOCKS,GIT_CONFIG_COUNT,"
                                              "GIT_CONFIG_KEY_0,HTTP_X_FORWARDED_FOR"});
    int status = -1;
    std::string reply = run_exe(env, &status);
    EXPECT_EQ(reply.substr(0, 26), "Status: 401 Unauthorized\r\n");
    EXPECT_TRUE(git_calls().empty());

    env.push_back({"HTTP_X_BOT_PASSWORD", "s3cret"});
    Json doc = document(run_exe(env, &status));
    EXPECT_EQ(doc["repo"]["error"].get<std::string>(), "");
    std::vector<std::string> calls = git_calls();
    EXPECT_EQ(calls.size(), 4u); // status, log, config, for-each-ref
    const std::string seen = " {BOT_PASSWORD unset} {GIT_OPTIONAL_LOCKS=0} {GIT_CONFIG_COUNT=3} "
                             "{GIT_CONFIG_KEY_0=core.fsmonitor} {HTTP_X_FORWARDED_FOR unset}";
    for (const std::string &call : calls)
        EXPECT_EQ(call.substr(call.size() - std::min(call.size(), seen.size())), seen) << call;
}

// A repository 300 characters deep, past MAX_PATH, is listed and opens, as
// is one below a root that is itself longer than MAX_PATH; one whose path is
// longer than the 1023 bytes a record holds is said through its root's
// "truncated", never silently missing.
TEST_F(WineCgi, LongPathsAreListedOrSaid) {
    const std::string seg(135, 'l'), huge(250, 'h');
    canned("long/" + seg + "/" + seg + "/repo", {});
    canned("longer/" + huge + "/" + huge + "/" + huge + "/" + huge, {});
    const std::string long_root = T + "/" + seg + "/" + seg;
    canned(long_root.substr(T.size() + 1) + "/proj", {});
    const std::string deep = win_path(T + "/long/" + seg + "/" + seg + "/repo");
    ASSERT_GE(deep.size(), 300u);
    ASSERT_GT(win_path(long_root).size(), 260u);
    Env env = request("action=repos");
    env.push_back({"QUARLO_ROOTS", win_path(T + "/long") + ";" + win_path(T + "/longer") + ";" +
                                       win_path(long_root)});
    int status = -1;
    Json doc = document(run_exe(env, &status));
    ASSERT_EQ(doc["roots"].size(), 3u);
    EXPECT_EQ(doc["roots"][0]["count"].get<long long>(), 1);
    EXPECT_FALSE(doc["roots"][0]["truncated"].get<bool>());
    EXPECT_EQ(doc["roots"][1]["count"].get<long long>(), 0);
    EXPECT_TRUE(doc["roots"][1]["truncated"].get<bool>());
    EXPECT_TRUE(doc["roots"][2]["exists"].get<bool>());
    EXPECT_EQ(doc["roots"][2]["count"].get<long long>(), 1);
    EXPECT_FALSE(doc["roots"][2]["truncated"].get<bool>());
    EXPECT_EQ(listed_paths(doc),
              (std::map<std::string, int>{{deep, 1}, {win_path(long_root) + "\\proj", 1}}));
    expect_each_detail_opens(doc, env);
}

// Windows drops a final '.' from every component of a path and final spaces
// from its last, so a folder named so (made on another system) cannot be
// reached by its path: "proj." reads as "proj", another folder or none. Such
// a folder is left out and said through its root's "truncated", never
// walked or queried as another one; "twin" beside "twin." is listed once.
TEST_F(WineCgi, NamesThatPathsReadAsOthersAreSaid) {
    canned("dots/proj./a", {});
    canned("dots/twin.", {});
    canned("dots/twin/c", {});
    canned("spaces/sp /b", {});
    canned("spaces/.hidden./d", {}); // not searched anyway: nothing to say
    canned("plain/.hidden./d", {});
    canned("plain/e", {});
    Env env = request("action=repos");
    env.push_back({"QUARLO_ROOTS", win_path(T + "/dots") + ";" + win_path(T + "/spaces") + ";" +
                                       win_path(T + "/plain")});
    int status = -1;
    Json doc = document(run_exe(env, &status));
    ASSERT_EQ(doc["roots"].size(), 3u);
    const bool truncated[] = {true, true, false};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(doc["roots"][i]["root"].get<std::string>());
        EXPECT_EQ(doc["roots"][i]["truncated"].get<bool>(), truncated[i]);
    }
    EXPECT_EQ(listed_paths(doc), (std::map<std::string, int>{{win_path(T + "/dots/twin/c"), 1},
                                                             {win_path(T + "/plain/e"), 1}}));
    expect_each_detail_opens(doc, env);
}

// A path in any spelling Windows takes for the listed folder opens it, and
// the answer spells it as the listing does (the root's spelling, then each
// name as it is on disk): a lower-case drive letter, another letter case,
// the \\?\ form, forward slashes, a final separator. Git works in the
// listed folder.
TEST_F(WineCgi, OtherSpellingsOpenInTheListingsSpelling) {
    const std::string R = win_path(root);
    std::string lower_drive = R + "\\alpha", upper = R + "\\ALPHA";
    lower_drive[0] = 'z';
    upper.replace(upper.size() - 10, 4, "ROOT");
    const std::string spellings[] = {
        lower_drive,
        upper,
        "\\\\?\\" + R + "\\alpha",
        "\\\\.\\" + R + "\\alpha", // the device form of the same path
        "Z:" + root + "/alpha",
        R + "\\alpha\\",
        "z:" + root + "/ALPHA/",
    };
    for (const std::string &p : spellings) {
        SCOPED_TRACE(p);
        Env env = request("action=repo&path=" + url_encode(p));
        env.push_back({"QUARLO_FAKE_GIT_LOG_DIR", "1"});
        unit::write_file(T + "/git.log", "");
        int status = -1;
        Json doc = document(run_exe(env, &status));
        EXPECT_EQ(doc["repo"]["path"].get<std::string>(), R + "\\alpha");
        EXPECT_EQ(doc["repo"]["name"].get<std::string>(), "alpha");
        EXPECT_EQ(doc["repo"]["root"].get<std::string>(), R);
        std::vector<std::string> calls = git_calls();
        EXPECT_FALSE(calls.empty());
        for (const std::string &call : calls) EXPECT_EQ(logged_dir(call), R + "\\alpha") << call;
    }
}

// Folders whose names Windows reserves for devices (also with an extension)
// are never listed as broken repositories: git sent there would not work in
// the folder. They are said through the root's "truncated", and the gate
// refuses them without running git.
TEST_F(WineCgi, DeviceNamedFoldersAreSaid) {
    const char *devices[] = {"CON", "NUL", "COM1", "AUX", "con.txt", "LPT1.git", "prn"};
    for (const char *d : devices) canned(std::string("devs/") + d, {});
    canned("devs/CONSOLE", {}); // a name that only begins like one
    canned("devs/plain", {});
    const std::string D = win_path(T + "/devs");
    Env env = request("action=repos");
    env.push_back({"QUARLO_ROOTS", D});
    int status = -1;
    Json doc = document(run_exe(env, &status));
    ASSERT_EQ(doc["roots"].size(), 1u);
    EXPECT_TRUE(doc["roots"][0]["truncated"].get<bool>());
    EXPECT_EQ(listed_paths(doc),
              (std::map<std::string, int>{{D + "\\CONSOLE", 1}, {D + "\\plain", 1}}));
    EXPECT_EQ(doc["summary"]["errors"].get<long long>(), 0);
    expect_each_detail_opens(doc, env);

    unit::write_file(T + "/git.log", "");
    for (const char *d : devices) {
        SCOPED_TRACE(d);
        Env one = request("action=repo&path=" + url_encode(D + "\\" + d));
        one.push_back({"QUARLO_ROOTS", D});
        EXPECT_EQ(run_exe(one, &status).substr(0, 22), "Status: 403 Forbidden\r");
    }
    EXPECT_TRUE(git_calls().empty());

    // At the terminal, the root that left them out is told, and fails.
    Env terminal = {{"QUARLO_JOBS", "1"}, {"COLUMNS", ""}, {"NO_COLOR", ""}};
    std::string table = run_exe(terminal, &status, {"status", D});
    EXPECT_EQ(status, 1) << table;
    EXPECT_NE(table.find(D + ": repositories were left out"), std::string::npos) << table;
}

// A root whose own name is a device name is the folder of that name, in the
// \\?\ form that reaches it: listed with what it holds, never as the
// device "\\.\CON".
TEST_F(WineCgi, DeviceNamedRootIsItsFolder) {
    for (const char *d : {"CON", "con.txt"}) {
        SCOPED_TRACE(d);
        canned(std::string("devroot/") + d + "/proj", {});
        const std::string given = win_path(T + "/devroot/" + d);
        const std::string R = "\\\\?\\" + given;
        Env env = request("action=repos");
        env.push_back({"QUARLO_ROOTS", given});
        int status = -1;
        Json doc = document(run_exe(env, &status));
        ASSERT_EQ(doc["roots"].size(), 1u);
        EXPECT_EQ(doc["roots"][0]["root"].get<std::string>(), R);
        EXPECT_TRUE(doc["roots"][0]["exists"].get<bool>());
        EXPECT_FALSE(doc["roots"][0]["truncated"].get<bool>());
        EXPECT_EQ(listed_paths(doc), (std::map<std::string, int>{{R + "\\proj", 1}}));
        expect_each_detail_opens(doc, env);
    }
}

// Links that Wine shows for the Unix links below a root (Wine 8 makes no
// junctions): one to the root's parent, to the root itself and to "/" list
// nothing above the root, and what lies through them is refused without
// running git; a link elsewhere is followed and opens.
TEST_F(WineCgi, LinksAboveTheRootListNothing) {
    canned("top/root/own", {});
    canned("top/above", {});
    canned("top/x/.hid/c/d/e/deep", {});
    canned("elsewhere/e", {});
    const std::string top = T + "/top";
    ASSERT_EQ(symlink("..", (top + "/root/up").c_str()), 0);
    ASSERT_EQ(symlink(".", (top + "/root/self").c_str()), 0);
    ASSERT_EQ(symlink("/", (top + "/root/slash").c_str()), 0);
    ASSERT_EQ(symlink((T + "/elsewhere").c_str(), (top + "/root/out").c_str()), 0);
    const std::string R = win_path(top + "/root");
    Env env = request("action=repos");
    env.push_back({"QUARLO_ROOTS", R});
    int status = -1;
    Json doc = document(run_exe(env, &status));
    EXPECT_EQ(listed_paths(doc),
              (std::map<std::string, int>{{R + "\\own", 1}, {R + "\\out\\e", 1}}));
    EXPECT_FALSE(doc["roots"][0]["truncated"].get<bool>());
    expect_each_detail_opens(doc, env);

    unit::write_file(T + "/git.log", "");
    for (const std::string &p :
         {R + "\\up\\above", R + "\\up\\x\\.hid\\c\\d\\e\\deep", R + "\\self\\own"}) {
        SCOPED_TRACE(p);
        for (const char *method : {"GET", "POST"}) {
            Env one = request(std::string(method[0] == 'P' ? "action=fetch" : "action=repo") +
                                  "&path=" + url_encode(p),
                              method);
            one.push_back({"QUARLO_ROOTS", R});
            one.push_back({"QUARLO_ALLOW_FETCH", "1"});
            EXPECT_EQ(run_exe(one, &status).substr(0, 22), "Status: 403 Forbidden\r");
        }
    }
    EXPECT_TRUE(git_calls().empty());
}

// Real repositories made by the Linux git, in the forms the object reader
// reads, with the test git answering their status only: every last commit
// comes from the object store, read by the Windows program, and is the one
// `git log -1` gives. A form the reader leaves to git gets git log's canned
// answer.
TEST(WineObjects, LastCommitsReadFromTheStore) {
    unit::TempDir tmp;
    const std::string T = tmp.path(), R = T + "/root";
    struct Form {
        std::string name;
        bool direct;
    };
    std::vector<Form> forms;
    long long t = 1700000000;
    auto make = [&](const std::string &name, bool direct) {
        forms.push_back({name, direct});
        std::string dir = R + "/" + name;
        sh("mkdir -p " + shq(dir));
        git(dir, "init -q");
        return dir;
    };
    auto change = [&](const std::string &dir, const std::string &subject) {
        write_file(dir + "/f", subject + "\n");
        git(dir, "add f");
        commit_at(dir, subject, t++);
    };
    std::string r = make("loose", true);
    change(r, "loose commit");
    r = make("gc-aggressive", true);
    for (int i = 0; i < 4; i++) change(r, "packed " + std::to_string(i));
    git(r, "gc -q --aggressive");
    for (const char *name : {"ofs-deltas", "ref-deltas"}) {
        r = make(name, true);
        for (int i = 0; i < 30; i++) change(r, std::string(150, 'y') + std::to_string(i));
        git(r, std::string(name) == "ref-deltas"
                   ? "-c repack.useDeltaBaseOffset=false repack -q -adf --depth=50 --window=250"
                   : "repack -q -adf --depth=50 --window=250");
        git(r, "checkout -q --detach HEAD~10");
    }
    r = make("multi-line", true);
    commit_raw(r, "first line\nsecond line\n\nbody\n", t++);
    r = make("multi-pack-index", true);
    change(r, "one");
    git(r, "repack -q -d");
    change(r, "two");
    git(r, "repack -q -d");
    git(r, "multi-pack-index write");
    const std::string source = T + "/source";
    sh("mkdir -p " + shq(source));
    git(source, "init -q");
    change(source, "kept in the source");
    git(source, "gc -q");
    r = make("alternates", true);
    sh("rm -rf " + shq(r));
    git(R, "clone -q --shared " + shq(source) + " alternates");
    r = make("latin1", false);
    git(r, "-c i18n.commitEncoding=ISO-8859-1 commit -q --allow-empty -m caf\xe9");

    std::map<std::string, std::string> want; // name -> "hash\tct\tsubject"
    for (const Form &f : forms) {
        const std::string dir = R + "/" + f.name;
        std::string line = git_out(dir, "log -1 --format=%H%x09%ct%x09%s");
        while (!line.empty() && line.back() == '\n') line.pop_back();
        want[f.name] = line;
        std::string fake = dir + "/.git/fake";
        unit::make_dirs(fake);
        unit::write_file(fake + "/status-branch.out",
                         "# branch.oid " + line.substr(0, 40) + "\n# branch.head main\n");
        // Only where the reader leaves the commit to git does git log answer.
        if (!f.direct) unit::write_file(fake + "/log-1.out", line + "\n");
    }
    // Alternates as git for Windows writes them: a drive path with '/'.
    write_file(R + "/alternates/.git/objects/info/alternates", "Z:" + source + "/.git/objects\n");
    int status = -1;
    Env env = {{"QUERY_STRING", "action=repos"},
               {"REQUEST_METHOD", "GET"},
               {"QUARLO_ONLY_ROOTS", "1"},
               {"QUARLO_ROOTS", win_path(R)},
               {"QUARLO_FAKE_GIT_LOG", win_path(T + "/git.log")}};
    std::string reply = run_exe(env, &status);
    EXPECT_EQ(status, 0);
    std::string head, body;
    split_reply(reply, &head, &body);
    std::string err;
    Json doc = parse_json(body, &err);
    ASSERT_EQ(err, "") << body;
    const std::string log = unit::read_file(T + "/git.log");
    ASSERT_EQ(doc["repos"].size(), forms.size()) << body;
    for (size_t i = 0; i < doc["repos"].size(); i++) {
        const Json &rec = doc["repos"][i];
        const std::string name = rec["name"].get<std::string>();
        SCOPED_TRACE(name);
        ASSERT_TRUE(want.count(name));
        const Json &c = rec["last_commit"];
        EXPECT_EQ(c["hash"].get<std::string>() + "\t" + std::to_string(c["ct"].get<long long>()) +
                      "\t" + c["subject"].get<std::string>(),
                  want[name]);
        bool direct = false;
        for (const Form &f : forms)
            if (f.name == name) direct = f.direct;
        EXPECT_EQ(log.find(win_path(R) + "\\" + name + "> <log>") == std::string::npos, direct)
            << log;
    }
}

} // namespace
