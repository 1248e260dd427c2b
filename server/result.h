#pragma once
// Errors are values: an operation gives its result or an Error whose message
// is the text the system shows, built where the failure happened ("%w" chain:
// context in front, the cause's text behind).
#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

// What went wrong, in the few kinds a caller tells apart; the frame turns a
// kind into a status in one place (envelope.cpp).
enum class ErrorKind {
    Internal,      // an operation behind the request failed
    InvalidInput,  // the request is incomplete or names nothing usable
    NotFound,      // the named file or page does not exist
    Unavailable,   // the operation cannot run here: no tool, or a format it does not take
};

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Internal;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error{std::move(message), kind});
}

// "context" + cause, the "%w" form: wrap("写入文件失败: ", cause). The cause's kind stays.
inline Error wrap(std::string_view context, const Error& cause) {
    return Error{std::string(context) + cause.message, cause.kind};
}

// The text of a failed system call on a path, as "open /a/b: No such file or directory".
inline Error sysError(std::string_view op, std::string_view path, int err = errno) {
    std::string m(op);
    m += ' ';
    m += path;
    m += ": ";
    m += std::strerror(err);
    return Error{std::move(m)};
}
