#pragma once
// The prompts an agent offers its user: compile the pending sources into
// pages, and review the wiki. Their texts carry the rules a good page keeps.
#include <expected>

#include <boost/json/value.hpp>

#include "mcp/context.h"
#include "mcp/jsonrpc.h"

namespace mcp {

boost::json::value promptList();
std::expected<boost::json::value, RpcError> getPrompt(Context& ctx, const boost::json::value& params);

}  // namespace mcp
