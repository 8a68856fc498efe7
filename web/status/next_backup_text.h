#pragma once
// The status channel's texts of the time until a domain's next backup, on jobs::EngineClock and
// the local time zone.
#include <string>

namespace web {

// "Next backup will start in …" for the crontab's next run (at least 1 minute away; now when it
// has none within ten days); empty for an unreadable crontab.
std::string NextBackupText(const std::string& crontab);
// A remaining-time text without a trailing " 0 minute(s)".
std::string TrimmedRemainText(std::string text);

}  // namespace web
