#include "handlers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "file_server.h"
#include "json_writer.h"
#include "multipart.h"
#include "parser.h"
#include "router.h"
#include "store.h"
#include "types.h"

namespace {

constexpr std::string_view kJson = "application/json";

void setJson(Response& w) { w.header().set(boost::beast::http::field::content_type, kJson); }

// Answers with {"success":true,"data":<data>} and a line feed.
template <class T>
void writeSuccess(Response& w, const T& data) {
    JsonWriter jw;
    jw.beginObject();
    jw.key("success");
    jw.boolean(true);
    jw.key("data");
    writeJson(jw, data);
    jw.endObject();
    std::string out = jw.take();
    out += '\n';
    w.write(out);
}

}  // namespace

void Handlers::writeError(Response& w, unsigned status, std::string_view message) const {
    w.writeHeader(status);
    JsonWriter jw;
    jw.beginObject();
    jw.key("success");
    jw.boolean(false);
    if (!message.empty()) {
        jw.key("error");
        jw.string(message);
    }
    jw.endObject();
    std::string out = jw.take();
    out += '\n';
    w.write(out);
}

void Handlers::RegisterRoutes(Router& router) {
    auto bind = [this](void (Handlers::*h)(Response&, Request&)) {
        return [this, h](Response& w, Request& r) { (this->*h)(w, r); };
    };
    router.handle("/api/files", bind(&Handlers::handleFiles));
    router.handle("/api/files/", bind(&Handlers::handleFile));
    router.handle("/api/compile", bind(&Handlers::handleCompile));
    router.handle("/api/compile/status", bind(&Handlers::handleCompileStatus));
    router.handle("/api/logs", bind(&Handlers::handleLogs));
    router.handle("/api/wiki/pages", bind(&Handlers::handleWikiPages));
    router.handle("/api/wiki/page/", bind(&Handlers::handleWikiPage));
    router.handle("/api/wiki/graph", bind(&Handlers::handleWikiGraph));
    router.handle("/api/wiki/clusters", bind(&Handlers::handleWikiClusters));
    router.handle("/api/wiki/stats", bind(&Handlers::handleWikiStats));
    router.handle("/api/parse/text", bind(&Handlers::handleParseText));
    router.handle("/api/parse/outline", bind(&Handlers::handleParseOutline));
    router.handle("/api/parse/html", bind(&Handlers::handleParseHTML));
    router.handle("/api/parse/stats", bind(&Handlers::handleParseStats));
    router.handle("/api/parse/full", bind(&Handlers::handleParseFull));
    router.handle("/api/parse/element", bind(&Handlers::handleGetElement));
    router.handle("/api/parse/query", bind(&Handlers::handleQuery));
    router.handle("/api/parse/issues", bind(&Handlers::handleViewIssues));
    router.handle("/api/parse/screenshot", bind(&Handlers::handleScreenshot));
    router.handle("/api/validate", bind(&Handlers::handleValidate));
    router.handle("/api/scrivolex/status", bind(&Handlers::handleScrivolexStatus));
    router.handle("/api/scrivolex/version", bind(&Handlers::handleScrivolexVersion));
    router.handle("/", bind(&Handlers::handleStatic));
}

// ---- Source files, compile and log -------------------------------------

namespace {

constexpr size_t kMaxUploadBytes = 104857600;
constexpr std::string_view kMethodNotAllowed = "方法不允许";

// Answers with a map as data: {"data":<map>,"success":true}, keys in byte order.
template <class F>
void writeMapSuccess(Response& w, F&& writeData) {
    JsonWriter jw;
    jw.beginObject();
    jw.key("data");
    writeData(jw);
    jw.key("success");
    jw.boolean(true);
    jw.endObject();
    std::string out = jw.take();
    out += '\n';
    w.write(out);
}

void writeEmptySuccess(Response& w) { w.write("{\"success\":true}\n"); }

// The last element of an uploaded file's name: trailing "/" dropped, all up to
// the last "/" cut; "" gives "." and a name of only "/" gives "/".
std::string lastPathElement(std::string_view name) {
    if (name.empty()) return ".";
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name.empty()) return "/";
    size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return std::string(name);
}

// The "file" part of an upload body, a view into r.body.
Result<std::optional<multipart::Part>> uploadedFile(const Request& r) {
    if (r.bodyError) return fail(*r.bodyError);
    if (r.body.size() > kMaxUploadBytes) return fail("请求体超过 104857600 字节的上限");
    auto ct = r.headers.find(boost::beast::http::field::content_type);
    std::string_view contentType = ct == r.headers.end() ? std::string_view() : std::string_view(ct->value());
    return multipart::findFile(contentType, r.body, "file");
}

// One entry of a compile answer's "details".
struct CompileDetail {
    std::string file;
    std::string format;
    bool office = false;
    bool hasText = false;
    boost::json::value valid;
};

void writeDetail(JsonWriter& jw, const CompileDetail& d) {
    jw.beginObject();
    jw.key("file");
    jw.string(d.file);
    jw.key("format");
    jw.string(d.format);
    if (d.office) {
        jw.key("hasText");
        jw.boolean(d.hasText);
        jw.key("parsed");
        jw.boolean(true);
        jw.key("valid");
        jw.value(d.valid);
    } else {
        jw.key("parsed");
        jw.boolean(false);
        jw.key("reason");
        jw.string("非 Office 格式，跳过 Scrivolex 解析");
    }
    jw.endObject();
}

}  // namespace

void Handlers::handleFiles(Response& w, Request& r) {
    setJson(w);
    if (r.method == "GET") {
        OptList<RawFile> files = store->ListFiles();
        CompileStatus counts = store->GetCompileStatus();  // a listing of its own
        std::string size = store->GetTotalSize();
        writeMapSuccess(w, [&](JsonWriter& jw) {
            jw.beginObject();
            jw.key("cached");
            jw.integer(counts.Cached);
            jw.key("files");
            writeJson(jw, files);
            jw.key("pending");
            jw.integer(counts.Pending);
            jw.key("size");
            jw.string(size);
            jw.key("total");
            jw.integer(counts.Total);
            jw.endObject();
        });
        return;
    }
    if (r.method != "POST") return writeError(w, 405, kMethodNotAllowed);

    auto part = uploadedFile(r);
    if (!part) {
        if (r.bodyError) w.closeAfter();
        return writeError(w, 400, "文件解析失败: " + part.error().message);
    }
    if (!*part) return writeError(w, 400, "未找到上传文件");
    std::string name = lastPathElement(*(*part)->filename);
    if (name == "." || name == "/" || name.empty()) return writeError(w, 400, "无效的文件名");
    auto file = store->AddFile(name, (*part)->body);
    if (!file) return writeError(w, 500, file.error().message);
    writeSuccess(w, *file);
}

void Handlers::handleFile(Response& w, Request& r) {
    setJson(w);
    constexpr std::string_view prefix = "/api/files/";
    std::string name = r.path.starts_with(prefix) ? r.path.substr(prefix.size()) : std::string();
    if (name.empty()) return writeError(w, 400, "缺少文件名");
    if (r.method != "DELETE") return writeError(w, 405, kMethodNotAllowed);
    if (!store->FileExists(name)) return writeError(w, 404, "文件不存在");
    if (auto done = store->DeleteFile(name); !done) return writeError(w, 500, done.error().message);
    writeEmptySuccess(w);
}

void Handlers::handleCompile(Response& w, Request& r) {
    setJson(w);
    if (r.method != "POST") return writeError(w, 405, kMethodNotAllowed);

    std::vector<CompileDetail> details;
    if (OptList<RawFile> files = store->ListFiles()) {
        for (const RawFile& f : *files) {
            if (f.Status == "cached") continue;
            CompileDetail d;
            d.file = f.Name;
            d.format = detectFormat(f.Name);
            if (IsOfficeFile(d.format)) {
                // The tool runs here, with no store lock held.
                boost::json::object parsed = parser->FullParse(f.Path);
                d.office = true;
                d.hasText = parsed.contains("text");
                if (auto* v = parsed.if_contains("valid")) d.valid = *v;
            }
            details.push_back(std::move(d));
        }
    }
    if (details.empty()) {
        return writeMapSuccess(w, [](JsonWriter& jw) {
            jw.beginObject();
            jw.key("message");
            jw.string("全部文件已缓存 · 无需编译");
            jw.key("processed");
            jw.integer(0);
            jw.endObject();
        });
    }

    OptList<std::string> names = store->Compile();
    int64_t processed = names ? static_cast<int64_t>(names->size()) : 0;
    writeMapSuccess(w, [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("details");
        jw.beginArray();
        for (const auto& d : details) writeDetail(jw, d);
        jw.endArray();
        jw.key("files");
        jw.stringList(names);
        jw.key("message");
        jw.string("编译完成 · " + std::to_string(processed) + " 个文件已处理");
        jw.key("processed");
        jw.integer(processed);
        jw.endObject();
    });
}

void Handlers::handleCompileStatus(Response& w, Request&) {
    setJson(w);
    writeSuccess(w, store->GetCompileStatus());
}

void Handlers::handleLogs(Response& w, Request&) {
    setJson(w);
    writeSuccess(w, store->GetLogs());
}

// ---- Wiki ----------------------------------------------------------------

void Handlers::handleWikiPages(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleWikiPage(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleWikiGraph(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleWikiClusters(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleWikiStats(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

// ---- Document parsing and the tool ----------------------------------------

void Handlers::handleParseText(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleParseOutline(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleParseHTML(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleParseStats(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleParseFull(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleGetElement(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleQuery(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleViewIssues(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleScreenshot(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleValidate(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleScrivolexStatus(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

void Handlers::handleScrivolexVersion(Response& w, Request&) { setJson(w); writeError(w, 501, "尚未实现"); }

// ---- Front end and static files --------------------------------------------

namespace {

// a + "/" + b; in normal form when a is absolute (a relative base is left for
// the file system to resolve).
std::string joinPath(const std::string& a, std::string_view b) {
    std::string joined = a + "/" + std::string(b);
    return a.starts_with('/') ? cleanPath(joined) : joined;
}

// The place below dir that a request path names, or nothing when the path
// could lead elsewhere. The router cleans paths before they get here; this
// does not count on it: a path with NUL or a ".." segment names nothing, and
// what is left is joined in clean form, so it stays below dir.
std::optional<std::string> pathBelow(const std::string& dir, std::string_view requestPath) {
    if (!requestPath.starts_with('/') || requestPath.find('\0') != std::string_view::npos) return std::nullopt;
    for (size_t i = 0; i < requestPath.size();) {
        size_t j = std::min(requestPath.find('/', i), requestPath.size());
        if (requestPath.substr(i, j - i) == "..") return std::nullopt;
        i = j + 1;
    }
    return dir + cleanPath(requestPath);
}

bool exists(const std::string& path, int* err = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (err) *err = errno;
    return false;
}

}  // namespace

void Handlers::handleStatic(Response& w, Request& r) {
    if (r.path == "/") r.path = "/lorewell.html";
    const std::string& dataDir = store->BaseDir();
    if (auto candidate = pathBelow(joinPath(dataDir, "static"), r.path)) {
        // Anything there, or a failure other than "nothing there", is the file server's to answer.
        int err = 0;
        if (exists(*candidate, &err) || err != ENOENT) {
            serveFile(w, r, *candidate);
            return;
        }
        if (r.path == "/lorewell.html") {
            std::string fallback = joinPath(dataDir, "../lorewell.html");
            if (exists(fallback)) {
                serveFile(w, r, fallback);
                return;
            }
        }
    }
    writePlainError(w, 404, "404 page not found");
}
