/*
 * Computes SHA-256 through an OpenSSL EVP digest context. The constructor creates and initialises
 * the context, and Update feeds it any number of pieces. FinishHex ends the digest and initialises
 * the context again, so one object can hash several inputs in turn. Any OpenSSL call that fails
 * aborts the process.
 */
#include "sim/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// A failing digest context means a broken OpenSSL installation; there is no
// sensible way to go on hashing.
void Check(int ok, const char* what)
{
    if (ok != 1) {
        std::fprintf(stderr, "gateway-sim: OpenSSL %s failed\n", what);
        std::abort();
    }
}

}  // namespace

CSha256::CSha256() : m_pContext(EVP_MD_CTX_new())
{
    Check(m_pContext != nullptr ? 1 : 0, "EVP_MD_CTX_new");
    Check(EVP_DigestInit_ex(m_pContext, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

CSha256::~CSha256() { EVP_MD_CTX_free(m_pContext); }

void CSha256::Update(const uint8_t* data, size_t length)
{
    // An empty piece makes no OpenSSL call at all.
    if (length != 0)
        Check(EVP_DigestUpdate(m_pContext, data, length), "EVP_DigestUpdate");
}

std::string CSha256::FinishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    Check(EVP_DigestFinal_ex(m_pContext, digest, &size), "EVP_DigestFinal_ex");
    // Re-initialising right after finishing lets the next Update start a new digest without a new
    // object.
    Check(EVP_DigestInit_ex(m_pContext, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
    std::string hex;
    hex.reserve(size * 2);
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) {
        // The high nibble comes first, so the byte 0xA5 becomes "a5".
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

std::string Sha256Hex(const uint8_t* data, size_t length)
{
    CSha256 sha;
    sha.Update(data, length);
    return sha.FinishHex();
}

}  // namespace sim
