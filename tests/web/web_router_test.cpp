// The route table's dispatch: unknown paths and methods, the envelope's headers, the static
// files and pages, and paths that try to leave their folder.
#include <gtest/gtest.h>

#include "host/embedded_resources.h"
#include "tests/web/support_router.h"
#include "web/http/web_router.h"

namespace web {
namespace {

using web_test::OverviewSite;
using web_test::RouterRig;

TEST(WebRouterTest, UnknownPathsAndMethodsGetTheirErrorPages) {
  OverviewSite site;
  RouterRig rig(site);
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  // A known path with the wrong method gives 405, and an unknown path gives 404. Paths are matched
  // with case, so /Overview.html is not /overview.html, and the folder must match as a whole
  // segment, so accountX does not reach the account routes.
  const Case cases[] = {
      {"GET", "/api/account/Nothing", 404},
      {"POST", "/api/account/Captcha", 405},
      {"GET", "/unknown.html", 404},
      {"GET", "/Overview.html", 404},
      {"GET", "/api/drive/GetDriveFiles", 404},
      {"GET", "/api/accountX/Login", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpResponse response = rig.Send(c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Get("Content-Type"), "text/html; charset=utf-8");
    // The 404 page is compared in full, while for 405 the title is enough to tell the page apart.
    if (c.status == 404)
      EXPECT_EQ(response.body, "<h1>404 - Not Found</h1><br>RAROzurid/1.0.9.11");
    else
      EXPECT_NE(response.body.find("<title>405 - Method Not Allowed</title>"), std::string::npos);
  }
}

TEST(WebRouterTest, ApiAnswersAreUncachedJson) {
  OverviewSite site;
  RouterRig rig(site);
  // Sent without a session. The HTTP status stays 200 while the envelope's own code, checked at
  // the end, is 302: callers must read the result from the body and not from the status line.
  HttpResponse response = rig.Send("PUT", "/api/account/Logout");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Get("Content-Type"), "application/json; charset=utf-8");
  // A date in the past marks the answer as already stale for caches that go by Expires instead of
  // Cache-Control.
  EXPECT_EQ(response.Get("Expires"), "Sat, 26 Jul 1997 05:00:00 GMT");
  EXPECT_EQ(response.Get("Cache-Control"), "no-store, no-cache, must-revalidate");
  EXPECT_EQ(response.Get("Pragma"), "no-cache");
  // Checked for presence alone, as the test expects no fixed value here.
  EXPECT_FALSE(response.Get("Last-Modified").empty());
  EXPECT_EQ(RouterRig::Envelope(response)["code"], 302) << "PUT reaches the ANY route Logout";
}

TEST(WebRouterTest, PathsThatLeaveTheirFolderNameNothing) {
  OverviewSite site;
  RouterRig rig(site);
  // Besides a plain "..", the list has percent-encoded forms of the slash (%2f), the backslash
  // (%5c), the zero byte (%00) and the dot (%2e). An encoded separator is refused even where the
  // decoded path would stay in its folder, as in /static/css%2fconsole.css. A zero byte must not
  // cut a name short, so /login.html%00.png does not serve the sign-in page.
  const char* hostile[] = {"/static/../login.html",      "/static/css/..%2f..%2flogin.html",
                           "/static/css%2fconsole.css",  "/static/css%5cconsole.css",
                           "/static/css/console.css%00", "/userphoto/example.com/..%2fx",
                           "/login.html%00.png",         "/%2e%2e/etc/passwd"};
  for (const char* target : hostile) {
    SCOPED_TRACE(target);
    EXPECT_EQ(rig.Send("GET", target).status, 404);
  }
}

TEST(WebRouterTest, TheRootServesTheSignInPage) {
  OverviewSite site;
  RouterRig rig(site);
  HttpResponse root = rig.Send("GET", "/");
  HttpResponse login = rig.Send("GET", "/login.html");
  EXPECT_EQ(root.status, 200);
  // The root answers with the page itself and status 200, not with a redirect to /login.html.
  EXPECT_EQ(root.body, login.body);
  // rfind with position 0 is a prefix test, which leaves the charset part of the header open.
  EXPECT_EQ(root.Get("Content-Type").rfind("text/html", 0), 0u);
}

TEST(WebRouterTest, SameSiteChecksReadOriginAndFetchMetadata) {
  // One request gathers headers step by step, so each check sees those added before it. With Host
  // alone it passes, then with an Origin naming the same host and port, then also with
  // Sec-Fetch-Site "none", which browsers send when the user opens the address directly.
  HttpRequest request;
  request.headers.emplace("Host", "Console.Example:2000");
  EXPECT_TRUE(IsSameSiteRequest(request));
  request.headers.emplace("Origin", "https://console.example:2000");
  EXPECT_TRUE(IsSameSiteRequest(request)) << "host names compare without case";
  request.headers.emplace("Sec-Fetch-Site", "none");
  EXPECT_TRUE(IsSameSiteRequest(request));
}

}  // namespace
}  // namespace web

namespace web {
namespace {

TEST(WebRouterStaticTest, ServesTheEmbeddedFilesGzipdWhenTheClientAcceptsIt) {
  web_test::OverviewSite site;
  web_test::RouterRig rig(site);
  // The expected bytes come from the embedded resources themselves, so editing app.js needs no
  // change here. Under /static/ the URL's slashes become dots in the resource name, and the packed
  // copy is a separate resource ending in .gz.
  auto plain = host::EmbeddedResources::Find("RarOzurid.Resources.Static.js.app.js");
  auto gzipped = host::EmbeddedResources::Find("RarOzurid.Resources.Static.js.app.js.gz");
  // Both are dereferenced below, so a missing resource has to end the test here.
  ASSERT_TRUE(plain && gzipped);
  HttpResponse as_is = rig.Send("GET", "/static/js/app.js");
  EXPECT_EQ(as_is.status, 200);
  EXPECT_EQ(as_is.body, *plain);
  EXPECT_EQ(as_is.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_FALSE(as_is.Has("Content-Encoding"));
  HttpResponse packed = rig.Send("GET", "/static/js/app.js", nullptr, "", "Accept-Encoding: gzip");
  EXPECT_EQ(packed.Get("Content-Encoding"), "gzip");
  // The stored .gz bytes are sent as they are; a body compressed afresh could differ from them.
  EXPECT_EQ(packed.body, *gzipped);
}

TEST(WebRouterStaticTest, OnlyStaticFilesAreAnsweredOnTheIoThreads) {
  web_test::OverviewSite site;
  web_test::RouterRig rig(site);
  struct Case {
    const char* method;
    const char* target;
    // The expected return value of HandleStaticInline. When it is false the request has not been
    // answered there, so the status column is a mere filler and is not compared.
    bool inline_answer;
    int status;
  };
  // A GET below /static/ is answered inline even when the file is missing or the path is refused;
  // the 404 is not left to the ordinary dispatch. The method counts too: HEAD is taken, but a POST
  // to the same file is passed over.
  const Case cases[] = {
      {"GET", "/static/js/app.js", true, 200},
      {"HEAD", "/static/js/app.js", true, 200},
      {"GET", "/static/js/missing.js", true, 404},
      {"GET", "/static/..%2flogin.html", true, 404},
      {"POST", "/static/js/app.js", false, 0},
      {"GET", "/api/common/PageInfo?page=login", false, 0},
      {"GET", "/login.html", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    HttpResponse response;
    // Calls the router directly instead of using rig.Send, because the return value is what
    // matters here.
    EXPECT_EQ(rig.Router().HandleStaticInline(request, response), c.inline_answer);
    if (c.inline_answer) {
      EXPECT_EQ(response.status, c.status);
    }
  }
}

}  // namespace
}  // namespace web
