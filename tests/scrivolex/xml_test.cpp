// The XML parse layer's promise on nesting: a part as deep as the limit reads,
// one level deeper is refused, whether the deepest node is an element or text.
#include <gtest/gtest.h>

#include "xml.h"

namespace {

std::string nested(int levels, const std::string& inner) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<a>";
    s += inner;
    for (int i = 0; i < levels; ++i) s += "</a>";
    return s;
}

TEST(Xml, NestingUpToTheLimitReadsAndDeeperIsRefused) {
    const int limit = scx::kMaxXmlDepth;
    struct Case {
        const char* name;
        std::string xml;
        bool reads;
    } cases[] = {
        {"elements at the limit", nested(limit, ""), true},
        {"elements one deeper", nested(limit + 1, ""), false},
        {"text at the limit", nested(limit - 1, "text"), true},
        {"text one deeper", nested(limit, "text"), false},
        {"deep branch after a shallow one", "<r><b/>" + nested(limit, "") + "</r>", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto x = scx::parseXml(c.xml, "part.xml");
        EXPECT_EQ(x.has_value(), c.reads);
        if (!c.reads && !x) {
            EXPECT_EQ(x.error().message, "part part.xml nests elements deeper than 400 levels");
        }
    }
}

}  // namespace
