/*
 * Turns an operation's result into one log line and passes the result through.
 */
#include "web/api/area_audit.h"

#include "host/logging.h"

namespace web {

std::string AreaAudit::Line(const std::string& api_class, const std::string& operation,
                            const WebApiResult& result) {
  return "API | " + api_class + " | " + operation + " | " + result.msg.value_or("");
}

// The returned reference is the argument itself, so a caller that passes a temporary must copy the
// answer before that statement ends.
const WebApiResult& AreaAudit::Log(const std::string& api_class, const std::string& operation,
                                   const WebApiResult& result) {
  auto logger = host::GetLogger("SysLogger");
  const std::string line = Line(api_class, operation, result);
  if (result.code == 200)
    logger->info("{}", line);
  else
    logger->error("{}", line);
  return result;
}

}  // namespace web
