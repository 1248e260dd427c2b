#pragma once
// The optional bearer token (LOREWELL_TOKEN in the environment, read once at
// start). When set, the requests the route table marks as changing state, and
// every request to the agent interface, must carry "Authorization: Bearer
// <token>"; when unset, nothing is asked and nothing changes.
#include <string>
#include <string_view>

class AccessToken {
public:
    explicit AccessToken(std::string token) : token(std::move(token)) {}
    // From LOREWELL_TOKEN; empty (nothing asked) when unset or empty.
    static const AccessToken& fromEnvironment();

    bool required() const { return !token.empty(); }
    // Whether an Authorization header value admits the request; the
    // comparison takes the same time wherever the texts differ.
    bool admits(std::string_view authorization) const;

private:
    std::string token;
};
