/*
 * Reads a certificate, its key and its chain from a PKCS#12 file through OpenSSL and frees them
 * together at the end. Failures are thrown with the file's path.
 */
#include "web/http/tls_identity.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <cstdio>
#include <stdexcept>

namespace web {

namespace {

// Reports the oldest error in the thread's queue, then empties the queue so that leftovers are not
// blamed on a later call.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  if (code == 0)
    return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

std::shared_ptr<const TlsIdentity> TlsIdentity::LoadPkcs12(const std::string& path,
                                                           const std::string& password) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file)
    throw std::runtime_error("Cannot open the certificate file '" + path + "'.");
  PKCS12* p12 = d2i_PKCS12_fp(file, nullptr);
  std::fclose(file);
  if (!p12)
    throw std::runtime_error("The certificate file '" + path +
                             "' is not PKCS#12: " + OpenSslError());
  // The identity owns the objects before they are parsed, so a throw below frees whatever was
  // stored in it.
  std::shared_ptr<TlsIdentity> identity(new TlsIdentity());
  int parsed = PKCS12_parse(p12, password.c_str(), &identity->key_, &identity->certificate_,
                            &identity->chain_);
  PKCS12_free(p12);
  // A file can parse well and still hold no key or no certificate, so both are checked.
  if (parsed != 1 || !identity->key_ || !identity->certificate_)
    throw std::runtime_error("The certificate file '" + path +
                             "' cannot be read with the configured password: " + OpenSslError());
  return identity;
}

TlsIdentity::~TlsIdentity() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
  sk_X509_pop_free(chain_, X509_free);
}

}  // namespace web
