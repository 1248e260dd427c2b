#pragma once
// A small streaming JSON writer: the tool's --json output is one document
// written straight to a string, with exact escapes and whole numbers kept whole.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scx {

class Json {
public:
    explicit Json(bool pretty = false) : pretty_(pretty) {}

    Json& beginObject();
    Json& endObject();
    Json& beginArray();
    Json& endArray();
    Json& key(std::string_view k);
    Json& value(std::string_view s);
    Json& value(const char* s) { return value(std::string_view(s)); }
    Json& value(const std::string& s) { return value(std::string_view(s)); }
    Json& value(bool b);
    Json& value(int64_t n);
    Json& value(int n) { return value(static_cast<int64_t>(n)); }
    Json& value(uint64_t n) { return value(static_cast<int64_t>(n)); }
    Json& value(double d);
    Json& null();
    // key + value in one call
    template <class T>
    Json& member(std::string_view k, const T& v) {
        key(k);
        return value(v);
    }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

    static void escape(std::string& out, std::string_view s);

private:
    void separate();
    void newline();
    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written yet
    bool afterKey_ = false;
    bool pretty_ = false;
};

}  // namespace scx
