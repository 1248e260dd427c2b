/*
 * Builds small OOXML packages for tests and runs the scrivolex binary at SCRIVOLEX_BIN through the
 * shell. tempPath gives a directory of its own to each test process; writeZip turns a map of part
 * names to contents into a new zip; contentTypes and rels give the package's content-type and
 * relationship parts, and docx puts them around a Word body. run quotes each argument, sends
 * stderr to a file next to the packages, and returns stdout, stderr and the exit status.
 */
#pragma once
// Test fixtures: small packages written part by part with libzip, and runs of the real tool.
#include <zip.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fx {

// The process ID in the directory name keeps test processes running side by side apart; within one
// process a repeated name overwrites the earlier file.
inline std::string tempPath(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("scx-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Writes a zip with the given parts (name -> content).
inline std::string writeZip(const std::string& name, const std::map<std::string, std::string>& parts) {
    std::string path = tempPath(name);
    // A file left by an earlier call with this name is removed, so the archive holds only the
    // given parts.
    std::filesystem::remove(path);
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (auto& [n, content] : parts) {
        // With its last argument 1, zip_source_buffer hands the buffer to libzip to free, so it
        // must come from malloc; the extra byte keeps an empty part from asking malloc for zero
        // bytes.
        void* buf = std::malloc(content.size() + 1);
        std::memcpy(buf, content.data(), content.size());
        zip_source_t* src = zip_source_buffer(z, buf, content.size(), 1);
        // Parts go in in the map's key order, and keys are unique, so ZIP_FL_OVERWRITE never meets
        // a duplicate here.
        zip_file_add(z, n.c_str(), src, ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    return path;
}

struct Run {
    int status = -1;
    std::string out, err;
};

// POSIX single quoting: each ' becomes '\'' (close, escaped quote, reopen), so it's is passed as
// 'it'\''s'.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline Run run(const std::vector<std::string>& args) {
    std::string errFile = tempPath("stderr.txt");
    std::string cmd = quote(SCRIVOLEX_BIN);
    for (auto& a : args) cmd += " " + quote(a);
    // popen reads only stdout, so stderr goes to a file and is read separately rather than mixed
    // into out.
    cmd += " 2>" + quote(errFile);
    Run r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 65536> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    // A normal exit gives its code; a death by signal gives 128 + the signal number, so SIGSEGV
    // (11) shows as 139.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // The file is read after pclose, when the child has finished writing it; if it cannot be
    // opened, err stays empty.
    FILE* e = std::fopen(errFile.c_str(), "r");
    if (e) {
        while ((n = fread(buf.data(), 1, buf.size(), e)) > 0) r.err.append(buf.data(), n);
        std::fclose(e);
    }
    return r;
}

// rels() appends "/" and a type to this base, e.g. "styles" gives ".../relationships/styles".
inline const char* kRels =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline std::string contentTypes(const std::string& overrides) {
    return "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" + overrides + "</Types>";
}

// Each triple is Id, type suffix and Target, in that order.
inline std::string rels(const std::vector<std::array<std::string, 3>>& list) {
    std::string s = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (auto& r : list)
        s += "<Relationship Id=\"" + r[0] + "\" Type=\"" + std::string(kRels) + "/" + r[1] + "\" Target=\"" + r[2] + "\"/>";
    return s + "</Relationships>";
}

// A Word package around a body (and optional extra parts with their relationships).
inline std::string docx(const std::string& name, const std::string& body,
                        std::map<std::string, std::string> extra = {},
                        std::vector<std::array<std::string, 3>> docRels = {}) {
    std::string overrides =
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>";
    // extra is a copy, so these fixed parts replace any caller part of the same name without
    // touching the caller's map.
    extra["[Content_Types].xml"] = contentTypes(overrides);
    extra["_rels/.rels"] = rels({{"rId1", "officeDocument", "word/document.xml"}});
    extra["word/document.xml"] =
        "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"" + std::string(kRels) + "\"><w:body>" + body + "</w:body></w:document>";
    // The document's relationship part is written only when some relationships are given.
    if (!docRels.empty()) extra["word/_rels/document.xml.rels"] = rels(docRels);
    return writeZip(name, extra);
}

// The caller supplies the rest of the root element after "<w:", e.g. w("styles
// ...>...</w:styles>").
inline std::string w(const std::string& inner) {
    return "<?xml version=\"1.0\"?><w:" + inner;
}

}  // namespace fx
