// The Calendar, Contacts and Tasks restorers on the shared frame, against the fake Google
// server with backups made by the real backup tasks: batch splits, exactly the members sent,
// the new container beside a same-named one, older snapshots, the snapshot check, quota waits,
// sends in doubt, hostile texts and the settlement after a kill.
#include <functional>
#include <map>
#include <set>

#include "tests/restore/restore_frame_fixture.h"
#include "tests/support/sys_log_capture.h"

namespace restore_test::frame_batches {

using catalogue::BackupRestoreStatus;
using catalogue::RestoreLog;
using catalogue::RestoreStatus;
using google::GOOGLE_APP;
using nlohmann::json;

// One application as these tests drive it.
struct App {
  const char* name;
  GOOGLE_APP app;
  // The seed members of a source user holding these items (each a JSON object as the fake
  // seeds it, with its text in `label`).
  std::function<json(const std::vector<std::string>& labels)> seed;
  const char* insert_path;  // regex of the insert requests
  // The items of the target's container of that name (none: no such container), as the fake
  // holds them; and the text (summary, title, given name) of one.
  std::function<std::optional<std::vector<json>>(const json& user, const std::string& name)>
      container;
  std::function<std::string(const json& item)> text;
};

json Events(const std::vector<std::string>& labels) {
  json events = json::array();
  for (size_t i = 0; i < labels.size(); ++i)
    events.push_back(
        {{"summary", labels[i]},
         {"start", {{"dateTime", "2024-01-0" + std::to_string(1 + i % 9) + "T10:00:00Z"}}},
         {"end", {{"dateTime", "2024-01-0" + std::to_string(1 + i % 9) + "T11:00:00Z"}}}});
  return {{"calendar", {{"calendars", {{{"summary", "Work"}, {"events", events}}}}}}};
}

json Contacts(const std::vector<std::string>& labels) {
  json people = json::array();
  for (const std::string& label : labels)
    people.push_back({{"names", {{{"givenName", label}, {"familyName", "Doe"}}}},
                      {"emailAddresses", {{{"value", "x@contacts.example"}}}}});
  return {{"people", {{"connections", people}}}};
}

json Tasks(const std::vector<std::string>& labels) {
  json tasks = json::array();
  for (const std::string& label : labels)
    tasks.push_back({{"title", label}});
  return {{"tasks", {{"lists", {{{"title", "Chores"}, {"tasks", tasks}}}}}}};
}

std::optional<std::vector<json>> CalendarNamed(const json& user, const std::string& name) {
  for (const json& calendar : user["calendars"]) {
    if (calendar.value("summary", "") == name && !calendar.value("primary", false))
      return calendar["events"].get<std::vector<json>>();
  }
  return std::nullopt;
}

std::optional<std::vector<json>> GroupNamed(const json& user, const std::string& name) {
  for (const json& group : user["people"]["contactGroups"]) {
    if (group.value("name", "") != name)
      continue;
    std::vector<json> members;
    for (const json& person : user["people"]["connections"]) {
      for (const json& m : person.value("memberships", json::array())) {
        if (m["contactGroupMembership"].value("contactGroupResourceName", "") ==
            group["resourceName"])
          members.push_back(person);
      }
    }
    return members;
  }
  return std::nullopt;
}

std::optional<std::vector<json>> ListNamed(const json& user, const std::string& name) {
  for (const json& list : user["taskLists"]) {
    if (list.value("title", "") == name)
      return list["tasks"].get<std::vector<json>>();
  }
  return std::nullopt;
}

const std::vector<App>& Apps() {
  static const std::vector<App> apps = {
      {"Calendar", GOOGLE_APP::CALENDARS, Events, "/calendar/v3/calendars/[^/]+/events$",
       CalendarNamed, [](const json& e) { return e.value("summary", ""); }},
      {"Contacts", GOOGLE_APP::CONTACTS, Contacts, "/v1/people:batchCreateContacts$", GroupNamed,
       [](const json& p) { return p["names"][0].value("givenName", ""); }},
      {"Tasks", GOOGLE_APP::TASKS, Tasks, "/tasks/v1/lists/[^/]+/tasks$", ListNamed,
       [](const json& t) { return t.value("title", ""); }},
  };
  return apps;
}

std::vector<std::string> Labels(const std::string& prefix, size_t count) {
  std::vector<std::string> labels;
  for (size_t i = 0; i < count; ++i)
    labels.push_back(prefix + " " + std::to_string(i));
  return labels;
}

class RestoreFrameBatchTest : public RestoreFrameTest {
 protected:
  std::vector<json> Container(const App& app, const std::string& name = "Restored") {
    std::optional<std::vector<json>> items = app.container(Fake().User(target_), name);
    EXPECT_TRUE(items) << "no container " << name;
    return items.value_or(std::vector<json>());
  }

  std::multiset<std::string> Texts(const App& app, const std::vector<json>& items) {
    std::multiset<std::string> texts;
    for (const json& item : items)
      texts.insert(app.text(item));
    return texts;
  }

  // The size of each insert request (a People request carries its batch whole).
  std::vector<std::string> Shape(const App& app, int64_t since) {
    if (app.app != GOOGLE_APP::CONTACTS)
      return InsertShape(since, target_, app.insert_path);
    std::vector<std::string> shape;
    for (const json& entry : Written(target_)) {
      if (std::regex_search(entry.value("path", ""), std::regex(app.insert_path)))
        shape.push_back("batch:" + std::to_string(entry["body"]["contacts"].size()));
    }
    return shape;
  }

  void ExpectAllRestored(int32_t tid, size_t count) {
    std::vector<RestoreLog> rows = Rows(tid);
    ASSERT_EQ(rows.size(), count);
    for (const RestoreLog& row : rows) {
      EXPECT_EQ(row.Status, RestoreStatus::Suceeded) << row.ErrorMsg.value_or("");
      EXPECT_EQ(row.ErrorMsg.value_or("-"), "");
    }
  }
};

TEST_F(RestoreFrameBatchTest, ItemsGoFiftyToABatchIntoANewContainer) {
  struct SplitCase {
    size_t app;
    size_t count;
    std::vector<std::string> shape;
  };
  const std::vector<SplitCase> cases = {
      {0, 120, {"batch:50", "batch:50", "batch:20"}},
      {1, 75, {"batch:50", "batch:25"}},
      {2, 101, {"batch:50", "batch:50", "batch:1"}},
  };
  for (const SplitCase& c : cases) {
    const App& app = Apps()[c.app];
    SCOPED_TRACE(app.name);
    const std::vector<std::string> labels = Labels(app.name, c.count);
    BackUpSource(app.seed(labels));
    const int64_t since = Fake().Seq();
    catalogue::RestoreJobDomain task =
        Restore(app.app, All(LatestSnapshot(UserId(source_), app.app)));
    EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
    EXPECT_EQ(task.DoneFiles, static_cast<int32_t>(c.count));
    EXPECT_GT(task.UploadSize(), static_cast<int64_t>(c.count) * 10);
    ExpectAllRestored(task.TID, c.count);
    EXPECT_EQ(Shape(app, since), c.shape);
    EXPECT_EQ(Texts(app, Container(app)), std::multiset<std::string>(labels.begin(), labels.end()));
  }
}

TEST_F(RestoreFrameBatchTest, ASnapshotIdBelowOneFailsBeforeAnyRow) {
  BackUpSource(json::object());
  for (const App& app : Apps()) {
    SCOPED_TRACE(app.name);
    test_support::SysLogCapture log;
    const int64_t since = Fake().Seq();
    catalogue::RestoreJobDomain task = Restore(app.app, All(0));
    EXPECT_EQ(task.Status, BackupRestoreStatus::Failed);
    EXPECT_NE(log.Text().find("Invalid snapshot id"), std::string::npos);
    EXPECT_TRUE(Rows(task.TID).empty());
    EXPECT_TRUE(Shape(app, since).empty());
  }
}

TEST_F(RestoreFrameBatchTest, AnOlderSnapshotIntoAnotherUserBesideASameNamedContainer) {
  for (size_t a : {0u, 2u}) {
    const App& app = Apps()[a];
    SCOPED_TRACE(app.name);
    BackUpSource(app.seed(Labels("old", 3)));
    const int32_t older = LatestSnapshot(UserId(source_), app.app);
    // Newer items in the source, and a container of the run's name in the target.
    json later = app.seed(Labels("new", 2));
    later["primaryEmail"] = source_;
    Fake().Seed({{"users", {later}}});
    json existing = app.seed(Labels("mine", 1));
    if (app.app == GOOGLE_APP::CALENDARS)
      existing["calendar"]["calendars"][0]["summary"] = "Restored";
    if (app.app == GOOGLE_APP::TASKS)
      existing["tasks"]["lists"][0]["title"] = "Restored";
    existing["primaryEmail"] = target_;
    Fake().Seed({{"users", {existing}}});
    BackUpAgain();
    ASSERT_GT(LatestSnapshot(UserId(source_), app.app), older);

    catalogue::RestoreJobDomain task = Restore(app.app, All(older));
    EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
    ExpectAllRestored(task.TID, 3);
    std::vector<std::vector<json>> named;
    json user = Fake().User(target_);
    auto collect = [&](const json& containers, const char* member, const char* items) {
      for (const json& c : containers) {
        if (c.value(member, "") == "Restored" && !c.value("primary", false))
          named.push_back(c[items].get<std::vector<json>>());
      }
    };
    if (app.app == GOOGLE_APP::CALENDARS)
      collect(user["calendars"], "summary", "events");
    else
      collect(user["taskLists"], "title", "tasks");
    ASSERT_EQ(named.size(), 2u);
    std::set<std::multiset<std::string>> contents = {Texts(app, named[0]), Texts(app, named[1])};
    EXPECT_EQ(contents,
              (std::set<std::multiset<std::string>>{{"mine 0"}, {"old 0", "old 1", "old 2"}}));
  }
}

TEST_F(RestoreFrameBatchTest, ContactsBelongToTheNewGroupOnly) {
  json seed = {
      {"people",
       {{"contactGroups", {{{"id", "g1"}, {"name", "One"}}, {{"id", "g2"}, {"name", "Two"}}}},
        {"connections",
         {{{"names", {{{"givenName", "Multi"}}}},
           {"photos", {{{"url", "https://photo.example/p.jpg"}}}},
           {"memberships",
            {{{"contactGroupMembership", {{"contactGroupResourceName", "contactGroups/g1"}}}},
             {{"contactGroupMembership", {{"contactGroupResourceName", "contactGroups/g2"}}}}}}},
          {{"emailAddresses", {{{"value", "nameless@contacts.example"}}}}}}}}}};
  BackUpSource(seed);
  catalogue::RestoreJobDomain task =
      Restore(GOOGLE_APP::CONTACTS, All(LatestSnapshot(UserId(source_), GOOGLE_APP::CONTACTS)));
  EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
  ExpectAllRestored(task.TID, 2);
  std::set<std::string> descs;
  for (const RestoreLog& row : Rows(task.TID))
    descs.insert(row.ItemDesc.value_or(""));
  EXPECT_TRUE(descs.count("nameless@contacts.example"));
  std::string group;
  const json target = Fake().User(target_);
  for (const json& g : target["people"]["contactGroups"])
    if (g.value("name", "") == "Restored")
      group = g["resourceName"];
  ASSERT_FALSE(group.empty());
  int persons = 0;
  for (const json& entry : Written(target_)) {
    if (entry.value("path", "") != "/v1/people:batchCreateContacts")
      continue;
    for (const json& contact : entry["body"]["contacts"]) {
      ++persons;
      const json& person = contact["contactPerson"];
      EXPECT_EQ(person["memberships"],
                json::parse(R"([{"contactGroupMembership":{"contactGroupResourceName":")" + group +
                            "\"}}]"));
      for (const char* absent : {"photos", "coverPhotos", "resourceName", "etag", "metadata"})
        EXPECT_FALSE(person.contains(absent)) << absent;
    }
  }
  EXPECT_EQ(persons, 2);
}

TEST_F(RestoreFrameBatchTest, EventsGoAsDefaultOrWorkingLocationWithTheirMembersOnly) {
  json base = {{"start", {{"dateTime", "2024-02-01T09:00:00Z"}}},
               {"end", {{"dateTime", "2024-02-01T10:00:00Z"}}}};
  auto event = [&](const char* summary, json extra) {
    json e = base;
    e["summary"] = summary;
    e.update(extra);
    return e;
  };
  json events = {
      event("plain", {{"eventType", "default"},
                      {"conferenceData", {{"conferenceId", "abc-defg-hij"}}},
                      {"attachments", {{{"fileUrl", "https://drive.example/f"}, {"title", "f"}}}}}),
      event("away", {{"eventType", "outOfOffice"},
                     {"outOfOfficeProperties", {{"autoDeclineMode", "declineNone"}}}}),
      event("focus", {{"eventType", "focusTime"},
                      {"focusTimeProperties", {{"chatStatus", "doNotDisturb"}}}}),
      event("desk", {{"eventType", "workingLocation"},
                     {"workingLocationProperties",
                      {{"type", "homeOffice"}, {"homeOffice", json::object()}}}}),
      event("cake", {{"eventType", "birthday"}, {"birthdayProperties", {{"type", "birthday"}}}}),
      event("untyped", json::object()),
  };
  BackUpSource({{"calendar", {{"calendars", {{{"summary", "Work"}, {"events", events}}}}}}});
  catalogue::RestoreJobDomain task =
      Restore(GOOGLE_APP::CALENDARS, All(LatestSnapshot(UserId(source_), GOOGLE_APP::CALENDARS)));
  EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
  ExpectAllRestored(task.TID, events.size());
  const std::set<std::string> allowed = {"summary",
                                         "status",
                                         "start",
                                         "end",
                                         "reminders",
                                         "creator",
                                         "organizer",
                                         "colorId",
                                         "visibility",
                                         "recurrence",
                                         "sequence",
                                         "location",
                                         "description",
                                         "anyoneCanAddSelf",
                                         "kind",
                                         "originalStartTime",
                                         "outOfOfficeProperties",
                                         "privateCopy",
                                         "recurringEventId",
                                         "source",
                                         "transparency",
                                         "attachments",
                                         "attendees",
                                         "attendeesOmitted",
                                         "conferenceData",
                                         "endTimeUnspecified",
                                         "eventType",
                                         "extendedProperties",
                                         "focusTimeProperties",
                                         "gadget",
                                         "guestsCanInviteOthers",
                                         "guestsCanModify",
                                         "guestsCanSeeOtherGuests",
                                         "workingLocationProperties"};
  std::map<std::string, json> sent;
  for (const json& entry : Written(target_)) {
    if (!std::regex_search(entry.value("path", ""), std::regex("/events$")))
      continue;
    EXPECT_EQ(entry["query"].value("sendUpdates", ""), "none");
    EXPECT_EQ(entry["query"].value("conferenceDataVersion", ""), "1");
    EXPECT_EQ(entry["query"].value("supportsAttachments", ""), "true");
    for (auto it = entry["body"].begin(); it != entry["body"].end(); ++it)
      EXPECT_TRUE(allowed.count(it.key())) << it.key();
    sent[entry["body"].value("summary", "")] = entry["body"];
  }
  ASSERT_EQ(sent.size(), events.size());
  EXPECT_EQ(sent["plain"]["eventType"], "default");
  EXPECT_TRUE(sent["plain"].contains("conferenceData"));
  EXPECT_TRUE(sent["plain"].contains("attachments"));
  for (const char* changed : {"away", "focus", "cake", "untyped"}) {
    SCOPED_TRACE(changed);
    EXPECT_EQ(sent[changed]["eventType"], "default");
    EXPECT_FALSE(sent[changed].contains("outOfOfficeProperties"));
    EXPECT_FALSE(sent[changed].contains("focusTimeProperties"));
  }
  EXPECT_EQ(sent["desk"]["eventType"], "workingLocation");
  EXPECT_EQ(sent["desk"]["workingLocationProperties"]["type"], "homeOffice");
  // Google kept the conference and the attachment, and gave new ids.
  std::vector<json> landed = Container(Apps()[0]);
  ASSERT_EQ(landed.size(), events.size());
  for (const json& e : landed) {
    if (e.value("summary", "") == "plain") {
      EXPECT_TRUE(e.contains("conferenceData"));
      EXPECT_TRUE(e.contains("attachments"));
    }
  }
}

TEST_F(RestoreFrameBatchTest, SubtasksBecomeTopLevelAndStatesStay) {
  json tasks = {{{"id", "parent1"}, {"title", "parent"}},
                {{"id", "child1"}, {"title", "child a"}, {"parent", "parent1"}},
                {{"id", "child2"}, {"title", "child b"}, {"parent", "parent1"}},
                {{"title", "done"},
                 {"status", "completed"},
                 {"completed", "2024-01-02T03:04:05.000Z"},
                 {"hidden", true}},
                {{"title", "gone"}, {"deleted", true}}};
  BackUpSource({{"tasks", {{"lists", {{{"title", "Chores"}, {"tasks", tasks}}}}}}});
  catalogue::RestoreJobDomain task =
      Restore(GOOGLE_APP::TASKS, All(LatestSnapshot(UserId(source_), GOOGLE_APP::TASKS)));
  EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
  std::map<std::string, json> landed;
  for (const json& t : Container(Apps()[2]))
    landed[t.value("title", "")] = t;
  ASSERT_TRUE(landed.count("parent") && landed.count("child a") && landed.count("child b"));
  for (const auto& [title, t] : landed)
    EXPECT_FALSE(t.contains("parent")) << title;
  EXPECT_EQ(landed["done"]["status"], "completed");
  EXPECT_EQ(landed["done"]["completed"], "2024-01-02T03:04:05.000Z");
  if (landed.count("gone")) {
    EXPECT_EQ(landed["gone"]["deleted"], true);
  }
  const std::set<std::string> allowed = {"title",     "notes",   "status", "due",
                                         "completed", "deleted", "hidden", "position",
                                         "links",     "kind",    "updated"};
  for (const json& entry : Written(target_)) {
    if (!std::regex_search(entry.value("path", ""), std::regex("/tasks$")))
      continue;
    for (auto it = entry["body"].begin(); it != entry["body"].end(); ++it)
      EXPECT_TRUE(allowed.count(it.key())) << it.key();
    // Google keeps no hidden flag of an insert; it is sent as stored.
    if (entry["body"].value("title", "") == "done") {
      EXPECT_EQ(entry["body"]["hidden"], true);
    }
  }
}

class RestoreFrameQuotaTest : public RestoreFrameBatchTest {};

TEST_F(RestoreFrameQuotaTest, RefusedPartsAreWaitedOutAndPastTheCapFail) {
  for (size_t a : {0u, 2u}) {
    const App& app = Apps()[a];
    SCOPED_TRACE(app.name);
    BackUpSource(app.seed(Labels("q", 3)));
    const int32_t snapshot = LatestSnapshot(UserId(source_), app.app);
    Fake().AddFault(
        {{"match",
          {{"method", "POST"}, {"path", app.insert_path}, {"user", target_}, {"inBatch", true}}},
         {"times", 2},
         {"fault", {{"kind", "error"}, {"preset", "rateLimit"}}}});
    Fake().AddFault(
        {{"match",
          {{"method", "POST"}, {"path", app.insert_path}, {"user", target_}, {"inBatch", true}}},
         {"skip", 1},
         {"times", 1},
         {"fault", {{"kind", "error"}, {"preset", "userRateLimit"}}}});
    const size_t waits = RetryClock()->Sleeps().size();
    catalogue::RestoreJobDomain task = Restore(app.app, All(snapshot));
    EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
    ExpectAllRestored(task.TID, 3);
    EXPECT_GT(RetryClock()->Sleeps().size(), waits);
    EXPECT_EQ(Container(app).size(), 3u);

    Fake().AddFault(
        {{"match",
          {{"method", "POST"}, {"path", app.insert_path}, {"user", target_}, {"inBatch", true}}},
         {"times", -1},
         {"fault", {{"kind", "error"}, {"preset", "rateLimit"}}}});
    task = Restore(app.app, All(snapshot), "Capped");
    EXPECT_EQ(task.Status, BackupRestoreStatus::Failed);
    for (const RestoreLog& row : Rows(task.TID)) {
      EXPECT_EQ(row.Status, RestoreStatus::Failed);
      EXPECT_EQ(row.ErrorMsg.value_or(""), "Usage limit exceeded.");
    }
    EXPECT_TRUE(Container(app, "Capped").empty());
  }
}

class RestoreFrameInDoubtTest : public RestoreFrameBatchTest {};

TEST_F(RestoreFrameInDoubtTest, AnAnswerLostAfterTheWriteLandsNothingTwice) {
  for (const App& app : Apps()) {
    SCOPED_TRACE(app.name);
    BackUpSource(app.seed(Labels("d", 4)));
    json rule = {{"match", {{"method", "POST"}, {"path", app.insert_path}, {"user", target_}}}};
    if (app.app == GOOGLE_APP::CONTACTS) {
      rule["fault"] = {{"kind", "cut"}, {"after", 20}};
    } else {
      rule["match"]["inBatch"] = true;
      rule["skip"] = 1;
      rule["fault"] = {{"kind", "drop"}};
    }
    Fake().AddFault(rule);
    catalogue::RestoreJobDomain task =
        Restore(app.app, All(LatestSnapshot(UserId(source_), app.app)));
    EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
    ExpectAllRestored(task.TID, 4);
    std::vector<std::string> labels = Labels("d", 4);
    EXPECT_EQ(Texts(app, Container(app)), std::multiset<std::string>(labels.begin(), labels.end()));
  }
}

// Google confirms one of two identical items and leaves the other in doubt without writing it:
// the look-up must not take the confirmed twin's copy for the one in doubt.
TEST_F(RestoreFrameInDoubtTest, APartInDoubtNeverTakesItsConfirmedTwinsCopy) {
  const App& app = Apps()[2];
  BackUpSource(app.seed({"twin", "twin"}));
  Fake().AddFault({{"match", {{"method", "POST"}, {"path", app.insert_path}, {"user", target_}}},
                   {"skip", 1},
                   {"fault", {{"kind", "error"}, {"preset", "backend"}}}});
  catalogue::RestoreJobDomain task =
      Restore(app.app, All(LatestSnapshot(UserId(source_), app.app)));
  EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
  ExpectAllRestored(task.TID, 2);
  EXPECT_EQ(Texts(app, Container(app)), std::multiset<std::string>({"twin", "twin"}));
}

class RestoreFrameInjectionTest : public RestoreFrameBatchTest {};

TEST_F(RestoreFrameInjectionTest, HostileTextsAreStoredVerbatim) {
  const std::vector<std::string> labels = {"CR\r\nX-Injected: 1", "\"quoted\" 'single'",
                                           "--batch_abc\r\nContent-Type: text/plain", "%0D%0A%22",
                                           std::string("nul\0byte", 8)};
  for (const App& app : Apps()) {
    SCOPED_TRACE(app.name);
    BackUpSource(app.seed(labels));
    const std::string name = "Re\"stored --batch_x %0D%0A";
    catalogue::RestoreJobDomain task =
        Restore(app.app, All(LatestSnapshot(UserId(source_), app.app)), name);
    EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
    ExpectAllRestored(task.TID, labels.size());
    EXPECT_EQ(Texts(app, Container(app, name)),
              std::multiset<std::string>(labels.begin(), labels.end()));
    // The container once and the items, nothing else.
    size_t creates = 0, items = 0;
    for (const json& entry : Written(target_)) {
      if (std::regex_search(entry.value("path", ""), std::regex(app.insert_path)))
        items += app.app == GOOGLE_APP::CONTACTS ? entry["body"]["contacts"].size() : 1;
      else
        ++creates;
    }
    EXPECT_EQ(creates, 1u);
    EXPECT_EQ(items, labels.size());
  }
}

class RestoreFrameSettleTest : public RestoreFrameBatchTest {};

TEST_F(RestoreFrameSettleTest, RowsLeftInFlightAreSettledByWhatTheContainerHolds) {
  for (size_t a : {0u, 2u}) {
    const App& app = Apps()[a];
    SCOPED_TRACE(app.name);
    BackUpSource(app.seed(Labels("s", 3)));
    Fake().AddFault(
        {{"match",
          {{"method", "POST"}, {"path", app.insert_path}, {"user", target_}, {"inBatch", true}}},
         {"skip", 2},
         {"fault", {{"kind", "error"}, {"status", 400}, {"message", "No"}}}});
    catalogue::RestoreJobDomain task =
        Restore(app.app, All(LatestSnapshot(UserId(source_), app.app)));
    ASSERT_EQ(task.Status, BackupRestoreStatus::FinishedWithErrors);
    std::string container;
    json user = Fake().User(target_);
    for (const json& c : user[a == 0 ? "calendars" : "taskLists"])
      if (c.value(a == 0 ? "summary" : "title", "") == "Restored")
        container = c["id"];
    ASSERT_FALSE(container.empty());
    std::vector<RestoreLog> rows = Rows(task.TID);
    ASSERT_EQ(rows.size(), 3u);
    std::vector<RestoreLog> settled = SettleAfterKill(task, container, 0);
    ASSERT_EQ(settled.size(), 2u);
    EXPECT_EQ(settled[0].UID, rows[0].UID);
    EXPECT_EQ(settled[1].UID, rows[1].UID);
    for (const RestoreLog& row : settled) {
      EXPECT_EQ(row.Status, RestoreStatus::Suceeded);
      EXPECT_EQ(row.ErrorMsg.value_or("-"), "");
    }
  }
}

TEST_F(RestoreFrameSettleTest, ContactsInFlightAreFoundAmongTheNewGroupsMembers) {
  const App& app = Apps()[1];
  BackUpSource(app.seed(Labels("s", 3)));
  catalogue::RestoreJobDomain task =
      Restore(app.app, All(LatestSnapshot(UserId(source_), app.app)));
  ASSERT_EQ(task.Status, BackupRestoreStatus::Success);
  std::string group;
  const json user = Fake().User(target_);
  for (const json& g : user["people"]["contactGroups"])
    if (g.value("name", "") == "Restored")
      group = g.value("resourceName", "");
  ASSERT_FALSE(group.empty());
  const std::vector<RestoreLog> rows = Rows(task.TID);
  ASSERT_EQ(rows.size(), 3u);
  // The first row stays Suceeded; the other two are there although their rows say in flight.
  const std::vector<RestoreLog> settled = SettleAfterKill(task, group, 1);
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled[0].UID, rows[1].UID);
  EXPECT_EQ(settled[1].UID, rows[2].UID);
  for (const RestoreLog& row : settled) {
    EXPECT_EQ(row.Status, RestoreStatus::Suceeded);
    EXPECT_EQ(row.ErrorMsg.value_or("-"), "");
  }
}

}  // namespace restore_test::frame_batches
