// The agent interface's pure parts: JSON-RPC framing, page bodies back as
// Markdown and relinked, Origin and token checks, and the store's one-file
// compile that the mark_compiled tool stands on.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "access_token.h"
#include "fs.h"
#include "mcp/jsonrpc.h"
#include "mcp/page_markdown.h"
#include "mcp/source_reader.h"
#include "mcp/transport.h"
#include "parser.h"
#include "scrivolex.h"
#include "store.h"

namespace json = boost::json;
using namespace mcp;

namespace {

// The error code of a message read alone, or 0 for one taken as a call.
int codeOf(std::string_view body) {
    // A body holding one message should yield exactly one item. A BadItem carries the JSON-RPC
    // error code it was given, while anything taken as a call, including a notification, counts as
    // 0.
    Incoming in = readMessages(body);
    EXPECT_EQ(in.items.size(), 1u) << body;
    if (auto* bad = std::get_if<BadItem>(&in.items.front())) return bad->error.code;
    return 0;
}

}  // namespace

// Parse failures get kParseError: truncated JSON, an empty body, a control byte, or text after the
// value. Well-formed JSON with the wrong request shape gets kInvalidRequest: a wrong or missing
// version, a non-string version or method, a missing method, a null, fractional or array id, a
// non-object, or an empty array. Params that are present but neither null nor an object get
// kInvalidParams.
TEST(JsonRpc, EachMalformedMessageGetsItsCode) {
    struct Case {
        std::string_view body;
        int code;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 0},
        {R"({"jsonrpc":"2.0","id":"a","method":"ping","params":{}})", 0},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 0},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":null})", 0},
        {R"({"jsonrpc":"2.0","id":1,)", kParseError},
        {"", kParseError},
        {"\x01", kParseError},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"} trailing)", kParseError},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", kInvalidRequest},
        {R"({"id":1,"method":"ping"})", kInvalidRequest},
        {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":1})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":1,"method":7})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", kInvalidRequest},
        {R"("ping")", kInvalidRequest},
        {R"([])", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1]})", kInvalidParams},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":"x"})", kInvalidParams},
    };
    for (const Case& c : cases) EXPECT_EQ(codeOf(c.body), c.code) << c.body;
}

// Only the version is wrong here, so the string id is still usable; the BadItem keeps it and
// errorReply echoes it. The first 30 bytes pin the field order as jsonrpc, then id, then error.
TEST(JsonRpc, ErrorsKeepTheIdWhenItCanBeEchoed) {
    Incoming in = readMessages(R"({"jsonrpc":"1.0","id":"x7","method":"ping"})");
    auto* bad = std::get_if<BadItem>(&in.items.front());
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(json::serialize(bad->id), R"("x7")");
    EXPECT_EQ(errorReply(bad->id, bad->error).substr(0, 30), R"({"jsonrpc":"2.0","id":"x7","er)");
}

// Each batch element is classified on its own: a call, an invalid object, a reply from the client
// (result with no method) and a notification (method with no id). One bad element does not spoil
// the rest.
TEST(JsonRpc, BatchesAreReadItemByItemAndCapped) {
    Incoming in = readMessages(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"bad":1},
        {"jsonrpc":"2.0","id":2,"result":{}},{"jsonrpc":"2.0","method":"n"}])");
    ASSERT_TRUE(in.batch);
    ASSERT_EQ(in.items.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<Call>(in.items[0]));
    EXPECT_TRUE(std::holds_alternative<BadItem>(in.items[1]));
    EXPECT_TRUE(std::holds_alternative<ClientReply>(in.items[2]));
    EXPECT_TRUE(std::get<Call>(in.items[3]).notification());

    // The loop runs i from 0 through kMaxBatch inclusive, so it builds kMaxBatch + 1 valid calls.
    // One over the cap turns the whole batch into a single kInvalidRequest item rather than a
    // partial list.
    std::string big = "[";
    for (size_t i = 0; i <= kMaxBatch; ++i) big += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    big += "]";
    Incoming capped = readMessages(big);
    ASSERT_EQ(capped.items.size(), 1u);
    EXPECT_EQ(std::get<BadItem>(capped.items.front()).error.code, kInvalidRequest);
}

// bodyMarkdown inverts body HTML. Lead and plain paragraphs become text, h3 becomes ##, and a wiki
// span becomes [[id]], or [[id|label]] when the label differs. Entities are decoded, tables gain a
// --- separator row, and an ordered list is numbered from 1. A pre block's trailing newline is
// kept inside the fence.
TEST(PageMarkdown, BodiesComeBackAsTheMarkdownThatMakesThem) {
    struct Case {
        std::string_view html, markdown;
    };
    const Case cases[] = {
        {R"(<p class="lead">导语 &amp; more.</p>)", "导语 & more."},
        {"<p class=\"lead\">A</p>\n<h3>Head</h3>\n<p>B</p>", "A\n\n## Head\n\nB"},
        {R"(<p>see <span class="wk" data-page="MoE">MoE</span> and <span class="wk" data-page="KV-Cache">缓存</span></p>)",
         "see [[MoE]] and [[KV-Cache|缓存]]"},
        {"<ul>\n<li>one</li>\n<li>two <strong>b</strong> <em>i</em> <code>c</code></li>\n</ul>",
         "- one\n- two **b** *i* `c`"},
        {"<ol>\n<li>a</li>\n<li>b</li>\n</ol>", "1. a\n2. b"},
        {"<table>\n<thead>\n<tr>\n<th>模型</th>\n<th>参数</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>M</td>\n<td>47B</td>\n</tr>\n</tbody>\n</table>",
         "| 模型 | 参数 |\n| --- | --- |\n| M | 47B |"},
        {"<pre><code>x &lt; 1\n</code></pre>", "```\nx < 1\n\n```"},
        {"<blockquote>\n<p>q</p>\n</blockquote>", "> q"},
        {"<p>&#20013;&#x6587; &apos;q&apos;</p>", "中文 'q'"},
    };
    for (const Case& c : cases) EXPECT_EQ(bodyMarkdown(c.html), c.markdown) << c.html;
}

TEST(PageMarkdown, RelinkRewritesRelatedAndBodyReferencesOnly) {
    WikiPage p;
    p.ID = "A";
    p.FM.Related = std::vector<std::string>{"Old", "B", "New"};
    p.Body = R"(<p class="lead"><span class="wk" data-page="Old">Old</span>, )"
             R"(<span class="wk" data-page="Old">label</span>, <span class="wk" data-page="Older">Older</span>, Old</p>)";
    // The old id is renamed in Related and in every span's data-page. The New already in Related
    // is dropped so that only the first occurrence stays. A span whose label equals the old id
    // gets the new label, while other labels, the look-alike id Older and plain text Old are left
    // alone.
    ASSERT_TRUE(relinkPage(p, "A", "Old", "New"));
    EXPECT_EQ(*p.FM.Related, (std::vector<std::string>{"New", "B"}));
    EXPECT_EQ(p.Body, R"(<p class="lead"><span class="wk" data-page="New">New</span>, )"
                      R"(<span class="wk" data-page="New">label</span>, <span class="wk" data-page="Older">Older</span>, Old</p>)");
    // Links counts the distinct targets across Related and the body after the rename: New, B and
    // Older.
    EXPECT_EQ(p.Links, 3);  // New, B, Older

    // Ids are matched after entity decoding and written back escaped, so data-page x&amp;y matches
    // x&y, and a<b is stored as a&lt;b in both attribute and label. With no reference to the old
    // id, relinkPage returns false.
    WikiPage q;
    q.Body = R"(<p><span class="wk" data-page="x&amp;y">x&amp;y</span></p>)";
    ASSERT_TRUE(relinkPage(q, "Q", "x&y", "a<b"));
    EXPECT_EQ(q.Body, R"(<p><span class="wk" data-page="a&lt;b">a&lt;b</span></p>)");
    EXPECT_FALSE(relinkPage(q, "Q", "nothing", "z"));
}

// answersAtOnce looks only at method, Accept and body to decide whether a POST gets a plain JSON
// reply straight away. read_page, ping, notifications, tools/list and parse errors qualify, as
// does an empty Accept header. Other tool calls, resource reads, a progressToken, an Accept of
// only text/event-stream, GET and DELETE do not.
TEST(Transport, OnlyCallsAnsweredAtOnceFromMemoryAreQuick) {
    struct Case {
        std::string_view method, accept, body;
        bool quick;
    };
    constexpr std::string_view kBoth = "application/json, text/event-stream";
    const Case cases[] = {
        {"POST", kBoth, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_page","arguments":{"id":"A"}}})", true},
        {"POST", kBoth, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_wiki","arguments":{"query":"q"}}})", false},
        {"POST", kBoth, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_source","arguments":{"name":"a.docx"}}})", false},
        {"POST", kBoth, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"write_pages"}})", false},
        {"POST", kBoth, R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"lorewell://page/A"}})", false},
        {"POST", kBoth, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true},
        {"POST", kBoth, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true},
        {"POST", kBoth, R"({"jsonrpc":"2.0","id":1,)", true},  // a parse error, answered at once
        // Progress goes out on an event stream, which waits.
        {"POST", kBoth, R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{"progressToken":1}}})", false},
        {"POST", "text/event-stream", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", false},
        {"POST", "", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true},
        // A batch is as slow as its slowest message.
        {"POST", kBoth, R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_pages"}}])", false},
        {"POST", kBoth, R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"tools/list"}])", true},
        {"GET", "text/event-stream", "", false},
        {"DELETE", kBoth, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Transport::answersAtOnce(c.method, c.accept, c.body), c.quick) << c.method << " " << c.accept << " " << c.body;
}

// As the assertions show, indexChars stores the code point count in chars and, in steps, the byte
// offset of every 65536th code point. byteAt can then start at the nearest step and walk forward
// from there.
TEST(SourceText, PagesCutAtCodePointsWhereverTheyFall) {
    SourceText s;
    // Past one index step, with two- three- and four-byte characters around it.
    for (int i = 0; i < 70000; ++i) s.text += i % 3 == 0 ? "a" : i % 3 == 1 ? "é" : "中";
    // This final four-byte character brings the count to 70001, so byteAt(70000) lands exactly
    // four bytes before the end.
    s.text += "😀";
    indexChars(s);
    ASSERT_EQ(s.chars, 70001);
    EXPECT_EQ(s.byteAt(0), 0u);
    EXPECT_EQ(s.byteAt(1), 1u);
    // Code points 0, 1 and 2 take 1, 2 and 3 bytes, so code point 3 starts at byte 1 + 2 + 3 = 6.
    EXPECT_EQ(s.byteAt(3), 6u);
    EXPECT_EQ(s.byteAt(65536), s.steps[1]);
    // 65536 mod 3 is 1, which selects the two-byte piece in the loop above.
    EXPECT_EQ(s.byteAt(65537) - s.byteAt(65536), 2u);  // code point 65536 is "é"
    EXPECT_EQ(s.byteAt(70000), s.text.size() - 4);
    EXPECT_EQ(s.byteAt(70001), s.text.size());
    // Positions past the end clamp to the text size, so a caller may pass any page end.
    EXPECT_EQ(s.byteAt(INT64_MAX), s.text.size());
    // Every step lands on the code point it names.
    for (int64_t at : {int64_t{65535}, int64_t{65536}, int64_t{69999}}) {
        size_t b = s.byteAt(at);
        EXPECT_NE(static_cast<unsigned char>(s.text[b]) & 0xC0, 0x80u) << at;
    }
}

TEST(Origin, LoopbackTheSameAddressAndANameOnlyBehindTheToken) {
    struct Case {
        std::string_view origin, host;
        bool tokenChecked, allowed;
    };
    const Case cases[] = {
        {"http://localhost:6274", "127.0.0.1:8090", false, true},
        {"http://127.0.0.1", "example.org", false, true},
        {"http://[::1]:3000", "x", false, true},
        {"http://192.168.1.5:8090", "192.168.1.5:8090", false, true},
        {"http://192.168.1.5:8090", "192.168.1.5:8091", false, false},
        // A name may have been rebound to us: only the token makes it safe.
        {"https://wiki.example.org", "wiki.example.org", false, false},
        {"https://wiki.example.org", "wiki.example.org", true, true},
        {"https://WIKI.example.org:8443", "wiki.example.org:8443", true, true},
        {"https://wiki.example.org:8443", "wiki.example.org", true, false},
        {"https://evil.example", "wiki.example.org", true, false},
        {"http://localhost.evil.example", "x", false, false},
        {"http://127.0.0.1.evil.example", "x", false, false},
        {"null", "x", true, false},
        {"file://", "x", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(originAllowed(c.origin, c.host, c.tokenChecked), c.allowed) << c.origin << " @ " << c.host;
}

// An empty configured token admits an empty header. Otherwise only the Bearer scheme, in either
// case, followed by exactly the token with nothing after it is admitted.
TEST(AccessTokenCheck, BearerSchemeAndExactToken) {
    AccessToken none("");
    EXPECT_TRUE(none.admits(""));
    AccessToken t("s3cret");
    struct Case {
        std::string_view header;
        bool ok;
    };
    const Case cases[] = {
        {"Bearer s3cret", true}, {"bearer s3cret", true},  {"Bearer s3cre", false}, {"Bearer s3cret ", false},
        {"s3cret", false},       {"Basic s3cret", false}, {"", false},              {"Bearer ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(t.admits(c.header), c.ok) << c.header;
}

// Texts of 0 to 39 pieces of 1, 2, 3 and 4 bytes put character edges at every offset around the
// chunk size. A non-empty text gets a single step at byte 0, and an empty one gets none.
TEST(SourceText, ShortTextsCountEveryCodePoint) {
    // Around the eight bytes counted at once, with characters across their edges.
    const std::string pieces[] = {"a", "é", "中", "😀"};
    std::string text;
    // The increment appends only after each check, so the text tested at n holds exactly n pieces.
    for (int n = 0; n < 40; text += pieces[n % 4], ++n) {
        SourceText s;
        s.text = text;
        indexChars(s);
        EXPECT_EQ(s.chars, n) << text;
        EXPECT_EQ(s.steps, n ? std::vector<size_t>{0} : std::vector<size_t>{}) << text;
    }
}

// Each test gets a fresh store in a new temporary directory, which TearDown deletes. put writes
// straight into raw/sources. status reads a file's Status from ListFiles and gives an empty string
// when the file is absent or listing fails. logLines counts log entries, or 0 when they cannot be
// read.
class MarkCompiledTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mark_compiled_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        auto s = NewStore(dir.string());
        ASSERT_TRUE(s) << s.error().message;
        store = std::move(*s);
        store->settleTime = std::chrono::nanoseconds(0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void put(const std::string& name, std::string_view content) {
        std::ofstream(dir / "raw" / "sources" / name, std::ios::binary) << content;
    }
    std::string status(const std::string& name) {
        OptList<RawFile> files = store->ListFiles();
        for (const auto& f : files ? *files : std::vector<RawFile>{}) {
            if (f.Name == name) return f.Status;
        }
        return "";
    }
    size_t logLines() {
        auto logs = store->GetLogs();
        return logs ? logs->size() : 0;
    }
    std::filesystem::path dir;
    std::unique_ptr<Store> store;
};

TEST_F(MarkCompiledTest, OnlyTheDigestThatWasReadIsRecorded) {
    put("a.md", "first");
    put("b.md", "other");
    std::string read = sha256Hex("first");
    put("a.md", "second");  // changed after it was read
    // The digest is of the bytes that were read, and the file has since changed. The call fails
    // with InvalidInput and leaves the status and the log untouched.
    auto stale = store->MarkCompiled("a.md", read);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(status("a.md"), "new");
    EXPECT_EQ(logLines(), 0u);

    // A digest that matches the current bytes marks only this file cached and adds one compile
    // entry naming it.
    auto done = store->MarkCompiled("a.md", sha256Hex("second"));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(status("a.md"), "cached");
    EXPECT_EQ(status("b.md"), "new");  // one file only
    ASSERT_EQ(logLines(), 1u);
    EXPECT_EQ(store->GetLogs()->front().Type, "compile");
    EXPECT_NE(store->GetLogs()->front().Det.find("a.md"), std::string::npos);

    ASSERT_TRUE(store->MarkCompiled("a.md", sha256Hex("second")));
    EXPECT_EQ(logLines(), 1u);  // already compiled: not logged again
    EXPECT_EQ(store->MarkCompiled("none.md", read).error().kind, ErrorKind::NotFound);
}

// The reader against a stand-in tool whose view is the path it was given,
// then the bytes there; with a ".change" file beside it naming a file, it
// first appends to that file, as if it changed while the tool started.
class SourceReaderTest : public MarkCompiledTest {
protected:
    // The script prints its second argument, then the bytes at that path. read() can therefore
    // split the output at the first newline into the path the tool saw and the text it read.
    // owner_all makes the script executable.
    void SetUp() override {
        MarkCompiledTest::SetUp();
        exe = (dir / "tool").string();
        std::ofstream(exe) << "#!/bin/sh\n[ -f \"$0.change\" ] && printf ' more' >> \"$(cat \"$0.change\")\"\n"
                              "echo \"$2\"\ncat \"$2\"\n";
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        // Built in this order because each constructor takes the object made before it.
        tool = std::make_unique<Scrivolex>(exe, dir.string());
        parser = std::make_unique<Parser>(tool.get());
        reader = std::make_unique<SourceReader>(*store, *parser);
    }
    // The path the tool was given, and the text it read there.
    std::pair<std::string, std::string> read(const std::string& name, std::string* digest) {
        CallControl control;
        auto r = reader->read(name, control);
        if (!r) return {"error", r.error().message};
        *digest = (*r)->digest;
        const std::string& t = (*r)->text;
        size_t nl = t.find('\n');
        return {t.substr(0, nl), t.substr(nl + 1)};
    }
    std::string exe;
    std::unique_ptr<Scrivolex> tool;
    std::unique_ptr<Parser> parser;
    std::unique_ptr<SourceReader> reader;
};

TEST_F(SourceReaderTest, TheDigestIsAlwaysThatOfTheBytesTheToolRead) {
    std::string digest;
    put("a.docx", "first");
    // Not listed yet: a private copy, digested here.
    auto [copyPath, text] = read("a.docx", &digest);
    EXPECT_EQ(text, "first");
    EXPECT_EQ(digest, sha256Hex("first"));
    // A path not ending in /source.docx shows the tool was handed a copy rather than the link.
    EXPECT_FALSE(copyPath.ends_with("/source.docx")) << copyPath;

    // Listed, so its digest is known: the tool reads the stored file by a link.
    put("b.docx", "second");
    // Listing first gives the store a known digest for b.docx, which is the case where the tool
    // reads through a link.
    ASSERT_EQ(status("b.docx"), "new");
    auto [linkPath, linked] = read("b.docx", &digest);
    EXPECT_TRUE(linkPath.ends_with("/source.docx")) << linkPath;
    EXPECT_EQ(linked, "second");
    EXPECT_EQ(digest, sha256Hex("second"));
    EXPECT_FALSE(std::filesystem::exists(linkPath));  // the link and its directory go

    // Changed while the tool read it: read again from a copy, whose digest goes with its text.
    put("c.docx", "third");
    ASSERT_EQ(status("c.docx"), "new");
    // With this file present, the script appends ' more' to c.docx before printing it, so the
    // bytes read no longer match the listed digest. The reader must read again from a copy, giving
    // 'third more' and that text's own digest.
    std::ofstream(exe + ".change") << (dir / "raw" / "sources" / "c.docx").string();
    auto [againPath, again] = read("c.docx", &digest);
    // Removed right away so that no later read in the test triggers the append.
    std::filesystem::remove(exe + ".change");
    EXPECT_FALSE(againPath.ends_with("/source.docx")) << againPath;
    EXPECT_EQ(again, "third more");
    EXPECT_EQ(digest, sha256Hex("third more"));
}
