// Markdown page bodies: what each construct becomes, the wiki links, and
// that hostile Markdown never yields markup outside the body's allow-list.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "markdown_body.h"

namespace {

std::string body(const std::string& md) {
    auto r = markdownToBody(md);
    if (!r) return "ERROR: " + r.error().message;
    return r->html;
}

TEST(MarkdownBody, Constructs) {
    struct Case {
        const char* md;
        const char* html;
    };
    const Case cases[] = {
        // The seed's shape: lead, h3 sections, paragraphs, a one-sentence quote.
        {"Lead.\n\n## S\n\nP **B:** x\n\n> Key.",
         "<p class=\"lead\">Lead.</p>\n<h3>S</h3>\n<p>P <strong>B:</strong> x</p>\n<blockquote>Key.</blockquote>"},
        {"L\n\n# One\n\n### Three\n\n###### Six\n\nSetext\n---",
         "<p class=\"lead\">L</p>\n<h3>One</h3>\n<h4>Three</h4>\n<h4>Six</h4>\n<h3>Setext</h3>"},
        {"L *em* `a<b` ~~del~~", "<p class=\"lead\">L <em>em</em> <code>a&lt;b</code> ~~del~~</p>"},
        // Breaks inside a paragraph become blanks: one element per line.
        {"L\nnext  \nhard", "<p class=\"lead\">L next hard</p>"},
        {"L\n\n- a\n- b\n  - c\n\n1. x\n2. y",
         "<p class=\"lead\">L</p>\n<ul>\n<li>a</li>\n<li>b\n<ul>\n<li>c</li>\n</ul>\n</li>\n</ul>\n<ol>\n<li>x</li>\n<li>y</li>\n</ol>"},
        {"L\n\n- a\n\n- b", "<p class=\"lead\">L</p>\n<ul>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>"},
        // Numbering and alignment are not carried: no attributes beyond the allow-list.
        {"L\n\n3. x", "<p class=\"lead\">L</p>\n<ol>\n<li>x</li>\n</ol>"},
        {"L\n\n> a\n>\n> b", "<p class=\"lead\">L</p>\n<blockquote>\n<p>a</p>\n<p>b</p>\n</blockquote>"},
        {"L\n\n| a | b |\n|:--|--:|\n| 1 | **2** |\n| 3 |",
         "<p class=\"lead\">L</p>\n<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n"
         "<tr>\n<td>1</td>\n<td><strong>2</strong></td>\n</tr>\n<tr>\n<td>3</td>\n<td></td>\n</tr>\n</tbody>\n</table>"},
        {"L\n\n| a |\n|---|", "<p class=\"lead\">L</p>\n<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n</table>"},
        {"L\n\n```js\nif (a < b) {}\n\n```\n\n    indented",
         "<p class=\"lead\">L</p>\n<pre>if (a &lt; b) {}\n</pre>\n<pre>indented</pre>"},
        {"L\n\n***\n\nP", "<p class=\"lead\">L</p>\n<p>P</p>"},
        // Escaping as the seed writes it.
        {"Let's & \"q\" <x", "<p class=\"lead\">Let&apos;s &amp; &quot;q&quot; &lt;x</p>"},
        {"A &lt;b&gt; &amp; &copy; &#x41;", "<p class=\"lead\">A &lt;b&gt; &amp; © A</p>"},
        {"中文“引号”→ 8×7B", "<p class=\"lead\">中文“引号”→ 8×7B</p>"},
        // Links and images keep their text; the destination is dropped whatever it is.
        {"[site](https://example.com) <https://a.b/> ![alt *x*](p.png \"t\") [ref][r]\n\n[r]: /x",
         "<p class=\"lead\">site https://a.b/ alt <em>x</em> ref</p>"},
        {"\\*not\\* \\[[MoE]]", "<p class=\"lead\">*not* [[MoE]]</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(body(c.md), c.html) << "markdown:\n" << c.md;
}

TEST(MarkdownBody, WikiLinks) {
    struct Case {
        const char* md;
        const char* html;
        std::vector<std::string> links;
    };
    const Case cases[] = {
        {"See [[MoE]] and [[DeepSeek|深度求索]].",
         "<p class=\"lead\">See <span class=\"wk\" data-page=\"MoE\">MoE</span> and "
         "<span class=\"wk\" data-page=\"DeepSeek\">深度求索</span>.</p>",
         {"MoE", "DeepSeek"}},
        // Distinct targets in order of first appearance; blanks around the parts are trimmed.
        {"[[b]] [[a]] [[ b | again ]] [[a|]]",
         "<p class=\"lead\"><span class=\"wk\" data-page=\"b\">b</span> <span class=\"wk\" data-page=\"a\">a</span> "
         "<span class=\"wk\" data-page=\"b\">again</span> <span class=\"wk\" data-page=\"a\">a</span></p>",
         {"b", "a"}},
        {"**[[注意力机制]]** _[[RAG|r]]_",
         "<p class=\"lead\"><strong><span class=\"wk\" data-page=\"注意力机制\">注意力机制</span></strong> "
         "<em><span class=\"wk\" data-page=\"RAG\">r</span></em></p>",
         {"注意力机制", "RAG"}},
        // The label's "|" does not split a table cell.
        {"L\n\n| p | q |\n|---|---|\n| [[x|X]] | y |",
         "<p class=\"lead\">L</p>\n<table>\n<thead>\n<tr>\n<th>p</th>\n<th>q</th>\n</tr>\n</thead>\n<tbody>\n"
         "<tr>\n<td><span class=\"wk\" data-page=\"x\">X</span></td>\n<td>y</td>\n</tr>\n</tbody>\n</table>",
         {"x"}},
        // In code, and in raw HTML shown as text, a link stays as written.
        {"`[[MoE]]` [[RAG]]\n\n```\n[[MoE|m]]\n```",
         "<p class=\"lead\"><code>[[MoE]]</code> <span class=\"wk\" data-page=\"RAG\">RAG</span></p>\n<pre>[[MoE|m]]</pre>",
         {"RAG"}},
        {"<b>[[MoE]]</b>", "<p class=\"lead\">&lt;b&gt;<span class=\"wk\" data-page=\"MoE\">MoE</span>&lt;/b&gt;</p>", {"MoE"}},
        // Not links: no valid ID, or not closed on the line.
        {"[[]] [[a/b]] [[|x]] [[a\nb]] [[a]b]] [[a", "<p class=\"lead\">[[]] [[a/b]] [[|x]] [[a b]] [[a]b]] [[a</p>", {}},
        // IDs and labels are escaped like any text.
        {"[[a\"b|<i>'</i>]]",
         "<p class=\"lead\"><span class=\"wk\" data-page=\"a&quot;b\">&lt;i&gt;&apos;&lt;/i&gt;</span></p>",
         {"a\"b"}},
        // Inside link text the reference survives; a link around it does not.
        {"[see [[MoE]]](javascript:alert(1))", "<p class=\"lead\">see <span class=\"wk\" data-page=\"MoE\">MoE</span></p>",
         {"MoE"}},
        // The private-use characters that stand in for links mean nothing when written.
        {"\xEE\x80\x80 &#xE000;&#xE01F;&#xE001; [[z]]",
         "<p class=\"lead\">\xEE\x80\x80 \xEE\x80\x80\xEE\x80\x9F\xEE\x80\x81 <span class=\"wk\" data-page=\"z\">z</span></p>",
         {"z"}},
    };
    for (const auto& c : cases) {
        auto r = markdownToBody(c.md);
        ASSERT_TRUE(r) << c.md << ": " << r.error().message;
        EXPECT_EQ(r->html, c.html) << "markdown:\n" << c.md;
        EXPECT_EQ(r->links, c.links) << "markdown:\n" << c.md;
    }
}

TEST(MarkdownBody, FirstBlockMustBeALeadParagraph) {
    for (const char* md : {"", "  \n\n", "## Title\n\nText", "- item", "> quote", "```\ncode\n```", "| a |\n|---|",
                           "<div>x</div>", "***"}) {
        auto r = markdownToBody(md);
        ASSERT_FALSE(r) << md;
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
    }
    EXPECT_EQ(markdownToBody("").error().message, "正文不能为空");
    EXPECT_EQ(markdownToBody("# T\n\nx").error().message,
              "正文须以一段导语开头：第一块应是段落，而不是标题、列表、引用、表格或代码");
}

// Every tag of the output, with its attributes, must be one the front end keeps.
void expectOnlyAllowedMarkup(const std::string& html, const std::string& what) {
    static const std::set<std::string> allowed = {
        "<p class=\"lead\">", "<p>", "</p>", "<h3>", "</h3>", "<h4>", "</h4>", "<blockquote>", "</blockquote>",
        "<ul>", "</ul>", "<ol>", "</ol>", "<li>", "</li>", "<table>", "</table>", "<thead>", "</thead>",
        "<tbody>", "</tbody>", "<tr>", "</tr>", "<th>", "</th>", "<td>", "</td>", "<pre>", "</pre>",
        "<strong>", "</strong>", "<em>", "</em>", "<code>", "</code>", "</span>"};
    static const std::regex span(R"(<span class="wk" data-page="[^"<>]*">)");
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string::npos) {
        std::size_t end = html.find('>', i);
        ASSERT_NE(end, std::string::npos) << what;
        std::string tag = html.substr(i, end + 1 - i);
        EXPECT_TRUE(allowed.count(tag) || std::regex_match(tag, span)) << what << ": " << tag;
        i = end + 1;
    }
}

TEST(MarkdownBody, HostileMarkdown) {
    const char* cases[] = {
        "x <script>alert(1)</script>",
        "x <script>alert(1)</script> <img src=x onerror=alert(1)>",
        "x\n\n<script>\nalert(1)\n</script>\n\n<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
        "x <a href=\"javascript:alert(1)\" onclick=\"alert(1)\">a</a> <!-- c --> <![CDATA[x]]>",
        "[x](javascript:alert(1)) [y](JaVaScRiPt:alert(1) \"t\") ![z](data:text/html,<script>) <javascript:alert(1)>",
        "[x]: javascript:alert(1)\n\ny [x]",
        "[[x\" onmouseover=\"alert(1)|y]] [[<script>|z]]",
        "x\n\n| <b onclick=1>a</b> | [q](javascript:1) |\n|---|---|\n| <style>*{}</style> | ` <x> ` |",
        "x\n\n```html\n<script>alert(1)</script>\n```",
        "x &lt;script&gt; &#60;script&#62; \\<script>",
    };
    for (const char* md : cases) {
        auto r = markdownToBody(md);
        ASSERT_TRUE(r) << md;
        expectOnlyAllowedMarkup(r->html, md);
    }
    // Destinations are dropped; raw HTML and an autolink stay visible as text.
    EXPECT_EQ(body("[x](javascript:alert(1)) [y](JaVaScRiPt:alert(1) \"t\") ![z](data:text/html,<script>)"),
              "<p class=\"lead\">x y z</p>");
    EXPECT_EQ(body("x <a href=\"javascript:alert(1)\">a</a> <javascript:alert(1)>"),
              "<p class=\"lead\">x &lt;a href=&quot;javascript:alert(1)&quot;&gt;a&lt;/a&gt; javascript:alert(1)</p>");
    EXPECT_EQ(body("x\n\n<script>alert(1)</script>"),
              "<p class=\"lead\">x</p>\n<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>");
}

// Deep nesting parses, and the output's nesting stays bounded.
TEST(MarkdownBody, DeepNestingIsFlattened) {
    const int n = 10000;
    struct Case {
        std::string md;
        const char* open;
    };
    const Case cases[] = {
        {"x\n\n" + std::string(n, '>') + " deep", "<blockquote>"},
        {"x\n\n" + [&] {
             std::string s;
             for (int i = 0; i < n; ++i) s += "- ";
             return s + "deep";
         }(),
         "<ul>"},
        {"x\n\n" + [&] {
             std::string s;
             for (int i = 0; i < n; ++i) s += "1. ";
             return s + "deep";
         }(),
         "<ol>"},
        {"x " + std::string(n, '*') + "deep" + std::string(n, '*'), "<strong>"},
    };
    for (const auto& c : cases) {
        auto r = markdownToBody(c.md);
        ASSERT_TRUE(r) << c.open;
        expectOnlyAllowedMarkup(r->html, c.open);
        EXPECT_NE(r->html.find("deep"), std::string::npos) << c.open;
        // Depth of open elements along the output, and the tags balance.
        int depth = 0;
        int deepest = 0;
        for (std::size_t i = r->html.find('<'); i != std::string::npos; i = r->html.find('<', i + 1)) {
            depth += r->html[i + 1] == '/' ? -1 : 1;
            deepest = std::max(deepest, depth);
        }
        EXPECT_EQ(depth, 0) << c.open;
        EXPECT_LE(deepest, 40) << c.open;
        EXPECT_GE(deepest, 16) << c.open;
    }
}

}  // namespace
