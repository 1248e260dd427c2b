// The document parser: format words, the tool's command lines, the shapes of
// its answers and the decoding of JSON output.
#include <gtest/gtest.h>

#include <functional>

#include "../fixtures/tool_fixture.h"
#include "json_writer.h"
#include "parser.h"
#include "scrivolex.h"

using namespace toolfix;

namespace {

using Args = std::vector<std::string>;
// The message every tool operation returns when the Parser is built with no tool.
const std::string kNoTool = "Scrivolex 未安装，无法解析 Office 文档";

// Serializes a ParseResult through writeJson, so tests compare the exact JSON written out, key
// order and escaping included.
std::string json(const ParseResult& r) {
    JsonWriter w;
    writeJson(w, r);
    return w.take();
}

// Writes a decoded JSON value back out, so Elements can be compared against expected text.
std::string json(const boost::json::value& v) {
    JsonWriter w;
    w.value(v);
    return w.take();
}

// Only the last extension counts, lower-cased: "archive.tar.gz" is unknown, ".pptx" is pptx, and a
// dot in a directory name ("old.d/notes") is not an extension. Anything outside the listed words
// maps to "unknown".
TEST(DetectFormat, ByLowerCasedLastExtension) {
    struct Case {
        const char* name;
        const char* word;
    } cases[] = {
        {"Report.DOCX", "docx"}, {"a.xlsx", "xlsx"},           {"deck.pptx", "pptx"},     {"paper.pdf", "pdf"},
        {"photo.JPEG", "img"},   {"x.png", "img"},             {"x.gif", "img"},          {"x.webp", "img"},
        {"page.web", "web"},     {"index.HTM", "web"},         {"archive.tar.gz", "unknown"},
        {"ends.", "unknown"},    {".pptx", "pptx"},            {"notes", "unknown"},      {"old.d/notes", "unknown"},
        {"dir/x.docx", "docx"},  {"", "unknown"},              {"x.doc", "unknown"},
        {"Ä.DOCX", "docx"},      {"x.\xC4\xB0MG", "unknown"},  // İ lower-cases to i + dot above, never "img"
    };
    for (const auto& c : cases) {
        std::string word = c.word;
        EXPECT_EQ(detectFormat(c.name), word) << c.name;
        // IsOfficeFile must agree with detectFormat: in these rows it is true for the three Office
        // words and false for pdf, img, web and unknown.
        EXPECT_EQ(IsOfficeFile(c.name), word == "docx" || word == "xlsx" || word == "pptx") << c.name;
    }
}

// Every operation that runs the tool, by name.
struct Op {
    const char* name;
    // Each call reduces its result to one string, so operations with different return types can be
    // compared against a single expected message.
    std::function<std::string(const Parser&, const std::string&)> call;  // an error's text, or "ok"
};

// A failed Result yields its error message; any success, even a ParseResult with Success false,
// yields "ok".
std::string errorOf(const Result<ParseResult>& r) { return r ? "ok" : r.error().message; }

const std::vector<Op>& allOps() {
    // Function-local static, built once on first use and shared by both tests that loop over it.
    static const std::vector<Op> ops{
        {"text", [](const Parser& p, const std::string& f) { return errorOf(p.ParseText(f)); }},
        {"outline", [](const Parser& p, const std::string& f) { return errorOf(p.ParseOutline(f)); }},
        {"html", [](const Parser& p, const std::string& f) { return errorOf(p.ParseHTML(f)); }},
        {"stats", [](const Parser& p, const std::string& f) { return errorOf(p.ParseStats(f)); }},
        {"issues", [](const Parser& p, const std::string& f) { return errorOf(p.ViewIssues(f)); }},
        {"element", [](const Parser& p, const std::string& f) { return errorOf(p.GetElement(f, "/", 1)); }},
        {"query", [](const Parser& p, const std::string& f) { return errorOf(p.QueryElements(f, "p")); }},
        {"validate",
         [](const Parser& p, const std::string& f) {
             auto [ok, err] = p.ValidateDocument(f);
             // ValidateDocument returns a pair rather than a Result. An error takes precedence
             // over the flag, and a false flag with no error gets its own text so the tests can
             // tell it apart.
             return err ? err->message : (ok ? "ok" : "false without error");
         }},
        {"screenshot",
         [](const Parser& p, const std::string& f) {
             auto r = p.Screenshot(f, "/tmp/x.png");
             return r ? "ok" : r.error().message;
         }},
    };
    return ops;
}

// With a null tool, every operation on pdf and docx alike returns the no-tool message, so the tool
// check comes before the format check. FullParse does not fail; it still reports the format with
// valid false.
TEST(ParserWithoutTool, EveryToolOperationFailsBeforeLookingAtTheFile) {
    Parser p(nullptr);
    for (const auto& op : allOps()) {
        EXPECT_EQ(op.call(p, "a.pdf"), kNoTool) << op.name;
        EXPECT_EQ(op.call(p, "a.docx"), kNoTool) << op.name;
    }
    EXPECT_EQ(json(p.FullParse("/raw/a.pdf")), R"({"format":"pdf","valid":false})");
}

// SetUp builds the members in order: the control directory, then DOUBLE_CTL pointing at it, then
// the installed double, then a Parser holding the tool's address. Members are destroyed in reverse
// declaration order, so parser goes before tool, and tool before the environment guard.
struct WithDouble : ::testing::Test {
    TempDir dir;
    std::string ctl = dir / "ctl";
    std::optional<EnvGuard> ctlEnv;
    std::optional<Scrivolex> tool;
    std::optional<Parser> parser;

    void SetUp() override {
        std::filesystem::create_directory(ctl);
        ctlEnv.emplace("DOUBLE_CTL", ctl);
        tool.emplace(installDouble(dir.path), dir.path);
        parser.emplace(&*tool);
    }
    // Writes a file into the control directory. The tests use "out" for the double's output,
    // "exit" for its exit status, and suffixed names such as "out.view.text" or "exit.get" to
    // target one subcommand.
    void control(const std::string& name, const std::string& content) { writeFile(ctl + "/" + name, content); }
    // Reads back the argument lists recorded in the control directory, one per run of the double.
    std::vector<Args> runs() { return recordedArgs(ctl); }
};

TEST_F(WithDouble, EachOperationRunsItsCommandLine) {
    // A path with a space shows that each argument is passed whole, not split apart.
    const std::string f = "/data/raw/sources/My Report.docx";
    struct Case {
        const char* what;
        std::function<void(const Parser&)> call;
        Args args;
    } cases[] = {
        {"text", [&](const Parser& p) { p.ParseText(f); }, {"view", f, "text", "--json"}},
        {"outline", [&](const Parser& p) { p.ParseOutline(f); }, {"view", f, "outline", "--json"}},
        {"html", [&](const Parser& p) { p.ParseHTML(f); }, {"view", f, "html"}},
        {"stats", [&](const Parser& p) { p.ParseStats(f); }, {"view", f, "stats", "--json"}},
        {"issues", [&](const Parser& p) { p.ViewIssues(f); }, {"view", f, "issues", "--json"}},
        {"element depth 3", [&](const Parser& p) { p.GetElement(f, "/slide[1]", 3); },
         {"get", f, "/slide[1]", "--depth", "3", "--json"}},
        {"element depth 0", [&](const Parser& p) { p.GetElement(f, "", 0); }, {"get", f, "", "--json"}},
        {"element depth -1", [&](const Parser& p) { p.GetElement(f, "/", -1); }, {"get", f, "/", "--json"}},
        {"query", [&](const Parser& p) { p.QueryElements(f, "p:contains('a b')"); },
         {"query", f, "p:contains('a b')", "--json"}},
        {"validate", [&](const Parser& p) { p.ValidateDocument(f); }, {"validate", f}},
        {"screenshot", [&](const Parser& p) { p.Screenshot(f, "rel/out.png"); },
         {"view", f, "screenshot", "-o", "rel/out.png"}},
    };
    // Rows differ in flags: html, validate and screenshot take no --json, and a depth of 0 or -1
    // leaves out --depth entirely. The screenshot output path is passed as given, even when it is
    // relative.
    for (const auto& c : cases) {
        // Removing the record before each call makes runs() see only that call's command line.
        std::filesystem::remove(ctl + "/argv");
        c.call(*parser);
        EXPECT_EQ(runs(), std::vector<Args>{c.args}) << c.what;
    }
}

// A pdf fails the format check before any run, and the empty runs() at the end confirms this.
TEST_F(WithDouble, UnsupportedFormatsNeverReachTheTool) {
    // ParseText alone answers an unsupported format with a successful Result that holds Success
    // false, format pdf and an empty mode; the other operations return an error.
    auto text = parser->ParseText("/raw/a.pdf");
    ASSERT_TRUE(text);
    EXPECT_EQ(json(*text),
              R"({"success":false,"format":"pdf","mode":"","content":"","elements":null,"error":"Scrivolex 仅支持 .docx/.xlsx/.pptx 格式"})");
    // The validate and screenshot messages name no format word.
    std::map<std::string, std::string> want{
        {"outline", "不支持格式: pdf"}, {"html", "不支持格式: pdf"},  {"stats", "不支持格式: pdf"},
        {"issues", "不支持格式: pdf"},  {"element", "不支持格式: pdf"}, {"query", "不支持格式: pdf"},
        {"validate", "不支持格式"},     {"screenshot", "不支持格式"},
    };
    for (const auto& op : allOps()) {
        if (std::string(op.name) == "text") continue;
        EXPECT_EQ(op.call(*parser, "/raw/a.pdf"), want[op.name]) << op.name;
    }
    // A name with no extension reports the word "unknown".
    EXPECT_EQ(parser->ParseOutline("/raw/notes").error().message, "不支持格式: unknown");
    EXPECT_TRUE(runs().empty());
}

TEST_F(WithDouble, ToolFailureShapes) {
    control("out", "bad document\n");
    control("exit", "1");
    // The message carries the exit status and the tool's whole output, trailing newline included.
    // In the JSON of the next check, that newline appears escaped as \n.
    const std::string runError = "scrivolex 执行失败: exit status 1, 输出: bad document\n";
    // Text keeps its format and mode words; its sisters answer with the error alone.
    auto text = parser->ParseText("a.docx");
    ASSERT_TRUE(text);
    EXPECT_EQ(json(*text), R"({"success":false,"format":"docx","mode":"text","content":"","elements":null,"error":")" +
                               std::string("scrivolex 执行失败: exit status 1, 输出: bad document\\n") + "\"}");
    // All six results are gathered first, then each is checked field by field: empty format, mode
    // and content, null elements, and the run error.
    std::vector<std::pair<const char*, Result<ParseResult>>> results{
        {"outline", parser->ParseOutline("a.docx")},      {"html", parser->ParseHTML("a.docx")},
        {"stats", parser->ParseStats("a.docx")},          {"issues", parser->ViewIssues("a.docx")},
        {"element", parser->GetElement("a.docx", "/", 0)}, {"query", parser->QueryElements("a.docx", "p")},
    };
    for (const auto& [name, r] : results) {
        ASSERT_TRUE(r) << name;
        EXPECT_FALSE(r->Success) << name;
        EXPECT_EQ(r->Format, "") << name;
        EXPECT_EQ(r->Mode, "") << name;
        EXPECT_EQ(r->Content, "") << name;
        EXPECT_TRUE(r->Elements.is_null()) << name;
        EXPECT_EQ(r->Error, runError) << name;
    }
    auto [valid, err] = parser->ValidateDocument("a.docx");
    EXPECT_FALSE(valid);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, runError);
    // Screenshot returns a Result of the path, so a tool failure comes back as its error rather
    // than as a ParseResult.
    auto shot = parser->Screenshot("a.pptx", "/tmp/a.png");
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error().message, runError);
}

TEST_F(WithDouble, SuccessShapes) {
    // No exit file is written here, and the tests treat that as a successful run.
    control("out", "line <1> & more\n");
    struct Case {
        const char* mode;
        Result<ParseResult> r;
    } cases[] = {
        {"text", parser->ParseText("x.XLSX")},     {"outline", parser->ParseOutline("x.XLSX")},
        {"html", parser->ParseHTML("x.XLSX")},     {"stats", parser->ParseStats("x.XLSX")},
        {"issues", parser->ViewIssues("x.XLSX")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.r) << c.mode;
        EXPECT_EQ(json(*c.r), std::string(R"({"success":true,"format":"xlsx","mode":")") + c.mode +
                                  R"(","content":"line \u003c1\u003e \u0026 more\n","elements":null})")
            << c.mode;
    }
    // A clean run makes ValidateDocument return true with no error.
    auto [valid, err] = parser->ValidateDocument("x.pptx");
    EXPECT_TRUE(valid);
    EXPECT_FALSE(err);
    // The path comes back whether or not the tool wrote anything there.
    EXPECT_EQ(parser->Screenshot("x.pptx", "/nowhere/y.png").value(), "/nowhere/y.png");
}

// Output that is one JSON value, with only whitespace around it, is decoded into Elements and
// Content is left empty. Anything else stays as raw Content with null Elements: empty output, a
// prefix line, a second value, trailing text or a truncated value. Success is true either way.
TEST_F(WithDouble, ElementAndQueryOutputIsDecodedWhenItIsOneJsonValue) {
    struct Case {
        const char* output;
        const char* elements;  // the decoded value written back, or nullptr for the text path
    } cases[] = {
        {R"({"b":2,"a":[1,2.5,"x",true,null],"big":9007199254740993})",
         R"({"a":[1,2.5,"x",true,null],"b":2,"big":9007199254740992})"},
        {" \n[1e2, -1, 3]\n\t", "[100,-1,3]"},
        {"null", "null"},
        {R"("just a string")", R"("just a string")"},
        {"", nullptr},
        {"warning: slow\n{\"a\":1}", nullptr},
        {"{\"a\":1} {\"b\":2}", nullptr},
        {"{\"a\":1}\ntrailing", nullptr},
        {"{\"a\":", nullptr},
    };
    // Each row rewrites "out", so both operations in that row read the same output.
    for (const auto& c : cases) {
        control("out", c.output);
        // Each Result is copied out of the braced list of the two calls.
        for (auto r : {parser->GetElement("d.docx", "/", 2), parser->QueryElements("d.docx", "p")}) {
            ASSERT_TRUE(r);
            EXPECT_TRUE(r->Success) << c.output;
            EXPECT_EQ(r->Format, "docx");
            // Decoded objects come back with their keys sorted and 1e2 comes back as 100.
            // 9007199254740993 comes back as 9007199254740992, so large integers are not kept
            // exactly.
            if (c.elements) {
                EXPECT_EQ(r->Content, "") << c.output;
                EXPECT_EQ(json(r->Elements), c.elements) << c.output;
            } else {
                EXPECT_EQ(r->Content, c.output);
                EXPECT_TRUE(r->Elements.is_null()) << c.output;
            }
        }
    }
    // The Mode word differs: "json" for GetElement and "query" for QueryElements.
    EXPECT_EQ(parser->GetElement("d.docx", "/", 2)->Mode, "json");
    EXPECT_EQ(parser->QueryElements("d.docx", "p")->Mode, "query");
}

// Per-subcommand output files let each step answer differently. FullParse runs the text, outline
// and stats views, then get from "/" at depth 2, then validate. Its JSON keys come out sorted,
// with elements decoded from the get output.
TEST_F(WithDouble, FullParseRunsFiveStepsInOrder) {
    control("out.view.text", "T");
    control("out.view.outline", "O");
    control("out.view.stats", "S");
    control("out.get", R"({"n":1})");
    const std::string f = "/raw/deck.pptx";
    EXPECT_EQ(json(parser->FullParse(f)), R"({"elements":{"n":1},"format":"pptx","outline":"O","stats":"S","text":"T","valid":true})");
    EXPECT_EQ(runs(), (std::vector<Args>{{"view", f, "text", "--json"},
                                         {"view", f, "outline", "--json"},
                                         {"view", f, "stats", "--json"},
                                         {"get", f, "/", "--depth", "2", "--json"},
                                         {"validate", f}}));
}

// Control files persist between calls, so each FullParse sees every failure set so far.
TEST_F(WithDouble, FullParseLeavesOutFailedSteps) {
    control("out.get", "not json");
    control("exit.view.outline", "4");
    control("exit.validate", "1");
    // First call: get output that is not JSON gives null elements, and the failed outline drops
    // its key. The failed validate makes valid false. Text and stats are empty strings because no
    // output was set for them.
    EXPECT_EQ(json(parser->FullParse("d.docx")), R"({"elements":null,"format":"docx","stats":"","text":"","valid":false})");
    control("exit.get", "1");
    control("exit.view.text", "1");
    // Second call: the failing get and text steps drop their keys too, leaving format, stats and
    // valid.
    EXPECT_EQ(json(parser->FullParse("d.docx")), R"({"format":"docx","stats":"","valid":false})");
    std::filesystem::remove(ctl + "/argv");
    // A pdf runs nothing and keeps only format with valid false, which the cleared record
    // confirms.
    EXPECT_EQ(json(parser->FullParse("d.pdf")), R"({"format":"pdf","valid":false})");
    EXPECT_TRUE(runs().empty());
}

}  // namespace
