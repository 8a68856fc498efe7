#pragma once
// A throw-away self-signed certificate for "localhost" as a PKCS#12 file.
#include <filesystem>
#include <string>

namespace web_test {

void WriteSelfSignedPkcs12(const std::filesystem::path& path, const std::string& password);

// GET over HTTPS with libcurl (the certificate is not checked); the status, or 0 on failure.
int HttpsGetStatus(int port, const std::string& path, std::string* body = nullptr,
                   std::string* headers = nullptr);

}  // namespace web_test
