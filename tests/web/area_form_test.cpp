// How the area operations read their form: flags only from "1", numbers with blanks and a
// sign, and pages below one as one. A plus sign travels as %2B ("+" is a blank in a form).
#include <gtest/gtest.h>

#include "web/api/area_form.h"

namespace web {
namespace {

// Each case is a form body parsed by FormData and then read by AreaForm, so decoding and reading
// are tested together. Bad input never raises an error here: a number falls back to 0, a page to 1
// and a flag to false.
TEST(AreaFormTest, NumbersAndPages) {
  struct Case {
    const char* body;
    int32_t number;
    int32_t page;
  };
  // Blanks and tabs (%20, %09) around a number are dropped and one sign is allowed, but two signs,
  // trailing letters or a fraction give 0. 2147483648 is one above the largest int32_t and gives
  // 0, while -2147483648 still fits. Page -7 reads as a number and is then raised to 1.
  const Case cases[] = {{"", 0, 1},
                        {"n=7&page=7", 7, 7},
                        {"n=%2B7&page=%2B7", 7, 7},
                        {"n=-7&page=-7", -7, 1},
                        {"n=%207%20&page=%097", 7, 7},
                        {"n=%2B-7", 0, 1},
                        {"n=--7", 0, 1},
                        {"n=%2B%2B7", 0, 1},
                        {"n=7x&page=x", 0, 1},
                        {"n=1.5", 0, 1},
                        {"n=2147483648", 0, 1},
                        {"n=-2147483648", INT32_MIN, 1},
                        {"n=%2B&page=-", 0, 1},
                        {"page=0", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const FormData form = FormData::Parse(c.body);
    EXPECT_EQ(AreaForm::Number(form, "n"), c.number);
    EXPECT_EQ(AreaForm::Page(form), c.page);
  }
}

TEST(AreaFormTest, AFlagIsSetOnlyByOne) {
  struct Case {
    const char* body;
    bool set;
  };
  // The key matches in either case, but the value must be exactly "1": a leading blank is not
  // trimmed as it is for numbers, and a key sent twice does not count as set.
  const Case cases[] = {{"f=1", true},    {"F=1", true},     {"f=true", false},
                        {"f=yes", false}, {"f=0", false},    {"f=", false},
                        {"", false},      {"f=%201", false}, {"f=1&f=1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(AreaForm::Flag(FormData::Parse(c.body), "f"), c.set);
  }
}

TEST(AreaFormTest, AUserIdIsOneFolderName) {
  struct Case {
    const char* uid;
    bool accepted;
  };
  // Only the exact names "." and ".." are refused, so "..a" and "a.b" pass. Both slashes are
  // refused, the backslash as well, whatever platform the test runs on.
  const Case cases[] = {{"1234567890", true}, {"a.b", true},   {"..a", true},  {"", false},
                        {".", false},         {"..", false},   {"a/b", false}, {"a\\b", false},
                        {"/", false},         {"..\\x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(AreaForm::IsSingleFolderName(c.uid), c.accepted);
  }
}

}  // namespace
}  // namespace web
