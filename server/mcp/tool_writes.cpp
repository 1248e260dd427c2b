// The writing tools: pages written, deleted and renamed, each one durable
// change of the wiki, logged like the edit endpoints log theirs.
#include <boost/json/serialize.hpp>

#include "mcp/page_markdown.h"
#include "mcp/tools.h"
#include "page_id.h"
#include "store.h"
#include "wiki.h"
#include "wiki_change.h"
#include "wiki_page_input.h"

namespace mcp {

namespace json = boost::json;

namespace {

// Turns the wiki's outcome into the shape kOutcome declares. Each written page gets its ID,
// whether it was new and its dangling link targets, followed by the deleted IDs.
json::object outcomeRecord(const ChangeOutcome& done) {
    json::array written;
    for (const auto& w : done.written) {
        json::array dangling;
        for (const auto& d : w.dangling) dangling.push_back(json::string(d));
        written.push_back(json::object{{"id", w.id}, {"created", w.created}, {"dangling", std::move(dangling)}});
    }
    json::array deleted;
    for (const auto& d : done.deleted) deleted.push_back(json::string(d));
    json::object o;
    o["written"] = std::move(written);
    o["deleted"] = std::move(deleted);
    return o;
}

// Applies the change and logs it; the refusal as an error result.
std::expected<ChangeOutcome, ToolResult> apply(Context& ctx, const WikiChange& change) {
    // A NotFound refusal is reported as "no such page" and any other refusal as a refused change.
    // Both pair the wiki's own message with the English half.
    auto done = ctx.wiki->Apply(change);
    if (!done) {
        if (done.error().kind == ErrorKind::NotFound)
            return std::unexpected(toolError(done.error().message, "no such page"));
        return std::unexpected(toolError(done.error().message, "the wiki refused the change"));
    }
    // Only a change the wiki accepted is logged. It goes under "wiki", with the action and detail
    // that describeChange derives from the outcome.
    auto [act, det] = describeChange(*done);
    ctx.store->RecordLog("wiki", std::move(act), std::move(det));
    return *done;
}

std::expected<ToolResult, RpcError> writePage(Context& ctx, const json::object& args, CallControl&) {
    // The whole argument object is decoded as one page. A page the decoder refuses becomes an
    // error result, not invalid params.
    auto page = decodePageValue(json::value(args), "");
    if (!page) return toolError(page.error().message, "the page was refused");
    WikiChange change;
    change.write.push_back(std::move(*page));
    auto done = apply(ctx, change);
    if (!done) return done.error();
    return toolOk(outcomeRecord(*done));
}

// Every page write and deletion in the arguments goes through a single Apply, so one refusal
// reports the whole batch as refused.
std::expected<ToolResult, RpcError> writePages(Context& ctx, const json::object& args, CallControl&) {
    // decodeWikiBatch takes JSON text, so the already parsed arguments are serialized back into
    // text for it.
    auto change = decodeWikiBatch(json::serialize(args));
    if (!change) return toolError(change.error().message, "the batch was refused");
    auto done = apply(ctx, *change);
    if (!done) return done.error();
    return toolOk(outcomeRecord(*done));
}

// The change holds just the removal of id, and whatever the wiki reports back is returned through
// outcomeRecord.
std::expected<ToolResult, RpcError> deletePage(Context& ctx, const json::object& args, CallControl&) {
    auto id = stringArg(args, "id");
    if (!id) return std::unexpected(id.error());
    WikiChange change;
    change.remove.push_back(*id);
    auto done = apply(ctx, change);
    if (!done) return done.error();
    return toolOk(outcomeRecord(*done));
}

// Checks run in order: the new ID must be a valid page ID, the old page must exist, the IDs must
// differ, and the new ID must be free. Each failure is an error result. So renaming a missing page
// to its own ID reports it missing, not the same-ID error.
std::expected<ToolResult, RpcError> renamePage(Context& ctx, const json::object& args, CallControl&) {
    auto from = stringArg(args, "from");
    if (!from) return std::unexpected(from.error());
    auto to = stringArg(args, "to");
    if (!to) return std::unexpected(to.error());
    if (auto problem = pageIdProblem(*to)) return toolError(*problem, "the new ID cannot name a page");
    auto [page, found] = ctx.wiki->GetPage(*from);
    if (!found) return toolError("页面不存在: " + *from, "no such page: " + *from);
    if (*from == *to) return toolError("新旧 ID 相同", "the new ID is the old one");
    if (ctx.wiki->GetPage(*to).second) return toolError("页面已存在: " + *to, "a page already has the new ID: " + *to);

    // The page itself under its new ID, then every page that named it, in one change.
    WikiChange change;
    // The copy read from the wiki is rewritten under the new ID, with its mark recomputed from
    // type, new ID and title.
    page.ID = *to;
    page.Mark = pageMark(page.Type, *to, page.Title);
    // Rewrites links to the old ID inside the page itself. The result is ignored because the page
    // is written whether or not anything changed.
    relinkPage(page, *to, *from, *to);
    change.records.emplace_back(*to, std::move(page));
    json::array relinked;
    for (const Backlink& b : ctx.wiki->Backlinks(*from)) {
        auto [linking, ok] = ctx.wiki->GetPage(b.id);
        // A linking page that can no longer be fetched, or for which relinkPage returns false, is
        // left out of both the change and the relinked list.
        if (!ok || !relinkPage(linking, b.id, *from, *to)) continue;
        relinked.push_back(json::string(b.id));
        change.records.emplace_back(b.id, std::move(linking));
    }
    // The old page's removal travels in the same change as every write, handed to one Apply call.
    change.remove.push_back(*from);
    auto done = apply(ctx, change);
    if (!done) return done.error();
    json::object out{{"from", *from}, {"to", *to}};
    out["relinked"] = std::move(relinked);
    return toolOk(std::move(out));
}

// Output schema shared by write_page, write_pages and delete_page, matching what outcomeRecord
// builds.
constexpr std::string_view kOutcome = R"({"type":"object","properties":{
  "written":{"type":"array","items":{"type":"object","properties":{"id":{"type":"string"},
    "created":{"type":"boolean"},"dangling":{"type":"array","items":{"type":"string"}}},
    "required":["id","created","dangling"]}},
  "deleted":{"type":"array","items":{"type":"string"}}},"required":["written","deleted"]})";

// The members of a page object (docs/wiki-writing.md), shared by both writing tools' schemas.
constexpr std::string_view kPageProperties =
    R"("id":{"type":"string","description":"page ID: 1-128 bytes, no '/', no surrounding space"},)"
    R"("title":{"type":"string"},)"
    R"("type":{"type":"string","enum":["concept","entity","compare","overview"]},)"
    R"("tags":{"type":"array","items":{"type":"string"}},)"
    R"("related":{"type":"array","items":{"type":"string"},"description":"IDs of related pages"},)"
    R"("sources":{"type":"array","items":{"type":"string"},"description":"source file names"},)"
    R"("body":{"type":"string","description":"Markdown; the first block is a paragraph (the lead); [[id]] or [[id|label]] link pages"})";

}  // namespace

std::vector<Tool> writeTools() {
    // The input schemas are static strings because Tool keeps only string_views into them.
    // write_page forbids extra members, but a write_pages item does not.
    static const std::string writePageIn = R"({"type":"object","properties":{)" + std::string(kPageProperties) +
                                           R"(},"required":["id","title","type","body"],"additionalProperties":false})";
    // write_pages takes up to 1000 pages under "write" and IDs under "delete"; the schema requires
    // neither.
    static const std::string writePagesIn =
        R"({"type":"object","properties":{"write":{"type":"array","maxItems":1000,"items":{"type":"object",)"
        R"("properties":{)" + std::string(kPageProperties) + R"(},"required":["id","title","type","body"]}},)"
        R"("delete":{"type":"array","items":{"type":"string"}}}})";
    // None of these tools is read-only, and all but write_page are marked destructive.
    return {
        {"write_page", "Write a page",
         "写入（新建或替换）一个 Wiki 页面：正文为 Markdown，首段为导语，用 [[id]] 链接其他页面，sources 列出来源文件。"
         "返回指向不存在页面的 dangling 链接。"
         " Creates or replaces one page; the body is Markdown whose first block is a lead paragraph, [[id]] links "
         "pages, sources names the source files. Links to missing pages are reported as dangling.",
         writePageIn, kOutcome, false, false, writePage},
        {"write_pages", "Write pages",
         "一次写入和删除多个页面，作为一个持久的修改：全部生效或全部不生效。"
         " Writes and deletes several pages as one durable change: all of it or none.",
         writePagesIn, kOutcome, false, true, writePages},
        {"delete_page", "Delete a page", "删除一个 Wiki 页面。 Deletes one wiki page.",
         R"({"type":"object","properties":{"id":{"type":"string"}},"required":["id"]})", kOutcome, false, true,
         deletePage},
        {"rename_page", "Rename a page",
         "重命名页面：一次修改中写入新页面、删除旧页面，并把所有链接到旧 ID 的页面（related 与正文链接）改为链接新 ID。"
         " Renames a page in one change: the page under its new ID, the old one gone, and every page that linked "
         "to the old ID (related list and body links) rewritten to link to the new one.",
         R"({"type":"object","properties":{"from":{"type":"string"},"to":{"type":"string"}},
            "required":["from","to"]})",
         R"({"type":"object","properties":{"from":{"type":"string"},"to":{"type":"string"},
            "relinked":{"type":"array","items":{"type":"string"}}},"required":["from","to","relinked"]})",
         false, true, renamePage},
    };
}

}  // namespace mcp
