// Changes to the wiki store: observers hear each durable change in order,
// and a reopened store replays the journal to the same answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "wiki.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "wiki-apply-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string dataFile() const { return (path / "wiki" / "wiki.json").string(); }
};

WikiChange writeOf(std::string id, std::string body) {
    WikiChange c;
    c.write.push_back(PageInput{.id = std::move(id), .title = "T", .type = "concept", .tags = {}, .related = {}, .sources = {}, .body = std::move(body)});
    return c;
}

TEST(WikiApply, ObserverHearsChangesAndReopenReplaysThem) {
    TempDir dir;
    auto store = NewWikiStore(dir.path.string());
    std::vector<std::string> heard;
    store->OnChange([&heard](const WikiStore::ChangeEvent& e) {
        for (const auto& [key, page] : e.written) heard.push_back("+" + key + ":" + page.Body);
        for (const auto& id : e.deleted) heard.push_back("-" + id);
    });
    ASSERT_TRUE(store->Apply(writeOf("A", "甲 [[MoE]]。")));
    WikiChange del;
    del.remove = {"RAG"};
    ASSERT_TRUE(store->Apply(del));
    del.remove = {"nothing-here"};
    auto refused = store->Apply(del);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "+A:<p class=\"lead\">甲 <span class=\"wk\" data-page=\"MoE\">MoE</span>。</p>", "-RAG"}));

    auto reopened = NewWikiStore(dir.path.string());
    EXPECT_EQ(reopened->PageListJson("", "all"), store->PageListJson("", "all"));
    EXPECT_EQ(reopened->GraphJson(), store->GraphJson());
    EXPECT_EQ(reopened->Backlinks("MoE").size(), store->Backlinks("MoE").size());
    EXPECT_FALSE(reopened->GetPage("RAG").second);
}

}  // namespace
