// The graph and clusters of a wiki being written, through the real server:
// adds, a rename (write under a new ID, delete the old), deletes and a
// cluster name, each checked against what must always hold, and the same
// answers after a restart; hostile Markdown stored without any of its harm.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <boost/json.hpp>

#include "harness.h"

namespace {

namespace json = boost::json;

// A data directory holding an empty wiki (the seed's stored graph has
// edges both ways, which written pages never get), outliving its servers.
struct DataDir {
    std::string root = bb::makeTempDir();
    std::string data = root + "/data";
    DataDir() {
        std::filesystem::create_directories(data + "/wiki");
        bb::writeFile(data + "/wiki/wiki.json", R"({"pages":{},"graph":{"nodes":[],"edges":[]},"clusters":[]})");
    }
    ~DataDir() { bb::removeTree(root); }
    bb::ServerOptions options() const { return bb::ServerOptions{.dataDir = data}; }
};

json::value dataOf(const bb::Server& s, const std::string& target) {
    auto r = s.get(target);
    EXPECT_EQ(r.status, 200) << target;
    return json::parse(r.body).at("data");
}

std::string page(std::string_view id, std::string_view body) {
    json::object o{{"id", id}, {"title", std::string(id) + " 标题"}, {"type", "concept"}, {"body", body}};
    return json::serialize(o);
}

// What must hold of any graph and clusters the server hands out; returns the
// members of each cluster as far as the answer tells them (by node colour
// and the desc), keyed by cluster name.
std::map<std::string, std::set<std::string>> checkGraph(const bb::Server& s) {
    json::value graph = dataOf(s, "/api/wiki/graph");
    json::value clusters = dataOf(s, "/api/wiki/clusters");
    json::value stats = dataOf(s, "/api/wiki/stats");
    json::value list = dataOf(s, "/api/wiki/pages");
    std::set<std::string> pages;
    for (const auto& p : list.at("pages").as_array())
        pages.insert(std::string(p.at("id").as_string()));

    std::map<std::string, std::string> colourOf;
    for (const auto& n : graph.at("nodes").as_array()) {
        std::string id(n.at("id").as_string());
        EXPECT_TRUE(pages.contains(id)) << "node of no page: " << id;
        EXPECT_TRUE(colourOf.emplace(id, n.at("c").as_string()).second) << "node twice: " << id;
    }
    EXPECT_EQ(colourOf.size(), pages.size()) << "a node for every page";
    std::set<std::pair<std::string, std::string>> pairs;
    std::set<std::string> linked;
    for (const auto& e : graph.at("edges").as_array()) {
        std::string a(e.at("a").as_string()), b(e.at("b").as_string());
        EXPECT_NE(a, b) << "self-loop";
        EXPECT_TRUE(colourOf.contains(a) && colourOf.contains(b)) << "edge to no node: " << a << " " << b;
        EXPECT_TRUE(pairs.insert(std::minmax(a, b)).second) << "edge twice: " << a << " " << b;
        linked.insert(a);
        linked.insert(b);
    }
    EXPECT_EQ(stats.at("links").as_int64(), static_cast<int64_t>(pairs.size()));
    EXPECT_EQ(stats.at("pages").as_int64(), static_cast<int64_t>(pages.size()));
    EXPECT_EQ(stats.at("clusters").as_int64(), static_cast<int64_t>(clusters.as_array().size()));

    // A page listed in a cluster's desc is in that cluster only, and drawn in its colour.
    std::map<std::string, std::set<std::string>> members;
    std::set<std::string> listed;
    for (const auto& c : clusters.as_array()) {
        std::string name(c.at("name").as_string()), colour(c.at("color").as_string()), desc(c.at("desc").as_string());
        double score = c.at("score").to_number<double>();
        EXPECT_TRUE(score >= 0 && score <= 1) << name;
        EXPECT_FALSE(members.contains(name)) << "two clusters named " << name;
        for (size_t at = 0; !desc.empty();) {
            size_t end = desc.find(" · ", at);
            std::string id = desc.substr(at, end == std::string::npos ? std::string::npos : end - at);
            EXPECT_TRUE(listed.insert(id).second) << id << " in two clusters";
            EXPECT_EQ(colourOf[id], colour) << id;
            members[name].insert(id);
            if (end == std::string::npos) break;
            at = end + std::string_view(" · ").size();
        }
    }
    // Every linked page is in some cluster (has a cluster's colour); a lone page in none.
    std::set<std::string> colours;
    for (const auto& c : clusters.as_array()) colours.insert(std::string(c.at("color").as_string()));
    for (const auto& [id, c] : colourOf) {
        if (linked.contains(id)) {
            EXPECT_TRUE(colours.contains(c)) << id << " linked but in no cluster";
        }
    }
    return members;
}

std::vector<std::string> readAll(const bb::Server& s) {
    std::vector<std::string> out;
    for (std::string t : {"/api/wiki/pages", "/api/wiki/graph", "/api/wiki/clusters", "/api/wiki/stats"})
        out.push_back(s.get(t).body);
    return out;
}

bool hasEdge(const bb::Server& s, std::string_view x, std::string_view y) {
    json::value graph = dataOf(s, "/api/wiki/graph");
    for (const auto& e : graph.at("edges").as_array()) {
        auto a = e.at("a").as_string(), b = e.at("b").as_string();
        if ((a == x && b == y) || (a == y && b == x)) return true;
    }
    return false;
}

}  // namespace

TEST(WikiGraphEdit, AddsRenamesAndDeletesKeepGraphAndClustersWhole) {
    DataDir dir;
    std::vector<std::string> before;
    {
        bb::Server s(dir.options());
        ASSERT_EQ(s.request("PUT", "/api/wiki/edit/MoE", page("MoE", "孤页。")).status, 200);
        const std::string lone = s.get("/api/wiki/clusters").body;
        EXPECT_EQ(lone, R"({"success":true,"data":[]})" "\n");

        // Two tight groups of four, joined to each other by one link and to MoE by one.
        std::string batch = R"({"write":[)";
        const char* pages[][2] = {
            {"a1", "甲 [[a2]] [[a3]] [[a4]] [[MoE]]。"}, {"a2", "甲 [[a3]] [[a4]]。"}, {"a3", "甲 [[a4]]。"},
            {"a4", "甲 [[b1]]。"},
            {"b1", "乙 [[b2]] [[b3]] [[b4]]。"},          {"b2", "乙 [[b3]] [[b4]]。"}, {"b3", "乙 [[b4]]。"},
            {"b4", "乙。"},
        };
        for (size_t i = 0; i < std::size(pages); ++i) batch += (i ? "," : "") + page(pages[i][0], pages[i][1]);
        batch += "]}";
        ASSERT_EQ(s.request("POST", "/api/wiki/edit", batch).status, 200);
        auto members = checkGraph(s);
        EXPECT_NE(s.get("/api/wiki/clusters").body, lone);  // the new groups are clusters at once
        // The two groups land in two different clusters.
        std::string ofA, ofB;
        for (const auto& [name, ids] : members) {
            if (ids.contains("a2")) ofA = name;
            if (ids.contains("b2")) ofB = name;
        }
        EXPECT_FALSE(ofA.empty());
        EXPECT_FALSE(ofB.empty());
        EXPECT_NE(ofA, ofB);

        // A writer names a2's cluster; the name holds through the next writes.
        auto r = s.request("POST", "/api/wiki/edit", R"({"clusters":{"a2":"甲组"}})");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(checkGraph(s).count("甲组"), 1u);
        EXPECT_TRUE(checkGraph(s)["甲组"].contains("a2"));
        r = s.request("POST", "/api/wiki/edit", R"({"clusters":{"nope":"x"}})");
        EXPECT_EQ(r.status, 404);

        // Rename a3 to a3x: write the new ID, delete the old. Links to a3 dangle; its edges go.
        ASSERT_EQ(s.request("POST", "/api/wiki/edit",
                            R"({"write":[)" + page("a3x", "甲 [[a4]] [[a1]] [[a2]]。") + R"(],"delete":["a3"]})")
                      .status,
                  200);
        EXPECT_FALSE(hasEdge(s, "a1", "a3"));
        EXPECT_FALSE(hasEdge(s, "a2", "a3"));
        EXPECT_TRUE(hasEdge(s, "a3x", "a4"));
        EXPECT_TRUE(hasEdge(s, "a1", "a3x"));
        EXPECT_NE(s.get("/api/wiki/backlinks/a3").body.find(R"({"id":"a1",)"), std::string::npos);
        members = checkGraph(s);
        EXPECT_TRUE(members["甲组"].contains("a2"));

        // Deletes: the b group falls apart into pages with no edge left.
        ASSERT_EQ(s.request("POST", "/api/wiki/edit", R"({"delete":["b1","b2","b3"]})").status, 200);
        EXPECT_FALSE(hasEdge(s, "a4", "b1"));
        members = checkGraph(s);
        for (const auto& [name, ids] : members) EXPECT_FALSE(ids.contains("b4")) << name;
        // A page that comes back under a deleted ID links again.
        ASSERT_EQ(s.request("PUT", "/api/wiki/edit/b1", page("b1", "乙 [[b4]]。")).status, 200);
        EXPECT_TRUE(hasEdge(s, "a4", "b1"));
        checkGraph(s);
        before = readAll(s);
    }
    // The journal replayed at start gives the same graph and clusters, the name included.
    bb::Server again(dir.options());
    EXPECT_EQ(readAll(again), before);
}

TEST(WikiGraphEdit, AFoldKeepsTheAnswers) {
    DataDir dir;
    std::vector<std::string> written;
    {
        bb::Server s(dir.options());
        ASSERT_EQ(s.request("PUT", "/api/wiki/edit/Transformer", page("Transformer", "根。")).status, 200);
        // Large writes fold the journal into wiki.json on the way (at 4 MB).
        std::string filler(900 * 1000, 'x');
        for (int i = 0; i < 6; ++i) {
            std::string id = "F" + std::to_string(i);
            std::string body = "导语 [[F" + std::to_string((i + 1) % 6) + "]] [[Transformer]]。\n\n" + filler;
            ASSERT_EQ(s.request("PUT", "/api/wiki/edit/" + id, page(id, body)).status, 200);
            if (i == 2) {
                ASSERT_EQ(s.request("POST", "/api/wiki/edit", R"({"clusters":{"F1":"环"}})").status, 200);
            }
        }
        written = readAll(s);
        EXPECT_NE(written[2].find(R"("name":"环")"), std::string::npos);
        checkGraph(s);
    }
    bb::Server again(dir.options());
    EXPECT_EQ(readAll(again), written);
}

// Bodies written as hostile Markdown keep none of it: only the body's own
// elements and attributes, whatever the input.
TEST(WikiGraphEdit, HostileMarkdownLeavesNoMarkupBehind) {
    bb::Server s;
    std::string deep(5000, '>');
    std::string list;
    for (int i = 0; i < 300; ++i) list += std::string(2 * i, ' ') + "- 项\n";
    const std::string bodies[] = {
        "导语<script>alert(1)</script>。\n\n<script src=//x></script>\n\n<img src=x onerror=alert(1)>",
        "导语 [点我](javascript:alert(1)) 与 <javascript:alert(1)> 与 ![图](javascript:alert(2)) "
        "[x](JaVaScRiPt&#58;alert(3)) [y](data:text/html;base64,PHNjcmlwdD4=)。",
        "导语 <a href=\"javascript:alert(1)\" onclick=\"x()\">a</a> <span class=\"wk\" data-page=\"x\" onmouseover=y>s</span>。",
        "导语。\n\n" + deep + " 深",
        "导语。\n\n" + list,
        "导语。\n\n| <b onclick=x>h</b> | [[a\"onmouseover=\"x|l]] |\n|---|---|\n| <iframe src=x> | `<script>` |\n"
        "| [c](javascript:x) | <svg onload=alert(1)> |\n",
        "导语 " + std::string(2000, '*') + "强" + std::string(2000, '*') + " " + std::string(3000, '[') + "。",
    };
    const std::set<std::string> allowed = {"p", "h3", "h4", "blockquote", "strong", "em", "code", "pre", "ul",
                                           "ol", "li", "table", "thead", "tbody", "tr", "th", "td", "span"};
    for (size_t i = 0; i < std::size(bodies); ++i) {
        std::string id = "H" + std::to_string(i);
        auto r = s.request("PUT", "/api/wiki/edit/" + id, page(id, bodies[i]));
        ASSERT_EQ(r.status, 200) << i << " " << r.body;
        std::string body(dataOf(s, "/api/wiki/page/" + id).at("body").as_string());
        int quotes = 0;
        for (size_t at = body.find('<'); at != std::string::npos; at = body.find('<', at + 1)) {
            size_t end = body.find('>', at);
            ASSERT_NE(end, std::string::npos) << i;
            std::string tag = body.substr(at + 1, end - at - 1);
            if (tag.starts_with('/')) tag.erase(0, 1);
            std::string name = tag.substr(0, tag.find(' '));
            EXPECT_TRUE(allowed.contains(name)) << i << ": <" << tag << ">";
            std::string attrs = tag.size() > name.size() ? tag.substr(name.size() + 1) : "";
            if (!attrs.empty()) {
                bool lead = name == "p" && attrs == "class=\"lead\"";
                bool ref = name == "span" && attrs.starts_with("class=\"wk\" data-page=\"") &&
                           attrs.find('"', 22) == attrs.size() - 1;
                EXPECT_TRUE(lead || ref) << i << ": <" << tag << ">";
            }
            if (name == "blockquote" && !body.substr(at + 1).starts_with('/')) ++quotes;
        }
        EXPECT_LE(quotes, 16) << i;
    }
}
