/*
 * Tests the JSON-file wiki store. On first start it seeds 15 pages and writes wiki/wiki.json with
 * fixed modes and layout. Later starts read the file without rewriting it. An unreadable file, or
 * one of the wrong shape, makes the store serve the seed and leave the file untouched. The page
 * queries are also tested: the served JSON must match, byte for byte, JSON rebuilt from the record
 * queries by referenceList and compact, and a body checker holds the seed pages to the markup
 * conventions the front end expects.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "json_writer.h"
#include "wiki.h"

namespace fs = std::filesystem;

namespace {

// mkdtemp creates a uniquely named directory per test. The destructor removes it through an
// error_code overload, so clean-up never throws.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "wiki-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // The location NewWikiStore uses under the root it is given, as the first-start test shows.
    fs::path dataFile() const { return path / "wiki" / "wiki.json"; }
};

// Binary mode, so file contents are compared byte for byte with no newline translation.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary ofstream is flushed and closed at the end of the statement, so the file is
// complete before the store opens it.
void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// An absent list and an empty list both give an empty vector. Tests that care about the difference
// check has_value separately.
std::vector<std::string> ids(const OptList<WikiPage>& pages) {
    std::vector<std::string> out;
    if (pages) {
        for (const auto& p : *pages) out.push_back(p.ID);
    }
    return out;
}

// The compact JSON of any value with a writeJson overload. Served forms are checked against it.
template <class T>
std::string compact(const T& v) {
    JsonWriter w;
    writeJson(w, v);
    return w.take();
}

// The page-list answer built the slow way, from the record query.
std::string referenceList(const WikiStore& s, std::string_view q, std::string_view type) {
    auto pages = s.SearchPages(q, type);
    std::map<std::string, int64_t> counts;
    if (pages) {
        for (const auto& p : *pages) ++counts[p.Type];
    }
    JsonWriter w;
    w.beginObject();
    w.key("pages");
    writeJson(w, pages);
    w.key("total");
    w.integer(pages ? static_cast<int64_t>(pages->size()) : 0);
    w.key("type_counts");
    w.beginObject();
    for (const auto& [t, n] : counts) {
        w.key(t);
        w.integer(n);
    }
    w.endObject();
    w.endObject();
    return w.take();
}

// File names only, so a stray temporary file beside wiki.json shows up in the listing.
std::vector<fs::path> dirEntries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

// Ascending byte order: capitals sort before lower case ("Transformer" before "index"), and the
// multi-byte Chinese IDs come after all ASCII ones.
const std::vector<std::string> kFileOrder = {
    "DeepSeek", "KV-Cache", "LoRA", "Louvain", "Mixtral", "MoE", "RAG", "RAG-vs-Lorewell",
    "RLHF", "Transformer", "index", "overview", "思维链CoT", "注意力机制", "知识图谱"};

// ---- First start, second start, the written form ----------------------------

TEST(WikiStore, FirstStartSeedsAndWritesTheFile) {
    TempDir dir;
    // With the mask at 0, the modes the store asks for appear unchanged. The old mask is restored
    // straight away so it does not affect later tests.
    mode_t old = ::umask(0);  // modes are given before the mask; check them bare
    auto store = NewWikiStore(dir.path.string());
    ::umask(old);

    WikiStats st = store->GetStats();
    EXPECT_EQ(st.Pages, 15);
    EXPECT_EQ(st.Links, 23);
    EXPECT_EQ(st.Clusters, 4);
    EXPECT_EQ(st.Sources, 0);
    ASSERT_TRUE(store->GetGraph().Nodes);
    // 14 nodes for 15 pages: ReferencesResolve shows that "index" has no node.
    EXPECT_EQ(store->GetGraph().Nodes->size(), 14u);

    struct stat fileStat, dirStat;
    ASSERT_EQ(::stat(dir.dataFile().c_str(), &fileStat), 0);
    ASSERT_EQ(::stat(dir.dataFile().parent_path().c_str(), &dirStat), 0);
    // The file is written 0644 and its directory 0755.
    EXPECT_EQ(fileStat.st_mode & 07777, 0644u);
    EXPECT_EQ(dirStat.st_mode & 07777, 0755u);
    EXPECT_EQ(dirEntries(dir.dataFile().parent_path()), std::vector<fs::path>{"wiki.json"});  // no temp file left

    std::string text = readFile(dir.dataFile());
    // Two-space indentation, "pages" written first, and the pages keyed by ID with "DeepSeek" the
    // first in byte order.
    EXPECT_TRUE(text.starts_with("{\n  \"pages\": {\n    \"DeepSeek\": {\n      \"id\": \"DeepSeek\",\n"));
    EXPECT_TRUE(text.ends_with("\n      \"score\": 0.13\n    }\n  ]\n}"));  // no final line feed
    EXPECT_NE(text.find("\n  },\n  \"graph\": {\n    \"nodes\": [\n"), std::string::npos);
    EXPECT_NE(text.find("\n  },\n  \"clusters\": [\n"), std::string::npos);
    EXPECT_NE(text.find("\"related\": []"), std::string::npos);  // 思维链CoT: present and empty
    EXPECT_NE(text.find("\\u003cp class=\\\"lead\\\"\\u003e"), std::string::npos);
    EXPECT_EQ(text.find('<'), std::string::npos);

    // The pages stand in ascending byte order of their IDs.
    size_t at = 0;
    // Each search starts just after the previous match, so finding every ID in turn proves they
    // appear in this order.
    for (const auto& id : kFileOrder) {
        size_t pos = text.find("\n    \"" + id + "\": {", at);
        ASSERT_NE(pos, std::string::npos) << id;
        at = pos + 1;
    }
}

TEST(WikiStore, SecondStartReadsTheFileAndWritesNothing) {
    TempDir dir;
    // The file is compact and holds one partial page. If it were rewritten it would come out
    // indented, so comparing contents and mtime shows nothing was written.
    writeFile(dir.dataFile(), R"({"pages":{"x":{"id":"x","title":"only"}}})");
    auto before = fs::last_write_time(dir.dataFile());
    auto store = NewWikiStore(dir.path.string());
    EXPECT_EQ(store->GetStats().Pages, 1);
    EXPECT_EQ(readFile(dir.dataFile()), R"({"pages":{"x":{"id":"x","title":"only"}}})");
    EXPECT_EQ(fs::last_write_time(dir.dataFile()), before);
}

// A seeded file, read back and saved again, must give the same bytes and the same served JSON.
TEST(WikiStore, SeedRoundTripsByteForByte) {
    TempDir first, second;
    auto seeded = NewWikiStore(first.path.string());
    std::string written = readFile(first.dataFile());

    writeFile(second.dataFile(), written);
    // Unlike NewWikiStore, which takes a root directory, the constructor takes the file path
    // itself.
    WikiStore reread(second.dataFile().string());
    ASSERT_TRUE(reread.load());
    // Removing the file first means the comparison below checks bytes that save() freshly wrote.
    fs::remove(second.dataFile());
    ASSERT_TRUE(reread.save());
    EXPECT_EQ(readFile(second.dataFile()), written);
    EXPECT_EQ(reread.PageListJson("", "all"), seeded->PageListJson("", "all"));
    EXPECT_EQ(reread.GraphJson(), seeded->GraphJson());
    EXPECT_EQ(reread.ClustersJson(), seeded->ClustersJson());
}

TEST(WikiStore, WrittenFormOfASmallWiki) {
    TempDir dir;
    writeFile(dir.dataFile(),
              R"({"clusters":[{"name":"c","score":1e-7},{"score":1e21},{"score":0.1}],)"
              R"("pages":{"b":{"id":"b","body":"<p>&\"\\\u0001\u2028\t</p>","fm":{"tags":[],"related":["中"]}},"a":null},)"
              R"("graph":{"edges":[]}})");
    WikiStore s(dir.dataFile().string());
    ASSERT_TRUE(s.load());
    ASSERT_TRUE(s.save());
    const char* want = R"({
  "pages": {
    "a": {
      "id": "",
      "type": "",
      "cat": "",
      "title": "",
      "mark": "",
      "links": 0,
      "updated": "",
      "body": "",
      "fm": {
        "tags": null,
        "sources": 0,
        "related": null,
        "updated": ""
      }
    },
    "b": {
      "id": "b",
      "type": "",
      "cat": "",
      "title": "",
      "mark": "",
      "links": 0,
      "updated": "",
      "body": "\u003cp\u003e\u0026\"\\\u0001\u2028\t\u003c/p\u003e",
      "fm": {
        "tags": [],
        "sources": 0,
        "related": [
          "中"
        ],
        "updated": ""
      }
    }
  },
  "graph": {
    "nodes": null,
    "edges": []
  },
  "clusters": [
    {
      "name": "c",
      "desc": "",
      "color": "",
      "score": 1e-7
    },
    {
      "name": "",
      "desc": "",
      "color": "",
      "score": 1e+21
    },
    {
      "name": "",
      "desc": "",
      "color": "",
      "score": 0.1
    }
  ]
})";
    EXPECT_EQ(readFile(dir.dataFile()), want);
}

// An existing file keeps its 0600 mode when overwritten rather than getting the 0644 of a new
// file.
TEST(WikiStore, SaveOverAFileKeepsItsMode) {
    TempDir dir;
    writeFile(dir.dataFile(), "{}");
    fs::permissions(dir.dataFile(), fs::perms::owner_read | fs::perms::owner_write);
    WikiStore s(dir.dataFile().string());
    // seedData fills the store in memory only; here save() writes it.
    s.seedData();
    ASSERT_TRUE(s.save());
    EXPECT_EQ(fs::status(dir.dataFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(readFile(dir.dataFile()).starts_with("{\n  \"pages\": {\n    \"DeepSeek\""));
}

// Pages are always written as an object, even an empty one. Missing graph lists and clusters are
// written as null.
TEST(WikiStore, EmptyWikiWritesEmptyObjects) {
    TempDir dir;
    writeFile(dir.dataFile(), "{}");
    WikiStore s(dir.dataFile().string());
    ASSERT_TRUE(s.load());
    ASSERT_TRUE(s.save());
    EXPECT_EQ(readFile(dir.dataFile()),
              "{\n  \"pages\": {},\n  \"graph\": {\n    \"nodes\": null,\n    \"edges\": null\n  },\n  \"clusters\": null\n}");
}

// ---- Reading rules ----------------------------------------------------------

TEST(WikiStore, ReadingRules) {
    struct Case {
        const char* name;
        std::string file;
        bool seeded;  // served the seed instead of the file
        // Checked only when seeded is false.
        int64_t pages = 0;
    };
    // The cases set out the reading rules. Member names match case-insensitively and unknown
    // members are ignored. Integers must be exact JSON integers within int64, and a score may be
    // an integer. Any member of the wrong type anywhere, such as 2.5, 1e2, 2^63 or a text score,
    // makes the whole file unreadable. A top-level null reads as an empty wiki.
    const Case cases[] = {
        {"empty object", "{}", false, 0},
        {"white space around", " \n\t{}\r\n ", false, 0},
        {"null pages", R"({"pages":null,"graph":{"nodes":[]},"clusters":[]})", false, 0},
        {"top-level null", "null", false, 0},
        {"upper-case names", R"({"Pages":{"a":{"ID":"b"}},"GRAPH":{"Edges":[{"A":"x"}]},"Clusters":[{"Score":1}]})", false, 1},
        {"unknown members", R"({"extra":[1],"pages":{"a":{"zzz":{"q":1},"fm":{"more":true}}}})", false, 1},
        {"null page", R"({"pages":{"a":null}})", false, 1},
        {"duplicate page ID", R"({"pages":{"a":{"title":"1"},"b":{},"a":{"title":"2"}}})", false, 2},
        {"int64 limits", R"({"pages":{"a":{"links":9223372036854775807,"fm":{"sources":-9223372036854775808}}}})", false, 1},
        {"score from integer", R"({"clusters":[{"score":3}]})", false, 0},
        {"links 2.5", R"({"pages":{"a":{"links":2.5}}})", true},
        {"links \"2\"", R"({"pages":{"a":{"links":"2"}}})", true},
        {"links 1e2", R"({"pages":{"a":{"links":1e2}}})", true},
        {"links 2^63", R"({"pages":{"a":{"links":9223372036854775808}}})", true},
        {"score as text", R"({"clusters":[{"score":"0.5"}]})", true},
        {"score beyond double", R"({"clusters":[{"score":1e400}]})", true},
        {"title as number", R"({"pages":{"a":{"title":1}}})", true},
        {"tags as text", R"({"pages":{"a":{"fm":{"tags":"x"}}}})", true},
        {"tag as number", R"({"pages":{"a":{"fm":{"tags":[1]}}}})", true},
        {"pages as list", R"({"pages":[]})", true},
        {"page as text", R"({"pages":{"a":"x"}})", true},
        {"graph as list", R"({"graph":[]})", true},
        {"nodes as object", R"({"graph":{"nodes":{}}})", true},
        {"clusters as object", R"({"clusters":{}})", true},
        {"top-level list", "[]", true},
        {"not JSON", "wiki", true},
        {"empty file", "", true},
        {"two values", "{} {}", true},
        {"cut short", R"({"pages":{)", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir.dataFile(), c.file);
        // Each case gets a fresh directory and a fresh store, so no seed written by an earlier
        // case can be read.
        auto store = NewWikiStore(dir.path.string());
        if (c.seeded) {
            EXPECT_EQ(store->GetStats().Pages, 15) << c.name;
            EXPECT_EQ(store->GetStats().Links, 23) << c.name;
        } else {
            EXPECT_EQ(store->GetStats().Pages, c.pages) << c.name;
        }
        // Whatever it held, the file is left exactly as it was, with nothing beside it.
        EXPECT_EQ(readFile(dir.dataFile()), c.file) << c.name;
        // When the seed is served, it is not written over the unreadable file or beside it.
        EXPECT_EQ(dirEntries(dir.dataFile().parent_path()).size(), 1u) << c.name;
    }
}

// A null tag list stays absent and [] stays present-and-empty. Null edges give a Links count of 0,
// and a missing clusters member is served as "null".
TEST(WikiStore, ReadingKeepsAbsentAndEmptyListsApart) {
    TempDir dir;
    writeFile(dir.dataFile(), R"({"pages":{"a":{"fm":{"tags":null,"related":[]}}},"graph":{"nodes":[],"edges":null}})");
    auto store = NewWikiStore(dir.path.string());
    auto [page, found] = store->GetPage("a");
    ASSERT_TRUE(found);
    EXPECT_FALSE(page.FM.Tags);
    ASSERT_TRUE(page.FM.Related);
    EXPECT_TRUE(page.FM.Related->empty());
    EXPECT_EQ(store->GraphJson(), R"({"nodes":[],"edges":null})");
    EXPECT_EQ(store->ClustersJson(), "null");
    EXPECT_EQ(store->GetStats().Links, 0);
    EXPECT_EQ(store->GetStats().Clusters, 0);
}

// GetPage looks up the map key, while search matches the page's "id" member, which is also the ID
// the page reports.
TEST(WikiStore, KeyAndIDMayDiffer) {
    TempDir dir;
    writeFile(dir.dataFile(), R"({"pages":{"a":{"id":"b","type":"concept"}}})");
    auto store = NewWikiStore(dir.path.string());
    auto [page, found] = store->GetPage("a");
    EXPECT_TRUE(found);
    EXPECT_EQ(page.ID, "b");
    EXPECT_FALSE(store->GetPage("b").second);
    EXPECT_EQ(ids(store->SearchPages("b", "all")), std::vector<std::string>{"b"});  // searched by its ID member
    EXPECT_EQ(ids(store->SearchPages("a", "all")), std::vector<std::string>{});
}

// A later duplicate replaces the earlier one. At the top level, "Pages" replaces the whole "pages"
// map.
TEST(WikiStore, LaterDuplicatesWin) {
    TempDir dir;
    writeFile(dir.dataFile(), R"({"pages":{"a":{"title":"1","links":5},"a":{"title":"2"}},"Pages":{"z":{}}})");
    auto store = NewWikiStore(dir.path.string());
    // "Pages" matches "pages" case-insensitively and, coming later, replaces it.
    EXPECT_FALSE(store->GetPage("a").second);
    EXPECT_TRUE(store->GetPage("z").second);

    TempDir dir2;
    writeFile(dir2.dataFile(), R"({"pages":{"a":{"title":"1","links":5},"a":{"title":"2"}}})");
    auto store2 = NewWikiStore(dir2.path.string());
    auto [page, found] = store2->GetPage("a");
    ASSERT_TRUE(found);
    EXPECT_EQ(page.Title, "2");
    EXPECT_EQ(page.Links, 0);  // the later entry replaces the earlier whole
}

TEST(WikiStore, UnreadableFileServesTheSeedAndStays) {
    TempDir dir;
    // Reading fails on a directory, so the seed is served and nothing at that path is replaced or
    // removed.
    fs::create_directories(dir.dataFile());  // a directory where the file should be
    fs::path inside = dir.dataFile() / "keep";
    writeFile(inside, "mine");
    auto store = NewWikiStore(dir.path.string());
    EXPECT_EQ(store->GetStats().Pages, 15);
    EXPECT_TRUE(fs::is_directory(dir.dataFile()));
    EXPECT_EQ(readFile(inside), "mine");
}

TEST(WikiStore, FailedFirstWriteStillServesTheSeed) {
    TempDir dir;
    // A plain file where the wiki directory belongs makes the first save fail.
    writeFile(dir.path / "wiki", "a file where the directory should be");
    auto store = NewWikiStore(dir.path.string());
    EXPECT_EQ(store->GetStats().Pages, 15);
    EXPECT_EQ(readFile(dir.path / "wiki"), "a file where the directory should be");

    // save reports the failure; NewWikiStore drops it.
    WikiStore s((dir.path / "wiki" / "wiki.json").string());
    s.seedData();
    // The same save through WikiStore returns false; NewWikiStore still serves the seed.
    EXPECT_FALSE(s.save());
}

// Both missing parents, a and b, are created along with wiki/.
TEST(WikiStore, SaveCreatesMissingDirectories) {
    TempDir dir;
    auto store = NewWikiStore((dir.path / "a" / "b").string());
    EXPECT_TRUE(fs::is_regular_file(dir.path / "a" / "b" / "wiki" / "wiki.json"));
}

// ---- The seed wiki ------------------------------------------------------------

// Checks one body against the conventions the front end relies on; returns
// the data-page targets in order, or a failure message.
struct BodyCheck {
    // data-page values of the well-formed reference spans, in the order they appear.
    std::vector<std::string> targets;
    // Empty when the body passes.
    std::string problem;
};

// Scans inline text left to right. A strong label is allowed only as the very first item of a
// non-lead paragraph and must hold no markup. A span must match the reference pattern exactly, and
// &apos; is the only character reference allowed. Any other '<' or '>' fails. out is taken by
// value and returned, so targets build up across calls.
BodyCheck checkInline(std::string_view text, bool paragraph, BodyCheck out) {
    // The ^ anchor makes regex_search match only at the current position, not further on.
    static const std::regex span(R"re(^<span class="wk" data-page="([^"<>&]+)">([^<>&]+)</span>)re");
    bool atStart = true;
    for (size_t i = 0; i < text.size();) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with("<strong>")) {
            size_t end = rest.find("</strong>");
            if (!paragraph || !atStart || end == std::string_view::npos) {
                out.problem = "strong not as the opening label";
                return out;
            }
            // 8 is the length of "<strong>".
            std::string_view label = rest.substr(8, end - 8);
            if (label.find_first_of("<>&") != std::string_view::npos) {
                out.problem = "markup inside strong";
                return out;
            }
            // Skips the label and the 9 bytes of "</strong>".
            i += end + 9;
        } else if (rest.starts_with("<span")) {
            std::match_results<std::string_view::const_iterator> m;
            if (!std::regex_search(rest.begin(), rest.end(), m, span)) {
                out.problem = "malformed reference: " + std::string(rest.substr(0, 60));
                return out;
            }
            out.targets.push_back(m[1].str());
            // Skips the whole matched span.
            i += static_cast<size_t>(m.length(0));
        } else if (rest.starts_with("&")) {
            if (!rest.starts_with("&apos;")) {
                out.problem = "character reference other than &apos;";
                return out;
            }
            // 6 is the length of "&apos;".
            i += 6;
        } else if (rest[0] == '<' || rest[0] == '>') {
            out.problem = "stray markup: " + std::string(rest.substr(0, 40));
            return out;
        } else {
            ++i;
        }
        // Cleared after the first item, so a strong label found later is refused.
        atStart = false;
    }
    return out;
}

// Checks one block per line. The first line must be the lead paragraph. Each section is a heading
// followed by at least one paragraph, a blockquote may follow only a paragraph, and the body must
// end after a complete section.
BodyCheck checkBody(const std::string& body) {
    BodyCheck out;
    // The final line feed is checked here because getline would drop the empty last line and never
    // see it.
    if (body.empty() || body.back() == '\n') {
        out.problem = "empty or ends in a line feed";
        return out;
    }
    enum class Prev { Start, Lead, Heading, Paragraph, Quote } prev = Prev::Start;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        auto wrapped = [&](std::string_view open, std::string_view close) {
            // Strictly greater, so an empty element such as "<p></p>" is not accepted as wrapped.
            return line.size() > open.size() + close.size() && line.starts_with(open) && line.ends_with(close);
        };
        auto inner = [&](size_t open, size_t close) {
            // Strips the opening and closing tags; e.g. 16 and 4 are the lengths of the lead
            // paragraph's opening tag and of "</p>".
            return std::string_view(line).substr(open, line.size() - open - close);
        };
        if (prev == Prev::Start) {
            if (!wrapped("<p class=\"lead\">", "</p>")) {
                out.problem = "first element is not the lead paragraph";
                return out;
            }
            out = checkInline(inner(16, 4), false, out);
            prev = Prev::Lead;
        } else if (wrapped("<h3>", "</h3>")) {
            // The problem is only recorded here; the check after the branches returns it.
            if (prev == Prev::Heading) out.problem = "heading without a paragraph";
            if (inner(4, 5).find_first_of("<>&") != std::string_view::npos) out.problem = "markup in heading";
            prev = Prev::Heading;
        } else if (wrapped("<p>", "</p>")) {
            // A paragraph straight after the lead has no heading to open its section.
            if (prev == Prev::Lead) out.problem = "paragraph outside a section";
            out = checkInline(inner(3, 4), true, out);
            prev = Prev::Paragraph;
        } else if (wrapped("<blockquote>", "</blockquote>")) {
            if (prev != Prev::Paragraph) out.problem = "blockquote not after a paragraph";
            if (inner(12, 13).find_first_of("<>&") != std::string_view::npos) out.problem = "markup in blockquote";
            prev = Prev::Quote;
        } else {
            // Blank lines and lines holding two blocks end up here.
            out.problem = "not a block element: " + line.substr(0, 40);
        }
        if (!out.problem.empty()) return out;
    }
    // A body ending on the lead or a bare heading has no paragraph to finish its last section.
    if (prev == Prev::Lead || prev == Prev::Heading) out.problem = "no complete section";
    return out;
}

std::unique_ptr<WikiStore> seedStore() {
    // The path is never written, because the store is only seeded in memory.
    auto s = std::make_unique<WikiStore>("/nonexistent/wiki.json");
    s->seedData();
    return s;
}

TEST(SeedWiki, BodiesFollowTheConventions) {
    WikiStore s("/nonexistent/wiki.json");
    s.seedData();
    // The expected reference targets of each page, in order; pages not listed must contain none.
    const std::map<std::string, std::vector<std::string>> references = {
        {"RAG-vs-Lorewell", {"RAG", "overview"}},
        {"RAG", {"RAG-vs-Lorewell"}},
        {"overview", {"Transformer", "注意力机制", "MoE", "RLHF", "LoRA", "DeepSeek", "RAG", "index"}},
        {"MoE", {"DeepSeek"}},
        {"DeepSeek", {"MoE"}},
    };
    static const std::regex cjk("[\xe4-\xe9][\x80-\xbf][\x80-\xbf]");
    for (const auto& id : kFileOrder) {
        auto [page, found] = s.GetPage(id);
        ASSERT_TRUE(found) << id;
        BodyCheck check = checkBody(page.Body);
        EXPECT_EQ(check.problem, "") << id;
        auto want = references.contains(id) ? references.at(id) : std::vector<std::string>{};
        EXPECT_EQ(check.targets, want) << id;
        EXPECT_TRUE(std::regex_search(page.Body, cjk)) << id << ": prose in Chinese";
    }
    // The seed writes an apostrophe as &apos;, the only reference checkInline allows.
    EXPECT_NE(s.GetPage("思维链CoT").first.Body.find("Let&apos;s think step by step"), std::string::npos);
}

TEST(SeedWiki, BodyCheckerCatchesBreaches) {
    // Each body breaks one rule: no lead, a final line feed, a paragraph outside a section, a
    // heading with no paragraph, a blockquote after a heading, a strong label that is not first,
    // &amp;, an em element, a span without data-page, a blank line, and two blocks on one line.
    const char* bad[] = {
        "<p>no lead</p>",
        "<p class=\"lead\">x</p>\n",
        "<p class=\"lead\">x</p>\n<p>outside a section</p>",
        "<p class=\"lead\">x</p>\n<h3>h</h3>",
        "<p class=\"lead\">x</p>\n<h3>h</h3>\n<blockquote>q</blockquote>",
        "<p class=\"lead\">x</p>\n<h3>h</h3>\n<p>a <strong>late</strong> label</p>",
        "<p class=\"lead\">x</p>\n<h3>h</h3>\n<p>a &amp; b</p>",
        "<p class=\"lead\">x</p>\n<h3>h</h3>\n<p><em>x</em></p>",
        "<p class=\"lead\">x</p>\n<h3>h</h3>\n<p><span class=\"wk\">x</span></p>",
        "<p class=\"lead\">x</p>\n\n<h3>h</h3>\n<p>y</p>",
        "<p class=\"lead\">x</p><h3>h</h3>\n<p>y</p>",
    };
    for (const char* b : bad) EXPECT_NE(checkBody(b).problem, "") << b;
    // A body that uses every allowed construct passes.
    EXPECT_EQ(checkBody("<p class=\"lead\">x</p>\n<h3>h</h3>\n<p><strong>L：</strong>y &apos; "
                        "<span class=\"wk\" data-page=\"A\">A</span></p>\n<blockquote>q</blockquote>")
                  .problem,
              "");
}

TEST(SeedWiki, ReferencesResolve) {
    auto seeded = seedStore();
    const WikiStore& s = *seeded;
    const GraphData& g = s.GetGraph();
    // Graph nodes must be pages of the same type and coloured in one of the four cluster colours,
    // and every edge must join two nodes.
    ASSERT_TRUE(g.Nodes && g.Edges);
    EXPECT_EQ(g.Nodes->size(), 14u);
    EXPECT_EQ(g.Edges->size(), 23u);
    std::set<std::string> nodeIDs;
    for (const auto& n : *g.Nodes) {
        auto [page, found] = s.GetPage(n.ID);
        ASSERT_TRUE(found) << n.ID;
        EXPECT_EQ(n.T, page.Type) << n.ID;
        EXPECT_TRUE(std::set<std::string>({"signal", "terra", "plum", "gold"}).contains(n.C)) << n.ID;
        nodeIDs.insert(n.ID);
    }
    EXPECT_EQ(nodeIDs.size(), 14u);
    EXPECT_FALSE(nodeIDs.contains("index"));
    for (const auto& e : *g.Edges) {
        EXPECT_TRUE(nodeIDs.contains(e.A)) << e.A;
        EXPECT_TRUE(nodeIDs.contains(e.B)) << e.B;
    }
    for (const auto& id : kFileOrder) {
        WikiPage p = s.GetPage(id).first;
        EXPECT_EQ(p.ID, id);
        ASSERT_TRUE(p.FM.Tags && p.FM.Related) << id;  // every list present
        for (const auto& r : *p.FM.Related) EXPECT_TRUE(s.GetPage(r).second) << id << " -> " << r;
        // "CONCEPT · 概念词条": the type in capitals, a middle dot between blanks, a label.
        std::string upper = p.Type;
        // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(p.Cat.starts_with(upper + " \xC2\xB7 ")) << id;
        // "08.04" is the month and day of "2026-08-04".
        ASSERT_EQ(p.FM.Updated.size(), 10u) << id;
        // Offsets 5 and 8 skip "YYYY-" and "MM-".
        EXPECT_EQ(p.Updated, p.FM.Updated.substr(5, 2) + "." + p.FM.Updated.substr(8, 2)) << id;
    }
    EXPECT_TRUE(s.GetPage("思维链CoT").first.FM.Related->empty());
    ASSERT_TRUE(s.GetClusters());
    // Clusters are served in stored order, not sorted by name or score.
    EXPECT_EQ(s.ClustersJson(),
              R"([{"name":"架构原理","desc":"Transformer · 注意力 · MoE · KV-Cache","color":"signal","score":0.82},)"
              R"({"name":"对齐训练","desc":"RLHF · LoRA · 思维链","color":"terra","score":0.71},)"
              R"({"name":"模型实体","desc":"DeepSeek · Mixtral","color":"plum","score":0.64},)"
              R"({"name":"检索范式","desc":"RAG · RAG-vs-Lorewell","color":"gold","score":0.13}])");
}

// ---- Queries ----------------------------------------------------------------------

TEST(WikiQueries, SearchOnTheSeed) {
    auto seeded = seedStore();
    const WikiStore& s = *seeded;
    struct Case {
        std::string query, type;
        std::vector<std::string> want;  // empty: an absent result
    };
    // Results are ordered by type, then by title in byte order, so the compare page comes first
    // and the overview-type pages last. Only the ID, title and tags are matched, after
    // lower-casing. A type of "all" selects every page, and any other type, including "", must
    // match exactly. An empty match is an absent list, not an empty one.
    const Case cases[] = {
        {"", "all", {"RAG-vs-Lorewell", "KV-Cache", "LoRA", "Louvain", "MoE", "RAG", "RLHF", "Transformer",
                     "思维链CoT", "注意力机制", "知识图谱", "DeepSeek", "Mixtral", "index", "overview"}},
        {"rag", "all", {"RAG-vs-Lorewell", "RAG"}},
        {"RAG", "all", {"RAG-vs-Lorewell", "RAG"}},
        {"moe", "all", {"MoE", "DeepSeek", "Mixtral"}},
        {"lora", "all", {"LoRA"}},
        {"注意力", "all", {"Transformer", "注意力机制"}},
        {"lorewell", "all", {"RAG-vs-Lorewell"}},
        {"LOREWELL", "all", {"RAG-vs-Lorewell"}},
        {"", "Concept", {}},
        {"", "entity", {"DeepSeek", "Mixtral"}},
        {"moe", "entity", {"DeepSeek", "Mixtral"}},
        {"", "", {}},
        {"zzz", "all", {}},
        {"概念词条", "all", {}},   // the category is not searched
        {"attention", "all", {}},  // nor the body
        {"2026", "all", {}},       // nor the dates
        {"ｍｏｅ", "all", {}},     // full-width letters are other characters
        {"\xE6", "all", {}},       // a stray byte is U+FFFD, not the start of 思
        {"8×7b", "all", {"Mixtral"}},
        {"kv cache", "all", {"KV-Cache"}},
        {"v", "overview", {"overview"}},
    };
    for (const auto& c : cases) {
        auto got = s.SearchPages(c.query, c.type);
        EXPECT_EQ(got.has_value(), !c.want.empty()) << c.query << "|" << c.type;
        EXPECT_EQ(ids(got), c.want) << c.query << "|" << c.type;
        // The served answer is byte for byte the one built from the records.
        EXPECT_EQ(s.PageListJson(c.query, c.type), referenceList(s, c.query, c.type)) << c.query;
    }
    // The absent list is served as "pages":null.
    EXPECT_EQ(s.PageListJson("zzz", "all"), R"({"pages":null,"total":0,"type_counts":{}})");
    std::string all = s.PageListJson("", "all");
    // type_counts is keyed in byte order of the type names.
    EXPECT_TRUE(all.ends_with(R"(,"total":15,"type_counts":{"compare":1,"concept":10,"entity":2,"overview":2}})"));
    EXPECT_TRUE(s.PageListJson("", "entity").ends_with(R"(,"total":2,"type_counts":{"entity":2}})"));
}

TEST(WikiQueries, LowerCasingIsUnicodeSimpleMapping) {
    TempDir dir;
    writeFile(dir.dataFile(), R"({"pages":{)"
                              R"("greek":{"id":"greek","title":"ΣΟΦΊΑ"},)"
                              R"("wide":{"id":"wide","title":"ＡＢＣ"},)"
                              R"("cyr":{"id":"cyr","fm":{"tags":["МОСКВА"]}},)"
                              R"("dot":{"id":"dot","title":"İx"}}})");
    auto s = NewWikiStore(dir.path.string());
    struct Case {
        std::string query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"σοφία", {"greek"}}, {"ΣΟΦΊΑ", {"greek"}}, {"ａｂｃ", {"wide"}}, {"ＡＢｃ", {"wide"}},
        {"москва", {"cyr"}}, {"ix", {"dot"}},  // İ lower-cases to a plain i, one character to one
        {"abc", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(s->SearchPages(c.query, "all")), c.want) << c.query;
    // Full-width capitals lower-case to full-width letters and CJK is left alone; an invalid byte
    // becomes the replacement character.
    EXPECT_EQ(lowerText("ÀÉ Ω ＺZ 中"), "àé ω ｚz 中");
    EXPECT_EQ(lowerText("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(WikiQueries, EqualTypeAndTitleAllComeOut) {
    TempDir dir;
    writeFile(dir.dataFile(), R"({"pages":{"b":{"id":"b","title":"t"},"a":{"id":"a","title":"t"},)"
                              R"("c":{"id":"c","type":"a"},"d":{"id":"d","title":"T"}}})");
    auto s = NewWikiStore(dir.path.string());
    auto got = ids(s->SearchPages("", "all"));
    ASSERT_EQ(got.size(), 4u);
    // Among equal types and titles, the order between "a" and "b" is not fixed, so the next check
    // accepts either.
    EXPECT_EQ(got[0], "d");  // empty type first, then "T" before "t"
    EXPECT_EQ(std::set<std::string>(got.begin() + 1, got.begin() + 3), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(got[3], "c");
    // A type of "" selects exactly the pages whose type is empty, in the same relative order as
    // the full list.
    EXPECT_EQ(ids(s->SearchPages("", "")), (std::vector<std::string>{"d", got[1], got[2]}));
}

TEST(WikiQueries, LookupsAndServedForms) {
    auto seeded = seedStore();
    const WikiStore& s = *seeded;
    auto [page, found] = s.GetPage("MoE");
    ASSERT_TRUE(found);
    EXPECT_EQ(page.Title, "MoE 混合专家");
    EXPECT_EQ(s.PageJson("MoE"), compact(page));
    // A miss returns a default page and false; keys must match exactly, with no case folding or
    // trimming.
    auto [none, missing] = s.GetPage("moe");
    EXPECT_FALSE(missing);
    EXPECT_EQ(compact(none), compact(WikiPage{}));
    EXPECT_FALSE(s.PageJson("moe"));
    EXPECT_FALSE(s.PageJson(""));
    EXPECT_FALSE(s.PageJson("MoE "));
    EXPECT_TRUE(s.PageJson("思维链CoT"));
    EXPECT_EQ(s.GraphJson(), compact(s.GetGraph()));
    EXPECT_EQ(s.ClustersJson(), compact(s.GetClusters()));
    // The served graph uses short member names and integer positions.
    EXPECT_TRUE(s.GraphJson().starts_with(R"({"nodes":[{"id":"Transformer","x":90,"y":120,"r":20,"c":"signal","t":"concept"},)"));
    EXPECT_TRUE(s.GraphJson().ends_with(R"({"a":"Louvain","b":"知识图谱"}]})"));
}

TEST(WikiQueries, ServedJsonOfPagesWithAwkwardText) {
    // The served JSON is put together around the body; text that looks like
    // the body member must not move the seam.
    TempDir dir;
    // The id, title, tags and body all hold text shaped like JSON members such as ","body":"",
    // along with characters that must be escaped.
    writeFile(dir.dataFile(), R"({"pages":{)"
                              R"("a":{"id":"\",\"body\":\"\",\"fm\":{","title":"x,","updated":"\\","body":"\",\"body\":\"\"<&>\u2028",)"
                              R"("fm":{"tags":[",\"body\":\"\","],"updated":"\""}},)"
                              R"("b":{"body":""},"c":{"type":"t","body":"中文\n","fm":{"related":[]}}}})");
    auto s = NewWikiStore(dir.path.string());
    for (const char* key : {"a", "b", "c"}) {
        auto [page, found] = s->GetPage(key);
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(s->PageJson(key), compact(page)) << key;
    }
    // The body survives the read as exact text.
    EXPECT_EQ(s->GetPage("a").first.Body, "\",\"body\":\"\"<&>\u2028");
    for (const char* q : {"", "x", "body"}) EXPECT_EQ(s->PageListJson(q, "all"), referenceList(*s, q, "all")) << q;
}

TEST(WikiQueries, EmptyStoreAnswers) {
    // The store is neither loaded nor seeded, so every list is absent and every count is zero.
    WikiStore s("/nonexistent/wiki.json");
    EXPECT_EQ(s.PageListJson("", "all"), R"({"pages":null,"total":0,"type_counts":{}})");
    EXPECT_EQ(s.GraphJson(), R"({"nodes":null,"edges":null})");
    EXPECT_EQ(s.ClustersJson(), "null");
    WikiStats st = s.GetStats();
    EXPECT_EQ(st.Pages + st.Links + st.Clusters, 0);
}

}  // namespace
