#pragma once
// The JSON envelope of every answer a JSON handler or the frame gives, and the
// one place where an error's kind becomes a status. The bytes are fixed: a
// compact document and one line feed, {"success":true,"data":…} or
// {"success":false,"error":"…"}.
#include <functional>
#include <string_view>
#include <type_traits>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "http.h"
#include "json_writer.h"
#include "result.h"

// The first thing every JSON answer does, on its error paths too.
void setJson(Response& w);

// 400, 404 or 500.
unsigned statusOf(ErrorKind kind);

// Writes the value of "data"; none leaves the member out: {"success":true}.
using WriteData = std::function<void(JsonWriter&)>;

// The list answer of GET /api/files is a map itself, so it lists its members
// in byte order, data first; every other answer has success first.
enum class Members { SuccessFirst, DataFirst };

// The success writer. The answer is moved into the response, not copied.
void writeSuccess(Response& w, const WriteData& data = nullptr, Members order = Members::SuccessFirst);

// The error writer: fixes the status, then {"success":false,"error":message}
// (an empty message leaves "error" out). The caller has set the content type.
void writeError(Response& w, unsigned status, std::string_view message);
inline void writeError(Response& w, ErrorKind kind, std::string_view message) {
    writeError(w, statusOf(kind), message);
}
inline void writeError(Response& w, const Error& e) { writeError(w, e.kind, e.message); }

// Text that is already JSON (the wiki serialises its answers once at start).
struct JsonText {
    std::string_view text;
};

inline void writeJson(JsonWriter& jw, JsonText v) { jw.raw(v.text); }
inline void writeJson(JsonWriter& jw, const boost::json::value& v) { jw.value(v); }
inline void writeJson(JsonWriter& jw, const boost::json::object& v) { jw.value(v); }

// A success with a record, a list or a generic value as its data.
template <class T>
    requires(!std::is_convertible_v<const T&, WriteData>)
void writeSuccess(Response& w, const T& data) {
    writeSuccess(w, [&data](JsonWriter& jw) { writeJson(jw, data); });
}
