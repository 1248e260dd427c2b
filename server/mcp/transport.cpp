/*
 * Carries the protocol over HTTP. serve refuses a disallowed Origin, then routes POST to message
 * handling, GET to a per-session event stream and DELETE to ending a session. A POST is split into
 * items: initialize must come alone and creates the session, and every other POST must name an
 * existing one. Requests are answered as one JSON body, or as an event stream when the client
 * takes only events or asks for progress. In that case the calls run on a detached thread that
 * feeds a queue, which the connection drains through HttpOut::more.
 */
#include "mcp/transport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace mcp {

namespace json = boost::json;

namespace {

// Case-insensitive substring test, so type must be given in lower case, as every caller here does.
bool mentions(std::string_view header, std::string_view type) {
    std::string lower(header);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(type) != std::string::npos;
}

HttpOut jsonOut(unsigned status, std::string body) {
    HttpOut out;
    out.status = status;
    out.contentType = "application/json";
    out.body = std::move(body);
    return out;
}

HttpOut refusal(unsigned status, int code, std::string message) {
    return jsonOut(status, errorReply(nullptr, RpcError{code, std::move(message)}));
}

// Builds one SSE frame, with the whole message sent as a single data line.
std::string event(std::string_view message) {
    std::string e = "event: message\ndata: ";
    e += message;
    e += "\n\n";
    return e;
}

// The events of one POST answered as a stream: filled by the thread that
// runs the calls, drained by the connection as it sends.
struct EventQueue {
    std::mutex mu;  // guards the rest
    std::condition_variable cv;
    std::deque<std::string> events;
    // Set by finish after the last call; only then can next report the end.
    bool done = false;

    void push(std::string e) {
        std::lock_guard lock(mu);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    void finish() {
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
    }
    // Everything queued so far (a comment while nothing comes); false once drained and done.
    bool next(std::string& out) {
        std::unique_lock lock(mu);
        // Waits at most kKeepAlive. With nothing queued and not done, the connection gets a
        // keep-alive comment, so an idle stream still sends something.
        cv.wait_for(lock, kKeepAlive, [this] { return done || !events.empty(); });
        if (events.empty()) {
            if (done) return false;
            out = ": keep-alive\n\n";
            return true;
        }
        // Appends to out, so events queued together go out as one chunk.
        while (!events.empty()) {
            out += events.front();
            events.pop_front();
        }
        return true;
    }
};

// Reads params._meta.progressToken and takes it only when it is a string or an integer; anything
// else counts as no token.
const json::value* progressToken(const Call& call) {
    const json::object* p = call.params.if_object();
    const json::value* meta = p ? p->if_contains("_meta") : nullptr;
    const json::object* m = meta ? meta->if_object() : nullptr;
    const json::value* token = m ? m->if_contains("progressToken") : nullptr;
    return token && (token->is_string() || token->is_int64() || token->is_uint64()) ? token : nullptr;
}

// Whole numbers as integers: "3", not "3E0".
json::value number(double v) {
    // 3.0 becomes 3, while 2.5 stays a double.
    if (v == static_cast<double>(static_cast<int64_t>(v))) return static_cast<int64_t>(v);
    return v;
}

// Whether a message runs at once from memory: what the wiki's own quick
// routes do (a page, its backlinks), the bookkeeping of the protocol, and
// whatever is answered without running (notifications, replies, bad items).
bool quickMessage(const json::value& v) {
    static const std::string_view kQuick[] = {"initialize",          "ping",
                                              "tools/list",          "prompts/list",
                                              "resources/templates/list", "resources/subscribe",
                                              "resources/unsubscribe", "logging/setLevel"};
    const json::object* o = v.if_object();
    const json::value* method = o ? o->if_contains("method") : nullptr;
    // Anything without a string method and an id needs no call to run, so it counts as quick.
    if (!method || !method->is_string() || !o->contains("id")) return true;
    const json::value* params = o->if_contains("params");
    const json::object* p = params ? params->if_object() : nullptr;
    const json::value* meta = p ? p->if_contains("_meta") : nullptr;
    // Here a progressToken of any type makes the message slow, while progressToken() takes only
    // strings and integers.
    if (meta && meta->is_object() && meta->get_object().contains("progressToken")) return false;  // it streams
    std::string_view m = method->get_string();
    for (std::string_view q : kQuick) {
        if (m == q) return true;
    }
    // Of tools/call, only read_page and backlinks are quick; every other tool and method is not.
    const json::value* name = p && m == "tools/call" ? p->if_contains("name") : nullptr;
    return name && name->is_string() && (name->get_string() == "read_page" || name->get_string() == "backlinks");
}

// Keeps a bracketed IPv6 host with its brackets and drops any port. For example, "[::1]:8080"
// gives "[::1]" and "localhost:3000" gives "localhost".
std::string hostOf(std::string_view hostPort) {
    if (hostPort.starts_with('[')) {
        size_t end = hostPort.find(']');
        return std::string(hostPort.substr(0, end == std::string_view::npos ? hostPort.size() : end + 1));
    }
    return std::string(hostPort.substr(0, hostPort.find(':')));
}

}  // namespace

bool originAllowed(std::string_view origin, std::string_view host, bool sameNameTrusted) {
    size_t scheme = origin.find("://");
    if (scheme == std::string_view::npos) return false;  // "null" and other opaque origins
    std::string_view hostPort = origin.substr(scheme + 3);
    // The host and port run up to the first '/' after the scheme.
    hostPort = hostPort.substr(0, hostPort.find('/'));
    std::string h = hostOf(hostPort);
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Loopback hosts pass whatever their port and whatever Host was sent.
    if (h == "localhost" || h == "127.0.0.1" || h == "[::1]" || h.ends_with(".localhost")) return true;
    std::string sent(host);
    for (char& c : sent) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string hp(hostPort);
    for (char& c : hp) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (sent.empty() || hp != sent) return false;
    // A page served from a name may be a rebound one (the attacker's name
    // now pointing here), so a name is trusted only behind the token; an
    // address cannot be rebound.
    bool address = h.starts_with('[') || h.find_first_not_of("0123456789.") == std::string::npos;
    return address || sameNameTrusted;
}

bool Transport::answersAtOnce(std::string_view method, std::string_view accept, std::string_view body) {
    if (method != "POST") return false;
    // An event stream is answered only to a client that takes no JSON (or asks for progress, below).
    bool takesJson = accept.empty() || mentions(accept, "application/json") || mentions(accept, "*/*");
    if (!takesJson && mentions(accept, "text/event-stream")) return false;
    // Looked at in scratch memory: the handler reads the body again anyway.
    unsigned char scratch[4096];
    // monotonic_resource draws on its upstream once the 4096-byte buffer is full, so a larger body
    // still parses.
    json::monotonic_resource memory(scratch, sizeof scratch);
    boost::system::error_code ec;
    json::parse_options opt;
    opt.max_depth = kMaxDepth;
    json::value doc = json::parse(body, ec, &memory, opt);
    // An unparseable body is answered with a parse error without running anything, so it counts as
    // quick.
    if (ec) return true;  // answered with a parse error
    if (!doc.is_array()) return quickMessage(doc);
    // A batch is quick only when every item is, so an empty array counts as quick.
    for (const json::value& v : doc.get_array()) {
        if (!quickMessage(v)) return false;
    }
    return true;
}

HttpOut Transport::serve(HttpIn in) {
    // The Origin check applies only when the header is present; requests without it go straight to
    // routing.
    if (!in.origin.empty() && !originAllowed(in.origin, in.host, in.tokenChecked))
        return refusal(403, -32000, "Forbidden: Origin not allowed");
    if (in.method == "POST") return post(in);
    if (in.method == "GET") return openStream(in);
    if (in.method == "DELETE") return endSession(in);
    HttpOut out = refusal(405, -32000, "Method not allowed");
    out.headers.emplace_back("Allow", "GET, POST, DELETE");
    return out;
}

// No session header gives 400, an unknown ID gives 404 with code -32001, and an unsupported
// version header gives 400. An absent version header is accepted, and a found session is touched
// on every request.
std::expected<std::shared_ptr<Session>, HttpOut> Transport::sessionOf(const HttpIn& in) {
    if (in.sessionId.empty())
        return std::unexpected(refusal(400, -32000, "Bad Request: Mcp-Session-Id header is required"));
    auto s = sessions.find(in.sessionId);
    if (!s) return std::unexpected(refusal(404, -32001, "Session not found"));
    if (!in.protocolVersion.empty() && !isSupportedVersion(in.protocolVersion))
        return std::unexpected(
            refusal(400, -32000, "Bad Request: unsupported MCP-Protocol-Version " + in.protocolVersion));
    s->touch();
    return s;
}

HttpOut Transport::post(HttpIn& in) {
    bool json = in.accept.empty() || mentions(in.accept, "application/json") || mentions(in.accept, "*/*");
    bool sse = mentions(in.accept, "text/event-stream");
    if (!json && !sse)
        return refusal(406, -32000, "Not Acceptable: Accept must allow application/json or text/event-stream");
    if (!mentions(in.contentType, "application/json"))
        return refusal(415, -32000, "Unsupported Media Type: Content-Type must be application/json");
    Incoming msgs = readMessages(in.body);

    // initialize opens a session, and travels alone.
    for (const Item& item : msgs.items) {
        const Call* call = std::get_if<Call>(&item);
        if (!call || call->method != "initialize") continue;
        // initialize is refused inside a batch, under an existing session header, or as a
        // notification. The first initialize found decides the reply.
        if (msgs.batch || !in.sessionId.empty() || call->notification())
            return refusal(400, kInvalidRequest, "Invalid Request: initialize must be sent alone, outside a session");
        auto init = protocol.initialize(call->params);
        if (!init) return jsonOut(200, errorReply(call->id, init.error()));
        auto session = sessions.create(init->version);
        HttpOut out;
        std::string reply = resultReply(call->id, init->result);
        // The reply format follows Accept: JSON when the client takes it, otherwise one event.
        // Either way, the new session's ID goes out in Mcp-Session-Id.
        if (json) {
            out = jsonOut(200, std::move(reply));
        } else {
            out.contentType = "text/event-stream";
            out.body = event(reply);
        }
        out.headers.emplace_back("Mcp-Session-Id", session->id);
        return out;
    }

    // A lone bad item without a session is answered 400 before the session check. So a malformed
    // first message gets its parse error rather than a missing-session refusal.
    if (in.sessionId.empty() && msgs.items.size() == 1) {
        // Unreadable text is answered as such even without a session.
        if (const BadItem* bad = std::get_if<BadItem>(&msgs.items.front()))
            return jsonOut(400, errorReply(bad->id, bad->error));
    }
    auto session = sessionOf(in);
    if (!session) return std::move(session.error());

    // Bad items are answered at once; notifications and replies run here; requests are what remain.
    std::vector<std::string> replies;
    std::vector<const Call*> requests;
    bool progress = false;
    // Items that are neither bad items nor calls, such as replies from the client, are passed
    // over.
    for (const Item& item : msgs.items) {
        if (const BadItem* bad = std::get_if<BadItem>(&item)) {
            replies.push_back(errorReply(bad->id, bad->error));
        } else if (const Call* call = std::get_if<Call>(&item)) {
            if (call->notification()) {
                CallControl none;
                // Notifications run inline with an empty CallControl, before any request runs.
                protocol.run(*call, **session, none);
            } else {
                requests.push_back(call);
                progress |= progressToken(*call) != nullptr;
            }
        }
    }
    if (requests.empty() && replies.empty()) {
        HttpOut accepted;
        accepted.status = 202;
        return accepted;
    }
    // A single bad item outside a batch is answered 400 with its error.
    if (requests.empty() && !msgs.batch) return jsonOut(400, replies.front());

    // Plain JSON is used when the client cannot take events, or takes JSON and no request asks for
    // progress. The requests then run in order on this thread.
    if (!sse || (json && !progress)) {
        for (const Call* call : requests) {
            CallControl control;
            if (auto reply = protocol.run(*call, **session, control)) replies.push_back(std::move(*reply));
        }
        if (replies.empty()) {
            HttpOut accepted;
            accepted.status = 202;
            return accepted;
        }
        // A single message gets its reply as is. A batch gets all replies in one JSON array, bad
        // items first.
        if (!msgs.batch) return jsonOut(200, std::move(replies.front()));
        std::string all = "[";
        for (size_t i = 0; i < replies.size(); ++i) all += (i ? "," : "") + replies[i];
        return jsonOut(200, all + "]");
    }

    // As an event stream: the calls run on a thread of their own, so that
    // their progress goes out while they work.
    auto queue = std::make_shared<EventQueue>();
    for (auto& r : replies) queue->push(event(r));
    std::vector<Call> calls;
    // Calls are copied because msgs is gone once post returns. The thread keeps the session
    // pointer and this, so the Transport must outlive the thread.
    for (const Call* c : requests) calls.push_back(*c);
    std::thread([this, queue, calls = std::move(calls), session = *session] {
        for (const Call& call : calls) {
            CallControl control;
            if (const json::value* token = progressToken(call)) {
                json::value t = *token;
                // Each progress report becomes a notifications/progress event. total is sent only
                // when positive, and whole numbers go out as integers.
                control.progress = [queue, t](double done, double total, const std::string& message) {
                    json::object p{{"progressToken", t}, {"progress", number(done)}, {"message", message}};
                    if (total > 0) p["total"] = number(total);
                    queue->push(event(notificationText("notifications/progress", p)));
                };
            }
            if (auto reply = protocol.run(call, *session, control)) queue->push(event(*reply));
        }
        // finish after the last call lets next return false once the queue drains, which ends the
        // response.
        queue->finish();
    }).detach();
    HttpOut out;
    out.contentType = "text/event-stream";
    out.headers.emplace_back("Cache-Control", "no-cache");
    // The connection pulls each chunk through more. The queue lives as long as this callback or
    // the thread holds it.
    out.more = [queue](std::string& part) { return queue->next(part); };
    return out;
}

HttpOut Transport::openStream(const HttpIn& in) {
    if (!mentions(in.accept, "text/event-stream"))
        return refusal(406, -32000, "Not Acceptable: Accept must allow text/event-stream");
    auto session = sessionOf(in);
    if (!session) return std::move(session.error());
    // One GET stream per session at a time; a second gets 409 until the first is given back.
    if (!(*session)->openStream()) return refusal(409, -32000, "Conflict: the session already has an event stream");
    // Gives the stream back when the connection is done with it, however it ended.
    struct Claim {
        std::shared_ptr<Session> s;
        ~Claim() { s->closeStream(); }
    };
    // Shared by the copies of more, so closeStream runs once, when the last copy is destroyed.
    auto claim = std::make_shared<Claim>(Claim{*session});
    HttpOut out;
    out.contentType = "text/event-stream";
    out.headers.emplace_back("Cache-Control", "no-cache");
    out.more = [claim](std::string& part) {
        // Sends the next session message as an event, or a keep-alive comment after kKeepAlive of
        // silence, and stops once the session is closed.
        auto next = claim->s->next(std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAlive));
        if (next) {
            part = event(*next);
            return true;
        }
        if (claim->s->closed()) return false;
        part = ": keep-alive\n\n";
        return true;
    };
    return out;
}

HttpOut Transport::endSession(const HttpIn& in) {
    if (in.sessionId.empty()) return refusal(400, -32000, "Bad Request: Mcp-Session-Id header is required");
    // A successful end answers 200 with an empty body.
    if (!sessions.end(in.sessionId)) return refusal(404, -32001, "Session not found");
    HttpOut out;
    out.status = 200;
    return out;
}

}  // namespace mcp
