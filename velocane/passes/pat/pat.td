//===- pat.td - declarative rewrite patterns of the "pat" pass -*- tablegen -*-===//
//
// Each pattern replaces a small tree of table operations, rooted at its
// consumer, by operations that do the same work with fewer kernel calls. Only
// the root is replaced; the other matched operations stay until the
// canonicalisation after the pass removes those left without users. The
// benefit of a pattern is the number of operations it matches, and its new
// operations carry the fused location of every matched one.
//
// The helpers named in native calls and constraints live in pat_helpers.h.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_PASSES_PAT_PAT_TD
#define VELOCANE_PASSES_PAT_PAT_TD

include "mlir/IR/PatternBase.td"
include "velocane/ir/VelocaneOps.td"
include "velocane/ir/LumoOps.td"
include "vevo_runtime/compiler/VevoOps.td"

//===----------------------------------------------------------------------===//
// Constraints and constants
//===----------------------------------------------------------------------===//

// The value (a producer's table result) has exactly one use.
def UsedOnce : Constraint<CPred<"$0.hasOneUse()">, "used once">;
def SameValue : Constraint<CPred<"$0 == $1">, "the same value">;
def IsTrue : Constraint<CPred<"::llvm::cast<::mlir::IntegerAttr>($0).getValue().getBoolValue()">,
                        "true">;
def IsFalse : Constraint<CPred<"::llvm::cast<::mlir::IntegerAttr>($0).getValue().isZero()">,
                         "false">;
// A vector-or-scalar of column names that names exactly one column.
def NamesOneColumn : Constraint<CPred<"::velocane::pat::NamesOneColumn($0)">, "one name">;
// Every name of the group keys' tuple is one of the sort keys.
def SortKeysCoverGroupKeys
    : Constraint<CPred<"::velocane::pat::SortKeysCoverGroupKeys($0, $1)">,
                 "sort keys include every group key">;

// The rows of a group-by's result keep their labels through a sort: the group keys label them
// (as_index), or the sort replaces the labels (ignore_index). Otherwise the labels number the
// groups in the group-by's own order.
def LabelsSurviveGroupOrder
    : Constraint<CPred<"::llvm::cast<::mlir::IntegerAttr>($0).getValue().getBoolValue() || "
                       "::llvm::cast<::mlir::IntegerAttr>($1).getValue().getBoolValue()">,
                 "keys as index or a sort that ignores the index">;

def True1 : ConstantAttr<I1Attr, "true">;
def False1 : ConstantAttr<I1Attr, "false">;

// Empty tuples of column names and of dtype names.
def NoColumnNames
    : NativeCodeCall<"::velocane::pat::EmptyTuple<::velocane::MakeTupleOfColumnNameOp>($_builder, $_loc)">;
def NoDtypes : NativeCodeCall<"::velocane::pat::EmptyTuple<::velocane::MakeTupleOfStrOp>($_builder, $_loc)">;

// A vevo.merge.chains of two chains.
def MergedChains : NativeCodeCall<"::velocane::MergeChains($_builder, $_loc, {$0, $1})">;

//===----------------------------------------------------------------------===//
// reset_index(drop = true) folded into the producer of its table
//===----------------------------------------------------------------------===//

// The producer X is rebuilt with ignore_index = true over its own operands
// and chain; the reset_index's chain is not passed on.

def ConcatResetIndexPat : Pattern<
  (Velocane_ResetIndexOp (Velocane_ConcatOp:$x $tables, $ignore_index, $no_align, $chain),
                         $allow_duplicates, $drop, $is_series, $reset_chain),
  [(Velocane_ConcatOp $tables, True1, $no_align, $chain)],
  [(UsedOnce $x__0), (IsTrue $drop)]>;

def DropDuplicatesResetIndexPat : Pattern<
  (Velocane_ResetIndexOp (Velocane_DropDuplicatesOp:$x $table, $subset, $keep, $ignore_index,
                                                     $keep_org_index_when_no_dup, $chain),
                         $allow_duplicates, $drop, $is_series, $reset_chain),
  [(Velocane_DropDuplicatesOp $table, $subset, $keep, True1, $keep_org_index_when_no_dup,
                              $chain)],
  [(UsedOnce $x__0), (IsTrue $drop)]>;

def DropnaResetIndexPat : Pattern<
  (Velocane_ResetIndexOp (Velocane_DropnaOp:$x $table, $subset, $axis, $ignore_index, $is_any,
                                             $thresh, $chain),
                         $allow_duplicates, $drop, $is_series, $reset_chain),
  [(Velocane_DropnaOp $table, $subset, $axis, True1, $is_any, $thresh, $chain)],
  [(UsedOnce $x__0), (IsTrue $drop)]>;

def ExplodeResetIndexPat : Pattern<
  (Velocane_ResetIndexOp (Velocane_ExplodeOp:$x $table, $columns, $ignore_index, $chain),
                         $allow_duplicates, $drop, $is_series, $reset_chain),
  [(Velocane_ExplodeOp $table, $columns, True1, $chain)],
  [(UsedOnce $x__0), (IsTrue $drop)]>;

def MeltResetIndexPat : Pattern<
  (Velocane_ResetIndexOp (Velocane_MeltOp:$x $table, $id_vars, $value_vars, $var_name,
                                           $value_name, $ignore_index, $chain),
                         $allow_duplicates, $drop, $is_series, $reset_chain),
  [(Velocane_MeltOp $table, $id_vars, $value_vars, $var_name, $value_name, True1, $chain)],
  [(UsedOnce $x__0), (IsTrue $drop)]>;

// The new sort keeps the sort's own is_series, not the reset_index's.
def SortResetIndexPat : Pattern<
  (Velocane_ResetIndexOp (Velocane_SortValuesOp:$x $table, $by, $ascending, $ignore_index,
                                                 $sort_is_series, $na_pos, $stable, $chain),
                         $allow_duplicates, $drop, $is_series, $reset_chain),
  [(Velocane_SortValuesOp $table, $by, $ascending, True1, $sort_is_series, $na_pos, $stable,
                          $chain)],
  [(UsedOnce $x__0), (IsTrue $drop)]>;

//===----------------------------------------------------------------------===//
// Fewer kernels for two common chains
//===----------------------------------------------------------------------===//

// df[df[a].notna()] -> df.dropna(subset=[a]), rows kept with their index.
// Only for one projected name: a mask of several columns is refused by the
// filter, and dropna would turn that error into a result.
def FilterToDropnaPat : Pattern<
  (Velocane_FilterOp $table,
       (Velocane_InvertOp:$invert
            (Velocane_IsNullOp (Velocane_ProjectOp $projected, $names, $project_chain),
                               $isnull_chain),
            $invert_chain),
       $no_align, $filter_chain),
  [(Velocane_DropnaOp $table, (Velocane_MakeTupleFromVectorOrScalarOfColumnNameOp $names),
       (Velocane_MakeScalarIntOp
            (Lumo_ConstantI64Op ConstantAttr<I64Attr, "0">, (returnType "$_builder.getI64Type()"))),
       False1, True1, ConstantAttr<I32Attr, "0">, $project_chain)],
  [(UsedOnce $invert__0), (SameValue $table, $projected), (NamesOneColumn $names)]>;

// s.dt.strftime(f).astype(t) -> one extract_as_formatted; the cast's column
// list and chain are not passed on.
def StrftimeCastPat : Pattern<
  (Velocane_CastOp (Velocane_StrftimeOp:$strftime $table, $format, $locale, $chain),
                   $columns, $dtypes, $cast_chain),
  [(Velocane_ExtractAsFormattedOp $table, $format, $locale, $dtypes, $chain)],
  [(UsedOnce $strftime__0)]>;

//===----------------------------------------------------------------------===//
// A join of filtered tables applies the filters' masks itself
//===----------------------------------------------------------------------===//

// The join_with_mask is ordered by the filters' input chains (through the
// make_optional operations), not by the join's.

def JoinWithMaskPatLR : Pattern<
  (Velocane_JoinOp (Velocane_FilterOp:$left_filter $left, $left_mask, $left_no_align, $left_chain),
                   (Velocane_FilterOp:$right_filter $right, $right_mask, $right_no_align,
                                                    $right_chain),
                   $how, $on, $left_on, $right_on, $left_suffix, $right_suffix,
                   $left_index, $right_index, $join_chain),
  [(Velocane_MakeOptionalOfTable:$left_opt $left_mask, $left_chain),
   (Velocane_MakeOptionalOfTable:$right_opt $right_mask, $right_chain),
   (MergedChains:$merged $left_opt__1, $right_opt__1),
   (Velocane_JoinWithMaskOp $left, $right, $how, $on, $left_on, $right_on, $left_suffix,
                            $right_suffix, $left_opt__0, $right_opt__0, $left_index,
                            $left_no_align, $right_index, $right_no_align, $merged)],
  [(UsedOnce $left_filter__0), (UsedOnce $right_filter__0)]>;

def JoinWithMaskPatL : Pattern<
  (Velocane_JoinOp (Velocane_FilterOp:$left_filter $left, $left_mask, $left_no_align, $left_chain),
                   $right, $how, $on, $left_on, $right_on, $left_suffix, $right_suffix,
                   $left_index, $right_index, $join_chain),
  [(Velocane_MakeOptionalOfTable:$left_opt $left_mask, $left_chain),
   (Velocane_MakeNulloptOfTable:$none),
   (Velocane_JoinWithMaskOp $left, $right, $how, $on, $left_on, $right_on, $left_suffix,
                            $right_suffix, $left_opt__0, $none, $left_index, $left_no_align,
                            $right_index, False1, $left_opt__1)],
  [(UsedOnce $left_filter__0)]>;

def JoinWithMaskPatR : Pattern<
  (Velocane_JoinOp $left,
                   (Velocane_FilterOp:$right_filter $right, $right_mask, $right_no_align,
                                                    $right_chain),
                   $how, $on, $left_on, $right_on, $left_suffix, $right_suffix,
                   $left_index, $right_index, $join_chain),
  [(Velocane_MakeNulloptOfTable:$none),
   (Velocane_MakeOptionalOfTable:$right_opt $right_mask, $right_chain),
   (Velocane_JoinWithMaskOp $left, $right, $how, $on, $left_on, $right_on, $left_suffix,
                            $right_suffix, $none, $right_opt__0, $left_index, False1,
                            $right_index, $right_no_align, $right_opt__1)],
  [(UsedOnce $right_filter__0)]>;

//===----------------------------------------------------------------------===//
// Group-bys around where(cond) and sort_values
//===----------------------------------------------------------------------===//

// groupby(dropna=True) of df.where(cond) groups only the rows where cond
// holds: the others are all null, keys included, and dropped. The condition is
// filled with false first, since where reads a missing entry as false and the
// filter refuses one.

def GroupbyAggOnWhereScalarPat : Pattern<
  (Velocane_GroupbyAggOp
       (Velocane_WhereScalarOp:$where $table, $cond, (Velocane_MakeInvalidScalarNullOp),
                               (Velocane_MakeInvalidScalarNullOp), $cond_is_series,
                               $where_chain),
       $keys, $funcs, $columns, $relabels, $as_index, $dropna, $sort, $groupby_chain),
  [(Velocane_FillNAScalarOp:$mask $cond,
        (Velocane_MakeScalarI1Op
             (Lumo_ConstantI1Op False1, (returnType "$_builder.getI1Type()"))),
        (NoColumnNames), (NoDtypes), $where_chain, (returnType $cond, $where_chain)),
   (Velocane_FilterOp:$filtered $table, $mask__0, False1, $mask__1),
   (Velocane_GroupbyAggOp $filtered__0, $keys, $funcs, $columns, $relabels, $as_index, $dropna,
                          $sort, $filtered__1)],
  [(UsedOnce $where__0), (IsTrue $dropna), (IsTrue $cond_is_series)]>;

def GroupbySelectAggOnWhereScalarPat : Pattern<
  (Velocane_GroupbySelectAggOp
       (Velocane_WhereScalarOp:$where $table, $cond, (Velocane_MakeInvalidScalarNullOp),
                               (Velocane_MakeInvalidScalarNullOp), $cond_is_series,
                               $where_chain),
       $keys, $funcs, $columns, $relabels, $selector, $as_index, $dropna, $sort, $groupby_chain),
  [(Velocane_FillNAScalarOp:$mask $cond,
        (Velocane_MakeScalarI1Op
             (Lumo_ConstantI1Op False1, (returnType "$_builder.getI1Type()"))),
        (NoColumnNames), (NoDtypes), $where_chain, (returnType $cond, $where_chain)),
   (Velocane_FilterOp:$filtered $table, $mask__0, False1, $mask__1),
   (Velocane_GroupbySelectAggOp $filtered__0, $keys, $funcs, $columns, $relabels, $selector,
                                $as_index, $dropna, $sort, $filtered__1)],
  [(UsedOnce $where__0), (IsTrue $dropna), (IsTrue $cond_is_series)]>;

// An unstable sort of a group-by's result makes the group-by's own key sort
// redundant when the sort keys include every group key (no two groups tie) and
// the row labels do not number the groups.

def GroupbyAggSortPat : Pattern<
  (Velocane_SortValuesOp
       (Velocane_GroupbyAggOp:$groupby $table, $keys, $funcs, $columns, $relabels, $as_index,
                              $dropna, $sort, $groupby_chain),
       $by, $ascending, $ignore_index, $is_series, $na_pos, $stable, $sort_chain),
  [(Velocane_GroupbyAggOp:$unsorted $table, $keys, $funcs, $columns, $relabels, $as_index,
                          $dropna, False1, $groupby_chain),
   (Velocane_SortValuesOp $unsorted__0, $by, $ascending, $ignore_index, $is_series, $na_pos,
                          $stable, $unsorted__1)],
  [(UsedOnce $groupby__0), (IsFalse $stable), (SortKeysCoverGroupKeys $by, $keys),
   (LabelsSurviveGroupOrder $as_index, $ignore_index)]>;

def GroupbySelectAggSortPat : Pattern<
  (Velocane_SortValuesOp
       (Velocane_GroupbySelectAggOp:$groupby $table, $keys, $funcs, $columns, $relabels,
                                    $selector, $as_index, $dropna, $sort, $groupby_chain),
       $by, $ascending, $ignore_index, $is_series, $na_pos, $stable, $sort_chain),
  [(Velocane_GroupbySelectAggOp:$unsorted $table, $keys, $funcs, $columns, $relabels,
                                $selector, $as_index, $dropna, False1, $groupby_chain),
   (Velocane_SortValuesOp $unsorted__0, $by, $ascending, $ignore_index, $is_series, $na_pos,
                          $stable, $unsorted__1)],
  [(UsedOnce $groupby__0), (IsFalse $stable), (SortKeysCoverGroupKeys $by, $keys),
   (LabelsSurviveGroupOrder $as_index, $ignore_index)]>;

#endif // VELOCANE_PASSES_PAT_PAT_TD
