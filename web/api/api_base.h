#pragma once
// The base of every web-API logic class: one object per request, typed access to the browser
// session and the login and role check. Reads look at the session as it was when the object
// was made; writes go to the live session, so a value written now is seen by later requests.
#include <any>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "catalogue/catalogue_enums.h"
#include "catalogue/system_user.h"
#include "host/date_time.h"
#include "web/http/request_context.h"
#include "web/payload/web_api_result.h"

namespace web {

class ApiBase {
 public:
  // `context` may be null (the status channel's timers); when set it must outlive the object.
  explicit ApiBase(RequestContext* context);
  virtual ~ApiBase() = default;
  ApiBase(const ApiBase&) = delete;
  ApiBase& operator=(const ApiBase&) = delete;

  bool SessionContainKey(const std::string& name) const;
  // The snapshot's value; false, 0, the zero date-time or none when absent. A value of another
  // type throws std::bad_any_cast.
  template <typename T>
  T GetSessionVal(const std::string& name) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = snapshot_.find(name);
    if (it == snapshot_.end())
      return T{};
    if constexpr (IsOptional<T>::value)
      return std::any_cast<typename T::value_type>(it->second);
    else
      return std::any_cast<T>(it->second);
  }
  // Stores in the live session; nothing when the request has no session.
  template <typename T>
  void SetSession(const std::string& name, T value) {
    std::lock_guard<std::mutex> hold(lock_);
    if (context_ && context_->CurrentSession())
      context_->CurrentSession()->Set(name, std::any(std::move(value)));
  }
  // Removes the snapshot's entries whose names begin with the prefix from the live session;
  // an empty prefix clears it whole. Always true.
  bool ClearSession(const std::string& prefix);

  // None when the request may go on; otherwise the answer that the endpoint returns.
  std::optional<WebApiResult> CheckLogin(int32_t level);
  // The first steps of CheckLogin alone: set up, and someone signed in, whatever the role and
  // domains (signing out needs no more).
  std::optional<WebApiResult> CheckSignedIn();

  // The signed-in account of the snapshot.
  std::optional<catalogue::SystemUser> CurrentUser() const;
  std::string CurrentDomain() const;

 protected:
  template <typename T>
  struct IsOptional : std::false_type {};
  template <typename T>
  struct IsOptional<std::optional<T>> : std::true_type {};

  RequestContext* context_;
  std::map<std::string, std::any> snapshot_;
  mutable std::mutex lock_;
};

}  // namespace web
