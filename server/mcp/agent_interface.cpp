/*
 * Members initialise in declaration order, so each part is handed only parts already built, change
 * notices last.
 */
#include "mcp/agent_interface.h"

namespace mcp {

AgentInterface::AgentInterface(Store* store, Parser* parser, WikiStore* wiki, WikiSearchFeed* search)
    : sources(*store, *parser),
      protocol(Context{store, parser, wiki, search, &sources}),
      transport(protocol, sessions),
      notices(protocol.context(), sessions) {}

}  // namespace mcp
