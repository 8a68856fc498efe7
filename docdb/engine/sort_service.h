#pragma once
// The sort of one query step: cuts the (key, address) input into container-sized chunks, sorts
// each in memory, spills them to the engine's sort storage unless the whole input fits in one,
// and merges them back in key order. A sort that carries payloads gives each item back with its
// own, except one too long for a container, which comes back without. Used by one thread; give
// it back with its destructor.
#include <memory>
#include <vector>

#include "docdb/engine/engine_pragmas.h"
#include "docdb/engine/generator.h"
#include "docdb/engine/sort_container.h"
#include "docdb/engine/sort_disk.h"

namespace docdb {

class SortService {
 public:
  SortService(SortDisk& disk, int order, const EnginePragmas& pragmas, bool payloads = false);
  ~SortService();
  SortService(const SortService&) = delete;
  SortService& operator=(const SortService&) = delete;

  // Reads the whole input (once).
  void Insert(Generator<SortItem> items);
  // The items in order, each the sort's own: valid until the next one is asked for.
  Generator<SortItem*> Sort();
  // Whether the current item of Sort has the key of the item before it again, byte for byte
  // (false where the sort does not know it without comparing: a grouping's keys compare then).
  bool KeyRepeats() const { return key_repeats_; }

  int ContainerCount() const { return static_cast<int>(containers_.size()); }

 private:
  void AddContainer(const SortChunk& chunk, bool spill);

  SortDisk& disk_;
  int order_;
  const EnginePragmas& pragmas_;
  bool payloads_;
  int container_size_;
  std::vector<std::unique_ptr<SortContainer>> containers_;
  std::vector<uint8_t> buffer_;
  std::unique_ptr<Stream> reader_;
  bool key_repeats_ = false;
};

}  // namespace docdb
