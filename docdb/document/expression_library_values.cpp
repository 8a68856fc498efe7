/*
 * Registers the methods that make, convert and test single values, along with those for dates and
 * arithmetic. Each line turns one C++ function into an entry, and lines with a list of names file
 * the same operation under every alias. Methods that share a name are told apart by their argument
 * count alone, so two overloads with the same count cannot both be registered.
 */
#include "docdb/document/expression_library_tables.h"

namespace docdb::library_detail {

void ExpressionTables::AddValueMethods() {
  // Constants and generators.
  Method(Entry<&M::MINVALUE>("MINVALUE"));
  Method(Entry<&M::MAXVALUE>("MAXVALUE"));
  // The trailing true marks the entry as volatile. The mark belongs to the overload, not the name:
  // OBJECTID~0 is volatile, while OBJECTID~1, registered with the conversions, is not.
  Method(Overload<Nullary, &M::OBJECTID>("OBJECTID", true));
  Method(Overload<Nullary, &M::GUID>("GUID", true));
  Method(Entry<&M::NOW>("NOW", true));
  Method(Entry<&M::NOW_UTC>("NOW_UTC", true));
  Method(Entry<&M::TODAY>("TODAY", true));
  // Both overloads need the mark, since RANDOM~0 and RANDOM~2 are separate entries.
  Method(Overload<Nullary, &M::RANDOM>("RANDOM", true));
  Method(Overload<Binary, &M::RANDOM>("RANDOM", true));

  // Conversions.
  Method({"INT32", "INT"}, Entry<&M::INT32>("INT32"));
  Method({"INT64", "LONG"}, Entry<&M::INT64>("INT64"));
  // The form with one value takes the collation, which is not counted, so this is DOUBLE~1 and the
  // next line DOUBLE~2.
  Method(Overload<WithCollation, &M::DOUBLE>("DOUBLE"));
  Method(Overload<Binary, &M::DOUBLE>("DOUBLE"));
  Method(Overload<WithCollation, &M::DECIMAL>("DECIMAL"));
  Method(Overload<Binary, &M::DECIMAL>("DECIMAL"));
  Method(Entry<&M::STRING>("STRING"));
  Method(Entry<&M::BINARY>("BINARY"));
  Method(Overload<Unary, &M::OBJECTID>("OBJECTID"));
  Method(Overload<Unary, &M::GUID>("GUID"));
  Method({"BOOLEAN", "BOOL"}, Entry<&M::BOOLEAN>("BOOLEAN"));
  // Three overloads under two names make six keys, from DATETIME~1 to DATETIME~3 and from DATE~1
  // to DATE~3. An overload added here needs both names to keep them equal.
  Method({"DATETIME", "DATE"}, Overload<WithCollation, &M::DATETIME>("DATETIME"));
  Method({"DATETIME", "DATE"}, Overload<Binary, &M::DATETIME>("DATETIME"));
  Method({"DATETIME", "DATE"}, Overload<Ternary, &M::DATETIME>("DATETIME"));
  Method({"DATETIME_UTC", "DATE_UTC"}, Overload<WithCollation, &M::DATETIME_UTC>("DATETIME_UTC"));
  Method({"DATETIME_UTC", "DATE_UTC"}, Overload<Binary, &M::DATETIME_UTC>("DATETIME_UTC"));
  Method({"DATETIME_UTC", "DATE_UTC"}, Overload<Ternary, &M::DATETIME_UTC>("DATETIME_UTC"));
  Method(Entry<&M::JSON>("JSON"));

  // Type tests.
  Method(Entry<&M::IS_MINVALUE>("IS_MINVALUE"));
  Method(Entry<&M::IS_NULL>("IS_NULL"));
  // The shorter test names follow the aliases of the conversions, as INT stands beside INT32.
  Method({"IS_INT32", "IS_INT"}, Entry<&M::IS_INT32>("IS_INT32"));
  Method({"IS_INT64", "IS_LONG"}, Entry<&M::IS_INT64>("IS_INT64"));
  Method(Entry<&M::IS_DOUBLE>("IS_DOUBLE"));
  Method(Entry<&M::IS_DECIMAL>("IS_DECIMAL"));
  Method(Entry<&M::IS_NUMBER>("IS_NUMBER"));
  Method(Entry<&M::IS_STRING>("IS_STRING"));
  Method(Entry<&M::IS_DOCUMENT>("IS_DOCUMENT"));
  Method(Entry<&M::IS_ARRAY>("IS_ARRAY"));
  Method(Entry<&M::IS_BINARY>("IS_BINARY"));
  Method(Entry<&M::IS_OBJECTID>("IS_OBJECTID"));
  Method(Entry<&M::IS_GUID>("IS_GUID"));
  Method({"IS_BOOLEAN", "IS_BOOL"}, Entry<&M::IS_BOOLEAN>("IS_BOOLEAN"));
  Method({"IS_DATETIME", "IS_DATE"}, Entry<&M::IS_DATETIME>("IS_DATETIME"));
  Method(Entry<&M::IS_MAXVALUE>("IS_MAXVALUE"));

  // Dates.
  Method(Entry<&M::YEAR>("YEAR"));
  Method(Entry<&M::MONTH>("MONTH"));
  Method(Entry<&M::DAY>("DAY"));
  Method(Entry<&M::HOUR>("HOUR"));
  Method(Entry<&M::MINUTE>("MINUTE"));
  Method(Entry<&M::SECOND>("SECOND"));
  Method(Entry<&M::DATEADD>("DATEADD"));
  Method(Entry<&M::DATEDIFF>("DATEDIFF"));
  Method(Entry<&M::TO_LOCAL>("TO_LOCAL"));
  Method(Entry<&M::TO_UTC>("TO_UTC"));
  Method(Entry<&M::OID_CREATIONTIME>("OID_CREATIONTIME"));

  // Arithmetic.
  Method(Entry<&M::ABS>("ABS"));
  // Entry works while the method has one overload. Giving ROUND a second one means naming a
  // signature for each through Overload, as RANDOM does.
  Method(Entry<&M::ROUND>("ROUND"));
  Method(Entry<&M::POW>("POW"));
}

}  // namespace docdb::library_detail
