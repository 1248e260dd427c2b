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

// Clusters depend on the pages, the names given and the stored clusters, not
// on when they were read: a store read after every change, one read only at
// the end and one reopened from the journal all answer the same.
TEST(WikiApply, ClustersDoNotDependOnWhenTheyAreRead) {
    TempDir eager, lazy;
    auto a = NewWikiStore(eager.path.string());
    auto b = NewWikiStore(lazy.path.string());
    const std::string seed = a->ClustersJson();
    // Pages pulled one by one from one seed cluster into a new group, so the
    // communities shift step by step.
    const char* steps[][2] = {{"N1", "一 [[N2]] [[N3]] [[RLHF]]。"}, {"N2", "二 [[N3]] [[LoRA]]。"},
                              {"N3", "三 [[思维链CoT]]。"}, {"RLHF", "改 [[N1]] [[N2]]。"}, {"LoRA", "改 [[N1]]。"}};
    for (const auto& [id, body] : steps) {
        ASSERT_TRUE(a->Apply(writeOf(id, body)));
        ASSERT_TRUE(b->Apply(writeOf(id, body)));
        a->ClustersJson();
    }
    WikiChange named;
    named.clusterNames = {{"N1", "新组"}};
    ASSERT_TRUE(a->Apply(named));
    ASSERT_TRUE(b->Apply(named));
    EXPECT_NE(a->ClustersJson(), seed);
    EXPECT_NE(a->ClustersJson().find("\"name\":\"新组\""), std::string::npos);
    EXPECT_EQ(b->ClustersJson(), a->ClustersJson());
    EXPECT_EQ(b->GraphJson(), a->GraphJson());
    auto reopened = NewWikiStore(eager.path.string());
    EXPECT_EQ(reopened->ClustersJson(), a->ClustersJson());
    EXPECT_EQ(reopened->GraphJson(), a->GraphJson());
}

// The source names a writer gives are kept through the journal, a fold into
// the data file and a rename's relinking, and never reach the page answers.
TEST(WikiApply, SourceNamesAreKeptButNotServed) {
    TempDir dir;
    auto store = NewWikiStore(dir.path.string());
    WikiChange c = writeOf("A", "甲。");
    c.write[0].sources = {"报告.docx", "b.pdf"};
    ASSERT_TRUE(store->Apply(c));
    ASSERT_TRUE(store->Apply(writeOf("B", "乙。")));
    const std::vector<std::string> names = {"报告.docx", "b.pdf"};
    EXPECT_EQ(store->PageSources("A"), names);
    EXPECT_EQ(store->PageSources("B"), std::vector<std::string>{});
    EXPECT_EQ(store->PageSources("MoE"), std::vector<std::string>{});
    EXPECT_EQ(store->PageSources("nothing-here"), std::nullopt);
    std::string answer = *store->PageJson("A");
    EXPECT_EQ(answer.find("source_files"), std::string::npos);
    EXPECT_NE(answer.find(R"("sources":2,)"), std::string::npos);

    EXPECT_EQ(NewWikiStore(dir.path.string())->PageSources("A"), names);  // from the journal
    store->foldBytes = 0;  // the next change folds the journal into the data file
    ASSERT_TRUE(store->Apply(writeOf("C", "丙。")));
    EXPECT_FALSE(fs::exists(dir.dataFile() + ".journal"));
    EXPECT_EQ(NewWikiStore(dir.path.string())->PageSources("A"), names);  // from the data file

    // A stored record written back as it is (what a rename's relinking does) keeps them.
    WikiChange relink;
    relink.records.emplace_back("A", store->GetPage("A").first);
    ASSERT_TRUE(store->Apply(relink));
    EXPECT_EQ(NewWikiStore(dir.path.string())->PageSources("A"), names);
    // Written again without names, the page has none.
    ASSERT_TRUE(store->Apply(writeOf("A", "甲。")));
    EXPECT_EQ(NewWikiStore(dir.path.string())->PageSources("A"), std::vector<std::string>{});
}

}  // namespace
