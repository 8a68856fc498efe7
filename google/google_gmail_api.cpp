/*
 * Reads a Gmail mailbox and restores labels and messages into it. Listings follow page tokens to
 * the end, batch downloads turn a message that could not be fetched into a placeholder record, and
 * inserts pass through SendInsert or RunBatchInsert together with the caller's landed lookup.
 * Service must be set before a call that reaches Gmail. LastHistoryId is state shared between
 * calls: the full listing sets it from the profile before listing, history calls move it on, and a
 * history id that Gmail no longer knows resets it to 0.
 */
#include "google/google_gmail_api.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "google/base64_url.h"
#include "google/batch_inserter.h"
#include "google/batch_request.h"
#include "google/call_failure.h"
#include "google/google_api_exception.h"
#include "google/google_errors.h"
#include "google/google_json.h"
#include "google/insert_sender.h"
#include "google/random_boundary.h"
#include "google/url_encode.h"
#include "host/operation_canceled_exception.h"

namespace google {
namespace {

// Messages per download batch: 120 ids go out as 50, 50 and 20.
constexpr size_t kBatchSize = 50;
// Google's limit on a request body outside the upload URI. It is not published for Gmail; 5 MiB
// is what Google's front ends answer for other APIs ("Request payload size exceeds the limit:
// 5242880 bytes.").
constexpr size_t kJsonBodyLimit = 5 * 1024 * 1024;
// Without it Gmail dates an inserted message at its arrival.
constexpr char kInsertQuery[] = "?internalDateSource=dateHeader";

// Text the records' writer puts out unescaped: printable ASCII but for the characters it
// escapes. Base64url text always is.
bool WrittenAsItStands(std::string_view text) {
  // Bytes of multi-byte UTF-8 fail whichever way char is signed: they are negative, hence below
  // 0x20, or else above 0x7E.
  for (char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '&' || c == '\'' || c == '+' ||
        c == '<' || c == '>' || c == '`')
      return false;
  }
  return true;
}

// The message as the writer puts it out. The raw text is nearly all of it: a plain one is set
// where the writer would put it unchanged, instead of going through the writer character by
// character.
std::string InsertJson(const records::GmailMessage& message) {
  constexpr std::string_view kEmptyRaw = "\"raw\":\"\"";
  if (!message.Raw || !WrittenAsItStands(*message.Raw))
    return GoogleJson::Write(message);
  records::GmailMessage rest = message;
  // The raw text is left empty, not unset, so that the writer still puts out the member and marks
  // the place for the text.
  rest.Raw = std::string();
  std::string json = GoogleJson::Write(rest);
  // A member name cannot stand inside a written string, whose quotes are escaped.
  const size_t at = json.find(kEmptyRaw);
  // Should the writer format the empty member differently, the marker is not found and the whole
  // message takes the ordinary way.
  if (at == std::string::npos)
    return GoogleJson::Write(message);
  // The marker is 8 characters long, so the insertion point is 7 behind its start, between the two
  // quotes of the empty value.
  json.insert(at + kEmptyRaw.size() - 1, *message.Raw);
  return json;
}

// The multipart/related body of an upload insert: the metadata, then the message itself, with
// a boundary found in neither.
std::pair<std::string, std::string> UploadBody(const std::string& metadata,
                                               const std::string& message) {
  std::string boundary;
  // A boundary that also occurred in the content would end a part early, so a new one is drawn
  // until neither text contains it.
  do {
    boundary = RandomBoundary("mail_");
  } while (metadata.find(boundary) != std::string::npos ||
           message.find(boundary) != std::string::npos);
  std::string body;
  body.reserve(message.size() + metadata.size() + 256);
  body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
  body += metadata;
  body += "\r\n--" + boundary + "\r\nContent-Type: message/rfc822\r\n\r\n";
  body += message;
  body += "\r\n--" + boundary + "--\r\n";
  // The boundary goes back with the body because the request's Content-Type header has to name the
  // same one.
  return {boundary, std::move(body)};
}

// The message stubs (id, thread id) of every page of a messages.list query.
std::vector<records::GmailMessage> ListMessagePages(GoogleService& service, const std::string& base,
                                                    bool check_stop_before, std::stop_token stop) {
  // The base address must already hold a query, since the page token is appended with "&". A
  // failure on a later page throws, and the stubs collected so far are dropped.
  std::vector<records::GmailMessage> messages;
  std::string page_token;
  do {
    // With check_stop_before a requested stop ends the listing before the next page is asked for;
    // without it, the stop token is just passed on to the call.
    if (check_stop_before && stop.stop_requested())
      throw host::OperationCanceledException();
    std::string url = base;
    if (!page_token.empty())
      url += "&pageToken=" + UrlEncode(page_token);
    auto answer = GoogleJson::Parse(service.CallText("GET", url, std::nullopt, stop));
    GoogleJson::AppendList(answer, "messages", messages);
    page_token = GoogleJson::String(answer, "nextPageToken");
  } while (!page_token.empty());
  return messages;
}

// Stands in for a message that could not be fetched, so that its id still appears in the results.
// The ETag "-1" marks it, the snippet holds the error text, and Raw stays unset.
records::GmailMessage Placeholder(const std::string& id, const std::string& text) {
  records::GmailMessage m;
  m.Id = id;
  m.Snippet = text;
  m.ETag = "-1";
  return m;
}

// Shows only that the text holds no quote, backslash or other foreign character. Empty text
// passes, and "=" is accepted at any position, so decoding can still fail later.
bool IsBase64UrlText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '=';
  });
}

bool IsJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the text of the one "raw" member starts and ends: the key in a key position (after
// "{", "," or white space), white space allowed around the colon, as Google indents its
// answers. None when the key is missing or appears twice.
std::optional<std::pair<size_t, size_t>> FindRawValue(std::string_view body) {
  static constexpr std::string_view kKey = "\"raw\"";
  std::optional<std::pair<size_t, size_t>> found;
  // Quotes inside a JSON string are escaped, so the key pattern cannot match in the middle of one.
  // It can still match a complete string value, which the checks below sort out.
  for (size_t at = body.find(kKey); at != std::string_view::npos; at = body.find(kKey, at + 1)) {
    size_t pos = at + kKey.size();
    while (pos < body.size() && IsJsonSpace(body[pos]))
      ++pos;
    // A string value that happens to be "raw" is followed by a comma or a brace, not by a colon,
    // and is passed over.
    if (pos >= body.size() || body[pos] != ':')
      continue;
    if (at > 0 && body[at - 1] != '{' && body[at - 1] != ',' && !IsJsonSpace(body[at - 1]))
      continue;
    if (found)
      return std::nullopt;
    ++pos;
    while (pos < body.size() && IsJsonSpace(body[pos]))
      ++pos;
    if (pos >= body.size() || body[pos] != '"')
      return std::nullopt;
    // The first quote is taken as the end without regard to escapes. If it was an escaped one, the
    // text before it holds a backslash, and IsBase64UrlText then sends the message to the full
    // parse.
    size_t end = body.find('"', pos + 1);
    if (end == std::string_view::npos)
      return std::nullopt;
    // The end is exclusive and points at the closing quote. In {"raw":"QUJD"} the key is at 1, the
    // colon at 6 and the opening quote at 7, which gives 8 and 12.
    found.emplace(pos + 1, end);
  }
  return found;
}

// A message answered in the raw format. Its base64url "raw" text, by far the largest member
// and one that JSON never escapes, is cut out before the rest goes through the JSON reader;
// any other shape (an escape in the text, a second "raw" key) takes the full parse.
records::GmailMessage ReadRawMessage(std::string_view body) {
  if (auto value = FindRawValue(body)) {
    auto [start, end] = *value;
    std::string_view raw = body.substr(start, end - start);
    if (IsBase64UrlText(raw)) {
      std::string rest;
      rest.reserve(body.size() - raw.size());
      // Both quotes stay in the remainder, so it is still valid JSON with an empty raw value:
      // {"raw":"QUJD"} becomes {"raw":""}. The text itself is put back after parsing.
      rest.append(body.substr(0, start));
      rest.append(body.substr(end));
      auto message = GoogleJson::ReadText<records::GmailMessage>(rest);
      message.Raw.emplace(raw);
      return message;
    }
  }
  return GoogleJson::ReadText<records::GmailMessage>(body);
}

// Byte length of the first n characters of UTF-8 text (all of it when shorter).
size_t PrefixBytes(const std::string& text, size_t n, size_t* characters) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes have the bit pattern 10xxxxxx and do not count as characters. For "héllo"
    // and n = 2 the result is 3, because "é" takes two bytes. The character count is written only
    // when the loop reaches the end of the text, not on the early return.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n)
        return i;
      ++count;
    }
  }
  if (characters)
    *characters = count;
  return text.size();
}

}  // namespace

std::string GoogleGmailApi::ShortSnippet(const std::optional<std::string>& snippet) {
  if (!snippet)
    return {};
  size_t characters = 0;
  PrefixBytes(*snippet, SIZE_MAX, &characters);
  // A cut text has 20 characters and three dots, 23 in all, so cutting one of 22 or fewer would
  // make it longer. The cut falls on a character boundary and cannot split a UTF-8 sequence.
  if (characters <= 22)
    return *snippet;
  return snippet->substr(0, PrefixBytes(*snippet, 20, nullptr)) + "...";
}

std::shared_ptr<GoogleService> GoogleGmailApi::GetGmailService(
    std::shared_ptr<ServiceAccountCredential> credential) {
  const auto& e = *GoogleEndpoints::Current();
  return MakeService(std::move(credential),
                     {"gmail", "RarOzurid GmailBackuper Class", e.gmail_root + "gmail/v1/",
                      e.gmail_root + "upload/gmail/v1/", e.batch_root + "batch/gmail/v1"});
}

std::vector<GmailLabel> GoogleGmailApi::ListLablesAsync(std::stop_token stop) {
  try {
    LogTrace("Listing all labels (api)");
    auto answer = GoogleJson::Parse(Service->CallText(
        "GET", Service->Options().base_url + "users/me/labels", std::nullopt, stop));
    std::vector<GmailLabel> labels;
    // An answer without a label array yields an empty list, not an error.
    if (auto it = answer.find("labels"); it != answer.end() && it->is_array()) {
      for (const auto& l : *it)
        labels.push_back(GmailLabel::FromJson(l));
    }
    LogTrace(std::to_string(labels.size()) + " label(s) listed (api)");
    return labels;
  } catch (const std::exception& e) {
    LogErrorWithDetails("Listing labels failed", e);
    throw;
  }
}

std::vector<GmailHistory> GoogleGmailApi::GetHistoryAsync(std::optional<uint64_t> start_history_id,
                                                          std::stop_token stop) {
  std::vector<GmailHistory> records;
  try {
    LogTrace("Listing the history of all changes (api)");
    std::string base =
        Service->Options().base_url + "users/me/history?maxResults=300&prettyPrint=false";
    if (start_history_id)
      base += "&startHistoryId=" + std::to_string(*start_history_id);
    std::string page_token;
    do {
      std::string url = base;
      if (!page_token.empty())
        url += "&pageToken=" + UrlEncode(page_token);
      auto answer = GoogleJson::Parse(Service->CallText("GET", url, std::nullopt, stop));
      if (auto it = answer.find("history"); it != answer.end() && it->is_array()) {
        for (auto& h : *it)
          records.push_back(GmailHistory::FromJson(std::move(h)));
      }
      // Each page's history id overwrites the one before. A page whose id is missing or unreadable
      // leaves LastHistoryId as it was.
      if (auto it = answer.find("historyId"); it != answer.end()) {
        if (auto id = ReadHistoryId(*it))
          LastHistoryId = *id;
      }
      page_token = GoogleJson::String(answer, "nextPageToken");
    } while (!page_token.empty());
    LogTrace(std::to_string(records.size()) + " change(s) listed (api)");
    return records;
  } catch (const GoogleApiException& e) {
    // An expired start id is not an error for the caller: the call returns normally, and
    // LastHistoryId at 0 is the sign that a full listing is needed. Other API errors are logged
    // and passed on.
    if (e.HttpStatus() == 404) {
      LogWarn("The Gmail history ID is no longer available; starting a full synchronization.");
      LastHistoryId = 0;
      return records;
    }
    LogError(e.what());
    throw;
  } catch (const std::exception& e) {
    LogErrorWithDetails("Listing the history failed", e);
    throw;
  }
}

std::vector<records::GmailMessage> GoogleGmailApi::ListAllMessagesAsync(std::stop_token stop) {
  LogTrace("Listing all message(s) (api)");
  // The history id is read before the messages are listed. A change made during the listing is
  // then newer than the stored id and turns up in the next history call; read afterwards, the id
  // could skip it.
  auto profile = GoogleJson::Parse(Service->CallText(
      "GET", Service->Options().base_url + "users/me/profile", std::nullopt, stop));
  auto history = profile.is_object() && profile.contains("historyId")
                     ? ReadHistoryId(profile["historyId"])
                     : std::nullopt;
  if (!history)
    throw InvalidDataException("The mailbox profile carries no history id.");
  LastHistoryId = *history;
  try {
    auto messages = ListMessagePages(
        *Service,
        Service->Options().base_url +
            "users/me/messages?includeSpamTrash=true&maxResults=400&prettyPrint=false",
        false, stop);
    LogTrace(std::to_string(messages.size()) + " message(s) listed (api)");
    return messages;
  } catch (const std::exception& e) {
    LogErrorWithDetails("Listing messages failed", e);
    throw;
  }
}

// Fetches the messages in batches and returns a record or a placeholder for each id. Results come
// in the order in which they were settled, not in the order of the ids, so match them by Id. Apart
// from a daily limit refusal, a failed batch does not throw: the call logs it, fills in
// placeholders and returns early.
std::vector<records::GmailMessage> GoogleGmailApi::BatchDownloadMessageAsync(
    const std::vector<std::string>& ids, std::stop_token stop) {
  LogTrace("Batch download emails: " + std::to_string(ids.size()) + " (api)");
  std::vector<records::GmailMessage> results;
  std::vector<std::string> current = ids;
  // The second pass serves only ids that Gmail refused with a precondition error in the first. A
  // second refusal of that kind becomes a placeholder.
  for (int pass = 1; pass <= 2; ++pass) {
    std::vector<std::string> retry;
    for (size_t start = 0; start < current.size(); start += kBatchSize) {
      size_t end = std::min(current.size(), start + kBatchSize);
      // Parts answered before the batch failed as a whole keep their answer.
      std::vector<bool> answered(end - start, false);
      try {
        // Thrown inside the try, so a stop between batches is handled like a failed batch: the ids
        // still open get placeholders and the results fetched so far are returned.
        if (stop.stop_requested())
          throw host::OperationCanceledException();
        BatchRequest batch;
        for (size_t i = start; i < end; ++i) {
          batch.Queue("GET", Service->Options().base_url + "users/me/messages/" +
                                 UrlEncode(current[i]) + "?format=raw");
        }
        auto unanswered = batch.Execute(
            *Service,
            [&](size_t index, const BatchAnswer& answer) {
              // The index counts within this batch, so the offset of its first id is added: in the
              // batch that starts at 50, index 3 is current[53].
              const std::string& id = current[start + index];
              answered[index] = true;
              if (answer.status >= 200 && answer.status < 300) {
                // An unreadable body costs just this one message; the exception is caught here so
                // that it does not end the whole batch.
                try {
                  results.push_back(ReadRawMessage(answer.body));
                  LogDebug("#" + id + " fetched");
                } catch (const std::exception& e) {
                  results.push_back(Placeholder(id, e.what()));
                  LogError("#" + id + ": " + e.what());
                }
                return;
              }
              auto error = GoogleApiException::FromResponse(Service->Options().name, answer.status,
                                                            answer.body);
              // A spent daily limit is raised out of the handler instead of becoming one more
              // placeholder, since it concerns the whole run and not this message.
              if (error.IsDailyLimitRefusal())
                throw error;
              std::string text = error.what();
              if (error.IsQuotaRefusal())
                text = "Usage limit exceeded.";
              std::string line = "#" + id + ": " + text + " (" + std::to_string(error.Code()) + ")";
              // Ids set aside here get no result yet. They are settled by the second pass, or by
              // the failure handler below if a later batch breaks down first.
              if (pass == 1 && error.Code() == 400 &&
                  ContainsIgnoringCase(error.what(), "precondition check")) {
                retry.push_back(id);
                LogError(line + ", retry");
              } else {
                results.push_back(Placeholder(id, text));
                LogError(line);
              }
            },
            stop);
        // An id that got no answer in an otherwise completed batch is not tried again.
        for (size_t index : unanswered) {
          const std::string& id = current[start + index];
          results.push_back(Placeholder(id, kNoAnswerText));
          LogError("#" + id + ": " + kNoAnswerText);
        }
      } catch (const std::exception& e) {
        CallFailure failure = DescribeCallFailure(e, stop, "Failed to download emails: ");
        LogError(failure.text);
        if (failure.kind == CallFailureKind::Api || failure.kind == CallFailureKind::Other) {
          LogTraceWithDetails("Batch download failed", e);
        }
        // Nothing passes before the daily quota resets: the run ends here.
        if (IsDailyLimitRefusal(e))
          throw;
        // Every id without an answer yet is reported with the batch's failure.
        for (size_t i = start; i < current.size(); ++i) {
          if (i >= end || !answered[i - start])
            results.push_back(Placeholder(current[i], failure.text));
        }
        // Ids waiting for the second pass count as answered, so the loop above passed over them.
        // Without this step they would be missing from the results.
        if (pass == 1) {
          for (const auto& id : retry)
            results.push_back(Placeholder(id, failure.text));
        }
        return results;
      }
    }
    if (pass == 1 && !retry.empty()) {
      current = std::move(retry);
    } else {
      break;
    }
  }
  LogTrace("Batch download emails completed(api).");
  return results;
}

std::vector<records::GmailMessage> GoogleGmailApi::ListLabelMessagesAsync(
    const std::string& label_id, std::stop_token stop) {
  LogTrace("Listing the messages of label " + label_id + " (api)");
  try {
    // Spam and trash are included, as in the full listing, but here a requested stop is also
    // checked before each page.
    auto messages = ListMessagePages(*Service,
                                     Service->Options().base_url +
                                         "users/me/messages?labelIds=" + UrlEncode(label_id) +
                                         "&includeSpamTrash=true&maxResults=500&prettyPrint=false",
                                     true, stop);
    LogTrace(std::to_string(messages.size()) + " message(s) listed (api)");
    return messages;
  } catch (const std::exception& e) {
    LogErrorWithDetails("Listing the messages of a label failed", e);
    throw;
  }
}

std::string GoogleGmailApi::GetRawMessageAsync(const std::string& id, std::stop_token stop) {
  try {
    auto message = ReadRawMessage(Service->CallText(
        "GET", Service->Options().base_url + "users/me/messages/" + UrlEncode(id) + "?format=raw",
        std::nullopt, stop));
    // A message without raw text and one whose text does not decode end in the same error.
    auto bytes = message.Raw ? Base64Url::Decode(*message.Raw) : std::nullopt;
    if (!bytes)
      throw InvalidDataException("The message " + id + " carries no readable raw content.");
    return std::move(*bytes);
  } catch (const std::exception& e) {
    LogErrorWithDetails("Getting the message " + id + " failed", e);
    throw;
  }
}

GmailLabel GoogleGmailApi::NewLabelAsync(const std::string& name, std::stop_token stop,
                                         const LandedLookup& landed) {
  LogTrace("Creating new label " + name + "(api)");
  try {
    records::JsonElement body = {{"name", name}};
    // SendInsert gets two ways to a label: the request itself, and a conversion for the case that
    // the lookup finds the label already created.
    return SendInsert(
        *this, "Creating the label", landed,
        [&] {
          auto answer = GoogleJson::Parse(Service->CallText(
              "POST", Service->Options().base_url + "users/me/labels", body.dump(), stop));
          // An answer without an id counts as a failure, because the new label could not be
          // referred to afterwards.
          if (!answer.is_object() || GoogleJson::String(answer, "id").empty()) {
            throw GoogleCallException("Could not create new label");
          }
          return GmailLabel::FromJson(answer);
        },
        [&](const LandedItem& item) {
          // The lookup supplies just the id. The name is the one asked for, and the type is set to
          // "user" as for a label that is not built in.
          return GmailLabel::FromJson({{"id", item.Id}, {"name", name}, {"type", "user"}});
        },
        stop);
  } catch (const std::exception& e) {
    LogTraceWithDetails("Creating the label failed", e);
    // The original exception travels nested, so a caller can still unwrap the cause behind the
    // fixed text.
    std::throw_with_nested(
        GoogleCallException(std::string("Could not create new label: ") + e.what()));
  }
}

// Measures the same JSON that InsertMessagesAsync would send; exactly 5,242,880 bytes still fit.
// The whole text is built for this, so the check is not cheap for a large message.
// BatchInsertMessagesAsync does not check sizes itself, which makes this the test for what may go
// into a batch.
bool GoogleGmailApi::FitsJsonBody(const records::GmailMessage& message) {
  return InsertJson(message).size() <= kJsonBodyLimit;
}

// Inserts one message and returns its thread id. A message within the body limit goes out as JSON,
// a larger one as a multipart upload of the decoded mail. Base64 turns 3 bytes into 4 characters,
// so a mail of 6,000,000 bytes has 8,000,000 characters of raw text and takes the upload.
std::string GoogleGmailApi::InsertMessagesAsync(const records::GmailMessage& message,
                                                std::stop_token stop, const LandedLookup& landed) {
  LogTrace("Insert messages (api)");
  LogDebug("Restoring message: " + ShortSnippet(message.Snippet));
  try {
    std::string json = InsertJson(message);
    auto send_json = [&] {
      auto answer = GoogleJson::Parse(Service->CallText(
          "POST", Service->Options().base_url + "users/me/messages" + kInsertQuery, json, stop));
      return GoogleJson::String(answer, "threadId");
    };
    std::function<std::string()> send = send_json;
    // Declared outside the branch because the upload closure refers to it and runs later, inside
    // SendInsert.
    std::pair<std::string, std::string> upload;
    if (json.size() > kJsonBodyLimit) {
      // The JSON is given up before the mail is decoded, so that the two large texts are not held
      // together. The JSON closure still refers to it but is replaced below and not called again.
      json.clear();
      json.shrink_to_fit();
      auto bytes = message.Raw ? Base64Url::Decode(*message.Raw) : std::nullopt;
      if (!bytes)
        throw InvalidDataException("The message carries no readable raw content.");
      // The upload's metadata names only labels and thread; the content comes from the decoded
      // mail. A message without labels sends an empty list.
      records::JsonElement metadata = records::JsonElement::object();
      metadata["labelIds"] = message.LabelIds.value_or(std::vector<std::string>{});
      if (message.ThreadId)
        metadata["threadId"] = *message.ThreadId;
      upload = UploadBody(metadata.dump(), *bytes);
      send = [&] {
        host::HttpRequest request;
        request.method = "POST";
        request.url = Service->Options().upload_url + "users/me/messages" + kInsertQuery +
                      "&uploadType=multipart";
        request.headers = {{"Content-Type", "multipart/related; boundary=" + upload.first}};
        // Copied, not moved, so that a further call of the closure would still find the complete
        // body.
        request.body = upload.second;
        host::HttpResponse answer = Service->Send(std::move(request), {}, stop);
        // Send returns the response with its status, so a refusal has to be turned into an
        // exception here. The retry-after header goes along with it for whoever handles the error.
        if (answer.status < 200 || answer.status >= 300) {
          throw GoogleApiException::FromResponse(Service->Options().name, answer.status,
                                                 answer.body, answer.Header("retry-after"));
        }
        return GoogleJson::String(GoogleJson::Parse(answer.body), "threadId");
      };
    }
    // Whichever way the message got there, the result is a thread id: from the answer to the
    // request, or from the item that the lookup found.
    return SendInsert(
        *this, "Inserting the message", landed, send,
        [](const LandedItem& item) { return item.ThreadId; }, stop);
  } catch (const std::exception& e) {
    CallFailure failure = DescribeCallFailure(e, stop, "Failed to insert new events: ");
    if (failure.kind == CallFailureKind::Api || failure.kind == CallFailureKind::Other) {
      LogTraceWithDetails("Inserting the message failed", e);
    }
    // Unlike NewLabelAsync, this passes on just the text, without a nested cause. Whatever a
    // caller needs to know must be in the failure text.
    throw GoogleCallException(failure.text);
  }
}

InsertResultMap GoogleGmailApi::BatchInsertMessagesAsync(
    const std::optional<GmailLabel>& label, std::vector<records::GmailMessage> messages,
    std::stop_token stop, const LandedLookup& landed) {
  LogTrace("Batch insert messages: " + std::to_string(messages.size()) + " (api)");
  BatchInsertSteps steps;
  steps.count = messages.size();
  // Runs when an item is put into a batch, so the large JSON is built there and not for the whole
  // list in advance. The messages were taken by value, so the label added here does not reach the
  // caller's records.
  steps.queue = [&](BatchRequest& batch, size_t p) {
    auto& message = messages[p];
    if (label && label->Id) {
      if (!message.LabelIds)
        message.LabelIds.emplace();
      auto& ids = *message.LabelIds;
      // The check for an existing entry keeps the label from being listed twice, both when the
      // message already carries it and when an item is queued again.
      if (std::find(ids.begin(), ids.end(), *label->Id) == ids.end())
        ids.push_back(*label->Id);
    }
    LogTrace("Restoring #" + ItemNumber(p) + " " + ShortSnippet(message.Snippet));
    batch.Queue("POST", Service->Options().base_url + "users/me/messages" + kInsertQuery,
                InsertJson(message));
  };
  steps.item_error_text = [](const GoogleApiException& error) {
    std::string text = error.what();
    // A 403 whose text mentions "usageLimits" gets the same short text as a recognized quota
    // refusal. Other errors keep their own message.
    if (error.IsQuotaRefusal() ||
        (error.Code() == 403 && ContainsIgnoringCase(text, "usageLimits")))
      return std::string("Usage limit exceeded.");
    return text;
  };
  // Also the place where a batch that failed as a whole is logged. The detailed trace is written
  // for API and unexpected errors; other kinds give only their text.
  steps.batch_failure_text = [&](const std::exception& e) {
    CallFailure failure = DescribeCallFailure(e, stop, "Failed to insert new events: ");
    if (failure.kind == CallFailureKind::Api || failure.kind == CallFailureKind::Other) {
      LogTraceWithDetails("Batch insert failed", e);
    }
    return failure.text;
  };
  auto results = RunBatchInsert(*Service, *this, steps, stop, landed);
  LogTrace("Batch insert message completed (api)");
  return results;
}

}  // namespace google
