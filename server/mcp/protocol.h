#pragma once
// The methods of the Model Context Protocol this server answers, over any
// transport: the lifecycle (initialize with version negotiation, ping,
// cancellation), tools, resources (with subscriptions) and prompts.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "mcp/context.h"
#include "mcp/jsonrpc.h"
#include "mcp/session.h"

namespace mcp {

// Newest first; the first is what a client asking for an unknown version is offered.
const std::vector<std::string_view>& supportedVersions();
bool isSupportedVersion(std::string_view v);

class Protocol {
public:
    explicit Protocol(Context ctx) : ctx(ctx) {}

    // The initialize call: the version agreed on (the client's own when
    // supported, else our newest) and the reply's result.
    struct Initialized {
        std::string version;
        boost::json::value result;
    };
    std::expected<Initialized, RpcError> initialize(const boost::json::value& params) const;

    // Runs one call of an initialized session: the reply's text for a
    // request, nothing for a notification (or a request cancelled meanwhile).
    std::optional<std::string> run(const Call& call, Session& session, CallControl& control);

    Context& context() { return ctx; }

private:
    std::expected<boost::json::value, RpcError> request(const Call& call, Session& session, CallControl& control);
    void notification(const Call& call, Session& session);

    Context ctx;
};

// The request ID as text, for cancellation bookkeeping.
std::string idText(const boost::json::value& id);

}  // namespace mcp
