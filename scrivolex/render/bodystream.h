#pragma once
// Word's main part as a stream: while the part inflates, the body's top-level
// elements are handed over in batches of complete elements and dropped after,
// so memory follows the batch, not the document, and reading can stop early.
#include <functional>
#include <string>
#include <string_view>

#include "../package.h"

namespace scx::render {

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

private:
    enum class Phase { Prolog, Body, Done };
    size_t prolog(const char* s, size_t n, bool final);
    size_t body(char* s, size_t n, bool final);
    bool give(std::string_view elements);

    Sink sink_;
    size_t batch_;
    Phase phase_ = Phase::Prolog;
    bool stopped_ = false;
    std::string error_;
    std::string rootTag_, rootName_, bodyTag_, bodyName_;
};

}  // namespace scx::render
