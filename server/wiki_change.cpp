/*
 * Decodes a batch change request body into a WikiChange, refusing bad input with InvalidInput
 * messages that say which member or entry is at fault. decodeWikiBatch checks the UTF-8, parses
 * with a depth limit and accepts only the members write, delete and clusters. Writes are decoded
 * by decodePageValue, deletions are checked as page IDs, and the clusters object goes to
 * decodeClusterNames. Only after every member is read does it check the overall item count, refuse
 * an empty batch and make sure no page ID is both written and deleted or listed twice.
 */
#include "wiki_change.h"

#include <set>

#include <boost/json/parse.hpp>

#include "page_id.h"
#include "unicode.h"

namespace {

// Gives every refusal in this file the same kind, so callers can tell bad input from other
// failures.
std::unexpected<Error> invalid(std::string message) { return fail(ErrorKind::InvalidInput, std::move(message)); }

// {"page id":"name"…}: each ID a page ID, each name trimmed, at most 256
// bytes, no control characters; empty is allowed (back to the own name).
Result<std::vector<std::pair<std::string, std::string>>> decodeClusterNames(const boost::json::value& v) {
    if (!v.is_object()) return invalid("字段 \"clusters\" 应为对象");
    // Checked before the loop, so an oversized object is refused without decoding any of its
    // names.
    if (v.get_object().size() > kMaxBatchItems) return invalid("批量修改超过 1000 项");
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& member : v.get_object()) {
        std::string id(member.key());
        std::string where = "字段 \"clusters\" 的 \"" + id + "\"：";
        if (auto problem = pageIdProblem(id)) return invalid(where + *problem);
        if (!member.value().is_string()) return invalid(where + "应为字符串");
        // Trimming comes before the checks, so a name made only of spaces becomes empty, which
        // resets the cluster name.
        std::string name(trimUnicodeSpace(member.value().get_string()));
        if (auto problem = clusterNameProblem(name)) return invalid(where + *problem);
        std::erase_if(out, [&](const auto& n) { return n.first == id; });  // a member given twice: the last counts
        out.emplace_back(std::move(id), std::move(name));
    }
    return out;
}

}  // namespace

Result<WikiChange> decodeWikiBatch(std::string_view json) {
    if (!validUtf8(json)) return invalid("请求体不是有效的 UTF-8");
    boost::json::parse_options options;
    options.max_depth = 9;  // a page object, one level further down than alone
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(json, ec, {}, options);
    if (ec) return invalid("请求体不是有效的 JSON");
    if (!v.is_object()) return invalid("批量修改应为 JSON 对象");

    WikiChange change;
    change.batch = true;
    std::set<std::string, std::less<>> seen;
    auto once = [&seen](std::string_view id) -> Status {
        if (!seen.emplace(id).second) return invalid("页面 ID \"" + std::string(id) + "\" 在批量修改中出现多次");
        return {};
    };
    for (const auto& member : v.get_object()) {
        std::string_view key = member.key();
        const boost::json::value& value = member.value();
        if (key != "write" && key != "delete" && key != "clusters") return invalid("未知字段 \"" + std::string(key) + "\"");
        // A null member changes nothing: {"write":[p],"write":null} still keeps p.
        if (value.is_null()) continue;
        if (key == "clusters") {
            auto names = decodeClusterNames(value);
            if (!names) return std::unexpected(names.error());
            change.clusterNames = std::move(*names);
            continue;
        }
        if (!value.is_array()) return invalid("字段 \"" + std::string(key) + "\" 应为数组");
        if (value.get_array().size() > kMaxBatchItems) return invalid("批量修改超过 1000 项");
        if (key == "write") change.write.clear(); else change.remove.clear();  // the last member counts
        const auto& items = value.get_array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The position is counted from one, so the third item is reported as item 3.
            std::string where = "字段 \"" + std::string(key) + "\" 第 " + std::to_string(i + 1) + " 项：";
            if (key == "write") {
                auto page = decodePageValue(items[i], "");
                if (!page) return invalid(where + page.error().message);
                change.write.push_back(std::move(*page));
            } else {
                if (!items[i].is_string()) return invalid(where + "应为字符串");
                std::string id(items[i].get_string());
                if (auto problem = pageIdProblem(id)) return invalid(where + *problem);
                change.remove.push_back(std::move(id));
            }
        }
    }
    // Each member was capped on its own, so this also catches combinations: 600 writes plus 500
    // deletions make 1100 and are refused.
    if (change.write.size() + change.remove.size() + change.clusterNames.size() > kMaxBatchItems) {
        return invalid("批量修改超过 1000 项");
    }
    // This also refuses a body whose members are all null or empty arrays.
    if (change.write.empty() && change.remove.empty() && change.clusterNames.empty()) {
        return invalid("批量修改为空：应至少有一项 write 或 delete");
    }
    // Duplicates are checked only after all members are read, so a member replaced by a later one
    // with the same key does not count. Cluster IDs are not part of this check.
    for (const auto& p : change.write) {
        if (auto r = once(p.id); !r) return std::unexpected(r.error());
    }
    for (const auto& id : change.remove) {
        if (auto r = once(id); !r) return std::unexpected(r.error());
    }
    return change;
}
