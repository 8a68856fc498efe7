#include "google/google_contact_api.h"

#include "google/google_api_exception.h"
#include "google/google_errors.h"
#include "google/google_json.h"
#include "google/url_encode.h"
#include "host/operation_canceled_exception.h"

namespace google {
namespace {

constexpr size_t kChunkSize = 200;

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

ContactGroup GoogleContactApi::CreateGroupAsync(const std::string& name, std::stop_token stop) {
  LogTrace("Creating contact group " + name + "(api)");
  try {
    records::JsonElement body = {{"contactGroup", {{"name", name}}}};
    auto group = ContactGroup::FromJson(GoogleJson::Parse(Service->CallText(
        "POST", Service->Options().base_url + "contactGroups", body.dump(), stop)));
    LogTrace("Contact group " + name + " created(api)");
    return group;
  } catch (const std::exception& e) {
    LogTraceWithDetails("Creating the contact group failed", e);
    std::throw_with_nested(
        GoogleCallException(std::string("Failed to create contact group: ") + e.what()));
  }
}

InsertResultMap GoogleContactApi::BatchInsertContactsAsync(
    const std::vector<records::ContactPerson>& persons, std::stop_token stop) {
  InsertResultMap results;
  LogTrace("Batch create contacts (api)");
  for (size_t start = 0; start < persons.size(); start += kChunkSize) {
    size_t end = std::min(persons.size(), start + kChunkSize);
    std::string failure;
    try {
      ThrowIfStopped(stop);
      records::JsonElement body = records::JsonElement::object();
      auto& contacts = body["contacts"] = records::JsonElement::array();
      for (size_t p = start; p < end; ++p) {
        contacts.push_back({{"contactPerson", GoogleJson::Parse(GoogleJson::Write(persons[p]))}});
      }
      body["readMask"] = "names";
      auto answer = GoogleJson::Parse(Service->CallText(
          "POST", Service->Options().base_url + "people:batchCreateContacts", body.dump(), stop));
      size_t answered = 0;
      if (auto it = answer.find("createdPeople"); it != answer.end() && it->is_array()) {
        for (const auto& created : *it) {
          if (start + answered >= end)
            break;
          size_t p = start + answered++;
          auto status = created.is_object() ? created.find("httpStatusCode") : created.end();
          bool has_status =
              created.is_object() && status != created.end() && status->is_number_integer();
          if (has_status && status->get<int>() == 200) {
            results.Set(static_cast<int32_t>(p), kSuccessText);
            continue;
          }
          LogError("Batch contact creation failed with HTTP status " +
                   (has_status ? std::to_string(status->get<int>()) : std::string()) + ".");
          results.Set(static_cast<int32_t>(p), "Unknown error");
        }
      }
      for (size_t p = start + answered; p < end; ++p) {
        results.Set(static_cast<int32_t>(p), kNoAnswerText);
        LogError("Batch contact creation: " + std::string(kNoAnswerText) + " #" +
                 std::to_string(p + 1));
      }
      continue;
    } catch (const GoogleApiException& e) {
      LogTraceWithDetails("Batch contact creation failed", e);
      failure = e.HttpStatus() == 403 ? "Access Forbidden: Check your permissions."
                                      : std::string("A Google API error occurred: ") + e.what();
    } catch (const std::exception& e) {
      failure = std::string("Failed to insert new events: ") + e.what();
    }
    // Once contacts exist in Google, the map must say which: the rest get the failure.
    if (start == 0)
      throw GoogleCallException(failure);
    LogError(failure);
    for (size_t p = start; p < persons.size(); ++p)
      results.Set(static_cast<int32_t>(p), failure);
    return results;
  }
  LogTrace("Batch create contacts completed(api)");
  return results;
}

}  // namespace google
