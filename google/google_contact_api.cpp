#include "google/google_contact_api.h"

#include "google/google_api_exception.h"
#include "google/google_errors.h"
#include "google/google_json.h"
#include "google/insert_sender.h"
#include "google/quota_backoff.h"
#include "google/url_encode.h"
#include "host/operation_canceled_exception.h"

namespace google {
namespace {

constexpr size_t kChunkSize = 200;
// people:batchGet takes at most 200 names; a user holds at most 25,000 contacts.
constexpr size_t kBatchGetSize = 200;
constexpr int kMaxGroupMembers = 25000;
constexpr char kMemberFields[] = "names,emailAddresses,phoneNumbers,memberships";
constexpr std::string_view kGroupPrefix = "contactGroups/";

void ThrowIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested())
    throw host::OperationCanceledException();
}

}  // namespace

std::shared_ptr<GoogleService> GoogleContactApi::GetPeopleService(
    std::shared_ptr<ServiceAccountCredential> credential) {
  const auto& e = *GoogleEndpoints::Current();
  return MakeService(std::move(credential),
                     {"people", "RarOzurid ContactsBackuper Class", e.people_root + "v1/", "", ""});
}

std::vector<ContactGroup> GoogleContactApi::GetContactGroupsAsync(std::stop_token stop) {
  LogTrace("Listing all contact groups(api)");
  std::vector<ContactGroup> groups;
  std::string page_token;
  do {
    ThrowIfStopped(stop);
    std::string url = Service->Options().base_url + "contactGroups?pageSize=500";
    if (!page_token.empty())
      url += "&pageToken=" + UrlEncode(page_token);
    auto answer = GoogleJson::Parse(Service->CallText("GET", url, std::nullopt, stop));
    ThrowIfStopped(stop);
    if (auto it = answer.find("contactGroups"); it != answer.end() && it->is_array()) {
      for (const auto& g : *it)
        groups.push_back(ContactGroup::FromJson(g));
    }
    page_token = GoogleJson::String(answer, "nextPageToken");
  } while (!page_token.empty());
  LogTrace(std::to_string(groups.size()) + " contact groups listed(api)");
  return groups;
}

std::vector<records::ContactPerson> GoogleContactApi::GetPeopleAsync(std::stop_token stop) {
  LogTrace("Listing user's contacts(api)");
  std::vector<records::ContactPerson> people;
  std::string page_token;
  do {
    ThrowIfStopped(stop);
    std::string url =
        Service->Options().base_url +
        "people/me/connections?pageSize=1000&personFields=" + UrlEncode(kPersonFields);
    if (!page_token.empty())
      url += "&pageToken=" + UrlEncode(page_token);
    auto answer = GoogleJson::Parse(Service->CallText("GET", url, std::nullopt, stop));
    ThrowIfStopped(stop);
    GoogleJson::AppendList(answer, "connections", people);
    page_token = GoogleJson::String(answer, "nextPageToken");
  } while (!page_token.empty());
  LogTrace(std::to_string(people.size()) + " user's contact listed(api)");
  return people;
}

std::vector<records::ContactPerson> GoogleContactApi::ListGroupMembersAsync(
    const std::string& group_resource_name, std::stop_token stop) {
  LogTrace("Listing the members of " + group_resource_name + "(api)");
  std::string id = group_resource_name;
  if (id.starts_with(kGroupPrefix))
    id.erase(0, kGroupPrefix.size());
  auto group = ContactGroup::FromJson(GoogleJson::Parse(
      Service->CallText("GET",
                        Service->Options().base_url + "contactGroups/" + UrlEncode(id) +
                            "?maxMembers=" + std::to_string(kMaxGroupMembers),
                        std::nullopt, stop)));
  std::vector<std::string> names = group.MemberResourceNames.value_or(std::vector<std::string>{});
  std::vector<records::ContactPerson> people;
  for (size_t start = 0; start < names.size(); start += kBatchGetSize) {
    ThrowIfStopped(stop);
    std::string url =
        Service->Options().base_url + "people:batchGet?personFields=" + UrlEncode(kMemberFields);
    for (size_t i = start; i < std::min(names.size(), start + kBatchGetSize); ++i)
      url += "&resourceNames=" + UrlEncode(names[i]);
    auto answer = GoogleJson::Parse(Service->CallText("GET", url, std::nullopt, stop));
    if (auto it = answer.find("responses"); it != answer.end() && it->is_array()) {
      for (auto& response : *it) {
        if (response.is_object() && response.contains("person"))
          people.push_back(GoogleJson::Read<records::ContactPerson>(std::move(response["person"])));
      }
    }
  }
  LogTrace(std::to_string(people.size()) + " group member(s) listed(api)");
  return people;
}

ContactGroup GoogleContactApi::CreateGroupAsync(const std::string& name, std::stop_token stop,
                                                const LandedLookup& landed) {
  LogTrace("Creating contact group " + name + "(api)");
  try {
    records::JsonElement body = {{"contactGroup", {{"name", name}}}};
    auto group = SendInsert(
        *this, "Creating the contact group", landed,
        [&] {
          return ContactGroup::FromJson(GoogleJson::Parse(Service->CallText(
              "POST", Service->Options().base_url + "contactGroups", body.dump(), stop)));
        },
        [&](const LandedItem& item) {
          return ContactGroup::FromJson({{"resourceName", item.Id}, {"name", name}});
        },
        stop);
    LogTrace("Contact group " + name + " created(api)");
    return group;
  } catch (const std::exception& e) {
    LogTraceWithDetails("Creating the contact group failed", e);
    std::throw_with_nested(
        GoogleCallException(std::string("Failed to create contact group: ") + e.what()));
  }
}

InsertResultMap GoogleContactApi::BatchInsertContactsAsync(
    const std::vector<records::ContactPerson>& persons, std::stop_token stop,
    const LandedLookup& landed) {
  InsertResultMap results;
  QuotaBackoff backoff(RetryClock, stop);
  LogTrace("Batch create contacts (api)");
  for (size_t start = 0; start < persons.size(); start += kChunkSize) {
    size_t end = std::min(persons.size(), start + kChunkSize);
    std::vector<size_t> open;
    for (size_t p = start; p < end; ++p)
      open.push_back(p);
    int refusals = 0;
    bool refused = false;  // the last send was refused for quota: a wait is owed
    std::optional<std::chrono::milliseconds> wait_at_least;
    // The chunk's open people share their sends: a resend takes the refused or doubtful ones.
    for (int tries = 1; !open.empty(); ++tries) {
      bool last = tries >= QuotaBackoff::kMaxTries;
      std::vector<size_t> again;
      // People that may have been created, with the text they fail with; looked up once the
      // send is over, so that a failing lookup is never taken for a failure of the send.
      std::vector<std::pair<size_t, std::string>> doubtful;
      std::optional<std::string> failure;
      try {
        if (refused) {
          backoff.Wait(++refusals, wait_at_least);
          refused = false;
          wait_at_least.reset();
        }
        ThrowIfStopped(stop);
        records::JsonElement body = records::JsonElement::object();
        auto& contacts = body["contacts"] = records::JsonElement::array();
        for (size_t p : open) {
          contacts.push_back({{"contactPerson", GoogleJson::Parse(GoogleJson::Write(persons[p]))}});
        }
        body["readMask"] = "names";
        auto answer = GoogleJson::Parse(Service->CallText(
            "POST", Service->Options().base_url + "people:batchCreateContacts", body.dump(), stop));
        size_t answered = 0;
        if (auto it = answer.find("createdPeople"); it != answer.end() && it->is_array()) {
          for (const auto& created : *it) {
            if (answered >= open.size())
              break;
            size_t p = open[answered++];
            auto status = created.is_object() ? created.find("httpStatusCode") : created.end();
            bool has_status =
                created.is_object() && status != created.end() && status->is_number_integer();
            if (has_status && status->get<int>() == 200) {
              results.Set(static_cast<int32_t>(p), kSuccessText);
              continue;
            }
            if (has_status && status->get<int>() == 429) {
              if (!last) {
                again.push_back(p);
                refused = true;
                continue;
              }
              results.Set(static_cast<int32_t>(p), "Usage limit exceeded.");
              LogError("Batch contact creation: Usage limit exceeded. #" + std::to_string(p + 1));
              continue;
            }
            if (landed && has_status && IsInDoubtStatus(status->get<int>())) {
              doubtful.emplace_back(p, "Unknown error");
              continue;
            }
            LogError("Batch contact creation failed with HTTP status " +
                     (has_status ? std::to_string(status->get<int>()) : std::string()) + ".");
            results.Set(static_cast<int32_t>(p), "Unknown error");
          }
        }
        for (size_t i = answered; i < open.size(); ++i) {
          if (landed) {
            doubtful.emplace_back(open[i], kNoAnswerText);
            continue;
          }
          results.Set(static_cast<int32_t>(open[i]), kNoAnswerText);
          LogError("Batch contact creation: " + std::string(kNoAnswerText) + " #" +
                   std::to_string(open[i] + 1));
        }
      } catch (const GoogleApiException& e) {
        if (!last && QuotaBackoff::IsQuotaRefusal(e)) {
          LogWarn(std::string("Batch contact creation refused for quota: ") + e.what() +
                  ", retrying(" + std::to_string(tries) + ")...");
          again = open;
          refused = true;
          wait_at_least = backoff.RetryAfter(e.RetryAfter());
        } else if (landed && IsInDoubt(e, stop)) {
          for (size_t p : open)
            doubtful.emplace_back(p, std::string("A Google API error occurred: ") + e.what());
        } else {
          LogTraceWithDetails("Batch contact creation failed", e);
          failure = e.HttpStatus() == 403 ? "Access Forbidden: Check your permissions."
                                          : std::string("A Google API error occurred: ") + e.what();
        }
      } catch (const std::exception& e) {
        if (landed && IsInDoubt(e, stop)) {
          for (size_t p : open)
            doubtful.emplace_back(p, std::string("Failed to insert new events: ") + e.what());
        } else {
          failure = std::string("Failed to insert new events: ") + e.what();
        }
      }
      if (failure) {
        // Once contacts exist in Google, the map must say which: the rest get the failure.
        if (results.Size() == 0)
          throw GoogleCallException(*failure);
        LogError(*failure);
        for (size_t p : open)
          results.Set(static_cast<int32_t>(p), *failure);
        for (size_t p = end; p < persons.size(); ++p)
          results.Set(static_cast<int32_t>(p), *failure);
        return results;
      }
      // Found, a person counts as created; not found, it goes again while the budget lasts.
      for (const auto& [p, text] : doubtful) {
        Landed answer = AskLanded(*this, landed, p, stop);
        if (answer == Landed::Found) {
          results.Set(static_cast<int32_t>(p), kSuccessText);
        } else if (answer == Landed::NotFound && !last) {
          again.push_back(p);
        } else {
          results.Set(static_cast<int32_t>(p), text);
          LogError("Batch contact creation: " + text + " #" + std::to_string(p + 1));
        }
      }
      open = std::move(again);
    }
  }
  LogTrace("Batch create contacts completed(api)");
  return results;
}

}  // namespace google
