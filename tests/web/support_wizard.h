#pragma once
// The setup wizard's requests for tests: a multipart body builder, and a rig that installs a
// known set-up code for its lifetime and sends wizard calls with it.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/web/support_router.h"

namespace web_test {

struct MultipartBody {
  static constexpr const char* kBoundary = "----wizard-test-boundary";
  // Fields, then files (name, file name, content).
  std::vector<std::pair<std::string, std::string>> fields;
  struct File {
    std::string name;
    std::string file_name;
    std::string content;
  };
  std::vector<File> files;

  std::string Body() const;
  static std::string ContentTypeHeader();
};

class WizardRig {
 public:
  static constexpr const char* kCode = "ABCD-EFGH-JKLM-NPQR-STUV-WXYZ-23";

  explicit WizardRig(OverviewSite& site);
  ~WizardRig();

  // A wizard call with the set-up code (or `code` when given) in its header.
  web::HttpResponse Call(const std::string& method, const std::string& target,
                         const std::shared_ptr<web::Session>& session,
                         const MultipartBody* form = nullptr, const std::string* code = nullptr,
                         const std::string& extra_headers = {});
  nlohmann::json Envelope(const std::string& method, const std::string& target,
                          const std::shared_ptr<web::Session>& session,
                          const MultipartBody* form = nullptr) {
    return RouterRig::Envelope(Call(method, target, session, form));
  }
  RouterRig& Router() { return rig_; }

 private:
  RouterRig rig_;
};

}  // namespace web_test
