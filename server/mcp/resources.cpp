/*
 * Exposes stored sources and wiki pages as MCP resources under two URI prefixes. allResources
 * builds the full listing on every call, sources first and then pages. listResources slices that
 * listing into pages of kResourcePage entries, using a numeric offset as the cursor. readResource
 * and knownUri both strip a prefix and percent-decode the rest with unescapeSegment, the inverse
 * of the escapeSegment used when URIs are built. They then look the name up in the source reader,
 * the store or the wiki.
 */
#include "mcp/resources.h"

#include <boost/json/serialize.hpp>

#include "formats.h"
#include "mcp/page_markdown.h"
#include "mcp/source_reader.h"
#include "mcp/tools.h"
#include "store.h"
#include "wiki.h"

namespace mcp {

namespace json = boost::json;

namespace {

constexpr std::string_view kSourcePrefix = "lorewell://source/";
constexpr std::string_view kPagePrefix = "lorewell://page/";

// Percent-encodes every byte outside A-Z, a-z, 0-9 and -_.~, so "a/b c" becomes "a%2Fb%20c". Bytes
// of 0x80 and above pass through unchanged, which keeps UTF-8 names readable.
std::string escapeSegment(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c >= 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Decodes %XX pairs with hex digits of either case. A '%' without two following characters, as in
// "%4", or with a non-hex digit makes the whole segment invalid, and callers report that as not
// found.
std::optional<std::string> unescapeSegment(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1; };
        int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Office documents are listed as Markdown because the reader converts them, and every other source
// as plain text. readResource reports the type the reader actually produced.
std::string mimeOf(std::string_view name) { return IsOfficeFile(name) ? "text/markdown" : "text/plain"; }

// Every resource in listing order: sources (store order), then pages (list order).
struct Entry {
    std::string uri, name, title, mime;
    // Always -1 as filled here, and listResources does not send it.
    int64_t size = -1;
};

std::vector<Entry> allResources(Context& ctx) {
    std::vector<Entry> out;
    if (OptList<RawFile> files = ctx.store->ListFiles()) {
        for (const RawFile& f : *files) out.push_back({sourceUri(f.Name), f.Name, f.Name, mimeOf(f.Name), -1});
    }
    // Pages follow all sources, in the order this search returns them.
    if (OptList<WikiPage> pages = ctx.wiki->SearchPages("", "all")) {
        for (const WikiPage& p : *pages) out.push_back({pageUri(p.ID), p.ID, p.Title, "text/markdown", -1});
    }
    return out;
}

}  // namespace

std::string sourceUri(std::string_view name) { return std::string(kSourcePrefix) + escapeSegment(name); }
std::string pageUri(std::string_view id) { return std::string(kPagePrefix) + escapeSegment(id); }

std::expected<json::value, RpcError> listResources(Context& ctx, const json::value& params) {
    size_t from = 0;
    if (const json::object* p = params.if_object()) {
        // A null cursor counts as absent. Otherwise the cursor must be a string holding only a
        // decimal offset: "100" is accepted, while "100x" or "abc" gives unknown cursor.
        if (const json::value* c = p->if_contains("cursor"); c && !c->is_null()) {
            if (!c->is_string()) return std::unexpected(badParam("cursor must be a string"));
            try {
                size_t used = 0;
                from = std::stoul(std::string(c->get_string()), &used);
                if (used != c->get_string().size()) throw std::invalid_argument("cursor");
            } catch (const std::exception&) {
                return std::unexpected(badParam("unknown cursor"));
            }
        }
    }
    std::vector<Entry> all = allResources(ctx);
    json::array list;
    // The listing is rebuilt on every call, so writes between calls can shift which entry a given
    // offset reaches. An offset past the end returns an empty list.
    for (size_t i = from; i < all.size() && list.size() < kResourcePage; ++i) {
        list.push_back(json::object{
            {"uri", all[i].uri}, {"name", all[i].name}, {"title", all[i].title}, {"mimeType", all[i].mime}});
    }
    json::object out;
    out["resources"] = std::move(list);
    // With 250 resources, no cursor returns entries 0–99 and nextCursor "100". Cursor "200"
    // returns entries 200–249 and, since 300 is not below 250, no nextCursor.
    if (from + kResourcePage < all.size()) out["nextCursor"] = std::to_string(from + kResourcePage);
    return json::value(std::move(out));
}

json::value resourceTemplates() {
    return json::object{
        {"resourceTemplates",
         json::array{json::object{{"uriTemplate", "lorewell://source/{name}"},
                                  {"name", "source"},
                                  {"title", "源文件 / Source"},
                                  {"description", "A stored source as Markdown (Office documents converted)"},
                                  {"mimeType", "text/markdown"}},
                     json::object{{"uriTemplate", "lorewell://page/{id}"},
                                  {"name", "page"},
                                  {"title", "Wiki 页面 / Page"},
                                  {"description", "A wiki page as Markdown with its metadata"},
                                  {"mimeType", "text/markdown"}}}}};
}

std::expected<json::value, RpcError> readResource(Context& ctx, const json::value& params, CallControl& control) {
    const json::object* p = params.if_object();
    if (!p) return std::unexpected(badParam("\"uri\" is required"));
    auto uri = stringArg(*p, "uri");
    if (!uri) return std::unexpected(uri.error());
    auto notFound = [&] { return std::unexpected(RpcError{kResourceNotFound, "Resource not found: " + *uri}); };
    std::string_view u = *uri;
    std::string text, mime = "text/markdown";
    if (u.starts_with(kSourcePrefix)) {
        auto name = unescapeSegment(u.substr(kSourcePrefix.size()));
        if (!name) return notFound();
        auto src = ctx.sources->read(*name, control);
        if (!src) {
            // Only a NotFound from the reader maps to resource-not-found; any other failure
            // becomes an internal error carrying the reader's message.
            if (src.error().kind == ErrorKind::NotFound) return notFound();
            return std::unexpected(RpcError{kInternalError, src.error().message});
        }
        text = (*src)->text;
        // The MIME type follows what the reader returned: plain text only when its view is
        // "plain".
        mime = (*src)->view == "plain" ? "text/plain" : "text/markdown";
    } else if (u.starts_with(kPagePrefix)) {
        auto id = unescapeSegment(u.substr(kPagePrefix.size()));
        if (!id) return notFound();
        auto [page, found] = ctx.wiki->GetPage(*id);
        if (!found) return notFound();
        // Pages are rendered through the same record the page tools use, then flattened to text.
        text = pageText(pageRecord(page, *id));
    } else {
        return notFound();
    }
    return json::value(json::object{
        {"contents", json::array{json::object{{"uri", *uri}, {"mimeType", mime}, {"text", std::move(text)}}}}});
}

bool knownUri(Context& ctx, std::string_view uri) {
    if (uri.starts_with(kSourcePrefix)) {
        auto name = unescapeSegment(uri.substr(kSourcePrefix.size()));
        // Unlike readResource, a source must also pass isPlainName and exist in the store. A
        // malformed escape makes the URI unknown.
        return name && isPlainName(*name) && ctx.store->FileExists(*name);
    }
    if (uri.starts_with(kPagePrefix)) {
        auto id = unescapeSegment(uri.substr(kPagePrefix.size()));
        return id && ctx.wiki->GetPage(*id).second;
    }
    return false;
}

}  // namespace mcp
