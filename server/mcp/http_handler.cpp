// The /mcp route: the request's values handed to the transport, its answer copied back.
#include "access_token.h"
#include "handlers.h"
#include "mcp/transport.h"

namespace http = boost::beast::http;

void Handlers::handleMcp(Response& w, Request& r) {
    mcp::HttpIn in;
    in.method = r.method;
    in.accept = r.headers[http::field::accept];
    in.contentType = r.headers[http::field::content_type];
    in.sessionId = r.headers["Mcp-Session-Id"];
    in.protocolVersion = r.headers["MCP-Protocol-Version"];
    in.origin = r.headers[http::field::origin];
    in.host = r.headers[http::field::host];
    in.tokenChecked = AccessToken::fromEnvironment().required();  // the route let it through
    if (r.bodyError) {
        w.closeAfter();
        in.body = "\x01";  // an unreadable body: answered as a parse error
    } else {
        in.body = std::move(r.body);
    }
    mcp::HttpOut out = agents->serve(std::move(in));
    for (auto& [name, value] : out.headers) w.header().set(name, value);
    if (!out.contentType.empty()) w.header().set(http::field::content_type, out.contentType);
    w.writeHeader(out.status);
    if (!out.body.empty()) w.write(out.body);
    if (out.more) w.stream(std::move(out.more));
}

bool Handlers::mcpAnswersAtOnce(const Request& r) const {
    return !r.bodyError && mcp::Transport::answersAtOnce(r.method, r.headers[http::field::accept], r.body);
}
