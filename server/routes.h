#pragma once
// The route table: one row per route holds everything the frame decides about
// it: the pattern, the methods its handler takes, the handler, how its body is
// read, whether it is answered on the event loop, and its lines in the start-up
// listing. The router, the start-up listing and the tests all read it here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http.h"

class Handlers;
class Router;

// The methods a row takes, compared exactly ("get" is not GET).
enum Method : unsigned { kGet = 1u << 0, kPost = 1u << 1, kDelete = 1u << 2, kPut = 1u << 3 };
// The handler takes every method alike.
constexpr unsigned kAnyMethod = 0;
// Every method, for the guarded mask below.
constexpr unsigned kEveryMethod = ~0u;

enum class BodyPolicy {
    Whole,   // read whole, without a limit
    Upload,  // a POST is an upload: limited, and stored while it arrives (Handlers::PrepareBody)
    Capped,  // read whole, up to kCappedBody
};
inline constexpr uint64_t kCappedBody = uint64_t{64} << 20;

// The sections of the start-up listing, printed in this order.
enum class Section { None, Files, Parse, Tool, Wiki };

struct ListingLine {
    std::string_view method;  // as shown: rows that take any method show the one clients use
    std::string_view path;
    std::string_view what;
};

struct Route {
    std::string_view pattern;  // exact, or a subtree when it ends in "/"
    unsigned methods;          // kAnyMethod, or Method bits
    void (Handlers::*handler)(Response&, Request&);
    BodyPolicy body;
    // Answers at once from memory (no body, disk, child process or long lock):
    // served on the event loop instead of a thread of its own.
    bool quick;
    Section section;
    std::vector<ListingLine> listing;
    // The methods that change state (or open the agent interface): with an
    // access token set, they need it (access_token.h), before any body is read.
    unsigned guarded = 0;
    // For a row that is not quick: whether this request, body and all, is
    // answered at once all the same (served on the event loop then).
    bool (Handlers::*quickWith)(const Request&) const = nullptr;
};

// In registration order.
const std::vector<Route>& routeTable();
// The row of a pattern the router chose; null for none (the router answers itself).
const Route* findRoute(std::string_view pattern);
bool takesMethod(const Route& row, std::string_view method);
// Whether a request to this row needs the access token (when one is set).
bool isGuarded(const Route& row, std::string_view method);
// False when a token is set, the request needs it and does not carry it.
bool admitted(const Route* row, const Request& r);
// The refusal of a request without the token: 401, WWW-Authenticate: Bearer.
void refuseUnauthorized(Response& w);

// Registers every row. A method the row does not take is answered 405
// "方法不允许" before its handler runs, except on a subtree's own path, which
// names nothing below it: there the handler's missing-name answer comes first.
void registerRoutes(Router& router, Handlers& handlers);

// The sections of the start-up listing, one line per listed method and path.
std::string endpointListing();
