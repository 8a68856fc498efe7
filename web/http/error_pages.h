#pragma once
// The bodies of HTTP error answers: the console's own 404 page and a plain page for every other
// status. Neither shows the error's own message.
#include <string>

#include "web/http/http_message.h"

namespace web {

// Sets the status, the page and its type.
void WriteErrorPage(HttpResponse& response, int status);
std::string ReasonPhrase(int status);

}  // namespace web
