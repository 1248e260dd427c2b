#pragma once
// Reading JSON into records. A member matches a field by its exact key, or
// failing that without regard to letter case; unknown members are ignored;
// missing and null members leave the field as it is; later duplicates win;
// a value of the wrong kind is an error. Integers accept only integer
// literals within int64; invalid UTF-8 inside strings becomes U+FFFD.
// Every error is of kind InvalidInput: the text, not the reader, is at fault.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>

#include "result.h"

namespace jsonread {

// Exactly one JSON value, white space allowed around it (data files).
Result<boost::json::value> parseDocument(std::string_view text);
// The first complete JSON value; whatever follows it is not read (request bodies).
Result<boost::json::value> parseFirstValue(std::string_view text);

// The options and the error text of both, for readers that parse as they read.
boost::json::parse_options parseOptions();
Error parseError(const boost::system::error_code& ec);

// The decoding errors, for readers that follow these rules without a tree.
std::string wrongKindMessage(std::string_view key, std::string_view want, boost::json::kind got);  // scalar fields
std::string notObjectMessage(boost::json::kind got);                                               // records
std::string notArrayMessage(std::string_view key);                                                 // lists of records

using Setter = std::function<Status(const boost::json::value&)>;
struct Field {
    std::string_view key;
    Setter set;  // called for a non-null member value
};

// Decodes an object (or null, which changes nothing) member by member in document order.
Status decodeObject(const boost::json::value& v, std::initializer_list<Field> fields);
Status decodeObject(const boost::json::value& v, const std::vector<Field>& fields);

Field field(std::string_view key, std::string& out);
Field field(std::string_view key, int64_t& out);
Field field(std::string_view key, double& out);
Field field(std::string_view key, bool& out);
Field field(std::string_view key, std::optional<std::vector<std::string>>& out);

// A list of records: each element (non-null) decoded by decodeElem into a fresh T.
template <class T, class F>
Field listField(std::string_view key, std::optional<std::vector<T>>& out, F decodeElem) {
    return {key, [&out, decodeElem, key](const boost::json::value& v) -> Status {
                if (!v.is_array()) return fail(ErrorKind::InvalidInput, notArrayMessage(key));
                std::vector<T> items;
                items.reserve(v.get_array().size());
                for (const auto& e : v.get_array()) {
                    T item{};
                    if (!e.is_null()) {
                        if (auto r = decodeElem(e, item); !r) return r;
                    }
                    items.push_back(std::move(item));
                }
                out = std::move(items);
                return {};
            }};
}

// A nested record decoded by decode(v, out).
template <class T, class F>
Field recordField(std::string_view key, T& out, F decode) {
    return {key, [&out, decode](const boost::json::value& v) -> Status { return decode(v, out); }};
}

// Text of a JSON string with invalid UTF-8 replaced.
std::string stringOf(const boost::json::string& s);
// Exact, then case-insensitive (Unicode simple folding) key comparison helper.
bool keyEqualFold(std::string_view a, std::string_view b);

}  // namespace jsonread
