#include "restore/restore4_gmail.h"

#include <mutex>
#include <stdexcept>

#include "catalogue/db_user_gmail.h"
#include "globals/ruv_globals_storage.h"
#include "google/google_api_exception.h"
#include "host/operation_canceled_exception.h"
#include "restore/item_fingerprint.h"
#include "restore/restore_texts.h"
#include "storage/i_storage_provider.h"

namespace restore {
namespace {

constexpr size_t kBatchMessages = 5;
constexpr int64_t kBatchBytes = 52428800;

FrameTexts GmailTexts() {
  FrameTexts texts;
  texts.App = "Gmail";
  texts.StartText = "Restore Email to ";
  texts.ChecksSnapshot = false;
  texts.SuccessText = kSuccess;
  texts.MissingOutcomeText = "unknown";
  return texts;
}

}  // namespace

Restore4Gmail::Restore4Gmail(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                             catalogue::BackupUser user, catalogue::RestoreJobDomain& task)
    : RestoreFrame(db, std::move(domain), std::move(user), task, GmailTexts()) {
  Storage = host::RuvGlobalsStorage::GetStorageProvider();
  PrepareGoogleApi(gmail_, google::GOOGLE_APP::GMAIL, UserEmail(), UserEmail());
  gmail_.Service = gmail_.GetGmailService(gmail_.GetCredential());
}

std::vector<catalogue::RestoreLog> Restore4Gmail::CollectRows() {
  catalogue::DBUserGmail db(IndexDBPath, From().Domain.value_or(""), From().UserId.value_or(""),
                            DBPassword);
  std::vector<catalogue::BackupGmailMessage> messages =
      ReadCatalogue(db, [&](auto& gmail) { return gmail.GetRestoreMessages(Selection()); });
  ThrowIfCancelled();
  std::vector<catalogue::RestoreLog> rows;
  rows.reserve(messages.size());
  for (const catalogue::BackupGmailMessage& message : messages) {
    catalogue::RestoreLog row = NewRow();
    row.ItemId = message.MsgID;
    row.ItemDesc = message.Subject;
    row.SourceKey = message.MimeFilePath.value_or("");
    row.TargetKey = message.ThreadId.value_or("");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string Restore4Gmail::CreateContainer() {
  label_ = gmail_.NewLabelAsync(To().TargetFolderName.value_or(""), CancelToken);
  return label_.Id.value_or("");
}

void Restore4Gmail::RestoreItems() {
  // Threads in the order of their first message, each oldest message first.
  std::vector<std::vector<size_t>> groups;
  std::map<std::string, size_t> group_of;
  for (size_t p = 0; p < Rows().size(); ++p) {
    auto [it, added] = group_of.emplace(Rows()[p].TargetKey, groups.size());
    if (added)
      groups.emplace_back();
    groups[it->second].push_back(p);
  }
  std::vector<size_t> order;
  order.reserve(Rows().size());
  for (const std::vector<size_t>& group : groups)
    order.insert(order.end(), group.begin(), group.end());
  SetSendOrder(std::move(order));
  for (const std::vector<size_t>& group : groups)
    RestoreThread(group);
}

void Restore4Gmail::RestoreThread(const std::vector<size_t>& positions) {
  std::string thread_id;
  int64_t running_total = 0;
  ItemBatch<records::GmailMessage> batch;
  auto send = [&](bool final) {
    SendBatch(batch, final, [&](const google::LandedLookup& landed) {
      return gmail_.BatchInsertMessagesAsync(label_, std::move(batch.Items), CancelToken, landed);
    });
    running_total = 0;
  };
  for (size_t p : positions) {
    ThrowIfCancelled();
    catalogue::RestoreLog& row = Rows()[p];
    Prepared prepared;
    try {
      prepared = PrepairMessageAsync(thread_id, row.SourceKey);
    } catch (const host::OperationCanceledException&) {
      throw;
    } catch (const std::exception& e) {
      FailPreparation(row, e);
      continue;
    }
    // As in the frame's batches: a part in doubt must never take its twin's copy.
    if (batch.Holds(prepared.Fingerprint))
      send(false);
    running_total += prepared.Size;
    if (thread_id.empty()) {
      thread_id = InsertAlone(p, prepared);
      continue;
    }
    if (!google::GoogleGmailApi::FitsJsonBody(prepared.Message)) {
      InsertAlone(p, prepared);
      continue;
    }
    batch.Add(std::move(prepared.Message), p, prepared.Size, std::move(prepared.Fingerprint));
    if (batch.Count() >= kBatchMessages || running_total > kBatchBytes)
      send(false);
    ThrowIfCancelled();
  }
  ThrowIfCancelled();
  if (!batch.Empty())
    send(true);
}

std::string Restore4Gmail::InsertAlone(size_t position, const Prepared& prepared) {
  MarkBeforeSend({position});
  catalogue::RestoreLog& row = Rows()[position];
  bool found = false;
  google::LandedLookup claim = Landed().LookupFor({prepared.Fingerprint});
  google::LandedLookup lookup = [&](size_t position, std::stop_token stop) {
    std::optional<google::LandedItem> item = claim(position, stop);
    found = found || item.has_value();
    return item;
  };
  std::string thread_id;
  bool cancelled = false;
  try {
    thread_id = gmail_.InsertMessagesAsync(prepared.Message, CancelToken, lookup);
    Succeed(row, kSuccess, prepared.Size);
    if (!found)
      Landed().NoteConfirmed(prepared.Fingerprint);
  } catch (const std::exception& e) {
    cancelled = dynamic_cast<const host::OperationCanceledException*>(&e) != nullptr ||
                CancelToken.stop_requested();
    if (!cancelled) {
      LogError(e.what());
      LogTrace(google::FullErrorText(e));
    }
    Fail(row, cancelled ? kUserCancelled : e.what());
  }
  DeferRestoreLogs({row});
  if (cancelled && !FlushRestoreLogs())
    throw std::runtime_error(kPersistResultFailed + row.ItemDesc.value_or(""));
  if (cancelled)
    throw host::OperationCanceledException();
  return thread_id;
}

std::vector<ContainerItem> Restore4Gmail::ListContainer(const std::string& label_id) {
  std::vector<ContainerItem> items;
  for (const records::GmailMessage& stub : gmail_.ListLabelMessagesAsync(label_id, CancelToken)) {
    const std::string id = stub.Id.value_or("");
    auto it = listed_.find(id);
    if (it == listed_.end())
      it = listed_.emplace(id, RawFingerprint(gmail_.GetRawMessageAsync(id, CancelToken))).first;
    items.push_back({it->second, {id, stub.ThreadId.value_or("")}});
  }
  return items;
}

std::string Restore4Gmail::RowFingerprint(const catalogue::RestoreLog& row) {
  return PrepairMessageAsync("", row.SourceKey).Fingerprint;
}

}  // namespace restore
