/*
 * Turns a status code into a small HTML page by way of its reason phrase. Nothing from the request
 * goes into the page, so no text needs HTML escaping.
 */
#include "web/http/error_pages.h"

#include "host/ruv_utilities.h"

namespace web {

std::string ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    // Other codes still get a usable title: 418 reads "418 - Error".
    default:
      return "Error";
  }
}

void WriteErrorPage(HttpResponse& response, int status) {
  response.status = status;
  response.Set("Content-Type", "text/html; charset=utf-8");
  if (status == 404) {
    // Returns before the generic page is built, so a 404 shows the app version and not its reason
    // phrase.
    response.body = "<h1>404 - Not Found</h1><br>RAROzurid/" + host::RuvUtilities::GetAppVersion();
    return;
  }
  // The same text serves as title and heading, for example "413 - Payload Too Large".
  std::string title = std::to_string(status) + " - " + ReasonPhrase(status);
  response.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
                  "</title></head><body><h1>" + title + "</h1></body></html>";
}

}  // namespace web
