/*
 * Builds the success and error envelopes with JsonWriter and sends each as one piece ending in a
 * line feed; statusOf maps error kinds to statuses.
 */
#include "envelope.h"

#include <string>

namespace {

void send(Response& w, JsonWriter& jw) {
    std::string out = jw.take();
    out += '\n';
    w.writePiece(std::move(out));
}

}  // namespace

void setJson(Response& w) { w.header().set(boost::beast::http::field::content_type, "application/json"); }

unsigned statusOf(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::InvalidInput: return 400;
        case ErrorKind::NotFound: return 404;
        // Clients know every failure behind a handler as 500; no answer uses 503.
        case ErrorKind::Unavailable:
        case ErrorKind::Internal: return 500;
    }
    // Reached only for a value outside the listed kinds, which also gets 500.
    return 500;
}

void writeSuccess(Response& w, const WriteData& data, Members order) {
    JsonWriter jw;
    jw.beginObject();
    // When data is null, no "data" member is written in either order.
    if (data && order == Members::DataFirst) {
        jw.key("data");
        data(jw);
    }
    jw.key("success");
    jw.boolean(true);
    if (data && order == Members::SuccessFirst) {
        jw.key("data");
        data(jw);
    }
    jw.endObject();
    send(w, jw);
}

void writeError(Response& w, unsigned status, std::string_view message) {
    // The status is set before any body bytes are written.
    w.writeHeader(status);
    JsonWriter jw;
    jw.beginObject();
    jw.key("success");
    jw.boolean(false);
    if (!message.empty()) {
        jw.key("error");
        jw.string(message);
    }
    jw.endObject();
    send(w, jw);
}
