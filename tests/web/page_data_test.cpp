/*
 * Pins how the paging block turns a page index and a page count into four button flags and a "Page
 * x of y" text. Fields are plain writes; Refresh is the step that corrects the two numbers and
 * recomputes the flags, so it has to follow the writes. The text is instead built from the current
 * numbers whenever it is asked for, and the JSON form writes it out but does not take it back in.
 */
#include "web/payload/page_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "jobs/application_json_context.h"

namespace web {
namespace {

TEST(PageDataTest, ANewBlockShowsPageOneOfOneWithNoButtons) {
  PageData page;
  EXPECT_EQ(page.PageMsg(), "Page 1 of 1");
  EXPECT_EQ(page.Total, 0);
  EXPECT_FALSE(page.FirstPage || page.Previous || page.Next || page.LastPage);
}

// Refresh mends the count first, then the index, and derives the flags last. First and previous
// need an index above 1; next and last need an index below the count. So 9 of 5 becomes 5 of 5
// with only the two backward buttons, and 4 of -7 becomes 1 of 1 with none.
TEST(PageDataTest, RefreshNormalisesTheNumbersAndSetsTheButtons) {
  struct Case {
    int32_t index, count;
    int32_t want_index, want_count;
    bool first, previous, next, last;
    const char* msg;
  };
  const Case cases[] = {
      {3, 5, 3, 5, true, true, true, true, "Page 3 of 5"},
      {9, 5, 5, 5, true, true, false, false, "Page 5 of 5"},
      {1, 5, 1, 5, false, false, true, true, "Page 1 of 5"},
      {2, 2, 2, 2, true, true, false, false, "Page 2 of 2"},
      {4, 1, 1, 1, false, false, false, false, "Page 1 of 1"},
      {-3, 1, 1, 1, false, false, false, false, "Page 1 of 1"},
      // An empty list: the index follows the count down to 0.
      {1, 0, 0, 0, false, false, false, false, "Page 0 of 0"},
      {0, 0, 0, 0, false, false, false, false, "Page 0 of 0"},
      {-2, 3, 1, 3, false, false, true, true, "Page 1 of 3"},
      // Zero is not corrected, only negatives are.
      {0, 3, 0, 3, false, false, true, true, "Page 0 of 3"},
      // A negative count becomes 1, which then resets the index.
      {4, -7, 1, 1, false, false, false, false, "Page 1 of 1"},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, true, true, false, false,
       "Page 2147483647 of 2147483647"},
  };
  for (const Case& c : cases) {
    PageData page;
    page.PageIndex = c.index;
    page.PageCount = c.count;
    page.Refresh();
    SCOPED_TRACE(testing::Message() << "index " << c.index << ", count " << c.count);
    EXPECT_EQ(page.PageIndex, c.want_index);
    EXPECT_EQ(page.PageCount, c.want_count);
    EXPECT_EQ(page.FirstPage, c.first);
    EXPECT_EQ(page.Previous, c.previous);
    EXPECT_EQ(page.Next, c.next);
    EXPECT_EQ(page.LastPage, c.last);
    EXPECT_EQ(page.PageMsg(), c.msg);
  }
}

// Page 3 of 5 turns all four flags on. Lowering the count to 1 then pulls the index back to 1, and
// the second Refresh must switch the flags off as well as on.
TEST(PageDataTest, RefreshClearsFlagsLeftFromAnEarlierPage) {
  PageData page;
  page.PageCount = 5;
  page.PageIndex = 3;
  page.Refresh();
  page.PageCount = 1;
  page.Refresh();
  EXPECT_FALSE(page.FirstPage || page.Previous || page.Next || page.LastPage);
}

// Without Refresh, 9 of 7 is neither clamped nor given buttons, yet the text already shows both
// new numbers.
TEST(PageDataTest, WritesDoNotRefreshAndTheMessageFollowsEveryWrite) {
  PageData page;
  page.PageCount = 7;
  page.PageIndex = 9;
  EXPECT_EQ(page.PageMsg(), "Page 9 of 7");
  EXPECT_FALSE(page.FirstPage);
}

TEST(PageDataTest, TheJsonFormWritesTheMessageAndReadingIgnoresIt) {
  PageData page;
  page.Total = 40;
  page.PageCount = 3;
  page.PageIndex = 2;
  page.Refresh();
  EXPECT_EQ(jobs::ApplicationJsonContext::Serialize(page),
            R"({"Total":40,"PageCount":3,"PageIndex":2,"PageMsg":"Page 2 of 3",)"
            R"("FirstPage":true,"Previous":true,"Next":true,"LastPage":true})");

  // Property names match in any case. The incoming text is dropped, so the message follows the
  // numbers read, 4 and 6, and not the "9 of 9" sent.
  std::optional<PageData> read = jobs::ApplicationJsonContext::Deserialize<PageData>(
      R"({"pagemsg":"Page 9 of 9","PAGEINDEX":4,"PageCount":6,"Next":true})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->PageIndex, 4);
  EXPECT_EQ(read->PageCount, 6);
  EXPECT_TRUE(read->Next);
  EXPECT_EQ(read->PageMsg(), "Page 4 of 6");
}

}  // namespace
}  // namespace web
