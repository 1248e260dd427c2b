// The parse and tool endpoints against the real server: once with the tool
// double on PATH, once with no tool at all, and the start-up paths that
// find the tool in the cache or unpack the copy the server carries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "../fixtures/fifo_watchdog.h"
#include "harness.h"

namespace {

// One table row: a label shown when an expectation fails, the request to send, and the status and
// body expected back. `controls` maps file names in the double's control directory to their
// contents; `run` writes them just before this request and removes them just after, so a case can
// change the double's exit code or output without affecting later cases.
struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string answer;  // the whole body, line feed included; "prefix:" + text compares the start
    std::map<std::string, std::string> controls = {};  // double control files for this case only
};

// Three checks per answer. The status must match. The content-type header must be exactly
// application/json. The body is compared whole, or only its opening when the expectation is marked
// "prefix:".
void expectAnswer(const bb::HttpResult& r, const Case& c) {
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.body;
    // `at` runs only after `count` has found the header, so an answer without the header compares
    // as an empty string and fails instead of throwing.
    EXPECT_EQ(r.headers.count("content-type") ? r.headers.at("content-type") : "", "application/json") << c.what;
    if (c.answer.starts_with("prefix:")) {
        // Strips the seven characters of the "prefix:" marker. For kBadBody this leaves the
        // envelope up to the opening quote of the error text, so the decoder's own message may say
        // anything.
        std::string want = c.answer.substr(7);
        // `substr(0, n)` on a body shorter than n returns the whole body, so a short answer fails
        // the comparison rather than throwing.
        EXPECT_EQ(r.body.substr(0, want.size()), want) << c.what << "\n" << r.body;
    } else {
        EXPECT_EQ(r.body, c.answer) << c.what;
    }
}

// Copies the double into dir under the name the server looks for, replacing any earlier copy, and
// returns its full path. Tests compare status answers against that path and use it to delete the
// tool mid-test.
std::string installDouble(const std::string& dir) {
    std::filesystem::create_directories(dir);
    std::string to = dir + "/scrivolex";
    std::filesystem::copy_file(std::string(LOREWELL_TEST_DIR) + "/fixtures/scrivolex-double", to,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
    return to;
}

// A fresh data directory holding a few stored files.
std::string dataDirWithFiles(const std::string& root) {
    // The server looks up stored documents under raw/sources inside its data directory.
    std::string data = root + "/data";
    std::filesystem::create_directories(data + "/raw/sources");
    // One name per Office extension, plus a PDF and a name with a space. The space checks that a
    // name reaches the tool as a single argument. The contents are plain text and not a real
    // package; the double never reads them, while the real tool rejects them (see the preview
    // test).
    for (const char* name : {"a.docx", "r.pptx", "a.pdf", "sp ace.xlsx"}) {
        bb::writeFile(data + "/raw/sources/" + name, "stored bytes");
    }
    return data;
}

// The second family's answer (element, query, screenshot, preview) for any name that is missing,
// null, unstored or holds a slash; these tests always pair it with 404.
const std::string kNoFile = "{\"success\":false,\"error\":\"文件不存在\"}\n";
// The first family's answer when the body has no filename or it is null; it comes with 400.
const std::string kNoName = "{\"success\":false,\"error\":\"缺少 filename 参数\"}\n";
// Only the envelope's opening is fixed for bodies that cannot be decoded, because the decoder's
// message follows it.
const std::string kBadBody = "prefix:{\"success\":false,\"error\":\"";

std::string notStored(const std::string& name) {
    return "{\"success\":false,\"error\":\"文件不存在: " + name + "\"}\n";
}

// Gives each test its own temporary root, holding the double in bin, a control directory for it, a
// TMPDIR and a data directory. Members initialise in declaration order, so root is set before the
// paths built on it, and the double and data exist before SetUp starts the server.
struct WithToolOnPath : ::testing::Test {
    std::string root = bb::makeTempDir();
    std::string bin = root + "/bin";
    std::string ctl = root + "/ctl";
    std::string tmp = root + "/tmp";
    std::string exe = installDouble(bin);
    std::string data = dataDirWithFiles(root);
    std::unique_ptr<bb::Server> server;

    // The directories must exist before the control files are written into them.
    void SetUp() override {
        std::filesystem::create_directories(ctl);
        std::filesystem::create_directories(tmp);
        bb::writeFile(ctl + "/out.view", "TOOL-OUT");
        // Default outputs keyed by the double's first argument, as the expected answers bear out.
        // View runs answer TOOL-OUT, get runs return this object as elements, and query runs
        // return the two-line text. The version line carries a leading space and a line feed,
        // which the server trims.
        bb::writeFile(ctl + "/out.get", "{\"b\":1,\"a\":[2]}");
        bb::writeFile(ctl + "/out.query", "warning\n[1]");
        bb::writeFile(ctl + "/out.--version", " scrivolex-double 1.2.3\n");
        bb::ServerOptions o;
        o.dataDir = data;
        // PATH holds only the double's directory, so no other copy of the tool can be found. HOME
        // points inside root, so the cache lookup stays in the test's tree. DOUBLE_CTL tells the
        // double where its control files are. TMPDIR is the directory that screenshot outputs must
        // stay in.
        o.env = {"HOME=" + root + "/home", "PATH=" + bin, "DOUBLE_CTL=" + ctl, "TMPDIR=" + tmp};
        server = std::make_unique<bb::Server>(o);
    }
    void TearDown() override {
        // The server is stopped before its directories are removed from under it.
        server.reset();
        bb::removeTree(root);
    }
    // Cases run in order against one server. Each case's control files are present only while its
    // own request runs.
    void run(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            for (const auto& [file, content] : c.controls) bb::writeFile(ctl + "/" + file, content);
            expectAnswer(server->request(c.method, c.path, c.body), c);
            for (const auto& [file, content] : c.controls) std::filesystem::remove(ctl + "/" + file);
        }
    }
    // Returns the double's most recent invocation from its argv file, which holds one line per
    // run, each ending in a line feed, with every argument followed by the 0x1f separator. The
    // final line feed is dropped and the text after the last remaining one is taken. Separators
    // then become spaces, so the result ends in a space and an empty argument shows as two spaces.
    // Example: "get", file, "", "--json" gives "get file  --json ".
    std::string lastArgs() {
        std::string all = bb::readFile(ctl + "/argv");
        // An empty read means the double has not run.
        if (all.empty()) return "";
        all.pop_back();
        // With a single line, rfind returns npos; npos + 1 wraps to 0, so the whole text is taken.
        std::string last = all.substr(all.rfind('\n') + 1);
        for (auto& ch : last) {
            if (ch == '\x1f') ch = ' ';
        }
        return last;
    }
};

// The first family: text, outline, html, stats, issues, full and validate. An undecodable or
// wrongly typed body gets 400 with the decoder's message. A missing or null name gets 400 kNoName.
// An unstored name, including any with a slash, a dot or a NUL, gets 400 naming it. The key is
// matched in any case, the last duplicate wins, data after the first value is ignored, and any
// HTTP method is accepted. Tool failures come back inside a 200 answer's data, while outline of a
// PDF is a 500.
TEST_F(WithToolOnPath, FirstFamily) {
    // The outer envelope wraps the tool's result, and elements stays null for the text modes.
    const std::string ok = R"({"success":true,"data":{"success":true,"format":"docx","mode":"text","content":"TOOL-OUT","elements":null}})" "\n";
    run({
        {"empty body", "POST", "/api/parse/text", "", 400, kBadBody},
        {"not JSON", "POST", "/api/parse/text", "filename=a.docx", 400, kBadBody},
        {"top-level array", "POST", "/api/parse/text", "[\"a.docx\"]", 400, kBadBody},
        {"top-level text", "POST", "/api/parse/text", "\"a.docx\"", 400, kBadBody},
        {"name of the wrong type", "POST", "/api/parse/text", R"({"filename":5})", 400, kBadBody},
        {"empty object", "POST", "/api/parse/text", "{}", 400, kNoName},
        {"null", "POST", "/api/parse/text", "null", 400, kNoName},
        {"null name", "POST", "/api/parse/text", R"({"filename":null})", 400, kNoName},
        {"unstored name", "POST", "/api/parse/text", R"({"filename":"x.docx"})", 400, notStored("x.docx")},
        {"name with a slash", "POST", "/api/parse/text", R"({"filename":"../log.md"})", 400, notStored("../log.md")},
        {"dot", "POST", "/api/parse/outline", R"({"filename":"."})", 400, notStored(".")},
        {"NUL in the name", "POST", "/api/parse/html", R"({"filename":"a.docx\u0000"})", 400, notStored("a.docx\\u0000")},
        {"dot dot", "POST", "/api/parse/full", R"({"filename":".."})", 400, notStored("..")},
        {"stored name", "POST", "/api/parse/text", R"({"filename":"a.docx"})", 200, ok},
        {"key in capitals", "POST", "/api/parse/text", R"({"FILENAME":"a.docx"})", 200, ok},
        {"later duplicate wins", "POST", "/api/parse/text", R"({"filename":"x","filename":"a.docx"})", 200, ok},
        {"data after the value", "POST", "/api/parse/text", R"({"filename":"a.docx"} trailing {)", 200, ok},
        {"any method", "GET", "/api/parse/text", R"({"filename":"a.docx"})", 200, ok},
        {"pdf as text", "POST", "/api/parse/text", R"({"filename":"a.pdf"})", 200,
         R"({"success":true,"data":{"success":false,"format":"pdf","mode":"","content":"","elements":null,"error":"Scrivolex 仅支持 .docx/.xlsx/.pptx 格式"}})" "\n"},
        {"pdf as outline", "POST", "/api/parse/outline", R"({"filename":"a.pdf"})", 500,
         "{\"success\":false,\"error\":\"不支持格式: pdf\"}\n"},
        {"outline", "POST", "/api/parse/outline", R"({"filename":"sp ace.xlsx"})", 200,
         R"({"success":true,"data":{"success":true,"format":"xlsx","mode":"outline","content":"TOOL-OUT","elements":null}})" "\n"},
        {"html", "POST", "/api/parse/html", R"({"filename":"r.pptx"})", 200,
         R"({"success":true,"data":{"success":true,"format":"pptx","mode":"html","content":"TOOL-OUT","elements":null}})" "\n"},
        {"stats", "POST", "/api/parse/stats", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"success":true,"format":"docx","mode":"stats","content":"TOOL-OUT","elements":null}})" "\n"},
        {"issues", "POST", "/api/parse/issues", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"success":true,"format":"docx","mode":"issues","content":"TOOL-OUT","elements":null}})" "\n"},
        {"tool fails on text", "POST", "/api/parse/text", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"success":false,"format":"docx","mode":"text","content":"","elements":null,"error":"scrivolex 执行失败: exit status 3, 输出: TOOL-OUT"}})" "\n",
         {{"exit", "3"}}},
        {"tool fails on stats", "POST", "/api/parse/stats", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"success":false,"format":"","mode":"","content":"","elements":null,"error":"scrivolex 执行失败: exit status 3, 输出: TOOL-OUT"}})" "\n",
         {{"exit", "3"}}},
        {"full", "POST", "/api/parse/full", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"elements":{"a":[2],"b":1},"format":"docx","outline":"TOOL-OUT","stats":"TOOL-OUT","text":"TOOL-OUT","valid":true}})" "\n"},
        {"full of a pdf", "POST", "/api/parse/full", R"({"filename":"a.pdf"})", 200,
         R"({"success":true,"data":{"format":"pdf","valid":false}})" "\n"},
        {"valid", "POST", "/api/validate", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"valid":true}})" "\n"},
        {"invalid", "POST", "/api/validate", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"error":"scrivolex 执行失败: exit status 1, 输出: bad \u003cxml\u003e","valid":false}})" "\n",
         {{"exit", "1"}, {"out", "bad <xml>"}}},
        {"validate a pdf", "POST", "/api/validate", R"({"filename":"a.pdf"})", 200,
         R"({"success":true,"data":{"error":"不支持格式","valid":false}})" "\n"},
        {"validate without a name", "POST", "/api/validate", "{}", 400, kNoName},
    });
}

// The second family: element, query and screenshot. Here a missing, null, unstored or slashed name
// gets 404 kNoFile instead of 400. Depth must be a JSON integer that fits a signed 64-bit value;
// 9223372036854775808 is 2^63, one past the largest. A failing query still answers 200 with the
// failure in data, but a failing screenshot answers 500 at the top level.
TEST_F(WithToolOnPath, SecondFamily) {
    run({
        {"element, empty body", "POST", "/api/parse/element", "", 400, kBadBody},
        {"element, depth as text", "POST", "/api/parse/element", R"({"filename":"a.docx","depth":"2"})", 400, kBadBody},
        {"element, fractional depth", "POST", "/api/parse/element", R"({"filename":"a.docx","depth":2.5})", 400, kBadBody},
        {"element, depth beyond 64 bits", "POST", "/api/parse/element",
         R"({"filename":"a.docx","depth":9223372036854775808})", 400, kBadBody},
        {"element, no name", "POST", "/api/parse/element", "{}", 404, kNoFile},
        {"element, null", "POST", "/api/parse/element", "null", 404, kNoFile},
        {"element, unstored", "POST", "/api/parse/element", R"({"filename":"nope.docx"})", 404, kNoFile},
        {"element, slash", "POST", "/api/parse/element", R"({"filename":"../log.md"})", 404, kNoFile},
        {"element", "POST", "/api/parse/element", R"({"filename":"a.docx","Path":"/body","depth":3})", 200,
         R"({"success":true,"data":{"success":true,"format":"docx","mode":"json","content":"","elements":{"a":[2],"b":1}}})" "\n"},
        {"element of a pdf", "POST", "/api/parse/element", R"({"filename":"a.pdf"})", 500,
         "{\"success\":false,\"error\":\"不支持格式: pdf\"}\n"},
        {"query, text output", "POST", "/api/parse/query", R"({"filename":"a.docx","selector":"p"})", 200,
         R"({"success":true,"data":{"success":true,"format":"docx","mode":"query","content":"warning\n[1]","elements":null}})" "\n"},
        {"query, tool fails", "POST", "/api/parse/query", R"({"filename":"a.docx","selector":"p"})", 200,
         R"({"success":true,"data":{"success":false,"format":"","mode":"","content":"","elements":null,"error":"scrivolex 执行失败: exit status 2, 输出: warning\n[1]"}})" "\n",
         {{"exit", "2"}}},
        {"query, unstored", "POST", "/api/parse/query", R"({"filename":""})", 404, kNoFile},
        {"screenshot, unstored", "POST", "/api/parse/screenshot", R"({"output":"x.png"})", 404, kNoFile},
        {"screenshot, tool fails", "POST", "/api/parse/screenshot", R"({"filename":"r.pptx"})", 500,
         "{\"success\":false,\"error\":\"scrivolex 执行失败: exit status 5, 输出: TOOL-OUT\"}\n", {{"exit", "5"}}},
        {"screenshot of a pdf", "POST", "/api/parse/screenshot", R"({"filename":"a.pdf"})", 500,
         "{\"success\":false,\"error\":\"不支持格式\"}\n"},
    });
    // The tool's last run was the failing r.pptx screenshot, so the PDF case after it never ran
    // the tool. That run shows the default output: TMPDIR, then the stored name, then ".png".
    EXPECT_EQ(lastArgs(), "view " + data + "/raw/sources/r.pptx screenshot -o " + tmp + "/r.pptx.png ");
}

// The text view's envelope, with the Markdown taken out of the tool's JSON into a member of its own.
TEST_F(WithToolOnPath, Markdown) {
    const std::string toolJson = R"({"format":"docx","markdown":"# T\n\nx \u00e9\n","blocks":[]})";
    // With no out.view.markdown control, the view prints TOOL-OUT, which is not JSON, so the
    // second case fails in data. The PDF case shows that this route does not filter by extension:
    // format comes from the stored name (pdf) even though the tool's JSON says docx.
    run({
        {"markdown", "POST", "/api/parse/markdown", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"success":true,"format":"docx","mode":"markdown","content":"{\"format\":\"docx\",\"markdown\":\"# T\\n\\nx \\u00e9\\n\",\"blocks\":[]}","markdown":"# T\n\nx é\n","elements":null}})" "\n",
         {{"out.view.markdown", toolJson}}},
        {"output that is not the view's JSON", "POST", "/api/parse/markdown", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"success":false,"format":"docx","mode":"markdown","content":"","elements":null,"error":"Scrivolex 输出无法解析"}})" "\n"},
        {"tool fails", "POST", "/api/parse/markdown", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"success":false,"format":"docx","mode":"markdown","content":"","elements":null,"error":"scrivolex 执行失败: exit status 3, 输出: TOOL-OUT"}})" "\n",
         {{"exit", "3"}}},
        {"pdf goes to the tool too", "POST", "/api/parse/markdown", R"({"filename":"a.pdf"})", 200,
         R"({"success":true,"data":{"success":true,"format":"pdf","mode":"markdown","content":"{\"format\":\"docx\",\"markdown\":\"# T\\n\\nx \\u00e9\\n\",\"blocks\":[]}","markdown":"# T\n\nx é\n","elements":null}})" "\n",
         {{"out.view.markdown", toolJson}}},
        {"unstored", "POST", "/api/parse/markdown", R"({"filename":"x.docx"})", 400, notStored("x.docx")},
        {"no name", "POST", "/api/parse/markdown", "{}", 400, kNoName},
    });
    // A separate run, so that lastArgs reads this call's arguments: the subcommand is view, then
    // the file, then markdown --json.
    run({{"arguments", "POST", "/api/parse/markdown", R"({"filename":"sp ace.xlsx"})", 200, "prefix:{\"success\":true",
          {{"out.view.markdown", toolJson}}}});
    EXPECT_EQ(lastArgs(), "view " + data + "/raw/sources/sp ace.xlsx markdown --json ");
}

// Path and selector each reach the tool as a single argument, even with spaces, brackets or a
// combinator. A missing path becomes an empty argument, and with no depth the --depth option is
// left out.
TEST_F(WithToolOnPath, ElementAndQueryArgumentsReachTheToolAsSent) {
    run({{"element", "POST", "/api/parse/element", R"({"filename":"sp ace.xlsx","path":"/sheet[1]","depth":4})", 200,
          "prefix:{\"success\":true"}});
    EXPECT_EQ(lastArgs(), "get " + data + "/raw/sources/sp ace.xlsx /sheet[1] --depth 4 --json ");
    run({{"element, depth 0", "POST", "/api/parse/element", R"({"filename":"a.docx"})", 200, "prefix:{\"success\":true"}});
    EXPECT_EQ(lastArgs(), "get " + data + "/raw/sources/a.docx  --json ");
    run({{"query", "POST", "/api/parse/query", R"({"filename":"a.docx","selector":"p:has(b) > r"})", 200,
          "prefix:{\"success\":true"}});
    EXPECT_EQ(lastArgs(), "query " + data + "/raw/sources/a.docx p:has(b) > r --json ");
}

// Outputs outside the temporary directory are refused before the tool runs.
TEST_F(WithToolOnPath, ScreenshotOutputStaysInTheTemporaryDirectory) {
    // Refusals answer 400 with one fixed message, whatever rule the output broke.
    const std::string refused = "{\"success\":false,\"error\":\"输出路径必须位于临时目录内且以 .png 结尾\"}\n";
    auto shot = [](const std::string& output) {
        return R"({"filename":"r.pptx","output":")" + output + "\"}";
    };
    auto answer = [](const std::string& path) { return R"({"success":true,"data":{"path":")" + path + "\"}}\n"; };
    run({
        {"default", "POST", "/api/parse/screenshot", R"({"filename":"r.pptx"})", 200, answer(tmp + "/r.pptx.png")},
        {"inside", "POST", "/api/parse/screenshot", shot(tmp + "/sub/x.png"), 200, answer(tmp + "/sub/x.png")},
        {"inside, uncleaned", "POST", "/api/parse/screenshot", shot(tmp + "//a/../y.png"), 200, answer(tmp + "/y.png")},
    });
    // Clearing argv means an empty read at the end shows that none of the refused cases ran the
    // tool.
    std::filesystem::remove(ctl + "/argv");
    run({
        {"elsewhere", "POST", "/api/parse/screenshot", shot("/etc/x.png"), 400, refused},
        {"climbing out", "POST", "/api/parse/screenshot", shot(tmp + "/../x.png"), 400, refused},
        {"a sibling with the same prefix", "POST", "/api/parse/screenshot", shot(tmp + "x/y.png"), 400, refused},
        {"relative", "POST", "/api/parse/screenshot", shot("x.png"), 400, refused},
        {"not a png", "POST", "/api/parse/screenshot", shot(tmp + "/x.txt"), 400, refused},
        {"the directory itself", "POST", "/api/parse/screenshot", shot(tmp), 400, refused},
    });
    EXPECT_EQ(bb::readFile(ctl + "/argv"), "");
}

// The temporary directory is shared, so a client may have planted links in
// it: the file system decides, not the text. A link that leads out, at the
// name or at a directory on the way, is refused before the tool runs.
TEST_F(WithToolOnPath, ScreenshotOutputFollowsNoLinkOutOfTheTemporaryDirectory) {
    namespace fs = std::filesystem;
    // Each planted entry tests one way out. A directory link leads out, a file link at the name
    // points at a file outside, a dangling directory link resolves nowhere, a link that resolves
    // back inside should be allowed, a directory is named like a .png, and an ordinary earlier
    // file should be replaceable.
    const std::string refused = "{\"success\":false,\"error\":\"输出路径必须位于临时目录内且以 .png 结尾\"}\n";
    std::string outside = root + "/outside";
    fs::create_directories(outside);
    bb::writeFile(outside + "/victim.png", "precious");
    fs::create_directory_symlink(outside, tmp + "/out");
    fs::create_symlink(outside + "/victim.png", tmp + "/x.png");
    fs::create_directory_symlink(root + "/nowhere", tmp + "/dangling");
    fs::create_directories(tmp + "/real");
    fs::create_directory_symlink(tmp + "/real", tmp + "/in");
    fs::create_directories(tmp + "/dir.png");
    bb::writeFile(tmp + "/old.png", "an earlier picture");
    auto shot = [](const std::string& output) { return R"({"filename":"r.pptx","output":")" + output + "\"}"; };
    auto answer = [](const std::string& path) { return R"({"success":true,"data":{"path":")" + path + "\"}}\n"; };
    // Cleared so that the empty read below shows none of the refused cases ran the tool.
    std::filesystem::remove(ctl + "/argv");
    run({
        {"through a directory link", "POST", "/api/parse/screenshot", shot(tmp + "/out/victim.png"), 400, refused},
        {"a new name through it", "POST", "/api/parse/screenshot", shot(tmp + "/out/new.png"), 400, refused},
        {"a missing directory beyond it", "POST", "/api/parse/screenshot", shot(tmp + "/out/a/b.png"), 400, refused},
        {"a link at the name", "POST", "/api/parse/screenshot", shot(tmp + "/x.png"), 400, refused},
        {"a dangling directory link", "POST", "/api/parse/screenshot", shot(tmp + "/dangling/x.png"), 400, refused},
        {"a directory at the name", "POST", "/api/parse/screenshot", shot(tmp + "/dir.png"), 400, refused},
    });
    // Besides the tool never running, the file outside is unchanged and no new file appeared
    // beside it.
    EXPECT_EQ(bb::readFile(ctl + "/argv"), "");
    EXPECT_EQ(bb::readFile(outside + "/victim.png"), "precious");
    EXPECT_FALSE(fs::exists(outside + "/new.png"));
    run({
        {"a link that stays inside", "POST", "/api/parse/screenshot", shot(tmp + "/in/x.png"), 200, answer(tmp + "/in/x.png")},
        {"a regular file to replace", "POST", "/api/parse/screenshot", shot(tmp + "/old.png"), 200, answer(tmp + "/old.png")},
    });
    // The last accepted case wrote over the ordinary file. The earlier in/x.png answer kept the
    // path as sent instead of resolving the link to real/.
    EXPECT_EQ(lastArgs(), "view " + data + "/raw/sources/r.pptx screenshot -o " + tmp + "/old.png ");
}

// TMPDIR may itself be a link: outputs inside it are taken, and reported as sent.
TEST_F(WithToolOnPath, ScreenshotIntoATemporaryDirectoryThatIsALink) {
    std::string linked = root + "/tmplink";
    std::filesystem::create_directory_symlink(tmp, linked);
    // The fixture's server is stopped before a second one starts with TMPDIR given through the
    // link.
    server.reset();
    bb::ServerOptions o;
    o.dataDir = data;
    o.env = {"HOME=" + root + "/home", "PATH=" + bin, "DOUBLE_CTL=" + ctl, "TMPDIR=" + linked};
    server = std::make_unique<bb::Server>(o);
    run({{"inside", "POST", "/api/parse/screenshot", R"({"filename":"r.pptx","output":")" + linked + "/sub/x.png\"}", 200,
          R"({"success":true,"data":{"path":")" + linked + "/sub/x.png\"}}\n"}});
    // Both the answer and the tool's argument keep the link's path as sent, not its resolved
    // target.
    EXPECT_EQ(lastArgs(), "view " + data + "/raw/sources/r.pptx screenshot -o " + linked + "/sub/x.png ");
}

// An empty TMPDIR counts as unset: the image goes to /tmp.
TEST_F(WithToolOnPath, ScreenshotDefaultsToSlashTmp) {
    server.reset();
    bb::ServerOptions o;
    o.dataDir = data;
    // No HOME here, and TMPDIR is present but empty; both the default name and an output inside a
    // subdirectory land under /tmp.
    o.env = {"PATH=" + bin, "DOUBLE_CTL=" + ctl, "TMPDIR="};
    server = std::make_unique<bb::Server>(o);
    run({{"default", "POST", "/api/parse/screenshot", R"({"filename":"r.pptx"})", 200,
          R"({"success":true,"data":{"path":"/tmp/r.pptx.png"}})" "\n"},
         {"inside /tmp", "POST", "/api/parse/screenshot", R"({"filename":"r.pptx","output":"/tmp/a/b.png"})", 200,
          R"({"success":true,"data":{"path":"/tmp/a/b.png"}})" "\n"}});
    EXPECT_EQ(lastArgs(), "view " + data + "/raw/sources/r.pptx screenshot -o /tmp/a/b.png ");
}

// Status reports the path found at start-up. Version answers the double's line without its leading
// space and line feed, and a nonzero exit becomes a success:false answer that gives the status.
TEST_F(WithToolOnPath, ToolStatusAndVersion) {
    run({
        {"status", "GET", "/api/scrivolex/status", "", 200,
         R"({"success":true,"data":{"installed":true,"path":")" + exe + "\"}}\n"},
        {"version", "GET", "/api/scrivolex/version", "", 200,
         R"({"success":true,"data":{"version":"scrivolex-double 1.2.3"}})" "\n"},
        {"version fails", "GET", "/api/scrivolex/version", "", 200,
         R"({"success":false,"error":"无法获取版本: exit status 4"})" "\n", {{"exit", "4"}}},
    });
    // Deleting the executable after start-up: status now reports installed false but keeps the
    // same path, and version reports the failed exec. Status also accepts POST.
    std::filesystem::remove(exe);
    run({{"status, tool deleted", "POST", "/api/scrivolex/status", "", 200,
          R"({"success":true,"data":{"installed":false,"path":")" + exe + "\"}}\n"},
         {"version, tool deleted", "GET", "/api/scrivolex/version", "", 200,
          R"({"success":false,"error":"无法获取版本: exec )" + exe + ": No such file or directory\"}\n"}});
}

TEST_F(WithToolOnPath, StartUpNamesTheToolAndItsVersion) {
    // The start-up log names the binary found and its trimmed version on the following line.
    auto out = server->output();
    EXPECT_NE(out.find("⚡ 初始化 Scrivolex… ✓ 二进制: " + exe + "\n   版本: scrivolex-double 1.2.3\n"), std::string::npos)
        << out;
}

// Every tool-backed endpoint answers 500 with the same message, except full and validate, which
// answer 200 with valid false. Name checks still run before the tool check, with each family's own
// status. Status reports installed false with an empty path and an error of its own.
TEST(WithoutTool, EveryEndpointSaysSo) {
    std::string root = bb::makeTempDir();
    bb::ServerOptions o;
    o.dataDir = dataDirWithFiles(root);
    o.env = {"HOME="};  // the manager fails before looking anywhere
    bb::Server server(o);
    const std::string noTool = "{\"success\":false,\"error\":\"Scrivolex 未安装，无法解析 Office 文档\"}\n";
    const std::vector<Case> cases{
        {"text", "POST", "/api/parse/text", R"({"filename":"a.docx"})", 500, noTool},
        {"text of a pdf", "POST", "/api/parse/text", R"({"filename":"a.pdf"})", 500, noTool},
        {"outline", "POST", "/api/parse/outline", R"({"filename":"a.docx"})", 500, noTool},
        {"html", "POST", "/api/parse/html", R"({"filename":"a.docx"})", 500, noTool},
        {"markdown", "POST", "/api/parse/markdown", R"({"filename":"a.docx"})", 500, noTool},
        {"stats", "POST", "/api/parse/stats", R"({"filename":"a.docx"})", 500, noTool},
        {"issues", "POST", "/api/parse/issues", R"({"filename":"a.docx"})", 500, noTool},
        {"element", "POST", "/api/parse/element", R"({"filename":"a.docx"})", 500, noTool},
        {"query", "POST", "/api/parse/query", R"({"filename":"a.docx"})", 500, noTool},
        {"screenshot", "POST", "/api/parse/screenshot", R"({"filename":"r.pptx"})", 500, noTool},
        {"full", "POST", "/api/parse/full", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"format":"docx","valid":false}})" "\n"},
        {"validate", "POST", "/api/validate", R"({"filename":"a.docx"})", 200,
         R"({"success":true,"data":{"error":"Scrivolex 未安装，无法解析 Office 文档","valid":false}})" "\n"},
        {"names are still checked first", "POST", "/api/parse/text", "{}", 400, kNoName},
        {"and in the second family", "POST", "/api/parse/query", R"({"filename":"x"})", 404, kNoFile},
        {"status", "GET", "/api/scrivolex/status", "", 200,
         R"({"success":true,"data":{"error":"Scrivolex 未安装，文档解析不可用","installed":false,"path":""}})" "\n"},
        {"version", "GET", "/api/scrivolex/version", "", 200,
         R"({"success":false,"error":"Scrivolex 未安装"})" "\n"},
    };
    for (const auto& c : cases) expectAnswer(server.request(c.method, c.path, c.body), c);
    // The start-up output carries the warning that initialisation failed while getting the user's
    // directory.
    EXPECT_NE(server.output().find("\n⚠️  Scrivolex 初始化失败: 无法获取用户目录: "), std::string::npos)
        << server.output();
    bb::removeTree(root);
}

// A FIFO planted under a document's name would hold a request (and a run
// of the tool) for ever; the real tool refuses it at once, and the answer
// says why.
TEST(WithRealTool, PlantedFifoIsRefusedWithoutBlocking) {
    std::string root = bb::makeTempDir();
    std::filesystem::create_directories(root + "/bin");
    // A link to the real tool is the only entry on PATH, so the real tool is what answers here.
    std::filesystem::create_symlink(SCRIVOLEX_BIN, root + "/bin/scrivolex");
    bb::ServerOptions o;
    o.dataDir = dataDirWithFiles(root);
    o.env = {"HOME=" + root + "/home", "PATH=" + root + "/bin"};
    std::string fifo = o.dataDir + "/raw/sources/pipe.docx";
    // The named pipe takes the place of a stored document; mkfifo must succeed or the rest means
    // nothing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    bb::Server server(o);
    const std::string why = fifo + ": this is a named pipe (FIFO), not a regular file";
    {
        // Scoped so the watchdog is gone before the tree is removed. The fired check at the end
        // must stay false; its message says a firing means a request blocked on the FIFO.
        FifoWatchdog watchdog(fifo, std::chrono::seconds(30));
        auto text = server.request("POST", "/api/parse/text", R"({"filename":"pipe.docx"})");
        // Text carries the tool's refusal, with the pipe's path and a line feed, inside a 200
        // answer's data. Validate reports valid false with the same reason, and screenshot answers
        // 500 with it.
        EXPECT_EQ(text.body, R"({"success":true,"data":{"success":false,"format":"docx","mode":"text","content":"",)"
                             R"("elements":null,"error":"scrivolex 执行失败: exit status 1, 输出: scrivolex: )" +
                                 why + R"(\n"}})" "\n");
        auto valid = server.request("POST", "/api/validate", R"({"filename":"pipe.docx"})");
        EXPECT_NE(valid.body.find(why), std::string::npos) << valid.body;
        EXPECT_NE(valid.body.find("\"valid\":false"), std::string::npos) << valid.body;
        auto shot = server.request("POST", "/api/parse/screenshot", R"({"filename":"pipe.docx"})");
        EXPECT_EQ(shot.status, 500);
        EXPECT_NE(shot.body.find(why), std::string::npos) << shot.body;
        EXPECT_FALSE(watchdog.fired()) << "a request blocked on the FIFO";
    }
    bb::removeTree(root);
}

// One page saying "Hello PDF", with a cross-reference table whose offsets are right.
std::string smallPdf() {
    // Five objects: catalog, page tree, one page, its content stream and a font. The stream's
    // /Length 40 is the byte count of the text between the stream and endstream keywords.
    const char* objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length 40 >>\nstream\nBT /F1 18 Tf 40 100 Td (Hello PDF) Tj ET\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    // Each object's byte offset is recorded before it is appended. The first starts at 9, just
    // past the 9-byte header line.
    for (size_t i = 0; i < std::size(objects); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // Six entries: the free entry 0 plus one per object. Each is 20 bytes: a 10-digit zero-padded
    // offset, a space, a 5-digit generation, a space, "n", then a space and a line feed. Example:
    // offset 9 becomes "0000000009 00000 n \n".
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        std::string n = std::to_string(o);
        pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    // startxref gives the byte offset at which the xref keyword begins.
    return pdf + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// The tool reads PDF files on its own command line, but the server's parse
// endpoints still hand it Office files only: a real PDF gets the same answers
// as before.
TEST(WithRealTool, PdfStaysOutsideTheParseEndpoints) {
    std::string root = bb::makeTempDir();
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::create_symlink(SCRIVOLEX_BIN, root + "/bin/scrivolex");
    bb::ServerOptions o;
    o.dataDir = dataDirWithFiles(root);
    o.env = {"HOME=" + root + "/home", "PATH=" + root + "/bin"};
    // A real, readable PDF replaces the placeholder bytes. The answers are the same as with the
    // double, so the server's format check, not the tool, decides them.
    bb::writeFile(o.dataDir + "/raw/sources/a.pdf", smallPdf());
    bb::Server server(o);
    auto text = server.request("POST", "/api/parse/text", R"({"filename":"a.pdf"})");
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.body, R"({"success":true,"data":{"success":false,"format":"pdf","mode":"","content":"","elements":null,)"
                         R"("error":"Scrivolex 仅支持 .docx/.xlsx/.pptx 格式"}})" "\n");
    auto outline = server.request("POST", "/api/parse/outline", R"({"filename":"a.pdf"})");
    EXPECT_EQ(outline.status, 500);
    EXPECT_EQ(outline.body, "{\"success\":false,\"error\":\"不支持格式: pdf\"}\n");
    bb::removeTree(root);
}

// The real tool behind the Markdown route: the member holds the Markdown, the
// content the tool's JSON with the blocks and their paths.
TEST(WithRealTool, MarkdownOfAStoredDocument) {
    std::string root = bb::makeTempDir();
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::create_symlink(SCRIVOLEX_BIN, root + "/bin/scrivolex");
    bb::ServerOptions o;
    o.dataDir = dataDirWithFiles(root);
    o.env = {"HOME=" + root + "/home", "PATH=" + root + "/bin"};
    // A stored Office document with two footnotes, copied in under another name.
    std::filesystem::copy_file(std::string(LOREWELL_TEST_DIR) + "/corpus/docx/mammoth-footnotes.docx",
                               o.dataDir + "/raw/sources/notes.docx");
    bb::Server server(o);
    auto r = server.request("POST", "/api/parse/markdown", R"({"filename":"notes.docx"})");
    EXPECT_EQ(r.status, 200);
    // Only the opening is fixed: the content string must begin with the tool's JSON for a docx. A
    // block path naming the first footnote must appear in it, and the markdown member must close
    // with the footnote references and their texts.
    const std::string head = R"({"success":true,"data":{"success":true,"format":"docx","mode":"markdown","content":"{\"format\":\"docx\",)";
    EXPECT_EQ(r.body.substr(0, head.size()), head) << r.body;
    EXPECT_NE(r.body.find(R"(\"path\":\"/footnote[1]\")"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"("markdown":"Ouch[^1].[^2]\n\n[^1]: A tachyon walks into a bar.\n\n[^2]: Fin.\n","elements":null}})"),
              std::string::npos)
        << r.body;
    bb::removeTree(root);
}

// The Markdown route reads every source the tool reads, not only Office files;
// the other parse routes keep their Office-only answers (above).
TEST(WithRealTool, MarkdownOfPdfPageTextAndMarkdownSources) {
    std::string root = bb::makeTempDir();
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::create_symlink(SCRIVOLEX_BIN, root + "/bin/scrivolex");
    bb::ServerOptions o;
    o.dataDir = dataDirWithFiles(root);
    o.env = {"HOME=" + root + "/home", "PATH=" + root + "/bin"};
    bb::writeFile(o.dataDir + "/raw/sources/a.pdf", smallPdf());
    bb::writeFile(o.dataDir + "/raw/sources/p.html",
                  "<html><body><nav>menu</nav><main><h1>Title</h1><p>Body <b>bold</b></p></main></body></html>");
    bb::writeFile(o.dataDir + "/raw/sources/n.md", "# Notes\n\n- one\n- two\n");
    bb::writeFile(o.dataDir + "/raw/sources/t.txt", "first paragraph\n\nsecond\n");
    bb::writeFile(o.dataDir + "/raw/sources/x.bin", "not a document");
    bb::Server server(o);
    // The name of each stored source, with a fragment that must appear in its answer. The HTML
    // case expects the nav text to be dropped and bold to become **bold**.
    const struct {
        const char* name;
        const char* expect;  // in the answer's markdown member
    } cases[] = {
        {"a.pdf", "Hello PDF"},
        {"p.html", R"("markdown":"# Title\n\nBody **bold**\n")"},
        {"n.md", R"(# Notes\n\n- one\n- two)"},
        {"t.txt", R"(first paragraph\n\nsecond)"},
    };
    for (const auto& c : cases) {
        auto r = server.request("POST", "/api/parse/markdown", std::string(R"({"filename":")") + c.name + "\"}");
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_NE(r.body.find(R"("success":true,"data":{"success":true)"), std::string::npos) << c.name << r.body;
        EXPECT_NE(r.body.find(c.expect), std::string::npos) << c.name << r.body;
    }
    // An unreadable kind is still refused, with an answer that says only certain formats are
    // supported.
    auto other = server.request("POST", "/api/parse/markdown", R"({"filename":"x.bin"})");
    EXPECT_NE(other.body.find("仅支持"), std::string::npos) << other.body;
    bb::removeTree(root);
}

// With nothing on PATH or in the cache the server unpacks the copy it carries.
TEST(ToolAtStart, PayloadIsUnpackedIntoTheCache) {
    // PATH names an empty directory and HOME has no cache, so the server can only unpack the copy
    // it carries.
    std::string root = bb::makeTempDir();
    std::filesystem::create_directories(root + "/emptybin");
    bb::ServerOptions o;
    o.dataDir = dataDirWithFiles(root);
    o.env = {"HOME=" + root + "/home", "PATH=" + root + "/emptybin"};
    bb::Server server(o);
    std::string cached = root + "/home/.scrivolex/bin/scrivolex";
    // The start-up log reports the unpacking and the cache path. The unpacked bytes must equal the
    // real binary's, and status then names the cached copy.
    EXPECT_NE(server.output().find("⚡ 初始化 Scrivolex…📦 从内嵌二进制释放 Scrivolex…\n  ✓ 已释放到 " + cached + " ("),
              std::string::npos)
        << server.output();
    EXPECT_EQ(bb::readFile(cached), bb::readFile(SCRIVOLEX_BIN));
    auto status = server.get("/api/scrivolex/status");
    EXPECT_EQ(status.body, R"({"success":true,"data":{"installed":true,"path":")" + cached + "\"}}\n");
    auto version = server.get("/api/scrivolex/version");
    // 35 characters is exactly the envelope up to the version string's opening quote; the real
    // version text is not fixed.
    EXPECT_EQ(version.body.substr(0, 35), R"({"success":true,"data":{"version":")") << version.body;
    bb::removeTree(root);
}

// A copy already in the cache is used as it is, without unpacking.
TEST(ToolAtStart, CachedCopyIsUsed) {
    std::string root = bb::makeTempDir();
    // The double is placed at the cache path before start-up, and PATH names an empty directory,
    // so only the cache can supply the tool.
    std::string cached = installDouble(root + "/home/.scrivolex/bin");
    std::filesystem::create_directories(root + "/emptybin");
    bb::ServerOptions o;
    o.dataDir = dataDirWithFiles(root);
    o.env = {"HOME=" + root + "/home", "PATH=" + root + "/emptybin"};
    bb::Server server(o);
    // No unpacking line appears in the start-up log, and the version comes from the double, which
    // shows that the cached copy is what runs.
    EXPECT_EQ(server.output().find("📦"), std::string::npos) << server.output();
    EXPECT_EQ(server.get("/api/scrivolex/status").body,
              R"({"success":true,"data":{"installed":true,"path":")" + cached + "\"}}\n");
    EXPECT_EQ(server.get("/api/scrivolex/version").body,
              R"({"success":true,"data":{"version":"scrivolex-double 1.2.3"}})" "\n");
    bb::removeTree(root);
}

}  // namespace

// The inspector's preview: PNG bytes of the first page straight in the
// answer, the drawing removed from the temporary directory afterwards.
TEST(WithRealTool, PreviewAnswersPngBytesAndLeavesNoFile) {
    std::string root = bb::makeTempDir();
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::create_directories(root + "/tmp");
    std::filesystem::create_symlink(SCRIVOLEX_BIN, root + "/bin/scrivolex");
    bb::ServerOptions o;
    o.dataDir = dataDirWithFiles(root);
    o.env = {"HOME=" + root + "/home", "PATH=" + root + "/bin", "TMPDIR=" + root + "/tmp"};
    // The stored name has non-ASCII characters and a space; the request below sends its
    // percent-encoded form.
    std::filesystem::copy_file(std::string(LOREWELL_TEST_DIR) + "/corpus/docx/mammoth-tables.docx",
                               o.dataDir + "/raw/sources/报告 一.docx");
    bb::Server server(o);

    // The answer is the picture itself: content-type image/png, with the body opening on the
    // eight-byte PNG signature. TMPDIR must be empty afterwards.
    auto png = server.get("/api/parse/preview/%E6%8A%A5%E5%91%8A%20%E4%B8%80.docx");
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.headers["content-type"], "image/png");
    EXPECT_EQ(png.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_TRUE(std::filesystem::is_empty(root + "/tmp"));

    // A name that is not stored gets 404 kNoFile. A stored file that is not a package gets 500
    // with the tool's message. POST is refused with 405. None of these may leave a file behind
    // either.
    auto missing = server.get("/api/parse/preview/ghost.docx");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, kNoFile);
    auto broken = server.get("/api/parse/preview/a.docx");  // "stored bytes": not a package
    EXPECT_EQ(broken.status, 500);
    EXPECT_NE(broken.body.find("not a zip archive"), std::string::npos) << broken.body;
    EXPECT_EQ(server.request("POST", "/api/parse/preview/a.docx").status, 405);
    EXPECT_TRUE(std::filesystem::is_empty(root + "/tmp"));
    bb::removeTree(root);
}
