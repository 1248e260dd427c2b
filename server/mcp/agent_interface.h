#pragma once
// The agent interface assembled: the components it works on, its sessions,
// the protocol, the transport the /mcp route hands requests to, and the
// change notices that reach sessions' event streams. Lives as long as the server.
#include <memory>

#include "mcp/change_notices.h"
#include "mcp/context.h"
#include "mcp/protocol.h"
#include "mcp/session.h"
#include "mcp/source_reader.h"
#include "mcp/transport.h"

namespace mcp {

struct AgentInterface {
    AgentInterface(Store* store, Parser* parser, WikiStore* wiki, WikiSearchFeed* search);
    SourceReader sources;
    SessionTable sessions;
    Protocol protocol;
    Transport transport;
    ChangeNotices notices;
};

}  // namespace mcp

using mcp::AgentInterface;
