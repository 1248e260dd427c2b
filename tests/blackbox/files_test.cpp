// The source-file, compile and log endpoints, driven through the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <sys/mount.h>
#include <unistd.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

// The boundary used by every multipart body here; kForm is the Content-Type header that matches
// it.
const std::string kBoundary = "----lorewellTestBoundary";
const std::map<std::string, std::string> kForm = {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}};

// Posts one file part. Passing another field name tests the case where no part is named "file".
bb::HttpResult upload(const bb::Server& s, const std::string& fileName, const std::string& content,
                      const std::string& field = "file") {
    return s.request("POST", "/api/files", bb::multipartBody(kBoundary, field, fileName, content), kForm);
}

// The exact error body the server writes, ending in a newline. The message is inserted without
// JSON escaping, so it suits only messages without quotes or backslashes.
std::string errorBody(const std::string& message) { return "{\"success\":false,\"error\":\"" + message + "\"}\n"; }

std::string rawDir(const bb::Server& s) { return s.dataDir() + "/raw/sources"; }

// Reads the raw directory itself rather than the API, so entries the listing would hide are
// counted too.
std::set<std::string> storedNames(const bb::Server& s) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(rawDir(s))) out.insert(e.path().filename().string());
    return out;
}

// Counts non-overlapping occurrences, because the search resumes after each whole match: "aaaa"
// holds "aa" twice, not three times.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// A server whose document tool cannot be found anywhere.
bb::ServerOptions withoutTool(const std::string& dataDir = "") {
    bb::ServerOptions o;
    o.dataDir = dataDir;
    o.env = {"HOME=/nonexistent-lorewell-home"};  // no cache directory: nothing unpacked or downloaded
    return o;
}

}  // namespace

TEST(FilesEndpoint, FreshDirectoryAnswer) {
    bb::Server s;
    auto r = s.get("/api/files");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/json");
    // A fresh store lists files as null, not an empty array, and reports zero counts with size
    // "0B".
    EXPECT_EQ(r.body, "{\"data\":{\"cached\":0,\"files\":null,\"pending\":0,\"size\":\"0B\",\"total\":0},\"success\":true}\n");
    EXPECT_EQ(s.get("/api/logs").body, "{\"success\":true,\"data\":null}\n");
    EXPECT_EQ(s.get("/api/compile/status").body, "{\"success\":true,\"data\":{\"total\":0,\"cached\":0,\"pending\":0}}\n");
    // log.md holds only the opening text a fresh start writes, and its length is pinned here.
    EXPECT_EQ(bb::readFile(s.dataDir() + "/log.md").size(), 99u);
}

// The three files are put in place before the server starts, so it finds them without any upload.
TEST(FilesEndpoint, TheCountListingAdvancesTheNumbering) {
    std::string dir = bb::makeTempDir();
    fs::create_directories(dir + "/raw/sources");
    for (std::string n : {"a.docx", "b.docx", "c.docx"}) bb::writeFile(dir + "/raw/sources/" + n, n);
    {
        bb::Server s(withoutTool(dir));
        auto first = s.get("/api/files").body;
        auto second = s.get("/api/files").body;
        // Numbering carries across requests: the first listing shows ids 1 to 3 and the second 7
        // to 9, so 4 to 6 were used up in between.
        for (std::string id : {"\"id\":1,", "\"id\":2,", "\"id\":3,"}) EXPECT_NE(first.find(id), std::string::npos) << first;
        for (std::string id : {"\"id\":7,", "\"id\":8,", "\"id\":9,"}) EXPECT_NE(second.find(id), std::string::npos) << second;
        // The contents "a.docx", "b.docx" and "c.docx" are 6 bytes each, hence "18B". Without the
        // tool, all three stay pending.
        EXPECT_NE(second.find("\"pending\":3,\"size\":\"18B\",\"total\":3}"), std::string::npos) << second;
    }
    bb::removeTree(dir);
}

TEST(FilesEndpoint, UploadAnswers) {
    bb::Server s;
    // On success, body holds the start of the stored name, so "a_" matches any suffixed name.
    struct Case {
        const char* label;
        std::string field, fileName;
        int status;
        std::string body;  // exact error body, or the stored name on success
    } cases[] = {
        {"wrong part name", "upload", "a.docx", 400, errorBody("未找到上传文件")},
        {"only slashes", "file", "/", 400, errorBody("无效的文件名")},
        {"path parts dropped", "file", "../../notes/a.docx", 200, "a.docx"},
        {"trailing slash dropped", "file", "dir/b.pdf/", 200, "b.pdf"},
        {"name taken", "file", "a.docx", 200, "a_"},
    };
    // Cases run in order on one server. The "name taken" case relies on the a.docx stored by the
    // path case before it.
    for (const auto& c : cases) {
        auto r = upload(s, c.fileName, "content of " + c.fileName, c.field);
        EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body;
        EXPECT_EQ(r.headers["content-type"], "application/json") << c.label;
        if (c.status == 200) {
            EXPECT_NE(r.body.find("\"name\":\"" + c.body), std::string::npos) << c.label << ": " << r.body;
            EXPECT_EQ(r.body.rfind("{\"success\":true,\"data\":{\"id\":", 0), 0u) << r.body;
        } else {
            EXPECT_EQ(r.body, c.body) << c.label;
        }
    }
    // Only the last path element is kept, and nothing is written outside the raw directory.
    EXPECT_EQ(bb::readFile(rawDir(s) + "/a.docx"), "content of ../../notes/a.docx");
    EXPECT_FALSE(fs::exists(s.dataDir() + "/notes"));
    // Three files are stored: a.docx, b.pdf and one suffixed a.docx.
    EXPECT_EQ(storedNames(s).size(), 3u);
}

TEST(FilesEndpoint, NamesTheFileSystemCannotHoldAreRefused) {
    // Large enough that the file would be staged while the body arrives.
    bb::Server s(withoutTool());
    // Two MiB plus five bytes, large enough that the body is staged while it arrives.
    std::string content((2 << 20) + 5, 'c');
    std::string chinese86;
    // Each 文 is three bytes in UTF-8, so 86 of them make 258 bytes, over the 255-byte limit.
    for (int i = 0; i < 86; ++i) chinese86 += "文";  // 258 bytes
    // Builds a part whose name is given as filename*=UTF-8''…, so a percent-encoded NUL appears
    // only after the server decodes it.
    auto starred = [&](const std::string& encoded) {
        return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename*=UTF-8''" + encoded +
               "\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
    };
    struct Case {
        const char* label;
        std::string body;
        std::string error;  // empty: stored
    } cases[] = {
        {"256 bytes", bb::multipartBody(kBoundary, "file", std::string(256, 'a'), content), "文件名过长"},
        {"86 Chinese characters", bb::multipartBody(kBoundary, "file", chinese86, content), "文件名过长"},
        {"long last element", bb::multipartBody(kBoundary, "file", "dir/" + std::string(300, 'b'), content), "文件名过长"},
        {"NUL, quoted", bb::multipartBody(kBoundary, "file", std::string("a\0b.txt", 7), content), "文件名含有无效字符"},
        {"NUL, encoded", starred("a%00b.txt"), "文件名含有无效字符"},
        {"255 bytes", bb::multipartBody(kBoundary, "file", std::string(255, 'd'), content), ""},
        {"long directory, short name", bb::multipartBody(kBoundary, "file", std::string(300, 'e') + "/ok.txt", content),
         ""},
    };
    // A refused name must leave log.md exactly as it was before.
    std::string log = bb::readFile(s.dataDir() + "/log.md");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = s.request("POST", "/api/files", c.body, kForm);
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 200) << r.body;
            continue;
        }
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, errorBody(c.error));
        EXPECT_EQ(bb::readFile(s.dataDir() + "/log.md"), log);
    }
    // The limit applies to the last element only. 255 'd' bytes is stored, and the 300-byte
    // directory in front of ok.txt is dropped while ok.txt is kept.
    EXPECT_EQ(storedNames(s), (std::set<std::string>{std::string(255, 'd'), "ok.txt"}));
    // No staged file left behind either.
    if (fs::exists(s.dataDir() + "/.tmp")) {
        EXPECT_TRUE(fs::is_empty(s.dataDir() + "/.tmp"));
    }
}

TEST(FilesEndpoint, LargeUploadsAreStoredExactlyWhateverTheFraming) {
    // Several MiB, so that the file is written while the body arrives; bodies
    // that only look like a part's end, a field before the file, a later
    // part of the same name, and one whose file part comes too late to be
    // spotted early. Each must be stored byte for byte.
    bb::Server s(withoutTool());
    std::string big((5 << 20) + 3, '\0');
    // Each byte is worked out from its index, so a dropped, repeated or shifted byte changes the
    // stored content.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 9);
    std::string tricky = big;
    std::string fake = "\r\n--" + kBoundary + "x";
    // Overwrites the bytes at 1 MiB with the boundary plus 'x'. This looks like a delimiter but is
    // not one.
    tricky.replace(1 << 20, fake.size(), fake);  // a delimiter that is not one
    std::string head = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"";
    // A plain form field with no filename, placed before the file part. In the late.bin case it
    // carries 2 MiB of 'n'.
    std::string field = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n";
    struct Case {
        std::string name, content, body;
    } cases[] = {
        {"plain.bin", big, bb::multipartBody(kBoundary, "file", "plain.bin", big)},
        {"tricky.bin", tricky, bb::multipartBody(kBoundary, "file", "tricky.bin", tricky)},
        {"second.bin", big,
         field + "hello\r\n" + head + "second.bin\"\r\n\r\n" + big + "\r\n" + head + "other.bin\"\r\n\r\nx\r\n--" +
             kBoundary + "--\r\n"},
        {"late.bin", big, field + std::string(2 << 20, 'n') + "\r\n" + head + "late.bin\"\r\n\r\n" + big + "\r\n--" + kBoundary + "--\r\n"},
        // Into the buffer a larger body left behind: nothing of that one may show.
        {"smaller.bin", tricky.substr(0, (4 << 20) + 100), bb::multipartBody(kBoundary, "file", "smaller.bin", tricky.substr(0, (4 << 20) + 100))},
    };
    for (const auto& c : cases) {
        auto r = s.request("POST", "/api/files", c.body, kForm);
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
        EXPECT_EQ(storedNames(s).count(c.name), 1u) << c.name;
        EXPECT_TRUE(bb::readFile(rawDir(s) + "/" + c.name) == c.content) << c.name;
    }
    // Five files in all, so other.bin, the second file part inside the second.bin body, is not
    // stored.
    EXPECT_EQ(storedNames(s).size(), 5u);
}

// An upload that pauses lets go of the memory of what is already staged;
// every byte must still be stored, also where a pause falls inside something
// that only looks like the part's end.
TEST(FilesEndpoint, UploadsThatPauseAreStoredExactly) {
    bb::Server s(withoutTool());
    // 3 MiB plus 7 bytes of index-derived bytes, as in the previous test.
    std::string big((3 << 20) + 7, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 11);
    // Inserts text at a byte offset of big; the cases put a fake delimiter 1,500,000 bytes in.
    auto withAt = [&](size_t at, const std::string& text) { return big.substr(0, at) + text + big.substr(at); };
    const std::string fake = "\r\n--" + kBoundary;
    // For starts.bin the content itself begins with "--" + boundary + "x". Its pauses fall right
    // after the blank line ending the part headers, then again after the boundary text.
    struct Case {
        std::string name, content;
        std::vector<std::string> pauseAfter;  // the body pauses after the first occurrence of each
    } cases[] = {
        {"plain.bin", big, {}},
        {"dash.bin", withAt(1500000, fake + "-x"), {fake + "-"}},
        {"blanks.bin", withAt(1500000, fake + "  x"), {fake + "  "}},
        {"cr.bin", withAt(1500000, fake + "\rx"), {fake + "\r"}},
        {"starts.bin", "--" + kBoundary + "x" + big, {"\r\n\r\n--", "\r\n\r\n--" + kBoundary}},
    };
    // Each case runs twice, once with Content-Length and once chunked. The "c-" prefix keeps the
    // names apart, so the second run is not stored under a suffixed name.
    for (bool chunked : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (chunked ? ", chunked" : ""));
            std::string name = (chunked ? "c-" : "") + c.name;
            std::string body = bb::multipartBody(kBoundary, "file", name, c.content);
            std::vector<size_t> cuts;
            // Cuts every 1 MiB + 12345 bytes from 1 MiB on, plus one right after each pause
            // marker. The last cut is the body's end, so every byte is sent.
            for (size_t at = 1 << 20; at < body.size(); at += (1 << 20) + 12345) cuts.push_back(at);
            for (const auto& p : c.pauseAfter) cuts.push_back(body.find(p) + p.size());
            std::sort(cuts.begin(), cuts.end());
            cuts.push_back(body.size());
            auto frame = [&](const std::string& piece) {
                char size[20];
                // Chunked pieces carry their size in hex: a piece of 1,048,576 bytes is framed as
                // "100000\r\n".
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                return chunked ? size + piece + "\r\n" : piece;
            };
            bb::Client client(s.port());
            ASSERT_TRUE(client.send("POST /api/files HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" +
                                    kBoundary + "\r\n" +
                                    (chunked ? "Transfer-Encoding: chunked" : "Content-Length: " + std::to_string(body.size())) +
                                    "\r\n\r\n"));
            size_t sent = 0;
            for (size_t cut : cuts) {
                ASSERT_TRUE(client.send(frame(body.substr(sent, cut - sent))));
                sent = cut;
                // Waits 200 ms after each piece is sent.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // long enough to count as stalled
            }
            if (chunked) {
                // The zero-length chunk ends the chunked body.
                ASSERT_TRUE(client.send("0\r\n\r\n"));
            }
            auto r = client.read();
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 200) << r->body;
            // Compared with ==, not EXPECT_EQ, so a mismatch does not print megabytes of content.
            EXPECT_TRUE(bb::readFile(rawDir(s) + "/" + name) == c.content);
        }
    }
}

TEST(FilesEndpoint, UnreadableUploadBodies) {
    bb::Server s;
    std::string good = bb::multipartBody(kBoundary, "file", "a.docx", "x");
    struct Case {
        const char* label;
        std::map<std::string, std::string> headers;
        std::string body;
    } cases[] = {
        {"not multipart", {{"Content-Type", "application/json"}}, "{}"},
        {"no boundary", {{"Content-Type", "multipart/form-data"}}, good},
        {"truncated", kForm, good.substr(0, good.size() - 10)},
        {"empty", kForm, ""},
    };
    for (const auto& c : cases) {
        auto r = s.request("POST", "/api/files", c.body, c.headers);
        EXPECT_EQ(r.status, 400) << c.label;
        EXPECT_EQ(r.body.rfind("{\"success\":false,\"error\":\"文件解析失败: ", 0), 0u) << c.label << ": " << r.body;
    }
    // None of the refused bodies may leave a file behind.
    EXPECT_TRUE(storedNames(s).empty());
}

// Sends a one-file multipart body of exactly total bytes, streamed in 1 MiB
// pieces (chunked, or with a Content-Length); false when the server stopped reading.
bool sendUpload(bb::Client& c, size_t total, bool chunked) {
    // total counts the multipart body only, not chunk framing. head and tail are part of it, and 1
    // MiB filler pieces make up the rest, so total must be at least head plus tail.
    std::string head = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n";
    std::string tail = "\r\n--" + kBoundary + "--\r\n";
    std::string start = "POST /api/files HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                        "\r\n" + (chunked ? "Transfer-Encoding: chunked" : "Content-Length: " + std::to_string(total)) +
                        "\r\n\r\n";
    auto piece = [&](const std::string& bytes) {
        if (!chunked) return c.send(bytes);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return c.send(size + bytes + "\r\n");
    };
    if (!c.send(start) || !piece(head)) return false;
    const std::string filler(1 << 20, 'x');
    for (size_t left = total - head.size() - tail.size(); left > 0;) {
        size_t n = std::min(left, filler.size());
        if (!piece(n == filler.size() ? filler : filler.substr(0, n))) return false;
        left -= n;
    }
    // The closing zero chunk is sent only in chunked mode.
    return piece(tail) && (!chunked || c.send("0\r\n\r\n"));
}

TEST(FilesEndpoint, OneByteOverTheLimitStoresNothing) {
    bb::Server s;
    auto expectRefused = [](bb::Client& c, const char* label) {
        auto r = c.read();
        ASSERT_TRUE(r) << label;
        EXPECT_EQ(r->status, 400) << label;
        EXPECT_EQ(r->body.rfind("{\"success\":false,\"error\":\"文件解析失败: ", 0), 0u) << label << ": " << r->body;
        // After refusing, the server closes the connection instead of reading the rest.
        EXPECT_TRUE(c.closedByPeer()) << label;
    };
    {
        // Declared in the header: refused before the body arrives.
        bb::Client c(s.port());
        // 104857601 is 100 MiB plus one byte. The return value is ignored because the server may
        // stop reading partway.
        sendUpload(c, 104857601, false);
        expectRefused(c, "declared");
    }
    {
        // Chunked: the server reads up to the limit and stops there.
        bb::Client c(s.port());
        sendUpload(c, 104857601, true);
        expectRefused(c, "chunked");
    }
    EXPECT_TRUE(storedNames(s).empty());

    // Exactly at the limit is fine.
    bb::Client c(s.port());
    // 104857600 is exactly 100 MiB.
    ASSERT_TRUE(sendUpload(c, 104857600, false));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // Only the upload at the limit is stored.
    EXPECT_EQ(storedNames(s), std::set<std::string>{"big.bin"});
}

TEST(FilesEndpoint, DeleteAnswers) {
    bb::Server s;
    ASSERT_EQ(upload(s, "a.docx", "a").status, 200);
    struct Case {
        std::string method, target;
        int status;
        std::string body;
    } cases[] = {
        {"DELETE", "/api/files/", 400, errorBody("缺少文件名")},
        {"GET", "/api/files/", 400, errorBody("缺少文件名")},
        {"GET", "/api/files/a.docx", 405, errorBody("方法不允许")},
        {"PUT", "/api/files", 405, errorBody("方法不允许")},
        {"DELETE", "/api/files/missing.docx", 404, errorBody("文件不存在")},
        {"DELETE", "/api/files/a%2Fb.docx", 404, errorBody("文件不存在")},
        {"DELETE", "/api/files/a.docx", 200, "{\"success\":true}\n"},
        {"DELETE", "/api/files/a.docx", 404, errorBody("文件不存在")},
    };
    // Cases run in order, so the second DELETE of a.docx finds it gone. The encoded slash in
    // a%2Fb.docx gets a plain 404.
    for (const auto& c : cases) {
        auto r = s.request(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
        EXPECT_EQ(r.headers["content-type"], "application/json");
    }
    EXPECT_TRUE(fs::exists(s.dataDir() + "/log.md"));
    // Once the only file is deleted, the digest cache is the empty object.
    EXPECT_EQ(bb::readFile(s.dataDir() + "/.sha256cache.json"), "{}");
}

TEST(CompileEndpoint, PendingOfficeAndOtherFilesWithoutTheTool) {
    bb::Server s(withoutTool());
    ASSERT_EQ(upload(s, "a.docx", "not really a document").status, 200);
    ASSERT_EQ(upload(s, "b.pdf", "%PDF-1.4").status, 200);
    EXPECT_EQ(s.get("/api/compile").body, errorBody("方法不允许"));

    auto r = s.request("POST", "/api/compile");
    EXPECT_EQ(r.status, 200);
    // The .docx is parsed, but its content is no real document, so it has no text and is marked
    // invalid. The .pdf is skipped with a reason. Both count as processed.
    EXPECT_EQ(r.body,
              "{\"success\":true,\"data\":{\"details\":["
              "{\"file\":\"a.docx\",\"format\":\"docx\",\"hasText\":false,\"parsed\":true,\"valid\":false},"
              "{\"file\":\"b.pdf\",\"format\":\"pdf\",\"parsed\":false,\"reason\":\"非 Office 格式，跳过 Scrivolex 解析\"}],"
              "\"files\":[\"a.docx\",\"b.pdf\"],\"message\":\"编译完成 · 2 个文件已处理\",\"processed\":2}}\n");

    // A second compile finds both files cached and processes none.
    EXPECT_EQ(s.request("POST", "/api/compile").body,
              "{\"success\":true,\"data\":{\"message\":\"全部文件已缓存 · 无需编译\",\"processed\":0}}\n");
    std::string counts = "{\"success\":true,\"data\":{\"total\":2,\"cached\":2,\"pending\":0}}\n";
    EXPECT_EQ(s.get("/api/compile/status").body, counts);
    // POST on the status path answers with the same counts.
    EXPECT_EQ(s.request("POST", "/api/compile/status").body, counts);

    auto logs = s.request("DELETE", "/api/logs").body;
    size_t compile = logs.find("\"type\":\"compile\"");
    size_t addB = logs.find("新增\\u003c/span\\u003e b.pdf");
    size_t addA = logs.find("新增\\u003c/span\\u003e a.docx");
    // Entries come newest first: the compile, then b.pdf's upload, then a.docx's.
    EXPECT_TRUE(compile < addB && addB < addA) << logs;
    EXPECT_NE(logs.find("\"det\":\"SHA256 已更新 · a.docx · b.pdf\""), std::string::npos) << logs;
}

TEST(FilesEndpoint, ConcurrentUploadsDeletesAndCompilesLoseNothing) {
    bb::Server s(withoutTool());
    // At the same time, four threads upload 24 files under one name, one thread uploads and
    // deletes six others, and two threads compile four times each.
    constexpr int kUploaders = 4, kPerUploader = 6, kDeletes = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kUploaders; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerUploader; ++i) {
                if (upload(s, "same.docx", "content " + std::to_string(t) + "-" + std::to_string(i)).status != 200)
                    ++failures;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kDeletes; ++i) {
            std::string name = "gone" + std::to_string(i) + ".pdf";
            if (upload(s, name, "x").status != 200) ++failures;
            if (s.request("DELETE", "/api/files/" + name).status != 200) ++failures;
        }
    });
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                if (s.request("POST", "/api/compile").status != 200) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);

    std::set<std::string> names = storedNames(s);
    EXPECT_EQ(names.size(), static_cast<size_t>(kUploaders * kPerUploader));
    std::set<std::string> contents;
    for (const auto& n : names) contents.insert(bb::readFile(rawDir(s) + "/" + n));
    // Every upload carries distinct content, so 24 distinct contents show that no upload replaced
    // another.
    EXPECT_EQ(contents.size(), names.size());  // nothing overwritten

    s.request("POST", "/api/compile");
    EXPECT_EQ(s.get("/api/compile/status").body, "{\"success\":true,\"data\":{\"total\":24,\"cached\":24,\"pending\":0}}\n");
    std::string log = bb::readFile(s.dataDir() + "/log.md");
    // 24 + 6 = 30 add entries and 6 del entries, one for each request.
    EXPECT_EQ(count(log, "\"type\":\"add\""), static_cast<size_t>(kUploaders * kPerUploader + kDeletes));
    EXPECT_EQ(count(log, "\"type\":\"del\""), static_cast<size_t>(kDeletes));
    std::string cache = bb::readFile(s.dataDir() + "/.sha256cache.json");
    // Deleted files leave no cache entry, and each of the 24 stored names appears once.
    EXPECT_EQ(cache.find("gone"), std::string::npos);
    EXPECT_EQ(count(cache, "same"), names.size());
}

TEST(FilesEndpoint, FullDiskAnswers500AndLeavesNoFile) {
    std::string dir = bb::makeTempDir();
    // Mounts a 1 MiB tmpfs over the temporary directory; without privileges the test fails.
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
        int err = errno;
        bb::removeTree(dir);
        FAIL() << "cannot mount a small tmpfs (needs root with CAP_SYS_ADMIN): " << std::strerror(err);
    }
    {
        bb::Server s(withoutTool(dir));
        auto r = upload(s, "big.bin", std::string(3 << 20, 'z'));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body.rfind("{\"success\":false,\"error\":\"写入文件失败: ", 0), 0u) << r.body;
        EXPECT_TRUE(storedNames(s).empty());
        EXPECT_NE(s.get("/api/files").body.find("\"files\":null"), std::string::npos);
        // The space comes back: a small upload still works.
        EXPECT_EQ(upload(s, "small.txt", "ok").status, 200);
        EXPECT_EQ(storedNames(s), std::set<std::string>{"small.txt"});
        // Stops the server before the unmount, so it holds no files on the mount.
        s.terminate();
    }
    ::umount2(dir.c_str(), MNT_DETACH);
    bb::removeTree(dir);
}

// The progress of a compile, read while the compile request is still running
// (a stand-in tool that takes its time) and after it.
TEST(CompileEndpoint, ProgressFollowsARunningCompile) {
    std::string root = bb::makeTempDir();
    fs::create_directories(root + "/bin");
    // The tool found first on PATH is a script that sleeps 0.3 s and prints {}. Each file then
    // takes at least that long, so progress can be caught mid-run.
    bb::writeFile(root + "/bin/scrivolex", "#!/bin/sh\nsleep 0.3\necho '{}'\n");
    fs::permissions(root + "/bin/scrivolex", fs::perms::owner_all);
    bb::ServerOptions o;
    o.env = {"HOME=/nonexistent-lorewell-home", "PATH=" + root + "/bin:/usr/bin:/bin"};
    bb::Server s(o);
    // Before any compile, progress reports not running, with zero counts and an empty current
    // file.
    EXPECT_EQ(s.get("/api/compile/progress").body,
              "{\"success\":true,\"data\":{\"running\":false,\"done\":0,\"total\":0,\"current\":\"\",\"startedAt\":0}}\n");
    EXPECT_EQ(s.request("POST", "/api/compile/progress").status, 405);
    ASSERT_EQ(upload(s, "a.docx", "x").status, 200);
    ASSERT_EQ(upload(s, "b.xlsx", "y").status, 200);

    std::string compiled;
    // The compile runs on its own thread while this one polls progress.
    std::thread compile([&] { compiled = s.request("POST", "/api/compile").body; });
    bool sawRunning = false;
    // Polls up to 200 times, 10 ms apart (two seconds), for running true with total 2 and one of
    // the two files current.
    for (int i = 0; i < 200 && !sawRunning; ++i) {
        std::string p = s.get("/api/compile/progress").body;
        sawRunning = p.find("\"running\":true") != std::string::npos &&
                     p.find("\"total\":2") != std::string::npos &&
                     (p.find("\"current\":\"a.docx\"") != std::string::npos ||
                      p.find("\"current\":\"b.xlsx\"") != std::string::npos);
        if (!sawRunning) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    compile.join();
    EXPECT_TRUE(sawRunning);
    EXPECT_NE(compiled.find("\"processed\":2"), std::string::npos) << compiled;
    std::string after = s.get("/api/compile/progress").body;
    // Afterwards running is false, done equals total, current is empty, and startedAt keeps a
    // value.
    EXPECT_NE(after.find("{\"running\":false,\"done\":2,\"total\":2,\"current\":\"\",\"startedAt\":"), std::string::npos)
        << after;
    bb::removeTree(root);
}
