#pragma once
// JSON-RPC 2.0 framing for the agent interface: a POST body read into
// messages (one, or a batch), each checked on its own, and the replies and
// notifications written back. Its promise: every malformed item gets the
// error JSON-RPC names for it (-32700 unreadable text, -32600 not a request),
// an item never changes what the others mean, and nothing here runs a method.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

namespace mcp {

enum RpcCode : int {
    kParseError = -32700,
    kInvalidRequest = -32600,
    kMethodNotFound = -32601,
    kInvalidParams = -32602,
    kInternalError = -32603,
    kResourceNotFound = -32002,
};

// A batch longer than this is refused whole, before any item runs.
inline constexpr size_t kMaxBatch = 64;
// How deep a message's JSON may nest.
inline constexpr int kMaxDepth = 64;

struct RpcError {
    int code = kInternalError;
    std::string message;
};

// A request (id set) or notification (id null) to run.
struct Call {
    boost::json::value id;  // string or integer; null for a notification
    std::string method;
    boost::json::value params;  // an object, or null when left out
    bool notification() const { return id.is_null(); }
};

// A reply from the client to something we asked (we ask nothing yet, so it is read and dropped).
struct ClientReply {
    boost::json::value id;
};

// An item that could not be taken: answered with this error under id (null when unknown).
struct BadItem {
    boost::json::value id;
    RpcError error;
};

using Item = std::variant<Call, ClientReply, BadItem>;

struct Incoming {
    bool batch = false;
    std::vector<Item> items;  // empty batch: one BadItem
};

// Reads a POST body. Unreadable text is one BadItem (-32700); a batch over
// kMaxBatch or an empty one is one BadItem (-32600).
Incoming readMessages(std::string_view body);

// Checks one decoded value as a message.
Item readItem(const boost::json::value& v);

std::string resultReply(const boost::json::value& id, const boost::json::value& result);
std::string errorReply(const boost::json::value& id, const RpcError& error);
std::string notificationText(std::string_view method, const boost::json::value& params);

}  // namespace mcp
