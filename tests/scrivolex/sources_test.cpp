// HTML pages, plain text and Markdown: each construct read into the model and
// shown by the views, the encodings a text may come in, and hostile pages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "readers/textcodec.h"

using fx::run;

namespace {

// Writes the bytes in binary mode, so BOMs, NUL bytes and non-UTF-8 bytes reach the tool as given,
// and returns the path for later calls to pass to run.
std::string writeFile(const std::string& name, const std::string& bytes) {
    std::string path = fx::tempPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Returns the text view's standard output for a fresh file of that name. A nonzero status is
// recorded as a failure together with the error text, but the output is still returned so the
// caller's comparison runs as well. The extension of the name chooses the reader.
std::string textOf(const std::string& name, const std::string& source) {
    auto r = run({"view", writeFile(name, source), "text"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Builds long hostile inputs by joining copies of s. For example, repeat("<p><font>x", 3) gives
// three unclosed paragraphs, and an n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// One row of a table-driven test: a label printed when the row fails, the source bytes, and the
// exact text the view must print.
struct TextCase {
    const char* what;
    std::string source;
    std::string text;
};

}  // namespace

// Every row is written to the same file name, so the rows run one after another and each
// overwrites the one before. In the list rows, start 3 numbers a and b as 3 and 4, and the nested
// list restarts at 1. The value of 9 sets d, and e continues at 10. Type a with start 26 gives z
// and then aa. In the table row, the rowspan of x covers the first column of the last row, so that
// row opens with a tab before b.
TEST(Html, EachConstructGivesItsText) {
    const TextCase cases[] = {
        {"headings and inline formatting", "<h2>Title</h2><p>a <b>bold</b> <i>it</i> <s>x</s></p>", "Title\na bold it x\n"},
        {"blanks run together", "<p>  one \n\n two\t three  </p>", "one two three\n"},
        {"line breaks", "<p>one<br>two</p>", "one\ntwo\n"},
        {"pre keeps its blanks", "<pre>a\n  b</pre>", "a\n  b\n"},
        {"scripts, styles and boilerplate left out",
         "<head><title>T</title><style>p{}</style></head><body><nav>menu</nav><header>banner</header>"
         "<script>x()</script><noscript>enable js</noscript><template><p>t</p></template><p>text</p>"
         "<aside>side</aside><form><input><button>Go</button></form><footer>foot</footer></body>",
         "text\n"},
        {"main preferred", "<p>outside</p><main><header><h1>Kept</h1></header><p>inside</p></main>", "Kept\ninside\n"},
        {"the one article preferred", "<div>chrome</div><article><p>story</p></article>", "story\n"},
        {"several articles: the body", "<article><p>one</p></article><article><p>two</p></article>", "one\ntwo\n"},
        {"a form around the page stays", "<form><h1>Page</h1><p>text</p></form>", "Page\ntext\n"},
        {"hidden elements left out", "<p hidden>no</p><p style=\"display: none\">no</p><p aria-hidden=\"true\">no</p><p>yes</p>", "yes\n"},
        {"ordered lists with start and value, nested",
         "<ol start=\"3\"><li>a</li><li>b<ol><li>c</li></ol></li><li value=\"9\">d</li><li>e</li></ol>",
         "3. a\n4. b\n  1. c\n9. d\n10. e\n"},
        {"bullets", "<ul><li>x</li><li>y<ul><li>z</li></ul></li></ul>", "\u2022 x\n\u2022 y\n  \u2022 z\n"},
        {"letters, roman numbers and counting down",
         "<ol type=\"a\" start=\"26\"><li>z</li><li>aa</li></ol><ol style=\"list-style-type: upper-roman\"><li>one</li>"
         "</ol><ol reversed><li>c</li><li>b</li><li>a</li></ol>",
         "z. z\naa. aa\nI. one\n3. c\n2. b\n1. a\n"},
        {"tables with spans keep columns",
         "<table><tr><th>A</th><th>B</th><th>C</th></tr><tr><td rowspan=\"2\">x</td><td colspan=\"2\">yz</td></tr>"
         "<tr><td>b</td><td>c</td></tr></table>",
         "A\tB\tC\nx\tyz\n\tb\tc\n"},
        {"images with alt", "<p><img src=\"a.png\" alt=\"a cat\"> after</p>", "[image: a cat] after\n"},
        {"entities and broken tags", "<p>a &amp; b &lt;c&gt; &copy;<b>bold<i>both</b>it</p>", "a & b <c> \u00A9boldbothit\n"},
        {"text outside any element", "loose text", "loose text\n"},
    };
    // The label is streamed after a failing comparison, so a failure names the construct it
    // belongs to.
    for (const auto& c : cases) EXPECT_EQ(textOf("case.html", c.source), c.text) << c.what;
}

// What the model keeps for the other views: link targets, run formatting, spans, list labels.
TEST(Html, TheModelKeepsLinksFormattingAndSpans) {
    // One page is written once and then queried by several selectors. Its only table has two rows,
    // although the tall cell claims five.
    std::string page = writeFile(
        "model.html",
        "<h1>T</h1><p><a href=\"https://example.com/a\">link <b>bold</b></a> <code>c</code> <del>d</del> x<sup>2</sup></p>"
        "<table><tr><td rowspan=\"5\">tall</td><td>1</td></tr><tr><td>2</td></tr></table>"
        "<ol start=\"7\"><li>seven</li></ol><blockquote><p>quoted</p></blockquote><pre>code</pre>");
    // A selector paired with a substring that must appear somewhere in the query's output.
    // Depending on the row, that substring is an element path or the text the query prints.
    struct Case {
        const char* selector;
        std::string expected;  // in the query's text output
    };
    // Several expected strings begin with two blanks, which is how the query's text output indents
    // a matched run or paragraph. Other rows expect the path of the matched element instead.
    const Case cases[] = {
        {"hyperlink[href=\"https://example.com/a\"]", "/body[1]/paragraph[2]/hyperlink[1]"},
        {"hyperlink run[bold=true]", "bold"},
        {"run[code=true]", "  c\n"},
        {"run[strike=true]", "  d\n"},
        {"run[vertical=superscript]", "  2\n"},
        {"paragraph[heading=\"1\"]", "  T\n"},
        // The rowspan covers only the rows there are; the covered field is a merged placeholder.
        {"cell[rowspan=\"2\"]", "tall"},
        {"cell[merged=continue]", "/body[1]/table[1]/row[2]/cell[1]"},
        {"paragraph[list-label=\"7.\"]", "seven"},
        {"paragraph[block=quote]", "quoted"},
        {"paragraph[block=code]", "code"},
    };
    // The test checks for a substring rather than the exact output, so the order of matches and
    // any extra lines in the output do not break a case.
    for (const auto& c : cases) {
        auto r = run({"query", page, c.selector});
        EXPECT_EQ(r.status, 0) << c.selector << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.selector << "\n" << r.out;
    }
    // The html view rebuilds markup from the model rather than echoing the page. Bold comes back
    // as strong, the clamped span is written as rowspan 2, and pre gains an inner code element.
    auto html = run({"view", page, "html"});
    EXPECT_NE(html.out.find("<a href=\"https://example.com/a\">link <strong>bold</strong></a>"), std::string::npos) << html.out;
    EXPECT_NE(html.out.find("<td rowspan=\"2\">"), std::string::npos) << html.out;
    EXPECT_NE(html.out.find("<blockquote><p>quoted</p></blockquote>"), std::string::npos);
    EXPECT_NE(html.out.find("<pre><code>code</code></pre>"), std::string::npos);
}

TEST(Html, TitleHeadingsAndCountsReachTheViews) {
    // The title has doubled and surrounding blanks that the outline and the html title must
    // collapse. The image has no alt text and the link's href is empty, and these two supply
    // issues checked further down.
    std::string page = writeFile(
        "views.html",
        "<html lang=\"en\"><head><title> The  Title </title><meta name=\"author\" content=\"Ann\"></head><body>"
        "<h1>One</h1><p>two words</p><h3>Deep</h3><p><img src=\"x.png\"><a href=\"\">empty</a></p></body></html>");
    // The h3 nests as a child of the h1 even though no h2 comes between them. Deep has the path
    // paragraph[3] because "two words" is paragraph 2.
    auto outline = run({"view", page, "outline", "--json"});
    EXPECT_EQ(outline.out,
              "{\"format\":\"html\",\"title\":\"The Title\",\"headings\":[{\"level\":1,\"text\":\"One\",\"path\":"
              "\"/body[1]/paragraph[1]\",\"children\":[{\"level\":3,\"text\":\"Deep\",\"path\":\"/body[1]/paragraph[3]\","
              "\"children\":[]}]}]}\n");
    // There are four paragraphs: two headings, the text, and the paragraph holding the image and
    // link. The five words are One, two, words, Deep and empty. The link with the empty href still
    // counts in links.
    auto stats = run({"view", page, "stats", "--json"});
    EXPECT_NE(stats.out.find("{\"format\":\"html\",\"paragraphs\":4,\"words\":5,"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("\"headings\":2,\"listItems\":0,\"tables\":0,\"images\":1,\"links\":1,"), std::string::npos)
        << stats.out;
    // The jump from level 1 to level 3 gives skipped-heading-level. The missing alt text and the
    // empty href give the other two codes.
    auto issues = run({"view", page, "issues"});
    for (const char* code : {"skipped-heading-level", "image-without-alt", "broken-link"})
        EXPECT_NE(issues.out.find(code), std::string::npos) << code << "\n" << issues.out;
    EXPECT_NE(run({"view", page, "html"}).out.find("<title>The Title</title>"), std::string::npos);
    // A page is a single part, so validate reports one part checked.
    auto valid = run({"validate", page});
    EXPECT_EQ(valid.status, 0);
    EXPECT_EQ(valid.out, "valid: " + page + " (html, 1 parts checked)\n");
    // Screenshots are refused for html with status 1 and one error line that names the views to
    // use instead.
    auto shot = run({"view", page, "screenshot", "-o", fx::tempPath("shot.png")});
    EXPECT_EQ(shot.status, 1);
    EXPECT_EQ(shot.err, "scrivolex: " + page + ": a screenshot is not supported for this format (html); use view html or view text\n");
}

// Markdown counterpart of the HTML table above. The soft break between "one" and "two" becomes a
// blank, while the two trailing blanks after "two" make a hard break.
TEST(Markdown, EachConstructGivesItsText) {
    const TextCase cases[] = {
        {"headings and emphasis", "# Title\n\nSome *emph* **strong** ~~gone~~ `code`.\n", "Title\nSome emph strong gone code.\n"},
        {"soft breaks are blanks, hard ones breaks", "one\ntwo  \nthree\n", "one two\nthree\n"},
        {"ordered lists keep their start", "3. a\n4. b\n   - c\n", "3. a\n4. b\n  \u2022 c\n"},
        {"tables", "| A | B |\n|---|---|\n| 1 | 2 |\n", "A\tB\n1\t2\n"},
        {"fenced code keeps its lines", "```sh\nls  -l\n  x\n```\n", "ls  -l\n  x\n"},
        {"quotes", "> quoted\n> more\n", "quoted more\n"},
        {"images and autolinks", "![a cat](c.png) see https://x.org\n", "[image: a cat] see https://x.org\n"},
        {"blanks inside text kept as written", "a  b\n", "a  b\n"},
    };
    // The second half writes a document that holds a heading, a link with a title after its
    // target, a code span fenced by four backticks, an image and a fenced py block.
    for (const auto& c : cases) EXPECT_EQ(textOf("case.md", c.source), c.text) << c.what;
    std::string doc = writeFile("links.md", "## Sub\n\n[text](https://x.org/p \"t\") ```` a ```` ![alt](i.png)\n\n```py\nx\n```\n");
    // The selectors are joined by commas, so a single run returns the matches of all five.
    auto q = run({"query", doc, "hyperlink[href=\"https://x.org/p\"], paragraph[heading=\"2\"], run[code=true], image[alt=alt], paragraph[language=py]"});
    EXPECT_EQ(q.status, 0);
    // The heading is paragraph 1, the link and the image both sit in paragraph 2, and the fenced
    // block is paragraph 3.
    for (const char* path : {"/body[1]/paragraph[1]", "/body[1]/paragraph[2]/hyperlink[1]", "/body[1]/paragraph[2]/image[1]",
                             "/body[1]/paragraph[3]"})
        EXPECT_NE(q.out.find(path), std::string::npos) << path << "\n" << q.out;
    // The plain outline prints the heading text, two blanks, and then the path in parentheses.
    EXPECT_NE(run({"view", doc, "outline"}).out.find("Sub  (/body[1]/paragraph[1])"), std::string::npos);
}

TEST(PlainText, ParagraphsAtBlankLines) {
    // In plain text a paragraph ends only at a line that is empty or holds only blanks. Its other
    // lines stay separate lines, CRLF counts as a line end, and markup is kept as text.
    const TextCase cases[] = {
        {"lines of a paragraph stay lines", "one\ntwo\n\nthree\n", "one\ntwo\nthree\n"},
        {"CRLF and blank lines of blanks", "a\r\nb\r\n \t \r\n\r\nc", "a\nb\nc\n"},
        {"markup is text", "# not a heading\n<b>x</b>", "# not a heading\n<b>x</b>\n"},
        {"empty file", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(textOf("case.txt", c.source), c.text) << c.what;
    // For "a b\n\nc\n" there are 2 paragraphs and 3 words. There are 4 characters (a, blank, b, c,
    // without the line breaks) and 3 without blanks. The package and uncompressed sizes are both
    // 7, the file's byte count, and the file is a single part.
    auto stats = run({"view", writeFile("count.txt", "a b\n\nc\n"), "stats", "--json"});
    EXPECT_EQ(stats.out,
              "{\"format\":\"text\",\"paragraphs\":2,\"words\":3,\"characters\":4,\"charactersNoSpaces\":3,\"headings\":0,"
              "\"listItems\":0,\"tables\":0,\"images\":0,\"links\":0,\"packageBytes\":7,\"uncompressedBytes\":7,\"parts\":1}\n");
}

TEST(TextCodec, EncodingsComeOutAsUtf8) {
    // Encodes each UTF-16 code unit as two bytes, high byte first when big is true and low byte
    // first otherwise, so that BOM cases can be built from readable text.
    auto utf16 = [](std::u16string_view s, bool big) {
        std::string out;
        for (char16_t c : s) {
            char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            out += big ? hi : lo;
            out += big ? lo : hi;
        }
        return out;
    };
    // declared is the label taken from the source (empty means none), and fallback is used when
    // the bytes are not UTF-8. encoding is the name the decoder reports, and damaged says whether
    // any bytes were replaced by U+FFFD.
    struct Case {
        const char* what;
        std::string bytes;
        std::string declared, fallback;
        std::string text, encoding;
        bool damaged = false;
    };
    // The rows fix an order of precedence. A BOM beats a declared label. A known declared label
    // beats detection. With neither, valid UTF-8 reads as UTF-8, and otherwise the fallback is
    // used. Labels are mapped to the encoding that is actually used, so GBK reports gb18030 and
    // ISO-8859-1 reports windows-1252, and an unknown label is ignored.
    const Case cases[] = {
        {"UTF-8", "caf\xC3\xA9 \xE4\xB8\xAD", "", "gb18030", "caf\u00E9 \u4E2D", "utf-8"},
        {"UTF-8 with BOM", "\xEF\xBB\xBFhi", "", "gb18030", "hi", "utf-8"},
        {"UTF-16LE with BOM", "\xFF\xFE" + utf16(u"h\u4E16", false), "", "gb18030", "h\u4E16", "utf-16le"},
        {"UTF-16BE with BOM", "\xFE\xFF" + utf16(u"h\u4E16", true), "", "gb18030", "h\u4E16", "utf-16be"},
        {"GB18030 when not UTF-8", "\xD6\xD0\xCE\xC4", "", "gb18030", "\u4E2D\u6587", "gb18030"},
        {"a declared gbk reads as gb18030", "\xD6\xD0", "GBK", "utf-8", "\u4E2D", "gb18030"},
        {"latin1 reads as windows-1252", "caf\xE9 \x80", "ISO-8859-1", "utf-8", "caf\u00E9 \u20AC", "windows-1252"},
        {"the BOM wins over the declaration", "\xEF\xBB\xBF\xC3\xA9", "gbk", "utf-8", "\u00E9", "utf-8"},
        {"an unknown label is ignored", "ok", "no-such-charset", "utf-8", "ok", "utf-8"},
        {"broken UTF-8 repaired", "a\xFF" "b\xE4\xB8", "", "utf-8", "a\uFFFDb\uFFFD", "utf-8", true},
        {"overlong and surrogate forms are not UTF-8", "\xC0\xAF\xED\xA0\x80", "", "utf-8",
         "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", "utf-8", true},
        {"a UTF-16 text cut in a pair", std::string("\xFF\xFEh\x00\x3D\xD8", 6), "", "gb18030", "h\uFFFD", "utf-16le", true},
    };
    for (const auto& c : cases) {
        // decodeText is called directly here, without the binary, so these rows check the decoder
        // alone.
        scx::DecodedText d = scx::decodeText(c.bytes, c.declared, c.fallback);
        EXPECT_EQ(d.text, c.text) << c.what;
        EXPECT_EQ(d.encoding, c.encoding) << c.what;
        EXPECT_EQ(d.damaged, c.damaged) << c.what;
    }
}

TEST(TextCodec, SourcesNameTheirEncodingAndValidateReportsDamage) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text, encoding;
    };
    // The encoding comes from a meta http-equiv, from a meta charset, or, with no declaration,
    // from detection, as in gb.txt. A page that declares utf-16 but has no BOM is read and
    // reported as UTF-8. le.md is built with an explicit length of 10 because it holds NUL bytes
    // that would end a C string early; after its BOM it reads as the heading "# hi".
    const Case cases[] = {
        {"meta.html",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\"></head><p>\xD6\xD0\xCE\xC4</p>",
         "\u4E2D\u6587\n", "gb18030"},
        {"charset.html", "<meta charset='windows-1251'><p>\xCF\xF0\xE8</p>", "\u041F\u0440\u0438\n", "windows-1251"},
        {"utf16.html", "<meta charset=\"utf-16\"><p>\xC3\xA9</p>", "\u00E9\n", "utf-8"},
        {"gb.txt", "\xD6\xD0\xCE\xC4\n", "\u4E2D\u6587\n", "gb18030"},
        {"le.md", std::string("\xFF\xFE#\0 \0h\0i\0", 10), "hi\n", "utf-16le"},
    };
    // Each source is checked twice: by its text and by the encoding attribute that get prints on
    // the root node at depth 0.
    for (const auto& c : cases) {
        std::string path = writeFile(c.name, c.bytes);
        EXPECT_EQ(run({"view", path, "text"}).out, c.text) << c.name;
        EXPECT_NE(run({"get", path, "/", "--depth", "0"}).out.find("encoding=\"" + c.encoding + "\""), std::string::npos)
            << c.name;
    }
    // A single byte that is not valid UTF-8 makes validate fail with status 1 and list one problem
    // on standard output. The text view still succeeds and shows U+FFFD in place of that byte.
    std::string broken = writeFile("broken.html", "<p>ok \xFF bad</p>");
    auto v = run({"validate", broken});
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, "invalid: " + broken + " (1 problem)\n- " + broken +
                         ": bytes that are not valid utf-8 were replaced by U+FFFD\n");
    EXPECT_EQ(run({"view", broken, "text"}).out, "ok \uFFFD bad\n");
}

// Hostile pages give a result or one clear error line, quickly and never a crash.
TEST(BadInput, HostileSourcesGiveAResultOrOneClearError) {
    // status is the expected exit status of every view. errorPart is a substring that the single
    // error line must contain.
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string errorPart;  // for status 1
    };
    // Forty tables, each opened inside a cell of the one before and none closed.
    std::string nestedTables;
    for (int i = 0; i < 40; ++i) nestedTables += "<table><tr><td>";
    // A hundred thousand divs pass the 2000-level nesting limit, and so do alternating span and b
    // elements. A 4 MiB title attribute and a 1 MiB alt attribute must still read. The broken row
    // repeats a huge colspan, a negative rowspan, a character reference out of range and an
    // unterminated entity.
    const Case cases[] = {
        {"deep.html", [] { std::string s; for (int i = 0; i < 100000; ++i) s += "<div>"; return s; }(), 1,
         "the page nests elements deeper than 2000 levels"},
        {"deepinline.html", [] { std::string s; for (int i = 0; i < 100000; ++i) s += "<span><b>"; return s + "x"; }(), 1,
         "nests elements deeper"},
        {"attribute.html", "<p title=\"" + std::string(4 << 20, 'a') + "\">x</p><img alt=\"" + std::string(1 << 20, 'b') + "\">",
         0, ""},
        {"broken.html", [] { std::string s; for (int i = 0; i < 20000; ++i) s += "<p <</p></table><td colspan=99999999 rowspan=-4>y</li>&#xFFFFFF;&amp"; return s; }(), 0, ""},
        {"nestedtables.html", nestedTables + "deep", 0, ""},
        // Tags left open that the parser closes itself (cells, items, paragraphs and the
        // formatting inside them, options, tables) do not deepen the page.
        {"opencells.html", "<table>" + repeat("<tr><td><font color=red>x</td><td><b>y", 5000) + "</table>", 0, ""},
        {"openitems.html", "<ul>" + repeat("<li><b>x", 20000) + "</ul>", 0, ""},
        {"openparagraphs.html", repeat("<p><font>x", 20000), 0, ""},
        {"openoptions.html", repeat("<select><option>x", 20000), 0, ""},
        {"opentables.html", repeat("<table><tr><td><b>x</table>", 5000), 0, ""},
        {"strayend.html", repeat("<div>", 1500) + repeat("</x>", 100000), 0, ""},
        {"siblings.html", [] { std::string s; for (int i = 0; i < 100000; ++i) s += "<p>p</p><li>i"; return s; }(), 0, ""},
        {"quotes.md", std::string(100000, '>') + " x\n", 0, ""},
        {"lists.md", [] { std::string s; for (int i = 0; i < 2000; ++i) s += std::string(i * 2, ' ') + "- x\n"; return s; }(), 0, ""},
        {"binary.txt", std::string("\0\x01\xFF\xFE\x80garbage\0", 13), 0, ""},
    };
    // Each case runs through the text, html and stats views. With status 0 the error output must
    // be empty. With status 1 it must be exactly one line containing errorPart.
    for (const auto& c : cases) {
        std::string path = writeFile(c.name, c.bytes);
        for (const char* view : {"text", "html", "stats"}) {
            auto r = run({"view", path, view});
            EXPECT_EQ(r.status, c.status) << c.name << " " << view << ": " << r.err;
            if (c.status == 0) {
                EXPECT_EQ(r.err, "") << c.name;
            } else {
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
            }
        }
    }
    // Tables nested past the limit give their cells as paragraphs, text kept.
    EXPECT_NE(textOf("nestedtables.html", nestedTables + "deep").find("deep"), std::string::npos);
    // The path is removed first so mkfifo succeeds even when an earlier run left the pipe behind.
    // The view must fail with the named-pipe message rather than wait on an open that has no
    // writer.
    std::string fifo = fx::tempPath("pipe.html");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(run({"view", fifo, "text"}).err, "scrivolex: " + fifo + ": this is a named pipe (FIFO), not a regular file\n");
}

// The Markdown view gives a Markdown source back as written (in its usual
// spelling), and a page's structure as Markdown.
TEST(Markdown, TheMarkdownViewGivesSourcesBack) {
    // An empty expected text means the Markdown source must come back byte for byte. The page's
    // spanning table has no Markdown form, so it stays an HTML block, and the language class on
    // the pre becomes the fence's info string. Inside a plain-text paragraph, a line break is
    // written as a backslash at the end of the line.
    const TextCase cases[] = {
        {"Markdown as written",
         "# Title\n\nSome *emph* **strong** ~~gone~~ `code` [link](https://x.org/a).\n\n3. three\n4. four\n   - nested\n\n"
         "| A | B |\n| --- | --- |\n| 1 | 2 |\n\n```py\nx = 1\n```\n\n> quoted\n\n![a cat](c.png)\n",
         ""},
        {"a page", "<h2>Sub</h2><p>a <b>b</b> <a href=\"https://x.org\">l</a></p><ol start=\"2\"><li>two</li></ol>"
         "<table><tr><td colspan=\"2\">wide</td></tr><tr><td>1</td><td>2</td></tr></table><blockquote>q</blockquote>"
         "<pre class=\"language-sh\">ls\n  -l</pre>",
         "## Sub\n\na **b** [l](https://x.org)\n\n2. two\n\n<table>\n<tr><td colspan=\"2\">wide</td></tr>\n<tr><td>1</td>"
         "<td>2</td></tr>\n</table>\n\n> q\n\n```sh\nls\n  -l\n```\n"},
        {"a text", "one\ntwo\n\nthree\n", "one\\\ntwo\n\nthree\n"},
    };
    // The names run parallel to the cases, and their extensions choose the reader, so both arrays
    // must keep the same order.
    const char* names[] = {"back.md", "back.html", "back.txt"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto r = run({"view", writeFile(names[i], cases[i].source), "markdown"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, cases[i].text.empty() ? cases[i].source : cases[i].text) << cases[i].what;
    }
}
