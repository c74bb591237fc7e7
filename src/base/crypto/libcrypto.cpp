/*
 * Fills a table of libcrypto function pointers at run time and hands it out through get(),
 * complete or not at all.
 */
#include "base/crypto/libcrypto.h"

#include "base/utils/runtimelibrary.h"

LibCrypto::LibCrypto()
{
    const RuntimeLibrary library(
        "libcrypto.so.3", "files cannot be hashed and signatures do not verify");
    if (!library.isOpen())
        return;
    // The pointers are used long after `library`, a local of this constructor, is gone, so they
    // rely on libcrypto staying loaded.
    TARNWICK_RESOLVE(library, mdCtxNew, EVP_MD_CTX_new)
    TARNWICK_RESOLVE(library, mdCtxFree, EVP_MD_CTX_free)
    TARNWICK_RESOLVE(library, sha256, EVP_sha256)
    TARNWICK_RESOLVE(library, digestInit, EVP_DigestInit_ex)
    TARNWICK_RESOLVE(library, digestUpdate, EVP_DigestUpdate)
    TARNWICK_RESOLVE(library, digestFinal, EVP_DigestFinal_ex)
    TARNWICK_RESOLVE(library, pkeyNewRawPublicKey, EVP_PKEY_new_raw_public_key)
    TARNWICK_RESOLVE(library, pkeyFree, EVP_PKEY_free)
    TARNWICK_RESOLVE(library, digestVerifyInit, EVP_DigestVerifyInit)
    TARNWICK_RESOLVE(library, digestVerify, EVP_DigestVerify)
    m_complete = true;
}

// The table lives in a static, so callers may keep the returned pointer.
const LibCrypto *LibCrypto::get()
{
    // A function-local static is built once even when several threads ask first.
    static const LibCrypto crypto;
    return crypto.m_complete ? &crypto : nullptr;
}
