/*
 * Checks the JSON writer and the request reader against exact expected text. str runs a fresh
 * JsonWriter over one string and takes its output, so each escaping case compares a whole quoted
 * string. A round-trip test holds unescapeOwnJson to what Boost.JSON parses from the same text.
 * Number formatting, indented layout, the key order of generic values and the field order of
 * records are compared as exact strings. decodeReq binds Req's fields by name through jsonread,
 * and the read tests check its Status along with the decoded fields.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "json_read.h"
#include "json_writer.h"
#include "types.h"

namespace {

// take hands back the writer's text; for one string that is the quoted, escaped form.
std::string str(std::string_view s) {
    JsonWriter w;
    w.string(s);
    return w.take();
}

TEST(JsonWriter, EscapesStrings) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"<b>&</b>", "\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
        {"中文 ok", "\"中文 ok\""},
        {"a\xffz", "\"a\xef\xbf\xbdz\""},                  // stray byte
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},      // overlong "/"
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
        {"\xe4\xb8", "\"\xef\xbf\xbd\xef\xbf\xbd\""},      // truncated sequence
        {"\x7f", "\"\x7f\""},
        // Escapes and bad bytes in the middle of runs of multi-byte text.
        {"中\xe2\x80\xa8文", "\"中\\u2028文\""},
        {"é\xe2\x80\xa7\xe2\x80\xaa", "\"é\xe2\x80\xa7\xe2\x80\xaa\""},  // U+2027 and U+202A stay
        {"中<文\xff中\n", "\"中\\u003c文\xef\xbf\xbd中\\n\""},
        {"中\xe4\xb8", "\"中\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    // The input is streamed with each failure so a bad case can be told apart from the others.
    for (const auto& c : cases) EXPECT_EQ(str(c.in), c.out) << c.in;
}

// What the writer escaped reads back as a JSON parser reads it: the page
// store reads bodies back this way, without a parser.
TEST(JsonWriter, OwnEscapesReadBackAsAParserReadsThem) {
    const std::string cases[] = {
        "", "plain", "<b>&</b>", "q\"b\\/", "\b\f\n\r\t", std::string("\x01\x1f\x00z", 4), "\xe2\x80\xa8\xe2\x80\xa9",
        "中文 ok 😀", "a\xffz", "\xed\xa0\x80", "中<文\xff中\n", "\\u0041 stays text",
    };
    for (const auto& c : cases) {
        std::string quoted = str(c);
        // Boost.JSON serves as the reference reading of the writer's output.
        std::string parsed(boost::json::parse(quoted).as_string());
        // substr drops the surrounding quotes, since unescapeOwnJson takes only the inside of the
        // string.
        EXPECT_EQ(unescapeOwnJson(std::string_view(quoted).substr(1, quoted.size() - 2)), parsed) << c;
    }
    // Escapes the writer does not make but JSON allows.
    EXPECT_EQ(unescapeOwnJson(R"(\/\u00e9\ud83d\ude00\u4E2D)"), "/é😀中");
}

TEST(JsonWriter, ValidUtf8IsWhatNeedsNoReplacing) {
    const std::string cases[] = {
        "", "plain ascii text", "中文 ok", "a\xffz", "\xc0\xaf", "\xed\xa0\x80", "\xe4\xb8", "\xf4\x90\x80\x80",
        "\xf0\x9f\x98\x80", "12345678\x80", "1234567\xe4\xb8\xad", "12345678901234567\xe4\xb8", "\xe2\x80\xa8",
    };
    // isValidUtf8 must be true exactly when toValidUtf8 leaves the text unchanged; some cases put
    // the flaw after ASCII runs of 7, 8 or 17 bytes, so it sits at different offsets from the
    // start.
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c), toValidUtf8(c) == c) << c;
}

TEST(JsonWriter, FormatsNumbers) {
    struct Case { double in; const char* out; };
    const Case cases[] = {
        {0.82, "0.82"}, {0.13, "0.13"}, {12, "12"}, {-0.5, "-0.5"}, {0, "0"},
        {1e-7, "1e-7"}, {1e-6, "0.000001"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"},
        {1.5e300, "1.5e+300"}, {123456789.125, "123456789.125"}, {2.5e-10, "2.5e-10"},
        {12345678901234567168.0, "12345678901234567000"}, {-0.0, "-0"}, {0.1 + 0.2, "0.30000000000000004"},
        {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"}, {999999999999999900000.0, "999999999999999900000"},
    };
    // The cases show plain digits from 1e-6 up to 1e20 and exponent form outside that range (1e-7,
    // 1e21), and shortest round-trip digits such as 0.30000000000000004.
    for (const auto& c : cases) EXPECT_EQ(formatJsonNumber(c.in), c.out) << c.in;
}

TEST(JsonWriter, AbsentAndEmptyLists) {
    JsonWriter w;
    w.beginObject();
    w.key("a"); w.stringList(std::nullopt);
    w.key("b"); w.stringList(std::vector<std::string>{});
    w.key("c"); w.stringList(std::vector<std::string>{"x"});
    w.endObject();
    // An absent list writes null and an empty one writes [], so the two stay distinct.
    EXPECT_EQ(w.str(), R"({"a":null,"b":[],"c":["x"]})");
}

TEST(JsonWriter, IndentedLayout) {
    JsonWriter w(JsonWriter::Layout::Indented);
    w.beginObject();
    w.key("a"); w.beginArray(); w.integer(1); w.integer(2); w.endArray();
    w.key("b"); w.beginObject(); w.endObject();
    w.key("c"); w.beginArray(); w.endArray();
    w.endObject();
    // Each level indents two spaces, and empty containers stay on one line as {} and [].
    EXPECT_EQ(w.str(), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": []\n}");
}

TEST(JsonWriter, GenericValuesSortKeysByBytes) {
    JsonWriter w;
    w.value(boost::json::parse(R"({"b":1,"a":[true,null,"x"],"中":2,"Z":1.5})"));
    // Keys sort by byte value: "Z" (0x5A) comes before "a", and "中", whose first byte is above
    // 0x7F, comes last.
    EXPECT_EQ(w.str(), R"({"Z":1.5,"a":[true,null,"x"],"b":1,"中":2})");
}

TEST(JsonWriter, RecordsInDeclarationOrder) {
    ParseResult pr;
    pr.Format = "docx";
    JsonWriter w;
    writeJson(w, pr);
    // Fields follow declaration order; an absent elements list writes null, and error is left out
    // entirely until it is set.
    EXPECT_EQ(w.str(), R"({"success":false,"format":"docx","mode":"","content":"","elements":null})");
    pr.Error = "x";
    JsonWriter w2;
    writeJson(w2, pr);
    EXPECT_EQ(w2.str(), R"({"success":false,"format":"docx","mode":"","content":"","elements":null,"error":"x"})");
}

struct Req {
    std::string filename;
    int64_t depth = 0;
    double score = 0;
    OptList<std::string> tags;
};

// parseFirstValue reads only the first JSON value, so text after it is ignored; a parse failure is
// passed on as the Status.
Status decodeReq(std::string_view text, Req& r) {
    auto v = jsonread::parseFirstValue(text);
    if (!v) return std::unexpected(v.error());
    return jsonread::decodeObject(*v, {jsonread::field("filename", r.filename), jsonread::field("depth", r.depth),
                                       jsonread::field("score", r.score), jsonread::field("tags", r.tags)});
}

TEST(JsonRead, DecodesByTheRules) {
    struct Case { const char* in; bool ok; std::string filename; int64_t depth; };
    // Keys match without regard to letter case and the later duplicate wins; null keeps the
    // default; integers must be integer literals, so 2.0, 1e2 and 2^63 fail while INT64_MIN fits;
    // bad UTF-8 is replaced.
    const Case cases[] = {
        {R"({"filename":"a"})", true, "a", 0},
        {R"({"FILENAME":"a"})", true, "a", 0},           // letter case ignored
        {R"({"FileName":"a","filename":"b"})", true, "b", 0},  // later wins
        {R"({"filename":"a","FILENAME":"b"})", true, "b", 0},
        {R"({"filename":null,"depth":null})", true, "", 0},
        {R"({"other":1})", true, "", 0},
        {R"(null)", true, "", 0},
        {R"({"depth":3} trailing junk)", true, "", 3},
        {R"({"depth":-9223372036854775808})", true, "", INT64_MIN},
        {R"({"depth":9223372036854775808})", false, "", 0},
        {R"({"depth":2.5})", false, "", 0},
        {R"({"depth":1e2})", false, "", 0},
        {R"({"depth":2.0})", false, "", 0},
        {R"({"depth":"2"})", false, "", 0},
        {R"({"filename":1})", false, "", 0},
        {R"([])", false, "", 0},
        {R"("x")", false, "", 0},
        {R"()", false, "", 0},
        {R"({"filename":)", false, "", 0},
        {"{\"filename\":\"a\xffz\"}", true, "a\xef\xbf\xbdz", 0},
    };
    for (const auto& c : cases) {
        Req r;
        auto st = decodeReq(c.in, r);
        EXPECT_EQ(st.has_value(), c.ok) << c.in;
        // Fields are compared only when decoding succeeded, as a failed decode may leave them
        // partly set.
        if (c.ok && st) {
            EXPECT_EQ(r.filename, c.filename) << c.in;
            EXPECT_EQ(r.depth, c.depth) << c.in;
        }
    }
}

TEST(JsonRead, NumbersListsAndDocuments) {
    Req r;
    // An integer literal is accepted for a double field, and a null list element is kept, giving
    // two entries.
    ASSERT_TRUE(decodeReq(R"({"score":2,"tags":["a",null]})", r));
    EXPECT_EQ(r.score, 2.0);
    ASSERT_TRUE(r.tags);
    EXPECT_EQ(r.tags->size(), 2u);
    Req e;
    ASSERT_TRUE(decodeReq(R"({"tags":[]})", e));
    ASSERT_TRUE(e.tags);
    EXPECT_TRUE(e.tags->empty());
    Req n;
    ASSERT_TRUE(decodeReq(R"({"tags":null})", n));
    // A null list stays absent, unlike [] which gives a present empty list.
    EXPECT_FALSE(n.tags);
    // parseDocument needs the whole text to be a single value: surrounding whitespace passes, a
    // second value or empty text fails.
    EXPECT_TRUE(jsonread::parseDocument("  {} \n"));
    EXPECT_FALSE(jsonread::parseDocument("{} {}"));
    EXPECT_FALSE(jsonread::parseDocument(""));
}

}  // namespace
