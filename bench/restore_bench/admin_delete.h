#pragma once
// DELETE under the fake Google server's /__admin/ (quota counting off), which the backup
// benchmark's FakeAdmin does not send; a status other than 200 throws.
#include <string>

namespace restore_bench {

void AdminDelete(const std::string& base_url, const std::string& route);

}  // namespace restore_bench
