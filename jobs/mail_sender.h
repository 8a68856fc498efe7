#pragma once
// Sends one composed report mail over SMTP with libcurl. Credentials travel only over TLS:
// SmtpSSLEnabled means implicit TLS on port 465 and STARTTLS required on any other port; without
// it STARTTLS is still required when a user and password are set, and the session stays plain
// only without them. Certificates are always verified. One client per send; nothing is shared
// between concurrent sends.
#include <string>
#include <vector>

#include "host/app_configs.h"

namespace jobs {

enum class MailPriority { Normal, High };

// What the report texts produce; MailSender adds the addresses and builds the MIME message.
struct MailMessage {
  std::string Subject;
  std::string Body;  // UTF-8
  bool IsBodyHtml = false;
  MailPriority Priority = MailPriority::Normal;
};

class MailSender {
 public:
  // True when the server took the mail; false on every failure, after one error line on
  // "SysLogger" ("Send email <subject> failed: <message>"). Never throws. The send is bounded by
  // 30 s on the engine clock.
  bool SendEmailAsync(const MailMessage* message, const host::AppConfigs* settings);

  // Certificates (PEM) trusted besides the system store by every send started afterwards;
  // empty: the system store only (tests trust their server's own CA).
  static void SetTrustedCaFile(std::string path);
  // libcurl "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" rules for every send started
  // afterwards: tests reach port 465 on a test server's own port. Empty: none.
  static void SetConnectTo(std::vector<std::string> rules);
};

}  // namespace jobs
