// The source tools: what is stored, a source as text, and marking one compiled.
#include <sys/stat.h>

#include "formats.h"
#include "mcp/source_reader.h"
#include "mcp/tools.h"
#include "store.h"

namespace mcp {

namespace json = boost::json;

namespace {

// Page sizes for read_source, in characters. The first is used when max_chars is absent. The
// second is the cap countArg clamps larger requests to, so a max_chars of 500000 reads 200000.
constexpr int64_t kDefaultPage = 20000;
constexpr int64_t kMaxPage = 200000;

// Maps the store's status to the word the tools show. "cached" becomes "compiled", and any other
// word passes through unchanged.
std::string_view statusWord(std::string_view status) {
    if (status == "cached") return "compiled";
    return status;  // "new" or "changed"
}

// Size in bytes as the file system reports it now. It is 0 when stat fails, so one unreadable file
// does not fail the whole listing.
int64_t byteSize(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// Builds one record per file the store lists. When ListFiles yields nothing, the result is total
// 0, pending 0 and an empty sources array. The byte size comes from stat, while size_text is the
// store's own text.
std::expected<ToolResult, RpcError> listSources(Context& ctx, const json::object&, CallControl&) {
    json::array out;
    int64_t pending = 0;
    if (OptList<RawFile> files = ctx.store->ListFiles()) {
        for (const RawFile& f : *files) {
            // Pending counts each file the store does not hold as cached, which are the ones still
            // to be compiled.
            if (f.Status != "cached") ++pending;
            out.push_back(json::object{{"name", f.Name},
                                       {"format", detectFormat(f.Name)},
                                       {"size", byteSize(f.Path)},
                                       {"size_text", f.Size},
                                       {"digest", f.FullHash},
                                       {"status", statusWord(f.Status)},
                                       {"date", f.Date},
                                       {"uri", "lorewell://source/" + f.Name}});
        }
    }
    json::object result{{"total", static_cast<int64_t>(out.size())}, {"pending", pending}};
    result["sources"] = std::move(out);
    return toolOk(std::move(result));
}

// Argument failures return invalid-params protocol errors. Read failures after that return error
// results the agent reads.
std::expected<ToolResult, RpcError> readSource(Context& ctx, const json::object& args, CallControl& control) {
    auto name = stringArg(args, "name");
    if (!name) return std::unexpected(name.error());
    auto offset = countArg(args, "offset", 0, INT64_MAX);
    if (!offset) return std::unexpected(offset.error());
    auto maxChars = countArg(args, "max_chars", kDefaultPage, kMaxPage);
    if (!maxChars) return std::unexpected(maxChars.error());
    // countArg accepts 0, but a zero page would make next_offset equal offset and never advance,
    // so zero is refused here.
    if (*maxChars == 0) return std::unexpected(badParam("\"max_chars\" must be at least 1"));
    auto src = ctx.sources->read(*name, control);
    if (!src) {
        if (src.error().kind == ErrorKind::NotFound) return toolError("源文件不存在: " + *name, "no such source: " + *name);
        return toolError("无法读取源文件: " + src.error().message, "cannot read the source");
    }
    const SourceText& s = **src;
    int64_t total = s.chars;
    // Compares against total - maxChars instead of adding, so an offset near INT64_MAX cannot
    // overflow. With total 50000 and max_chars 20000, offset 0 gives end 20000. Offset 40000
    // exceeds 30000, so end is 50000 and this is the last page.
    int64_t end = *offset > total - *maxChars ? total : *offset + *maxChars;
    // The page is cut between the byte positions that byteAt gives for the start and end character
    // counts.
    size_t from = s.byteAt(*offset);
    size_t to = s.byteAt(end);
    // The echoed offset is clamped to total, so a request past the end reports total.
    json::object result{{"name", s.name},     {"format", s.format},          {"view", s.view},
                        {"digest", s.digest}, {"offset", std::min(*offset, total)}, {"total_chars", total}};
    // next_offset is null exactly when this page reaches total; otherwise it is where the next
    // call starts.
    result["next_offset"] = end < total ? json::value(end) : json::value(nullptr);
    result["text"] = std::string_view(s.text).substr(from, to - from);
    ToolResult r;
    // The text content is the page itself, not the serialized record toolOk would put there.
    // structuredContent carries the same slice together with its metadata.
    r.text = std::string(s.text.substr(from, to - from));
    r.structured = std::move(result);
    return r;
}

std::expected<ToolResult, RpcError> markCompiled(Context& ctx, const json::object& args, CallControl&) {
    auto name = stringArg(args, "name");
    if (!name) return std::unexpected(name.error());
    auto digest = stringArg(args, "digest");
    if (!digest) return std::unexpected(digest.error());
    // A name that either check rejects is answered as a missing source, as an error result, before
    // the store is consulted.
    if (!Store::CheckName(*name) || !isPlainName(*name))
        return toolError("源文件不存在: " + *name, "no such source: " + *name);
    auto done = ctx.store->MarkCompiled(*name, *digest);
    // NotFound means no such source. Any other store failure is reported as a source changed since
    // it was read, which stays pending.
    if (!done) {
        if (done.error().kind == ErrorKind::NotFound) return toolError("源文件不存在: " + *name, "no such source: " + *name);
        return toolError("源文件自读取后已更改，仍待编译: " + *name,
                         "the source changed since it was read and stays pending; read it again: " + *name);
    }
    return toolOk(json::object{{"name", done->Name}, {"digest", done->FullHash}, {"status", "compiled"}});
}

// JSON Schema of one list_sources entry, spliced into the list's output schema. In it, size_text,
// date and uri are listed but optional.
constexpr std::string_view kSourceItem = R"({"type":"object","properties":{
  "name":{"type":"string"},"format":{"type":"string"},"size":{"type":"integer"},"size_text":{"type":"string"},
  "digest":{"type":"string","description":"SHA-256, 64 hex digits"},
  "status":{"type":"string","enum":["new","changed","compiled"]},"date":{"type":"string"},"uri":{"type":"string"}},
  "required":["name","format","size","digest","status"]})";

}  // namespace

std::vector<Tool> sourceTools() {
    // listOut is static because Tool holds string_views, so the schema text must outlive the
    // vector that toolTable copies rows from.
    static const std::string listOut = std::string(R"({"type":"object","properties":{
      "total":{"type":"integer"},"pending":{"type":"integer"},
      "sources":{"type":"array","items":)") + std::string(kSourceItem) + R"(}},"required":["total","pending","sources"]})";
    // list_sources and read_source are marked read-only and mark_compiled is not; none is marked
    // destructive. The read_source limits restate kDefaultPage and kMaxPage, so they must change
    // together.
    return {
        {"list_sources", "List sources",
         "列出已上传的源文件：名称、格式、大小、SHA-256 摘要和状态（new 新增 / changed 已更改 / compiled 已编译）。"
         " Lists the stored source files with format, size, SHA-256 digest and status (new, changed, compiled).",
         R"({"type":"object","properties":{},"additionalProperties":false})", listOut, true, false, listSources},
        {"read_source", "Read a source",
         "以 Markdown 读取一个源文件（Office 文档经文档工具转换），分页：offset 与 max_chars 以字符计，"
         "返回 next_offset（读完为 null）和所读字节的 digest，编译后把 digest 交给 mark_compiled。"
         " Reads a stored source as Markdown, one page at a time (offset and max_chars count characters); "
         "returns next_offset (null at the end) and the digest of the bytes read, to pass to mark_compiled.",
         R"({"type":"object","properties":{
           "name":{"type":"string","description":"source file name, as list_sources gives it"},
           "offset":{"type":"integer","minimum":0,"default":0},
           "max_chars":{"type":"integer","minimum":1,"maximum":200000,"default":20000}},
           "required":["name"]})",
         R"({"type":"object","properties":{
           "name":{"type":"string"},"format":{"type":"string"},"view":{"type":"string"},
           "digest":{"type":"string"},"offset":{"type":"integer"},"total_chars":{"type":"integer"},
           "next_offset":{"type":["integer","null"]},"text":{"type":"string"}},
           "required":["name","digest","offset","total_chars","next_offset","text"]})",
         true, false, readSource},
        {"mark_compiled", "Mark a source compiled",
         "把源文件标记为已编译：仅当给出的 digest 仍是文件当前的摘要时记录（记入操作日志），否则报错且文件仍待编译。"
         " Records a source as compiled, only if the digest given (from read_source) is still the file's; "
         "otherwise an error, and the source stays pending.",
         R"({"type":"object","properties":{
           "name":{"type":"string"},"digest":{"type":"string","description":"the digest read_source returned"}},
           "required":["name","digest"]})",
         R"({"type":"object","properties":{
           "name":{"type":"string"},"digest":{"type":"string"},"status":{"type":"string","enum":["compiled"]}},
           "required":["name","digest","status"]})",
         false, false, markCompiled},
    };
}

}  // namespace mcp
