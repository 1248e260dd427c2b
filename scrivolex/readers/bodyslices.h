#pragma once
// Word's main part cut at the top-level blocks of its body, so the body can be
// parsed a batch at a time: as one tree, a 20 MB part takes more memory than
// the part itself. The reader cuts a part it holds (sliceBody); the renderer
// cuts the part as it inflates and stops once its page is done (BodyStream).
// Both cut with the same markup scan.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../package.h"

namespace scx {

// A slice, between `head` and `tail`, is the part with only some of the body's
// blocks (whole ones): the same prolog, root, namespaces and encoding, and the
// same markup around the body.
struct BodySlices {
    std::string_view head;                          // all before the body's blocks: prolog, root start tag, body start tag
    std::string_view tail;                          // all after them: the body's end tag onwards
    std::vector<std::pair<size_t, size_t>> ranges;  // [begin, end) of runs of blocks
    std::string_view rootName;                      // qualified, as written

    std::string slice(std::string_view xml, size_t i) const;
};

// Slices of at least `target` bytes (the last may be smaller). Nothing when the part
// is not laid out plainly (not UTF-8, no body, markup the cut does not follow): the
// caller parses it whole, which also gives the right error for a broken part.
std::optional<BodySlices> sliceBody(std::string_view xml, size_t target);

// Whether a part's start (its first bytes, up to the root's start tag) is one a cut
// keeps the meaning of: UTF-8, no DTD, nothing but markup before the root.
bool plainProlog(std::string_view start);

// The main part as a stream: while the part inflates, the body's top-level
// elements are handed over in batches of complete elements and dropped after,
// so memory follows the batch, not the document, and reading can stop early.
class BodyStream : public ReadFilter {
public:
    // Gets a run of complete top-level body elements (with whatever whitespace
    // or comments lay between them) as a document of its own: the root's and the
    // body's start tags as written, so prefixes keep their namespaces, the
    // elements, their end tags. Returns false to stop reading.
    using Sink = std::function<bool(std::string document)>;
    explicit BodyStream(Sink sink, size_t batchBytes = 64 << 10) : sink_(std::move(sink)), batch_(batchBytes) {}

    size_t process(char* data, size_t size, bool final) override;
    bool done() const override { return stopped_ || phase_ == Phase::Done || !error_.empty(); }

    bool bodyClosed() const { return phase_ == Phase::Done && !stopped_ && error_.empty(); }
    std::string_view rootName() const { return rootName_; }
    // Why the part could not be streamed ("" when it could); UTF-16 parts are among them.
    const std::string& error() const { return error_; }
    // The root's and the body's start tags, and what came after the body's blocks
    // (from the body's end tag, up to kMaxAfter bytes; afterCut() when longer): a
    // reader that checks the part is well-formed around the body puts them together.
    static constexpr size_t kMaxAfter = 64 << 10;
    std::string_view rootTag() const { return rootTag_; }
    std::string_view bodyTag() const { return bodyTag_; }
    std::string_view after() const { return after_; }
    bool afterCut() const { return afterCut_; }

private:
    enum class Phase { Prolog, Body, Done };
    size_t prolog(const char* s, size_t n, bool final);
    size_t body(char* s, size_t n, bool final);
    bool give(std::string_view elements);
    void keepAfter(std::string_view s);

    Sink sink_;
    size_t batch_;
    Phase phase_ = Phase::Prolog;
    bool stopped_ = false;
    std::string error_;
    std::string rootTag_, rootName_, bodyTag_, bodyName_;
    std::string after_;
    bool afterCut_ = false;
};


}  // namespace scx
