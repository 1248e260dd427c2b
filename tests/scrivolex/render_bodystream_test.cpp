// The Word body read as a stream: batches of whole top-level elements whatever
// the chunks the part inflates in, each a document of its own that parses with
// its namespaces, and reading that stops when the sink has what it needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/bodystream.h"
#include "xml.h"

using scx::render::BodyStream;

namespace {

const std::string kRoot =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->"
    "<x:document xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";

// Feeds `xml` to the stream in chunks of `chunk` bytes the way Package::read
// does: the buffer keeps what the filter left, new bytes go after it.
void feed(BodyStream& s, const std::string& xml, size_t chunk) {
    std::string buf;
    size_t have = 0;
    for (size_t at = 0; at < xml.size() && !s.done(); at += chunk) {
        buf.resize(have);
        buf += xml.substr(at, chunk);
        have = s.process(buf.data(), buf.size(), false);
    }
    if (!s.done()) {
        buf.resize(have);
        s.process(buf.data(), buf.size(), true);
    }
}

// The text of every top-level element the batches held, in order.
struct Collected {
    std::vector<std::string> texts;
    int batches = 0;
};

BodyStream collector(Collected& c, size_t batchBytes, int stopAfter = -1) {
    return BodyStream(
        [&c, stopAfter](std::string doc) {
            ++c.batches;
            auto x = scx::parseXml(std::move(doc), "word/document.xml");
            EXPECT_TRUE(x.has_value()) << (x ? "" : x.error().message);
            if (!x) return false;
            for (pugi::xml_node n : (*x)->document_element().child("w:body").children())
                c.texts.push_back(std::string(n.name()) + "=" + scx::collectText(n, "w:t"));
            return stopAfter < 0 || c.batches < stopAfter;
        },
        batchBytes);
}

}  // namespace

TEST(BodyStream, WholeElementsInOrderWhateverTheChunks) {
    // Markup that a naive scan for '<' and '>' would cut in the wrong place.
    std::string body =
        "<x:background x:color=\"FFFFFF\"><x:inner/></x:background>"
        "<x:body>\n"
        "<x:p><x:r><x:t>one</x:t></x:r></x:p>\n"
        "<x:p x:attr=\"a > b /> c\" other='it&apos;s &lt;x:p&gt;'><x:r><x:t>two</x:t></x:r></x:p>"
        "<!-- <x:p><x:r><x:t>not a paragraph</x:t></x:r></x:p> -->"
        "<x:p><x:r><x:t><![CDATA[three </x:p> <x:p>]]></x:t></x:r></x:p>"
        "<?pi <x:p>?>"
        "<x:p/>"
        "<x:tbl><x:tr><x:tc><x:p><x:r><x:t>cell</x:t></x:r></x:p></x:tc></x:tr></x:tbl>"
        "<x:sectPr><x:pgSz x:w=\"11906\"/></x:sectPr>"
        "</x:body></x:document>";
    const std::vector<std::string> want = {"w:p=one", "w:p=two", "w:p=three </x:p> <x:p>", "w:p=",
                                           "w:tbl=cell", "w:sectPr="};
    for (size_t chunk : {1, 2, 7, 64, 100000})
        for (size_t batch : {1, 200, 1 << 16}) {
            Collected c;
            BodyStream s = collector(c, batch);
            feed(s, kRoot + body, chunk);
            EXPECT_EQ(c.texts, want) << "chunk " << chunk << ", batch " << batch;
            EXPECT_TRUE(s.bodyClosed());
            EXPECT_EQ(s.rootName(), "x:document");
            if (batch == 1) {
                EXPECT_GE(c.batches, 6) << "one element a batch";
            }
        }
}

TEST(BodyStream, StopsWhenTheSinkHasEnough) {
    std::string body = "<x:body>";
    for (int i = 0; i < 1000; ++i) body += "<x:p><x:r><x:t>" + std::to_string(i) + "</x:t></x:r></x:p>";
    body += "</x:body></x:document>";
    Collected c;
    BodyStream s = collector(c, 1, 3);
    feed(s, kRoot + body, 64);
    EXPECT_TRUE(s.done());
    EXPECT_FALSE(s.bodyClosed());
    EXPECT_EQ(c.batches, 3);
    EXPECT_EQ(c.texts, (std::vector<std::string>{"w:p=0", "w:p=1", "w:p=2"}));
}

TEST(BodyStream, WhatItCannotStreamIsLeftToTheWholePartReader) {
    struct Case {
        const char* what;
        std::string xml;
        bool closed;
    };
    const Case cases[] = {
        {"body never closed", kRoot + "<x:body><x:p><x:r><x:t>cut", false},
        {"no body at all", kRoot + "<x:other/></x:document>", false},
        {"root closed first", kRoot + "</x:document>", false},
        {"UTF-16", std::string("\xFF\xFE<\0?\0", 6), false},
        {"empty body", kRoot + "<x:body/></x:document>", true},
    };
    for (const Case& k : cases) {
        Collected c;
        BodyStream s = collector(c, 1 << 16);
        feed(s, k.xml, 5);
        EXPECT_EQ(s.bodyClosed(), k.closed) << k.what;
        EXPECT_TRUE(c.texts.empty()) << k.what;
    }
}
