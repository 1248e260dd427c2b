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

private:
    struct Route {
        std::string pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
};
