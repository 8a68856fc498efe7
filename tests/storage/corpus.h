#pragma once
// The committed corpus of hostile names (tests/storage/corpus/traversal.txt).
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_servers.h"

namespace storage::fixtures {

struct HostileName {
  std::string container;
  std::string blob;
  std::string line;  // as written, for messages
};

inline std::vector<HostileName> TraversalCorpus() {
  std::ifstream in(test_support::SourceDir() + "/tests/storage/corpus/traversal.txt");
  std::vector<HostileName> names;
  std::string line;
  auto decode = [](std::string text) {
    for (size_t at; (at = text.find("<NUL>")) != std::string::npos;) {
      text.replace(at, 5, std::string(1, '\0'));
    }
    return text;
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos)
      continue;
    names.push_back({decode(line.substr(0, tab)), decode(line.substr(tab + 1)), line});
  }
  return names;
}

}  // namespace storage::fixtures
