/*
 * Builds the two prompts offered to a client: promptList describes them, and getPrompt turns a
 * request into one user message whose text is assembled here. compile_pending reads the store's
 * file list at call time, so its text names the sources pending at that moment. review_wiki is
 * fixed text apart from an optional focus line. Both texts end with the shared rules in
 * kPageRules.
 */
#include "mcp/prompts.h"

#include "mcp/tools.h"
#include "store.h"

namespace mcp {

namespace json = boost::json;

namespace {

// Appended to the end of both prompt texts, so the page rules are written once and read the same
// in either prompt.
constexpr std::string_view kPageRules =
    "好页面的规则：\n"
    "1. 一页一个主题；主题太大就拆成几页，互相链接。\n"
    "2. 第一段是导语：一两句话说清这个主题是什么、为什么重要。\n"
    "3. 用 [[页面ID]] 或 [[页面ID|显示文字]] 链接相关页面，并把它们列入 related；先用 search_wiki 和 list_pages "
    "找已有页面，避免重复。\n"
    "4. sources 列出页面所依据的源文件名；内容只写源文件支持的事实，不要编造。\n"
    "5. type 选 concept（概念）、entity（实体）、compare（对比）或 overview（综述）；标题简洁，tags 三到五个。\n"
    "6. 正文用 Markdown：## 小标题、列表、表格；页面 ID 简短稳定，不含 \"/\"。\n";

std::string compileText(Context& ctx) {
    std::string pending;
    // A failed listing (an empty optional) is treated like a store with nothing pending, not as an
    // error.
    if (OptList<RawFile> files = ctx.store->ListFiles()) {
        for (const RawFile& f : *files) {
            // Any status other than "cached" counts as pending; a file a.pdf with status new
            // yields the line "- a.pdf（new）".
            if (f.Status != "cached") pending += "- " + f.Name + "（" + f.Status + "）\n";
        }
    }
    // Keeps the pending section from being blank, both when no file needs compiling and when the
    // listing failed.
    if (pending.empty()) pending = "（当前没有待编译的源文件）\n";
    return "请把待编译的源文件整理进 Lorewell Wiki。\n\n待编译的源文件：\n" + pending +
           "\n步骤：\n"
           "1. 用 list_sources 确认待编译的文件（status 为 new 或 changed）。\n"
           "2. 对每个文件用 read_source 分页读完（跟随 next_offset 直到为 null），记下返回的 digest。\n"
           "3. 用 search_wiki / read_page 查看已有页面，决定新建哪些页面、更新哪些页面。\n"
           "4. 用 write_pages 一次写入相关的几个页面（新页面与更新的页面放在同一批）。\n"
           "5. 写完一个文件的页面后，用 mark_compiled 和第 2 步的 digest 把它标记为已编译；"
           "若报告文件已更改，重新读取后再编译。\n\n" +
           std::string(kPageRules);
}

std::string reviewText(std::string_view focus) {
    std::string text =
        "请审阅 Lorewell Wiki 的质量并修正问题。\n\n"
        "步骤：\n"
        "1. 调用 wiki_health，查看孤立页面、悬空链接、没有来源的页面、没有页面提及的源文件和内聚度低的聚类。\n"
        "2. 对悬空链接：创建缺少的页面，或把链接改到已有页面。\n"
        "3. 对孤立页面：在相关页面中加入指向它的 [[链接]]，或合并进更合适的页面。\n"
        "4. 页面 ID 不合适时用 rename_page，它会同时改写所有指向旧 ID 的链接。\n"
        "5. 修改用 write_pages 成批提交，改完再运行一次 wiki_health 确认。\n\n";
    // An empty focus adds nothing, so the text then matches a call with no arguments.
    if (!focus.empty()) text += "本次重点：" + std::string(focus) + "\n\n";
    return text + std::string(kPageRules);
}

// Wraps prompt text in the single user-role message that prompts/get returns, with one text
// content block.
json::object userMessage(std::string text) {
    return json::object{{"role", "user"}, {"content", json::object{{"type", "text"}, {"text", std::move(text)}}}};
}

}  // namespace

json::value promptList() {
    return json::object{
        {"prompts",
         json::array{
             json::object{{"name", "compile_pending"},
                          {"title", "编译待处理的源文件 / Compile pending sources"},
                          {"description", "把新增或更改的源文件整理成 Wiki 页面，并标记为已编译。"
                                          " Turns new and changed sources into wiki pages and marks them compiled."}},
             json::object{{"name", "review_wiki"},
                          {"title", "审阅 Wiki / Review the wiki"},
                          {"description", "检查并修正孤立页面、悬空链接和缺少来源的页面。"
                                          " Finds and fixes orphan pages, dangling links and unsourced pages."},
                          {"arguments", json::array{json::object{{"name", "focus"},
                                                                 {"description", "审阅重点（可选） / what to look at first"},
                                                                 {"required", false}}}}}}}};
}

// Requires an object with a string name. arguments.focus is read only when arguments is an object
// and focus is a string; otherwise it is silently treated as absent, and compile_pending ignores
// it. An unknown name is a parameter error that quotes the name.
std::expected<json::value, RpcError> getPrompt(Context& ctx, const json::value& params) {
    const json::object* p = params.if_object();
    if (!p) return std::unexpected(badParam("\"name\" is required"));
    auto name = stringArg(*p, "name");
    if (!name) return std::unexpected(name.error());
    std::string focus;
    if (const json::value* a = p->if_contains("arguments"); a && a->is_object()) {
        if (const json::value* f = a->get_object().if_contains("focus"); f && f->is_string()) focus = f->get_string();
    }
    std::string text;
    std::string description;
    if (*name == "compile_pending") {
        text = compileText(ctx);
        description = "编译待处理的源文件";
    } else if (*name == "review_wiki") {
        text = reviewText(focus);
        description = "审阅 Wiki";
    } else {
        return std::unexpected(badParam("unknown prompt \"" + *name + "\""));
    }
    return json::value(json::object{{"description", description}, {"messages", json::array{userMessage(text)}}});
}

}  // namespace mcp
