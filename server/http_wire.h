#pragma once
// The bytes of an answer: status line, header fields and framing. Pure: it
// writes into strings and never touches a socket. Its promise: the framing
// fields (Content-Length, Connection, Transfer-Encoding) are always ours, a
// field value never starts a line of its own, and every answer has a Date.
#include <string>
#include <string_view>

#include "http.h"

// The Date header value, formatted once per second per thread.
std::string_view httpDate();

// "HTTP/1.1 <status> <reason>\r\n"; an unknown status reads "status code <n>".
void appendStatusLine(std::string& out, unsigned status);

// Whether an answer with this status carries no body (1xx, 204, 304).
bool bodyless(unsigned status);

// How the answer frames itself on the connection.
struct AnswerFraming {
    bool headOnly = false;         // a HEAD request: header only
    bool close = false;            // the connection closes after it
    bool http10KeepAlive = false;  // an HTTP/1.0 client that keeps the connection
};

// The answer's status line and header fields, with our own framing.
void composeHeader(const Response& w, const AnswerFraming& f, std::string& out);

// The whole answer as bytes, for one that has no file pieces.
void composeResponse(const Response& w, const AnswerFraming& f, std::string& out);

// A plain-text answer that closes the connection, for requests no handler sees.
std::string plainAnswer(unsigned status, std::string_view text);

// "<status> <reason>" as a plain answer: the refusal of a request that cannot be served.
std::string refusalAnswer(unsigned status);

inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
