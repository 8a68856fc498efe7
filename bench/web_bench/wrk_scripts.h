#pragma once
// The wrk scripts of the API rows, written into the scratch folder. Each counts, per thread, the
// answers that are not HTTP 200 carrying envelope code 200, and prints the total as
// "BAD_ANSWERS <n>" when the run is done.
#include <filesystem>

namespace web_bench {

// POSTs the form "page=1" (session headers come with -H).
std::filesystem::path WritePageOneScript(const std::filesystem::path& folder);
// POSTs sign-ins with the right password, one account after another: script arguments
// <accounts> <domain> <password>, e-mails user1@<domain> to user<accounts - 1>@<domain>.
std::filesystem::path WriteSignInScript(const std::filesystem::path& folder);

}  // namespace web_bench
