#pragma once
// The Streamable HTTP transport of the agent interface, as plain values: what
// a request to /mcp carries in, what goes back out. It knows the transport's
// rules (sessions named by Mcp-Session-Id, JSON or event-stream answers as
// Accept allows, the event stream of a session, Origin and protocol-version
// checks) but not sockets or the server's answer type; the route handler
// copies values in and out.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mcp/protocol.h"
#include "mcp/session.h"

namespace mcp {

struct HttpIn {
    std::string method;
    std::string accept;
    std::string contentType;
    std::string sessionId;
    std::string protocolVersion;  // the MCP-Protocol-Version header; empty when absent
    std::string origin;           // empty when absent
    std::string host;
    bool tokenChecked = false;  // an access token is set, and this request carried it
    std::string body;
};

struct HttpOut {
    unsigned status = 200;
    std::string contentType;  // empty: no body
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // For an event stream: the next part of the body (see Response::stream).
    std::function<bool(std::string&)> more;
};

// How long an idle event stream waits before it sends a comment: a peer
// that left is noticed by the failed send.
inline constexpr std::chrono::seconds kKeepAlive{15};

class Transport {
public:
    Transport(Protocol& protocol, SessionTable& sessions) : protocol(protocol), sessions(sessions) {}
    HttpOut serve(HttpIn in);
    // Whether serve answers this request at once from memory: a POST answered
    // as one JSON body whose every message is quick to run (a page read, a
    // ping, a session opened, a notification). The server runs such requests
    // on its event loop; any other may wait (a search for its index, a tool
    // for the document tool, an event stream for its events).
    static bool answersAtOnce(std::string_view method, std::string_view accept, std::string_view body);

private:
    HttpOut post(HttpIn& in);
    HttpOut openStream(const HttpIn& in);
    HttpOut endSession(const HttpIn& in);
    // The session a request names, or the refusal (400 without one, 404 for an unknown one).
    std::expected<std::shared_ptr<Session>, HttpOut> sessionOf(const HttpIn& in);

    Protocol& protocol;
    SessionTable& sessions;
};

// Whether a browser page at this Origin may call us: loopback hosts; the
// address the request itself was sent to; and the name it was sent to when
// sameNameTrusted (the access token guards the interface).
bool originAllowed(std::string_view origin, std::string_view host, bool sameNameTrusted);

}  // namespace mcp
