/*
 * Builds two Lua scripts for wrk by joining a request part, whose init sets the global bad to 0,
 * with one shared counting part that raises bad per wrong answer and sums it over the threads in
 * done.
 */
#include "bench/web_bench/wrk_scripts.h"

#include <fstream>
#include <string>

namespace web_bench {
namespace {

constexpr const char* kEnvelopeCounter = R"(
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function response(status, headers, body)
  if status ~= 200 or not string.find(body, '"code":200', 1, true) then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("bad")
  end
  io.write(string.format("BAD_ANSWERS %d\n", total))
end
)";

constexpr const char* kPageOne = R"(
wrk.method = "POST"
wrk.body = "page=1"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"

function init(args)
  bad = 0
end
)";

// Each thread cycles through users 1 to accounts - 1: with accounts 4, sent values 1, 2, 3 and 4
// give users 2, 3, 1 and 2.
constexpr const char* kSignIn = R"(
function init(args)
  bad = 0
  sent = 0
  accounts = tonumber(args[1])
  domain = args[2]
  password = args[3]
end

function request()
  sent = sent + 1
  local user = 1 + sent % (accounts - 1)
  local body = "email=user" .. user .. "%40" .. domain .. "&password=" .. password
  return wrk.format("POST", nil, {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
)";

std::filesystem::path Write(const std::filesystem::path& folder, const char* name,
                            const std::string& text) {
  const std::filesystem::path path = folder / name;
  // The temporary stream closes at the end of this statement, so the text has left its buffer
  // before wrk is given the path.
  std::ofstream(path) << text;
  return path;
}

}  // namespace

std::filesystem::path WritePageOneScript(const std::filesystem::path& folder) {
  return Write(folder, "page_one.lua", std::string(kPageOne) + kEnvelopeCounter);
}

std::filesystem::path WriteSignInScript(const std::filesystem::path& folder) {
  return Write(folder, "sign_in.lua", std::string(kSignIn) + kEnvelopeCounter);
}

}  // namespace web_bench
