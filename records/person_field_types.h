#pragma once
// The halves of the person field types' registration, in sources of their own so that no one
// file instantiates every member description. AddPersonFieldTypes (type_table.h) calls both.
namespace records {

class TypeTable;

void AddPersonFieldRecordsAToL(TypeTable& table);
void AddPersonFieldRecordsMToZ(TypeTable& table);

}  // namespace records
