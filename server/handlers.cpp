/*
 * HTTP handlers on the Handlers object. Each one sets a JSON answer and reads its input from the
 * path, the raw query or the body. It then calls the file store, the wiki store, the search feed
 * or the parser, and answers through writeSuccess or writeError. Uploads span two calls:
 * PrepareBody runs before the body is read and may attach an UploadWatcher that stages the file on
 * disk, and handleFiles later asks that watcher for the staged copy. The parse handlers form two
 * families, which differ in how a name that is not stored is answered. Static files are served
 * from the data directory's static folder, and a request path may not step out of it.
 */
#include "handlers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/url/pct_string_view.hpp>

#include "envelope.h"
#include "file_server.h"
#include "fs.h"
#include "json_read.h"
#include "json_writer.h"
#include "multipart.h"
#include "parser.h"
#include "router.h"
#include "scrivolex.h"
#include "store.h"
#include "types.h"
#include "page_id.h"
#include "upload_watcher.h"
#include "wiki.h"
#include "wiki_change.h"
#include "wiki_page_input.h"
#include "wiki_search_feed.h"

// ---- Source files, compile and log -------------------------------------

namespace {

// The same cap is checked in uploadedFile and returned by PrepareBody.
constexpr size_t kMaxUploadBytes = 104857600;

// The "file" part of an upload body, a view into r.body.
Result<std::optional<multipart::Part>> uploadedFile(const Request& r) {
    // An error recorded while the body was read is reported as it stands, before any size or part
    // check.
    if (r.bodyError) return fail(ErrorKind::InvalidInput, *r.bodyError);
    if (r.body.size() > kMaxUploadBytes) return fail(ErrorKind::InvalidInput, "请求体超过 104857600 字节的上限");
    auto ct = r.headers.find(boost::beast::http::field::content_type);
    // A missing Content-Type header is passed on as an empty view.
    std::string_view contentType = ct == r.headers.end() ? std::string_view() : std::string_view(ct->value());
    return multipart::findFile(contentType, r.body, "file");
}

// One entry of a compile answer's "details".
struct CompileDetail {
    std::string file;
    std::string format;
    // office is true only for Office files, and hasText and valid are written only then.
    bool office = false;
    bool hasText = false;
    // valid is copied from the parser's "valid" member when that exists, and otherwise stays a
    // null value.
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

// A watcher is attached only when Content-Type is present. A missing or malformed Content-Length
// leaves the hint at 0, since from_chars leaves the value untouched on failure.
std::optional<uint64_t> Handlers::PrepareBody(Request& r) {
    auto ct = r.headers.find(boost::beast::http::field::content_type);
    if (ct != r.headers.end()) {
        uint64_t hint = 0;
        auto cl = r.headers.find(boost::beast::http::field::content_length);
        if (cl != r.headers.end()) std::from_chars(cl->value().data(), cl->value().data() + cl->value().size(), hint);
        r.bodyWatcher = std::make_shared<UploadWatcher>(store, std::string(ct->value()), hint);
    }
    // The same cap is returned whether or not a watcher was attached.
    return kMaxUploadBytes;
}

void Handlers::handleFiles(Response& w, Request& r) {
    setJson(w);
    if (r.method == "GET") {
        OptList<RawFile> files = store->ListFiles();
        CompileStatus counts = store->GetCompileStatus();  // a listing of its own
        std::string size = store->GetTotalSize();
        writeSuccess(w, [&](JsonWriter& jw) {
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
        }, Members::DataFirst);
        return;
    }

    auto part = uploadedFile(r);
    if (!part) {
        // Only a failure while the body was read marks the connection to close after this answer;
        // a body that arrived but did not parse does not.
        if (r.bodyError) w.closeAfter();
        return writeError(w, wrap("文件解析失败: ", part.error()));
    }
    if (!*part) return writeError(w, ErrorKind::InvalidInput, "未找到上传文件");
    // The client's filename is cut to its last path element before any check, and the three values
    // refused below are what that cut leaves for names with nothing usable.
    std::string name = lastPathElement(*(*part)->filename);
    if (name == "." || name == "/" || name.empty()) return writeError(w, ErrorKind::InvalidInput, "无效的文件名");
    // Store::CheckName has the last word on names that pass the checks above.
    if (auto ok = Store::CheckName(name); !ok) return writeError(w, ok.error());
    // The file may already be on the disk, written while the body arrived.
    auto* watcher = dynamic_cast<UploadWatcher*>(r.bodyWatcher.get());
    // uploadFor pairs a staged file with this part of the body. When there is no watcher, or it
    // returns null, the part's bytes in memory are stored through AddFile instead.
    Upload* staged = watcher ? watcher->uploadFor(r.body, (*part)->body) : nullptr;
    auto file = staged ? store->AddUpload(name, *staged) : store->AddFile(name, (*part)->body);
    // A staged file that was not stored gives its space back before the
    // client hears of it, not when the request object goes.
    r.bodyWatcher.reset();
    if (!file) return writeError(w, file.error());
    writeSuccess(w, *file);
}

void Handlers::handleFile(Response& w, Request& r) {
    setJson(w);
    constexpr std::string_view prefix = "/api/files/";
    // A path without the prefix gives an empty name, which is refused as missing.
    std::string name = r.path.starts_with(prefix) ? r.path.substr(prefix.size()) : std::string();
    if (name.empty()) return writeError(w, ErrorKind::InvalidInput, "缺少文件名");
    // The existence check gives 404 before DeleteFile runs, and DeleteFile's own errors go out as
    // they come.
    if (!store->FileExists(name)) return writeError(w, ErrorKind::NotFound, "文件不存在");
    if (auto done = store->DeleteFile(name); !done) return writeError(w, done.error());
    writeSuccess(w);
}

void Handlers::handleFileTimes(Response& w, Request&) {
    setJson(w);
    std::vector<FileTime> times = store->FileTimes();
    writeSuccess(w, [&times](JsonWriter& jw) {
        jw.beginObject();
        jw.key("files");
        jw.beginArray();
        for (const auto& f : times) {
            jw.beginObject();
            jw.key("name");
            jw.string(f.name);
            jw.key("modified");
            jw.string(f.modified);
            jw.key("mtime");
            // Both a formatted time and the raw mtime number are sent for each file.
            jw.integer(f.mtime);
            jw.endObject();
        }
        jw.endArray();
        jw.endObject();
    });
}

void Handlers::handleCompile(Response& w, Request&) {
    setJson(w);

    std::vector<CompileDetail> details;
    OptList<RawFile> files = store->ListFiles();
    int64_t pending = 0;
    // pending uses the same "not cached" test the loop below skips by, so the progress total
    // matches the number of files worked on. A failed listing gives 0.
    if (files) pending = std::ranges::count_if(*files, [](const RawFile& f) { return f.Status != "cached"; });
    CompileRun run(compileProgress, pending);
    if (files) {
        for (const RawFile& f : *files) {
            if (f.Status == "cached") continue;
            // working and finished bracket each file, including the ones that are not Office
            // files.
            compileProgress.working(f.Name);
            CompileDetail d;
            d.file = f.Name;
            d.format = detectFormat(f.Name);
            // Only Office files go through FullParse. The rest still get an entry, so details
            // holds one entry per file that is not cached.
            if (IsOfficeFile(f.Name)) {
                // The tool runs here, with no store lock held.
                boost::json::object parsed = parser->FullParse(f.Path);
                d.office = true;
                // hasText says only that the parse result had a "text" member, not what it holds.
                d.hasText = parsed.contains("text");
                if (auto* v = parsed.if_contains("valid")) d.valid = *v;
            }
            details.push_back(std::move(d));
            compileProgress.finished();
        }
    }
    // details is empty when all files are cached, when there are none, or when the listing failed.
    // Compile is then never called.
    if (details.empty()) {
        return writeSuccess(w, [](JsonWriter& jw) {
            jw.beginObject();
            jw.key("message");
            jw.string("全部文件已缓存 · 无需编译");
            jw.key("processed");
            jw.integer(0);
            jw.endObject();
        });
    }

    // Compile runs only after the per-file parses. Its returned names, not details, decide the
    // processed count, and a failed Compile counts 0.
    OptList<std::string> names = store->Compile();
    int64_t processed = names ? static_cast<int64_t>(names->size()) : 0;
    writeSuccess(w, [&](JsonWriter& jw) {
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

void Handlers::handleCompileProgress(Response& w, Request&) {
    setJson(w);
    CompileSnapshot p = compileProgress.snapshot();
    writeSuccess(w, [&p](JsonWriter& jw) {
        jw.beginObject();
        jw.key("running");
        jw.boolean(p.running);
        jw.key("done");
        jw.integer(p.done);
        jw.key("total");
        jw.integer(p.total);
        jw.key("current");
        jw.string(p.current);
        jw.key("startedAt");
        jw.integer(p.startedAt);
        jw.endObject();
    });
}

void Handlers::handleLogs(Response& w, Request&) {
    setJson(w);
    // The log only grows: its entries are written as they are read, never all held at once.
    writeSuccess(w, [&](JsonWriter& jw) {
        // The array is opened only at the first entry, so once ForEachLog returns, the three
        // outcomes below can be told apart.
        bool any = false;
        bool readable = store->ForEachLog([&](const LogEntry& e) {
            if (!any) jw.beginArray();
            any = true;
            writeJson(jw, e);
        });
        // As GetLogs: no entry is null, an unreadable log an empty list.
        if (any) {
            jw.endArray();
        } else if (readable) {
            jw.null();
        } else {
            jw.beginArray();
            jw.endArray();
        }
    });
}

// ---- Wiki ----------------------------------------------------------------

namespace {

// The first value of name in a raw query string, decoded ("+" is a blank);
// empty when missing. Pairs with broken percent-escapes are skipped.
std::string queryValue(std::string_view rawQuery, std::string_view name) {
    boost::urls::encoding_opts opts;
    opts.space_as_plus = true;
    // Pairs are split on "&" only, and a pair without "=" has an empty value. For "x=1&q=a+b", q
    // decodes to "a b".
    while (!rawQuery.empty()) {
        size_t amp = rawQuery.find('&');
        std::string_view pair = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        size_t eq = pair.find('=');
        auto key = boost::urls::make_pct_string_view(pair.substr(0, eq));
        auto value = boost::urls::make_pct_string_view(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        // Keys are compared after decoding, so "my%20key=1" matches the name "my key".
        if (!key || !value || key->decode(opts) != name) continue;
        return value->decode(opts);
    }
    return {};
}

}  // namespace

void Handlers::handleWikiPages(Response& w, Request& r) {
    setJson(w);
    std::string q = queryValue(r.rawQuery, "q");
    std::string type = queryValue(r.rawQuery, "type");
    // An absent or empty type is treated as "all".
    if (type.empty()) type = "all";
    // The wiki store hands over ready JSON text, which is wrapped in JsonText rather than built
    // here.
    writeSuccess(w, JsonText{wikiStore->PageListJson(q, type)});
}

void Handlers::handleWikiPage(Response& w, Request& r) {
    setJson(w);
    constexpr std::string_view prefix = "/api/wiki/page/";
    std::string_view id = r.path;
    // A path without the prefix is kept whole as the ID.
    if (id.starts_with(prefix)) id.remove_prefix(prefix.size());
    if (id.empty()) return writeError(w, ErrorKind::InvalidInput, "缺少页面 ID");
    auto page = wikiStore->PageJson(id);
    // A page the store does not have is answered 404, with the ID in the message.
    if (!page) return writeError(w, ErrorKind::NotFound, "页面不存在: " + std::string(id));
    writeSuccess(w, JsonText{*page});
}

void Handlers::handleWikiGraph(Response& w, Request&) {
    setJson(w);
    writeSuccess(w, JsonText{wikiStore->GraphJson()});
}

void Handlers::handleWikiClusters(Response& w, Request&) {
    setJson(w);
    writeSuccess(w, JsonText{wikiStore->ClustersJson()});
}

void Handlers::handleWikiStats(Response& w, Request&) {
    setJson(w);
    WikiStats stats = wikiStore->GetStats();
    // Sources is taken from the file store's total and overwrites whatever GetStats put there.
    stats.Sources = store->GetCompileStatus().Total;
    writeSuccess(w, stats);
}

namespace {

void writeWritten(JsonWriter& jw, const WrittenPage& p) {
    jw.beginObject();
    jw.key("id");
    jw.string(p.id);
    jw.key("created");
    jw.boolean(p.created);
    jw.key("dangling");
    jw.beginArray();
    for (const auto& id : p.dangling) jw.string(id);
    jw.endArray();
    jw.endObject();
}

}  // namespace

void Handlers::handleWikiEdit(Response& w, Request& r) {
    setJson(w);
    constexpr std::string_view prefix = "/api/wiki/edit/";
    std::string_view id = r.path;
    if (id.starts_with(prefix)) id.remove_prefix(prefix.size());
    if (id.empty()) return writeError(w, ErrorKind::InvalidInput, "缺少页面 ID");
    // The ID is checked for both writes and removals, before the body is decoded.
    if (auto problem = pageIdProblem(id)) return writeError(w, ErrorKind::InvalidInput, *problem);
    WikiChange change;
    // Any method other than PUT removes the page.
    if (r.method == "PUT") {
        // decodePageInput gets the path's ID alongside the body.
        auto page = decodePageInput(r.body, id);
        if (!page) return writeError(w, page.error());
        change.write.push_back(std::move(*page));
    } else {
        change.remove.emplace_back(id);
    }
    // A single write or removal goes through the same Apply as a batch.
    auto done = wikiStore->Apply(change);
    if (!done) return writeError(w, done.error());
    auto [act, det] = describeChange(*done);
    // A log entry is recorded only after Apply succeeded, so a refused change leaves none.
    store->RecordLog("wiki", std::move(act), std::move(det));
    // When Apply wrote a page, its ID, created flag and dangling links are returned. Otherwise
    // only the ID comes back.
    if (!done->written.empty()) {
        return writeSuccess(w, [&](JsonWriter& jw) { writeWritten(jw, done->written.front()); });
    }
    writeSuccess(w, [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("id");
        jw.string(id);
        jw.endObject();
    });
}

void Handlers::handleWikiBatch(Response& w, Request& r) {
    setJson(w);
    // A batch may mix writes and removals, and all of them go to one Apply call.
    auto change = decodeWikiBatch(r.body);
    if (!change) return writeError(w, change.error());
    auto done = wikiStore->Apply(*change);
    if (!done) return writeError(w, done.error());
    auto [act, det] = describeChange(*done);
    // One log entry describes the whole batch, as describeChange gives it.
    store->RecordLog("wiki", std::move(act), std::move(det));
    writeSuccess(w, [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("written");
        jw.beginArray();
        for (const auto& p : done->written) writeWritten(jw, p);
        jw.endArray();
        jw.key("deleted");
        jw.beginArray();
        for (const auto& id : done->deleted) jw.string(id);
        jw.endArray();
        jw.endObject();
    });
}

namespace {

// A count from the query string: fallback when absent, nullopt when not a number.
std::optional<size_t> countParam(std::string_view rawQuery, std::string_view name, size_t fallback) {
    std::string text = queryValue(rawQuery, name);
    // An empty value counts as absent, so "limit=" gives the fallback.
    if (text.empty()) return fallback;
    size_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be an unsigned number. "10x" fails because text is left over, and "-1"
    // and "+5" fail because from_chars accepts no sign for an unsigned type.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

}  // namespace

void Handlers::handleWikiSearch(Response& w, Request& r) {
    setJson(w);
    std::string q = queryValue(r.rawQuery, "q");
    if (q.empty()) return writeError(w, ErrorKind::InvalidInput, "缺少搜索词");
    auto limit = countParam(r.rawQuery, "limit", 20);
    auto offset = countParam(r.rawQuery, "offset", 0);
    if (!limit || !offset) return writeError(w, ErrorKind::InvalidInput, "limit 与 offset 须为非负整数");
    // The limit is capped at 100, so "limit=500" asks for 100 hits. The offset is passed on as
    // given.
    auto found = wikiSearch->search(q, *offset, std::min<size_t>(*limit, 100));
    // The search error keeps its own kind and message.
    if (!found) return writeError(w, found.error().kind, found.error().message);
    writeSuccess(w, [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("q");
        jw.string(q);
        jw.key("total");
        jw.integer(static_cast<int64_t>(found->total));
        jw.key("hits");
        jw.beginArray();
        for (const auto& h : found->hits) {
            jw.beginObject();
            jw.key("id");
            jw.string(h.key);
            jw.key("title");
            jw.string(h.title);
            jw.key("type");
            jw.string(h.type);
            jw.key("snippet");
            jw.string(h.snippet);
            jw.endObject();
        }
        jw.endArray();
        jw.endObject();
    });
}

void Handlers::handleWikiVersion(Response& w, Request&) {
    setJson(w);
    // The store's generation goes out as "version", cast to a signed integer for the writer.
    uint64_t version = wikiStore->Generation();
    writeSuccess(w, [version](JsonWriter& jw) {
        jw.beginObject();
        jw.key("version");
        jw.integer(static_cast<int64_t>(version));
        jw.endObject();
    });
}

void Handlers::handleWikiSources(Response& w, Request& r) {
    setJson(w);
    constexpr std::string_view prefix = "/api/wiki/sources/";
    std::string_view id = r.path;
    if (id.starts_with(prefix)) id.remove_prefix(prefix.size());
    if (id.empty()) return writeError(w, ErrorKind::InvalidInput, "缺少页面 ID");
    // A nullopt from PageSources is answered 404, while an empty list is a success with no
    // sources.
    auto names = wikiStore->PageSources(id);
    if (!names) return writeError(w, ErrorKind::NotFound, "页面不存在: " + std::string(id));
    writeSuccess(w, [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("id");
        jw.string(id);
        jw.key("sources");
        jw.beginArray();
        for (const auto& name : *names) jw.string(name);
        jw.endArray();
        jw.endObject();
    });
}

void Handlers::handleWikiBacklinks(Response& w, Request& r) {
    setJson(w);
    constexpr std::string_view prefix = "/api/wiki/backlinks/";
    std::string_view id = r.path;
    if (id.starts_with(prefix)) id.remove_prefix(prefix.size());
    if (id.empty()) return writeError(w, ErrorKind::InvalidInput, "缺少页面 ID");
    // The ID is not checked against existing pages: whatever Backlinks returns is written, and 404
    // is never sent here.
    auto links = wikiStore->Backlinks(id);
    writeSuccess(w, [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("id");
        jw.string(id);
        jw.key("pages");
        jw.beginArray();
        for (const auto& b : links) {
            jw.beginObject();
            jw.key("id");
            jw.string(b.id);
            jw.key("title");
            jw.string(b.title);
            jw.key("type");
            jw.string(b.type);
            jw.endObject();
        }
        jw.endArray();
        jw.endObject();
    });
}

// ---- Document parsing and the tool ----------------------------------------

namespace {

// The path of a stored file; the store's name rule decides what is stored.
std::optional<std::string> storedFilePath(const Store& store, const std::string& name) {
    // The existence check comes first, so GetFilePath is asked only about names the store has.
    if (!store.FileExists(name)) return std::nullopt;
    return store.GetFilePath(name);
}

// The body is read up to its first complete JSON value; only an object or null will do.
Result<ParseRequest> decodeParseRequest(const std::string& body) {
    auto v = jsonread::parseFirstValue(body);
    if (!v) return std::unexpected(v.error());
    ParseRequest req;
    using jsonread::field;
    // Each field pairs a member name in the JSON with the ParseRequest member it fills.
    auto r = jsonread::decodeObject(*v, {field("filename", req.Filename), field("path", req.Path),
                                         field("depth", req.Depth), field("selector", req.Selector),
                                         field("output", req.Output)});
    if (!r) return std::unexpected(r.error());
    return req;
}

Result<std::string> getFilePathFromBody(const Store& store, const Request& r) {
    auto req = decodeParseRequest(r.body);
    if (!req) return std::unexpected(req.error());
    // An empty Filename is refused before the store is asked.
    if (req->Filename.empty()) return fail(ErrorKind::InvalidInput, "缺少 filename 参数");
    auto path = storedFilePath(store, req->Filename);
    // Named, but nothing usable: 400 here, where the second family answers 404.
    if (!path) return fail(ErrorKind::InvalidInput, "文件不存在: " + req->Filename);
    return *path;
}

// An unset or empty TMPDIR falls back to /tmp.
std::string tempDir() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? std::string(t) : std::string("/tmp");
}

std::string cleanAbsolute(const std::string& p) {
    std::filesystem::path path(p);
    // A relative path is taken from the working directory. If that cannot be read,
    // current_path(ec) returns an empty path, and the path stays relative.
    if (path.is_relative()) {
        std::error_code ec;
        path = std::filesystem::current_path(ec) / path;
    }
    std::string s = path.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The directory as the file system sees it, links resolved. Trailing parts
// that do not exist yet are kept as written (a missing name is no link); a
// part that is there but cannot be followed, such as a dangling link, fails.
std::optional<std::string> realDirectory(const std::string& dir) {
    // missing gathers the trailing parts that do not exist, each with its leading "/", to be put
    // back after the existing head is resolved.
    std::string head = dir, missing;
    while (true) {
        if (char* real = ::realpath(head.c_str(), nullptr)) {
            std::string r(real);
            std::free(real);
            // When the head resolves to "/", missing is used alone to avoid a doubled slash.
            // "/nope/x" climbs to "/" with missing "/nope/x" and returns that.
            return r == "/" && !missing.empty() ? missing : r + missing;
        }
        struct stat st;
        // ENOENT from realpath is not enough, since it also comes for a link whose target is gone.
        // lstat must fail as well before the walk goes up.
        if (errno != ENOENT || ::lstat(head.c_str(), &st) == 0) return std::nullopt;
        size_t slash = head.rfind('/');
        // A relative head with no slash left, or a missing root, gives nothing.
        if (slash == std::string::npos || head == "/") return std::nullopt;
        missing = head.substr(slash) + missing;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

bool isWithin(const std::string& path, const std::string& root) {
    // The "/" is added before the prefix test so that "/tmpx" is not taken for a path inside
    // "/tmp". A root of "/" is used as it is, or every path would have to start "//".
    return path == root || path.starts_with(root == "/" ? root : root + "/");
}

// Where the screenshot goes. A client may not choose a place outside the
// temporary directory: the server would write there with its own rights.
// The text is checked first, then the file system, since anyone may plant a
// link in a shared temporary directory: the real parent must lie in the real
// temporary directory, and the name may only be new or a regular file (the
// tool renames its picture over it, so even that file's content is not
// written through).
Result<std::string> screenshotOutput(const std::string& name, const std::string& output) {
    std::string tmp = tempDir();
    // When no output is given, the default is TMPDIR/<name>.png in normal form: "a.docx" gives
    // "/tmp/a.docx.png". Only an output the client gives goes through the checks below.
    if (output.empty()) return std::filesystem::path(tmp + "/" + name + ".png").lexically_normal().string();
    const Error refused{"输出路径必须位于临时目录内且以 .png 结尾", ErrorKind::InvalidInput};
    std::string root = cleanAbsolute(tmp);
    std::string out = cleanAbsolute(output);
    std::string prefix = root == "/" ? root : root + "/";
    // The size test refuses the directory itself, and the ".png" test runs on the cleaned path.
    if (!out.ends_with(".png") || !out.starts_with(prefix) || out.size() <= prefix.size())
        return std::unexpected(refused);
    auto realRoot = realDirectory(root);
    size_t slash = out.rfind('/');
    // The parent of out is resolved rather than out itself, since the picture may not exist yet.
    auto realParent = realDirectory(slash == 0 ? "/" : out.substr(0, slash));
    if (!realRoot || !realParent || !isWithin(*realParent, *realRoot)) return std::unexpected(refused);
    struct stat st;
    // lstat does not follow a final link, so a link with the output's name is refused as not
    // regular. A missing name (ENOENT) is accepted, and any other lstat error is refused.
    if (::lstat(out.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) return std::unexpected(refused);
    return out;
}

}  // namespace

// First family: a missing name, an unknown file or a bad body are 400.
void Handlers::answerParse(Response& w, Request& r, ParseOp op) {
    setJson(w);
    auto path = getFilePathFromBody(*store, r);
    if (!path) return writeError(w, path.error());
    // op is a pointer to a Parser member, so each handler in this family only names the member it
    // wants.
    auto res = (parser->*op)(*path);
    if (!res) return writeError(w, res.error());
    writeSuccess(w, *res);
}

void Handlers::handleParseText(Response& w, Request& r) { answerParse(w, r, &Parser::ParseText); }

void Handlers::handleParseMarkdown(Response& w, Request& r) { answerParse(w, r, &Parser::ParseMarkdown); }

void Handlers::handleParseOutline(Response& w, Request& r) { answerParse(w, r, &Parser::ParseOutline); }

void Handlers::handleParseHTML(Response& w, Request& r) { answerParse(w, r, &Parser::ParseHTML); }

void Handlers::handleParseStats(Response& w, Request& r) { answerParse(w, r, &Parser::ParseStats); }

void Handlers::handleParseFull(Response& w, Request& r) {
    setJson(w);
    auto path = getFilePathFromBody(*store, r);
    if (!path) return writeError(w, path.error());
    // FullParse gives an object, not a Result, and it is written as a success whatever it holds.
    writeSuccess(w, parser->FullParse(*path));
}

void Handlers::handleViewIssues(Response& w, Request& r) { answerParse(w, r, &Parser::ViewIssues); }

void Handlers::handleValidate(Response& w, Request& r) {
    setJson(w);
    auto path = getFilePathFromBody(*store, r);
    if (!path) return writeError(w, path.error());
    auto [valid, err] = parser->ValidateDocument(*path);
    boost::json::object data;
    if (err) data["error"] = err->message;
    // An error from the tool forces valid to false, and its message is sent beside it.
    data["valid"] = err ? false : valid;
    writeSuccess(w, data);
}

// Second family: a bad body is 400, any name that is not stored 404.
void Handlers::handleGetElement(Response& w, Request& r) {
    setJson(w);
    auto req = decodeParseRequest(r.body);
    if (!req) return writeError(w, req.error());
    // An empty Filename is not refused on its own here; it goes to storedFilePath like any other
    // name.
    auto path = storedFilePath(*store, req->Filename);
    if (!path) return writeError(w, ErrorKind::NotFound, "文件不存在");
    auto res = parser->GetElement(*path, req->Path, req->Depth);
    if (!res) return writeError(w, res.error());
    writeSuccess(w, *res);
}

void Handlers::handleQuery(Response& w, Request& r) {
    setJson(w);
    auto req = decodeParseRequest(r.body);
    if (!req) return writeError(w, req.error());
    auto path = storedFilePath(*store, req->Filename);
    if (!path) return writeError(w, ErrorKind::NotFound, "文件不存在");
    auto res = parser->QueryElements(*path, req->Selector);
    if (!res) return writeError(w, res.error());
    writeSuccess(w, *res);
}

void Handlers::handleScreenshot(Response& w, Request& r) {
    setJson(w);
    auto req = decodeParseRequest(r.body);
    if (!req) return writeError(w, req.error());
    auto path = storedFilePath(*store, req->Filename);
    if (!path) return writeError(w, ErrorKind::NotFound, "文件不存在");
    // The output path is checked only after the file is known to be stored.
    auto out = screenshotOutput(req->Filename, req->Output);
    if (!out) return writeError(w, out.error());
    auto res = parser->Screenshot(*path, *out);
    if (!res) return writeError(w, res.error());
    writeSuccess(w, boost::json::object{{"path", *res}});
}

void Handlers::handleDocumentPreview(Response& w, Request& r) {
    constexpr std::string_view prefix = "/api/parse/preview/";
    std::string name = r.path.starts_with(prefix) ? r.path.substr(prefix.size()) : std::string();
    // Each request draws into a file of its own, removed once read.
    static std::atomic<uint64_t> serial{0};
    // The pid and a per-process counter keep concurrent previews, and other server processes
    // sharing TMPDIR, from drawing into one file.
    std::string out = tempDir() + "/lorewell-preview-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".png";
    // The answer starts as the 404 for a name that is not stored, and only a stored file replaces
    // it.
    Result<std::string> png = fail(ErrorKind::NotFound, "文件不存在");
    if (auto path = storedFilePath(*store, name)) {
        auto shot = parser->Screenshot(*path, out);
        // A failed screenshot keeps its own error, and a failed read gives the "open" or "read"
        // error of readWholeFile.
        png = shot ? readWholeFile(*shot) : Result<std::string>(std::unexpected(shot.error()));
    }
    std::error_code ignored;
    // out is removed on every path, failures included, before any answer is written, and errors
    // from the removal are ignored.
    std::filesystem::remove(out, ignored);
    if (!png) {
        setJson(w);
        return writeError(w, png.error());
    }
    // Only a successful preview answers with PNG bytes; every failure above answers in JSON.
    w.header().set(boost::beast::http::field::content_type, "image/png");
    w.header().set(boost::beast::http::field::cache_control, "no-store");
    w.write(*png);
}

void Handlers::handleScrivolexStatus(Response& w, Request&) {
    setJson(w);
    const Scrivolex* tool = parser->Tool();
    // A missing tool is still a success, with installed false, an empty path and an error member.
    if (!tool) {
        return writeSuccess(
            w, boost::json::object{{"error", "Scrivolex 未安装，文档解析不可用"}, {"installed", false}, {"path", ""}});
    }
    writeSuccess(w, boost::json::object{{"installed", tool->IsInstalled()}, {"path", tool->BinaryPath()}});
}

void Handlers::handleScrivolexVersion(Response& w, Request&) {
    setJson(w);
    const Scrivolex* tool = parser->Tool();
    // The only failures told with status 200: a client reads "success", not the status.
    if (!tool) return writeError(w, 200, "Scrivolex 未安装");
    auto v = tool->Version();
    if (!v) return writeError(w, 200, "无法获取版本: " + v.error().message);
    writeSuccess(w, boost::json::object{{"version", *v}});
}

// ---- Front end and static files --------------------------------------------

namespace {

// a + "/" + b; in normal form when a is absolute (a relative base is left for
// the file system to resolve).
std::string joinPath(const std::string& a, std::string_view b) {
    // ("/data", "static") gives "/data/static", while a relative "data" gives "data/static"
    // unchanged.
    return a.starts_with('/') ? joinClean(a, b) : a + "/" + std::string(b);
}

// The place below dir that a request path names, or nothing when the path
// could lead elsewhere. The router cleans paths before they get here; this
// does not count on it: a path with NUL or a ".." segment names nothing, and
// what is left is joined in clean form, so it stays below dir.
std::optional<std::string> pathBelow(const std::string& dir, std::string_view requestPath) {
    // The path must start with "/" and hold no NUL byte, since a NUL would cut the C string that
    // stat sees.
    if (!requestPath.starts_with('/') || requestPath.find('\0') != std::string_view::npos) return std::nullopt;
    for (size_t i = 0; i < requestPath.size();) {
        size_t j = std::min(requestPath.find('/', i), requestPath.size());
        // Segments are checked one by one, so "/a/../b" is refused while "/a..b" or "/..x" pass as
        // ordinary names.
        if (requestPath.substr(i, j - i) == "..") return std::nullopt;
        i = j + 1;
    }
    // The result of cleanPath is appended to dir with no separator added between them.
    return dir + cleanPath(requestPath);
}

bool exists(const std::string& path, int* err = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    // err is set only on failure, from stat's errno.
    if (err) *err = errno;
    return false;
}

}  // namespace

void Handlers::handleStatic(Response& w, Request& r) {
    // The root is rewritten to the front page in r.path itself, so the checks below and serveFile
    // see the new path.
    if (r.path == "/") r.path = "/lorewell.html";
    const std::string& dataDir = store->BaseDir();
    if (auto candidate = pathBelow(joinPath(dataDir, "static"), r.path)) {
        // Anything there, or a failure other than "nothing there", is the file server's to answer.
        int err = 0;
        // Errors such as EACCES also go to serveFile, so only a plain ENOENT reaches the fallback
        // or the 404.
        if (exists(*candidate, &err) || err != ENOENT) {
            serveFile(w, r, *candidate);
            return;
        }
        if (r.path == "/lorewell.html") {
            // Only the front page has a fallback, and it lies one directory above the data
            // directory.
            std::string fallback = joinPath(dataDir, "../lorewell.html");
            if (exists(fallback)) {
                serveFile(w, r, fallback);
                return;
            }
        }
    }
    // A refused path and a missing file both end in this plain-text 404.
    writePlainError(w, 404, "404 page not found");
}
