// The text view against LibreOffice's own text export, as a token-level score
// with a floor (not an exact match). Needs soffice: scripts/deps.sh installs
// LibreOffice's writer from Debian.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fixture.h"

namespace {

std::map<std::string, int> tokens(const std::string& text) {
    std::map<std::string, int> out;
    std::istringstream in(text);
    std::string t;
    while (in >> t) ++out[t];
    return out;
}

// Share of the reference's tokens (as a multiset) that our text has too. Recall is the
// measure because our text deliberately carries more than the export: headers and
// footers, comments with the text they are about, text boxes.
double recall(const std::string& ours, const std::string& reference) {
    auto a = tokens(ours), b = tokens(reference);
    int common = 0, nb = 0;
    for (auto& [t, n] : b) {
        nb += n;
        if (auto it = a.find(t); it != a.end()) common += std::min(n, it->second);
    }
    return nb == 0 ? 1 : static_cast<double>(common) / nb;
}

// F1 of the two token multisets.
double score(const std::string& ours, const std::string& reference) {
    auto a = tokens(ours), b = tokens(reference);
    int common = 0, na = 0, nb = 0;
    for (auto& [t, n] : a) {
        na += n;
        if (auto it = b.find(t); it != b.end()) common += std::min(n, it->second);
    }
    for (auto& [t, n] : b) nb += n;
    if (na == 0 && nb == 0) return 1;
    if (common == 0) return 0;
    double p = static_cast<double>(common) / na, r = static_cast<double>(common) / nb;
    return 2 * p * r / (p + r);
}

bool haveSoffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

}  // namespace

TEST(Reference, ScoreIsSymmetricAndBounded) {
    EXPECT_DOUBLE_EQ(score("a b c", "c b a"), 1.0);
    EXPECT_DOUBLE_EQ(score("a b", "c d"), 0.0);
    EXPECT_NEAR(score("a b c d", "a b"), 2.0 / 3.0, 1e-9);
    EXPECT_DOUBLE_EQ(recall("a b c d", "a b"), 1.0);
    EXPECT_DOUBLE_EQ(recall("a", "a a b c"), 0.25);
}

TEST(Reference, TextViewAgreesWithLibreOfficeExport) {
    ASSERT_TRUE(haveSoffice()) << "soffice not found: install libreoffice-writer-nogui (scripts/deps.sh)";
    const char* files[] = {"mammoth-tables.docx", "poi-ComplexNumberedLists.docx", "poi-HeaderFooterUnicode.docx",
                           "pydocx-tbl-cell-access.docx", "poi-WordWithAttachments.docx", "poi-bug65649.docx"};
    std::string outDir = fx::tempPath("lo");
    std::filesystem::create_directories(outDir);
    for (const char* name : files) {
        std::string path = std::string(SCRIVOLEX_CORPUS) + "/docx/" + name;
        // A profile of its own: another soffice on the shared default profile (a desktop,
        // a parallel test run) would take the conversion over or refuse it.
        std::string cmd = "soffice -env:UserInstallation=file://" + fx::quote(outDir + "/profile") +
                          " --headless --convert-to 'txt:Text (encoded):UTF8' --outdir " + fx::quote(outDir) + " " +
                          fx::quote(path) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
        std::string txt = outDir + "/" + std::filesystem::path(name).stem().string() + ".txt";
        std::ifstream in(txt);
        std::string reference((std::istreambuf_iterator<char>(in)), {});
        if (reference.starts_with("\xEF\xBB\xBF")) reference.erase(0, 3);  // the export starts with a BOM
        auto ours = fx::run({"view", path, "text"});
        ASSERT_EQ(ours.status, 0) << name;
        EXPECT_GE(recall(ours.out, reference), 0.95) << name;
        EXPECT_GE(score(ours.out, reference), 0.7) << name;
    }
}
