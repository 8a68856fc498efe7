#pragma once
// Where the history operations read: the catalogue folder and password of the loaded storage
// settings, and the local time their date texts are judged against (the engine's clock).
#include <string>

#include "host/date_time.h"

namespace web {

struct HistoryCatalogue {
  std::string root;
  std::string password;

  // std::logic_error when no settings are loaded.
  static HistoryCatalogue Current();
  static host::DateTime Now();
};

}  // namespace web
