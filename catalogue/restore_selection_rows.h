#pragma once
// The rows of a snapshot whose entries belong to lists (calendars, task lists) that a restore
// selection names other than by IsAll: Groups are list ids, Items URL-encoded version keys. Both
// match exactly; ids and keys travel only as parameters.
#include <string>
#include <unordered_set>
#include <vector>

#include "catalogue/constant_text.h"
#include "catalogue/keyed_rows.h"
#include "catalogue/restore_item_decode.h"
#include "catalogue/restore_task.h"
#include "docdb/client/zolt_collection.h"
#include "docdb/document/query.h"

namespace catalogue {

// Appends, as they are read, the rows whose ParentId is one of Groups, then the rows whose key
// (`key_in`: the key expression with " IN @0") is one of the decoded Items.
template <class Row>
void GatherGroupsAndItems(const docdb::ZoltCollection<Row>& collection, const ConstantText& key_in,
                          const RestoreSelection& selection, std::vector<Row>& gathered) {
  if (selection.Groups && !selection.Groups->empty()) {
    std::unordered_set<std::string> groups;
    for (const OptionalText& group : *selection.Groups) {
      if (group)
        groups.insert(*group);
    }
    for (Row& row :
         collection.Find(docdb::Query::In("$.ParentId", KeyedTextValues(*selection.Groups)))) {
      if (row.ParentId && groups.contains(*row.ParentId))
        gathered.push_back(std::move(row));
    }
  }
  if (selection.Items && !selection.Items->empty()) {
    std::vector<std::string> keys;
    for (const OptionalText& item : *selection.Items) {
      if (item)
        keys.push_back(RestoreItemDecode(*item));
    }
    for (Row& row : RowsWithKeys(collection, key_in, keys))
      gathered.push_back(std::move(row));
  }
}

}  // namespace catalogue
