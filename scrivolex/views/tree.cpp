// The element tree (get): an element with a bounded number of levels and
// children, each carrying its path so it can be fed back to get.
#include "../json.h"
#include "views.h"

namespace scx {
namespace {

constexpr size_t kMaxChildren = 1000;  // per element, so a huge sheet does not flood the output
constexpr size_t kMaxText = 2000;      // bytes of text per element

// Text of an element and its descendants, cut at a character boundary near `cap` bytes.
std::string preview(const Element& e, size_t cap, bool& cut) {
    std::string out;
    std::vector<const Element*> stack{&e};
    while (!stack.empty() && out.size() <= cap) {
        const Element* cur = stack.back();
        stack.pop_back();
        out += cur->text;
        for (auto it = cur->children.rbegin(); it != cur->children.rend(); ++it) stack.push_back(it->get());
    }
    cut = out.size() > cap;
    if (cut) {
        size_t n = cap;
        while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
        out.resize(n);
    }
    return out;
}

void writeElement(Json& j, const Element& e, int depth) {
    j.beginObject();
    j.member("path", e.path());
    j.member("type", e.type);
    j.key("attributes").beginObject();
    for (auto& a : e.attrs) j.member(a.name, a.value);
    j.endObject();
    bool cut = false;
    j.member("text", preview(e, kMaxText, cut));
    if (cut) j.member("textTruncated", true);
    j.member("childCount", static_cast<int64_t>(e.children.size()));
    if (depth > 0 && !e.children.empty()) {
        j.key("children").beginArray();
        size_t n = 0;
        for (auto& c : e.children) {
            if (n++ == kMaxChildren) break;
            writeElement(j, *c, depth - 1);
        }
        j.endArray();
        if (e.children.size() > kMaxChildren) j.member("childrenTruncated", true);
    }
    j.endObject();
}

void writeLines(std::string& out, const Element& e, int depth, int indent) {
    out.append(static_cast<size_t>(indent) * 2, ' ');
    out += e.path();
    for (auto& a : e.attrs) out += " " + a.name + "=\"" + a.value + "\"";
    bool cut = false;
    std::string text = preview(e, 120, cut);
    for (char& c : text)
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    if (!text.empty()) out += ": " + text + (cut ? "…" : "");
    out += '\n';
    if (depth <= 0) return;
    size_t n = 0;
    for (auto& c : e.children) {
        if (n++ == kMaxChildren) {
            out.append(static_cast<size_t>(indent + 1) * 2, ' ');
            out += "… " + std::to_string(e.children.size() - kMaxChildren) + " more\n";
            break;
        }
        writeLines(out, *c, depth - 1, indent + 1);
    }
}

}  // namespace

std::string treeJson(const Element& element, int depth) {
    Json j;
    writeElement(j, element, depth);
    return j.take();
}

std::string treeView(const Element& element, int depth) {
    std::string out;
    writeLines(out, element, depth, 0);
    return out;
}

}  // namespace scx
