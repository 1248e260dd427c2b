// Elements are reused once dropped: a reused one must look exactly like a new one.
#include <gtest/gtest.h>

#include <set>

#include "model.h"

namespace {

void expectFresh(const scx::Element& e, std::string_view type) {
    EXPECT_EQ(e.type, type);
    EXPECT_TRUE(e.attrs.empty());
    EXPECT_TRUE(e.text.empty());
    EXPECT_TRUE(e.children.empty());
    EXPECT_EQ(e.parent, nullptr);
    EXPECT_EQ(e.ordinal, 0u);
    EXPECT_TRUE(e.key.empty());
    EXPECT_EQ(e.cells, nullptr);
    EXPECT_EQ(e.sheetText, nullptr);
    EXPECT_FALSE(e.cellsMaterialised);
}

// A tree with every member set, long strings included, so nothing fits a short-string buffer by luck.
scx::ElementPtr fullTree(std::set<const scx::Element*>& nodes) {
    scx::ElementPtr root = scx::makeElement("table");
    for (int r = 0; r < 3; ++r) {
        scx::Element& row = root->add("row");
        row.key = "a row key longer than any short string";
        row.cells = std::make_shared<scx::CellStore>();
        row.sheetText = std::make_unique<scx::SheetText>();
        row.cellsMaterialised = true;
        for (int c = 0; c < 4; ++c) {
            scx::Element& cell = row.add("cell");
            cell.set("column", std::to_string(c + 1)).set("style", "a style name longer than a short string");
            cell.text = std::string(100, 'x');
            scx::Element& para = cell.add("paragraph");
            para.add("run").text = "text of the run";
            nodes.insert({&cell, &para, para.children.back().get()});
        }
        nodes.insert(&row);
    }
    nodes.insert(root.get());
    return root;
}

TEST(ElementPool, ADroppedTreeComesBackAsFreshElements) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer build gives dropped elements back to the heap";
#endif
    std::set<const scx::Element*> nodes;
    scx::ElementPtr tree = fullTree(nodes);
    tree.reset();
    // Every node of the dropped tree is handed out again, each as new, whatever type it was.
    std::vector<scx::ElementPtr> taken;
    size_t reused = 0;
    for (size_t i = 0; i < 3 * nodes.size() + 8; ++i) {
        taken.push_back(scx::makeElement("paragraph"));
        expectFresh(*taken.back(), "paragraph");
        reused += nodes.count(taken.back().get());
    }
    EXPECT_EQ(reused, nodes.size());
}

TEST(ElementPool, ChildrenOfAReusedElementAreNumberedAfresh) {
    std::set<const scx::Element*> nodes;
    fullTree(nodes).reset();
    scx::ElementPtr body = scx::makeElement("body");
    for (int i = 0; i < 5; ++i) body->add(i % 2 ? "table" : "paragraph");
    std::vector<uint32_t> ordinals;
    for (auto& c : body->children) {
        EXPECT_EQ(c->parent, body.get());
        ordinals.push_back(c->ordinal);
    }
    EXPECT_EQ(ordinals, (std::vector<uint32_t>{1, 1, 2, 2, 3}));
    EXPECT_EQ(body->path(), "/");
    EXPECT_EQ(body->children[4]->path(), "/paragraph[3]");
}

// A node that held a long text or many children comes back without their
// buffers: the pool must not hold a document's biggest buffers for good.
TEST(ElementPool, AReusedElementKeepsNoBigBuffer) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer build gives dropped elements back to the heap";
#endif
    scx::ElementPtr big = scx::makeElement("paragraph");
    big->text.assign(1 << 20, 'x');
    for (int i = 0; i < 10000; ++i) big->add("run");
    const scx::Element* was = big.get();
    big.reset();
    std::vector<scx::ElementPtr> taken;
    while (taken.size() < 20000) {
        taken.push_back(scx::makeElement("run"));
        if (taken.back().get() != was) continue;
        EXPECT_LE(taken.back()->text.capacity(), 4096u);
        EXPECT_LE(taken.back()->children.capacity(), 4096u / sizeof(scx::ElementPtr));
        return;
    }
    ADD_FAILURE() << "the dropped element was not reused";
}

}  // namespace
