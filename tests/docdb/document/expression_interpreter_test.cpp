// Compiled forms: short circuits, lazy sequences, input nodes of another parse, sharing of
// compiled forms between expressions of one text and the bound of the caches.
#include "docdb/document/bson_expression_interpreter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "docdb/document/bson_expression.h"
#include "docdb/document/bson_expression_cache.h"
#include "docdb/document/expression_library.h"
#include "docdb/document/json_serializer.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/query.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

BsonDocument Doc(const std::string& json) {
  return JsonSerializer::Deserialize(json).AsDocument();
}

TEST(InterpreterTest, AndOrAndIifEvaluateOnlyWhatTheyNeed) {
  // The skipped side would fail (division by zero) if it ran.
  EXPECT_FALSE(BsonExpression::Create("false AND 1 % 0 = 1")->ExecuteScalar().AsBoolean());
  EXPECT_TRUE(BsonExpression::Create("true OR 1 % 0 = 1")->ExecuteScalar().AsBoolean());
  // Here the right side is needed, which proves that it does throw and that the two checks above
  // passed by skipping it.
  EXPECT_THROW(BsonExpression::Create("true AND 1 % 0 = 1")->ExecuteScalar(),
               DivideByZeroException);
  EXPECT_EQ(BsonExpression::Create("IIF(false, 1 % 0, 7)")->ExecuteScalar().AsInt32(), 7);
}

TEST(InterpreterTest, ErrorsOfOperationsReachTheCallerUnwrapped) {
  EXPECT_THROW(BsonExpression::Create("7 % 0")->ExecuteScalar(), DivideByZeroException);
  EXPECT_THROW(BsonExpression::Create("FORMAT(NOW(), 'q')")->ExecuteScalar(), FormatException);
  // A non-boolean operand of AND does arrive wrapped: the outer TargetInvocationException carries
  // the InvalidCastException, which has to be rethrown to be checked.
  try {
    BsonExpression::Create("5 AND true")->ExecuteScalar();
    FAIL();
  } catch (const TargetInvocationException& error) {
    EXPECT_THROW(std::rethrow_exception(error.Inner()), InvalidCastException);
  }
}

TEST(InterpreterTest, InputNodeOfAnotherParseFailsWhenBuilt) {
  // The tree of this text refers to the root input of its own parse. A fresh context holds other
  // input nodes, so Build finds no match and names the node in its message.
  auto expression = BsonExpression::Create("$.a");
  ExpressionContext other;
  try {
    BsonExpressionInterpreter::Build(*expression->Tree(), other);
    FAIL();
  } catch (const NotSupportedException& error) {
    EXPECT_STREQ(error.what(),
                 "BSON expression interpreter does not support node 'Parameter': root.");
  }
  EXPECT_THROW(BsonExpressionInterpreter::EvaluateConstant(*expression->Tree()),
               NotSupportedException);
  // A constant refers to no input, so it evaluates without a context.
  auto constant = ExpressionNode::Constant(BsonValue(5));
  EXPECT_EQ(BsonExpressionInterpreter::EvaluateConstant(*constant).As<BsonValue>().AsInt32(), 5);
}

TEST(InterpreterTest, ExecuteIsLazyAndRepeatable) {
  auto items = BsonExpression::Create("ITEMS($.list)");
  BsonDocument doc = Doc("{list: [1, 2, 3]}");
  // ITEMS yields a sequence, and asking such an expression for a scalar is an error, not a way to
  // get its first element.
  EXPECT_THROW(items->ExecuteScalar(doc), ZoltException);
  BsonSequence values = items->Execute(doc);
  // The second round walks the same sequence object, which has to start again from the first
  // element.
  for (int round = 0; round < 2; ++round) {
    std::vector<int> seen;
    for (const BsonValue& v : values)
      seen.push_back(v.AsInt32());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  }
  // A scalar yields exactly one element, Null included.
  auto scalar = BsonExpression::Create("$.missing")->Execute(doc).ToVector();
  ASSERT_EQ(scalar.size(), 1u);
  EXPECT_TRUE(scalar[0].IsNull());
  // The result owns what it reads: the document and the collation may go away.
  BsonSequence kept;
  {
    BsonDocument temporary = Doc("{list: ['x']}");
    Collation collation("/IgnoreCase");
    // Nothing is drawn from the sequence inside this block, so its first enumeration happens after
    // the document and the collation are destroyed.
    kept = items->Execute(temporary, &collation);
  }
  EXPECT_EQ(kept.ToVector().at(0).AsString(), "x");
}

TEST(InterpreterTest, SourceExpressionsReadTheSequence) {
  BsonSequence source = BsonSequence::FromValues({Doc("{n: 1}"), Doc("{n: 2}"), Doc("{n: 3}")});
  EXPECT_EQ(BsonExpression::Create("COUNT(*)")
                ->ExecuteScalar(&source, nullptr, nullptr, nullptr)
                .AsInt32(),
            3);
  EXPECT_EQ(BsonExpression::Create("SUM(*.n)")
                ->ExecuteScalar(&source, nullptr, nullptr, nullptr)
                .AsInt32(),
            6);
  // Without a source sequence, the given document counts as a source of one; with neither, the
  // source is empty and the count is 0.
  EXPECT_EQ(BsonExpression::Create("COUNT(*)")->ExecuteScalar(Doc("{}")).AsInt32(), 1);
  EXPECT_EQ(BsonExpression::Create("COUNT(*)")->ExecuteScalar().AsInt32(), 0);
}

TEST(InterpreterCacheTest, ExpressionsOfOneTextShareOneCompiledForm) {
  auto first = BsonExpression::Create("$.shared_form_probe * 2");
  // The count is taken after the first parse, so it must not grow when the second text, which
  // differs only in its spaces, finds the same form. The two expression objects stay distinct.
  size_t count = BsonExpression::CachedFormCount();
  auto second = BsonExpression::Create("$.shared_form_probe  *  2");
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(BsonExpression::CachedFormCount(), count);
  EXPECT_EQ(second->ExecuteScalar(Doc("{shared_form_probe: 4}")).AsInt32(), 8);
}

// The compiled form of a text is shared; its sub-expressions must read the parameters of each
// evaluation, not those of the expression that built the form.
TEST(InterpreterCacheTest, SharedFormsReadTheirOwnParameters) {
  BsonDocument doc = Doc("{list: [1, 5, 10], pick: [10, 20, 30]}");
  // With [1, 5, 10], limit 4 leaves two values above it, while 6 and 9 leave one. A form stuck on
  // the 4 of the first round would still answer 2 in the second. The index takes limit % 3, so 4
  // reads pick[1] = 20 while 6 and 9 read pick[0] = 10. The MAP sum is (1 + 5 + 10) * limit.
  for (int limit : {4, 6, 9}) {
    auto filter = BsonExpression::Create("COUNT(FILTER($.list => @ > @0))", {BsonValue(limit)});
    EXPECT_EQ(filter->ExecuteScalar(doc).AsInt32(), limit < 5 ? 2 : 1) << limit;
    auto index = BsonExpression::Create("$.pick[@0]", {BsonValue(limit % 3)});
    EXPECT_EQ(index->ExecuteScalar(doc).AsInt32(), 10 * (limit % 3 + 1)) << limit;
    auto step = BsonExpression::Create("COUNT($.list[@ > @0])", {BsonValue(limit)});
    EXPECT_EQ(step->ExecuteScalar(doc).AsInt32(), limit < 5 ? 2 : 1) << limit;
    auto sort = BsonExpression::Create("FIRST(SORT($.list => @, @0))",
                                       {BsonValue(limit < 5 ? "asc" : "desc")});
    EXPECT_EQ(sort->ExecuteScalar(doc).AsInt32(), limit < 5 ? 1 : 10) << limit;
    auto map = BsonExpression::Create("SUM(MAP($.list => @ * @0))", {BsonValue(limit)});
    EXPECT_EQ(map->ExecuteScalar(doc).AsInt32(), 16 * limit) << limit;
  }
}

// A sub-expression (filter in brackets, MAP, FILTER or SORT body) that reads a parameter: the
// form cached for the text must not keep the first parse's parameters alive.
TEST(InterpreterCacheTest, CachedFormsFreeTheFirstParseParameters) {
  // Each text counts the elements equal to @0. In the third, MAP turns the elements into booleans
  // and the outer FILTER keeps the true ones; in the fourth, the SORT key reads the parameter as
  // well.
  const char* texts[] = {
      "COUNT($.pinned[@ = @0])",
      "COUNT(FILTER($.pinned => @ = @0))",
      "COUNT(FILTER(MAP($.pinned => @ = @0) => @))",
      "COUNT(FILTER(SORT($.pinned => @ != @0) => @ = @0))",
  };
  // Each call makes a new buffer of 1 MiB, and the fill byte decides equality. The document holds
  // fills 1 and 2, so parameter 1 or 2 counts one match and parameter 3 counts none.
  auto bytes = [](uint8_t fill) {
    return std::make_shared<BsonValue::Bytes>(size_t{1} << 20, fill);
  };
  BsonDocument doc{{"pinned", BsonArray{BsonValue(bytes(1)), BsonValue(bytes(2))}}};
  for (const char* text : texts) {
    auto large = bytes(1);
    std::weak_ptr<BsonValue::Bytes> watch = large;
    // The move leaves the test with only the weak pointer. Once first is reset, the buffer can
    // stay alive only through something that outlived the expression, such as the cached form.
    auto first = BsonExpression::Create(text, {BsonValue(std::move(large))});
    EXPECT_EQ(first->ExecuteScalar(doc).AsInt32(), 1) << text;
    first.reset();
    EXPECT_TRUE(watch.expired()) << text << " keeps the first parameters";
    // The cached form serves a later parse with its own parameters.
    auto second = BsonExpression::Create(text, {BsonValue(bytes(3))});
    EXPECT_EQ(second->ExecuteScalar(doc).AsInt32(), 0) << text;
    auto third = BsonExpression::Create(text, {BsonValue(bytes(2))});
    EXPECT_EQ(third->ExecuteScalar(doc).AsInt32(), 1) << text;
  }
}

// A million distinct equality texts (as code that writes values into texts makes) leave the
// caches at their bound; the builders make one text for every value.
TEST(InterpreterCacheTest, MillionDistinctExpressionsKeepTheCachesBounded) {
  BsonDocument doc = Doc("{a: 17}");
  for (int i = 0; i < 1'000'000; ++i) {
    auto expression = BsonExpression::Create("$.a = " + std::to_string(i));
    // Only the text with 17 equals the document's value, so evaluating that one shows that forms
    // still work while the cache is churning.
    if (i == 17) {
      EXPECT_TRUE(expression->ExecuteScalar(doc).AsBoolean());
    }
  }
  EXPECT_LE(BsonExpression::CachedFormCount(), 2 * BsonExpressionCache::kCapacity);

  // Query::EQ puts the value in a parameter, so 1000 values share the text $.a=@0 and add at most
  // one form, or none if it was cached before.
  size_t before = BsonExpression::CachedFormCount();
  for (int i = 0; i < 1000; ++i) {
    auto expression = Query::EQ("$.a", BsonValue(i));
    EXPECT_EQ(expression->Source(), "$.a=@0");
    EXPECT_EQ(expression->ExecuteScalar(doc).AsBoolean(), i == 17);
  }
  EXPECT_LE(BsonExpression::CachedFormCount(), before + 1);
}

TEST(InterpreterCacheTest, CacheEvictsTheLeastRecentlyUsed) {
  BsonExpressionCache cache;
  EvaluatorPtr marker = BsonExpressionInterpreter::CreateScalar(
                            *ExpressionNode::Constant(BsonValue(1)), ExpressionContext())
                            .Evaluator();
  cache.Put("keep", marker);
  for (size_t i = 0; i < BsonExpressionCache::kCapacity + 10; ++i) {
    // Reading "keep" before each insertion makes it the most recently used entry. The loop adds
    // kCapacity + 10 texts to it, so 11 entries must go: text0 to text10, the oldest ones.
    cache.Get("keep");
    cache.Put("text" + std::to_string(i), marker);
  }
  EXPECT_EQ(cache.Size(), BsonExpressionCache::kCapacity);
  EXPECT_NE(cache.Get("keep"), nullptr);
  EXPECT_EQ(cache.Get("text0"), nullptr);
  // For a key one character over the limit, Put must still hand back the evaluator it was given,
  // and the size stays at the capacity.
  EXPECT_EQ(cache.Put(std::string(BsonExpressionCache::kMaxKeyLength + 1, 'x'), marker), marker);
  EXPECT_EQ(cache.Size(), BsonExpressionCache::kCapacity);
}

TEST(InterpreterConcurrencyTest, OneFormEvaluatesOnManyThreads) {
  auto predicate =
      BsonExpression::Create("$.Size > @0 AND $.Name LIKE @1", {BsonValue(5), BsonValue("a%")});
  std::atomic<int> matches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The predicate is
    // shared by all four threads, and each iteration builds its own document.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        BsonDocument doc{{"Size", i % 10}, {"Name", (i + t) % 2 ? "abc" : "xyz"}};
        if (predicate->ExecuteScalar(doc).AsBoolean())
          ++matches;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Size exceeds 5 for 6, 7, 8 and 9, which is 4 of 10 values. Names alternate with the parity of
  // i + t, so half of those match: 7 and 9 for even t, 6 and 8 for odd t. That gives 400 matches
  // per thread and 1600 in all.
  EXPECT_EQ(matches.load(), 4 * 2000 * 4 / 10 / 2);
}

}  // namespace
}  // namespace docdb
