// The wiki journal: records come back in order on top of the file they were
// made on, a torn or damaged tail is dropped (and cut off before the next
// append), and another file's journal is void.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "wiki_journal.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path dir;
    std::string data, log;
    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "journal-test-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        data = (dir / "wiki.json").string();
        log = data + ".journal";
        std::ofstream(data) << "{}";
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    DataFileId base() const { return *identityOf(data); }
    void appendRaw(std::string_view bytes) const { std::ofstream(log, std::ios::app | std::ios::binary) << bytes; }
};

using Payloads = std::vector<std::string>;

TEST(WikiJournal, RecordsComeBackOnTheirOwnFileOnly) {
    Fixture f;
    {
        WikiJournal j(f.log);
        EXPECT_EQ(j.replay(f.base()), Payloads{});  // no journal yet
        ASSERT_TRUE(j.append(f.base(), "one"));
        ASSERT_TRUE(j.append(f.base(), "two\nlines"));
        ASSERT_TRUE(j.append(f.base(), ""));
    }
    WikiJournal j(f.log);
    EXPECT_EQ(j.replay(f.base()), (Payloads{"one", "two\nlines", ""}));

    // The data file replaced (a fold, or a hand from outside): the journal no longer applies.
    std::ofstream(f.data + ".new") << "{}";
    fs::rename(f.data + ".new", f.data);
    EXPECT_EQ(j.replay(f.base()), Payloads{});
    // The next append starts a journal of the new file.
    ASSERT_TRUE(j.append(f.base(), "three"));
    EXPECT_EQ(WikiJournal(f.log).replay(f.base()), Payloads{"three"});
}

TEST(WikiJournal, TornOrDamagedTailIsDroppedAndCutOff) {
    struct Case {
        const char* name;
        std::string tail;
    };
    const Case cases[] = {
        {"half a header", "12"},
        {"header without payload", "5 12345678\n"},
        {"payload cut short", "5 00000000\nab"},
        {"wrong checksum", "3 00000000\nabc\n"},
        {"no line feed after the payload", "3 352441c2\nabcX"},
        {"garbage", "\x01\x02\x03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        {
            WikiJournal j(f.log);
            ASSERT_TRUE(j.append(f.base(), "kept"));
        }
        f.appendRaw(c.tail);
        WikiJournal j(f.log);
        EXPECT_EQ(j.replay(f.base()), Payloads{"kept"});
        ASSERT_TRUE(j.append(f.base(), "after"));
        EXPECT_EQ(WikiJournal(f.log).replay(f.base()), (Payloads{"kept", "after"}));
    }
}

}  // namespace
