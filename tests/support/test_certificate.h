// A self-signed certificate and its private key, made when a test runs, for
// TLS services on 127.0.0.1. The certificate names DNS:localhost and
// IP:127.0.0.1, is valid from now for a day, and is its own issuer, so a
// client that trusts the certificate file (as a CA file) accepts the service.
#pragma once

#include <filesystem>
#include <string>

namespace tav::test {

struct TestCertificate {
    std::string cert;  // PEM file of the certificate
    std::string key;   // PEM file of the unencrypted private key
};

// Writes "cert.pem" and "key.pem" into dir (which must exist) and returns
// their paths; the key file is readable by its owner only. Throws std::runtime_error when OpenSSL
// fails.
TestCertificate writeTestCertificate(const std::filesystem::path& dir);

}  // namespace tav::test
