// The JSON envelope: which status each kind of error answers with, and the
// bytes of the success and error forms.
#include <gtest/gtest.h>

#include <string>

#include "envelope.h"
#include "types.h"

namespace {

// Joins the inline body with the text of every piece, so an answer split into pieces compares as
// one string; only each piece's text is read here, never a file.
std::string bodyOf(const Response& w) {
    std::string out = w.body();
    for (const auto& p : w.pieces()) out += p.text;
    return out;
}

TEST(Envelope, StatusOfEachErrorKind) {
    struct Case {
        ErrorKind kind;
        unsigned status;
    };
    const Case cases[] = {
        {ErrorKind::InvalidInput, 400},
        {ErrorKind::NotFound, 404},
        {ErrorKind::Unavailable, 500},
        {ErrorKind::Internal, 500},
    };
    // The kind is cast to int in the failure message so that a mismatch shows which case failed.
    for (const auto& c : cases) EXPECT_EQ(statusOf(c.kind), c.status) << static_cast<int>(c.kind);
    // An error built without a kind is internal, and wrapping keeps the cause's kind.
    EXPECT_EQ(Error{"x"}.kind, ErrorKind::Internal);
    // The prefix is added to the message while the kind still comes from the inner error.
    EXPECT_EQ(wrap("a: ", Error{"b", ErrorKind::NotFound}).kind, ErrorKind::NotFound);
    EXPECT_EQ(fail(ErrorKind::InvalidInput, "m").error().kind, ErrorKind::InvalidInput);
}

TEST(Envelope, ErrorAnswers) {
    struct Case {
        Error error;
        unsigned status;
        std::string body;
    };
    const Case cases[] = {
        {{"文件不存在", ErrorKind::NotFound}, 404, "{\"success\":false,\"error\":\"文件不存在\"}\n"},
        {{"<b>", ErrorKind::InvalidInput}, 400, "{\"success\":false,\"error\":\"\\u003cb\\u003e\"}\n"},
        {{"", ErrorKind::Internal}, 500, "{\"success\":false}\n"},
    };
    for (const auto& c : cases) {
        Response w;
        writeError(w, c.error);
        EXPECT_EQ(w.status(), c.status) << c.error.message;
        EXPECT_EQ(bodyOf(w), c.body);
    }
    // A status given outright: the tool version's failure told with 200.
    Response ok;
    // The explicit status wins over the kind, so the body says success false while the status is
    // 200.
    writeError(ok, 200, "Scrivolex 未安装");
    EXPECT_EQ(ok.status(), 200u);
    EXPECT_EQ(bodyOf(ok), "{\"success\":false,\"error\":\"Scrivolex 未安装\"}\n");
}

TEST(Envelope, SuccessAnswers) {
    // Runs one writer on a fresh Response, checks that it got 200, and returns the joined body so
    // each case reads as a single comparison.
    auto answer = [](auto write) {
        Response w;
        write(w);
        EXPECT_EQ(w.status(), 200u);
        return bodyOf(w);
    };
    EXPECT_EQ(answer([](Response& w) { writeSuccess(w); }), "{\"success\":true}\n");
    EXPECT_EQ(answer([](Response& w) { writeSuccess(w, CompileStatus{3, 1, 2}); }),
              "{\"success\":true,\"data\":{\"total\":3,\"cached\":1,\"pending\":2}}\n");
    // JsonText is placed into data as it stands, without being parsed or re-encoded.
    EXPECT_EQ(answer([](Response& w) { writeSuccess(w, JsonText{"[1,{\"a\":null}]"}); }),
              "{\"success\":true,\"data\":[1,{\"a\":null}]}\n");
    // The members are given as b then a but expected as a then b, so object members come out in
    // key order, not in the order they were inserted.
    EXPECT_EQ(answer([](Response& w) { writeSuccess(w, boost::json::object{{"b", 1}, {"a", "x"}}); }),
              "{\"success\":true,\"data\":{\"a\":\"x\",\"b\":1}}\n");
    // A default-constructed OptList is written as null, not as an empty array.
    EXPECT_EQ(answer([](Response& w) { writeSuccess(w, OptList<LogEntry>()); }),
              "{\"success\":true,\"data\":null}\n");
    // With a callback, the data value is whatever it writes; Members::DataFirst puts data ahead of
    // success in the object.
    EXPECT_EQ(answer([](Response& w) {
                  writeSuccess(w, [](JsonWriter& jw) { jw.integer(7); }, Members::DataFirst);
              }),
              "{\"data\":7,\"success\":true}\n");
}

}  // namespace
