/*
 * Answers the Model Context Protocol calls of one session after the transport has parsed them.
 * initialize runs before a session exists and only negotiates the version and capabilities. run
 * then handles each later call: notifications go to notification, and requests go to request,
 * which dispatches by method name to the tools, resources and prompts modules. Cancellation is
 * shared through the Session: notifications/cancelled records the request ID in idText form, the
 * request's CallControl polls that record, and run drops the reply once the ID is marked.
 */
#include "mcp/protocol.h"

#include <boost/json/serialize.hpp>

#include "mcp/prompts.h"
#include "mcp/resources.h"
#include "mcp/tools.h"

namespace mcp {

namespace json = boost::json;

// Order matters: initialize offers the first entry when a client asks for a version not in this
// list.
const std::vector<std::string_view>& supportedVersions() {
    static const std::vector<std::string_view> v = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                                    "2024-10-07"};
    return v;
}

bool isSupportedVersion(std::string_view v) {
    for (auto s : supportedVersions()) {
        if (s == v) return true;
    }
    return false;
}

// IDs are compared as their JSON text, so a numeric 1 (text "1") and a string "1" (text "\"1\"")
// are different requests.
std::string idText(const json::value& id) { return json::serialize(id); }

namespace {

constexpr std::string_view kInstructions =
    "Lorewell 知识库：源文件（list_sources / read_source）编译成 Wiki 页面（write_pages），"
    "完成后用 mark_compiled 标记。页面正文为 Markdown，首段为导语，用 [[id]] 链接其他页面。"
    " Lorewell: read the stored sources, write linked wiki pages, then mark each source compiled with the digest "
    "read_source gave. See the compile_pending and review_wiki prompts.";

}  // namespace

std::expected<Protocol::Initialized, RpcError> Protocol::initialize(const json::value& params) const {
    const json::object* p = params.if_object();
    const json::value* asked = p ? p->if_contains("protocolVersion") : nullptr;
    // A missing or non-string version is an error, but an unknown one is not: it is answered with
    // the newest supported version, and the client decides whether to go on.
    if (!asked || !asked->is_string()) return std::unexpected(badParam("\"protocolVersion\" is required"));
    std::string version(asked->get_string());
    if (!isSupportedVersion(version)) version = supportedVersions().front();
    json::object caps{{"tools", json::object{{"listChanged", false}}},
                      {"resources", json::object{{"subscribe", true}, {"listChanged", true}}},
                      {"prompts", json::object{{"listChanged", false}}},
                      {"logging", json::object{}}};
    json::object result{{"protocolVersion", version},
                        {"capabilities", std::move(caps)},
                        {"serverInfo", json::object{{"name", "lorewell"}, {"title", "Lorewell"}, {"version", "1.0.0"}}},
                        {"instructions", kInstructions}};
    return Initialized{version, std::move(result)};
}

std::expected<json::value, RpcError> Protocol::request(const Call& call, Session& session, CallControl& control) {
    const std::string& m = call.method;
    static const json::object kEmpty;
    // Non-object params become an empty object for the handlers that look up fields here.
    // resources/list, resources/read and prompts/get get the raw params and check their shape
    // themselves.
    const json::object& params = call.params.is_object() ? call.params.get_object() : kEmpty;
    if (m == "ping") return json::value(json::object{});
    if (m == "tools/list") return toolList();
    if (m == "tools/call") return callTool(ctx, params, control);
    if (m == "resources/list") return listResources(ctx, call.params);
    if (m == "resources/templates/list") return resourceTemplates();
    if (m == "resources/read") return readResource(ctx, call.params, control);
    // Subscribing needs only a string uri, which is stored exactly as given.
    if (m == "resources/subscribe" || m == "resources/unsubscribe") {
        auto uri = stringArg(params, "uri");
        if (!uri) return std::unexpected(uri.error());
        // A URI that names nothing yet may come to: watching it is not an error.
        if (m == "resources/unsubscribe") session.unsubscribe(*uri);
        else session.subscribe(*uri);
        return json::value(json::object{});
    }
    if (m == "logging/setLevel") {
        // Accepted for clients that set it; the server sends no log messages.
        auto level = stringArg(params, "level");
        if (!level) return std::unexpected(level.error());
        return json::value(json::object{});
    }
    if (m == "prompts/list") return promptList();
    if (m == "prompts/get") return getPrompt(ctx, call.params);
    // initialize is handled before run, so reaching it here means a second initialize on a live
    // session.
    if (m == "initialize") return std::unexpected(RpcError{kInvalidRequest, "Invalid Request: the session is already initialized"});
    return std::unexpected(RpcError{kMethodNotFound, "Method not found: " + m});
}

void Protocol::notification(const Call& call, Session& session) {
    if (call.method == "notifications/initialized") {
        session.markInitialized();
    } else if (call.method == "notifications/cancelled") {
        if (const json::object* p = call.params.if_object()) {
            if (const json::value* id = p->if_contains("requestId")) session.cancel(idText(*id));
        }
    }
    // Every other notification is one we need not act on.
}

std::optional<std::string> Protocol::run(const Call& call, Session& session, CallControl& control) {
    if (call.notification()) {
        notification(call, session);
        return std::nullopt;
    }
    std::string id = idText(call.id);
    // The closure copies the ID but holds the session by reference, so it is valid only while this
    // call runs. Handlers can poll it to stop long work early.
    control.cancelled = [&session, id] { return session.cancelled(id); };
    std::expected<json::value, RpcError> out;
    try {
        out = request(call, session, control);
    } catch (const std::exception& e) {
        out = std::unexpected(RpcError{kInternalError, std::string("Internal error: ") + e.what()});
    }
    // A request the client gave up on gets no reply.
    if (session.cancelled(id)) {
        session.forget(id);
        return std::nullopt;
    }
    return out ? resultReply(call.id, *out) : errorReply(call.id, out.error());
}

}  // namespace mcp
