/*
 * Turns a POST body into checked JSON-RPC items, and writes replies and notifications back as
 * text. readMessages parses the body once with a depth limit. It then hands the single value, or
 * each batch element, to readItem, which sorts it into a call, a client reply or a refusal with
 * its error code. The writers only serialise and run nothing.
 */
#include "mcp/jsonrpc.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace mcp {

namespace json = boost::json;

namespace {

// Only strings and integers pass; a fractional number, a boolean, an array, an object or null does
// not.
bool validId(const json::value& id) { return id.is_string() || id.is_int64() || id.is_uint64(); }

BadItem invalid(json::value id, std::string message) {
    return BadItem{std::move(id), RpcError{kInvalidRequest, std::move(message)}};
}

}  // namespace

Item readItem(const json::value& v) {
    const json::object* o = v.if_object();
    if (!o) return invalid(nullptr, "Invalid Request: a message must be a JSON object");
    json::value id = nullptr;
    if (const json::value* i = o->if_contains("id")) {
        // An id of the wrong kind cannot be echoed back: the error goes under null.
        if (!validId(*i)) return invalid(nullptr, "Invalid Request: id must be a string or an integer");
        id = *i;
    }
    const json::value* version = o->if_contains("jsonrpc");
    // Checked after the id, so a wrong version is answered under the message's own id.
    if (!version || !version->is_string() || version->get_string() != "2.0")
        return invalid(id, "Invalid Request: jsonrpc must be \"2.0\"");
    const json::value* method = o->if_contains("method");
    if (!method) {
        // A reply to a request of ours: result or error, and an id.
        if (!id.is_null() && (o->contains("result") || o->contains("error"))) return ClientReply{id};
        return invalid(id, "Invalid Request: method is missing");
    }
    if (!method->is_string()) return invalid(id, "Invalid Request: method must be a string");
    if (o->contains("id") && id.is_null()) return invalid(nullptr, "Invalid Request: id must not be null");
    json::value params = nullptr;
    // An explicit null params counts as left out; an array or other non-object is refused with
    // -32602 under the call's id.
    if (const json::value* p = o->if_contains("params"); p && !p->is_null()) {
        if (!p->is_object()) {
            return BadItem{id, RpcError{kInvalidParams, "Invalid params: params must be an object"}};
        }
        params = *p;
    }
    return Call{std::move(id), std::string(method->get_string()), std::move(params)};
}

Incoming readMessages(std::string_view body) {
    Incoming in;
    boost::system::error_code ec;
    json::parse_options opt;
    // Deeper nesting makes the parse fail, so it is answered as a parse error.
    opt.max_depth = kMaxDepth;
    json::value doc = json::parse(body, ec, {}, opt);
    if (ec) {
        in.items.push_back(BadItem{nullptr, RpcError{kParseError, "Parse error: " + ec.message()}});
        return in;
    }
    if (!doc.is_array()) {
        in.items.push_back(readItem(doc));
        return in;
    }
    in.batch = true;
    const json::array& all = doc.get_array();
    if (all.empty()) {
        // Cleared so that the single refusal stands for the whole body rather than as one item of
        // a batch.
        in.batch = false;
        in.items.push_back(invalid(nullptr, "Invalid Request: empty batch"));
        return in;
    }
    if (all.size() > kMaxBatch) {
        in.batch = false;
        in.items.push_back(invalid(nullptr, "Invalid Request: a batch holds at most " + std::to_string(kMaxBatch) +
                                                " messages"));
        return in;
    }
    // Each element is read on its own: a bad one yields its own BadItem and leaves the others'
    // meaning as it is.
    for (const json::value& v : all) in.items.push_back(readItem(v));
    return in;
}

std::string resultReply(const json::value& id, const json::value& result) {
    // Written around the result rather than serialising an object that holds
    // it: a page's text would otherwise be copied once more. Same bytes.
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += json::serialize(id);
    out += R"(,"result":)";
    out += json::serialize(result);
    out += '}';
    return out;
}

std::string errorReply(const json::value& id, const RpcError& error) {
    json::object o;
    o["jsonrpc"] = "2.0";
    o["id"] = id;
    o["error"] = json::object{{"code", error.code}, {"message", error.message}};
    return json::serialize(o);
}

std::string notificationText(std::string_view method, const json::value& params) {
    json::object o;
    o["jsonrpc"] = "2.0";
    o["method"] = method;
    // Null params are omitted, so list_changed goes out with no params key.
    if (!params.is_null()) o["params"] = params;
    return json::serialize(o);
}

}  // namespace mcp
