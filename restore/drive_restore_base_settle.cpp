// After a kill: which rows in flight have their item in the run's folders.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "google/google_api_exception.h"
#include "restore/drive_restore_base.h"
#include "restore/item_fingerprint.h"
#include "restore/restore_texts.h"

namespace restore {
namespace {

using catalogue::RestoreLog;
using catalogue::RestoreStatus;
using catalogue::RuvDriveNode;

bool InFlight(const RestoreLog& row) {
  return row.Status == RestoreStatus::Pending && row.ErrorMsg.value_or("") == kInFlightText;
}

}  // namespace

std::vector<RestoreLog> DriveRestoreBase::SettleInFlight(const std::vector<RestoreLog>& rows,
                                                         const RestoreJournal& journal,
                                                         std::stop_token stop) {
  CancelToken = stop;
  if (journal.ContainerId.empty() || !HasParameters() ||
      std::none_of(rows.begin(), rows.end(), InFlight))
    return {};
  std::vector<RestoreLog> settled;
  {
    OpenDriveDatabase();
    struct Closing {
      DriveRestoreBase& restorer;
      ~Closing() { restorer.CloseDriveDatabase(); }
    } closing{*this};
    catalogue::RuvDriveTree tree = GetRestoreDatasFromDriveAsync();
    std::vector<RuvDriveNode*> nodes;
    const std::vector<RestoreLog> expected = MakeRows(tree, nodes);
    if (expected.size() != rows.size())
      return {};
    for (size_t i = 0; i < rows.size(); ++i) {
      if (expected[i].ItemId.value_or("") != rows[i].ItemId.value_or(""))
        return {};
    }

    std::map<std::string, std::vector<records::DriveFile>> listed;
    auto children = [&](const std::string& id) -> const std::vector<records::DriveFile>& {
      auto it = listed.find(id);
      if (it == listed.end())
        it = listed.emplace(id, drive_api_->ListChildrenAsync(id, stop)).first;
      return it->second;
    };
    // A new folder is known by its name only where its parent holds one folder of that name
    // and the tree one such sibling; below an ambiguous one nothing is settled.
    std::map<const RuvDriveNode*, std::optional<std::string>> ids{
        {&tree.Root(), journal.ContainerId}};
    std::function<std::optional<std::string>(const RuvDriveNode*)> folder_id =
        [&](const RuvDriveNode* node) -> std::optional<std::string> {
      if (auto known = ids.find(node); known != ids.end())
        return known->second;
      std::optional<std::string> id;
      if (std::optional<std::string> parent = folder_id(node->Parent())) {
        const std::string name = node->Value.Name.value_or("");
        size_t siblings = 0;
        for (const auto& sibling : node->Parent()->Children())
          siblings += sibling->IsFolder() && sibling->Value.Name.value_or("") == name ? 1 : 0;
        std::vector<std::string> found;
        for (const records::DriveFile& child : children(*parent)) {
          if (child.MimeType.value_or("") == google::kFolderMimeType &&
              child.Name.value_or("") == name)
            found.push_back(child.Id.value_or(""));
        }
        if (siblings == 1 && found.size() == 1)
          id = found.front();
      }
      ids[node] = id;
      return id;
    };
    // What a row sent: a folder's name, or the name of a file's stored metadata. Without it
    // the copies Google holds cannot be told apart, and nothing there may be settled.
    auto fingerprint = [&](size_t i) {
      if (nodes[i]->IsFolder())
        return DriveFingerprint(nodes[i]->Value.Name.value_or(""), true);
      std::optional<catalogue::BackupFile> version = GetFileData(expected[i].SourceKey);
      if (!version)
        throw std::runtime_error("the stored version of " + rows[i].ItemDesc.value_or("") +
                                 " is gone");
      return DriveFingerprint(ReadStoredMetadata(*version).Name.value_or(""), false);
    };

    const catalogue::DateTime now = catalogue::DateTime::Now();
    auto settle = [&](size_t i) {
      RestoreLog row = rows[i];
      row.Status = RestoreStatus::Suceeded;
      row.ErrorMsg = nodes[i]->IsFolder() ? std::string() : std::string(kSuccess);
      row.RestoreAt = now;
      settled.push_back(std::move(row));
    };
    std::map<const RuvDriveNode*, std::vector<size_t>> waiting;  // in-flight rows by folder
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!InFlight(rows[i]))
        continue;
      if (nodes[i]->Parent() == nullptr)
        settle(i);  // the container was recorded only once it existed
      else
        waiting[nodes[i]->Parent()].push_back(i);
    }
    for (const auto& [parent, in_flight] : waiting) {
      std::optional<std::string> parent_id = folder_id(parent);
      if (!parent_id)
        throw std::runtime_error("the folder of " + rows[in_flight.front()].ItemDesc.value_or("") +
                                 " cannot be told among its namesakes");
      // Copies Google holds beyond those of rows that already succeeded are the in-flight ones'.
      std::map<std::string, int64_t> spare;
      for (const records::DriveFile& child : children(*parent_id))
        ++spare[DriveFingerprint(child.Name.value_or(""),
                                 child.MimeType.value_or("") == google::kFolderMimeType)];
      for (size_t i = 0; i < rows.size(); ++i) {
        if (nodes[i]->Parent() == parent && rows[i].Status == RestoreStatus::Suceeded)
          --spare[fingerprint(i)];
      }
      for (size_t i : in_flight) {
        if (--spare[fingerprint(i)] >= 0)
          settle(i);
      }
    }
  }
  return settled;
}

}  // namespace restore
