#pragma once
// Prefix router: exact patterns, and subtree patterns that end in "/".
// Requests are matched on the cleaned path; a path that cleaning changes is
// redirected (301) to its clean form.
#include <string>
#include <string_view>
#include <vector>

#include "http.h"

// Lexical path cleaning: leading "/" added, "." and ".." resolved, runs of
// "/" collapsed, a trailing "/" kept.
std::string cleanPath(std::string_view p);

class Router {
public:
    void handle(std::string pattern, Handler h);
    void serve(Response& w, Request& r) const;
    // The pattern whose handler would serve r; empty when the router answers
    // itself (a redirect or the 404).
    std::string_view route(const Request& r) const;

private:
    struct Route {
        std::string pattern;
        Handler handler;
    };
    // The route for r, or null with redirectTo set (a redirect) or empty (no route).
    const Route* match(const Request& r, std::string& redirectTo) const;
    std::vector<Route> routes_;
};
