// The detail action (action=repo) run as CGI against real repositories, and
// the path allowlist as both path-taking actions (detail and fetch) meet it.
#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kJsonHead = json_head_lines(0);
const std::string kRefused = path_refused_reply();

// Replaces every '@' in `pattern` with `base`.
std::string at(const std::string &pattern, const std::string &base) {
    std::string o;
    for (char c : pattern) {
        if (c == '@')
            o += base;
        else
            o += c;
    }
    return o;
}

std::vector<std::string> strings_of(const Json &array, const char *key) {
    std::vector<std::string> v;
    for (size_t i = 0; i < array.size(); i++) v.push_back(array[i][key].get<std::string>());
    return v;
}

// A folder with one allowlisted root, "code", and the repositories below it.
class DetailTest : public ::testing::Test {
  protected:
    TempDir tmp;
    std::string root = tmp.sub("code");

    std::string make_repo(const std::string &dir) {
        sh("mkdir -p " + shq(dir));
        git(dir, "init -q");
        return dir;
    }

    CgiRequest request(const std::string &query) const {
        CgiRequest req;
        req.query = query;
        req.env = {{"QUARLO_ROOTS", root}, {"QUARLO_ONLY_ROOTS", "1"}};
        return req;
    }

    // Runs a detail request that must succeed and returns its document.
    Json detail(const CgiRequest &req) {
        CgiResult r = run_cgi(req);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.head, kJsonHead) << r.out;
        EXPECT_EQ(r.body.find('\n'), r.body.size() - 1) << "one document ending in one LF";
        std::string err;
        Json doc = parse_json(r.body, &err);
        EXPECT_EQ(err, "") << r.body;
        EXPECT_TRUE(doc["ok"].get<bool>()) << r.body;
        return doc;
    }
    Json detail(const std::string &path) {
        return detail(request("action=repo&path=" + url_encode(path)));
    }
};

TEST_F(DetailTest, CleanTreeGivesTheWholeDocumentInKeyOrder) {
    std::string repo = make_repo(root + "/clean");
    write_file(repo + "/a.txt", "a\n");
    git(repo, "add a.txt");
    commit_at(repo, "first commit", 1700000000);
    std::string head = git_out(repo, "rev-parse HEAD");
    head.pop_back();

    Json doc = detail(repo);
    EXPECT_EQ(keys_of(doc),
              (std::vector<std::string>{"ok", "action", "repo", "changed", "changed_count",
                                        "changed_truncated", "commits", "branches"}));
    EXPECT_EQ(doc["action"].get<std::string>(), "repo");

    const Json &r = doc["repo"];
    EXPECT_EQ(keys_of(r), repo_record_keys());
    // The state and its step, as the listing says them.
    EXPECT_EQ(r["state_rank"].get<long long>() > 3, true);
    EXPECT_NE(r["step"].get<std::string>(), "");
    EXPECT_FALSE(r["needs_you"].get<bool>());
    EXPECT_EQ(r["path"].get<std::string>(), repo);
    EXPECT_EQ(r["name"].get<std::string>(), "clean");
    EXPECT_EQ(r["root"].get<std::string>(), root);
    EXPECT_EQ(r["branch"].get<std::string>(), "main");
    EXPECT_EQ(r["remote"].get<std::string>(), "");
    EXPECT_EQ(r["dirty"].get<long long>(), 0);
    EXPECT_EQ(r["last_commit"]["hash"].get<std::string>(), head);
    EXPECT_EQ(r["path_param"].get<std::string>(), url_encode(repo));
    EXPECT_EQ(r["error"].get<std::string>(), "");

    EXPECT_TRUE(doc["changed"].is_array());
    EXPECT_EQ(doc["changed"].size(), 0u);
    EXPECT_EQ(doc["changed_count"].get<long long>(), 0);
    EXPECT_TRUE(doc["changed_truncated"].is_boolean());
    EXPECT_FALSE(doc["changed_truncated"].get<bool>());

    ASSERT_EQ(doc["commits"].size(), 1u);
    const Json &c = doc["commits"][0];
    EXPECT_EQ(keys_of(c), (std::vector<std::string>{"hash", "ct", "author", "subject"}));
    EXPECT_EQ(c["hash"].get<std::string>(), head);
    EXPECT_EQ(c["ct"].get<long long>(), 1700000000);
    EXPECT_EQ(c["author"].get<std::string>(), "Test Author");
    EXPECT_EQ(c["subject"].get<std::string>(), "first commit");
}

// A modified file with a space in its path, a staged rename and an untracked
// folder, in the order git lists them.
TEST_F(DetailTest, ChangeEntriesKeepGitsOrderCodesAndPaths) {
    std::string repo = make_repo(root + "/work");
    write_file(repo + "/src/a b.txt", "1\n");
    write_file(repo + "/old.txt", "moved content\n");
    git(repo, "add -A");
    commit_at(repo, "base", 1700000000);
    write_file(repo + "/src/a b.txt", "1\n2\n");
    git(repo, "mv old.txt new.txt");
    write_file(repo + "/build/out.o", "x");

    Json doc = detail(repo);
    const Json &changed = doc["changed"];
    EXPECT_EQ(strings_of(changed, "code"), (std::vector<std::string>{"R.", ".M", "??"}));
    EXPECT_EQ(strings_of(changed, "path"),
              (std::vector<std::string>{"old.txt", "src/a b.txt", "build/"}));
    EXPECT_EQ(doc["changed_count"].get<long long>(), 3);
    EXPECT_FALSE(doc["changed_truncated"].get<bool>());
}

// Both sides changed one file, and both added another one (git's field "AA"):
// each conflicted entry is listed as "UU".
TEST_F(DetailTest, MergeConflictEntriesAreUU) {
    std::string repo = make_repo(root + "/merge");
    write_file(repo + "/both.txt", "base\n");
    git(repo, "add both.txt");
    commit_at(repo, "base", 1700000000);
    git(repo, "checkout -q -b side");
    write_file(repo + "/both.txt", "side\n");
    write_file(repo + "/added.txt", "side\n");
    git(repo, "add -A");
    commit_at(repo, "side", 1700000100);
    git(repo, "checkout -q main");
    write_file(repo + "/both.txt", "main\n");
    write_file(repo + "/added.txt", "main\n");
    git(repo, "add -A");
    commit_at(repo, "main", 1700000200);
    sh("git -C " + shq(repo) + " merge -q side >/dev/null 2>&1; test -f .git/MERGE_HEAD", repo);
    ASSERT_EQ(git_out(repo, "status --porcelain=v2").substr(0, 5), "u AA ");

    Json doc = detail(repo);
    EXPECT_EQ(strings_of(doc["changed"], "code"), (std::vector<std::string>{"UU", "UU"}));
    EXPECT_EQ(strings_of(doc["changed"], "path"),
              (std::vector<std::string>{"added.txt", "both.txt"}));
    EXPECT_EQ(doc["changed_count"].get<long long>(), 2);
    EXPECT_EQ(doc["repo"]["conflicted"].get<long long>(), 2);
}

// The list stops at 500 entries; the count goes on over all of them.
TEST_F(DetailTest, ChangedListStopsAt500AndCountsAll) {
    struct Case {
        int files;
        bool truncated;
    };
    const Case cases[] = {{500, false}, {501, true}, {600, true}};
    std::string repo = make_repo(root + "/many");
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " untracked files");
        for (; made < c.files; made++) write_file(repo + "/f" + std::to_string(made), "");
        Json doc = detail(repo);
        EXPECT_EQ(doc["changed"].size(), c.files > 500 ? 500u : static_cast<size_t>(c.files));
        EXPECT_EQ(doc["changed"][499]["code"].get<std::string>(), "??");
        EXPECT_EQ(doc["changed_count"].get<long long>(), c.files);
        EXPECT_EQ(doc["changed_truncated"].get<bool>(), c.truncated);
    }
}

// A status line longer than any line buffer is one entry, listed whole, and
// the detail's count agrees with the record's.
TEST_F(DetailTest, LongStatusLineIsOneEntry) {
    std::string repo = make_repo(root + "/long-line");
    std::string rel;
    for (int i = 0; i < 6; i++) rel += std::string(200, static_cast<char>('a' + i)) + "/";
    rel += "1 .M N... phantom.txt"; // the rest of a cut line would look like an entry
    write_file(repo + "/" + rel, "1\n");
    git_argv(repo, {"add", "--", rel});
    commit_at(repo, "base", 1700000000);
    write_file(repo + "/" + rel, "2\n");

    Json doc = detail(repo);
    EXPECT_EQ(doc["repo"]["dirty"].get<long long>(), 1);
    EXPECT_EQ(doc["changed_count"].get<long long>(), 1);
    ASSERT_EQ(doc["changed"].size(), 1u);
    EXPECT_EQ(doc["changed"][0]["code"].get<std::string>(), ".M");
    EXPECT_EQ(doc["changed"][0]["path"].get<std::string>(), rel);
}

TEST_F(DetailTest, RepositoryWithoutCommitsHasNoCommits) {
    std::string repo = make_repo(root + "/fresh");
    write_file(repo + "/staged.txt", "s\n");
    git(repo, "add staged.txt");

    Json doc = detail(repo);
    EXPECT_TRUE(doc["commits"].is_array());
    EXPECT_EQ(doc["commits"].size(), 0u);
    EXPECT_TRUE(doc["repo"]["unborn"].get<bool>());
    ASSERT_EQ(doc["changed"].size(), 1u);
    EXPECT_EQ(doc["changed"][0]["code"].get<std::string>(), "A.");
    EXPECT_EQ(doc["changed"][0]["path"].get<std::string>(), "staged.txt");
}

TEST_F(DetailTest, SubjectWithATabKeepsItEscaped) {
    std::string repo = make_repo(root + "/tabs");
    commit_at(repo, "before\tafter", 1700000000);

    CgiResult r = run_cgi(request("action=repo&path=" + url_encode(repo)));
    EXPECT_NE(r.body.find("\"subject\":\"before\\tafter\"}"), std::string::npos) << r.body;
    Json doc = parse_json(r.body);
    ASSERT_EQ(doc["commits"].size(), 1u);
    EXPECT_EQ(doc["commits"][0]["subject"].get<std::string>(), "before\tafter");
}

// Names and subjects hold any byte git keeps in them: a tab in an author's
// name stays in the author, and a long subject is cut in the record (the
// listing's and the detail's alike) at a character's edge, whole in the list.
TEST_F(DetailTest, AuthorsAndSubjectsAreReadWhole) {
    std::string repo = make_repo(root + "/names");
    std::string long_subject;
    for (int i = 0; i < 150; i++) long_subject += "\xc3\xa9";
    const std::string cut = long_subject.substr(0, 298);
    commit_at(repo, long_subject, 1700000000);
    git_argv(repo, {"commit", "-q", "--allow-empty", "-m", "Fix the parser",
                    "--author=Ann\tLee <ann@example.com>"});

    Json doc = detail(repo);
    ASSERT_EQ(doc["commits"].size(), 2u);
    EXPECT_EQ(doc["commits"][0]["author"].get<std::string>(), "Ann\tLee");
    EXPECT_EQ(doc["commits"][0]["subject"].get<std::string>(), "Fix the parser");
    EXPECT_EQ(doc["commits"][1]["subject"].get<std::string>(), long_subject);
    EXPECT_EQ(doc["repo"]["last_commit"]["subject"].get<std::string>(), "Fix the parser");

    git(repo, "reset -q --hard HEAD~1");
    Json listing = parse_json(run_cgi_ok(request("action=repos")).body);
    ASSERT_EQ(listing["count"].get<long long>(), 1);
    EXPECT_EQ(listing["repos"][0]["last_commit"]["subject"].get<std::string>(), cut);
    EXPECT_EQ(detail(repo)["repo"]["last_commit"]["subject"].get<std::string>(), cut);
}

// A setting that makes git log fail, in the repository's config or the
// user's: the detail's record is the listing's, with no commits and a notice
// saying why.
TEST_F(DetailTest, SettingThatBreaksTheLogKeepsTheListingsRecord) {
    std::string repo = make_repo(root + "/settings");
    write_file(repo + "/f", "f\n");
    git(repo, "add f");
    commit_at(repo, "the subject", 1700000000);
    write_file(repo + "/f", "changed\n");
    const std::string home = tmp.sub("home");
    sh("mkdir -p " + shq(home));
    struct Case {
        const char *key, *value, *notice;
    } cases[] = {
        {"log.date", "bogus", "commits not listed: fatal: unknown date format bogus"},
        {"format.pretty", "nosuchformat", "commits not listed: fatal: invalid --pretty format: "},
        {"log.showSignature", "bogus", "commits not listed: fatal: bad boolean config value "},
    };
    for (bool global : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.key) + (global ? " in ~/.gitconfig" : " in the repository"));
            const std::string setting = std::string("[") + std::string(c.key, strchr(c.key, '.')) +
                                        "]\n\t" + (strchr(c.key, '.') + 1) + " = " + c.value + "\n";
            const std::string config = global ? home + "/.gitconfig" : repo + "/.git/config";
            const std::string before = read_file(config);
            write_file(config, before + setting);
            CgiRequest listing = request("action=repos"),
                       one = request("action=repo&path=" + url_encode(repo));
            listing.env.push_back({"HOME", home});
            one.env.push_back({"HOME", home});
            Json l = parse_json(run_cgi_ok(listing).body);
            Json d = detail(one);
            write_file(config, before);
            ASSERT_EQ(l["count"].get<long long>(), 1);
            const Json &want = l["repos"][0], &got = d["repo"];
            EXPECT_EQ(want["error"].get<std::string>(), "");
            for (const char *k : {"branch", "error"})
                EXPECT_EQ(got[k].get<std::string>(), want[k].get<std::string>()) << k;
            for (const char *k : {"dirty", "staged", "stash"})
                EXPECT_EQ(got[k].get<long long>(), want[k].get<long long>()) << k;
            EXPECT_EQ(got["last_commit"]["hash"].get<std::string>(),
                      want["last_commit"]["hash"].get<std::string>());
            EXPECT_EQ(got["last_commit"]["ct"].get<long long>(), 1700000000);
            EXPECT_EQ(got["last_commit"]["subject"].get<std::string>(), "the subject");
            EXPECT_EQ(got["dirty"].get<long long>(), 1);
            EXPECT_EQ(got["notice"].get<std::string>().rfind(c.notice, 0), 0u)
                << got["notice"].get<std::string>();
            EXPECT_EQ(d["commits"].size(), 0u);
            EXPECT_EQ(d["changed_count"].get<long long>(), 1);
        }
    }
}

TEST_F(DetailTest, ListsTheTwentyNewestCommits) {
    std::string repo = make_repo(root + "/long");
    const long long base = 1700000000;
    for (int i = 1; i <= 25; i++) commit_at(repo, "c" + std::to_string(i), base + i * 60);
    std::string head = git_out(repo, "rev-parse HEAD");
    head.pop_back();

    Json doc = detail(repo);
    const Json &commits = doc["commits"];
    ASSERT_EQ(commits.size(), 20u);
    EXPECT_EQ(commits[0]["hash"].get<std::string>(), head);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(commits[(size_t)i]["subject"].get<std::string>(), "c" + std::to_string(25 - i));
        EXPECT_EQ(commits[(size_t)i]["ct"].get<long long>(), base + (25 - i) * 60);
    }
}

TEST_F(DetailTest, RemoteLosesUserAndPassword) {
    std::string repo = make_repo(root + "/remote");
    commit_at(repo, "one", 1700000000);
    git(repo, "remote add origin https://user:s3cret-token@git.example.com/team/x.git");

    CgiResult r = run_cgi(request("action=repo&path=" + url_encode(repo)));
    Json doc = parse_json(r.body);
    EXPECT_EQ(doc["repo"]["remote"].get<std::string>(), "https://git.example.com/team/x.git");
    EXPECT_EQ(r.out.find("s3cret-token"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("user:"), std::string::npos) << r.out;
}

// The client may write the path in any form that resolves to the folder: the
// answer's "path" and "root" are the listing's (the admitting root resolved,
// then the names below it; no final separator).
TEST_F(DetailTest, PathIsResolvedAndRootIsTheAdmittingRoot) {
    struct Case {
        const char *name;
        std::vector<std::string> roots; // '@' stands for the temporary folder
        std::string request;
        std::string cwd;
        std::string path;
        std::string root;
    };
    const std::vector<Case> cases = {
        {"as written", {"@/code"}, "@/code/repo", "", "@/code/repo", "@/code"},
        {"doubled slashes", {"@/code"}, "@//code//repo", "", "@/code/repo", "@/code"},
        {"dot component", {"@/code"}, "@/./code/./repo", "", "@/code/repo", "@/code"},
        {"trailing slash", {"@/code"}, "@/code/repo/", "", "@/code/repo", "@/code"},
        {"relative", {"@/code"}, "code/repo", "@", "@/code/repo", "@/code"},
        {"root in another form", {"@//code/./"}, "@/code/repo", "", "@/code/repo", "@/code/"},
        {"root with a parent", {"@/code/.."}, "@/code/repo", "", "@/code/repo", "@"},
        {"second root",
         {"@/code", "@/codebases"},
         "@/codebases/p",
         "",
         "@/codebases/p",
         "@/codebases"},
    };
    make_repo(root + "/repo");
    make_repo(tmp.sub("codebases/p"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string roots;
        for (const std::string &r : c.roots)
            roots += (roots.empty() ? "" : ":") + at(r, tmp.path());
        CgiRequest req = request("action=repo&path=" + url_encode(at(c.request, tmp.path())));
        req.env = {{"QUARLO_ROOTS", roots}, {"QUARLO_ONLY_ROOTS", "1"}};
        req.cwd = at(c.cwd, tmp.path());
        Json doc = detail(req);
        EXPECT_EQ(doc["repo"]["path"].get<std::string>(), at(c.path, tmp.path()));
        EXPECT_EQ(doc["repo"]["root"].get<std::string>(), at(c.root, tmp.path()));
    }
}

// A name that holds two dots is a name: listed and opened like any other.
TEST_F(DetailTest, NameWithTwoDotsOpens) {
    std::string repo = make_repo(root + "/name..dots");
    commit_at(repo, "dotted", 1700000000);
    Json doc = detail(repo);
    EXPECT_EQ(doc["repo"]["path"].get<std::string>(), repo);
    EXPECT_EQ(doc["repo"]["name"].get<std::string>(), "name..dots");
    EXPECT_EQ(doc["repo"]["error"].get<std::string>(), "");
    ASSERT_EQ(doc["commits"].size(), 1u);
    EXPECT_EQ(doc["commits"][0]["subject"].get<std::string>(), "dotted");

    CgiRequest req = request("action=repos");
    CgiResult r = run_cgi(req);
    Json listing = parse_json(r.body);
    ASSERT_EQ(listing["count"].get<long long>(), 1) << r.body;
    EXPECT_EQ(listing["repos"][0]["path"].get<std::string>(), repo);
}

// Every refused form gets the fixed 403 answer from both actions that take a
// path, and no git command runs: a recording `git` first on PATH proves it.
TEST_F(DetailTest, AllowlistRefusesWithoutRunningGit) {
    const std::string log = tmp.sub("git-calls.log");
    const std::string bin = tmp.sub("bin");
    std::string real_git = sh("command -v git");
    real_git.pop_back();
    write_file(bin + "/git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + shq(log) + "\nexec " +
                                 shq(real_git) + " \"$@\"\n");
    sh("chmod +x " + shq(bin + "/git"));

    make_repo(root + "/repo");
    make_repo(tmp.sub("code\\evil"));
    make_repo(tmp.sub("outside/repo"));
    make_repo(tmp.sub("codebases/p"));
    make_repo(tmp.sub("CODE/repo"));
    sh("mkdir -p " + shq(root + "/plain"));
    // Folders of 200-byte names: a relative request from `deep` stays below
    // 1023 bytes while its full path outgrows the buffers.
    const std::string seg(200, 'd');
    const std::string deep = root + "/" + seg + "/" + seg + "/" + seg;
    const std::string long_probe = seg + "/" + seg + "/" + seg + "/repo";           // ~1250 bytes
    const std::string too_long = seg + "/" + seg + "/" + seg + "/" + seg + "/repo"; // ~1450 bytes
    make_repo(deep + "/" + long_probe);
    make_repo(deep + "/" + too_long);
    ASSERT_GT((deep + "/" + too_long).size(), 1399u);
    ASSERT_GT((deep + "/" + long_probe + "/.git").size(), 1199u);

    struct Case {
        const char *name;
        bool has_path;    // false: no path parameter at all
        std::string path; // raw query value; '@' stands for the temporary folder
        std::string cwd;
    };
    const std::vector<Case> cases = {
        {"missing path", false, "", ""},
        {"empty path", true, "", ""},
        {"parent component", true, "@/code/plain/../repo", ""},
        {"a '..' component at the end", true, "@/code/repo/..", ""},
        {"a sibling whose name goes on with a backslash", true, "@/code%5Cevil", ""},
        {"encoded parent component", true, "@/code/plain/%2e%2e/repo", ""},
        {"outside every root", true, "@/outside/repo", ""},
        {"no .git", true, "@/code/plain", ""},
        {"prefix without a boundary", true, "@/codebases/p", ""},
        {"other letter case", true, "@/CODE/repo", ""},
        {"zero byte cuts the path", true, "@/code/rep%00o", ""},
        {"zero byte first", true, "%00@/code/repo", ""},
        {"full path too long", true, too_long, deep},
        {"probe path too long", true, long_probe, deep},
    };

    auto run_both = [&](const std::string &param, const std::string &cwd) {
        std::vector<CgiResult> results;
        for (bool fetch : {false, true}) {
            CgiRequest req = request((fetch ? "action=fetch" : "action=repo") + param);
            if (fetch) {
                req.method = "POST";
                req.env.emplace_back("QUARLO_ALLOW_FETCH", "1");
            }
            req.path_prefix = bin;
            req.cwd = cwd;
            results.push_back(run_cgi(req));
        }
        return results;
    };

    // The recorder sees the git runs of an accepted path.
    for (const CgiResult &r : run_both("&path=" + url_encode(root + "/repo"), "")) {
        EXPECT_EQ(r.head, kJsonHead);
        EXPECT_NE(read_file(log).find("status --porcelain=v2"), std::string::npos);
    }
    EXPECT_NE(read_file(log).find("fetch --prune"), std::string::npos);
    sh(": > " + shq(log));

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string param = c.has_path ? "&path=" + at(c.path, tmp.path()) : "";
        for (const CgiResult &r : run_both(param, at(c.cwd, tmp.path()))) {
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_EQ(r.out, kRefused);
        }
        EXPECT_EQ(read_file(log), "");
        sh(": > " + shq(log));
    }
}

} // namespace
