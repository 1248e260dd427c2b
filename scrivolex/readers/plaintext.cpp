// Plain text: paragraphs at blank lines, the lines of a paragraph kept as
// line breaks. The bytes are UTF-8, UTF-16 with a byte order mark, or GB18030.
#include "reader.h"
#include "textcodec.h"

namespace scx {
namespace {

bool blankLine(std::string_view line) { return line.find_first_not_of(" \t\f\v") == std::string_view::npos; }

}  // namespace

Status readPlainText(std::string_view bytes, Document& doc, const ReadOptions&) {
    DecodedText source = decodeText(bytes, {}, "gb18030");
    doc.root->set("encoding", source.encoding);
    doc.uncompressedSize = source.text.size();
    if (source.damaged)
        doc.issues.push_back({"warning", "invalid-encoding",
                              "bytes that are not valid " + source.encoding + " were replaced by U+FFFD", "/"});
    Element& body = doc.root->add("body");
    std::string_view text = source.text;
    Element* run = nullptr;  // the open paragraph's text
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (end == std::string_view::npos) at = text.size();
        else at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (blankLine(line)) {
            run = nullptr;
            continue;
        }
        if (run) {
            run->text += '\n';
        } else {
            run = &body.add("paragraph").add("run");
        }
        run->text.append(line);
    }
    return {};
}

}  // namespace scx
