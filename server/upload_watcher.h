#pragma once
// Stages an upload's file part in the store while the request body arrives,
// so that the disk works while the network does. Its promise: it passes on
// only bytes that are surely the file's, deciding the part's end exactly as
// the multipart reader does, so a staged file is either exactly the part the
// handler finds once the body is complete, or is not offered at all.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http.h"
#include "store.h"

// The last element of an uploaded file's name: trailing "/" dropped, all up to
// the last "/" cut; "" gives "." and a name of only "/" gives "/".
std::string lastPathElement(std::string_view name);

class UploadWatcher : public BodyWatcher {
public:
    UploadWatcher(Store* store, std::string contentType, uint64_t sizeHint)
        : store_(store), contentType_(std::move(contentType)), sizeHint_(sizeHint) {}

    void received(std::string_view soFar) override;
    std::pair<size_t, size_t> taken() const override;

    // The staged upload when it holds exactly `body`, a view into the complete request body.
    Upload* uploadFor(std::string_view whole, std::string_view body);

private:
    enum class Ends { Here, NotHere, Unknown };
    static Ends endsAt(std::string_view soFar, size_t at);
    size_t knownEnd(std::string_view soFar, size_t from);

    static constexpr size_t kLookAhead = 1 << 20;
    Store* store_;
    std::string contentType_;
    uint64_t sizeHint_;
    std::unique_ptr<Upload> upload_;
    std::optional<size_t> start_;
    std::string delimiter_;
    bool ended_ = false;
    bool off_ = false;
};
