#pragma once
// A server certificate with its key and chain, loaded from a PKCS#12 file. Owns the OpenSSL
// objects; immutable after loading, so any number of servers may share one.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace web {

class TlsIdentity {
 public:
  // Throws std::runtime_error naming what failed (missing file, wrong password, damage).
  static std::shared_ptr<const TlsIdentity> LoadPkcs12(const std::string& path,
                                                       const std::string& password);
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  X509* Certificate() const { return certificate_; }
  EVP_PKEY* Key() const { return key_; }
  STACK_OF(X509) * Chain() const { return chain_; }

 private:
  TlsIdentity() = default;

  X509* certificate_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  STACK_OF(X509) * chain_ = nullptr;
};

}  // namespace web
