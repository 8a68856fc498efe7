// A restore request read as the restore routes read it and echoed as they echo it: member
// names in any case, numbers only as JSON numbers, lists only of strings; anything else makes
// the whole request unreadable.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "jobs/application_json_context.h"
#include "web/payload/history_payloads.h"
#include "web/payload/web_payload_json.h"

namespace web {
namespace {

std::optional<RestoreFormData> Read(const std::string& text) {
  WebPayloadJson::Serialize(RestoreFormData());  // installs the console's metadata
  return jobs::ApplicationJsonContext::Deserialize<RestoreFormData>(text);
}

TEST(RestoreFormDataTest, NamesMatchInAnyCase) {
  std::optional<RestoreFormData> form = Read(
      R"({"UID":"u1","SnapshotId":105,"TOUSER":"ann@example.com","targettype":"user",)"
      R"("Summary":"s","Groups":["calendar/all"],"ITEMS":["a","b"],"TargetFolder":"f","x":1})");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->uid, "u1");
  EXPECT_EQ(form->snapshotid, 105);
  EXPECT_EQ(form->toUser, "ann@example.com");
  EXPECT_EQ(form->targetType, "user");
  EXPECT_EQ(form->groups, (std::vector<std::string>{"calendar/all"}));
  EXPECT_EQ(form->items, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(form->targetFolder, "f");
}

TEST(RestoreFormDataTest, MissingMembersEchoAsTheirDefaults) {
  std::optional<RestoreFormData> form = Read(R"({"uid":"u1","items":null})");
  ASSERT_TRUE(form);
  EXPECT_EQ(WebPayloadJson::Serialize(*form), R"({"uid":"u1","snapshotid":0,"groups":[]})");
}

TEST(RestoreFormDataTest, AWronglyTypedMemberSpoilsTheWholeRequest) {
  for (const char* text :
       {R"({"snapshotid":"105"})", R"({"snapshotid":1.5})", R"({"snapshotid":4294967296})",
        R"({"groups":"calendar/all"})", R"({"items":[1]})", R"([])", R"("uid")"}) {
    SCOPED_TRACE(text);
    EXPECT_ANY_THROW(Read(text));
  }
}

}  // namespace
}  // namespace web
