// The status query's parsers, fed with output as git 2.39 writes it for
// `status --porcelain=v2 --branch [--show-stash] --untracked-files=normal`,
// `log -1 --format=%H%x09%ct%x09%s`, `stash list --format=%gd`, `config --get
// remote.origin.url` and `--version`; and the URL redaction.
#include "repo/repo.h"
#include "git/runner/runner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Entry lines captured from real repositories.
#define OID "# branch.oid db5fa31696a093f89e4b811ecfb106ba67c6eec2\n"
#define STAGED                                                                                     \
    "1 M. N... 100644 100644 100644 78981922613b2afb6025042ff6bd878ac1994e85 "                     \
    "7f29165a9411741ba5d1d3ad384336215059e5a1 a.txt\n"
#define WORKTREE                                                                                   \
    "1 .M N... 100644 100644 100644 61780798228d17af2d34fce4cfbdf35556832472 "                     \
    "61780798228d17af2d34fce4cfbdf35556832472 b.txt\n"
#define BOTH                                                                                       \
    "1 MM N... 100644 100644 100644 61780798228d17af2d34fce4cfbdf35556832472 "                     \
    "0e268b0bdd8c9b1c13daafa5199472a4630640d2 c.txt\n"
#define ADDED                                                                                      \
    "1 A. N... 000000 100644 100644 0000000000000000000000000000000000000000 "                     \
    "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 new file.txt\n"
#define RENAMED                                                                                    \
    "2 R. N... 100644 100644 100644 975fbec8256d3e8a3797e7a3611380f27c49f4ac "                     \
    "975fbec8256d3e8a3797e7a3611380f27c49f4ac R100 y2.txt\ty.txt\n"
#define RENAMED_WT                                                                                 \
    "2 .R N... 100644 100644 100644 975fbec8256d3e8a3797e7a3611380f27c49f4ac "                     \
    "975fbec8256d3e8a3797e7a3611380f27c49f4ac R100 z2.txt\tz.txt\n"
#define UNMERGED                                                                                   \
    "u UU N... 100644 100644 100644 100644 df967b96a579e45a18b8251732d16804b2e56a55 "              \
    "28ce6a8b26aa170e1de65536fe8abe1832bd3242 13e7564ea0c889e81bcba6f8e496b2a74cdb32fa f\n"
#define UNTRACKED "? new.txt\n"
#define IGNORED "! x.log\n"

struct StatusCase {
    const char *name;
    std::string text;
    const char *branch;
    const char *upstream;
    int ahead, behind, dirty, untracked, staged, conflicted;
    int detached, no_upstream, unborn;
};

// The -z form of a status text written with line feeds: each line a record
// ended by a zero byte, and a rename's "new<TAB>old" two records.
std::string z(std::string s) {
    for (char &ch : s)
        if (ch == '\n' || ch == '\t') ch = 0;
    return s;
}

void parse_z(Repo *r, const std::string &text, int stash_header = 0) {
    std::string records = z(text);
    parse_status(r, records.c_str(), records.size(), stash_header);
}

std::string crlf(std::string s) {
    for (size_t at = 0; (at = s.find('\n', at)) != std::string::npos; at += 2) s.insert(at, "\r");
    return s;
}

const std::string TRACKING = OID "# branch.head main\n"
                                 "# branch.upstream origin/main\n"
                                 "# branch.ab +2 -1\n";
const std::string MIXED = TRACKING + STAGED WORKTREE RENAMED "? .gitignore\n" UNTRACKED IGNORED;

const StatusCase STATUS_CASES[] = {
    {"ahead and behind, clean", TRACKING, "main", "origin/main", 2, 1, 0, 0, 0, 0, 0, 0, 0},
    {"in step with upstream",
     OID "# branch.head main\n# branch.upstream origin/main\n# branch.ab +0 -0\n", "main",
     "origin/main", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"no upstream", OID "# branch.head feature/x\n", "feature/x", "", 0, 0, 0, 0, 0, 0, 0, 1, 0},
    {"detached", OID "# branch.head (detached)\n" STAGED, "detached", "", 0, 0, 1, 0, 1, 0, 1, 0,
     0},
    {"unborn", "# branch.oid (initial)\n# branch.head main\n" UNTRACKED, "main", "", 0, 0, 1, 1, 0,
     0, 0, 1, 1},
    {"unborn with upstream",
     "# branch.oid (initial)\n# branch.head main\n# branch.upstream origin/main\n", "main",
     "origin/main", 0, 0, 0, 0, 0, 0, 0, 1, 1},
    {"branch named detached", OID "# branch.head detached\n", "detached", "", 0, 0, 0, 0, 0, 0, 0,
     0, 0},
    {"staged only", TRACKING + STAGED, "main", "origin/main", 2, 1, 1, 0, 1, 0, 0, 0, 0},
    {"worktree only", TRACKING + WORKTREE, "main", "origin/main", 2, 1, 1, 0, 0, 0, 0, 0, 0},
    {"staged and worktree", TRACKING + BOTH, "main", "origin/main", 2, 1, 1, 0, 1, 0, 0, 0, 0},
    {"added", TRACKING + ADDED, "main", "origin/main", 2, 1, 1, 0, 1, 0, 0, 0, 0},
    {"rename staged", TRACKING + RENAMED, "main", "origin/main", 2, 1, 1, 0, 1, 0, 0, 0, 0},
    {"rename in worktree only", TRACKING + RENAMED_WT, "main", "origin/main", 2, 1, 1, 0, 1, 0, 0,
     0, 0},
    {"unmerged and untracked", OID "# branch.head main\n" UNMERGED UNTRACKED, "main", "", 0, 0, 2,
     1, 0, 1, 0, 1, 0},
    {"ignored only", TRACKING + IGNORED, "main", "origin/main", 2, 1, 0, 0, 0, 0, 0, 0, 0},
    {"mixed", MIXED, "main", "origin/main", 2, 1, 5, 2, 2, 0, 0, 0, 0},
    {"mixed with CR LF", crlf(MIXED), "main", "origin/main", 2, 1, 5, 2, 2, 0, 0, 0, 0},
    {"detached with CR LF", crlf(OID "# branch.head (detached)\n"), "detached", "", 0, 0, 0, 0, 0,
     0, 1, 0, 0},
    {"no trailing line feed", OID "# branch.head main\n" UNTRACKED "? last.txt", "main", "", 0, 0,
     2, 2, 0, 0, 0, 1, 0},
    {"empty output", "", "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"error text", "fatal: not a git repository (or any of the parent directories): .git\n", "", "",
     0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"ahead only in the counts", OID "# branch.head main\n# branch.upstream o/m\n# branch.ab +3\n",
     "main", "o/m", 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {"unreadable counts", OID "# branch.head main\n# branch.upstream o/m\n# branch.ab x\n", "main",
     "o/m", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"counts out of range",
     OID "# branch.head main\n# branch.upstream o/m\n# branch.ab +99999999999 -1\n", "main", "o/m",
     0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"behind out of range",
     OID "# branch.head main\n# branch.upstream o/m\n# branch.ab +4 -99999999999\n", "main", "o/m",
     4, 0, 0, 0, 0, 0, 0, 0, 0},
    {"blank lines and unknown headers", "\n\n# branch.foo bar\n#\n" OID "# branch.head main\n\n",
     "main", "", 0, 0, 0, 0, 0, 0, 0, 1, 0},
    {"upstream with credentials",
     OID "# branch.head main\n# branch.upstream https://u:tok@host/r.git\n", "main",
     "https://host/r.git", 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

TEST(ParseStatus, Table) {
    for (const StatusCase &c : STATUS_CASES) {
        SCOPED_TRACE(c.name);
        Repo r;
        memset(&r, 0, sizeof r);
        parse_z(&r, c.text);
        EXPECT_STREQ(r.branch, c.branch);
        EXPECT_STREQ(r.upstream, c.upstream);
        EXPECT_EQ(r.ahead, c.ahead);
        EXPECT_EQ(r.behind, c.behind);
        EXPECT_EQ(r.dirty, c.dirty);
        EXPECT_EQ(r.untracked, c.untracked);
        EXPECT_EQ(r.staged, c.staged);
        EXPECT_EQ(r.conflicted, c.conflicted);
        EXPECT_EQ(r.detached, c.detached);
        EXPECT_EQ(r.no_upstream, c.no_upstream);
        EXPECT_EQ(r.unborn, c.unborn);
        EXPECT_EQ(r.last_ct, 0);
        EXPECT_STREQ(r.last_hash, "");
    }
}

// The commit the status names, read in the same pass as the record.
TEST(ParseStatus, HeadOid) {
    const std::string H64(64, 'a');
    struct {
        const char *name;
        std::string text;
        std::string oid;
    } cases[] = {
        {"sha1", OID "# branch.head main\n" WORKTREE, "db5fa31696a093f89e4b811ecfb106ba67c6eec2"},
        {"sha256", "# branch.oid " + H64 + "\n# branch.head main\n", H64},
        {"unborn", "# branch.oid (initial)\n# branch.head main\n", ""},
        {"too long for a name", "# branch.oid " + H64 + "b\n", ""},
        {"trailing blanks", "# branch.oid abc \r\n", "abc"},
        {"none", "# branch.head main\n" WORKTREE, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        memset(&r, 0, sizeof r);
        char oid[HASH_SIZE] = "stale";
        std::string records = z(c.text);
        parse_status(&r, records.c_str(), records.size(), 0, oid);
        EXPECT_EQ(std::string(oid), c.oid);
    }
}

// git names the upstream without "# branch.ab" when the upstream's ref does
// not exist (deleted on the remote, then pruned).
TEST(ParseStatus, UpstreamGone) {
    struct {
        const char *name;
        std::string text;
        int gone;
    } cases[] = {
        {"upstream pruned", OID "# branch.head feature\n# branch.upstream origin/feature\n", 1},
        {"upstream pruned, CR LF", crlf(OID "# branch.head f\n# branch.upstream origin/f\n"), 1},
        {"upstream pruned, changes", OID "# branch.head f\n# branch.upstream o/f\n" UNTRACKED, 1},
        {"live upstream", TRACKING, 0},
        {"live upstream, counts unreadable",
         OID "# branch.head m\n# branch.upstream o/m\n# branch.ab x\n", 0},
        {"counts before the upstream", OID "# branch.ab +0 -0\n# branch.upstream o/m\n", 0},
        {"no upstream", OID "# branch.head feature\n", 0},
        {"detached", OID "# branch.head (detached)\n", 0},
        {"unborn with upstream",
         "# branch.oid (initial)\n# branch.head main\n# branch.upstream origin/main\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        memset(&r, 0, sizeof r);
        parse_z(&r, c.text);
        EXPECT_EQ(r.upstream_gone, c.gone);
    }
}

TEST(ParseStatus, LongLines) {
    // An entry whose path runs past 1199 bytes counts once, also when the
    // rest of its line would look like an entry of its own.
    for (const std::string &tail :
         {std::string(".txt"), std::string("? phantom"), std::string("1 .M N... phantom")}) {
        SCOPED_TRACE(tail);
        std::string path = "deep/" + std::string(1192, 'p') + tail;
        std::string text = TRACKING + "? " + path + "\n" + WORKTREE;
        Repo r;
        memset(&r, 0, sizeof r);
        parse_z(&r, text);
        EXPECT_EQ(r.dirty, 2);
        EXPECT_EQ(r.untracked, 1);
    }
    std::string text;
    Repo r;

    // Long header values are cut to their fields.
    std::string name(300, 'b'), up = "origin/" + std::string(600, 'u');
    text = OID "# branch.head " + name + "\n# branch.upstream " + up + "\n# branch.ab +1 -4\n";
    memset(&r, 0, sizeof r);
    parse_z(&r, text);
    EXPECT_EQ(std::string(r.branch), name.substr(0, 255));
    EXPECT_EQ(std::string(r.upstream), up.substr(0, 511));
    EXPECT_EQ(r.ahead, 1);
    EXPECT_EQ(r.behind, 4);
    EXPECT_EQ(r.no_upstream, 0);
}

// The one reader of porcelain lines that the listing counts and the detail
// lists: each line whole, however long, with its change code and path.
TEST(StatusNextLine, CodesAndPaths) {
    const std::string long_path = "deep/" + std::string(3000, 'p') + "/1 .M N... phantom";
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::pair<std::string, std::string>> want; // code, path
    } cases[] = {
        {"ordinary entries, a path with spaces",
         STAGED ADDED,
         {{"M.", "a.txt"}, {"A.", "new file.txt"}}},
        {"renames: the source path", RENAMED RENAMED_WT, {{"R.", "y.txt"}, {".R", "z.txt"}}},
        {"unmerged", UNMERGED, {{"UU", "f"}}},
        {"untracked and ignored",
         "? build/\n! cache\n?\n",
         {{"??", "build/"}, {"!!", "cache"}, {"??", ""}}},
        {"headers, blank lines and a CR",
         "# branch.head main\r\n\n  \r\n? a\r\n",
         {{"", ""}, {"??", "a\r"}}}, // a name may end in a CR
        {"other lines",
         "fatal: not a repository\n1\n1 M\n",
         {{"--", "fatal: not a repository"}, {"--", ""}, {"M", ""}}},
        {"a line longer than any buffer is one entry",
         "1 .M N... 100644 100644 100644 aa bb " + long_path + "\n? x",
         {{".M", long_path}, {"??", "x"}}},
        {"no line feed at the end", "? last", {{"??", "last"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> got;
        StatusLine l;
        std::string records = z(c.text);
        const char *end = records.c_str() + records.size();
        for (const char *p = records.c_str(); status_next_line(&p, end, &l);)
            got.push_back({l.code, std::string(l.path, l.path_len)});
        EXPECT_EQ(got, c.want);
    }
}

// Records as git writes them with -z: every name exactly as it is on disk,
// blanks, tabs and line feeds included; a rename listed under its source.
TEST(StatusNextLine, NamesAsOnDisk) {
    using namespace std::string_literals;
    const std::string head = "1 .M N... 100644 100644 100644 aa bb "s;
    const std::string ren = "2 R. N... 100644 100644 100644 aa aa R100 "s;
    const std::string records = "# branch.head main\0"s + "? trail \0"s + "?  lead\0"s + head +
                                "tab\there\0"s + head + "new\nline\0"s + ren +
                                "to \0from\nold \0"s + "? last\0"s;
    std::vector<std::pair<std::string, std::string>> want = {{"", ""},
                                                             {"??", "trail "},
                                                             {"??", " lead"},
                                                             {".M", "tab\there"},
                                                             {".M", "new\nline"},
                                                             {"R.", "from\nold "},
                                                             {"??", "last"}};
    std::vector<std::pair<std::string, std::string>> got;
    StatusLine l;
    const char *end = records.c_str() + records.size();
    for (const char *p = records.c_str(); status_next_line(&p, end, &l);)
        got.push_back({l.code, std::string(l.path, l.path_len)});
    EXPECT_EQ(got, want);
    Repo r;
    memset(&r, 0, sizeof r);
    parse_status(&r, records.c_str(), records.size());
    EXPECT_EQ(r.dirty, 6);
    EXPECT_EQ(r.untracked, 3);
    EXPECT_EQ(r.staged, 1);
}

TEST(ParseStatus, CountersAddToTheRecord) {
    Repo r;
    memset(&r, 0, sizeof r);
    r.dirty = 10;
    r.staged = 1;
    parse_z(&r, OID "# branch.head main\n" STAGED UNTRACKED);
    EXPECT_EQ(r.dirty, 12);
    EXPECT_EQ(r.staged, 2);
    EXPECT_EQ(r.untracked, 1);
}

// The "# stash N" header counts only when the status was asked for it.
TEST(ParseStatus, StashHeader) {
    struct {
        const char *text;
        int asked, before, stash;
    } cases[] = {
        {OID "# branch.head main\n# stash 3\n", 1, 0, 3},
        {OID "# branch.head main\n# stash 3\n", 0, 0, 0},
        {OID "# branch.head main\n# stash 2\r\n" UNTRACKED, 1, 0, 2},
        {"# stash 2\n", 1, 5, 7},
        {OID "# branch.head main\n", 1, 0, 0},
        {"# stash 0\n", 1, 0, 0},
        {"# stash -2\n", 1, 0, 0},
        {"# stash 3x\n", 1, 0, 0},
        {"# stash\n", 1, 0, 0},
        {"# stash 99999999999\n", 1, 0, 0},
        {"# stashes 3\n", 1, 0, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.asked ? " (asked)" : ""));
        Repo r;
        memset(&r, 0, sizeof r);
        r.stash = c.before;
        parse_z(&r, c.text, c.asked);
        EXPECT_EQ(r.stash, c.stash);
    }
}

TEST(GitVersionShowsStash, Table) {
    struct {
        const char *text;
        int shows;
    } cases[] = {
        {"git version 2.35.0\n", 1},
        {"git version 2.39.5\n", 1},
        {"git version 2.45.1.windows.1\n", 1},
        {"git version 2.39.3 (Apple Git-145)\n", 1},
        {"git version 2.100.0\n", 1},
        {"git version 3.0.0\n", 1},
        {"git version 10.1\n", 1},
        {"git version 2.34.1\n", 0},
        {"git version 2.13.7\n", 0},
        {"git version 1.99.0\n", 0},
        {"git version 2\n", 0},
        {"git version 2.\n", 0},
        {"git version 2.x\n", 0},
        {"git version +2.40\n", 0},
        {"git version 2.+40\n", 0},
        {"git version  2.40\n", 0},
        {"git version\n", 0},
        {"fatal: cannot handle --version\n", 0},
        {"", 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(git_version_shows_stash(c.text), c.shows);
    }
}

// ---- last commit ------------------------------------------------------------

#define HASH40 "8351c9d378b413bb34a7a832416569fc12187893"
#define HASH64 "a20a535a8dec8d01379d763a6c60f88a6729791ea0bdd5e9d2425e618e2fbb7a"

struct CommitCase {
    const char *name;
    std::string text;
    const char *subject_before;
    std::string hash;
    long long ct;
    std::string subject;
};

// 150 characters "é", two bytes each.
const std::string E150 = [] {
    std::string e;
    for (int i = 0; i < 150; i++) e += "\xc3\xa9";
    return e;
}();

const CommitCase COMMIT_CASES[] = {
    {"sha1", HASH40 "\t1709285400\tFix the parser\n", "", HASH40, 1709285400, "Fix the parser"},
    {"sha256 whole", HASH64 "\t1709285400\t  Add the parser\n", "", HASH64, 1709285400,
     "Add the parser"},
    {"tab in subject", HASH40 "\t5\ta\tb\n", "", HASH40, 5, "a\tb"},
    {"empty subject", HASH40 "\t5\t\n", "old", HASH40, 5, ""},
    {"no second tab", HASH40 "\t1700000000\n", "kept ", HASH40, 1700000000, "kept"},
    {"no tab", "fatal: your current branch 'main' does not have any commits yet\n", "", "", 0, ""},
    // git prints a time as digits, or nothing: anything else, and digits
    // past what the record holds, is no time.
    {"negative time", HASH40 "\t-5\ts\n", "", HASH40, 0, "s"},
    {"time with blanks", HASH40 "\t  42x\ts\n", "", HASH40, 0, "s"},
    {"no digits", HASH40 "\tnow\ts\n", "", HASH40, 0, "s"},
    {"no time", HASH40 "\t\ts\n", "", HASH40, 0, "s"},
    {"the largest time", HASH40 "\t9223372036854775807\ts\n", "", HASH40, 9223372036854775807LL,
     "s"},
    {"past the largest", HASH40 "\t9223372036854775808\ts\n", "", HASH40, 0, "s"},
    {"20 digits", HASH40 "\t12345678901234567890\ts\n", "", HASH40, 0, "s"},
    {"leading zeros", HASH40 "\t01700000000\ts\n", "", HASH40, 1700000000, "s"},
    {"CR LF", HASH40 "\t7\tWindows line\r\n", "", HASH40, 7, "Windows line"},
    {"long subject", HASH40 "\t7\t" + std::string(400, 's') + "\n", "", HASH40, 7,
     std::string(299, 's')},
    {"long subject of two-byte characters", HASH40 "\t7\t" + E150 + "\n", "", HASH40, 7,
     E150.substr(0, 298)},
    {"subject with bytes", HASH40 "\t7\t\xc3\xa9t\xc3\xa9 \"q\"\n", "", HASH40, 7,
     "\xc3\xa9t\xc3\xa9 \"q\""},
};

TEST(ParseLastCommit, Table) {
    for (const CommitCase &c : COMMIT_CASES) {
        SCOPED_TRACE(c.name);
        Repo r;
        memset(&r, 0, sizeof r);
        strcpy(r.last_subject, c.subject_before);
        parse_last_commit(&r, c.text.c_str());
        EXPECT_EQ(std::string(r.last_hash), c.hash);
        EXPECT_EQ(r.last_ct, c.ct);
        EXPECT_EQ(std::string(r.last_subject), c.subject);
    }
}

// The detail's log records carry the author before the subject, each field
// ended by a zero byte; a tab is part of a field.
TEST(ParseLogHead, WithAuthor) {
    const std::string z(1, '\0');
    struct {
        std::string text;
        std::string hash;
        long long ct;
        std::string author, subject;
    } cases[] = {
        {HASH40 + z + "5" + z + "Ann Lee" + z + "Fix it\n" + HASH40 + z + "4" + z + "B" + z +
             "old\n",
         HASH40, 5, "Ann Lee", "Fix it"},
        {HASH40 + z + "5" + z + "Ann" + z + "a\tb\n", HASH40, 5, "Ann", "a\tb"},
        {HASH40 + z + "5" + z + "Ann\tLee" + z + "\n", HASH40, 5, "Ann\tLee", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Repo r;
        memset(&r, 0, sizeof r);
        parse_log_head(&r, c.text.data(), c.text.size());
        EXPECT_EQ(std::string(r.last_hash), c.hash);
        EXPECT_EQ(r.last_ct, c.ct);
        EXPECT_EQ(std::string(r.last_subject), c.subject);
        const char *nl = (const char *)memchr(c.text.data(), '\n', c.text.size());
        LogLine l;
        ASSERT_TRUE(log_line_read(c.text.data(), nl, 0, 1, &l));
        EXPECT_EQ(std::string(l.author, l.author_len), c.author);
    }
    LogLine l;
    const char no_sep[] = "fatal: bad revision";
    EXPECT_FALSE(log_line_read(no_sep, no_sep + sizeof no_sep - 1, 0, 1, &l));
    const std::string no_author = HASH40 + z + "5";
    ASSERT_TRUE(log_line_read(no_author.data(), no_author.data() + no_author.size(), 0, 1, &l));
    EXPECT_EQ(l.author, nullptr);
    EXPECT_EQ(l.subject, nullptr);
}

// A branch name longer than the record's field is cut at a character's edge,
// and the record says it was cut; one that fits is whole and says nothing.
TEST(ParseStatus, LongBranchNameIsCutVisibly) {
    struct {
        std::string name, branch, notice;
    } cases[] = {
        {std::string(255, 'b'), std::string(255, 'b'), ""},
        {std::string(401, 'b'), std::string(255, 'b'), "branch name cut: longer than 255 bytes"},
        {std::string(254, 'b') + "\xc3\xa9", std::string(254, 'b'),
         "branch name cut: longer than 255 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.size());
        Repo r;
        memset(&r, 0, sizeof r);
        std::string text = "# branch.head " + c.name + "\n";
        parse_status(&r, text.data(), text.size());
        EXPECT_EQ(std::string(r.branch), c.branch);
        EXPECT_EQ(std::string(r.notice), c.notice);
    }
}

// ---- the detail's log -------------------------------------------------------

TEST(LogNextRecord, FieldsApartWhateverTheyHold) {
    const std::string z(1, '\0');
    const std::string log = HASH40 + z + "1700000000" + z + "Ann\tLee" + z + "Fix\tit\n" +
                            "a line of another shape\n\n" + HASH40 + z + "5" + z + z + "last";
    struct Want {
        std::string hash;
        long long ct;
        std::string author, subject;
    };
    std::vector<Want> got;
    LogLine c;
    for (const char *p = log.data(); log_next_record(&p, log.data() + log.size(), &c);)
        got.push_back({std::string(c.hash, c.hash_len), c.ct, std::string(c.author, c.author_len),
                       std::string(c.subject, c.subject_len)});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].hash, HASH40);
    EXPECT_EQ(got[0].ct, 1700000000);
    EXPECT_EQ(got[0].author, "Ann\tLee");
    EXPECT_EQ(got[0].subject, "Fix\tit");
    EXPECT_EQ(got[1].ct, 5);
    EXPECT_EQ(got[1].author, "");
    EXPECT_EQ(got[1].subject, "last");
}

// ---- stash list -------------------------------------------------------------

TEST(CountStashLines, Table) {
    struct {
        const char *text;
        int count;
    } cases[] = {
        {"", 0},
        {"stash@{0}\n", 1},
        {"stash@{0}\nstash@{1}\n", 2},
        {"stash@{0}\nstash@{1}", 1},
        {"stash@{0}", 0},
        {"\n\n", 0},
        {"stash@{0}\n\nstash@{1}\n", 2},
        {"stash@{0}\r\nstash@{1}\r\n", 2},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(count_stash_lines(c.text), c.count);
    }
}

// ---- remote and redaction ---------------------------------------------------

struct RedactCase {
    std::string url;
    std::string out;
};

const std::string LONG_HOST = "host.example/" + std::string(600, 'p');

const RedactCase REDACT_CASES[] = {
    {"https://user:token@example.com/o/r.git", "https://example.com/o/r.git"},
    {"https://ghp_abc123@example.com/o/r.git", "https://example.com/o/r.git"},
    {"https://user@example.com:8443/r", "https://example.com:8443/r"},
    {"ssh://git@example.com/o/r.git", "ssh://example.com/o/r.git"},
    {"https://example.com/u@x/r.git", "https://example.com/u@x/r.git"},
    {"file:///srv/a@b/r.git", "file:///srv/a@b/r.git"},
    {"git@example.com:o/r.git", "git@example.com:o/r.git"},
    {"example.com/o/r.git", "example.com/o/r.git"},
    {"https://example.com", "https://example.com"},
    {"https://u:p@h", "https://h"},
    {"", ""},
    {"https://" + LONG_HOST, ("https://" + LONG_HOST).substr(0, 511)},
    {"https://u:p@" + LONG_HOST, ("https://" + LONG_HOST).substr(0, 511)},
    {std::string(600, 's') + "://u:p@h/r", std::string(511, 's')},
};

TEST(RedactUrl, Table) {
    for (const RedactCase &c : REDACT_CASES) {
        SCOPED_TRACE(c.url.substr(0, 80));
        char out[512 + 16];
        memset(out, 'Z', sizeof out);
        redact_url(c.url.c_str(), out);
        EXPECT_EQ(std::string(out), c.out);
        for (size_t i = 512; i < sizeof out; i++) ASSERT_EQ(out[i], 'Z') << i;
    }
}

TEST(ParseRemote, Table) {
    struct {
        std::string text;
        const char *before;
        std::string remote;
    } cases[] = {
        {"https://user:token@example.com/o/r.git\n", "", "https://example.com/o/r.git"},
        {"git@example.com:o/r.git\n", "", "git@example.com:o/r.git"},
        {"  /srv/git/r.git \r\n", "", "/srv/git/r.git"},
        {" \n", "old", ""},
        // The first 511 bytes of the output are trimmed and redacted.
        {"https://u:p@" + LONG_HOST + "\n", "", ("https://" + LONG_HOST).substr(0, 511 - 4)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        Repo r;
        memset(&r, 0, sizeof r);
        strcpy(r.remote, c.before);
        parse_remote(&r, c.text.c_str());
        EXPECT_EQ(std::string(r.remote), c.remote);
    }
}

// ---- what a failed run says ------------------------------------------------

TEST(RunFailureText, Table) {
    const char *const OWNERSHIP = "fatal: detected dubious ownership in repository at '/srv/x'\n"
                                  "To add an exception for this directory, call:\n"
                                  "\n"
                                  "\tgit config --global --add safe.directory /srv/x\n";
    struct Case {
        const char *name;
        RunEnd end;
        int status;
        const char *output;
        std::string want;
    } cases[] = {
        {"not started", RUN_NOT_STARTED, -1, nullptr, "git could not be started"},
        {"stopped at its limit", RUN_TIMED_OUT, 1, "partial\n", "git did not answer within 20 s"},
        {"too much output", RUN_TOO_LARGE, 1, "aaaa", "git wrote more than 64 MB and was stopped"},
        {"the ownership refusal, its hint left out", RUN_EXITED, 128, OWNERSHIP,
         "fatal: detected dubious ownership in repository at '/srv/x'"},
        {"the fatal line after an error line", RUN_EXITED, 128,
         "error: bad signature 0x00000000\nfatal: index file corrupt\n",
         "fatal: index file corrupt"},
        {"an error line after warnings", RUN_EXITED, 1, "warning: w\n  error: e  \r\n", "error: e"},
        // The cause git leaves to a line of its own stays with the fatal line.
        {"a transport program's message before the fatal line", RUN_EXITED, 128,
         "ssh: connect to host 127.0.0.1 port 9: Connection refused\n"
         "fatal: Could not read from remote repository.\n\n"
         "Please make sure you have the correct access rights\nand the repository exists.\n",
         "fatal: Could not read from remote repository. (ssh: connect to host 127.0.0.1 port 9: "
         "Connection refused)"},
        {"a fatal line that ends in ':' and its reason", RUN_EXITED, 128,
         "fatal: unable to connect to 127.0.0.1:\n127.0.0.1[0: 127.0.0.1]: errno=Connection "
         "refused\n",
         "fatal: unable to connect to 127.0.0.1: 127.0.0.1[0: 127.0.0.1]: errno=Connection "
         "refused"},
        {"hints and warnings before the fatal line are not its cause", RUN_EXITED, 128,
         "hint: h\nwarning: w\nfatal: f\n", "fatal: f"},
        {"else the first line", RUN_EXITED, 2, "\n\n  something odd  \nmore\n", "something odd"},
        {"no output", RUN_EXITED, 3, "", "git exited with status 3"},
        {"no output, a Windows crash", RUN_EXITED, -1073741819, nullptr,
         "git exited with status -1073741819"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[ERROR_TEXT_SIZE];
        run_failure_text(c.end, c.status, c.output, RUN_LIMIT_S, out, sizeof out);
        EXPECT_EQ(std::string(out), c.want);
    }
    // A long line is cut to the field.
    std::string long_line = "fatal: " + std::string(2000, 'x') + "\n";
    char out[ERROR_TEXT_SIZE];
    run_failure_text(RUN_EXITED, 128, long_line.c_str(), RUN_LIMIT_S, out, sizeof out);
    EXPECT_EQ(std::string(out), long_line.substr(0, ERROR_TEXT_SIZE - 1));
}

} // namespace
