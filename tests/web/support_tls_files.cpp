/*
 * Provides both ends of a TLS test: a PKCS#12 file for a server to load and a blocking libcurl GET
 * to call it with. The certificate is built in memory with OpenSSL, signed with its own new key
 * and written out under the given password. The GET collects body and headers through one shared
 * callback.
 */
#include "tests/web/support_tls_files.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace web_test {

void WriteSelfSignedPkcs12(const std::filesystem::path& path, const std::string& password) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  // The validity runs from now for 3600 seconds, so the file serves for one hour.
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  // This pointer belongs to the certificate: the entry is added in place and the name is not freed
  // here.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Using the subject as issuer makes the certificate self-signed. Signing comes last because the
  // signature covers the fields set above.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  // The zeros leave the algorithms and iteration counts to OpenSSL's defaults.
  PKCS12* p12 = PKCS12_create(password.c_str(), "server", key, cert, nullptr, 0, 0, 0, 0, 0);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!p12 || !file)
    throw std::runtime_error("cannot write the test certificate");
  i2d_PKCS12_fp(file, p12);
  std::fclose(file);
  PKCS12_free(p12);
  X509_free(cert);
  EVP_PKEY_free(key);
}

namespace {

size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // libcurl aborts the transfer when the callback reports a count other than the one it was given.
  return size * count;
}

}  // namespace

int HttpsGetStatus(int port, const std::string& path, std::string* body, std::string* headers) {
  CURL* curl = curl_easy_init();
  std::string url = "https://127.0.0.1:" + std::to_string(port) + path;
  std::string ignored_body, ignored_headers;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // The wildcard keeps proxy settings from the environment away from this loopback request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  // Append dereferences its target, so a local string stands in when the caller passes null. A
  // caller's string is appended to, not cleared.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body ? body : &ignored_body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, headers ? headers : &ignored_headers);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return static_cast<int>(status);
}

}  // namespace web_test
