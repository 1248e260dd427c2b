/*
 * Dispatches the agent's tool calls and describes the available tools. toolTable gathers every
 * family's rows once, and toolList turns them into a cached tools/list reply with parsed schemas
 * and hints. callTool finds a row by name, hands it the arguments and wraps its ToolResult as the
 * protocol's result object. The helpers give every tool one way to read arguments, failing with
 * invalid params, and to build ok or error results.
 */
#include "mcp/tools.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace mcp {

namespace json = boost::json;

// An error result joins both halves with " / " and leaves structured null, so callTool sends no
// structuredContent.
ToolResult toolError(std::string_view chinese, std::string_view english) {
    ToolResult r;
    r.isError = true;
    r.text = std::string(chinese) + " / " + std::string(english);
    return r;
}

// The text content is the serialized record, so a client reading only text still gets the data.
ToolResult toolOk(json::object structured) {
    ToolResult r;
    r.text = json::serialize(structured);
    r.structured = std::move(structured);
    return r;
}

RpcError badParam(std::string message) { return RpcError{kInvalidParams, "Invalid params: " + message}; }

// Absent and null are both reported as required, while an empty string passes.
std::expected<std::string, RpcError> stringArg(const json::object& args, std::string_view key) {
    const json::value* v = args.if_contains(key);
    if (!v || v->is_null()) return std::unexpected(badParam("\"" + std::string(key) + "\" is required"));
    if (!v->is_string()) return std::unexpected(badParam("\"" + std::string(key) + "\" must be a string"));
    return std::string(v->get_string());
}

std::expected<std::optional<std::string>, RpcError> optionalString(const json::object& args, std::string_view key) {
    const json::value* v = args.if_contains(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return std::unexpected(badParam("\"" + std::string(key) + "\" must be a string"));
    return std::optional<std::string>(std::string(v->get_string()));
}

// Absent or null yields fallback as given, unclamped. Any other value must be a non-negative whole
// number, which is then clamped to max.
std::expected<int64_t, RpcError> countArg(const json::object& args, std::string_view key, int64_t fallback,
                                          int64_t max) {
    const json::value* v = args.if_contains(key);
    if (!v || v->is_null()) return fallback;
    int64_t n = -1;
    // A whole-valued double such as 3.0 counts as 3, while 2.5 or a string is refused. A uint64
    // above max becomes max directly.
    if (v->is_int64()) n = v->get_int64();
    else if (v->is_uint64()) n = v->get_uint64() > uint64_t(max) ? max : int64_t(v->get_uint64());
    else if (v->is_double() && v->get_double() == static_cast<double>(static_cast<int64_t>(v->get_double())))
        n = static_cast<int64_t>(v->get_double());
    else return std::unexpected(badParam("\"" + std::string(key) + "\" must be an integer"));
    if (n < 0) return std::unexpected(badParam("\"" + std::string(key) + "\" must not be negative"));
    return std::min(n, max);
}

// Built on first use and kept. Rows are copied in family order, and a duplicate name would be kept
// twice.
const std::vector<Tool>& toolTable() {
    static const std::vector<Tool> table = [] {
        std::vector<Tool> all;
        for (auto family : {sourceTools, pageTools, writeTools, healthTools}) {
            for (Tool& t : family()) all.push_back(t);
        }
        return all;
    }();
    return table;
}

json::value toolList() {
    static const json::value list = [] {
        json::array tools;
        for (const Tool& t : toolTable()) {
            json::object o;
            o["name"] = t.name;
            o["title"] = t.title;
            o["description"] = t.description;
            o["inputSchema"] = json::parse(t.inputSchema);
            o["outputSchema"] = json::parse(t.outputSchema);
            // idempotentHint follows readOnly, so only read-only tools claim it.
            o["annotations"] = json::object{{"title", t.title},
                                            {"readOnlyHint", t.readOnly},
                                            {"destructiveHint", t.destructive},
                                            {"idempotentHint", t.readOnly},
                                            {"openWorldHint", false}};
            tools.push_back(std::move(o));
        }
        return json::value(json::object{{"tools", std::move(tools)}});
    }();
    return list;
}

// A missing or unknown name and non-object arguments are protocol errors. Tool failures arrive as
// isError results with one text content item.
std::expected<json::value, RpcError> callTool(Context& ctx, const json::object& params, CallControl& control) {
    auto name = stringArg(params, "name");
    if (!name) return std::unexpected(name.error());
    const Tool* tool = nullptr;
    for (const Tool& t : toolTable()) {
        // The loop does not stop at a match, so with duplicate names the last row wins.
        if (t.name == *name) tool = &t;
    }
    if (!tool) return std::unexpected(badParam("unknown tool \"" + *name + "\""));
    static const json::object kNoArgs;
    const json::object* args = &kNoArgs;
    // Absent or null arguments run the tool with an empty object.
    if (const json::value* a = params.if_contains("arguments"); a && !a->is_null()) {
        if (!a->is_object()) return std::unexpected(badParam("\"arguments\" must be an object"));
        args = &a->get_object();
    }
    auto done = tool->call(ctx, *args, control);
    if (!done) return std::unexpected(done.error());
    json::object result;
    result["content"] = json::array{json::object{{"type", "text"}, {"text", done->text}}};
    if (!done->structured.is_null()) result["structuredContent"] = std::move(done->structured);
    result["isError"] = done->isError;
    return json::value(std::move(result));
}

}  // namespace mcp
