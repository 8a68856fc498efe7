#pragma once
// A console installation for the page-information tests: settings in a temporary folder loaded
// as the process's own, a domains catalogue, a session store, the engine clock fixed at a known
// local time, and requests made of plain values. Everything process-wide that it touches (the
// settings, the cached domain list, the key/value entries of its domains, the running state)
// is put back when it ends.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/catalogue_enums.h"
#include "catalogue/domain_info.h"
#include "host/date_time.h"
#include "host/option_helper.h"
#include "tests/support/temp_folder.h"
#include "web/http/request_context.h"
#include "web/payload/web_api_result.h"
#include "web/session/session_store.h"

namespace web_test {

class OverviewSite {
 public:
  static constexpr const char* kDomain = "example.com";
  static constexpr const char* kFormKey = "0123456789abcdef0123456789ABCDEF";

  struct Options {
    bool initialised = true;
    int method = 0;  // storage method: 0 local folder, 20 S3
  };

  explicit OverviewSite(Options options);
  OverviewSite() : OverviewSite(Options{}) {}
  ~OverviewSite();
  OverviewSite(const OverviewSite&) = delete;
  OverviewSite& operator=(const OverviewSite&) = delete;

  std::string IndexPath() const;
  std::string DataPath() const;
  const std::string& Password() const;

  // Stores the domain's record (as `edit` leaves it) and reloads the cached domain list.
  void AddDomain(const std::string& domain,
                 const std::function<void(catalogue::DomainInfo&)>& edit = {});

  web::SessionStore& Sessions() { return sessions_; }
  // A session signed in as an account of `role` over `domains`, working on `current`, holding
  // the form key kFormKey.
  std::shared_ptr<web::Session> SignIn(catalogue::SystemUserRole role,
                                       const std::string& current = kDomain,
                                       std::vector<std::string> domains = {kDomain},
                                       const std::string& name = "jane doe");

  // The engine clock's now: 2024-06-12 10:00 local time.
  static host::DateTime Now();
  static host::DateTime NowPlusMinutes(double minutes);

 private:
  test_support::TempFolder folder_;
  std::shared_ptr<host::OptionHelper> saved_options_;
  std::string password_;
  std::vector<std::string> domains_;
  web::SessionStore sessions_;
};

// One request over plain values, with the session's cookie when there is one.
class Exchange {
 public:
  Exchange(OverviewSite& site, std::string method, std::string target, std::string body = {},
           const std::shared_ptr<web::Session>& session = nullptr);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  web::RequestContext& Context() { return context_; }
  web::HttpResponse& Response() { return response_; }

 private:
  web::HttpRequest request_;
  web::HttpResponse response_;
  web::RequestContext context_;
};

// The envelope's JSON.
nlohmann::json Parsed(const web::WebApiResult& result);

}  // namespace web_test
