#include "remote/trust_store.h"

#include <windows.h>

// <wincrypt.h> needs <windows.h> before it.
#include <wincrypt.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tav {

void useSystemTrustStore(boost::asio::ssl::context& context, boost::system::error_code& ec) {
    HCERTSTORE roots = ::CertOpenSystemStoreW(0, L"ROOT");
    if (roots == nullptr) {
        ec.assign(static_cast<int>(::GetLastError()), boost::system::system_category());
        return;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
    const CERT_CONTEXT* certificate = nullptr;
    while ((certificate = ::CertEnumCertificatesInStore(roots, certificate)) != nullptr) {
        const unsigned char* der = certificate->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
        if (x509 != nullptr) {
            // A certificate already there is no failure; an unreadable one is
            // left out like any root OpenSSL cannot use.
            X509_STORE_add_cert(store, x509);
            X509_free(x509);
        }
    }
    ::CertCloseStore(roots, 0);
    ec.clear();
}

}  // namespace tav
