// The group-by kernels: each reads its operands and flags and runs one group-by operation of
// groupby/groupby.h. The name of the IR operation each runs is given above it.
#ifndef VELOCANE_BACKENDS_ZUNA_GROUPBY_KERNELS_H_
#define VELOCANE_BACKENDS_ZUNA_GROUPBY_KERNELS_H_

#include <cstdint>
#include <string>

#include "velocane/backends/zuna/groupby/groupby.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"

namespace zunabe::kernels {

using GroupByFlag = vevo::Attribute<bool>;

// "velocane.groupby_agg"
TableResult groupby_agg(const TableHandle& table, const GroupByNames& keys, const GroupByFunctions& functions,
                        const GroupByNames& columns, const GroupByNames& relabels, GroupByFlag as_index,
                        GroupByFlag dropna, GroupByFlag sort);
// "velocane.groupby_select_agg"
TableResult groupby_select_agg(const TableHandle& table, const GroupByNames& keys,
                               const GroupByFunctions& functions, const GroupByNames& columns,
                               const GroupByNames& relabels, const GroupBySelector& selector, GroupByFlag as_index,
                               GroupByFlag dropna, GroupByFlag sort);
// "velocane.groupby_transform"
TableResult groupby_transform(const TableHandle& table, const GroupByNames& keys, const GroupByFunctions& functions,
                              const GroupByNames& columns, const GroupByNames& relabels);
// "velocane.groupby_select_transform"
TableResult groupby_select_transform(const TableHandle& table, const GroupByNames& keys,
                                     const GroupByFunctions& functions, const GroupByNames& columns,
                                     const GroupByNames& relabels, const GroupBySelector& selector);
// "velocane.groupby_head"
TableResult groupby_head(const TableHandle& table, const GroupByNames& keys, const GroupBySelector& selector,
                         int64_t n, GroupByFlag dropna, GroupByFlag with_selector);
// "velocane.groupby_tail"
TableResult groupby_tail(const TableHandle& table, const GroupByNames& keys, const GroupBySelector& selector,
                         int64_t n, GroupByFlag dropna, GroupByFlag with_selector);
// "velocane.groupby_shift"
TableResult groupby_shift(const TableHandle& table, const GroupByNames& keys, const GroupBySelector& selector,
                          int64_t periods, GroupByFlag dropna, GroupByFlag with_selector);
// "velocane.groupby_corrwith"
TableResult groupby_corrwith(const TableHandle& table, const GroupByNames& keys, const GroupBySelector& selector,
                             const TableHandle& other, GroupByFlag as_index, GroupByFlag dropna, GroupByFlag sort,
                             GroupByFlag with_selector);
// "velocane.groupby_rank"
TableResult groupby_rank(const TableHandle& table, const GroupByNames& keys, const std::string& method,
                         const std::string& na_option, GroupByFlag ascending, GroupByFlag dropna);
// "velocane.groupby_select_rank"
TableResult groupby_select_rank(const TableHandle& table, const GroupByNames& keys, const GroupBySelector& selector,
                                const std::string& method, const std::string& na_option, GroupByFlag ascending,
                                GroupByFlag dropna);

}  // namespace zunabe::kernels

#endif  // VELOCANE_BACKENDS_ZUNA_GROUPBY_KERNELS_H_
