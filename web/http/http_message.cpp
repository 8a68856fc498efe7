/*
 * Gives requests and responses their header lookup and splits a request target into path and
 * query. The lookups all rest on one case-insensitive ordering.
 */
#include "web/http/http_message.h"

#include <algorithm>

namespace web {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// The map treats two names as equal when neither sorts before the other, so "Content-Type" and
// "content-type" share one key.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

std::string_view HttpRequest::Path() const {
  // Taking substr from a view keeps the result pointing into target, so it is valid only while
  // target is unchanged. "/a?b=1" gives "/a", and without "?" the whole target is returned.
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::QueryString() const {
  std::string_view t = target;
  size_t q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

std::string HttpRequest::Header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

void HttpResponse::Set(std::string_view name, std::string value) {
  // The multimap would otherwise keep old values beside the new one.
  auto [first, last] = headers.equal_range(name);
  headers.erase(first, last);
  headers.emplace(std::string(name), std::move(value));
}

bool HttpResponse::Has(std::string_view name) const {
  return headers.find(name) != headers.end();
}

std::string HttpResponse::Get(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

}  // namespace web
