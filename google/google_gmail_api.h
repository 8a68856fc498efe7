#pragma once
// Gmail API v1 for one mailbox ("me", the impersonated user): labels, the history since a
// stored position, the full message listing, raw downloads in batches of 50, label creation
// and message inserts. Fill the GoogleApiBase fields, then Service =
// GetGmailService(GetCredential()).
//
// Nothing asked for is dropped: BatchDownloadMessageAsync returns, for every id passed in,
// either the message or a placeholder (Id, the error text as Snippet, ETag "-1"), also for ids
// Google left unanswered and for ids of batches that failed as a whole; the batch inserts give
// every position an entry once any slice has been answered. The one exception is a spent daily
// quota, which ends the download with its GoogleApiException (IsDailyLimitRefusal): nothing
// more can pass that day.
//
// Inserts date a message by its Date header, as it was in the mailbox it came from; quota
// refusals and sends in doubt follow quota_backoff.h and landed_lookup.h.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "google/gmail_types.h"
#include "google/google_api_base.h"
#include "google/insert_result_map.h"
#include "google/landed_lookup.h"
#include "records/gmail_message.h"

namespace google {

class GoogleGmailApi : public GoogleApiBase {
 public:
  // The mailbox history position: set from the profile by ListAllMessagesAsync and from every
  // history page, reset to 0 when Google no longer knows the start position.
  uint64_t LastHistoryId = 0;

  std::shared_ptr<GoogleService> GetGmailService(
      std::shared_ptr<ServiceAccountCredential> credential);

  std::vector<GmailLabel> ListLablesAsync(std::stop_token stop);
  std::vector<GmailHistory> GetHistoryAsync(std::optional<uint64_t> start_history_id,
                                            std::stop_token stop);
  // Message stubs (id and thread id) of the whole mailbox, spam and trash included.
  std::vector<records::GmailMessage> ListAllMessagesAsync(std::stop_token stop);
  std::vector<records::GmailMessage> BatchDownloadMessageAsync(const std::vector<std::string>& ids,
                                                               std::stop_token stop);
  // Message stubs (id and thread id) of every message with the label, spam and trash included.
  std::vector<records::GmailMessage> ListLabelMessagesAsync(const std::string& label_id,
                                                            std::stop_token stop);
  // The message's RFC 822 bytes.
  std::string GetRawMessageAsync(const std::string& id, std::stop_token stop);
  GmailLabel NewLabelAsync(const std::string& name, std::stop_token stop,
                           const LandedLookup& landed = {});
  // The thread id of the inserted message. A message whose JSON body would be over Google's
  // limit goes by the upload URI instead.
  std::string InsertMessagesAsync(const records::GmailMessage& message, std::stop_token stop,
                                  const LandedLookup& landed = {});
  // Every message must fit a JSON body (FitsJsonBody); others go alone through
  // InsertMessagesAsync.
  InsertResultMap BatchInsertMessagesAsync(const std::optional<GmailLabel>& label,
                                           std::vector<records::GmailMessage> messages,
                                           std::stop_token stop, const LandedLookup& landed = {});

  // Whether the message's insert body stays within Google's limit for a JSON request.
  static bool FitsJsonBody(const records::GmailMessage& message);

  static bool IsPlaceholder(const records::GmailMessage& message) { return message.ETag == "-1"; }
  // A snippet for log lines: longer than 22 characters becomes its first 20 and "...".
  static std::string ShortSnippet(const std::optional<std::string>& snippet);
};

}  // namespace google
