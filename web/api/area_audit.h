#pragma once
// The audit line of an area operation on "SysLogger": "API | <Api class> | <operation> | " and
// the answer's message, at Info for code 200 and at Error otherwise. The history area writes
// none.
#include <string>

#include "web/payload/web_api_result.h"

namespace web {

class AreaAudit {
 public:
  static std::string Line(const std::string& api_class, const std::string& operation,
                          const WebApiResult& result);
  // Logs the line and gives back the result.
  static const WebApiResult& Log(const std::string& api_class, const std::string& operation,
                                 const WebApiResult& result);
};

}  // namespace web
