// The session store on a clock the test moves: idle expiry, renewal, the sessions an account
// change ends, and which session a full store gives up (anonymous ones first, by last use, as
// sign-ins and sign-outs move them between the two kinds).
#include "web/session/session_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace web::session_store_test {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Each test builds its own store with the capacity it needs, while the clock belongs to the
// fixture. Time stands still unless a test or Fill moves it.
class SessionStoreTest : public testing::Test {
 protected:
  SessionStore Store(size_t capacity) {
    // The clock captures the fixture, not a copy of the time, so a store already made sees later
    // changes to now_.
    return SessionStore(capacity, [this] { return now_; });
  }
  // Creates `count` sessions a second apart, signed in as `owner` (none when empty).
  std::vector<std::shared_ptr<Session>> Fill(SessionStore& store, size_t count,
                                             const std::string& owner = "") {
    std::vector<std::shared_ptr<Session>> made;
    for (size_t i = 0; i < count; ++i) {
      // The step comes before each creation, so no two sessions of a Fill share a last use and the
      // order in which they are given up is fixed.
      now_ += seconds(1);
      made.push_back(store.Create());
      // The owner is set through the store, not on the session, so that the store can move the
      // session from the anonymous to the signed-in kind.
      if (!owner.empty())
        store.SetOwner(made.back(), owner);
    }
    return made;
  }
  // Which of `sessions` the store still holds, by their index; looking uses them.
  static std::vector<size_t> Kept(SessionStore& store,
                                  const std::vector<std::shared_ptr<Session>>& sessions) {
    std::vector<size_t> kept;
    for (size_t i = 0; i < sessions.size(); ++i) {
      // Find restarts the idle time of each session it returns, so a call to Kept also reorders
      // the sessions for whatever the test does next.
      if (store.Find(sessions[i]->Id()))
        kept.push_back(i);
    }
    return kept;
  }

  std::chrono::steady_clock::time_point now_{std::chrono::hours(100)};
};

TEST_F(SessionStoreTest, ASessionLivesThirtyIdleMinutesEachUseRestartingThem) {
  SessionStore store = Store(10);
  std::shared_ptr<Session> session = store.Create();
  std::shared_ptr<Session> idle = store.Create();
  now_ += minutes(29);
  // This use at minute 29 is what separates the two sessions: at minute 58 this one has been idle
  // for 29 minutes, the other for 58.
  ASSERT_EQ(store.Find(session->Id()), session);
  now_ += minutes(29);
  EXPECT_EQ(store.Find(session->Id()), session) << "the use restarted its idle time";
  EXPECT_FALSE(store.Find(idle->Id())) << "58 idle minutes";
  EXPECT_EQ(store.Count(), 1u) << "the expired session is gone, not only hidden";
  // Exactly 30 idle minutes already end a session; the limit itself is not included.
  now_ += minutes(30);
  EXPECT_FALSE(store.Find(session->Id()));
  EXPECT_FALSE(store.Find(""));
}

TEST_F(SessionStoreTest, ExpiredSessionsOfBothKindsAreDroppedByTheNextCall) {
  SessionStore store = Store(10);
  Fill(store, 3);
  Fill(store, 2, "a@example.com");
  // Even the youngest of the five is now exactly 30 minutes idle, so all of them must go, the
  // three anonymous and the two signed in.
  now_ += minutes(30);
  std::shared_ptr<Session> fresh = store.Create();
  EXPECT_EQ(store.Count(), 1u);
  EXPECT_EQ(store.Find(fresh->Id()), fresh);
}

TEST_F(SessionStoreTest, AFullStoreGivesUpTheLongestIdleAnonymousSessionFirst) {
  SessionStore store = Store(6);
  std::vector<std::shared_ptr<Session>> sessions = Fill(store, 2, "a@example.com");
  for (const std::shared_ptr<Session>& session : Fill(store, 4))
    sessions.push_back(session);
  // Use order, oldest first: 0, 1 (signed in), 3, 5, 2, 4 (anonymous).
  now_ += seconds(1);
  store.Find(sessions[2]->Id());
  now_ += seconds(1);
  // The new sessions that follow need two places. The anonymous ones now stand in the order 3, 5,
  // 2, 4, so 3 and 5 go, while 0 and 1 stay although they have been idle longest of all.
  store.Find(sessions[4]->Id());

  Fill(store, 2);

  EXPECT_EQ(store.Count(), 6u);
  EXPECT_EQ(Kept(store, sessions), (std::vector<size_t>{0, 1, 2, 4}));
}

TEST_F(SessionStoreTest, WhenEveryoneIsSignedInTheLongestIdleOfAllGoes) {
  SessionStore store = Store(3);
  std::vector<std::shared_ptr<Session>> sessions = Fill(store, 3, "a@example.com");
  now_ += seconds(1);
  // This use makes 0 the newest, leaving the order 1, 2, 0. With no anonymous session to give up,
  // the new one costs 1 its place.
  store.Find(sessions[0]->Id());
  Fill(store, 1, "b@example.com");
  EXPECT_EQ(Kept(store, sessions), (std::vector<size_t>{0, 2}));
}

// Sign-in and sign-out move a session between the kinds: the store must spare the one and give
// up the other, whatever their age.
TEST_F(SessionStoreTest, SigningInAndOutChangesWhichSessionIsGivenUp) {
  SessionStore store = Store(3);
  std::vector<std::shared_ptr<Session>> sessions = Fill(store, 3);
  store.SetOwner(sessions[0], "a@example.com");
  store.SetOwner(sessions[1], "b@example.com");
  // Session 1 goes through both changes, so the store must put it back among the anonymous ones,
  // where it is older than 2.
  store.SetOwner(sessions[1], "");
  now_ += seconds(1);
  store.Find(sessions[2]->Id());

  Fill(store, 1);
  EXPECT_EQ(Kept(store, sessions), (std::vector<size_t>{0, 2})) << "1 was signed out";
  // Two are needed to reach session 2: the anonymous session made by the previous Fill was used
  // before Kept looked at 2, so it goes first.
  Fill(store, 2);
  EXPECT_EQ(Kept(store, sessions), (std::vector<size_t>{0})) << "0 is signed in";
  EXPECT_EQ(sessions[0]->Owner(), "a@example.com");
}

TEST_F(SessionStoreTest, ARenewedSessionKeepsItsValuesAndOwnerUnderANewId) {
  SessionStore store = Store(2);
  std::shared_ptr<Session> session = store.Create();
  session->Set("key", std::string("value"));
  store.SetOwner(session, "a@example.com");
  // This second session fills the store, so the renewal happens at full capacity and must reuse
  // the place of the old id instead of pushing this one out.
  std::shared_ptr<Session> other = store.Create();

  std::shared_ptr<Session> renewed = store.Renew(session);

  EXPECT_NE(renewed->Id(), session->Id());
  EXPECT_FALSE(store.Find(session->Id()));
  ASSERT_EQ(store.Find(renewed->Id()), renewed);
  // any_cast needs the exact type that was stored, which is why the value was set as a std::string
  // and not as a literal.
  EXPECT_EQ(std::any_cast<std::string>(renewed->Get("key").value()), "value");
  EXPECT_EQ(renewed->Owner(), "a@example.com");
  EXPECT_EQ(store.Count(), 2u) << "the old id made room for the new one";
  EXPECT_TRUE(store.Find(other->Id()));
  // The renewed session is still a signed-in one.
  Fill(store, 1);
  // The other session was looked up last, so by age alone the renewed one would have gone. It
  // stays because renewal kept it among the signed-in ones.
  EXPECT_TRUE(store.Find(renewed->Id()));
  EXPECT_FALSE(store.Find(other->Id()));
}

TEST_F(SessionStoreTest, AnAccountsSessionsEndButTheOneKept) {
  SessionStore store = Store(10);
  std::vector<std::shared_ptr<Session>> mine = Fill(store, 3, "a@example.com");
  std::vector<std::shared_ptr<Session>> others = Fill(store, 2, "b@example.com");
  std::vector<std::shared_ptr<Session>> anonymous = Fill(store, 2);

  // The second argument is the id to spare, such as the session in which the account was changed.
  // One of three goes on, so five of the seven sessions remain.
  store.EndSessionsOf("a@example.com", mine[1]->Id());

  EXPECT_EQ(Kept(store, mine), (std::vector<size_t>{1}));
  EXPECT_EQ(Kept(store, others), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(Kept(store, anonymous), (std::vector<size_t>{0, 1}));
  // Anonymous sessions have an empty owner too; taken literally, this call would end both of them.
  store.EndSessionsOf("", "");
  EXPECT_EQ(store.Count(), 5u) << "an empty owner names nobody";
}

TEST_F(SessionStoreTest, SigningInASessionTheStoreNoLongerHoldsChangesNothing) {
  SessionStore store = Store(2);
  std::shared_ptr<Session> removed = store.Create();
  store.Remove(removed->Id());
  // The caller's pointer keeps the removed session alive. Giving it an owner must not put it back
  // into the store.
  store.SetOwner(removed, "a@example.com");
  EXPECT_EQ(store.Count(), 0u);
  std::vector<std::shared_ptr<Session>> sessions = Fill(store, 2);
  std::shared_ptr<Session> renewed = store.Renew(sessions[0]);
  // After the renewal the old object is no longer the one held, so this owner must not reach the
  // renewed session either.
  store.SetOwner(sessions[0], "a@example.com");
  EXPECT_EQ(store.Count(), 2u);
  EXPECT_EQ(renewed->Owner(), "") << "the new id's session is a copy";
  Fill(store, 1);
  // Index 1 of this list is the renewed session. Both were anonymous, but the renewal came after
  // the other's creation, so the other was the one given up.
  EXPECT_EQ(Kept(store, {sessions[1], renewed}), (std::vector<size_t>{1}));
}

}  // namespace
}  // namespace web::session_store_test
