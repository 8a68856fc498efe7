#include "restore/restore_frame.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>

#include "google/google_api_exception.h"
#include "host/operation_canceled_exception.h"
#include "restore/restore_texts.h"

namespace restore {
namespace {

constexpr char kFrameInsertFailure[] = "Failed to insert {} restore logs";
constexpr char kFrameCancelledCreation[] = "Failed to persist cancelled {} restore logs";
constexpr char kFrameFailedCreation[] = "Failed to persist failed {} restore logs";
constexpr char kFrameBatchWrite[] = "Failed to persist {} restore batch";
constexpr char kFrameFinalBatchWrite[] = "Failed to persist final {} restore batch";
constexpr char kFrameRemainingCancelled[] = "Failed to persist remaining cancelled {} restore logs";
constexpr char kFrameRemainingFailed[] = "Failed to persist remaining failed {} restore logs";

bool IsFrameCancellation(const std::exception& error) {
  return dynamic_cast<const host::OperationCanceledException*>(&error) != nullptr;
}

bool IsFrameRowInFlight(const catalogue::RestoreLog& row) {
  return row.Status == catalogue::RestoreStatus::Pending &&
         row.ErrorMsg.value_or("") == kInFlightText;
}

}  // namespace

RestoreFrame::RestoreFrame(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                           catalogue::BackupUser user, catalogue::RestoreJobDomain& task,
                           FrameTexts texts)
    : RestoreBase(db, std::move(domain), task), texts_(std::move(texts)) {
  TargetUser = std::move(user);
}

void RestoreFrame::StartRestoreAsync(std::stop_token stop) {
  if (!HasParameters())
    throw std::runtime_error(kMissingParameters);
  if (texts_.ChecksSnapshot && Selection().SnapshotId < 1)
    throw std::runtime_error(kInvalidSnapshotId);
  CancelToken = stop;
  Logger->debug("{}{} started", texts_.StartText, UserEmail());
  InsertRows(CollectRows());
  if (rows_.empty()) {
    LogWarn(kNothingToRestore);
    return;
  }
  if (CancelToken.stop_requested())
    FinalSweep(std::make_exception_ptr(host::OperationCanceledException()));
  SetTotalFiles(static_cast<int32_t>(rows_.size()));
  std::vector<size_t> order(rows_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  SetSendOrder(std::move(order));
  std::string container_id;
  try {
    container_id = CreateContainer();
  } catch (const std::exception& e) {
    OnCreationFailure(e);
  }
  UseContainer(container_id);
  try {
    RecordContainer(container_id, TempFolder());
    RestoreItems();
    if (!FlushRestoreLogs())
      throw std::runtime_error(FailureText(kFrameFinalBatchWrite));
  } catch (const std::exception&) {
    FinalSweep(std::current_exception());
  }
}

void RestoreFrame::InsertRows(std::vector<catalogue::RestoreLog> rows) {
  if (rows.empty())
    return;
  rows_ = RestoreDb().InsertRestoreLogs(std::move(rows));
  for (const catalogue::RestoreLog& row : rows_) {
    if (row.UID <= 0)
      throw std::runtime_error(FailureText(kFrameInsertFailure));
  }
}

void RestoreFrame::OnCreationFailure(const std::exception& error) {
  const bool cancelled = IsFrameCancellation(error) || CancelToken.stop_requested();
  for (catalogue::RestoreLog& row : rows_)
    Fail(row, cancelled ? kUserCancelled : error.what());
  if (PersistRestoreLogs(rows_) != static_cast<int32_t>(rows_.size())) {
    if (cancelled)
      throw std::runtime_error(FailureText(kFrameCancelledCreation));
    std::throw_with_nested(std::runtime_error(FailureText(kFrameFailedCreation)));
  }
  if (cancelled)
    throw host::OperationCanceledException();
  throw;
}

void RestoreFrame::FinalSweep(std::exception_ptr failure) {
  bool cancelled = false;
  std::string message;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    cancelled = IsFrameCancellation(e);
    message = e.what();
  }
  std::vector<catalogue::RestoreLog> pending;
  for (catalogue::RestoreLog& row : rows_) {
    if (row.Status != catalogue::RestoreStatus::Pending)
      continue;
    Fail(row, cancelled ? kUserCancelled : message);
    pending.push_back(row);
  }
  const bool flushed = FlushRestoreLogs();
  if (!flushed ||
      (!pending.empty() && PersistRestoreLogs(pending) != static_cast<int32_t>(pending.size()))) {
    if (cancelled)
      throw std::runtime_error(FailureText(kFrameRemainingCancelled));
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception&) {
      std::throw_with_nested(std::runtime_error(FailureText(kFrameRemainingFailed)));
    }
  }
  std::rethrow_exception(failure);
}

void RestoreFrame::SendRows(const std::vector<size_t>& positions, const std::vector<int64_t>& sizes,
                            const std::vector<std::string>& fingerprints, bool final,
                            const BatchSender& send) {
  MarkBeforeSend(positions);
  std::vector<catalogue::RestoreLog*> rows;
  for (size_t p : positions)
    rows.push_back(&rows_[p]);
  // Items found by the lookup are claimed in the index already; the others Google confirmed.
  std::mutex found_mutex;
  std::set<size_t> found;
  google::LandedLookup claim = Landed().LookupFor(fingerprints);
  google::LandedLookup lookup = [&](size_t position, std::stop_token stop) {
    std::optional<google::LandedItem> item = claim(position, stop);
    if (item) {
      std::lock_guard lock(found_mutex);
      found.insert(position);
    }
    return item;
  };
  bool cancelled = false;
  try {
    google::InsertResultMap results = send(lookup);
    cancelled = CancelToken.stop_requested();
    for (size_t i = 0; i < rows.size(); ++i) {
      std::optional<std::string> outcome = results.Get(static_cast<int32_t>(i));
      if (outcome && *outcome == kSuccess) {
        Succeed(*rows[i], texts_.SuccessText, sizes[i]);
        if (!found.count(i))
          Landed().NoteConfirmed(fingerprints[i]);
      } else {
        Fail(*rows[i], cancelled ? std::string(kUserCancelled) : OutcomeText(outcome));
      }
    }
  } catch (const std::exception& e) {
    cancelled = IsFrameCancellation(e) || CancelToken.stop_requested();
    for (catalogue::RestoreLog* row : rows)
      Fail(*row, cancelled ? kUserCancelled : e.what());
  }
  std::vector<catalogue::RestoreLog> written;
  for (catalogue::RestoreLog* row : rows)
    written.push_back(*row);
  DeferRestoreLogs(written);
  // A cancelled run writes its outcomes now; the others go with the next send's marks.
  if (cancelled && !FlushRestoreLogs())
    throw std::runtime_error(FailureText(final ? kFrameFinalBatchWrite : kFrameBatchWrite));
  if (cancelled)
    throw host::OperationCanceledException();
}

void RestoreFrame::SetSendOrder(std::vector<size_t> positions) {
  send_order_ = std::move(positions);
  marked_up_to_ = 0;
}

// A row marked ahead but never sent is simply not found in the container when a kill is
// settled, and the start-up repair fails it as it fails a row never marked.
void RestoreFrame::MarkBeforeSend(const std::vector<size_t>& positions) {
  std::vector<catalogue::RestoreLog*> rows;
  std::set<size_t> chosen;
  for (size_t p : positions) {
    if (!IsFrameRowInFlight(rows_[p]) && chosen.insert(p).second)
      rows.push_back(&rows_[p]);
  }
  if (rows.empty())
    return;
  for (; marked_up_to_ < send_order_.size() && rows.size() < kLogGroupRows; ++marked_up_to_) {
    const size_t p = send_order_[marked_up_to_];
    const catalogue::RestoreLog& row = rows_[p];
    if (row.Status == catalogue::RestoreStatus::Pending && !IsFrameRowInFlight(row) &&
        chosen.insert(p).second)
      rows.push_back(&rows_[p]);
  }
  MarkInFlight(std::move(rows));
}

std::string RestoreFrame::OutcomeText(const std::optional<std::string>& outcome) const {
  if (!outcome || (texts_.EmptyOutcomeIsMissing && outcome->empty()))
    return texts_.MissingOutcomeText;
  return *outcome;
}

void RestoreFrame::FailPreparation(catalogue::RestoreLog& row, const std::exception& error) {
  Fail(row, error.what());
  LogError(error.what());
  LogTrace(google::FullErrorText(error));
  if (!PersistRestoreLog(row))
    std::throw_with_nested(std::runtime_error(kPersistResultFailed + row.ItemDesc.value_or("")));
}

void RestoreFrame::ThrowIfCancelled() const {
  if (CancelToken.stop_requested())
    throw host::OperationCanceledException();
}

void RestoreFrame::RethrowIfCancelled(const std::exception& error) const {
  if (IsFrameCancellation(error) || CancelToken.stop_requested())
    throw host::OperationCanceledException();
}

void RestoreFrame::UseContainer(const std::string& container_id) {
  container_id_ = container_id;
  landed_ = std::make_unique<LandedIndex>(
      [this](std::stop_token) { return ListContainer(container_id_); });
}

catalogue::RestoreLog RestoreFrame::NewRow() const {
  catalogue::RestoreLog row;
  row.TID = Task().TID;
  row.Status = catalogue::RestoreStatus::Pending;
  row.ErrorMsg = std::string();
  return row;
}

std::string RestoreFrame::FailureText(const char* pattern) const {
  return fmt::format(fmt::runtime(pattern), texts_.App);
}

std::vector<catalogue::RestoreLog> RestoreFrame::SettleInFlight(
    const std::vector<catalogue::RestoreLog>& rows, const RestoreJournal& journal,
    std::stop_token stop) {
  CancelToken = stop;
  if (!HasParameters() || journal.ContainerId.empty())
    return {};
  std::vector<catalogue::RestoreLog> items = CollectRows();
  if (items.size() != rows.size())
    return {};
  for (size_t i = 0; i < rows.size(); ++i) {
    if (items[i].ItemId != rows[i].ItemId)
      return {};
  }
  std::vector<size_t> in_flight;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (IsFrameRowInFlight(rows[i]))
      in_flight.push_back(i);
  }
  if (in_flight.empty())
    return {};
  UseContainer(journal.ContainerId);
  std::map<std::string, int64_t> copies;
  for (const ContainerItem& item : ListContainer(journal.ContainerId))
    ++copies[item.Fingerprint];
  std::map<size_t, std::string> sent;
  std::set<std::string> landed;
  for (size_t p : in_flight) {
    try {
      sent[p] = RowFingerprint(items[p]);
      if (copies[sent[p]] > 0)
        landed.insert(sent[p]);
    } catch (const std::exception& e) {
      RethrowIfCancelled(e);
      // Without what was sent the row cannot be told apart in the container.
      LogWarn("Cannot settle " + rows[p].ItemDesc.value_or("") + ": " + e.what());
    }
  }
  // Copies that rows decided as restored account for are not the rows in flight.
  if (!landed.empty()) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].Status != catalogue::RestoreStatus::Suceeded)
        continue;
      std::string fingerprint = RowFingerprint(items[i]);
      if (landed.count(fingerprint))
        --copies[fingerprint];
    }
  }
  std::vector<catalogue::RestoreLog> settled;
  for (size_t p : in_flight) {
    auto it = sent.find(p);
    if (it == sent.end() || copies[it->second] <= 0)
      continue;
    --copies[it->second];
    catalogue::RestoreLog row = rows[p];
    row.Status = catalogue::RestoreStatus::Suceeded;
    row.ErrorMsg = texts_.SuccessText;
    row.RestoreAt = catalogue::DateTime::Now();
    settled.push_back(std::move(row));
  }
  return settled;
}

}  // namespace restore
