#pragma once
// The handler set: every endpoint is an operation of Handlers. A handler
// sets its content type, decodes, calls one component operation and writes
// the envelope; the work lives in the components. Which path and methods
// reach which handler is the route table's (routes.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compile_progress.h"
#include "http.h"
#include "result.h"
#include "types.h"

class Store;
class Parser;
class WikiStore;
class WikiSearchFeed;
class JsonWriter;
namespace mcp {
class Transport;
}

class Handlers {
public:
    Handlers(Store* store, Parser* parser, WikiStore* wikiStore, WikiSearchFeed* wikiSearch = nullptr)
        : store(store), parser(parser), wikiStore(wikiStore), wikiSearch(wikiSearch) {}

    // Asked once the header of an upload is read (the route table says which
    // requests are uploads): the body limit, and a watcher that stores the
    // file while the body arrives.
    std::optional<uint64_t> PrepareBody(Request& r);

    // Source files, compile and log.
    void handleFiles(Response& w, Request& r);
    void handleFile(Response& w, Request& r);
    void handleFileTimes(Response& w, Request& r);
    void handleCompile(Response& w, Request& r);
    void handleCompileStatus(Response& w, Request& r);
    void handleCompileProgress(Response& w, Request& r);
    void handleLogs(Response& w, Request& r);
    // Wiki.
    void handleWikiPages(Response& w, Request& r);
    void handleWikiPage(Response& w, Request& r);
    void handleWikiGraph(Response& w, Request& r);
    void handleWikiClusters(Response& w, Request& r);
    void handleWikiStats(Response& w, Request& r);
    void handleWikiEdit(Response& w, Request& r);
    void handleWikiBatch(Response& w, Request& r);
    void handleWikiBacklinks(Response& w, Request& r);
    void handleWikiSources(Response& w, Request& r);
    void handleWikiSearch(Response& w, Request& r);
    void handleWikiVersion(Response& w, Request& r);
    // Document parsing and the tool.
    void handleParseText(Response& w, Request& r);
    void handleParseMarkdown(Response& w, Request& r);
    void handleParseOutline(Response& w, Request& r);
    void handleParseHTML(Response& w, Request& r);
    void handleParseStats(Response& w, Request& r);
    void handleParseFull(Response& w, Request& r);
    void handleGetElement(Response& w, Request& r);
    void handleQuery(Response& w, Request& r);
    void handleViewIssues(Response& w, Request& r);
    void handleScreenshot(Response& w, Request& r);
    void handleDocumentPreview(Response& w, Request& r);
    void handleValidate(Response& w, Request& r);
    void handleScrivolexStatus(Response& w, Request& r);
    void handleScrivolexVersion(Response& w, Request& r);
    // Front end and static files.
    void handleStatic(Response& w, Request& r);
    // The agent interface (server/mcp/).
    void handleMcp(Response& w, Request& r);
    // Whether handleMcp answers this request at once, from memory.
    bool mcpAnswersAtOnce(const Request& r) const;
    void setAgentInterface(mcp::Transport* t) { agents = t; }

private:
    using ParseOp = Result<ParseResult> (Parser::*)(const std::string&) const;
    // The first family of parse endpoints that answer a ParseResult.
    void answerParse(Response& w, Request& r, ParseOp op);

    Store* store;
    Parser* parser;
    WikiStore* wikiStore;
    WikiSearchFeed* wikiSearch;
    mcp::Transport* agents = nullptr;
    CompileProgress compileProgress;
};

