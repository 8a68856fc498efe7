#pragma once
// The run that the Gmail, Calendar, Contacts and Tasks restorers share: checks the task, turns
// the selection into pending rows, creates the target container, lets the restorer prepare and
// send its items, gives every row exactly one outcome and finishes the rows still pending when
// the run is cancelled or fails. Items go with a lookup of the run's own container, so that a
// send in doubt never lands twice; each single insert and each batch is marked in flight first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "google/google_json.h"
#include "google/insert_result_map.h"
#include "google/landed_lookup.h"
#include "restore/landed_index.h"
#include "restore/restore_base.h"

namespace restore {

// What differs between the applications inside the frame.
struct FrameTexts {
  std::string App;        // "Gmail", "Calendar", "Contacts", "Tasks": in the write-failure texts
  std::string StartText;  // "Restore Email to "
  bool ChecksSnapshot = true;
  std::string SuccessText;         // ErrorMsg of a restored item: "success" or ""
  std::string MissingOutcomeText;  // of a batch position Google's answer lacks
  bool EmptyOutcomeIsMissing = false;
};

// The rows of one batch: their positions in the run's rows, the size each adds to UploadSize
// and the fingerprint of what is sent, with the prepared items.
template <class Item>
struct ItemBatch {
  std::vector<Item> Items;
  std::vector<size_t> Positions;
  std::vector<int64_t> Sizes;
  std::vector<std::string> Fingerprints;

  size_t Count() const { return Items.size(); }
  bool Empty() const { return Items.empty(); }
  bool Holds(const std::string& fingerprint) const {
    return std::find(Fingerprints.begin(), Fingerprints.end(), fingerprint) != Fingerprints.end();
  }
  void Add(Item item, size_t position, int64_t size, std::string fingerprint) {
    Items.push_back(std::move(item));
    Positions.push_back(position);
    Sizes.push_back(size);
    Fingerprints.push_back(std::move(fingerprint));
  }
  void Clear() { *this = ItemBatch(); }
};

// The JSON Google receives for an item, for its fingerprint.
template <class T>
records::JsonElement WireJson(const T& item) {
  return google::GoogleJson::Parse(google::GoogleJson::Write(item));
}

// Opens a catalogue file for one read and closes it again, also after a failed read; a file
// that does not open fails with the catalogue's last error text.
template <class Db, class Read>
auto ReadCatalogue(Db& db, Read read) {
  if (!db.OpenDB())
    throw std::runtime_error(db.LastErrorMsg());
  struct Close {
    Db& db;
    ~Close() { db.CloseDB(); }
  } close{db};
  return read(db);
}

// The UniqueIndexed keys of snapshot entries.
template <class Entry>
std::vector<std::string> EntryKeys(const std::vector<Entry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const Entry& entry : entries)
    keys.push_back(entry.UniqueIndexed());
  return keys;
}

// One row per stored version, in the versions' order, made with the first snapshot entry of the
// same key; a version without an entry makes none.
template <class Entry, class Version, class MakeRow>
std::vector<catalogue::RestoreLog> MatchVersions(const std::vector<Entry>& entries,
                                                 const std::vector<Version>& versions,
                                                 MakeRow make_row) {
  std::unordered_map<std::string, const Entry*> first;
  for (const Entry& entry : entries)
    first.emplace(entry.UniqueIndexed(), &entry);
  std::vector<catalogue::RestoreLog> rows;
  for (const Version& version : versions) {
    auto it = first.find(version.UniqueIndexed());
    if (it != first.end())
      rows.push_back(make_row(*it->second, version));
  }
  return rows;
}

class RestoreFrame : public RestoreBase {
 public:
  void StartRestoreAsync(std::stop_token stop) final;
  std::vector<catalogue::RestoreLog> SettleInFlight(const std::vector<catalogue::RestoreLog>& rows,
                                                    const RestoreJournal& journal,
                                                    std::stop_token stop) final;

 protected:
  RestoreFrame(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
               catalogue::BackupUser user, catalogue::RestoreJobDomain& task, FrameTexts texts);

  // The rows of the selection in the catalogue's order, not yet inserted; tests the token
  // where the restorer reads.
  virtual std::vector<catalogue::RestoreLog> CollectRows() = 0;
  // Creates the container named by To.TargetFolderName and answers its id; failures raise.
  virtual std::string CreateContainer() = 0;
  // The folder of the run's temporary files, recorded with the container ("" for none).
  virtual std::string TempFolder() const { return ""; }
  // Prepares and sends every row (the restorer's loop).
  virtual void RestoreItems() = 0;
  // Everything the container holds now, by fingerprint.
  virtual std::vector<ContainerItem> ListContainer(const std::string& container_id) = 0;
  // The fingerprint of what the run sends for the row; failures raise.
  virtual std::string RowFingerprint(const catalogue::RestoreLog& row) = 0;

  using BatchSender = std::function<google::InsertResultMap(const google::LandedLookup& landed)>;

  // Sends a batch and gives each of its rows the outcome, written with the next send's marks
  // or at the end of the run (RestoreBase::DeferRestoreLogs). A cancellation passes on once the
  // rows are written; a write that misses a row then fails with the batch-write text (the
  // final-batch text for the rest after the last item, and for the outcomes written at the end).
  template <class Item>
  void SendBatch(ItemBatch<Item>& batch, bool final, const BatchSender& send) {
    SendRows(batch.Positions, batch.Sizes, batch.Fingerprints, final, send);
    batch.Clear();
  }
  // The loop of the applications whose rows go in batches of `size`: `prepare` makes a row's
  // item and the fingerprint of what is sent (its failure fails that row alone), a full batch
  // goes at once and the rest after the last row. A batch never holds one fingerprint twice:
  // Google's confirmations reach the index only once the batch is over, so a part in doubt
  // would otherwise take the copy of its twin confirmed in the same batch.
  template <class Item, class Prepare, class SendItems>
  void RestoreInBatches(size_t size, Prepare prepare, SendItems send_items) {
    ItemBatch<Item> batch;
    auto send = [&](bool final) {
      SendBatch(batch, final, [&](const google::LandedLookup& landed) {
        return send_items(batch.Items, landed);
      });
    };
    for (size_t p = 0; p < Rows().size(); ++p) {
      ThrowIfCancelled();
      catalogue::RestoreLog& row = Rows()[p];
      std::optional<std::pair<Item, std::string>> prepared;
      try {
        prepared.emplace(prepare(row));
      } catch (const std::exception& e) {
        FailPreparation(row, e);
        continue;
      }
      auto& [item, fingerprint] = *prepared;
      if (batch.Holds(fingerprint)) {
        ThrowIfCancelled();
        send(false);
      }
      batch.Add(std::move(item), p, static_cast<int64_t>(row.SourceKey.size()),
                std::move(fingerprint));
      if (batch.Count() == size) {
        ThrowIfCancelled();
        send(false);
      }
    }
    ThrowIfCancelled();
    if (!batch.Empty())
      send(true);
  }

  // The row of an item whose preparation failed, inside the handler of that failure: Failed
  // with its message, logged, written at once.
  void FailPreparation(catalogue::RestoreLog& row, const std::exception& error);

  // Raises host::OperationCanceledException once a stop is requested.
  void ThrowIfCancelled() const;
  // Inside the handler of a failure of a storage read or a Google call: passes on a
  // cancellation (as host::OperationCanceledException) when that failure was one.
  void RethrowIfCancelled(const std::exception& error) const;

  // The order in which the restorer sends the rows (their positions), for the marks written
  // ahead of the sends; the rows' own order unless the restorer sets another.
  void SetSendOrder(std::vector<size_t> positions);
  // Marks the rows at `positions` in flight unless they are already, together with the rows
  // the next sends will carry, so that a run writes once per group instead of once per send.
  void MarkBeforeSend(const std::vector<size_t>& positions);

  std::vector<catalogue::RestoreLog>& Rows() { return rows_; }
  LandedIndex& Landed() { return *landed_; }
  const std::string& ContainerId() const { return container_id_; }
  // The container the lookups list: the run's, or the recorded one while settling.
  void UseContainer(const std::string& container_id);

  const catalogue::RestoreFrom& From() const { return *TaskJson().From; }
  const catalogue::RestoreTo& To() const { return *TaskJson().To; }
  const catalogue::RestoreSelection& Selection() const { return *TaskJson().Selection; }
  const catalogue::BackupUser& User() const { return *TargetUser; }
  std::string UserEmail() const { return TargetUser->PrimaryEmail.value_or(""); }
  // A new pending row of the task.
  catalogue::RestoreLog NewRow() const;

 private:
  // The application's text of a kind of write failure: the pattern with App for "{}".
  std::string FailureText(const char* pattern) const;
  void InsertRows(std::vector<catalogue::RestoreLog> rows);
  [[noreturn]] void OnCreationFailure(const std::exception& error);
  [[noreturn]] void FinalSweep(std::exception_ptr failure);
  void SendRows(const std::vector<size_t>& positions, const std::vector<int64_t>& sizes,
                const std::vector<std::string>& fingerprints, bool final, const BatchSender& send);
  std::string OutcomeText(const std::optional<std::string>& outcome) const;

  FrameTexts texts_;
  std::vector<catalogue::RestoreLog> rows_;
  std::vector<size_t> send_order_;
  size_t marked_up_to_ = 0;  // in send_order_: the rows before it were marked or decided
  std::string container_id_;
  std::unique_ptr<LandedIndex> landed_;
};

}  // namespace restore
