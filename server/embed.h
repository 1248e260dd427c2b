#pragma once
// The scrivolex executable that lorewell-server carries in its own image. The
// build places it with an assembler .incbin (embed_payload.S.in); builds
// without it (LOREWELL_EMBED_TOOL=OFF, the test binaries) see an empty payload.
#include <cstddef>
#include <span>

extern "C" const unsigned char scrivolexBinary[];
extern "C" const unsigned long long scrivolexBinarySize;

inline std::span<const unsigned char> scrivolexPayload() {
    return {scrivolexBinary, static_cast<size_t>(scrivolexBinarySize)};
}
