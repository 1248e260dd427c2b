#pragma once
// Errors are values inside the tool too: every reader, view and command gives
// its result or an Error whose message is the one line the user sees.
#include <expected>
#include <string>

namespace scx {

struct Error {
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace scx
