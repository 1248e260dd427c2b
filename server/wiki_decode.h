#pragma once
// Decoding the wiki data file while it is read: a streaming parser fills the
// records directly, with no document tree in between, so a large file costs
// little more memory than the records it holds.
//
// The rules are those of json_read.h (exact, then case-insensitive member
// names; unknown members ignored; null and missing leave a member empty; a
// value of the wrong kind fails the file). Members repeated under the same
// exact name behave as in a parsed tree: the last value counts, in the place
// of the first, and an earlier value's error is forgotten with it.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "types.h"

// The data file's top level; pages stays empty when missing or null.
struct WikiFile {
    std::map<std::string, WikiPage> pages;
    GraphData graph;
    OptList<Cluster> clusters;
};

class WikiFileDecoder {
public:
    WikiFileDecoder();
    ~WikiFileDecoder();
    WikiFileDecoder(const WikiFileDecoder&) = delete;
    WikiFileDecoder& operator=(const WikiFileDecoder&) = delete;

    // The next piece of the text; pieces may split it anywhere, even inside a
    // UTF-8 sequence, an escape or a number.
    void write(std::string_view piece);
    // The end of the text: the file, or its error. A syntax error anywhere
    // comes before a decoding error, as if the whole text were parsed first.
    Result<WikiFile> finish();
    // The top level's member names met so far, in order, as written.
    const std::vector<std::string>& topLevelKeys() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Reads and decodes the file at path; a decoding error names the file. A
// large file in the written form is decoded as two halves at once (cut
// between two pages), with the same result as one pass.
Result<WikiFile> readWikiFile(const std::string& path);
