/*
 * Turns a Response into HTTP/1.1 bytes without touching a socket. composeHeader writes the status
 * line, copies the handler's header fields (dropping the framing ones and flattening line breaks
 * in their values), then adds Content-Length or chunked framing, a Date and a Connection field as
 * AnswerFraming asks. composeResponse adds the body and text pieces after that header. plainAnswer
 * and refusalAnswer build closing text answers for requests that have no Response.
 */
#include "http_wire.h"

#include <ctime>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

namespace http = boost::beast::http;

// Each thread keeps its own cached text, so no lock is needed; strftime runs only when the second
// changes, and the returned view points into that per-thread buffer.
std::string_view httpDate() {
    thread_local time_t last = 0;
    thread_local char text[40];
    thread_local size_t len = 0;
    time_t now = std::time(nullptr);
    if (now != last) {
        tm t{};
        gmtime_r(&now, &t);
        len = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &t);
        last = now;
    }
    return {text, len};
}

void appendStatusLine(std::string& out, unsigned status) {
    out += "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    // A number Beast does not know maps to unknown: 599 gives "HTTP/1.1 599 status code 599".
    auto s = http::int_to_status(status);
    if (s == http::status::unknown) {
        out += "status code ";
        out += std::to_string(status);
    } else {
        auto reason = http::obsolete_reason(s);
        out.append(reason.data(), reason.size());
    }
    out += "\r\n";
}

// For example, 101 and 199 are bodyless, while 200 and 205 are not.
bool bodyless(unsigned status) { return status < 200 || status == 204 || status == 304; }

void composeHeader(const Response& w, const AnswerFraming& f, std::string& out) {
    unsigned status = w.status();
    out.clear();
    appendStatusLine(out, status);
    bool hasDate = false;
    for (const auto& field : w.header()) {
        auto name = field.name_string();
        // The length and connection framing are ours to decide.
        if (boost::beast::iequals(name, "Content-Length") || boost::beast::iequals(name, "Connection") ||
            boost::beast::iequals(name, "Transfer-Encoding"))
            continue;
        if (boost::beast::iequals(name, "Date")) hasDate = true;
        out.append(name.data(), name.size());
        out += ": ";
        // A value that carries a line break (a file name, say) must not start a header of its own.
        size_t at = out.size();
        out.append(field.value().data(), field.value().size());
        // The scan starts at `at`, so only the value's bytes are changed; the name and ": " are
        // left as they are.
        for (size_t i = at; i < out.size(); ++i)
            if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
        out += "\r\n";
    }
    // A response with more to come is chunked; otherwise contentLength() gives the length. A
    // bodyless status gets neither field, even if the handler set a body.
    if (w.more() && !bodyless(status)) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!bodyless(status)) {
        out += "Content-Length: ";
        out += std::to_string(w.contentLength());
        out += "\r\n";
    }
    // A Date field set by the handler is kept, and no second one is added.
    if (!hasDate) {
        out += "Date: ";
        out += httpDate();
        out += "\r\n";
    }
    // close wins over keep-alive; a kept HTTP/1.1 connection needs no Connection field, since
    // keeping is its default.
    if (f.close)
        out += "Connection: close\r\n";
    else if (f.http10KeepAlive)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
}

void composeResponse(const Response& w, const AnswerFraming& f, std::string& out) {
    composeHeader(w, f, out);
    // HEAD still gets the Content-Length that composeHeader computed, but no body bytes.
    if (f.headOnly || bodyless(w.status())) return;
    out += w.body();
    for (const auto& p : w.pieces()) out += p.text;
}

std::string plainAnswer(unsigned status, std::string_view text) {
    std::string out;
    appendStatusLine(out, status);
    // Content-Length counts bytes: refusalAnswer(404) sends "404 Not Found", 13 bytes.
    out += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
    out += std::to_string(text.size());
    out += "\r\n\r\n";
    out += text;
    return out;
}

std::string refusalAnswer(unsigned status) {
    auto reason = http::obsolete_reason(http::int_to_status(status));
    return plainAnswer(status, std::to_string(status) + " " + std::string(reason.data(), reason.size()));
}
