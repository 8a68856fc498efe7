#include "bench/restore_bench/mail_seed.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace restore_bench {

namespace {

constexpr int32_t kLongestThread = 12;
constexpr double kSmallest = 2 * 1024;
constexpr double kLargest = 64 * 1024;
constexpr int64_t kStartMs = 1704103200000;  // 2024-01-01 10:00 UTC
constexpr int64_t kHourMs = 3600 * 1000;
constexpr char kUserLabel[] = "Label_1";

struct Planned {
  int64_t time_ms;
  int32_t thread;
  int32_t position;  // in its thread, from 0
};

std::string DateHeader(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return text;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// Plain text lines of 76 characters up to about `size` bytes.
std::string Body(size_t size, int32_t message) {
  static const char* kWords[] = {"budget", "report", "plan",   "notes",   "invoice", "meeting",
                                 "draft",  "review", "slides", "minutes", "design",  "summary"};
  std::string body;
  for (int32_t line = 0; body.size() < size; ++line) {
    std::string text;
    for (int32_t w = message + line; text.size() < 70; ++w)
      text.append(kWords[w % 12]).append(" ");
    text.resize(76, '.');
    body.append(text).append("\r\n");
  }
  return body;
}

}  // namespace

nlohmann::json MailboxSeed(const std::string& email, int32_t messages, uint32_t seed,
                           MailboxFigures& figures) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> length(1, kLongestThread);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<int32_t> lengths;
  for (int32_t left = messages; left > 0;) {
    const int32_t n = std::min(left, length(random));
    lengths.push_back(n);
    left -= n;
  }
  std::vector<Planned> planned;
  for (size_t t = 0; t < lengths.size(); ++t) {
    for (int32_t j = 0; j < lengths[t]; ++j)
      planned.push_back({kStartMs + static_cast<int64_t>(t) * 2 * kHourMs + j * 5 * kHourMs,
                         static_cast<int32_t>(t), j});
  }
  std::sort(planned.begin(), planned.end(),
            [](const Planned& a, const Planned& b) { return a.time_ms < b.time_ms; });

  const std::string domain = email.substr(email.find('@') + 1);
  std::vector<std::string> thread_ids(lengths.size());
  std::vector<std::string> references(lengths.size());
  nlohmann::json list = nlohmann::json::array();
  figures = MailboxFigures();
  for (size_t i = 0; i < planned.size(); ++i) {
    const Planned& p = planned[i];
    const std::string id = Hex(0x18c0000000000000ULL + i);
    if (p.position == 0)
      thread_ids[p.thread] = id;
    const std::string message_id = "<" + id + "@mail." + domain + ">";
    const std::string partner = "partner" + std::to_string(p.thread % 40) + "@partner." + domain;
    const bool outgoing = p.position % 2 == 1;
    std::string raw = "From: " + (outgoing ? email : partner) + "\r\n" +
                      "To: " + (outgoing ? partner : email) + "\r\n" +
                      "Subject: " + (p.position > 0 ? "Re: " : "") + "Thread " +
                      std::to_string(p.thread) + "\r\n" + "Date: " + DateHeader(p.time_ms) +
                      "\r\n" + "Message-ID: " + message_id + "\r\n";
    if (p.position > 0) {
      raw +=
          "In-Reply-To: " + references[p.thread].substr(references[p.thread].rfind('<')) + "\r\n";
      raw += "References: " + references[p.thread] + "\r\n";
    }
    raw += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n\r\n";
    const double size = kSmallest * std::pow(kLargest / kSmallest, unit(random));
    raw +=
        Body(static_cast<size_t>(size) > raw.size() ? static_cast<size_t>(size) - raw.size() : 64,
             static_cast<int32_t>(i));
    references[p.thread] += (references[p.thread].empty() ? "" : " ") + message_id;

    nlohmann::json labels = {"INBOX"};
    if (unit(random) < 0.3)
      labels.push_back("UNREAD");
    if (unit(random) < 0.25)
      labels.push_back(kUserLabel);
    figures.bytes += static_cast<int64_t>(raw.size());
    list.push_back({{"id", id},
                    {"threadId", thread_ids[p.thread]},
                    {"labelIds", labels},
                    {"internalDate", std::to_string(p.time_ms)},
                    {"raw", std::move(raw)}});
  }
  figures.messages = static_cast<int32_t>(planned.size());
  figures.threads = static_cast<int32_t>(lengths.size());
  figures.longest_thread = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
  return {{"primaryEmail", email},
          {"name", {{"fullName", "Mail Source"}}},
          {"gmail",
           {{"labels", nlohmann::json::array({{{"id", kUserLabel},
                                               {"name", "Projects"},
                                               {"messageListVisibility", "show"},
                                               {"labelListVisibility", "labelShow"}}})},
            {"messages", std::move(list)}}}};
}

}  // namespace restore_bench
