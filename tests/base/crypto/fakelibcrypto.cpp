// Stands in for a libcrypto.so.3 that is not OpenSSL 3's: it has the functions that start a
// digest or a verification, each reporting success, but none that finishes one.
extern "C" {

void *EVP_MD_CTX_new()
{
    static char context;
    return &context;
}

void EVP_MD_CTX_free(void *) { }

const void *EVP_sha256()
{
    static char md;
    return &md;
}

int EVP_DigestInit_ex(void *, const void *, void *)
{
    return 1;
}

int EVP_DigestUpdate(void *, const void *, unsigned long)
{
    return 1;
}

void *EVP_PKEY_new_raw_public_key(int, void *, const unsigned char *, unsigned long)
{
    static char key;
    return &key;
}

void EVP_PKEY_free(void *) { }

int EVP_DigestVerifyInit(void *, void **, const void *, void *, void *)
{
    return 1;
}
}
