// Replays the committed fuzz corpus through the tokenizer and expression targets, then a fixed
// number of seeded mutations of it, so the test command catches what the fuzzers once found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/docdb/document/fuzz/expression_fuzz_targets.h"

namespace docdb {
namespace {

// RAROZURID_SOURCE_DIR names the source root; without it the path starts at the working directory.
// A missing directory makes directory_iterator throw.
std::vector<std::string> Corpus(const char* target) {
  const char* root = std::getenv("RAROZURID_SOURCE_DIR");
  std::filesystem::path dir =
      std::filesystem::path(root ? root : ".") / "tests" / "docdb" / "document" / "corpus" / target;
  std::vector<std::string> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// Byte flips, insertions of grammar characters, deletions and splices of two inputs.
std::string Mutate(const std::vector<std::string>& corpus, std::mt19937& random) {
  static const std::string kAlphabet = "$@.[]{}()*,:'\"=<>!-+/%&~ 0123456789aeAE_\\\n";
  std::string text = corpus[random() % corpus.size()];
  int steps = 1 + static_cast<int>(random() % 4);
  for (int s = 0; s < steps; ++s) {
    // The position may equal the size, so an insertion can land at the end; the flip and the
    // deletion test for that value and then do nothing.
    size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 4) {
      case 0:
        if (!text.empty() && at < text.size())
          text[at] = static_cast<char>(random());
        break;
      case 1:
        text.insert(at, 1, kAlphabet[random() % kAlphabet.size()]);
        break;
      case 2:
        // erase clips its count, so one to three bytes near the end cannot overrun.
        if (at < text.size())
          text.erase(at, 1 + random() % 3);
        break;
      default: {
        // The tail of another input goes in at the position; an offset equal to its size adds
        // nothing.
        const std::string& other = corpus[random() % corpus.size()];
        text.insert(at, other.substr(random() % (other.size() + 1)));
        break;
      }
    }
  }
  return text;
}

void Replay(const char* target, void (*body)(const uint8_t*, size_t)) {
  auto corpus = Corpus(target);
  // Mutate takes random() modulo the corpus size, so an empty corpus has to stop here.
  ASSERT_FALSE(corpus.empty()) << target;
  for (const auto& input : corpus) {
    body(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  // The fixed seed gives the same sequence of draws in each run. Replay compares no results
  // itself; the target has to signal a failure.
  std::mt19937 random(20240131);
  for (int i = 0; i < 3000; ++i) {
    std::string input = Mutate(corpus, random);
    body(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}

TEST(FuzzCorpusTest, Tokenizer) {
  Replay("tokenizer", &fuzz::FuzzTokenizer);
}
TEST(FuzzCorpusTest, Expression) {
  Replay("expression", &fuzz::FuzzExpression);
}

}  // namespace
}  // namespace docdb
