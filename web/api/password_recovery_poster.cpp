/*
 * Queues recovery requests and posts them one at a time from a single worker thread. Enqueue adds
 * to the queue under the lock and wakes Run, which takes the oldest item, releases the lock for
 * the HTTP call and then takes it again. The queue and the busy flag share that lock, and WaitIdle
 * relies on both to tell when nothing is left. Failures end in the log, where the link and its key
 * are first replaced.
 */
#include "web/api/password_recovery_poster.h"

#include <exception>
#include <string>

#include "host/logging.h"
#include "host/ruv_utilities.h"
#include "jobs/application_json_context.h"
#include "web/http/log_text.h"
#include "web/payload/web_api_result.h"

namespace web {
namespace {

constexpr const char* kRecoveryLogPrefix = "API | Accounts | RetrievePassword | ";

std::string Blanked(std::string text, const std::string& secret, const char* stand_in) {
  // An empty secret would match at every position, and the loop below would not end.
  if (secret.empty())
    return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), stand_in);
  return text;
}

// The text with every occurrence of the link, and of its reset key alone, blanked out: the
// service's answer and the client's errors may quote what was sent, whole or in part.
std::string WithoutLink(std::string text, const std::string& link) {
  // The whole link goes first: blanking the key before it would break up the link's text, and the
  // rest of the link would stay in the log.
  text = Blanked(std::move(text), link, "<link>");
  // For a link ending in "key=ab12", the four characters of "key=" are skipped and "ab12" is
  // blanked where it stands alone.
  size_t key = link.rfind("key=");
  return key == std::string::npos ? text : Blanked(std::move(text), link.substr(key + 4), "<key>");
}

// Runs on the worker thread, where an escaping exception would end the process, so standard
// exceptions, including those from reading the answer, are caught and logged.
void PostRecoveryRequest(const std::string& url, const jobs::PasswordRecoveryRequest& request) {
  auto logger = host::GetLogger("SysLogger");
  try {
    std::string answer =
        host::RuvUtilities::PostRequestAsync(url, jobs::ApplicationJsonContext::Serialize(request));
    if (answer.empty()) {
      logger->error("{}The password recovery service answered with an error status.",
                    kRecoveryLogPrefix);
      return;
    }
    WebApiResult result = WebApiResult::FromJson(answer);
    if (result.code != 200)
      logger->error("{}The password recovery service answered code {}: {}", kRecoveryLogPrefix,
                    result.code, LogText(WithoutLink(result.msg.value_or(""), request.Url)));
  } catch (const std::exception& e) {
    logger->error("{}The password recovery service failed: {}", kRecoveryLogPrefix,
                  LogText(WithoutLink(e.what(), request.Url)));
  }
}

}  // namespace

PasswordRecoveryPoster& PasswordRecoveryPoster::Instance() {
  static PasswordRecoveryPoster instance;
  return instance;
}

// The thread starts here and uses the lock, the conditions and the queue at once, so worker_ must
// stay the last member declared.
PasswordRecoveryPoster::PasswordRecoveryPoster()
    : worker_([this](std::stop_token stop) { Run(stop); }) {}

// The stop request wakes an idle worker; the join must come before the members that Run uses are
// destroyed.
PasswordRecoveryPoster::~PasswordRecoveryPoster() {
  worker_.request_stop();
  worker_.join();
}

bool PasswordRecoveryPoster::Enqueue(std::string url, jobs::PasswordRecoveryRequest request) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The item being posted has already left the queue and does not count toward the limit.
    if (queue_.size() >= kQueueLimit) {
      host::GetLogger("SysLogger")
          ->error("{}Too many reset links waiting to be sent; one was dropped.",
                  kRecoveryLogPrefix);
      return false;
    }
    queue_.push_back(Item{std::move(url), std::move(request)});
  }
  wake_.notify_one();
  return true;
}

void PasswordRecoveryPoster::WaitIdle() {
  std::unique_lock<std::mutex> hold(lock_);
  idle_.wait(hold, [this] { return queue_.empty() && !busy_; });
}

void PasswordRecoveryPoster::Run(std::stop_token stop) {
  std::unique_lock<std::mutex> hold(lock_);
  while (wake_.wait(hold, stop, [this] { return !queue_.empty(); })) {
    Item item = std::move(queue_.front());
    queue_.pop_front();
    // Set before the lock is released, so that WaitIdle does not take an empty queue for idle
    // while the item is still being sent.
    busy_ = true;
    // Callers of Enqueue would otherwise wait for as long as the outside service takes.
    hold.unlock();
    PostRecoveryRequest(item.url, item.request);
    hold.lock();
    busy_ = false;
    if (queue_.empty())
      idle_.notify_all();
  }
  queue_.clear();
  busy_ = false;
  idle_.notify_all();
}

}  // namespace web
