/*
 * Parses JSON text into boost::json trees and copies an object's members into caller variables
 * through Field setters. parseDocument requires the text to hold exactly one value, while
 * parseFirstValue stops after the first. decodeMembers walks the members in document order, finds
 * a Field by exact key and then by case folding, and calls its setter, so a later duplicate
 * overwrites an earlier one and the first failing setter ends the decode. The field overloads
 * build setters that hold a reference to the target and a view of the key, so both must outlive
 * the Field.
 */
#include "json_read.h"

#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "json_writer.h"

namespace jsonread {

boost::json::parse_options parseOptions() {
    boost::json::parse_options o;
    // allow_invalid_utf8 keeps a string with a bad byte from failing the whole parse; stringOf
    // repairs it later.
    o.max_depth = 10000;
    o.allow_invalid_utf8 = true;  // replaced by U+FFFD when the strings are read
    return o;
}

Error parseError(const boost::system::error_code& ec) {
    return Error{"JSON 解析失败: " + ec.message(), ErrorKind::InvalidInput};
}

// This form fails when anything but white space follows the value, so "1 2" is an error.
Result<boost::json::value> parseDocument(std::string_view text) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(text, ec, {}, parseOptions());
    if (ec) return std::unexpected(parseError(ec));
    return v;
}

Result<boost::json::value> parseFirstValue(std::string_view text) {
    boost::json::stream_parser p({}, parseOptions());
    boost::system::error_code ec;
    // write_some stops at the end of the first complete value, so "{} junk" yields {}. A bare
    // number such as "42" could still continue, so it is complete only after finish. Empty text
    // fails in finish.
    p.write_some(text.data(), text.size(), ec);
    if (!ec && !p.done()) p.finish(ec);
    if (ec) return std::unexpected(parseError(ec));
    return p.release();
}

// Only a string holding a byte of 0x80 or above goes through toValidUtf8; pure ASCII is copied as
// it is.
std::string stringOf(const boost::json::string& s) {
    std::string_view sv(s.data(), s.size());
    for (unsigned char c : sv) {
        if (c >= 0x80) return toValidUtf8(sv);
    }
    return std::string(sv);
}

// U8_NEXT moves i and j on by one code point each, giving a negative value for an ill-formed
// sequence. Two ill-formed sequences compare equal, but an ill-formed one never matches a valid
// one. Simple folding maps code point to code point: "Name" matches "NAME", but "ß" does not match
// "ss". If one string runs out first, its partner's index falls short and the result is false.
bool keyEqualFold(std::string_view a, std::string_view b) {
    int32_t i = 0, j = 0;
    const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
    int32_t na = static_cast<int32_t>(a.size()), nb = static_cast<int32_t>(b.size());
    while (i < na && j < nb) {
        UChar32 ca, cb;
        U8_NEXT(pa, i, na, ca);
        U8_NEXT(pb, j, nb, cb);
        if (ca == cb) continue;
        if (ca < 0 || cb < 0) return false;
        if (u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT)) return false;
    }
    return i == na && j == nb;
}

std::string wrongKindMessage(std::string_view key, std::string_view want, boost::json::kind got) {
    return "json: 无法将 " + std::string(to_string(got)) + " 解码到字段 " + std::string(key) + " (" + std::string(want) +
           ")";
}

std::string notObjectMessage(boost::json::kind got) { return "json: 需要对象，得到 " + std::string(to_string(got)); }

std::string notArrayMessage(std::string_view key) { return "json: 字段 " + std::string(key) + " 需要数组"; }

namespace {

// Null leaves every field unchanged. Every field is tried for an exact match before any field is
// tried by folding, so with fields "id" and "ID", a member "ID" goes to "ID".
Status decodeMembers(const boost::json::value& v, const Field* begin, const Field* end) {
    if (v.is_null()) return {};
    if (!v.is_object()) return fail(ErrorKind::InvalidInput, notObjectMessage(v.kind()));
    for (const auto& m : v.get_object()) {
        std::string_view k(m.key().data(), m.key().size());
        const Field* hit = nullptr;
        for (const Field* f = begin; f != end; ++f) {
            if (f->key == k) { hit = f; break; }
        }
        if (!hit) {
            for (const Field* f = begin; f != end; ++f) {
                if (keyEqualFold(f->key, k)) { hit = f; break; }
            }
        }
        // An unknown member or a null value is skipped, and its target keeps whatever it held.
        if (!hit || m.value().is_null()) continue;
        // Members decoded before the failure stay written; nothing is rolled back.
        if (auto r = hit->set(m.value()); !r) return r;
    }
    return {};
}

std::string wrongKind(std::string_view key, std::string_view want, const boost::json::value& v) {
    return wrongKindMessage(key, want, v.kind());
}

}  // namespace

Status decodeObject(const boost::json::value& v, std::initializer_list<Field> fields) {
    return decodeMembers(v, fields.begin(), fields.end());
}

Status decodeObject(const boost::json::value& v, const std::vector<Field>& fields) {
    return decodeMembers(v, fields.data(), fields.data() + fields.size());
}

Field field(std::string_view key, std::string& out) {
    return {key, [&out, key](const boost::json::value& v) -> Status {
                if (!v.is_string()) return fail(ErrorKind::InvalidInput, wrongKind(key, "string", v));
                out = stringOf(v.get_string());
                return {};
            }};
}

Field field(std::string_view key, int64_t& out) {
    return {key, [&out, key](const boost::json::value& v) -> Status {
                // Only integer literals within int64: 2.5, 1e2 and 2^63 all fail.
                if (!v.is_int64()) return fail(ErrorKind::InvalidInput, wrongKind(key, "int64", v));
                out = v.get_int64();
                return {};
            }};
}

Field field(std::string_view key, double& out) {
    return {key, [&out, key](const boost::json::value& v) -> Status {
                // All three number kinds are accepted; a uint64 above 2^53 loses precision in the
                // conversion.
                if (v.is_double()) out = v.get_double();
                else if (v.is_int64()) out = static_cast<double>(v.get_int64());
                else if (v.is_uint64()) out = static_cast<double>(v.get_uint64());
                else return fail(ErrorKind::InvalidInput, wrongKind(key, "number", v));
                return {};
            }};
}

Field field(std::string_view key, bool& out) {
    return {key, [&out, key](const boost::json::value& v) -> Status {
                if (!v.is_bool()) return fail(ErrorKind::InvalidInput, wrongKind(key, "bool", v));
                out = v.get_bool();
                return {};
            }};
}

Field field(std::string_view key, std::optional<std::vector<std::string>>& out) {
    return {key, [&out, key](const boost::json::value& v) -> Status {
                if (!v.is_array()) return fail(ErrorKind::InvalidInput, wrongKind(key, "array", v));
                std::vector<std::string> items;
                for (const auto& e : v.get_array()) {
                    // A null element becomes an empty string, so the element positions are kept.
                    if (e.is_null()) { items.emplace_back(); continue; }
                    if (!e.is_string()) return fail(ErrorKind::InvalidInput, wrongKind(key, "string", e));
                    items.push_back(stringOf(e.get_string()));
                }
                // out is replaced only after every element succeeds; on failure it keeps its old
                // value.
                out = std::move(items);
                return {};
            }};
}

}  // namespace jsonread
