// The streaming decoder of the wiki data file against the tree decoder it
// replaced: for every text, cut into pieces of any size, the same records or
// the same error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "json_read.h"
#include "json_writer.h"
#include "wiki_decode.h"

namespace {

namespace json = boost::json;

// ---- The reference: the whole text parsed into a tree, then decoded ----------

Status refFrontMatter(const json::value& v, FrontMatter& fm) {
    return jsonread::decodeObject(v, {jsonread::field("tags", fm.Tags), jsonread::field("sources", fm.Sources),
                                      jsonread::field("related", fm.Related), jsonread::field("updated", fm.Updated)});
}

Status refPage(const json::value& v, WikiPage& p) {
    return jsonread::decodeObject(v, {
        jsonread::field("id", p.ID), jsonread::field("type", p.Type), jsonread::field("cat", p.Cat),
        jsonread::field("title", p.Title), jsonread::field("mark", p.Mark), jsonread::field("links", p.Links),
        jsonread::field("updated", p.Updated), jsonread::field("body", p.Body),
        jsonread::recordField("fm", p.FM, refFrontMatter),
    });
}

Status refNode(const json::value& v, GraphNode& n) {
    return jsonread::decodeObject(v, {jsonread::field("id", n.ID), jsonread::field("x", n.X), jsonread::field("y", n.Y),
                                      jsonread::field("r", n.R), jsonread::field("c", n.C), jsonread::field("t", n.T)});
}

Status refEdge(const json::value& v, GraphEdge& e) {
    return jsonread::decodeObject(v, {jsonread::field("a", e.A), jsonread::field("b", e.B)});
}

Status refGraph(const json::value& v, GraphData& g) {
    return jsonread::decodeObject(
        v, {jsonread::listField("nodes", g.Nodes, refNode), jsonread::listField("edges", g.Edges, refEdge)});
}

Status refCluster(const json::value& v, Cluster& c) {
    jsonread::Field score = jsonread::field("score", c.Score);
    // A copy of the plain score setter is wrapped so that, once it has stored the value, a score
    // that is not finite becomes an error; the table's "score past double" case expects such an
    // error, while "1e-400" is accepted.
    jsonread::Field finite{"score", [set = score.set, &c](const json::value& s) -> Status {
                               if (auto r = set(s); !r) return r;
                               if (!std::isfinite(c.Score)) return fail("json: 字段 score 超出 double 范围");
                               return {};
                           }};
    return jsonread::decodeObject(
        v, {jsonread::field("name", c.Name), jsonread::field("desc", c.Desc), jsonread::field("color", c.Color), finite});
}

// The whole text is parsed into a tree before any field is decoded, so a syntax error anywhere
// wins over a decoding error earlier in the text, as the "decoding then syntax error" case
// expects.
Result<WikiFile> reference(std::string_view text) {
    auto doc = jsonread::parseDocument(text);
    if (!doc) return std::unexpected(doc.error());
    WikiFile f;
    // Pages go into a local map and reach f.pages only after every page decodes, so a failing
    // pages member never leaves half a map behind.
    jsonread::Field pages{"pages", [&f](const json::value& v) -> Status {
                              if (!v.is_object()) return fail("json: 字段 pages 需要对象");
                              std::map<std::string, WikiPage> decoded;
                              for (const auto& m : v.get_object()) {
                                  WikiPage page;
                                  if (auto r = refPage(m.value(), page); !r) return r;
                                  // Keys pass through toValidUtf8, so different invalid names can
                                  // become one key; insert_or_assign lets the later page win, as
                                  // the "two invalid names" case expects with the second title.
                                  decoded.insert_or_assign(toValidUtf8(m.key()), std::move(page));
                              }
                              f.pages = std::move(decoded);
                              return {};
                          }};
    // The three known top-level members are handled by decodeObject; any other member is left to
    // it.
    auto st = jsonread::decodeObject(*doc, {pages, jsonread::recordField("graph", f.graph, refGraph),
                                            jsonread::listField("clusters", f.clusters, refCluster)});
    if (!st) return std::unexpected(st.error());
    return f;
}

// ---- Helpers ------------------------------------------------------------------------

Result<WikiFile> streamed(std::string_view text, size_t piece) {
    // Feeds the decoder consecutive slices of at most piece bytes, the last one shorter; an empty
    // text gets no write at all, and finish must still report the "empty text" error.
    WikiFileDecoder d;
    for (size_t at = 0; at < text.size(); at += piece) d.write(text.substr(at, piece));
    return d.finish();
}

// Everything the file holds, as one text.
std::string dump(const Result<WikiFile>& f) {
    // An error is turned into its message, so comparing two dumps compares error messages as well
    // as records.
    if (!f) return "error: " + f.error().message;
    JsonWriter w;
    w.beginObject();
    w.key("pages");
    w.beginObject();
    // Pages are written under their map keys, not their ID fields, so key collapsing and
    // replacement show up in the dump.
    for (const auto& [k, p] : f->pages) {
        w.key(k);
        writeJson(w, p);
    }
    w.endObject();
    w.key("graph");
    writeJson(w, f->graph);
    w.key("clusters");
    writeJson(w, f->clusters);
    w.endObject();
    return w.take();
}

// Short form for the table: "key=title ..." of the pages, or "error".
std::string titles(const Result<WikiFile>& f) {
    // An error is reduced to the bare word "error", since the table records only whether decoding
    // failed.
    if (!f) return "error";
    std::string out;
    // Pairs are joined with single spaces in map key order; a page without a title gives "key=",
    // and a file with no pages gives the empty string.
    for (const auto& [k, p] : f->pages) out += (out.empty() ? "" : " ") + k + "=" + p.Title;
    return out;
}

void expectSameAsTree(const std::string& name, const std::string& text) {
    std::string want = dump(reference(text));
    // Small sizes cut inside strings, escapes and multi-byte characters; text.size() + 1 hands the
    // whole text over in one write.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, size_t{13}, size_t{64}, text.size() + 1}) {
        EXPECT_EQ(dump(streamed(text, piece)), want) << name << ", pieces of " << piece;
    }
}

// ---- Cases ------------------------------------------------------------------------------

struct Case {
    const char* name;
    std::string text;
    // Checked against a single-piece read; the full records are checked against the tree
    // separately.
    std::string want;  // titles(): "key=title ..." or "error"
};

// The UTF-8 bytes of U+FFFD, the replacement character that invalid bytes turn into.
const std::string kFFFD = "\xEF\xBF\xBD";

const Case kCases[] = {
    // Repeated names: the last value counts, in the place of the first.
    {"page named twice", R"({"pages":{"a":{"title":"1"},"b":{},"a":{"title":"2"}}})", "a=2 b="},
    {"failed page named again", R"({"pages":{"a":{"links":2.5},"a":{"title":"ok"}}})", "a=ok"},
    {"page failing when named again", R"({"pages":{"a":{"title":"ok"},"a":{"links":2.5}}})", "error"},
    {"page as text named again", R"({"pages":{"a":"x","a":{"title":"ok"}}})", "a=ok"},
    {"member named again as null", R"({"pages":{"a":{"title":"x","title":null}}})", "a="},
    {"repeat keeps the first place", R"({"pages":{"a":{"title":"x","Title":"y","title":"z"}}})", "a=y"},
    {"null repeat keeps the first place", R"({"pages":{"a":{"title":"x","Title":"y","title":null}}})", "a=y"},
    {"failed member named again", R"({"pages":{"a":{"title":1,"title":"ok"}}})", "a=ok"},
    {"pages named three ways", R"({"pages":{"a":{}},"Pages":{"b":{}},"pages":{"c":{}}})", "b="},
    {"pages named again as null", R"({"pages":{"a":{}},"pages":null})", ""},
    {"failed clusters named again", R"({"clusters":[{"score":1e400}],"clusters":[]})", ""},
    {"failed graph named again", R"({"graph":{"nodes":[{"x":1.5}]},"graph":{"nodes":[]}})", ""},
    {"fm in two parts", R"({"pages":{"a":{"fm":{"tags":["t"],"updated":"u"},"FM":{"sources":2,"updated":null}}}})", "a="},
    {"failed fm named again", R"({"pages":{"a":{"fm":{"tags":[1]},"FM":{},"fm":{"tags":["t"]}}}})", "a="},
    // Invalid UTF-8 in page names: names that become the same key.
    {"two invalid names", "{\"pages\":{\"\xFF\":{\"title\":\"1\"},\"\xFE\":{\"title\":\"2\"}}}", kFFFD + "=2"},
    {"invalid name repeated", "{\"pages\":{\"\xFF\":{\"title\":\"1\"},\"\xFE\":{\"title\":\"2\"},\"\xFF\":{\"title\":\"3\"}}}",
     kFFFD + "=2"},
    {"valid name repeated", "{\"pages\":{\"" + kFFFD + "\":{\"title\":\"1\"},\"\xFF\":{\"title\":\"2\"},\"" + kFFFD +
         "\":{\"title\":\"3\"}}}",
     kFFFD + "=2"},
    {"valid name after invalid", "{\"pages\":{\"\xFF\":{\"title\":\"1\"},\"" + kFFFD + "\":{\"title\":\"2\"}}}", kFFFD + "=2"},
    {"failed valid name before invalid", "{\"pages\":{\"" + kFFFD + "\":{\"links\":\"x\"},\"\xFF\":{},\"" + kFFFD +
         "\":{\"title\":\"3\"}}}",
     kFFFD + "="},
    {"invalid UTF-8 in a title", "{\"pages\":{\"a\":{\"title\":\"x\xC3(\xE4\xB8\"}}}", "a=x" + kFFFD + "(" + kFFFD + kFFFD},
    // Strings that pieces cut: escapes, surrogate pairs, multi-byte text.
    {"escapes", R"({"pages":{"a":{"title":"\u00e9\ud83d\ude00\n\"\\\/\u4e2d"}}})", "a=é😀\n\"\\/中"},
    {"long CJK title", "{\"pages\":{\"知识\":{\"title\":\"" + std::string(300, 'x') + "注意力机制\"}}}",
     "知识=" + std::string(300, 'x') + "注意力机制"},
    {"unknown members of every kind",
     R"({"x":{"y":[1,2.5,"s",null,true,{"z":[]}]},"pages":{"a":{"zz":[{"title":1}],"title":"t","fm":{"q":{}}}},"w":-1})",
     "a=t"},
    // Numbers at the limits.
    {"int64 limits", R"({"pages":{"a":{"links":9223372036854775807,"fm":{"sources":-9223372036854775808}}}})", "a="},
    {"2^63", R"({"pages":{"a":{"links":9223372036854775808}}})", "error"},
    {"negative zero", R"({"pages":{"a":{"links":-0}}})", "a="},
    {"integer with exponent", R"({"pages":{"a":{"links":1E2}}})", "error"},
    {"largest double", R"({"clusters":[{"score":1.7976931348623157e308},{"score":-4.9e-324},{"score":1e-400}]})", ""},
    {"score past double", R"({"clusters":[{"score":1.8e308}]})", "error"},
    {"score as uint64", R"({"clusters":[{"score":18446744073709551615},{"score":18446744073709551616}]})", ""},
    {"score with many digits", R"({"clusters":[{"score":0.1000000000000000055511151231257827021181583404541015625}]})", ""},
    // Kinds.
    {"title as object", R"({"pages":{"a":{"title":{}}}})", "error"},
    {"title as array", R"({"pages":{"a":{"title":[]}}})", "error"},
    {"tags nested", R"({"pages":{"a":{"fm":{"tags":[[]]}}}})", "error"},
    {"tags as object", R"({"pages":{"a":{"fm":{"tags":{}}}}})", "error"},
    {"null tag and node", R"({"pages":{"a":{"fm":{"tags":[null,"t"]}}},"graph":{"nodes":[null],"edges":[]}})", "a="},
    {"node as number", R"({"graph":{"nodes":[1]}})", "error"},
    {"node as list", R"({"graph":{"nodes":[[]]}})", "error"},
    {"fm as list", R"({"pages":{"a":{"fm":[]}}})", "error"},
    {"fm as bool", R"({"pages":{"a":{"fm":true}}})", "error"},
    {"pages as text", R"({"pages":"x"})", "error"},
    {"edge end as bool", R"({"graph":{"edges":[{"a":false}]}})", "error"},
    {"top-level text", R"("wiki")", "error"},
    {"top-level number", "12", "error"},
    {"top-level null", " null ", ""},
    // Syntax: an error further on comes before a decoding error.
    {"decoding then syntax error", R"({"pages":{"a":{"links":2.5}}, x})", "error"},
    {"text after the value", "{} x", "error"},
    {"second value", "{}{}", "error"},
    {"white space after", "{}\n\t \r\n", ""},
    {"comment", "{} // x", "error"},
    {"trailing comma", R"({"pages":{},})", "error"},
    {"cut in a string", R"({"pages":{"a":{"title":"ab)", "error"},
    {"cut in a number", R"({"pages":{"a":{"links":12)", "error"},
    {"cut in a literal", R"({"pages":nul)", "error"},
    {"bad escape", R"({"pages":{"a":{"title":"\x"}}})", "error"},
    {"lone surrogate", R"({"pages":{"a":{"title":"\ud800"}}})", "error"},
    {"raw control character", "{\"pages\":{\"a\":{\"title\":\"\x01\"}}}", "error"},
    {"empty text", "", "error"},
};

TEST(WikiDecode, RulesAsTheTreeDecoderKeptThem) {
    for (const auto& c : kCases) {
        // A piece longer than the text means one write, so this checks the plain rule before
        // expectSameAsTree checks every cut.
        EXPECT_EQ(titles(streamed(c.text, c.text.size() + 1)), c.want) << c.name;
        expectSameAsTree(c.name, c.text);
    }
}

TEST(WikiDecode, DeepNesting) {
    auto nested = [](size_t depth) {
        // The object plus depth - 1 arrays gives depth levels of nesting; for 10000 that is the
        // object and 9999 arrays.
        return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + ",\"pages\":{\"a\":{}}}";
    };
    // 4096-byte pieces put many nesting levels inside each write, so the depth count has to carry
    // across pieces.
    EXPECT_EQ(titles(streamed(nested(10000), 4096)), "a=");  // the tree parser's limit, reached
    EXPECT_EQ(titles(streamed(nested(10001), 4096)), "error");
    for (size_t depth : {size_t{10000}, size_t{10001}}) {
        std::string text = nested(depth);
        // Pieces of 7 bytes cut the bracket runs at many places, and the error text must match the
        // tree's as well.
        EXPECT_EQ(dump(streamed(text, 7)), dump(reference(text))) << depth;
    }
}

// A small wiki in the written form, so pieces cut it at every kind of place.
TEST(WikiDecode, WrittenFormInAnyPieces) {
    WikiFile f;
    for (int i = 0; i < 3; ++i) {
        WikiPage p;
        p.ID = "页面" + std::to_string(i);
        // Characters the writer may escape: markup, quotes, a backslash-free quote pair and
        // U+2028, plus a number per page.
        p.Title = "注意力 <Attention> & \"quotes\" \u2028 " + std::to_string(i);
        p.Body = "<p class=\"lead\">混合专家\n\t模型</p>";
        // Negative and growing link counts, reaching -2000000014 for the third page.
        p.Links = -i * 1000000007LL;
        p.FM.Tags = std::vector<std::string>{"MoE", ""};
        // An empty Related list is set on purpose, so it appears in the written form and must come
        // back as set and empty.
        p.FM.Related = std::vector<std::string>{};
        f.pages.emplace(p.ID, p);
    }
    // The second node is default-constructed, so empty and zero fields travel too.
    f.graph.Nodes = std::vector<GraphNode>{{"页面0", 1, -2, 30, "signal", "concept"}, {}};
    f.clusters = std::vector<Cluster>{{"c", "d", "gold", 0.13}, {"", "", "", 1e-7}};
    // The indented layout puts white space between tokens, so pieces also end inside runs of
    // spaces and newlines.
    JsonWriter w(JsonWriter::Layout::Indented);
    w.beginObject();
    w.key("pages");
    w.beginObject();
    for (const auto& [k, p] : f.pages) {
        w.key(k);
        writeJson(w, p);
    }
    w.endObject();
    w.key("graph");
    writeJson(w, f.graph);
    w.key("clusters");
    writeJson(w, f.clusters);
    w.endObject();
    std::string text = w.take();

    // The expected answer comes from the in-memory wiki, so both decoders are checked against the
    // source, not only against each other.
    std::string want = dump(f);
    for (size_t piece = 1; piece <= 40; ++piece) EXPECT_EQ(dump(streamed(text, piece)), want) << piece;
    EXPECT_EQ(dump(reference(text)), want);
}

// Small random edits of a wiki text full of the awkward parts (repeated and
// case-folded names, nulls, wrong kinds, escapes, invalid UTF-8), each read
// in random pieces: whatever the text, the tree decoder's answer.
TEST(WikiDecode, RandomEditsAgreeWithTheTree) {
    // Holds a page named twice, a null page, a case-variant FM and Title, a variant Graph, a
    // second pages member, surrogate escapes, a raw invalid byte and an unknown member with an
    // out-of-range number.
    const std::string base =
        "{\"pages\":{\"a\":{\"id\":\"a\",\"title\":\"T\\u00e9\\n\",\"links\":3,\"fm\":{\"tags\":[\"x\",null],"
        "\"sources\":-2,\"related\":[]},\"FM\":{\"updated\":\"u\"}},\"\xff\":null,\"a\":{\"Title\":\"中文\",\"body\":\"<p>\"},"
        "\"\xef\xbf\xbd\":{\"mark\":\"\\ud83d\\ude00\"}},\"Graph\":{\"nodes\":[{\"id\":\"a\",\"x\":1,\"X\":2},null],"
        "\"edges\":[{\"a\":\"a\",\"b\":\"b\"}]},\"clusters\":[{\"name\":\"c\",\"score\":0.5},{\"score\":7}],"
        "\"pages\":{\"b\":{\"title\":\"2\"}},\"x\":[{\"y\":1e400}]}";
    // Fragments that make syntax errors, repeated names or kind changes when inserted.
    const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "1", "2.5", "1e400", "\"s\"", "\\", "\xff",
                                  "\"pages\":", "\"a\":", "\"title\":", "\"Title\":", "{}", "[]", "-", "true"};
    const std::string syntax = "JSON 解析失败: ";
    // A fixed seed keeps the 5000 texts the same on every run, so a failure can be reproduced from
    // its printed text.
    std::mt19937 rng(42);
    int decoded = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text = base;
        // One to three edits per round, each on the text left by the one before.
        for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
            // Insertion may happen anywhere, including past the last byte.
            size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
                case 0: text.insert(at, pieces[rng() % std::size(pieces)]); break;
                // Erasing near the end removes only what is left, because std::string::erase
                // clamps the count.
                case 1: text.erase(at, 1 + rng() % 4); break;
                default: {
                    // Copy a stretch elsewhere: repeated members and values of other kinds.
                    size_t from = rng() % text.size();
                    text.insert(at, text.substr(from, 1 + rng() % 40));
                }
            }
        }
        auto want = reference(text);
        decoded += want.has_value();
        size_t piece = 1 + rng() % 24;
        auto got = streamed(text, piece);
        // For syntax errors only the prefix is compared, since the full message may differ by
        // where the piece ends.
        if (!want && want.error().message.starts_with(syntax)) {
            // Boost words a bad surrogate escape by where the piece ends; a syntax error either way.
            ASSERT_FALSE(got) << text;
            EXPECT_TRUE(got.error().message.starts_with(syntax)) << got.error().message << ": " << text;
        } else {
            EXPECT_EQ(dump(got), dump(want)) << "pieces of " << piece << ": " << text;
        }
        // Stops at the first disagreement, so one bad case does not flood the log over thousands
        // of rounds.
        if (HasFailure()) break;
    }
    // Guards against edits that nearly always break the syntax, which would leave the record rules
    // untested.
    EXPECT_GT(decoded, 100);  // the edits leave enough texts that decode to reach the records
}

// A large file in the written form is read as two halves at once; whatever
// the file holds, the answer is the one pass's: the same wiki or the same error.
TEST(WikiDecode, LargeFileReadInHalvesAgreesWithOnePass) {
    // About 10 MB in the written form: pages first, then graph and clusters.
    auto writtenForm = [](const std::string& tail) {
        JsonWriter w(JsonWriter::Layout::Indented);
        w.beginObject();
        w.key("pages");
        w.beginObject();
        for (int i = 0; i < 4200; ++i) {
            WikiPage p;
            p.ID = "P" + std::to_string(i);
            // The same ID in both halves: the later one counts.
            if (i == 4199) p.ID = "P7";
            p.Title = "页 " + std::to_string(i);
            // Long bodies of about 1.7 KB each push the 4200 pages past the 8 MiB checked below.
            p.Body = "<p class=\"lead\">" + std::string(1700, 'x') + "中文<span class=\"wk\" data-page=\"P1\">P1</span></p>";
            w.key(p.ID);
            writeJson(w, p);
        }
        w.endObject();
        w.key("graph");
        writeJson(w, GraphData{std::vector<GraphNode>{{"P1", 1, 2, 13, "signal", "concept"}}, std::vector<GraphEdge>{}});
        w.key("clusters");
        writeJson(w, OptList<Cluster>(std::vector<Cluster>{{"甲", "P1", "signal", 0.5}}));
        w.endObject();
        std::string text = w.take();
        // Drops the final two characters, taken as the closing newline and brace, so the tail adds
        // members to the top object before it is closed again.
        return text.substr(0, text.size() - 2) + tail + "\n}";
    };
    std::string dir = ::testing::TempDir();
    std::string path = dir + "/halves-wiki.json";
    const std::string tails[] = {
        "",                                              // plain
        ",\n  \"pages\": {\"Z\": {\"title\": \"后\"}}",      // a second pages member replaces the first
        ",\n  \"Pages\": {\"Z\": {\"title\": \"后\"}}",      // another spelling, ignored after the exact one
        ",\n  \"graph\": null",                          // graph twice
        ",\n  \"clusters\": [{\"score\": \"x\"}]",          // a decoding error after the cut
        ",\n  \"x\": [1,]",                              // a syntax error after the cut
    };
    for (const auto& tail : tails) {
        std::string text = writtenForm(tail);
        // Keeps the file large enough for the halved read being tested here.
        ASSERT_GT(text.size(), size_t{8} << 20);
        {
            std::ofstream out(path, std::ios::binary);
            out << text;
        }
        // One write of the whole text is the single-pass answer.
        WikiFileDecoder one;
        one.write(text);
        auto want = one.finish();
        auto got = readWikiFile(path);
        ASSERT_EQ(bool(got), bool(want)) << tail;
        if (want) {
            EXPECT_EQ(dump(*got), dump(*want)) << tail;
        } else {
            // A file read puts "解析 " and the path before the decoder's own message.
            EXPECT_EQ(got.error().message, "解析 " + path + ": " + want.error().message) << tail;
        }
    }
    // The file is removed only after every tail has passed, since an earlier ASSERT returns from
    // the test.
    std::remove(path.c_str());
}

// Open and read failures name the operation and the path, followed by the system's error text.
TEST(WikiDecode, ReadErrorsAndDecodeErrorsNameTheFile) {
    auto missing = readWikiFile("/nonexistent/wiki.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "open /nonexistent/wiki.json: No such file or directory");
    // Opening a directory succeeds, so the failure is reported by the read step instead.
    auto dir = readWikiFile("/");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message, "read /: Is a directory");
}

}  // namespace
