#include "wiki_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value.hpp>

#include "fs.h"
#include "json_read.h"
#include "json_writer.h"

namespace json = boost::json;

namespace {

// One scalar as the parser reports it.
struct Scalar {
    json::kind kind = json::kind::null;
    std::string text;  // a string, invalid UTF-8 already replaced
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool b = false;
};

// Decodes one object or array; the parser's handler keeps a stack of them.
class Frame {
public:
    virtual ~Frame() = default;
    // The raw name of the member whose value comes next (objects only).
    virtual void key(std::string&& name) { (void)name; }
    // A scalar as the next member value or element.
    virtual void scalar(Scalar& v) = 0;
    // An object or array as the next member value or element: the frame that
    // decodes it, or null to pass over it.
    virtual std::unique_ptr<Frame> open(json::kind k) = 0;
    // The value that open returned a frame for has ended; the frame comes
    // back for parents that keep it (see RecordFrame).
    virtual void closed(Status st, std::unique_ptr<Frame> done) = 0;
    // This frame's own object or array has ended: its result is written out.
    virtual Status end() = 0;
};

using FramePtr = std::unique_ptr<Frame>;

// One member of record T: what it takes, and how a decoded value goes into a
// record (nested, the frame that decoded it, for a record member).
template <class T>
struct Field {
    std::string_view key;
    Status (*scalar)(std::string_view key, T& rec, Scalar& v);
    Result<FramePtr> (*open)(std::string_view key, T& rec, json::kind k);
    Status (*take)(T& to, T& from, Frame* nested);
};

// Each record's fields, in the order the records declare them (below).
template <class T>
std::span<const Field<T>> fieldsOf();
template <> std::span<const Field<WikiFile>> fieldsOf<WikiFile>();
template <> std::span<const Field<WikiPage>> fieldsOf<WikiPage>();
template <> std::span<const Field<FrontMatter>> fieldsOf<FrontMatter>();
template <> std::span<const Field<GraphData>> fieldsOf<GraphData>();
template <> std::span<const Field<GraphNode>> fieldsOf<GraphNode>();
template <> std::span<const Field<GraphEdge>> fieldsOf<GraphEdge>();
template <> std::span<const Field<Cluster>> fieldsOf<Cluster>();

template <class T>
const Field<T>* match(std::string_view name) {
    auto fields = fieldsOf<T>();
    for (const auto& f : fields) {
        if (f.key == name) return &f;
    }
    for (const auto& f : fields) {
        if (jsonread::keyEqualFold(f.key, name)) return &f;
    }
    return nullptr;
}

// An object into record T. Each member is decoded on its own and they are
// applied at the end, in the order their names first came: a later member with
// the same exact name replaces an earlier one in its place, error and all, as
// in a parsed tree. A record member is applied member by member onto what the
// record holds, so the frame that decoded it is kept until then.
template <class T>
class RecordFrame final : public Frame {
public:
    // out: where end() applies the record; null when a parent applies it.
    explicit RecordFrame(T* out) : out(out) { members.reserve(fieldsOf<T>().size()); }

    void key(std::string&& name) override {
        cur = nullptr;
        const Field<T>* f = match<T>(name);
        if (!f) return;  // unknown: ignored, whatever its value
        for (auto& m : members) {
            if (m.name == name) {
                m = Member(std::move(name), f);
                cur = &m;
                return;
            }
        }
        members.emplace_back(std::move(name), f);
        cur = &members.back();
    }

    void scalar(Scalar& v) override {
        if (!cur || v.kind == json::kind::null) return;  // null leaves the member as it is
        cur->set = true;
        cur->st = cur->field->scalar(cur->field->key, cur->value, v);
    }

    FramePtr open(json::kind k) override {
        if (!cur) return nullptr;
        cur->set = true;
        auto child = cur->field->open(cur->field->key, cur->value, k);
        if (!child) {
            cur->st = std::unexpected(std::move(child.error()));
            return nullptr;
        }
        return std::move(*child);
    }

    // No member starts while a child is open, so cur is still its member.
    void closed(Status st, FramePtr done) override {
        cur->st = std::move(st);
        cur->nested = std::move(done);
    }

    Status end() override { return out ? apply(*out) : Status{}; }

    // Stops at the first error, as decoding a tree does.
    Status apply(T& target) {
        for (auto& m : members) {
            if (!m.st) return m.st;
            if (!m.set) continue;
            if (auto r = m.field->take(target, m.value, m.nested.get()); !r) return r;
        }
        return {};
    }

private:
    struct Member {
        Member(std::string name, const Field<T>* field) : name(std::move(name)), field(field) {}
        std::string name;
        const Field<T>* field;
        bool set = false;  // a non-null value came
        Status st{};
        T value{};
        FramePtr nested;  // a record member's frame
    };
    T* out;
    std::vector<Member> members;
    Member* cur = nullptr;  // the member whose value comes next; null for an unknown one
};

// An array of records; a null element is an empty record.
template <class T>
class ListFrame final : public Frame {
public:
    explicit ListFrame(OptList<T>* out) : out(out) {}

    void scalar(Scalar& v) override {
        if (!st) return;
        if (v.kind != json::kind::null) st = fail(jsonread::notObjectMessage(v.kind));
        else items.emplace_back();
    }

    FramePtr open(json::kind k) override {
        if (!st) return nullptr;
        if (k != json::kind::object) {
            st = fail(jsonread::notObjectMessage(k));
            return nullptr;
        }
        return std::make_unique<RecordFrame<T>>(&items.emplace_back());
    }

    void closed(Status s, FramePtr) override {
        if (st) st = std::move(s);
    }

    Status end() override {
        if (st) *out = std::move(items);
        return st;
    }

private:
    OptList<T>* out;
    std::vector<T> items;
    Status st{};  // the first error ends the list
};

// An array of strings; a null element is an empty string.
class StringListFrame final : public Frame {
public:
    StringListFrame(OptList<std::string>* out, std::string_view key) : out(out), fieldKey(key) {}

    void scalar(Scalar& v) override {
        if (!st) return;
        if (v.kind == json::kind::string) items.push_back(std::move(v.text));
        else if (v.kind == json::kind::null) items.emplace_back();
        else st = fail(jsonread::wrongKindMessage(fieldKey, "string", v.kind));
    }

    FramePtr open(json::kind k) override {
        if (st) st = fail(jsonread::wrongKindMessage(fieldKey, "string", k));
        return nullptr;
    }

    void closed(Status, FramePtr) override {}

    Status end() override {
        if (st) *out = std::move(items);
        return st;
    }

private:
    OptList<std::string>* out;
    std::string_view fieldKey;
    std::vector<std::string> items;
    Status st{};
};

// An object whose member names key a map of records (the pages). Names are
// made valid UTF-8 for keys; a later member with the same exact name replaces
// the earlier, and only the last value of each name can fail the file.
template <class T>
class MapFrame final : public Frame {
public:
    explicit MapFrame(std::map<std::string, T>* out) : out(out) {}

    void key(std::string&& name) override { rawName = std::move(name); }

    void scalar(Scalar& v) override {
        scratch = T{};
        place(v.kind == json::kind::null ? Status{} : fail(jsonread::notObjectMessage(v.kind)));
    }

    FramePtr open(json::kind k) override {
        scratch = T{};
        if (k != json::kind::object) {
            place(fail(jsonread::notObjectMessage(k)));
            return nullptr;
        }
        return std::make_unique<RecordFrame<T>>(&scratch);
    }

    void closed(Status st, FramePtr) override { place(std::move(st)); }

    Status end() override {
        if (errors.empty()) return {};
        auto first = std::min_element(errors.begin(), errors.end(),
                                      [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
        return std::unexpected(first->second.second);
    }

private:
    void place(Status st) {
        ++count;
        if (!st) errors.insert_or_assign(rawName, std::pair{count, st.error()});
        else if (!errors.empty()) errors.erase(rawName);
        // Kept even when it failed: a later name may still need to know it came.
        std::string name = isValidUtf8(rawName) ? rawName : toValidUtf8(rawName);
        if ((name != rawName || contested.contains(name)) && !latestOf(name)) return;
        out->insert_or_assign(std::move(name), std::move(scratch));
    }

    // Whether rawName is, of all raw names that become name, the one whose
    // first appearance is latest: in a tree's order that one is merged last.
    bool latestOf(const std::string& name) {
        auto [it, fresh] = contested.try_emplace(name);
        auto& firsts = it->second;
        // Before the first invalid name, only name itself, written validly, can have come.
        if (fresh && out->contains(name)) firsts.emplace(name, 0);
        firsts.try_emplace(rawName, count);
        auto latest = std::max_element(firsts.begin(), firsts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        return latest->first == rawName;
    }

    std::map<std::string, T>* out;
    std::string rawName;
    T scratch;
    size_t count = 0;  // members so far
    std::map<std::string, std::pair<size_t, Error>> errors;  // raw name -> the failure of its last value
    // Keys that raw names with invalid UTF-8 share: raw name -> member number of its first appearance.
    std::map<std::string, std::map<std::string, size_t>> contested;
};

// The document's one value: the top-level record, or null for an empty wiki.
class RootFrame final : public Frame {
public:
    explicit RootFrame(WikiFile* out) : out(out) {}
    void scalar(Scalar& v) override {
        if (v.kind != json::kind::null) st = fail(jsonread::notObjectMessage(v.kind));
    }
    FramePtr open(json::kind k) override {
        if (k == json::kind::object) return std::make_unique<RecordFrame<WikiFile>>(out);
        st = fail(jsonread::notObjectMessage(k));
        return nullptr;
    }
    void closed(Status s, FramePtr) override { st = std::move(s); }
    Status end() override { return st; }  // never called: nothing closes the root
    const Status& status() const { return st; }

private:
    WikiFile* out;
    Status st{};
};

// ---- What each member type takes ---------------------------------------------------

// Every other member is replaced whole by a later one.
struct Replace {
    template <class V>
    static Status take(V& to, V& from, Frame*) {
        to = std::move(from);
        return {};
    }
};

// A nested record (the primary case): applied onto the record already there.
template <class V>
struct Rule {
    static Status scalar(std::string_view, V&, Scalar& v) { return fail(jsonread::notObjectMessage(v.kind)); }
    static Result<FramePtr> open(std::string_view, V&, json::kind k) {
        if (k != json::kind::object) return fail(jsonread::notObjectMessage(k));
        return std::make_unique<RecordFrame<V>>(nullptr);
    }
    static Status take(V& to, V&, Frame* nested) { return static_cast<RecordFrame<V>&>(*nested).apply(to); }
};

template <>
struct Rule<std::string> : Replace {
    static Status scalar(std::string_view key, std::string& out, Scalar& v) {
        if (v.kind != json::kind::string) return fail(jsonread::wrongKindMessage(key, "string", v.kind));
        out = std::move(v.text);
        return {};
    }
    static Result<FramePtr> open(std::string_view key, std::string&, json::kind k) {
        return fail(jsonread::wrongKindMessage(key, "string", k));
    }
};

// Only integer literals within int64: 2.5, 1e2 and 2^63 all fail.
template <>
struct Rule<int64_t> : Replace {
    static Status scalar(std::string_view key, int64_t& out, Scalar& v) {
        if (v.kind != json::kind::int64) return fail(jsonread::wrongKindMessage(key, "int64", v.kind));
        out = v.i;
        return {};
    }
    static Result<FramePtr> open(std::string_view key, int64_t&, json::kind k) {
        return fail(jsonread::wrongKindMessage(key, "int64", k));
    }
};

// Any number a double holds; the parser turns 1e400 into infinity, which fails.
template <>
struct Rule<double> : Replace {
    static Status scalar(std::string_view key, double& out, Scalar& v) {
        if (v.kind == json::kind::double_) out = v.d;
        else if (v.kind == json::kind::int64) out = static_cast<double>(v.i);
        else if (v.kind == json::kind::uint64) out = static_cast<double>(v.u);
        else return fail(jsonread::wrongKindMessage(key, "number", v.kind));
        if (!std::isfinite(out)) return fail("json: 字段 " + std::string(key) + " 超出 double 范围");
        return {};
    }
    static Result<FramePtr> open(std::string_view key, double&, json::kind k) {
        return fail(jsonread::wrongKindMessage(key, "number", k));
    }
};

template <>
struct Rule<OptList<std::string>> : Replace {
    static Status scalar(std::string_view key, OptList<std::string>&, Scalar& v) {
        return fail(jsonread::wrongKindMessage(key, "array", v.kind));
    }
    static Result<FramePtr> open(std::string_view key, OptList<std::string>& out, json::kind k) {
        if (k != json::kind::array) return fail(jsonread::wrongKindMessage(key, "array", k));
        return std::make_unique<StringListFrame>(&out, key);
    }
};

template <class T>
struct Rule<OptList<T>> : Replace {
    static Status scalar(std::string_view key, OptList<T>&, Scalar&) { return fail(jsonread::notArrayMessage(key)); }
    static Result<FramePtr> open(std::string_view key, OptList<T>& out, json::kind k) {
        if (k != json::kind::array) return fail(jsonread::notArrayMessage(key));
        return std::make_unique<ListFrame<T>>(&out);
    }
};

template <class T>
struct Rule<std::map<std::string, T>> : Replace {
    static Status notObject(std::string_view key) { return fail("json: 字段 " + std::string(key) + " 需要对象"); }
    static Status scalar(std::string_view key, std::map<std::string, T>&, Scalar&) { return notObject(key); }
    static Result<FramePtr> open(std::string_view key, std::map<std::string, T>& out, json::kind k) {
        if (k != json::kind::object) return std::unexpected(notObject(key).error());
        return std::make_unique<MapFrame<T>>(&out);
    }
};

template <auto M>
struct MemberOf;
template <class T, class V, V T::*M>
struct MemberOf<M> {
    using Record = T;
    using Value = V;
};

template <auto M>
constexpr Field<typename MemberOf<M>::Record> field(std::string_view key) {
    using T = typename MemberOf<M>::Record;
    using R = Rule<typename MemberOf<M>::Value>;
    return {key, [](std::string_view k, T& rec, Scalar& v) { return R::scalar(k, rec.*M, v); },
            [](std::string_view k, T& rec, json::kind kd) { return R::open(k, rec.*M, kd); },
            [](T& to, T& from, Frame* nested) { return R::take(to.*M, from.*M, nested); }};
}

template <>
std::span<const Field<WikiFile>> fieldsOf<WikiFile>() {
    static const Field<WikiFile> f[] = {
        field<&WikiFile::pages>("pages"),
        field<&WikiFile::graph>("graph"),
        field<&WikiFile::clusters>("clusters"),
    };
    return f;
}

template <>
std::span<const Field<WikiPage>> fieldsOf<WikiPage>() {
    static const Field<WikiPage> f[] = {
        field<&WikiPage::ID>("id"),           field<&WikiPage::Type>("type"),
        field<&WikiPage::Cat>("cat"),         field<&WikiPage::Title>("title"),
        field<&WikiPage::Mark>("mark"),       field<&WikiPage::Links>("links"),
        field<&WikiPage::Updated>("updated"), field<&WikiPage::Body>("body"),
        field<&WikiPage::FM>("fm"),           field<&WikiPage::SourceFiles>("source_files"),
    };
    return f;
}

template <>
std::span<const Field<FrontMatter>> fieldsOf<FrontMatter>() {
    static const Field<FrontMatter> f[] = {
        field<&FrontMatter::Tags>("tags"),
        field<&FrontMatter::Sources>("sources"),
        field<&FrontMatter::Related>("related"),
        field<&FrontMatter::Updated>("updated"),
    };
    return f;
}

template <>
std::span<const Field<GraphData>> fieldsOf<GraphData>() {
    static const Field<GraphData> f[] = {field<&GraphData::Nodes>("nodes"), field<&GraphData::Edges>("edges")};
    return f;
}

template <>
std::span<const Field<GraphNode>> fieldsOf<GraphNode>() {
    static const Field<GraphNode> f[] = {
        field<&GraphNode::ID>("id"), field<&GraphNode::X>("x"), field<&GraphNode::Y>("y"),
        field<&GraphNode::R>("r"),   field<&GraphNode::C>("c"), field<&GraphNode::T>("t"),
    };
    return f;
}

template <>
std::span<const Field<GraphEdge>> fieldsOf<GraphEdge>() {
    static const Field<GraphEdge> f[] = {field<&GraphEdge::A>("a"), field<&GraphEdge::B>("b")};
    return f;
}

template <>
std::span<const Field<Cluster>> fieldsOf<Cluster>() {
    static const Field<Cluster> f[] = {
        field<&Cluster::Name>("name"),
        field<&Cluster::Desc>("desc"),
        field<&Cluster::Color>("color"),
        field<&Cluster::Score>("score"),
    };
    return f;
}

// ---- The parser's handler ------------------------------------------------------------

class Handler {
public:
    // The limits of the tree parser, so that both fail on the same texts.
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    explicit Handler(WikiFile* out) {
        auto root = std::make_unique<RootFrame>(out);
        rootFrame = root.get();
        frames.push_back(std::move(root));
    }

    const Status& status() const { return rootFrame->status(); }
    const std::vector<std::string>& topLevelKeys() const { return topKeys; }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return begin(json::kind::object); }
    bool on_object_end(std::size_t, json::error_code&) { return end(); }
    bool on_array_begin(json::error_code&) { return begin(json::kind::array); }
    bool on_array_end(std::size_t, json::error_code&) { return end(); }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) { return part(s); }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (skip == 0) {
            std::string k = whole(s);
            if (frames.size() == 2) topKeys.push_back(k);  // the root frame, then the top object
            frames.back()->key(std::move(k));
        }
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) { return part(s); }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (skip > 0) return true;
        v.kind = json::kind::string;
        v.text = whole(s);
        if (!isValidUtf8(v.text)) v.text = toValidUtf8(v.text);
        return scalar();
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(int64_t i, json::string_view, json::error_code&) {
        v.kind = json::kind::int64;
        v.i = i;
        return scalar();
    }
    bool on_uint64(uint64_t u, json::string_view, json::error_code&) {
        v.kind = json::kind::uint64;
        v.u = u;
        return scalar();
    }
    bool on_double(double d, json::string_view, json::error_code&) {
        v.kind = json::kind::double_;
        v.d = d;
        return scalar();
    }
    bool on_bool(bool b, json::error_code&) {
        v.kind = json::kind::bool_;
        v.b = b;
        return scalar();
    }
    bool on_null(json::error_code&) {
        v.kind = json::kind::null;
        return scalar();
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    // Decoding errors never stop the parser: a syntax error further on still
    // has to be found, and it is the one reported.
    bool begin(json::kind k) {
        if (skip > 0) {
            ++skip;
        } else if (FramePtr f = frames.back()->open(k)) {
            frames.push_back(std::move(f));
        } else {
            skip = 1;
        }
        return true;
    }
    bool end() {
        if (skip > 0) {
            --skip;
            return true;
        }
        FramePtr done = std::move(frames.back());
        frames.pop_back();
        Status st = done->end();
        frames.back()->closed(std::move(st), std::move(done));
        return true;
    }
    bool scalar() {
        if (skip == 0) frames.back()->scalar(v);
        return true;
    }
    bool part(json::string_view s) {
        if (skip == 0) pending.append(s.data(), s.size());
        return true;
    }
    // A string or name, from the parts that came before the last piece.
    std::string whole(json::string_view last) {
        if (pending.empty()) return std::string(last.data(), last.size());
        pending.append(last.data(), last.size());
        std::string s = std::move(pending);
        pending = std::string();
        s.shrink_to_fit();  // appending doubled its capacity
        return s;
    }

    std::vector<FramePtr> frames;
    std::vector<std::string> topKeys;  // the top level's member names, in order
    RootFrame* rootFrame;
    size_t skip = 0;  // depth inside an object or array that nothing decodes
    std::string pending;
    Scalar v;
};

}  // namespace

struct WikiFileDecoder::Impl {
    WikiFile file;
    json::basic_parser<Handler> parser{jsonread::parseOptions(), &file};
    json::error_code ec;
};

WikiFileDecoder::WikiFileDecoder() : impl(std::make_unique<Impl>()) {}
WikiFileDecoder::~WikiFileDecoder() = default;

void WikiFileDecoder::write(std::string_view piece) {
    if (impl->ec) return;
    size_t n = impl->parser.write_some(true, piece.data(), piece.size(), impl->ec);
    // The parser stops at the end of the value: anything but white space after it.
    if (!impl->ec && n < piece.size()) impl->ec = json::error::extra_data;
}

const std::vector<std::string>& WikiFileDecoder::topLevelKeys() const { return impl->parser.handler().topLevelKeys(); }

Result<WikiFile> WikiFileDecoder::finish() {
    if (!impl->ec) impl->parser.write_some(false, "", 0, impl->ec);
    if (impl->ec) return std::unexpected(jsonread::parseError(impl->ec));
    if (const Status& st = impl->parser.handler().status(); !st) return std::unexpected(st.error());
    return std::move(impl->file);
}

namespace {

// Bytes [from, to) of fd into the decoder (to: the end of the file when -1).
Status feed(int fd, const std::string& path, off_t from, off_t to, WikiFileDecoder& decoder) {
    std::vector<char> buf(1 << 20);
    for (off_t at = from; to < 0 || at < to;) {
        size_t want = to < 0 ? buf.size() : std::min<size_t>(buf.size(), static_cast<size_t>(to - at));
        ssize_t n = ::pread(fd, buf.data(), want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(sysError("read", path));
        if (n == 0) break;
        decoder.write({buf.data(), static_cast<size_t>(n)});
        at += n;
    }
    return {};
}

// Where a large file in the written form can be cut in two between pages:
// just after the "}" that closes a page near the middle, or -1. In the
// written form only a page closes at four blanks and is followed by another
// member at four blanks (strings hold no raw line feed, so this is never
// text); whether the cut really was between pages is checked after decoding.
off_t pageCut(int fd, off_t size) {
    constexpr std::string_view kHead = "{\n  \"pages\": {\n";
    constexpr std::string_view kBetween = "\n    },\n    \"";
    std::string head(kHead.size(), '\0');
    if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) || head != kHead) return -1;
    std::string window(1 << 20, '\0');
    off_t from = size / 2;
    ssize_t n = ::pread(fd, window.data(), window.size(), from);
    if (n <= 0) return -1;
    window.resize(static_cast<size_t>(n));
    size_t at = window.find(kBetween);
    if (at == std::string::npos) return -1;
    return from + static_cast<off_t>(at + 6);  // after "\n    }"
}

// Below this a file is decoded in one pass: a second thread is not worth starting.
constexpr off_t kSplitBytes = 8 << 20;

// The file decoded as two halves on two threads, cut between pages: the
// first half's pages, then the second's (a page named in both: the later,
// as in one pass). Nullopt when the file is not plainly in the written form
// (the halves do not decode, or the top level holds other members), so that
// the one-pass decode has the last word, errors included.
std::optional<WikiFile> readInHalves(int fd, const std::string& path, off_t size) {
    off_t cut = pageCut(fd, size);
    if (cut < 0) return std::nullopt;
    WikiFileDecoder first, second;
    Status firstRead;
    std::thread helper;
    try {
        helper = std::thread([&] {
            firstRead = feed(fd, path, 0, cut, first);
            first.write("}}");
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    second.write("{\"pages\":{");
    Status secondRead = feed(fd, path, cut + 2, -1, second);  // past ",\n"
    helper.join();
    if (!firstRead || !secondRead) return std::nullopt;
    const auto& a = first.topLevelKeys();
    const auto& b = second.topLevelKeys();
    if (a != std::vector<std::string>{"pages"} || b.empty() || b[0] != "pages") return std::nullopt;
    bool graph = false, clusters = false;
    for (size_t i = 1; i < b.size(); ++i) {
        bool& seen = b[i] == "graph" ? graph : b[i] == "clusters" ? clusters : graph;
        if ((b[i] != "graph" && b[i] != "clusters") || seen) return std::nullopt;
        seen = true;
    }
    auto head = first.finish();
    auto tail = second.finish();
    if (!head || !tail) return std::nullopt;
    for (auto& [key, page] : tail->pages) head->pages.insert_or_assign(key, std::move(page));
    tail->pages = std::move(head->pages);
    return std::move(*tail);
}

}  // namespace

Result<WikiFile> readWikiFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(sysError("open", path));
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && st.st_size >= kSplitBytes) {
        if (auto file = readInHalves(fd.get(), path, st.st_size)) return std::move(*file);
    }
    // Streamed into the decoder: the file is never held whole.
    WikiFileDecoder decoder;
    if (auto r = feed(fd.get(), path, 0, -1, decoder); !r) return std::unexpected(r.error());
    fd.reset();
    auto file = decoder.finish();
    if (!file) return std::unexpected(wrap("解析 " + path + ": ", file.error()));
    return file;
}
