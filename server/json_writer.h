#pragma once
// Our JSON writer. Its output form is part of the contract with clients and
// data files: members in the order they are written, map keys sorted by the
// caller (generic values sort themselves), the escapes below, shortest
// round-trip doubles, and either compact or two-blank indented layout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

class JsonWriter {
public:
    enum class Layout { Compact, Indented };
    explicit JsonWriter(Layout layout = Layout::Compact) : indented_(layout == Layout::Indented) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view k);

    void string(std::string_view s);
    void integer(int64_t v);
    void number(double v);
    void boolean(bool v);
    void null();
    // Any generic value; object members are written in ascending byte order of their keys.
    void value(const boost::json::value& v);
    void value(const boost::json::object& v);
    // A value that is already JSON in this writer's form, written as it is.
    void raw(std::string_view json);

    // A list that may be absent: absent is null, empty is [].
    template <class T, class F>
    void list(const std::optional<std::vector<T>>& items, F&& each) {
        if (!items) { null(); return; }
        beginArray();
        for (const auto& item : *items) each(*this, item);
        endArray();
    }
    void stringList(const std::optional<std::vector<std::string>>& items) {
        list(items, [](JsonWriter& w, const std::string& s) { w.string(s); });
    }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void beforeValue();
    void open(char c);
    void close(char c);

    std::string out_;
    bool indented_;
    // One entry per open container: how many elements it holds so far.
    std::vector<int> counts_;
    bool afterKey_ = false;
};

// Appends s to out as the inside of a JSON string (no quotes), with the
// system's escapes: \u003c \u003e \u0026 \u2028 \u2029, short escapes for
// control characters, \u00xx (lower-case) for the rest, invalid UTF-8 as U+FFFD.
void appendJsonEscaped(std::string& out, std::string_view s);
// The text of a string's contents as appendJsonEscaped wrote them (between
// the quotes): valid UTF-8 with JSON escapes, which are read back. Text that
// may come from elsewhere goes through a JSON parser instead.
std::string unescapeOwnJson(std::string_view escaped);

// The shortest decimal text that reads back as v; exponent form only below
// 1e-6 or from 1e21 up (1e-7, 1e+21).
std::string formatJsonNumber(double v);

// Replaces every byte that is not part of valid UTF-8 with U+FFFD.
std::string toValidUtf8(std::string_view s);
// True when toValidUtf8 would change nothing.
bool isValidUtf8(std::string_view s);
