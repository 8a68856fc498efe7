#include "docdb/client/shared_file_table.h"

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace docdb {
namespace {

struct TableEntry {
  std::shared_ptr<SharedFile> file;
  int holders = 0;
  bool is_idle = false;
  std::list<std::string>::iterator idle;  // valid while is_idle
};

struct Table {
  std::mutex mutex;
  std::unordered_map<std::string, TableEntry> entries;
  std::list<std::string> idle;  // the most recently given back first
};

Table& TheTable() {
  // Never destroyed: kept engines may still be in use while the process exits, and none holds
  // anything that a crash would lose.
  static Table* table = new Table;
  return *table;
}

// The entry that holds `file` under `lock_file`; none once it was replaced.
TableEntry* EntryOf(Table& table, const std::string& lock_file,
                    const std::shared_ptr<SharedFile>& file) {
  auto found = table.entries.find(lock_file);
  return found != table.entries.end() && found->second.file == file ? &found->second : nullptr;
}

}  // namespace

std::shared_ptr<SharedFile> SharedFileTable::Take(const std::string& lock_file) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto found = table.entries.find(lock_file);
  if (found == table.entries.end()) {
    TableEntry entry;
    entry.file = std::make_shared<SharedFile>();
    found = table.entries.emplace(lock_file, std::move(entry)).first;
  }
  TableEntry& entry = found->second;
  if (entry.is_idle)
    table.idle.erase(entry.idle);
  entry.is_idle = false;
  entry.holders++;
  return entry.file;
}

bool SharedFileTable::SoleHolder(const std::string& lock_file,
                                 const std::shared_ptr<SharedFile>& file) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  TableEntry* entry = EntryOf(table, lock_file, file);
  return entry != nullptr && entry->holders == 1;
}

void SharedFileTable::Give(const std::string& lock_file, std::shared_ptr<SharedFile>& file,
                           const SharedFile::Warning& warn) {
  Table& table = TheTable();
  std::shared_ptr<SharedFile> given = std::move(file);
  std::vector<std::shared_ptr<SharedFile>> unkept;  // closed after the table's mutex
  {
    std::lock_guard lock(table.mutex);
    TableEntry* entry = EntryOf(table, lock_file, given);
    if (entry == nullptr || --entry->holders > 0)
      return;
    table.idle.push_front(lock_file);
    entry->is_idle = true;
    entry->idle = table.idle.begin();
    while (table.idle.size() > kIdleFiles) {
      auto oldest = table.entries.find(table.idle.back());
      unkept.push_back(std::move(oldest->second.file));
      table.entries.erase(oldest);
      table.idle.pop_back();
    }
  }
  for (const std::shared_ptr<SharedFile>& idle : unkept)
    idle->Close(warn);
}

}  // namespace docdb
