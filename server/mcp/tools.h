#pragma once
// The tools an agent calls: one table of names, descriptions, JSON Schemas
// for input and output, and the function behind each. Arguments are checked
// against what each function needs; a bad argument is a protocol error
// (invalid params), a failure of the work an error result the agent reads.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "mcp/context.h"
#include "mcp/jsonrpc.h"
#include "result.h"

namespace mcp {

struct ToolArgs;

struct Tool {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    std::string_view inputSchema;   // JSON text
    std::string_view outputSchema;  // JSON text
    bool readOnly;
    bool destructive;
    // The argument check fails with an RpcError (kInvalidParams).
    std::expected<ToolResult, RpcError> (*call)(Context&, const boost::json::object& args, CallControl&);
};

const std::vector<Tool>& toolTable();
// {"tools":[…]} for tools/list.
boost::json::value toolList();
// A tools/call: unknown tool or bad arguments → RpcError; otherwise the result object.
std::expected<boost::json::value, RpcError> callTool(Context& ctx, const boost::json::object& params,
                                                     CallControl& control);

// The rows of each family of tools, gathered by toolTable.
std::vector<Tool> sourceTools();
std::vector<Tool> pageTools();
std::vector<Tool> writeTools();
std::vector<Tool> healthTools();

// ---- Argument helpers (kInvalidParams errors naming the argument) ----
std::expected<std::string, RpcError> stringArg(const boost::json::object& args, std::string_view key);
std::expected<std::optional<std::string>, RpcError> optionalString(const boost::json::object& args,
                                                                   std::string_view key);
std::expected<int64_t, RpcError> countArg(const boost::json::object& args, std::string_view key, int64_t fallback,
                                          int64_t max);
RpcError badParam(std::string message);

}  // namespace mcp
