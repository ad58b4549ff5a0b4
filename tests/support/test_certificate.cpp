/*
 * Makes a fresh P-256 key, builds a self-signed certificate around it and writes both as PEM files
 * into the caller's directory. Key and certificate are finished in memory before a file is opened,
 * so a failure while making them leaves nothing on disk. OpenSSL results go through one checking
 * helper that turns a failure into an exception, and owning pointers then release the C objects.
 */
#include "test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tav::test {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct ExtFree {
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
// A unique_ptr calls its deleter only for a pointer that is not null, so a failed fopen never
// reaches fclose.
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Extension = std::unique_ptr<X509_EXTENSION, ExtFree>;
using File = std::unique_ptr<std::FILE, FileClose>;

constexpr long kValiditySeconds = 24 * 60 * 60;
// Accepts a clock a little behind the one that made the certificate.
constexpr long kBackdateSeconds = 60;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

Pkey makeKey() {
    Pkey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key generation failed");
    return key;
}

void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate stands as both issuer and subject, because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "extension not made");
    // X509_add_ext stores a copy, so ext still owns and frees its own object; -1 appends at the
    // end.
    check(X509_add_ext(cert, ext.get(), -1) == 1, "extension not added");
}

void setSubject(X509* cert) {
    X509_NAME* name = X509_get_subject_name(cert);
    const auto* cn = reinterpret_cast<const unsigned char*>("localhost");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0) == 1,
          "subject not set");
    // The issuer is copied from the subject, so the CN must be in place first, or the issuer would
    // stay empty and no longer match.
    check(X509_set_issuer_name(cert, name) == 1, "issuer not set");
}

Cert makeCertificate(EVP_PKEY* key) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new failed");
    check(X509_set_version(cert.get(), 2) == 1, "version not set");  // 2 means v3
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "serial not set");
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) != nullptr,
          "start not set");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) != nullptr,
          "end not set");
    check(X509_set_pubkey(cert.get(), key) == 1, "public key not set");
    setSubject(cert.get());
    // Its own issuer: a CA, so that the file can serve as the trusted root.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // Signing comes last: the signature covers the fields set above, and a later change would make
    // it invalid. Success is the signature's length, hence > 0 and not == 1.
    check(X509_sign(cert.get(), key, EVP_sha256()) > 0, "signing failed");
    return cert;
}

File openForWriting(const std::filesystem::path& path) {
    File file(std::fopen(path.c_str(), "w"));
    check(file != nullptr, "file not opened");
    return file;
}

}  // namespace

TestCertificate writeTestCertificate(const std::filesystem::path& dir) {
    const Pkey key = makeKey();
    const Cert cert = makeCertificate(key.get());
    TestCertificate paths{(dir / "cert.pem").string(), (dir / "key.pem").string()};
    {
        const File file = openForWriting(paths.cert);
        check(PEM_write_X509(file.get(), cert.get()) == 1, "certificate not written");
    }
    {
        const File file = openForWriting(paths.key);
        // No cipher and no passphrase: the key is written unencrypted.
        check(
            PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "key not written");
    }
    // A private key readable only by its owner, as a careful service expects.
    std::filesystem::permissions(
        paths.key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return paths;
}

}  // namespace tav::test
