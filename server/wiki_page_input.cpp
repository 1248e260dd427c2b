/*
 * Decodes a JSON page-write request into a PageInput, checking each member as it reads it, and
 * then builds the stored WikiPage from that input. decodePageInput checks UTF-8 and parses with a
 * depth limit. decodePageValue walks the object's members once, noting which required ones it saw,
 * then checks id, title, type and body in that order, so the first problem found is the one
 * reported. buildPage renders the Markdown, fills the derived fields and counts distinct linked
 * pages. kTypes is the one table that findType, pageMark and both type checks read.
 */
#include "wiki_page_input.h"

#include <cstdio>
#include <ctime>
#include <set>
#include <unordered_set>

#include <boost/json/parse.hpp>

#include "markdown_body.h"
#include "page_id.h"
#include "unicode.h"

namespace {

// The seed's labels: the kind in capitals, " · ", a Chinese label.
constexpr TypeLabel kTypes[] = {
    {"concept", "CONCEPT · 概念词条", ""},
    {"entity", "ENTITY · 实体页面", ""},
    {"compare", "COMPARE · 对比页面", "⇄"},
    {"overview", "OVERVIEW · 综述页面", "◎"},
};

std::unexpected<Error> invalid(std::string message) { return fail(ErrorKind::InvalidInput, std::move(message)); }

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// Flags C0 controls, DEL, and the C1 controls U+0080 to U+009F, whose UTF-8 form is 0xC2 followed
// by a byte below 0xA0. Example: "\xC2\x85" is refused, while "\xC2\xA0" (no-break space) passes.
bool hasControl(std::string_view s, bool allowLineEnds) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (allowLineEnds && (c == '\n' || c == '\r' || c == '\t')) continue;
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return true;
    }
    return false;
}

Result<std::string> stringMember(const boost::json::value& v, std::string_view key) {
    if (!v.is_string()) return invalid("字段 " + quoted(key) + " 应为字符串");
    return std::string(v.get_string());
}

// What one list item must be; returns the problem, or an empty string.
using ItemCheck = std::function<std::string(std::string_view)>;

// Each item is trimmed before it is checked and before the repeat test, so " x" and "x" count
// once, in the first one's place. One bad item refuses the whole list, naming its 1-based
// position. The item limit counts items before repeats are removed.
Result<std::vector<std::string>> listMember(const boost::json::value& v, std::string_view key, const ItemCheck& check) {
    if (!v.is_array()) return invalid("字段 " + quoted(key) + " 应为字符串数组");
    const auto& items = v.get_array();
    if (items.size() > kMaxListItems) return invalid("字段 " + quoted(key) + " 超过 100 项");
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string where = "字段 " + quoted(key) + " 第 " + std::to_string(i + 1) + " 项";
        if (!items[i].is_string()) return invalid(where + " 应为字符串");
        std::string_view item = trimUnicodeSpace(items[i].get_string());
        if (std::string problem = check(item); !problem.empty()) return invalid(where + "：" + problem);
        if (seen.emplace(item).second) out.emplace_back(item);
    }
    return out;
}

std::string tagProblem(std::string_view tag) {
    if (tag.empty()) return "标签不能为空";
    if (tag.size() > kMaxTagBytes) return "标签超过 128 字节";
    if (hasControl(tag, false)) return "标签含有控制字符";
    return "";
}

}  // namespace

// Unlike a tag, an empty name passes.
std::optional<std::string> clusterNameProblem(std::string_view name) {
    if (name.size() > kMaxPageTitleBytes) return "聚类名称超过 256 字节";
    if (hasControl(name, false)) return "聚类名称含有控制字符";
    return std::nullopt;
}

namespace {

// Turns pageIdProblem's nullopt into the empty string that ItemCheck takes as "no problem".
std::string relatedProblem(std::string_view id) { return pageIdProblem(id).value_or(""); }

std::string sourceProblem(std::string_view name) {
    if (name.empty()) return "文件名不能为空";
    if (name.size() > kMaxSourceNameBytes) return "文件名超过 255 字节";
    if (hasControl(name, false)) return "文件名含有控制字符";
    // A source name must be a single path component: any slash, or "." or "..", is refused.
    if (name.find('/') != std::string_view::npos || name == "." || name == "..") return "文件名不能是路径";
    return "";
}

// Zero-pads: 8 gives "08".
std::string twoDigits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

}  // namespace

const TypeLabel* findType(std::string_view type) {
    for (const auto& t : kTypes) {
        if (t.type == type) return &t;
    }
    return nullptr;
}

// The table's mark wins when it has one. Otherwise the ID's letters are tried before the title's.
// Example: an entity with ID "llm-arch" gets "L", and a compare page gets "⇄" whatever its ID.
std::string pageMark(std::string_view type, std::string_view id, std::string_view title) {
    if (const TypeLabel* t = findType(type); t != nullptr && !t->mark.empty()) return std::string(t->mark);
    for (std::string_view text : {id, title}) {
        for (char c : text) {
            if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
            if (c >= 'A' && c <= 'Z') return std::string(1, c);
        }
    }
    // No Latin letter (a Chinese title): its first character, whole.
    std::string_view text = title.empty() ? id : title;
    if (text.empty()) return "";
    // The lead byte plus the continuation bytes (10xxxxxx) after it, so a three-byte Chinese
    // character comes out whole.
    std::size_t len = 1;
    while (len < text.size() && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) ++len;
    return std::string(text.substr(0, len));
}

// tm counts years from 1900 and months from 0, hence the offsets.
Day localToday() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return Day{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

Result<PageInput> decodePageInput(std::string_view json, std::string_view routeId) {
    // Checked before parsing so that the writer learns what is wrong; the
    // parser would only call the text malformed.
    if (!validUtf8(json)) return invalid("请求体不是有效的 UTF-8");
    boost::json::parse_options options;
    options.max_depth = 8;  // a page object is three levels deep
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(json, ec, {}, options);
    // Every parse failure, including going past the depth limit, gives the same message.
    if (ec) return invalid("请求体不是有效的 JSON");
    return decodePageValue(v, routeId);
}

Result<PageInput> decodePageValue(const boost::json::value& v, std::string_view routeId) {
    if (!v.is_object()) return invalid("页面应为 JSON 对象");
    PageInput in;
    bool hasId = false;
    bool hasTitle = false;
    bool hasType = false;
    bool hasBody = false;
    for (const auto& member : v.get_object()) {
        std::string_view key = member.key();
        const boost::json::value& value = member.value();
        if (key == "id") {
            // Null leaves the has-flag false, so a null title or body is later reported as
            // missing.
            if (value.is_null()) continue;
            auto s = stringMember(value, key);
            if (!s) return std::unexpected(s.error());
            in.id = std::move(*s);
            hasId = true;
        } else if (key == "title") {
            if (value.is_null()) continue;
            auto s = stringMember(value, key);
            if (!s) return std::unexpected(s.error());
            // Only the title is trimmed; id, type and body are kept byte for byte.
            in.title = std::string(trimUnicodeSpace(*s));
            hasTitle = true;
        } else if (key == "type") {
            if (value.is_null()) continue;
            auto s = stringMember(value, key);
            if (!s) return std::unexpected(s.error());
            in.type = std::move(*s);
            hasType = true;
        } else if (key == "body") {
            if (value.is_null()) continue;
            auto s = stringMember(value, key);
            if (!s) return std::unexpected(s.error());
            in.body = std::move(*s);
            hasBody = true;
        } else if (key == "tags" || key == "related" || key == "sources") {
            if (value.is_null()) continue;
            // The item check is chosen by key; the ternary below picks the destination list the
            // same way.
            const ItemCheck& check = key == "tags" ? ItemCheck(tagProblem)
                                     : key == "related" ? ItemCheck(relatedProblem)
                                                        : ItemCheck(sourceProblem);
            auto list = listMember(value, key, check);
            if (!list) return std::unexpected(list.error());
            (key == "tags" ? in.tags : key == "related" ? in.related : in.sources) = std::move(*list);
        } else {
            // Any unknown key refuses the whole page.
            return invalid("未知字段 " + quoted(key));
        }
    }

    // With no route ID, "id" is required. With one, a differing "id" is refused, and otherwise the
    // route's ID is used whether or not "id" was given.
    if (routeId.empty()) {
        if (!hasId) return invalid("缺少字段 \"id\"");
    } else if (hasId && in.id != routeId) {
        return invalid("字段 \"id\" 与请求路径中的页面 ID 不一致");
    } else {
        in.id = std::string(routeId);
    }
    if (auto problem = pageIdProblem(in.id)) return invalid(*problem);

    if (!hasTitle) return invalid("缺少字段 \"title\"");
    if (in.title.empty()) return invalid("标题不能为空");
    if (in.title.size() > kMaxPageTitleBytes) return invalid("标题超过 256 字节");
    if (hasControl(in.title, false)) return invalid("标题含有控制字符");

    if (!hasType) return invalid("缺少字段 \"type\"");
    if (findType(in.type) == nullptr) {
        return invalid("未知的页面类型 " + quoted(in.type) + "：应为 concept、entity、compare 或 overview");
    }

    if (!hasBody) return invalid("缺少字段 \"body\"");
    // The limit applies to the Markdown as decoded from JSON, and only after the title and type
    // have passed.
    if (in.body.size() > kMaxPageBodyBytes) return invalid("正文超过 1 MiB");
    return in;
}

Result<PageWrite> buildPage(const PageInput& in, const std::function<bool(std::string_view)>& exists, Day today) {
    // Looked up again here, so a PageInput that did not come through decodePageValue still cannot
    // carry an unknown type.
    const TypeLabel* type = findType(in.type);
    if (type == nullptr) return invalid("未知的页面类型 " + quoted(in.type) + "：应为 concept、entity、compare 或 overview");
    auto body = markdownToBody(in.body);
    if (!body) return std::unexpected(body.error());

    PageWrite out;
    WikiPage& p = out.page;
    p.ID = in.id;
    p.Type = in.type;
    p.Cat = std::string(type->cat);
    p.Title = in.title;
    p.Mark = pageMark(in.type, in.id, in.title);
    p.Updated = twoDigits(today.month) + "." + twoDigits(today.day);
    p.Body = std::move(body->html);
    p.FM.Tags = in.tags;
    // Sources stores only the count; the names go to SourceFiles, and only when there are any.
    p.FM.Sources = static_cast<int64_t>(in.sources.size());
    p.FM.Related = in.related;
    if (!in.sources.empty()) p.SourceFiles = in.sources;
    p.FM.Updated = std::to_string(today.year) + "-" + twoDigits(today.month) + "-" + twoDigits(today.day);

    // Holds views into in.related and body->links, both alive until the return.
    std::unordered_set<std::string_view> linked;
    const std::vector<std::string>& bodyLinks = body->links;
    for (const std::vector<std::string>* ids : {&in.related, &bodyLinks}) {
        for (const auto& id : *ids) {
            // Self-links and repeats are skipped before the existence test, so each missing ID is
            // reported once, related ones before body ones.
            if (id == in.id || !linked.insert(id).second) continue;
            if (!exists(id)) out.dangling.push_back(id);
        }
    }
    // Example: on page "p", related ["a","b"] and body links ["b","p","c"] give 3 links.
    p.Links = static_cast<int64_t>(linked.size());
    return out;
}
