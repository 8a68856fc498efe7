/*
 * Builds setup wizard requests and sends them through a RouterRig. A WizardRig installs its code
 * for the whole process when it is created and retires it when it ends, so two rigs should not
 * overlap. Call assembles the header lines and the multipart body, and RouterRig splits the lines
 * again.
 */
#include "tests/web/support_wizard.h"

#include "host/setup_code.h"

namespace web_test {

std::string MultipartBody::Body() const {
  std::string body;
  // Names and values go in unescaped, so they must not contain quotes, line breaks or the boundary
  // where these would end a part early.
  for (const auto& [name, value] : fields) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
            "\"\r\n\r\n" + value + "\r\n";
  }
  for (const File& file : files) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
            file.name + "\"; filename=\"" + file.file_name +
            "\"\r\nContent-Type: application/json\r\n\r\n" + file.content + "\r\n";
  }
  // The two trailing dashes mark the last delimiter; without fields and files it is the whole
  // body.
  return body + "--" + kBoundary + "--\r\n";
}

std::string MultipartBody::ContentTypeHeader() {
  return std::string("Content-Type: multipart/form-data; boundary=") + kBoundary;
}

WizardRig::WizardRig(OverviewSite& site) : rig_(site) {
  host::SetupCode::Install(std::make_shared<const host::SetupCode>(kCode), "");
}

WizardRig::~WizardRig() {
  host::SetupCode::Retire();
}

web::HttpResponse WizardRig::Call(const std::string& method, const std::string& target,
                                  const std::shared_ptr<web::Session>& session,
                                  const MultipartBody* form, const std::string* code,
                                  const std::string& extra_headers) {
  std::string headers = std::string("X-Setup-Code: ") + (code ? *code : std::string(kCode));
  std::string body;
  if (form) {
    // Naming the type here keeps Send from labelling the non-empty body as a URL-encoded form.
    headers += "\r\n" + MultipartBody::ContentTypeHeader();
    body = form->Body();
  }
  if (!extra_headers.empty())
    headers += "\r\n" + extra_headers;
  return rig_.Send(method, target, session, body, headers);
}

}  // namespace web_test
