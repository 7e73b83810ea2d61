/*
 * Adapts the group-by kernels to the table-level operations of groupby.h. A kernel unpacks its
 * flag attributes, picks the name it runs under and hands RunTableKernel a lambda that calls the
 * operation on the table it is given. Aggregation, transform and head or tail go through shared
 * helpers in the anonymous namespace, while shift, corrwith and rank call RunTableKernel
 * themselves. Throughout, a null selector pointer stands for the whole frame, and a non-null one
 * for the columns chosen after grouping.
 */
#include "velocane/backends/zuna/groupby/groupby_kernels.h"

#include "velocane/lib/pandas_version.h"

namespace zunabe::kernels {

namespace {

// Shared body of the two aggregation kernels, which differ only in their name and in whether a
// selector is given. The lambda captures the arguments by reference, so it must have run by the
// time this function returns.
TableResult Aggregate(const char* name, const TableHandle& table, const GroupByNames& keys,
                      const GroupByFunctions& functions, const GroupByNames& columns, const GroupByNames& relabels,
                      const GroupBySelector* selector, bool as_index, bool dropna, bool sort) {
  return RunTableKernel(name, table, [&](const std::shared_ptr<ZunaTable>& t) {
    // One version test drives two opposite switches: below pandas 2 legacy_numeric_only is true
    // and range_index_for_empty false, and from pandas 2 on it is the other way round.
    const bool under2 = velocane::_GetPdVersionUnder2();
    return GroupByAggregate(t, keys, functions, columns, relabels, selector, as_index, dropna, sort, under2,
                            !under2);
  });
}

// Shared body of the two transform kernels. They carry no dropna operand, so dropna is fixed to
// true in the call below.
TableResult Transform(const char* name, const TableHandle& table, const GroupByNames& keys,
                      const GroupByFunctions& functions, const GroupByNames& columns, const GroupByNames& relabels,
                      const GroupBySelector* selector) {
  return RunTableKernel(name, table, [&](const std::shared_ptr<ZunaTable>& t) {
    const bool under2 = velocane::_GetPdVersionUnder2();
    return GroupByTransform(t, keys, functions, columns, relabels, selector, true, under2, !under2);
  });
}

// Shared body of the head and tail kernels. The selector arrives as a reference even when none
// applies, so with_selector decides whether it counts: when false, a null pointer is passed on and
// the selector's content is never read.
TableResult HeadOrTail(bool head, const TableHandle& table, const GroupByNames& keys,
                       const GroupBySelector& selector, int64_t n, bool dropna, bool with_selector) {
  // The name covers all four combinations of direction and selection, so a tail with a selector
  // runs as groupby_select_tail although its kernel is groupby_tail.
  const char* name = head ? (with_selector ? "groupby_select_head" : "groupby_head")
                          : (with_selector ? "groupby_select_tail" : "groupby_tail");
  return RunTableKernel(name, table, [&](const std::shared_ptr<ZunaTable>& t) {
    return GroupByHeadOrTailTable(t, keys, with_selector ? &selector : nullptr, n, dropna, head);
  });
}

}  // namespace

TableResult groupby_agg(const TableHandle& table, const GroupByNames& keys, const GroupByFunctions& functions,
                        const GroupByNames& columns, const GroupByNames& relabels, GroupByFlag as_index,
                        GroupByFlag dropna, GroupByFlag sort) {
  return Aggregate("groupby_agg", table, keys, functions, columns, relabels, nullptr, *as_index, *dropna, *sort);
}

TableResult groupby_select_agg(const TableHandle& table, const GroupByNames& keys,
                               const GroupByFunctions& functions, const GroupByNames& columns,
                               const GroupByNames& relabels, const GroupBySelector& selector, GroupByFlag as_index,
                               GroupByFlag dropna, GroupByFlag sort) {
  return Aggregate("groupby_select_agg", table, keys, functions, columns, relabels, &selector, *as_index, *dropna,
                   *sort);
}

TableResult groupby_transform(const TableHandle& table, const GroupByNames& keys, const GroupByFunctions& functions,
                              const GroupByNames& columns, const GroupByNames& relabels) {
  return Transform("groupby_transform", table, keys, functions, columns, relabels, nullptr);
}

TableResult groupby_select_transform(const TableHandle& table, const GroupByNames& keys,
                                     const GroupByFunctions& functions, const GroupByNames& columns,
                                     const GroupByNames& relabels, const GroupBySelector& selector) {
  return Transform("groupby_select_transform", table, keys, functions, columns, relabels, &selector);
}

TableResult groupby_head(const TableHandle& table, const GroupByNames& keys, const GroupBySelector& selector,
                         int64_t n, GroupByFlag dropna, GroupByFlag with_selector) {
  return HeadOrTail(true, table, keys, selector, n, *dropna, *with_selector);
}

TableResult groupby_tail(const TableHandle& table, const GroupByNames& keys, const GroupBySelector& selector,
                         int64_t n, GroupByFlag dropna, GroupByFlag with_selector) {
  return HeadOrTail(false, table, keys, selector, n, *dropna, *with_selector);
}

TableResult groupby_shift(const TableHandle& table, const GroupByNames& keys, const GroupBySelector& selector,
                          int64_t periods, GroupByFlag dropna, GroupByFlag with_selector) {
  // The flag has to choose the name and the selector pointer alike; if the two disagreed, a
  // whole-frame shift would run under the name of a selected one.
  return RunTableKernel(*with_selector ? "groupby_select_shift" : "groupby_shift", table,
                        [&](const std::shared_ptr<ZunaTable>& t) {
                          return GroupByShift(t, keys, *with_selector ? &selector : nullptr, periods, *dropna);
                        });
}

TableResult groupby_corrwith(const TableHandle& table, const GroupByNames& keys, const GroupBySelector& selector,
                             const TableHandle& other, GroupByFlag as_index, GroupByFlag dropna, GroupByFlag sort,
                             GroupByFlag with_selector) {
  return RunTableKernel(*with_selector ? "groupby_select_corrwith" : "groupby_corrwith", table,
                        [&](const std::shared_ptr<ZunaTable>& t) {
                          // RunTableKernel receives only the first table, so the second operand is
                          // unpacked here by hand. GroupByCorrwith itself refuses a null one with
                          // an Invalid status.
                          return GroupByCorrwith(t, keys, *with_selector ? &selector : nullptr, other.table,
                                                 *as_index, *dropna, *sort);
                        });
}

TableResult groupby_rank(const TableHandle& table, const GroupByNames& keys, const std::string& method,
                         const std::string& na_option, GroupByFlag ascending, GroupByFlag dropna) {
  // Rank has separate kernels for the frame and the selection instead of a with_selector flag, so
  // the null selector is written out here.
  return RunTableKernel("groupby_rank", table, [&](const std::shared_ptr<ZunaTable>& t) {
    return GroupByRank(t, keys, nullptr, method, na_option, *ascending, *dropna);
  });
}

TableResult groupby_select_rank(const TableHandle& table, const GroupByNames& keys, const GroupBySelector& selector,
                                const std::string& method, const std::string& na_option, GroupByFlag ascending,
                                GroupByFlag dropna) {
  return RunTableKernel("groupby_select_rank", table, [&](const std::shared_ptr<ZunaTable>& t) {
    return GroupByRank(t, keys, &selector, method, na_option, *ascending, *dropna);
  });
}

}  // namespace zunabe::kernels
