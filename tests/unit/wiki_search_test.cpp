// Full-text search over wiki pages: ranking, folding, hostile queries,
// snippets, and an index that follows page changes and restarts.
#include "wiki_search.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xapian.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "wiki-search-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

WikiPage page(std::string title, std::string type, std::vector<std::string> tags, std::string body) {
    WikiPage p;
    p.Title = std::move(title);
    p.Type = std::move(type);
    p.FM.Tags = std::move(tags);
    p.Body = std::move(body);
    return p;
}

// Each page is there to tell one rule apart from another; see the query table.
std::map<std::string, WikiPage> fixture() {
    return {
        {"llm", page("Large Language Model 大语言模型", "concept", {"LLM", "模型"},
                     "<p class=\"lead\">A large language model predicts the next token.</p>\n"
                     "<p>RAG pipelines feed it context; RAG, RAG and RAG again.</p>")},
        {"rag", page("RAG 检索增强生成", "concept", {"RAG", "检索"},
                     "<p>检索增强生成把模型的回答锚定在证据上。Retrieval uses vectors.</p>")},
        {"moe", page("Mixture of Experts", "concept", {"MoE", "架构"},
                     "<p class=\"lead\">专家混合模型把大模型拆成多个专家。</p>\n"
                     "<p>Each token is routed to a few experts &amp; gates.</p>")},
        {"train", page("训练流程", "guide", {"training"},
                       "<p>预训练之后是微调，训练架构很重要。The language model learns from large corpora.</p>")},
        {"gpt", page("ＧＰＴ 系列", "entity", {"openai"}, "<p>Decoder-only transformer models.</p>")},
    };
}

std::vector<std::string> keys(const SearchResults& r) {
    std::vector<std::string> k;
    for (const auto& h : r.hits) k.push_back(h.key);
    return k;
}

std::unique_ptr<WikiSearch> openSynced(const std::string& dir, const std::map<std::string, WikiPage>& pages) {
    auto s = WikiSearch::open(dir);
    EXPECT_TRUE(s) << s.error().message;
    auto st = (*s)->sync(pages);
    EXPECT_TRUE(st) << st.error().message;
    return std::move(*s);
}

}  // namespace

TEST(WikiSearch, RanksTitleThenTagsThenBody) {
    TempDir dir;
    auto s = openSynced(dir.path, fixture());
    struct Case {
        std::string query;
        std::vector<std::string> want;
    } cases[] = {
        // The body says RAG four times; the title still wins.
        {"rag", {"rag", "llm"}},
        {"RAG", {"rag", "llm"}},
        {"ＲＡＧ", {"rag", "llm"}},
        // Several words, any order.
        {"language model", {"llm", "train"}},
        {"model language", {"llm", "train"}},
        {"rag 检索", {"rag"}},
        {"检索 rag", {"rag"}},
        // Chinese between two other words (a parse error in the library's own query parser).
        {"language 模型 model", {"llm"}},
        // Chinese without spaces, one and two characters too.
        {"检索增强生成", {"rag"}},
        {"增强", {"rag"}},
        {"专家", {"moe"}},
        {"语言模", {"llm"}},
        // A tag match ranks above a body match.
        {"架构", {"moe", "train"}},
        // Width and case folding, in the query and in the page.
        {"gpt", {"gpt"}},
        {"ＧＰＴ", {"gpt"}},
        {"Ｇpt 系列", {"gpt"}},
        {"TRANSFORMER", {"gpt"}},
        // Tags are searched; words are whole (no stemming).
        {"openai", {"gpt"}},
        {"transformers", {}},
        {"量子计算", {}},
        {"zzz", {}},
        {"", {}},
        {"   ", {}},
        // Query syntax is plain text.
        {"\"", {}},
        // "and" is an ordinary word: only llm's body has it.
        {"AND", {"llm"}},
        {"*", {}},
        {"(", {}},
        {"rag AND (", {"llm"}},
        {"rag*", {"rag", "llm"}},
        {"\"rag", {"rag", "llm"}},
        {"-rag +检索", {"rag"}},
        {"NOT rag", {}},
        {"rag)", {"rag", "llm"}},
        {"title:rag", {}},
        {"\xff\xfe", {}},
    };
    for (const auto& c : cases) {
        auto r = s->search(c.query, 0, 10);
        ASSERT_TRUE(r) << c.query << ": " << r.error().message;
        EXPECT_EQ(keys(*r), c.want) << "query: " << c.query;
        EXPECT_EQ(r->total, c.want.size()) << "query: " << c.query;
    }
}

TEST(WikiSearch, BodyMatchesRankByRelevance) {
    TempDir dir;
    auto s = openSynced(dir.path, fixture());
    // 模型 is in llm's title; moe says it twice in a shorter body than rag's once.
    auto r = s->search("模型", 0, 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(keys(*r), (std::vector<std::string>{"llm", "moe", "rag"}));
}

TEST(WikiSearch, HitsCarryTitleTypeAndSnippet) {
    TempDir dir;
    auto s = openSynced(dir.path, fixture());
    auto r = s->search("experts", 0, 10);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->hits.size(), 1u);
    EXPECT_EQ(r->hits[0].title, "Mixture of Experts");
    EXPECT_EQ(r->hits[0].type, "concept");
    EXPECT_EQ(r->hits[0].snippet, "专家混合模型把大模型拆成多个专家。 Each token is routed to a few <mark>experts</mark> &amp; gates.");
}

TEST(WikiSearch, LimitAndOffsetSliceOneRanking) {
    TempDir dir;
    auto s = openSynced(dir.path, fixture());
    auto all = s->search("模型", 0, 10);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->hits.size(), 3u);
    struct Case {
        size_t offset, limit;
        std::vector<std::string> want;
    } cases[] = {
        {0, 1, {"llm"}}, {1, 1, {"moe"}}, {1, 5, {"moe", "rag"}}, {2, 1, {"rag"}}, {3, 5, {}}, {100, 5, {}}, {0, 0, {}},
        // Sizes a caller passes through unchecked.
        {1, SIZE_MAX, {"moe", "rag"}}, {SIZE_MAX, 5, {}}, {SIZE_MAX, SIZE_MAX, {}}, {size_t(1) << 32, 5, {}},
    };
    for (const auto& c : cases) {
        auto r = s->search("模型", c.offset, c.limit);
        ASSERT_TRUE(r);
        EXPECT_EQ(keys(*r), c.want) << c.offset << "," << c.limit;
        EXPECT_EQ(r->total, 3u);
    }
}

TEST(WikiSearch, FollowsAddReplaceAndDelete) {
    TempDir dir;
    auto s = openSynced(dir.path, fixture());
    auto find = [&](std::string_view q) {
        auto r = s->search(q, 0, 10);
        EXPECT_TRUE(r);
        return r ? keys(*r) : std::vector<std::string>{};
    };
    ASSERT_TRUE(s->put("qc", page("Quantum 量子计算", "concept", {}, "<p>Qubits.</p>")));
    EXPECT_EQ(find("量子"), std::vector<std::string>{"qc"});
    EXPECT_EQ(s->size(), 6u);

    // A replacement forgets the old words.
    ASSERT_TRUE(s->put("qc", page("Annealing 退火", "concept", {}, "<p>Spins.</p>")));
    EXPECT_EQ(find("量子"), std::vector<std::string>{});
    EXPECT_EQ(find("退火"), std::vector<std::string>{"qc"});
    EXPECT_EQ(s->size(), 6u);

    ASSERT_TRUE(s->remove("qc"));
    ASSERT_TRUE(s->remove("rag"));
    ASSERT_TRUE(s->remove("never-there"));
    EXPECT_EQ(find("退火"), std::vector<std::string>{});
    EXPECT_EQ(find("rag"), std::vector<std::string>{"llm"});
    EXPECT_EQ(s->size(), 4u);
}

TEST(WikiSearch, SyncAfterRestartCatchesUpWithChanges) {
    TempDir dir;
    auto pages = fixture();
    { auto s = openSynced(dir.path, pages); }

    // While the server was down: one page edited, one gone, one new.
    pages["gpt"].Body = "<p>Now about diffusion.</p>";
    pages.erase("moe");
    pages["qc"] = page("Quantum 量子计算", "concept", {}, "<p>Qubits.</p>");
    auto s = openSynced(dir.path, pages);
    EXPECT_EQ(s->size(), 5u);
    for (auto [q, want] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"diffusion", {"gpt"}}, {"transformer", {}}, {"experts", {}}, {"量子", {"qc"}}, {"rag", {"rag", "llm"}}}) {
        auto r = s->search(q, 0, 10);
        ASSERT_TRUE(r);
        EXPECT_EQ(keys(*r), want) << q;
    }
}

// An index written by the previous release (title, type and text each in a
// value of its own) answers with whole hits until sync() has re-indexed it.
TEST(WikiSearch, AnIndexOfTheFormerLayoutAnswersUntilReindexed) {
    TempDir dir;
    {
        Xapian::WritableDatabase db(dir.path, Xapian::DB_CREATE_OR_OPEN);
        Xapian::Document doc;
        doc.add_term("retrieval");
        doc.add_boolean_term("Qrag");
        doc.add_value(0, "old fingerprint");
        doc.add_value(1, "rag");
        doc.add_value(2, "RAG 检索增强生成");
        doc.add_value(3, "concept");
        doc.add_value(4, "Retrieval uses vectors.");
        db.replace_document("Qrag", doc);
        db.commit();
    }
    auto expectWhole = [](WikiSearch& s) {
        auto r = s.search("retrieval", 0, 10);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->hits.size(), 1u);
        EXPECT_EQ(r->hits[0].key, "rag");
        EXPECT_EQ(r->hits[0].title, "RAG 检索增强生成");
        EXPECT_EQ(r->hits[0].type, "concept");
        EXPECT_EQ(r->hits[0].snippet, "<mark>Retrieval</mark> uses vectors.");
    };
    auto s = WikiSearch::open(dir.path);
    ASSERT_TRUE(s);
    expectWhole(**s);
    auto pages = fixture();
    ASSERT_TRUE((*s)->sync({{"rag", pages["rag"]}}));
    auto r = (*s)->search("retrieval", 0, 10);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->hits.size(), 1u);
    EXPECT_EQ(r->hits[0].key, "rag");
    EXPECT_EQ(r->hits[0].title, "RAG 检索增强生成");
    EXPECT_NE(r->hits[0].snippet.find("<mark>Retrieval</mark> uses vectors."), std::string::npos);
}

TEST(WikiSearch, ReadersSearchWhileOneWriterWrites) {
    TempDir dir;
    auto s = openSynced(dir.path, fixture());
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, wrongs{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                auto r = s->search("rag", 0, 10);
                // Pages the writer touches never match "rag".
                if (!r) {
                    if (failures++ == 0) ADD_FAILURE() << r.error().message;
                } else if (keys(*r) != std::vector<std::string>{"rag", "llm"}) {
                    ++wrongs;
                }
            }
        });
    for (int i = 0; i < 30; ++i) {
        std::string key = "w" + std::to_string(i % 3);
        ASSERT_TRUE(s->put(key, page("Page " + std::to_string(i), "note", {}, "<p>写入测试</p>")));
        if (i % 5 == 4) {
            ASSERT_TRUE(s->remove(key));
        }
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(wrongs, 0);
}

TEST(WikiSearch, OpenFailsOnAPathThatIsAFile) {
    TempDir dir;
    std::string file = dir.path + "/plain";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("x", f);
    fclose(f);
    auto s = WikiSearch::open(file);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message.find(file), std::string::npos) << s.error().message;
}

TEST(WikiSearchText, BodyTextDropsMarkupAndDecodesReferences) {
    struct Case {
        std::string html, want;
    } cases[] = {
        {"<p class=\"lead\">A &amp; B</p>\n<h3>T</h3><p>it&apos;s &#x4E2D;&#25991;</p>", "A & B\nT\nit's 中文"},
        {"<p>x <span class=\"wk\" data-page=\"RAG\">RAG</span> y<br>z</p>", "x RAG y\nz"},
        {"&lt;b&gt; &unknown; &#0; &#xD800; & alone", "<b> &unknown; &#0; &#xD800; & alone"},
        {"text <unclosed", "text "},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(bodyText(c.html), c.want) << c.html;
}

TEST(WikiSearchText, FoldingIsNfkcCaseFold) {
    EXPECT_EQ(foldText("ＡＢＣ abc ABC"), "abc abc abc");
    EXPECT_EQ(foldText("Straße ＲＡＧ 大模型"), "strasse rag 大模型");
    EXPECT_EQ(foldText("\xff"), "\uFFFD");
}

TEST(WikiSearchText, SnippetMarksMatchesAndEscapes) {
    auto many = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    std::string longText = std::string(300, 'a') + " needle " + std::string(300, 'b');
    struct Case {
        std::string text, query;
        size_t max;
        std::string want;
    } cases[] = {
        {"Hello <World> & more", "world", 160, "Hello &lt;<mark>World</mark>&gt; &amp; more"},
        {"用ＧＰＴ写作", "gpt", 160, "用<mark>ＧＰＴ</mark>写作"},
        // Folding changes lengths before a match (ß is "ss", an invalid byte three bytes).
        {"Straße \xff ＡＢＣ abc", "abc", 160, "Straße \xff <mark>ＡＢＣ</mark> <mark>abc</mark>"},
        // Many characters that fold shorter, on both sides of each match; a ligature folds to two letters.
        {"，。ＡＢ，ab。ＡＢ", "ab", 160, "，。<mark>ＡＢ</mark>，<mark>ab</mark>。<mark>ＡＢ</mark>"},
        {"ﬁnd，the ﬁ fi", "find fi", 160, "<mark>ﬁnd</mark>，the <mark>ﬁ</mark> <mark>fi</mark>"},
        // Characters that fold longer (㍿ is 株式会社), enough of them to outgrow the text's own length.
        {many("㍿", 40) + "株式会社", "株式会社", 160, many("<mark>㍿</mark>", 40) + "<mark>株式会社</mark>"},
        // Both ends of A-Z in runs of eight ASCII bytes and in the bytes after them.
        {"AZ ZEBRA az zebra.", "az zebra", 160,
         "<mark>AZ</mark> <mark>ZEBRA</mark> <mark>az</mark> <mark>zebra</mark>."},
        {"cart art Art", "art", 160, "cart <mark>art</mark> <mark>Art</mark>"},
        // A reordered Chinese query still matched its pairs.
        {"混合专家模型", "专家混合", 160, "<mark>混合</mark><mark>专家</mark>模型"},
        {"no match here", "zzz", 5, "no ma…"},
        {"line one\nline two", "two", 160, "line one line <mark>two</mark>"},
        {longText, "needle", 20, "…aaaaaa <mark>needle</mark> bbbbbb…"},
        // The window with both words wins over the first lone match.
        {"alpha " + std::string(50, 'x') + " alpha beta", "beta alpha", 12, "…x <mark>alpha</mark> <mark>beta</mark>"},
    };
    for (const auto& c : cases) EXPECT_EQ(makeSnippet(c.text, c.query, c.max), c.want) << c.text.substr(0, 40);
}
