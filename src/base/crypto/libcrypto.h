#pragma once

#include <openssl/evp.h>

// The few libcrypto functions the launcher calls, opened with dlopen on first use rather than
// linked: the library costs the start-up a few milliseconds of relocations, and only hashing
// and signature checks need it. Qt opens OpenSSL the same way for TLS.
class LibCrypto
{
public:
    // Opened and resolved once, on the first call from any thread. Null when libcrypto.so.3
    // or one of the functions is missing (warned about once): callers then fail, a digest
    // comes out empty and no signature verifies.
    static const LibCrypto *get();

    decltype(&EVP_MD_CTX_new) mdCtxNew = nullptr;
    decltype(&EVP_MD_CTX_free) mdCtxFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
    decltype(&EVP_PKEY_new_raw_public_key) pkeyNewRawPublicKey = nullptr;
    decltype(&EVP_PKEY_free) pkeyFree = nullptr;
    decltype(&EVP_DigestVerifyInit) digestVerifyInit = nullptr;
    decltype(&EVP_DigestVerify) digestVerify = nullptr;

private:
    LibCrypto();
    bool m_complete = false;
};
