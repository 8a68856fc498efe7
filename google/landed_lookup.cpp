#include "google/landed_lookup.h"

#include <curl/curl.h>

#include "google/call_failure.h"
#include "google/google_api_base.h"
#include "google/google_api_exception.h"
#include "host/http_client.h"

namespace google {

Landed AskLanded(const GoogleApiBase& api, const LandedLookup& landed, size_t position,
                 std::stop_token stop) {
  try {
    return landed(position, stop) ? Landed::Found : Landed::NotFound;
  } catch (const std::exception& e) {
    api.LogError("Looking for #" + ItemNumber(position) + " in Google failed: " + e.what());
    return Landed::Unknown;
  }
}

bool IsInDoubtStatus(long status) {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

bool IsInDoubt(const std::exception& error, const std::stop_token& stop) {
  if (stop.stop_requested())
    return false;
  if (auto* api = dynamic_cast<const GoogleApiException*>(&error))
    return IsInDoubtStatus(api->HttpStatus());
  auto* http = dynamic_cast<const host::HttpException*>(&error);
  if (http == nullptr)
    return false;
  switch (http->CurlCode()) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return false;
    default:
      return true;
  }
}

}  // namespace google
