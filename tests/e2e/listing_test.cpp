// The listing run as CGI against one tree of real repositories: discovery
// limits, every status field, summary counts, root entries, order, and the
// requests that all lead to the same listing.
#include "harness.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <regex>
#include <set>

namespace {

const long long T = 1700000000; // commit times below are T + offset

std::string utc(long long t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    gmtime_r(&tt, &tmv);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tmv);
    return text;
}

void commit_file(const std::string &dir, const std::string &file, const std::string &content,
                 const std::string &msg, long long when) {
    write_file(dir + "/" + file, content);
    git(dir, "add -A");
    commit_at(dir, msg, when);
}

void init_repo(const std::string &dir) {
    sh("git init -q " + shq(dir));
}

// What one repository of the tree must look like in the listing.
struct Expect {
    std::string rel; // path below the first root
    std::string branch;
    std::string upstream;
    int ahead, behind, dirty, untracked, staged, conflicted, stash;
    bool detached, no_upstream, unborn;
    long long ct; // 0: no commit
    std::string subject;
};

// clang-format off
const Expect kRepos[] = {
    // rel               branch      upstream       ah be di un st co sh  det    no_up  unborn  ct        subject
    {"conflict",         "main",     "",            0, 0, 2, 1, 0, 1, 0, false, true,  false, T + 22,  "ours"},
    {"changes",          "main",     "",            0, 0, 4, 1, 2, 0, 0, false, true,  false, T + 10,  "three files"},
    {"clean",            "main",     "origin/main", 0, 0, 0, 0, 0, 0, 0, false, false, false, T + 900, "clean one"},
    {"aheadbehind",      "main",     "origin/main", 2, 1, 0, 0, 0, 0, 0, false, false, false, T + 800, "local two"},
    {"credential",       "main",     "origin/main", 0, 0, 0, 0, 0, 0, 0, false, false, false, T + 700, "with credential"},
    {"stashed",          "main",     "",            0, 0, 0, 0, 0, 0, 2, false, true,  false, T + 600, "to stash"},
    {"stashone",         "main",     "",            0, 0, 0, 0, 0, 0, 1, false, true,  false, T + 500, "one stash"},
    {"detachedhead",     "detached", "",            0, 0, 0, 0, 0, 0, 0, true,  false, false, T + 400, "first"},
    {"gitfile",          "main",     "",            0, 0, 0, 0, 0, 0, 0, false, true,  false, T + 350, "behind a .git file"},
    {"outer",            "main",     "",            0, 0, 0, 0, 0, 0, 0, false, true,  false, T + 300, "outer"},
    {"sub/twice",        "main",     "",            0, 0, 0, 0, 0, 0, 0, false, true,  false, T + 250, "twice"},
    {"branchdetached",   "detached", "",            0, 0, 0, 0, 0, 0, 0, false, false, false, T + 200, "named detached"},
    {"noupstream",       "main",     "",            0, 0, 0, 0, 0, 0, 0, false, true,  false, T + 200, "no upstream"},
    {"Node_Modules/NM",  "main",     "",            0, 0, 0, 0, 0, 0, 0, false, true,  true,  0,       ""},
    {"d1/d2/d3/deep4",   "main",     "",            0, 0, 0, 0, 0, 0, 0, false, true,  true,  0,       ""},
    {"unborn",           "main",     "",            0, 0, 0, 0, 0, 0, 0, false, true,  true,  0,       ""},
};
// clang-format on

class Listing : public ::testing::Test {
  protected:
    static TempDir *base_;
    static std::string root_; // first root: every repository below it
    static std::string sub_;  // second root, nested in the first

    static void SetUpTestSuite() {
        base_ = new TempDir;
        root_ = base_->sub("root");
        sub_ = root_ + "/sub";
        const std::string remotes = base_->sub("remotes");
        sh("mkdir -p " + shq(root_) + " " + shq(remotes));
        const std::string &A = root_;

        // In step with its upstream.
        sh("git init -q --bare " + shq(remotes + "/clean.git"));
        sh("git clone -q " + shq(remotes + "/clean.git") + " " + shq(A + "/clean") +
           " 2>/dev/null");
        commit_file(A + "/clean", "f", "1", "clean one", T + 900);
        git(A + "/clean", "push -q -u origin main");

        // Two local commits the remote lacks, one remote commit the branch lacks.
        sh("git init -q --bare " + shq(remotes + "/ab.git"));
        sh("git clone -q " + shq(remotes + "/ab.git") + " " + shq(A + "/aheadbehind") +
           " 2>/dev/null");
        commit_file(A + "/aheadbehind", "f", "base", "base", T);
        git(A + "/aheadbehind", "push -q -u origin main");
        sh("git clone -q " + shq(remotes + "/ab.git") + " " + shq(base_->sub("other")));
        commit_file(base_->sub("other"), "g", "remote", "remote one", T + 50);
        git(base_->sub("other"), "push -q origin main");
        commit_file(A + "/aheadbehind", "f", "l1", "local one", T + 700);
        commit_file(A + "/aheadbehind", "f", "l2", "local two", T + 800);
        git(A + "/aheadbehind", "fetch -q");

        init_repo(A + "/noupstream");
        commit_file(A + "/noupstream", "f", "1", "no upstream", T + 200);

        init_repo(A + "/detachedhead");
        commit_file(A + "/detachedhead", "f", "1", "first", T + 400);
        commit_file(A + "/detachedhead", "f", "2", "second", T + 1000);
        git(A + "/detachedhead", "checkout -q HEAD~1");

        init_repo(A + "/unborn");

        init_repo(A + "/branchdetached");
        git(A + "/branchdetached", "checkout -q -b detached");
        commit_file(A + "/branchdetached", "f", "1", "named detached", T + 200);

        // Staged change, work-tree-only change, staged rename, untracked file.
        const std::string ch = A + "/changes";
        init_repo(ch);
        write_file(ch + "/a", "a\n");
        write_file(ch + "/b", "b\n");
        write_file(ch + "/c", "c is long enough to be seen as renamed\n");
        git(ch, "add -A");
        commit_at(ch, "three files", T + 10);
        write_file(ch + "/a", "a changed\n");
        git(ch, "add a");
        write_file(ch + "/b", "b changed\n");
        git(ch, "mv c d");
        write_file(ch + "/e", "new\n");

        // One unmerged entry and one untracked file.
        const std::string co = A + "/conflict";
        init_repo(co);
        commit_file(co, "f", "base\n", "base", T + 20);
        git(co, "checkout -q -b other");
        commit_file(co, "f", "theirs\n", "theirs", T + 21);
        git(co, "checkout -q main");
        commit_file(co, "f", "ours\n", "ours", T + 22);
        run_process({"git", "-C", co, "merge", "-q", "other"}, "",
                    git_env()); // fails: the conflict
        write_file(co + "/u", "untracked\n");

        init_repo(A + "/stashed");
        commit_file(A + "/stashed", "s", "0", "to stash", T + 600);
        write_file(A + "/stashed/s", "1");
        git(A + "/stashed", "stash push -q");
        write_file(A + "/stashed/s", "2");
        git(A + "/stashed", "stash push -q");

        init_repo(A + "/stashone");
        commit_file(A + "/stashone", "s", "0", "one stash", T + 500);
        write_file(A + "/stashone/s", "1");
        git(A + "/stashone", "stash push -q");

        // The remote's URL carries a user name and a password.
        const std::string cr = A + "/credential";
        init_repo(cr);
        commit_file(cr, "f", "1", "with credential", T + 700);
        git(cr, "remote add origin https://user:s3cr3t-token@example.com/x.git");
        git(cr, "update-ref refs/remotes/origin/main HEAD");
        git(cr, "branch -q -u origin/main");

        // Discovery depth and skipped folder names.
        init_repo(A + "/d1/d2/d3/deep4");
        init_repo(A + "/d1/d2/d3/d4/deep5");
        init_repo(A + "/node_modules/nm");
        init_repo(A + "/__pycache__/pc");
        init_repo(A + "/.hidden/hid");
        init_repo(A + "/Node_Modules/NM");

        // A repository inside another one's work tree (kept out of its status).
        init_repo(A + "/outer");
        write_file(A + "/outer/.git/info/exclude", "/inner/\n");
        commit_file(A + "/outer", "f", "1", "outer", T + 300);
        init_repo(A + "/outer/inner");
        commit_file(A + "/outer/inner", "f", "1", "inner", T + 301);

        // ".git" is a file pointing at the repository elsewhere.
        sh("mkdir -p " + shq(base_->sub("store")));
        sh("git init -q --separate-git-dir=" + shq(base_->sub("store/gitfile.git")) + " " +
           shq(A + "/gitfile"));
        commit_file(A + "/gitfile", "f", "1", "behind a .git file", T + 350);

        init_repo(sub_ + "/twice");
        commit_file(sub_ + "/twice", "f", "1", "twice", T + 250);

        write_file(A + "/afile.txt", "not a folder\n");
    }

    static void TearDownTestSuite() {
        delete base_;
        base_ = nullptr;
    }

    static std::string roots_env() {
        return root_ + ":" + sub_ + ":" + root_ + "/missing:" + root_ + "/afile.txt";
    }

    static CgiRequest request(const std::string &query, const std::string &method = "GET") {
        CgiRequest req;
        req.query = query;
        req.method = method;
        req.env = {{"QUARLO_ONLY_ROOTS", "1"}, {"QUARLO_ROOTS", roots_env()}};
        return req;
    }

    // Runs the request and checks the head and the document's framing.
    static Json listing(const CgiRequest &req, std::string *body = nullptr) {
        CgiResult r = run_cgi_ok(req);
        EXPECT_EQ(r.out.substr(0, json_head(0).size()), json_head(0));
        EXPECT_EQ(r.body.size() > 1 ? r.body.substr(r.body.size() - 2) : r.body, "}\n");
        std::string err;
        Json j = parse_json(r.body, &err);
        EXPECT_EQ(err, "") << r.body;
        if (body) *body = r.body;
        return j;
    }
};

TempDir *Listing::base_ = nullptr;
std::string Listing::root_;
std::string Listing::sub_;

TEST_F(Listing, DocumentShapeSummaryAndRoots) {
    long long before = time(nullptr);
    Json j = listing(request("action=repos"));
    long long after = time(nullptr);

    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"ok", "action", "count", "table_capped",
                                                    "summary", "checked_at", "roots", "repos"}));
    EXPECT_TRUE(j["ok"].is_boolean() && j["ok"].get<bool>());
    EXPECT_EQ(j["action"].get<std::string>(), "repos");
    EXPECT_EQ(j["count"].get<long long>(), 16);
    EXPECT_TRUE(j["table_capped"].is_boolean());
    EXPECT_FALSE(j["table_capped"].get<bool>());

    const Json &s = j["summary"];
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"dirty", "ahead", "behind", "stashes",
                                                    "detached", "errors", "gone", "in_progress",
                                                    "unpushed", "no_remote", "needs_you"}));
    EXPECT_EQ(s["dirty"].get<long long>(), 2);
    EXPECT_EQ(s["ahead"].get<long long>(), 1);
    EXPECT_EQ(s["behind"].get<long long>(), 1);
    EXPECT_EQ(s["stashes"].get<long long>(), 3) << "a total of stash entries, not of repositories";
    EXPECT_EQ(s["detached"].get<long long>(), 1) << "the branch named \"detached\" is not detached";
    EXPECT_EQ(s["errors"].get<long long>(), 0);
    EXPECT_EQ(s["gone"].get<long long>(), 0);
    EXPECT_EQ(s["in_progress"].get<long long>(), 1) << "the merge left with a conflict";
    EXPECT_EQ(s["needs_you"].get<long long>(), 1) << "the merge left with a conflict, alone";

    // The time of composing, in UTC.
    const std::string at = j["checked_at"].get<std::string>();
    ASSERT_TRUE(
        std::regex_match(at, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
        << at;
    EXPECT_GE(at, utc(before));
    EXPECT_LE(at, utc(after));

    // One entry per root in the order given; a file counts as existing. A
    // repository below two nested roots is listed once, under the first.
    // Below the first root, d1/d2/d3/d4 (at the depth limit) holds a folder
    // that is not searched.
    struct RootRow {
        std::string root;
        bool exists;
        long long count;
        bool depth_limited;
    } rows[] = {{root_, true, 16, true},
                {sub_, true, 0, false},
                {root_ + "/missing", false, 0, false},
                {root_ + "/afile.txt", true, 0, false}};
    const Json &roots = j["roots"];
    ASSERT_EQ(roots.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].root);
        EXPECT_EQ(keys_of(roots[i]), (std::vector<std::string>{"root", "exists", "count",
                                                               "truncated", "depth_limited"}));
        EXPECT_EQ(roots[i]["root"].get<std::string>(), rows[i].root);
        EXPECT_TRUE(roots[i]["exists"].is_boolean());
        EXPECT_EQ(roots[i]["exists"].get<bool>(), rows[i].exists);
        EXPECT_EQ(roots[i]["count"].get<long long>(), rows[i].count);
        EXPECT_TRUE(roots[i]["truncated"].is_boolean());
        EXPECT_FALSE(roots[i]["truncated"].get<bool>());
        EXPECT_TRUE(roots[i]["depth_limited"].is_boolean());
        EXPECT_EQ(roots[i]["depth_limited"].get<bool>(), rows[i].depth_limited);
    }
}

TEST_F(Listing, EveryRepositoryInOrderWithItsStatus) {
    std::string body;
    Json j = listing(request("action=repos"), &body);
    const Json &repos = j["repos"];
    const size_t n = sizeof kRepos / sizeof kRepos[0];
    ASSERT_EQ(repos.size(), n) << body;

    const std::vector<std::string> commit_keys{"hash", "short", "ct", "at", "subject"};

    for (size_t i = 0; i < n; ++i) {
        const Expect &e = kRepos[i];
        const Json &r = repos[i];
        SCOPED_TRACE("position " + std::to_string(i) + ": " + e.rel);
        EXPECT_EQ(keys_of(r), repo_record_keys());
        EXPECT_EQ(r["path"].get<std::string>(), root_ + "/" + e.rel);
        EXPECT_EQ(r["name"].get<std::string>(), e.rel.substr(e.rel.rfind('/') + 1));
        EXPECT_EQ(r["root"].get<std::string>(), root_)
            << "listed once, under the first root that reaches it";
        EXPECT_EQ(r["path_param"].get<std::string>(), url_encode(root_ + "/" + e.rel));
        EXPECT_EQ(r["error"].get<std::string>(), "");
        EXPECT_EQ(r["branch"].get<std::string>(), e.branch);
        EXPECT_EQ(r["upstream"].get<std::string>(), e.upstream);
        EXPECT_EQ(r["remote"].get<std::string>(), "") << "the listing never carries the remote URL";
        EXPECT_EQ(r["ahead"].get<long long>(), e.ahead);
        EXPECT_EQ(r["behind"].get<long long>(), e.behind);
        EXPECT_EQ(r["dirty"].get<long long>(), e.dirty);
        EXPECT_EQ(r["untracked"].get<long long>(), e.untracked);
        EXPECT_EQ(r["staged"].get<long long>(), e.staged);
        EXPECT_EQ(r["conflicted"].get<long long>(), e.conflicted);
        EXPECT_EQ(r["stash"].get<long long>(), e.stash);
        for (const char *flag : {"detached", "no_upstream", "unborn"})
            EXPECT_TRUE(r[flag].is_boolean()) << flag;
        EXPECT_EQ(r["detached"].get<bool>(), e.detached);
        EXPECT_EQ(r["no_upstream"].get<bool>(), e.no_upstream);
        EXPECT_EQ(r["unborn"].get<bool>(), e.unborn);
        EXPECT_TRUE(r["upstream_gone"].is_boolean());
        EXPECT_FALSE(r["upstream_gone"].get<bool>());
        EXPECT_EQ(r["operation"].get<std::string>(), e.rel == "conflict" ? "merge" : "");
        EXPECT_EQ(r["operation_branch"].get<std::string>(), "");

        const Json &c = r["last_commit"];
        EXPECT_EQ(keys_of(c), commit_keys);
        std::string hash = e.ct ? trimmed(git_out(root_ + "/" + e.rel, "rev-parse HEAD")) : "";
        EXPECT_EQ(c["hash"].get<std::string>(), hash);
        EXPECT_EQ(c["short"].get<std::string>(), hash.substr(0, 11));
        EXPECT_TRUE(c["ct"].is_number());
        EXPECT_EQ(c["ct"].get<long long>(), e.ct);
        EXPECT_EQ(c["at"].get<std::string>(), utc(e.ct));
        EXPECT_EQ(c["subject"].get<std::string>(), e.subject);
    }

    // Not found: too deep, in skipped folders, nested in a working copy.
    for (const char *absent : {"/deep5", "/nm\"", "/pc\"", "/hid\"", "/inner\""})
        EXPECT_EQ(body.find(absent), std::string::npos) << absent;
    EXPECT_EQ(body.find("s3cr3t"), std::string::npos) << "a password in a remote URL leaks";
}

// Every request that the front sends to the listing gives the same document.
TEST_F(Listing, SameDocumentForEveryListingRequest) {
    auto without_time = [](std::string body) {
        return std::regex_replace(body, std::regex("\"checked_at\":\"[^\"]*\""),
                                  "\"checked_at\":\"\"");
    };
    std::string reference;
    listing(request("action=repos"), &reference);
    reference = without_time(reference);

    struct Row {
        const char *query;
        const char *method;
        bool no_query;
    } rows[] = {
        {"action=all", "GET", false},
        {"action=", "GET", false},
        {"format=json", "GET", false},
        {"x=1&action=repos&action=repo", "GET", false},
        {"", "POST", false},
        {"", "POST", true},
        {"node=alpha&id=7", "POST", false},
        {"action=repos", "POST", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.query);
        CgiRequest req = request(row.query, row.method);
        req.no_query = row.no_query;
        std::string body;
        Json j = listing(req, &body);
        EXPECT_EQ(j["action"].get<std::string>(), "repos");
        EXPECT_EQ(without_time(body), reference);
    }
}

// Queries run in parallel give the same document as one after another.
TEST_F(Listing, SameDocumentWithAnyNumberOfJobs) {
    auto without_time = [](std::string body) {
        return std::regex_replace(body, std::regex("\"checked_at\":\"[^\"]*\""),
                                  "\"checked_at\":\"\"");
    };
    CgiRequest one = request("action=repos");
    one.env.push_back({"QUARLO_JOBS", "1"});
    std::string reference;
    listing(one, &reference);
    reference = without_time(reference);

    // Values that are not a positive whole number count as unset.
    for (const char *jobs : {"2", "3", "8", "64", "", "0", "-2", "two", "2x", " 2"}) {
        SCOPED_TRACE(std::string("QUARLO_JOBS=") + jobs);
        CgiRequest req = request("action=repos");
        req.env.push_back({"QUARLO_JOBS", jobs});
        std::string body;
        listing(req, &body);
        EXPECT_EQ(without_time(body), reference);
    }
}

// Root lists from the environment and what the listing makes of them.
TEST_F(Listing, RootForms) {
    const std::string A = root_;
    struct Row {
        std::string what;
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> roots; // "root" texts in order
        std::vector<std::string> paths; // repository paths, sorted
        std::vector<std::string> names; // their names, same order
    } rows[] = {
        {"no roots at all", {{"QUARLO_ONLY_ROOTS", "1"}}, {}, {}, {}},
        {"home first, then the listed roots",
         {{"HOME", sub_}, {"QUARLO_ROOTS", A + "/missing"}},
         {sub_, A + "/missing"},
         {sub_ + "/twice"},
         {"twice"}},
        {"only roots \"0\" means off",
         {{"HOME", sub_}, {"QUARLO_ONLY_ROOTS", "0"}},
         {sub_},
         {sub_ + "/twice"},
         {"twice"}},
        {"a root that is a working copy is one repository",
         {{"QUARLO_ONLY_ROOTS", "1"}, {"QUARLO_ROOTS", A + "/outer"}},
         {A + "/outer"},
         {A + "/outer"},
         {"outer"}},
        {"a working copy given with a final separator is named without it",
         {{"QUARLO_ONLY_ROOTS", "1"}, {"QUARLO_ROOTS", A + "/outer/"}},
         {A + "/outer/"},
         {A + "/outer"},
         {"outer"}},
        {"a root with a final separator joins its folders with none more",
         {{"QUARLO_ONLY_ROOTS", "1"}, {"QUARLO_ROOTS", sub_ + "/"}},
         {sub_ + "/"},
         {sub_ + "/twice"},
         {"twice"}},
        {"one folder spelt three ways is one root",
         {{"QUARLO_ONLY_ROOTS", "1"}, {"QUARLO_ROOTS", sub_ + ":" + sub_ + "/:" + sub_ + "/./"}},
         {sub_},
         {sub_ + "/twice"},
         {"twice"}},
        {"items trimmed, empty items and duplicates dropped",
         {{"QUARLO_ONLY_ROOTS", "1"},
          {"QUARLO_ROOTS", " " + sub_ + " ; ;" + sub_ + ":\t" + A + "/clean\t;"}},
         {sub_, A + "/clean"},
         {A + "/clean", sub_ + "/twice"},
         {"clean", "twice"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        CgiRequest req;
        req.query = "action=repos";
        req.env = row.env;
        Json j = listing(req);
        std::vector<std::string> roots, paths, names;
        for (size_t i = 0; i < j["roots"].size(); ++i)
            roots.push_back(j["roots"][i]["root"].get<std::string>());
        std::map<std::string, std::string> by_path;
        for (size_t i = 0; i < j["repos"].size(); ++i)
            by_path[j["repos"][i]["path"].get<std::string>()] =
                j["repos"][i]["name"].get<std::string>();
        for (const auto &p : by_path) {
            paths.push_back(p.first);
            names.push_back(p.second);
        }
        EXPECT_EQ(roots, row.roots);
        EXPECT_EQ(paths, row.paths);
        EXPECT_EQ(names, row.names);
        EXPECT_EQ(j["count"].get<long long>(), static_cast<long long>(row.paths.size()));
    }
}

// A relative root is searched from the program's working folder, and named
// by its full path, as are a root written with "." or ".." and the paths
// below it.
TEST_F(Listing, RelativeRootFromTheWorkingFolder) {
    for (const char *given : {"sub", "./sub", "sub/", "sub/../sub", "other/..//sub/."}) {
        SCOPED_TRACE(given);
        CgiRequest req;
        req.query = "action=repos";
        req.cwd = root_;
        req.env = {{"QUARLO_ONLY_ROOTS", "1"}, {"QUARLO_ROOTS", given}};
        Json j = listing(req);
        ASSERT_EQ(j["count"].get<long long>(), 1);
        const bool final_sep = std::string(given).back() == '/';
        EXPECT_EQ(j["roots"][0]["root"].get<std::string>(), sub_ + (final_sep ? "/" : ""));
        EXPECT_EQ(j["repos"][0]["path"].get<std::string>(), sub_ + "/twice");
        EXPECT_EQ(j["repos"][0]["root"].get<std::string>(),
                  j["roots"][0]["root"].get<std::string>());
        EXPECT_EQ(j["repos"][0]["last_commit"]["subject"].get<std::string>(), "twice");
    }
}

// A link to a folder is entered like a folder, but a link back to a folder
// that encloses it is not (the same repositories again, deeper each time),
// and a folder reached twice is listed once; a dangling link and a link to a
// file are not entered. A root that is a dangling link exists.
TEST_F(Listing, SymbolicLinks) {
    TempDir t;
    const std::string root = t.sub("root");
    sh("git init -q " + shq(root + "/r"));
    sh("ln -s " + shq(root) + " " + shq(root + "/loop"));
    // Links to the repository itself, from beside it and from deeper down:
    // the path without a link names it.
    sh("mkdir -p " + shq(root + "/a/b") + " && ln -s " + shq(root + "/r") + " " +
       shq(root + "/alias") + " && ln -s ../../r " + shq(root + "/a/b/again"));
    // A link that leads out of the root is followed.
    sh("git init -q " + shq(t.sub("outside/o")));
    sh("ln -s " + shq(t.sub("outside")) + " " + shq(root + "/out"));
    sh("ln -s " + shq(t.sub("nowhere")) + " " + shq(root + "/dangling"));
    write_file(t.sub("file"), "x");
    sh("ln -s " + shq(t.sub("file")) + " " + shq(root + "/to-file"));
    sh("ln -s " + shq(t.sub("nowhere")) + " " + shq(t.sub("dangling-root")));

    CgiRequest req;
    req.query = "action=repos";
    req.env = {{"QUARLO_ONLY_ROOTS", "1"}, {"QUARLO_ROOTS", root + ":" + t.sub("dangling-root")}};
    Json j = listing(req);
    std::set<std::string> paths;
    for (size_t i = 0; i < j["repos"].size(); ++i)
        paths.insert(j["repos"][i]["path"].get<std::string>());
    EXPECT_EQ(paths, (std::set<std::string>{root + "/r", root + "/out/o"}));
    EXPECT_EQ(j["count"].get<long long>(), 2);
    ASSERT_EQ(j["roots"].size(), 2u);
    EXPECT_EQ(j["roots"][0]["count"].get<long long>(), 2);
    EXPECT_FALSE(j["roots"][0]["truncated"].get<bool>());
    EXPECT_TRUE(j["roots"][1]["exists"].get<bool>());
    EXPECT_EQ(j["roots"][1]["count"].get<long long>(), 0);
}

TEST_F(Listing, NinthAndLaterRootsDropped) {
    std::string list;
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        std::string r = root_ + "/missing" + std::to_string(i);
        list += (i ? ";" : "") + r;
        if (i < 8) expected.push_back(r);
    }
    CgiRequest req;
    req.query = "action=repos";
    req.env = {{"QUARLO_ONLY_ROOTS", "1"}, {"QUARLO_ROOTS", list}};
    Json j = listing(req);
    std::vector<std::string> roots;
    for (size_t i = 0; i < j["roots"].size(); ++i)
        roots.push_back(j["roots"][i]["root"].get<std::string>());
    EXPECT_EQ(roots, expected);
}

} // namespace
