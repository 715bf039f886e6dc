#pragma once
// SHA-256 through OpenSSL's digest interface, fed piece by piece so that an
// image is hashed as it arrives without being kept.

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace sim {

class CSha256 {
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Update(const uint8_t* data, size_t length);
    // The digest of everything fed since construction or the last Finish, as
    // 64 lower-case hex digits; starts over afterwards.
    std::string FinishHex();

private:
    EVP_MD_CTX* m_pContext;
};

std::string Sha256Hex(const uint8_t* data, size_t length);

}  // namespace sim
