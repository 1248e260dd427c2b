#pragma once
// What the agent interface works on: the server's own components, the same
// ones the HTTP endpoints use, so that both see one state.
#include <atomic>
#include <functional>
#include <string>

#include <boost/json/value.hpp>

class Store;
class Parser;
class WikiStore;
class WikiSearchFeed;

namespace mcp {

class SourceReader;

struct Context {
    Store* store = nullptr;
    Parser* parser = nullptr;
    WikiStore* wiki = nullptr;
    WikiSearchFeed* search = nullptr;
    SourceReader* sources = nullptr;
};

// What a running call may tell its caller and ask it.
struct CallControl {
    // Progress so far (of total, 0 when unknown), with a short message; a no-op
    // when the client asked for none.
    std::function<void(double progress, double total, const std::string& message)> progress = [](double, double,
                                                                                                   const std::string&) {};
    // True once the client gave up on the call.
    std::function<bool()> cancelled = [] { return false; };
};

// The result of a tool: structured content beside its text, or an error
// that the agent reads (isError) rather than a protocol failure.
struct ToolResult {
    boost::json::value structured;  // an object; null for errors
    std::string text;
    bool isError = false;
};

// An error result in both languages the wiki speaks: "中文 / English".
ToolResult toolError(std::string_view chinese, std::string_view english);
// A success whose text is the structured content itself, serialised.
ToolResult toolOk(boost::json::object structured);

}  // namespace mcp
