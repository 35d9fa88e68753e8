#pragma once
// The certificates the operating system trusts, for the TLS client's
// certificate checks: each platform folder implements this header, and only
// the TLS client (tls_openssl.cpp) calls it.

// OpenSSL's certificate store (X509_STORE), declared here so that no OpenSSL
// header is needed.
struct x509_store_st;

namespace kld::platform {

// Makes store trust what the system trusts. False when the system's trusted
// certificates cannot be read; the reason is then on OpenSSL's error queue
// when OpenSSL found it.
bool AddSystemTrustedCertificates(x509_store_st* store);

}  // namespace kld::platform
