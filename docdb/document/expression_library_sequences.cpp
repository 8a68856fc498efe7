/*
 * Registers the methods on sequences, texts and documents, and the functions that run a
 * sub-expression over a sequence. The tables derive each key from the signature, so overloads of
 * one name can stand side by side when their argument counts differ. The order of the lines does
 * not matter while the keys are distinct.
 */
#include "docdb/document/expression_library_tables.h"

namespace docdb::library_detail {

void ExpressionTables::AddSequenceMethodsAndFunctions() {
  // Aggregates and sequences.
  Method(Entry<&M::COUNT>("COUNT"));
  Method(Entry<&M::MIN>("MIN"));
  Method(Entry<&M::MAX>("MAX"));
  Method(Entry<&M::FIRST>("FIRST"));
  Method(Entry<&M::LAST>("LAST"));
  Method(Entry<&M::AVG>("AVG"));
  Method(Entry<&M::SUM>("SUM"));
  Method(Entry<&M::ANY>("ANY"));
  Method(Entry<&M::ARRAY>("ARRAY"));
  // JOIN is overloaded, so the signature picks the function. A sequence alone is filed as JOIN~1,
  // a sequence with a value as JOIN~2.
  Method(Overload<Sequence, &M::JOIN>("JOIN"));
  Method(Overload<SequenceAnd, &M::JOIN>("JOIN"));
  Method(Entry<&M::CONCAT>("CONCAT"));
  Method(Entry<&M::TOP>("TOP"));
  Method(Entry<&M::UNION>("UNION"));
  Method(Entry<&M::EXCEPT>("EXCEPT"));
  Method(Entry<&M::DISTINCT>("DISTINCT"));
  Method(Entry<&M::ITEMS>("ITEMS"));
  Method(Entry<&M::KEYS>("KEYS"));
  Method(Entry<&M::VALUES>("VALUES"));

  // Texts.
  Method(Entry<&M::LOWER>("LOWER"));
  Method(Entry<&M::UPPER>("UPPER"));
  Method(Entry<&M::LTRIM>("LTRIM"));
  Method(Entry<&M::RTRIM>("RTRIM"));
  Method(Entry<&M::TRIM>("TRIM"));
  Method(Overload<Binary, &M::INDEXOF>("INDEXOF"));
  Method(Overload<Ternary, &M::INDEXOF>("INDEXOF"));
  Method(Overload<Binary, &M::SUBSTRING>("SUBSTRING"));
  Method(Overload<Ternary, &M::SUBSTRING>("SUBSTRING"));
  Method(Entry<&M::REPLACE>("REPLACE"));
  Method(Entry<&M::LPAD>("LPAD"));
  Method(Entry<&M::RPAD>("RPAD"));
  // Both forms take plain values and return a sequence: SPLIT~2 and SPLIT~3.
  Method(Overload<SequenceSplit2, &M::SPLIT>("SPLIT"));
  Method(Overload<SequenceSplit3, &M::SPLIT>("SPLIT"));
  Method(Entry<&M::FORMAT>("FORMAT"));
  Method(Entry<&M::IS_MATCH>("IS_MATCH"));
  Method(Entry<&M::MATCH>("MATCH"));
  Method(Entry<&M::LENGTH>("LENGTH"));

  // Documents and control.
  Method(Entry<&M::EXTEND>("EXTEND"));
  Method(Entry<&M::COALESCE>("COALESCE"));
  Method(Entry<&M::IIF>("IIF"));

  // Functions over a sequence with a sub-expression.
  Function(Entry<&F::MAP>("MAP"));
  Function(Entry<&F::FILTER>("FILTER"));
  // Function0 has five parameters, giving SORT~0; Function1 adds one value, giving SORT~1. Their
  // collation is second, not leading, so it counts among the five.
  Function(Overload<Function0, &F::SORT>("SORT"));
  Function(Overload<Function1, &F::SORT>("SORT"));
}

}  // namespace docdb::library_detail
