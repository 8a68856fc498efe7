#pragma once
// The recipient rules of the report mails. Stateless; callable from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_configs.h"

namespace jobs {

// One to three bare, distinct addresses separated by commas, each trimmed, as they were
// written. Throws docdb::FormatException with the text naming the broken rule.
std::vector<std::string> NormalizeRecipients(const std::optional<std::string>& recipients);

// Empty or only white space, as the settings and replies of the mails are judged.
bool IsBlankText(std::string_view text);
// Without the white space at either end.
std::string_view TrimText(std::string_view text);

// A host, a port in 1..65535, and a user and password either both set or both blank.
bool IsSmtpConfigured(const host::AppConfigs* settings);

}  // namespace jobs
