#pragma once
// Sources and pages as resources: lorewell://source/{name} (the source as
// read_source gives it) and lorewell://page/{id} (the page as Markdown).
// Names and IDs are percent-escaped in a URI, so any ID round-trips.
#include <expected>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "mcp/context.h"
#include "mcp/jsonrpc.h"

namespace mcp {

inline constexpr size_t kResourcePage = 100;

std::string sourceUri(std::string_view name);
std::string pageUri(std::string_view id);

// resources/list with its cursor; resources/templates/list; resources/read.
std::expected<boost::json::value, RpcError> listResources(Context& ctx, const boost::json::value& params);
boost::json::value resourceTemplates();
std::expected<boost::json::value, RpcError> readResource(Context& ctx, const boost::json::value& params,
                                                         CallControl& control);
// Whether a URI names a resource this server has (for subscriptions).
bool knownUri(Context& ctx, std::string_view uri);

}  // namespace mcp
