/*
 * Pushes the backup status of domains to WebSocket clients, each of which sees the domains of its
 * own session's user. Run-state updates, history refreshes and a slow periodic pass write into one
 * process-wide map of pending statuses; a fast timer swaps that map out and sends its content, so
 * changes made within one period go out together. Histories and remaining times are read without
 * the channel lock, and the results are merged under it.
 */
#include "web/status/ws_status_module.h"

#include <algorithm>
#include <set>
#include <vector>

#include "catalogue/system_user.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/ascii_text.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "jobs/engine_clock.h"
#include "web/api/api_commons.h"
#include "web/api/domain_run_state.h"
#include "web/http/request_context.h"
#include "web/http/web_router.h"
#include "web/payload/web_api_result.h"
#include "web/payload/ws_overview_json.h"
#include "web/status/next_backup_text.h"

namespace web {
namespace {

constexpr const char* kStatusBackingUp = "Backing up, please wait...";
// The first pass comes half a second after the module starts and later ones every 30 seconds;
// broadcasts are attempted every 200 milliseconds.
constexpr auto kRemainFirst = std::chrono::milliseconds(500);
constexpr auto kRemainPeriod = std::chrono::milliseconds(30000);
constexpr auto kBroadcastPeriod = std::chrono::milliseconds(200);

// The channel's process-wide state. `lock` guards every member.
struct ChannelState {
  // UpdateOverviewStatus also changes DomainRunState under this lock, so code that holds it sees a
  // run state in step with the change numbers.
  std::mutex lock;
  // Lower-cased names the channel reports on, in the order first seen; never shrinks.
  std::vector<std::string> tracked;
  // Statuses not yet broadcast, by lower-cased domain. A newer status replaces or amends the
  // entry, so clients get the latest one and not each step in between.
  std::map<std::string, WSDomainStatus> pending;
  // Per domain, the number of the newest running-state change: a slower update that an
  // earlier change started never overwrites what a later one stored.
  std::map<std::string, uint64_t> changes;
  // The module whose timers run.
  WSStatusModule* newest = nullptr;
};

ChannelState& Channel() {
  // Never deleted, so threads still running while the process exits can go on using it.
  static ChannelState* state = new ChannelState();
  return *state;
}

// Serialises module construction and destruction, which start and stop the timers.
std::mutex& TimerOwnerLock() {
  static std::mutex lock;
  return lock;
}

// Expects a name already lower-cased, as both callers pass it; otherwise one domain could be
// tracked twice.
void TrackDomain(const std::string& domain) {
  ChannelState& state = Channel();
  std::lock_guard<std::mutex> hold(state.lock);
  if (std::find(state.tracked.begin(), state.tracked.end(), domain) == state.tracked.end())
    state.tracked.push_back(domain);
}

// The tracked domains and every configured one (configured ones are tracked from now on): a
// domain added after the first pass is reported too.
std::vector<std::string> PassDomains() {
  // The configured names are collected before the channel lock is taken, so updates do not wait
  // for the catalogue.
  std::vector<std::string> configured;
  for (const catalogue::DomainInfo& info : host::RuvGlobalsCatalogue::GetDomainList(false)) {
    std::string name = host::LowerAscii(info.Domain());
    if (!name.empty())
      configured.push_back(std::move(name));
  }
  ChannelState& state = Channel();
  std::lock_guard<std::mutex> hold(state.lock);
  for (std::string& name : configured) {
    if (std::find(state.tracked.begin(), state.tracked.end(), name) == state.tracked.end())
      state.tracked.push_back(std::move(name));
  }
  // Returns a copy, so a pass can go through the names without holding the lock.
  return state.tracked;
}

// The name must be lower-cased. An unknown domain and one without a crontab both give an empty
// text, which callers treat alike.
std::string DomainCrontab(const std::string& domain) {
  for (const catalogue::DomainInfo& info : host::RuvGlobalsCatalogue::GetDomainList(false)) {
    if (host::LowerAscii(info.Domain()) == domain)
      return info.BakCrontab.value_or("");
  }
  return {};
}

// A domain's status as a pass sees it; `any_state` looks at the crontab whatever the running
// state is (a new client's snapshot), otherwise only while no backup runs.
WSDomainStatus PassStatus(ApiCommons& api, const std::string& domain, bool any_state) {
  WSDomainStatus status;
  status.RecentHistories = api.GetLast5EventsAsync(domain);
  const bool running = DomainRunState::IsDomainRunning(domain);
  std::string text;
  // With any_state false, a running domain skips the crontab, so its text stays empty and becomes
  // the backing-up text below. With any_state true, a readable crontab gives the next-backup text
  // even during a run, and IsDone alone shows that one is under way.
  if (any_state || !running) {
    const std::string crontab = DomainCrontab(domain);
    if (!crontab.empty())
      text = NextBackupText(crontab);
  }
  if (text.empty()) {
    text = TrimmedRemainText(api.GetRemainMinutes(domain));
    if (running)
      text = kStatusBackingUp;
  }
  status.RemainMinutes = text;
  if (running) {
    status.IsDone = false;
  } else {
    ChannelState& state = Channel();
    std::lock_guard<std::mutex> hold(state.lock);
    auto it = state.pending.find(domain);
    // When no run is under way, a pending status still decides: if its IsDone is false, the
    // snapshot repeats that instead of contradicting a message about to be sent.
    status.IsDone = it == state.pending.end() || it->second.IsDone;
  }
  return status;
}

std::string SessionKeyOf(const HttpRequest& request) {
  return CookieValue(request.Header("Cookie"), SessionStore::kCookieName);
}

// The code 403 appears both as the HTTP status and inside the envelope, so the two agree.
void RefuseUpgrade(HttpResponse& refusal, const std::string& message) {
  refusal.status = 403;
  refusal.Set("Content-Type", "application/json; charset=utf-8");
  refusal.body = WebApiResult(403, message).ToJson();
}

// The text is immutable and shared, so one string can be sent to many clients.
std::shared_ptr<const std::string> SerializedOverview(
    const std::map<std::string, WSDomainStatus>& map) {
  WsOverviewPayload payload;
  payload.overview = map;
  return std::make_shared<const std::string>(ToJson(payload));
}

}  // namespace

WSStatusModule::WSStatusModule(std::string path, std::shared_ptr<SessionStore> sessions)
    : WebSocketModule(std::move(path)),
      sessions_(std::move(sessions)),
      logger_(host::GetLogger("WebLogger")) {
  // Held to the end of the constructor, so the previous module cannot finish its destructor while
  // its timers are being reset here.
  std::lock_guard<std::mutex> hold(TimerOwnerLock());
  ChannelState& state = Channel();
  WSStatusModule* previous;
  {
    // Released before the timers are reset: a reset waits for a callback under way, and that
    // callback may itself be waiting for this lock.
    std::lock_guard<std::mutex> hold_state(state.lock);
    previous = state.newest;
    state.newest = this;
  }
  if (previous) {
    previous->remain_timer_.reset();
    previous->broadcast_timer_.reset();
  }
  // The timers start last, because their callbacks use the sessions and the logger, possibly
  // before the constructor returns.
  remain_timer_ =
      std::make_unique<EngineTimer>(kRemainFirst, kRemainPeriod, [this] { OnTimeoutRemain(); });
  broadcast_timer_ = std::make_unique<EngineTimer>(kBroadcastPeriod, kBroadcastPeriod,
                                                   [this] { OnTimeoutBroadcast(); });
}

WSStatusModule::~WSStatusModule() {
  std::lock_guard<std::mutex> hold(TimerOwnerLock());
  {
    ChannelState& state = Channel();
    std::lock_guard<std::mutex> hold_state(state.lock);
    // A later module may have taken over already; its registration must then stay.
    if (state.newest == this)
      state.newest = nullptr;
  }
  // Each reset waits for a running callback, so none is left using the module when its other
  // members are destroyed.
  remain_timer_.reset();
  broadcast_timer_.reset();
}

// Works in three steps: it records the run state and takes a change number under the lock, reads
// the texts without it, and stores the result if no newer change has come since. Status codes 0
// and 5 count as running.
void WSStatusModule::UpdateOverviewStatus(const std::string& domain_name, int32_t status_code) {
  const std::string domain = host::LowerAscii(domain_name);
  TrackDomain(domain);
  WSDomainStatus status;
  const bool running = status_code == 0 || status_code == 5;
  ChannelState& state = Channel();
  uint64_t change;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (running) {
      status.RemainMinutes = kStatusBackingUp;
      status.IsDone = false;
    }
    // The run state and the number change under one lock, so the highest number belongs to the
    // latest state.
    DomainRunState::Update(domain, status_code);
    change = ++state.changes[domain];
  }
  if (!running) {
    const std::string crontab = DomainCrontab(domain);
    if (!crontab.empty())
      status.RemainMinutes = NextBackupText(crontab);
  }
  ApiCommons api(nullptr);
  // Reached with no text when there is no crontab or it cannot be read; a running domain already
  // has its text and skips this.
  if (status.RemainMinutes.value_or("").empty())
    status.RemainMinutes = TrimmedRemainText(api.GetRemainMinutes(domain));
  status.RecentHistories = api.GetLast5EventsAsync(domain);
  std::lock_guard<std::mutex> hold(state.lock);
  // If a start took number 1 and the end took number 2 while the start was still reading, the
  // start finds 2 here and drops its status.
  if (state.changes[domain] == change)
    state.pending[domain] = std::move(status);
}

// Amends a pending status when there is one, leaving its IsDone and RemainMinutes alone; otherwise
// it adds a status with fresh histories and the current run state.
void WSStatusModule::RefreshRecentHistories(const std::string& domain_name) {
  const std::string domain = host::LowerAscii(domain_name);
  TrackDomain(domain);
  ApiCommons api(nullptr);
  std::string histories = api.GetLast5EventsAsync(domain);
  ChannelState& state = Channel();
  std::lock_guard<std::mutex> hold(state.lock);
  auto it = state.pending.find(domain);
  if (it != state.pending.end()) {
    it->second.RecentHistories = std::move(histories);
    return;
  }
  WSDomainStatus status;
  status.IsDone = !DomainRunState::IsDomainRunning(domain);
  status.RecentHistories = std::move(histories);
  state.pending[domain] = std::move(status);
}

bool WSStatusModule::IsDomainRunning(const std::string& domain) {
  return DomainRunState::IsDomainRunning(domain);
}

// None means no live session or no signed-in user, and callers then close the client. An empty
// list means a user without domains, who stays connected.
std::optional<std::vector<std::string>> WSStatusModule::SessionDomains(
    const std::string& session_id) {
  // Peek is used so that pushing status does not keep an idle session alive.
  std::shared_ptr<Session> session = sessions_->Peek(session_id);
  if (!session)
    return std::nullopt;
  std::optional<std::any> value = session->Get(host::RuvGlobals::SS_CurrentUser);
  // The pointer form of any_cast gives null for a value of another type instead of throwing. The
  // pointer leads into the local copy, so it must not outlive this call.
  const auto* user = value ? std::any_cast<catalogue::SystemUser>(&*value) : nullptr;
  if (!user)
    return std::nullopt;
  std::vector<std::string> domains;
  if (user->Domains) {
    for (const auto& name : *user->Domains) {
      if (name && !name->empty())
        domains.push_back(host::LowerAscii(*name));
    }
  }
  // OnClientConnected needs the list sorted for its binary search. OnTimeoutBroadcast uses it as a
  // map key, where sorted and unique names let users with the same domains share one text.
  std::sort(domains.begin(), domains.end());
  domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
  return domains;
}

// Returns the session id from the cookie when the client is let in; otherwise it fills the refusal
// and returns none.
std::optional<std::string> WSStatusModule::Admit(const HttpRequest& request,
                                                 HttpResponse& refusal) {
  // A browser always names the page's origin on a WebSocket; another site's page must not
  // read our status with the user's cookie.
  if (request.Header("Origin").empty() || !IsSameSiteRequest(request)) {
    RefuseUpgrade(refusal, "Requests from other sites are refused.");
    return std::nullopt;
  }
  const std::string key = SessionKeyOf(request);
  // The upgrade is a use of the session, as any request is.
  std::shared_ptr<Session> session = sessions_->Find(key);
  if (!session || !session->Get(host::RuvGlobals::SS_CurrentUser)) {
    RefuseUpgrade(refusal, "User not logged in");
    return std::nullopt;
  }
  return key;
}

void WSStatusModule::OnClientConnected(const std::shared_ptr<WebSocketClient>& client) {
  logger_->trace("New WebSocket client connected");
  {
    std::lock_guard<std::mutex> hold(opened_lock_);
    // The time of connection is what OnMessageReceived measures the keep-alive limit against.
    opened_[client.get()] = jobs::EngineClock::Now();
  }
  try {
    // The session is looked up again here, since it may have ended after Admit let the client in.
    std::optional<std::vector<std::string>> mine = SessionDomains(client->Key());
    if (!mine) {
      client->Close();
      return;
    }
    ApiCommons api(nullptr);
    std::map<std::string, WSDomainStatus> snapshot;
    // Sends a full picture of the user's tracked domains, because broadcasts carry just what has
    // changed. An empty snapshot is sent too.
    for (const std::string& domain : PassDomains()) {
      if (std::binary_search(mine->begin(), mine->end(), domain))
        snapshot[domain] = PassStatus(api, domain, true);
    }
    client->Send(SerializedOverview(snapshot));
  } catch (const std::exception& error) {
    // A failed snapshot is logged and the client is not closed here, so it can still receive later
    // broadcasts.
    logger_->error("OnClientConnected snapshot error: {}", error.what());
  }
}

void WSStatusModule::OnMessageReceived(const std::shared_ptr<WebSocketClient>& client,
                                       std::string_view text) {
  // Compares the first word: "ping" and "ping 42" match, "pinging" does not. Without a space, find
  // gives npos and substr takes the whole text.
  if (text.substr(0, text.find(' ')) != "ping")
    return;
  bool keeps_session;
  {
    std::lock_guard<std::mutex> hold(opened_lock_);
    auto it = opened_.find(client.get());
    keeps_session = it != opened_.end() && jobs::EngineClock::Now() - it->second < kKeepAliveLimit;
  }
  if (keeps_session)
    sessions_->Find(client->Key());
  static const auto kPong = std::make_shared<const std::string>("pong");
  client->Send(kPong);
}

void WSStatusModule::OnClientDisconnected(const std::shared_ptr<WebSocketClient>& client) {
  logger_->trace("WebSocket client Disconnected");
  std::lock_guard<std::mutex> hold(opened_lock_);
  // The entries are keyed by address, so one left behind could later be taken for that of another
  // client.
  opened_.erase(client.get());
}

void WSStatusModule::OnTimeoutRemain() {
  try {
    // With no clients connected, neither the histories nor the catalogue are read.
    if (ActiveCount() == 0)
      return;
    ApiCommons api(nullptr);
    // The statuses are computed before the channel lock is taken, because each one takes several
    // look-ups and PassStatus itself locks the channel.
    std::vector<std::pair<std::string, WSDomainStatus>> computed;
    for (const std::string& domain : PassDomains())
      computed.emplace_back(domain, PassStatus(api, domain, false));
    ChannelState& state = Channel();
    std::lock_guard<std::mutex> hold(state.lock);
    for (auto& [domain, status] : computed) {
      auto it = state.pending.find(domain);
      // A pending entry keeps its IsDone, which came with an actual change, and takes just the
      // newer texts from this pass.
      if (it != state.pending.end()) {
        it->second.RecentHistories = std::move(status.RecentHistories);
        it->second.RemainMinutes = std::move(status.RemainMinutes);
      } else if (status.IsDone != DomainRunState::IsDomainRunning(domain)) {
        // Otherwise a run started or ended while the pass read: its own update is newer.
        state.pending[domain] = std::move(status);
      }
    }
  } catch (const std::exception& error) {
    // Errors end here: an exception leaving the timer's thread would terminate the process. The
    // next period tries again.
    logger_->error("OnTimeoutRemain error: {}", error.what());
  }
}

void WSStatusModule::OnTimeoutBroadcast() {
  try {
    // Without clients the pending statuses stay where they are, still being amended, until a later
    // broadcast finds someone connected.
    if (ActiveCount() == 0)
      return;
    std::map<std::string, WSDomainStatus> batch;
    {
      ChannelState& state = Channel();
      std::lock_guard<std::mutex> hold(state.lock);
      if (state.pending.empty())
        return;
      // The swap empties the pending map in one short step, so updates are not held up by the
      // session look-ups and sends that follow.
      batch.swap(state.pending);
    }
    // One look-up per session and one text per set of domains: clients share both.
    std::map<std::string, std::optional<std::vector<std::string>>> by_session;
    std::map<std::vector<std::string>, std::shared_ptr<const std::string>> texts;
    for (const std::shared_ptr<WebSocketClient>& client : ActiveClients()) {
      // try_emplace reports whether this is the first client with that session. A result of none
      // is kept as well, so every client of an ended session is closed.
      auto [place, fresh] = by_session.try_emplace(client->Key());
      if (fresh)
        place->second = SessionDomains(client->Key());
      const std::optional<std::vector<std::string>>& mine = place->second;
      if (!mine) {
        client->Close();
        continue;
      }
      // A null text means that this set of domains was checked and has nothing new; the next
      // client with the same set skips the work and gets no message.
      auto [text, made] = texts.try_emplace(*mine);
      if (made) {
        std::map<std::string, WSDomainStatus> own;
        // Picks from the batch the domains this user may see; without this step each client would
        // receive the status of every changed domain.
        for (const std::string& domain : *mine) {
          if (auto it = batch.find(domain); it != batch.end())
            own.insert(*it);
        }
        if (!own.empty())
          text->second = SerializedOverview(own);
      }
      if (text->second)
        client->Send(text->second);
    }
  } catch (const std::exception& error) {
    logger_->error("OnTimeoutBroadcast error: {}", error.what());
  }
}

}  // namespace web
