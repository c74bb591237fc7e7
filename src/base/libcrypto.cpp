#include "base/libcrypto.h"

#include <QtGlobal>

#include <dlfcn.h>

#include <type_traits>

namespace {

// The soname of the OpenSSL 3 series, whose interface the headers describe.
constexpr char SONAME[] = "libcrypto.so.3";

}

// Pairs each member with the function it is typed after, so a name can't be resolved into
// a slot of another signature.
#define TARNWICK_RESOLVE(member, function)                                                         \
    static_assert(std::is_same_v<decltype(member), decltype(&function)>);                          \
    member = reinterpret_cast<decltype(&function)>(dlsym(handle, #function));                      \
    if (!member) {                                                                                 \
        qWarning("%s has no %s: files cannot be hashed and signatures do not verify",              \
            SONAME,                                                                                \
            #function);                                                                            \
        return;                                                                                    \
    }

LibCrypto::LibCrypto()
{
    // Never closed: digests may run on worker threads until the process exits.
    void *handle = dlopen(SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qWarning("%s cannot be loaded (%s): files cannot be hashed and signatures do not verify",
            SONAME,
            dlerror());
        return;
    }
    TARNWICK_RESOLVE(mdCtxNew, EVP_MD_CTX_new)
    TARNWICK_RESOLVE(mdCtxFree, EVP_MD_CTX_free)
    TARNWICK_RESOLVE(sha256, EVP_sha256)
    TARNWICK_RESOLVE(digestInit, EVP_DigestInit_ex)
    TARNWICK_RESOLVE(digestUpdate, EVP_DigestUpdate)
    TARNWICK_RESOLVE(digestFinal, EVP_DigestFinal_ex)
    TARNWICK_RESOLVE(pkeyNewRawPublicKey, EVP_PKEY_new_raw_public_key)
    TARNWICK_RESOLVE(pkeyFree, EVP_PKEY_free)
    TARNWICK_RESOLVE(digestVerifyInit, EVP_DigestVerifyInit)
    TARNWICK_RESOLVE(digestVerify, EVP_DigestVerify)
    m_complete = true;
}

#undef TARNWICK_RESOLVE

const LibCrypto *LibCrypto::get()
{
    // A function-local static is built once even when several threads ask first.
    static const LibCrypto crypto;
    return crypto.m_complete ? &crypto : nullptr;
}
