#include "access_token.h"

#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/evp.h>

const AccessToken& AccessToken::fromEnvironment() {
    static const AccessToken t([] {
        const char* v = std::getenv("LOREWELL_TOKEN");
        return std::string(v ? v : "");
    }());
    return t;
}

namespace {

// Compared as digests, so that neither the length nor the first differing
// byte of the token shows in the time taken.
void digestOf(std::string_view s, unsigned char out[32]) {
    unsigned int len = 0;
    EVP_Digest(s.data(), s.size(), out, &len, EVP_sha256(), nullptr);
}

}  // namespace

bool AccessToken::admits(std::string_view authorization) const {
    if (!required()) return true;
    constexpr std::string_view kScheme = "Bearer ";
    if (authorization.size() < kScheme.size()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
            std::tolower(static_cast<unsigned char>(kScheme[i])))
            return false;
    }
    std::string_view given = authorization.substr(kScheme.size());
    unsigned char a[32], b[32];
    digestOf(given, a);
    digestOf(token, b);
    return CRYPTO_memcmp(a, b, sizeof a) == 0;
}
