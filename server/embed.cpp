#include "embed.h"

// Weak empty defaults: the server executable's embed_payload.S defines the
// real symbols, and every other binary that links lorewell_core gets these.
extern "C" {
__attribute__((weak)) extern const unsigned char scrivolexBinary[1] = {0};
__attribute__((weak)) extern const unsigned long long scrivolexBinarySize = 0;
}
