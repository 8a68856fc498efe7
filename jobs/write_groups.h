#pragma once
// A catalogue file of a run whose many small writes can go in groups: InGroup runs them as one
// transaction of the calling thread, so that thousands of rows cost one commit, not one each.
// A group stores all of its writes or none; its caller then writes them one at a time.
#include <exception>
#include <utility>

namespace jobs {

template <class Catalogue>
class WriteGroups : public Catalogue {
 public:
  using Catalogue::Catalogue;

  // `work` makes the group's writes and returns false at the first that did not succeed (the
  // engine may have ended the transaction then, so no write may follow it). True when `work`
  // returned true and the transaction committed; otherwise it is rolled back.
  template <class Work>
  bool InGroup(Work&& work) {
    if (!this->IsOpened())
      return false;
    bool stored = false;
    try {
      // False: this thread's transaction was open already, and this group may not commit it.
      if (!this->Database->BeginTrans())
        return false;
      stored = std::forward<Work>(work)() && this->Database->Commit();
    } catch (const std::exception& e) {
      this->Logger->debug("A group of writes to {} failed: {}", this->DBFilePath(), e.what());
    }
    if (!stored)
      RollBackQuietly();
    return stored;
  }

 private:
  void RollBackQuietly() {
    try {
      this->Rollback();
    } catch (const std::exception& e) {
      this->Logger->error("Rollback failed for {}: {}", this->DBFilePath(), e.what());
    }
  }
};

}  // namespace jobs
