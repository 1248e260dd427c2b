// Page-write requests: what is refused and why, and the page built from
// what is accepted (category, mark, link count, dates, dangling links).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "page_id.h"
#include "wiki_page_input.h"

namespace {

// A valid request with no "id" member, so the page ID has to come from the route argument; the ID
// cases below reuse it with bad route IDs.
const std::string kGood = R"({"title":"MoE 混合专家","type":"concept","body":"稀疏激活。"})";

// Each case must fail with ErrorKind::InvalidInput and exactly the given message. Route ID "a" is
// itself valid, so outside the ID group only the JSON can cause the refusal.
TEST(WikiPageInput, Refusals) {
    struct Case {
        std::string json;
        std::string routeId;
        const char* message;
    };
    // The body is one byte over kMaxPageBodyBytes. DecodesAndNormalises accepts a body of exactly
    // kMaxPageBodyBytes, so the limit is inclusive.
    const std::string bigBody = R"({"title":"t","type":"concept","body":")" + std::string(kMaxPageBodyBytes + 1, 'x') + "\"}";
    // i runs from 0 to 100 inclusive, giving 101 tags "t0" to "t100", one more than the limit in
    // the expected message. Only the first tag has no leading comma.
    const std::string manyTags = [] {
        std::string s = R"({"title":"t","type":"concept","body":"b","tags":[)";
        for (int i = 0; i <= 100; ++i) s += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
        return s + "]}";
    }();
    const Case cases[] = {
        // The text itself.
        {"", "a", "请求体不是有效的 JSON"},
        {"{", "a", "请求体不是有效的 JSON"},
        {kGood + " {}", "a", "请求体不是有效的 JSON"},
        {R"({"title":"\ud800","type":"concept","body":"b"})", "a", "请求体不是有效的 JSON"},
        {"{\"title\":\"\xC3\x28\",\"type\":\"concept\",\"body\":\"b\"}", "a", "请求体不是有效的 UTF-8"},
        {"{\"title\":\"\xED\xA0\x80\",\"type\":\"concept\",\"body\":\"b\"}", "a", "请求体不是有效的 UTF-8"},
        {R"([{"title":"t"}])", "a", "页面应为 JSON 对象"},
        {R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":{}}}}}}}}})", "a", "请求体不是有效的 JSON"},
        // Members.
        {R"({"title":"t","type":"concept","body":"b","mark":"X"})", "a", "未知字段 \"mark\""},
        {R"({"Title":"t","type":"concept","body":"b"})", "a", "未知字段 \"Title\""},
        {R"({"type":"concept","body":"b"})", "a", "缺少字段 \"title\""},
        {R"({"title":null,"type":"concept","body":"b"})", "a", "缺少字段 \"title\""},
        {R"({"title":"t","body":"b"})", "a", "缺少字段 \"type\""},
        {R"({"title":"t","type":"concept"})", "a", "缺少字段 \"body\""},
        {R"({"title":1,"type":"concept","body":"b"})", "a", "字段 \"title\" 应为字符串"},
        {R"({"title":"t","type":["concept"],"body":"b"})", "a", "字段 \"type\" 应为字符串"},
        {R"({"title":"t","type":"concept","body":{"md":"b"}})", "a", "字段 \"body\" 应为字符串"},
        {R"({"title":"t","type":"concept","body":"b","tags":"x"})", "a", "字段 \"tags\" 应为字符串数组"},
        {R"({"title":"t","type":"concept","body":"b","tags":["x",2]})", "a", "字段 \"tags\" 第 2 项 应为字符串"},
        {R"({"title":"t","type":"concept","body":"b","tags":[" "]})", "a", "字段 \"tags\" 第 1 项：标签不能为空"},
        {R"({"title":"t","type":"concept","body":"b","tags":["a\u0007"]})", "a", "字段 \"tags\" 第 1 项：标签含有控制字符"},
        {manyTags, "a", "字段 \"tags\" 超过 100 项"},
        {R"({"title":"t","type":"concept","body":"b","related":["ok","a/b"]})", "a",
         "字段 \"related\" 第 2 项：页面 ID 不能含有 \"/\""},
        {R"({"title":"t","type":"concept","body":"b","sources":["../x.docx"]})", "a", "字段 \"sources\" 第 1 项：文件名不能是路径"},
        {R"({"title":"t","type":"concept","body":"b","sources":[""]})", "a", "字段 \"sources\" 第 1 项：文件名不能为空"},
        // Values.
        {R"({"title":"  ","type":"concept","body":"b"})", "a", "标题不能为空"},
        {R"({"title":"a\nb","type":"concept","body":"b"})", "a", "标题含有控制字符"},
        {R"({"title":")" + std::string(257, 't') + R"(","type":"concept","body":"b"})", "a", "标题超过 256 字节"},
        {R"({"title":"t","type":"Concept","body":"b"})", "a", "未知的页面类型 \"Concept\"：应为 concept、entity、compare 或 overview"},
        {R"({"title":"t","type":"","body":"b"})", "a", "未知的页面类型 \"\"：应为 concept、entity、compare 或 overview"},
        {bigBody, "a", "正文超过 1 MiB"},
        // IDs: from the route, or from the object in a batch.
        {kGood, "", "缺少字段 \"id\""},
        {R"({"id":"b","title":"t","type":"concept","body":"b"})", "a", "字段 \"id\" 与请求路径中的页面 ID 不一致"},
        {R"({"id":"","title":"t","type":"concept","body":"b"})", "", "页面 ID 不能为空"},
        {kGood, "/", "页面 ID 不能含有 \"/\""},
        {kGood, "a/b", "页面 ID 不能含有 \"/\""},
        {kGood, "..", "页面 ID 不能是 \".\" 或 \"..\""},
        {kGood, " a", "页面 ID 首尾不能有空白"},
        {kGood, "a\tb", "页面 ID 含有控制字符"},
        {kGood, "a\x7F", "页面 ID 含有控制字符"},
        {kGood, "a\xC2\x85", "页面 ID 含有控制字符"},
        {kGood, "a\xFF", "页面 ID 不是有效的 UTF-8"},
        {kGood, "a\xC0\xAF", "页面 ID 不是有效的 UTF-8"},
        {kGood, std::string(129, 'x'), "页面 ID 超过 128 字节"},
    };
    for (const auto& c : cases) {
        auto r = decodePageInput(c.json, c.routeId);
        // bigBody is over 1 MiB, so failure output is cut to 200 bytes to keep the log readable.
        std::string shown = c.json.size() > 200 ? c.json.substr(0, 200) + "…" : c.json;
        // ASSERT rather than EXPECT, so an accepted case stops here before error() is read from a
        // successful result.
        ASSERT_FALSE(r) << shown << " @ " << c.routeId;
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput) << shown;
        EXPECT_EQ(r.error().message, c.message) << shown << " @ " << c.routeId;
    }
}

// Trimming and de-duplication: the title loses its outer blanks. In the tags, " 稀疏 " is trimmed
// and the second "MoE" is dropped, giving {"MoE","稀疏"} with first occurrences in their original
// order.
TEST(WikiPageInput, DecodesAndNormalises) {
    auto r = decodePageInput(
        R"({"id":"MoE","title":" MoE 混合专家 ","type":"concept","body":"b","tags":["MoE"," 稀疏 ","MoE"],
            "related":["Transformer","DeepSeek","Transformer"],"sources":["moe.pdf"],"extra":null})",
        "MoE");
    // "extra" is unknown even when null.
    ASSERT_FALSE(r);
    // The same request without "extra" is accepted. The "id" member equals the route ID, so the
    // two do not conflict.
    r = decodePageInput(
        R"({"id":"MoE","title":" MoE 混合专家 ","type":"concept","body":"b","tags":["MoE"," 稀疏 ","MoE"],
            "related":["Transformer","DeepSeek","Transformer"],"sources":["moe.pdf"]})",
        "MoE");
    // gtest builds the streamed message only when the assertion fails, so error() is read only
    // from a failed result.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->id, "MoE");
    EXPECT_EQ(r->title, "MoE 混合专家");
    EXPECT_EQ(r->tags, (std::vector<std::string>{"MoE", "稀疏"}));
    EXPECT_EQ(r->related, (std::vector<std::string>{"Transformer", "DeepSeek"}));
    EXPECT_EQ(r->sources, (std::vector<std::string>{"moe.pdf"}));

    // Lists left out or null are empty; a 128-byte Chinese ID and a body of exactly 1 MiB pass.
    std::string id;
    while (id.size() + 3 <= kMaxPageIdBytes) id += "知";
    // Each 知 is three UTF-8 bytes, so the loop stops at the largest multiple of three not above
    // kMaxPageIdBytes. For a limit of 128 that is 42 characters, 126 bytes.
    std::string body(kMaxPageBodyBytes, 'x');
    // No "id" member, "tags" null and "related" left out. The ID comes from the route, and both
    // lists decode as empty.
    r = decodePageInput(R"({"title":"t","type":"overview","tags":null,"body":")" + body + "\"}", id);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->id, id);
    EXPECT_TRUE(r->tags.empty());
    EXPECT_TRUE(r->related.empty());
    EXPECT_EQ(r->body.size(), kMaxPageBodyBytes);

    // An empty route ID is the batch form: the ID is taken from the object's own "id" member.
    r = decodePageInput(R"({"id":"x","title":"t","type":"entity","body":"b"})", "");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->id, "x");

    // A repeated member: the last one counts.
    r = decodePageInput(R"({"title":"first","type":"entity","body":"b","title":"second"})", "x");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->title, "second");
}

// The cases show how pageMark works. compare and overview get a fixed symbol whatever the title.
// Otherwise the first Latin letter of the title is used, in capitals, even after Chinese text
// ("知识图谱与 Louvain" gives "L"). A title with no Latin letter gives its first character.
TEST(WikiPageInput, MarksAndLabels) {
    struct Case {
        const char* type;
        const char* id;
        const char* title;
        const char* cat;
        const char* mark;
    };
    // The seed's pages, as far as a rule can give them ("注意力机制" is "A" there).
    const Case cases[] = {
        {"compare", "RAG-vs-Lorewell", "RAG vs Lorewell", "COMPARE · 对比页面", "⇄"},
        {"overview", "overview", "overview · 全局摘要", "OVERVIEW · 综述页面", "◎"},
        {"concept", "KV-Cache", "KV Cache", "CONCEPT · 概念词条", "K"},
        {"concept", "思维链CoT", "思维链 CoT", "CONCEPT · 概念词条", "C"},
        {"entity", "deepseek", "DeepSeek", "ENTITY · 实体页面", "D"},
        {"concept", "知识图谱", "知识图谱与 Louvain", "CONCEPT · 概念词条", "L"},
        {"concept", "注意力机制", "注意力机制", "CONCEPT · 概念词条", "注"},
    };
    for (const auto& c : cases) {
        const TypeLabel* t = findType(c.type);
        ASSERT_NE(t, nullptr) << c.type;
        EXPECT_EQ(t->cat, c.cat);
        EXPECT_EQ(pageMark(c.type, c.id, c.title), c.mark) << c.id;
    }
    // Type lookup is case-sensitive, which matches the refusal of "Concept" in decodePageInput.
    EXPECT_EQ(findType("Concept"), nullptr);
}

// buildPage turns the markdown-like body into HTML, derives the category, mark, link count and
// dates, and reports unknown link targets through the exists callback.
TEST(WikiPageInput, BuildsThePage) {
    PageInput in;
    in.id = "RAG";
    in.title = "RAG 检索增强生成";
    in.type = "concept";
    in.tags = {"RAG", "检索"};
    in.related = {"RAG-vs-Lorewell", "知识图谱", "RAG"};
    in.sources = {"rag.pdf", "notes.docx"};
    in.body = "让回答锚定在证据上，见 [[RAG-vs-Lorewell]]。\n\n## 流程\n\n[[知识图谱|图谱]]、[[RAG]]、[[Missing]] 与 [[知识图谱]]。";
    // The transparent comparator std::less<> lets count() take the string_view directly, without
    // building a std::string.
    const std::set<std::string, std::less<>> known = {"RAG-vs-Lorewell", "知识图谱"};
    auto exists = [&](std::string_view id) { return known.count(id) > 0; };

    // The day is passed in rather than read from the clock, so both date forms are fixed.
    auto r = buildPage(in, exists, Day{2026, 8, 4});
    ASSERT_TRUE(r) << r.error().message;
    const WikiPage& p = r->page;
    EXPECT_EQ(p.ID, "RAG");
    EXPECT_EQ(p.Type, "concept");
    EXPECT_EQ(p.Cat, "CONCEPT · 概念词条");
    EXPECT_EQ(p.Title, "RAG 检索增强生成");
    // "R" is the first Latin letter of the title, capitalised.
    EXPECT_EQ(p.Mark, "R");
    // RAG-vs-Lorewell, 知识图谱, Missing: each once, the page itself not counted.
    EXPECT_EQ(p.Links, 3);
    // Updated is "MM.DD" and FM.Updated is "YYYY-MM-DD", both from the same Day.
    EXPECT_EQ(p.Updated, "08.04");
    EXPECT_EQ(p.FM.Updated, "2026-08-04");
    // FM.Sources holds the number of source files, not their names.
    EXPECT_EQ(p.FM.Sources, 2);
    EXPECT_EQ(p.FM.Tags, (std::vector<std::string>{"RAG", "检索"}));
    // Related is stored as given, including the page's own ID "RAG". Only decodePageInput removes
    // duplicates.
    EXPECT_EQ(p.FM.Related, (std::vector<std::string>{"RAG-vs-Lorewell", "知识图谱", "RAG"}));
    // The first block becomes the lead paragraph and "## " becomes h3. In [[target|text]] the
    // target goes to data-page and the text is shown. Links to unknown pages are still rendered as
    // spans.
    EXPECT_EQ(p.Body,
              "<p class=\"lead\">让回答锚定在证据上，见 <span class=\"wk\" data-page=\"RAG-vs-Lorewell\">RAG-vs-Lorewell</span>。</p>\n"
              "<h3>流程</h3>\n"
              "<p><span class=\"wk\" data-page=\"知识图谱\">图谱</span>、<span class=\"wk\" data-page=\"RAG\">RAG</span>、"
              "<span class=\"wk\" data-page=\"Missing\">Missing</span> 与 <span class=\"wk\" data-page=\"知识图谱\">知识图谱</span>。</p>");
    // Reported, not refused; the page's own ID is never dangling.
    EXPECT_EQ(r->dangling, (std::vector<std::string>{"Missing"}));

    // Dates are two digits each; no links at all is a count of 0.
    in.related.clear();
    in.body = "只有导语。";
    r = buildPage(in, exists, Day{2027, 1, 9});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->page.Updated, "01.09");
    EXPECT_EQ(r->page.FM.Updated, "2027-01-09");
    EXPECT_EQ(r->page.Links, 0);
    EXPECT_TRUE(r->dangling.empty());
    // A cleared list is kept as present and empty rather than absent. The stored file keeps these
    // two states apart too.
    EXPECT_TRUE(r->page.FM.Related.has_value());

    // The body's own refusal comes through.
    in.body = "## 标题开头\n\n正文";
    // A body that opens with a heading has no lead paragraph, and the page is refused.
    r = buildPage(in, exists, Day{2026, 8, 4});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
}

// Only ranges are checked, since the value depends on the machine's clock.
TEST(WikiPageInput, LocalToday) {
    Day d = localToday();
    EXPECT_GE(d.year, 2024);
    EXPECT_GE(d.month, 1);
    EXPECT_LE(d.month, 12);
    EXPECT_GE(d.day, 1);
    EXPECT_LE(d.day, 31);
}

}  // namespace
