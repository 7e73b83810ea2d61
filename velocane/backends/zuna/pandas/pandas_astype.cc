/*
 * Turns Arrow columns into the texts and truth values that pandas gives, floors timestamps to a
 * coarser unit, and refuses times or durations that would overflow a finer one. PandasStrings and
 * PandasTruth decode a dictionary column to plain values first, because a missing category follows
 * rules of its own. Texts then picks a path by type: a formatter run chunk by chunk, strftime for
 * dates and naive timestamps, or a cast to utf8, with nulls filled in afterwards where a marker is
 * printed. The range checks only inspect values and convert nothing, so they belong ahead of the
 * cast. Failures travel back as Arrow statuses.
 */
#include "velocane/backends/zuna/pandas/pandas_astype.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_run_reader.h>

#include "velocane/backends/zuna/pandas/temporal_text.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/common/float_format.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zunabe {
namespace {

using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

// Each chunk of `values` through `format_chunk` (one task per chunk with `use_threads`).
template <typename FormatChunk>
arrow::Result<ChunkedArrayPtr> MapChunks(const ChunkedArrayPtr& values,
                                         const std::shared_ptr<arrow::DataType>& type,
                                         bool use_threads, FormatChunk&& format_chunk) {
  // Sized before the tasks start, so that each task writes only its own slot: no lock is needed
  // and the chunk order is kept whichever task ends first.
  arrow::ArrayVector chunks(values->num_chunks());
  ARROW_RETURN_NOT_OK(zuna::internal::OptionalParallelFor(
      use_threads, values->num_chunks(), [&](int i) -> arrow::Status {
        ARROW_ASSIGN_OR_RAISE(chunks[i], format_chunk(*values->chunk(i)));
        return arrow::Status::OK();
      }));
  // The type is passed explicitly because a column with no chunks has nothing to infer it from.
  return arrow::ChunkedArray::Make(std::move(chunks), type);
}

// Each value of `chunk` (an array of `Values`) as `repr` writes it; a null as "nan".
template <typename Values, typename Repr>
arrow::Result<std::shared_ptr<arrow::Array>> ValueReprs(const arrow::Array& chunk, Repr repr) {
  // The cast is unchecked: `Values` must be the array class of the chunk's real type, which the
  // switch in Texts ensures.
  const auto& values = static_cast<const Values&>(chunk);
  arrow::StringBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(values.length()));
  // raw_values() already includes the offset of a sliced array, so raw[i] and IsNull(i) speak of
  // the same element.
  const auto* raw = values.raw_values();
  for (int64_t i = 0; i < values.length(); ++i) {
    ARROW_RETURN_NOT_OK(builder.Append(values.IsNull(i) ? std::string("nan") : repr(raw[i])));
  }
  return builder.Finish();
}

// Each value of a float or double chunk as Python's repr; a null as "nan".
template <typename ArrowType>
arrow::Result<std::shared_ptr<arrow::Array>> FloatReprs(const arrow::Array& chunk) {
  return ValueReprs<arrow::NumericArray<ArrowType>>(
      chunk, [](typename ArrowType::c_type value) { return zuna::FloatRepr(value); });
}

// Each value of a half float chunk as NumPy's str of a float16; a null as "nan".
arrow::Result<std::shared_ptr<arrow::Array>> HalfFloatReprs(const arrow::Array& chunk) {
  // Arrow stores half floats as 16-bit patterns, so the formatter receives the bits and not a
  // number.
  return ValueReprs<arrow::HalfFloatArray>(chunk, [](uint16_t bits) { return zuna::HalfFloatRepr(bits); });
}

// Writes True or False as Python spells them, and `missing` for a null, so the result holds no
// nulls. `missing` must not be a null pointer.
arrow::Result<std::shared_ptr<arrow::Array>> BooleanTexts(const arrow::Array& chunk,
                                                          const char* missing) {
  const auto& booleans = static_cast<const arrow::BooleanArray&>(chunk);
  arrow::StringBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(booleans.length()));
  for (int64_t i = 0; i < booleans.length(); ++i) {
    ARROW_RETURN_NOT_OK(builder.Append(booleans.IsNull(i)      ? missing
                                       : booleans.Value(i) ? "True"
                                                           : "False"));
  }
  return builder.Finish();
}

// Replaces the nulls of a text column by `text`. A column without nulls comes back as the same
// object, which saves a pass over the data.
arrow::Result<ChunkedArrayPtr> FillNull(const ChunkedArrayPtr& values, const char* text) {
  if (values->null_count() == 0) return values;
  ARROW_ASSIGN_OR_RAISE(
      arrow::Datum filled,
      zuna::CallFunction("coalesce", {arrow::Datum(values), arrow::Datum(std::string(text))}));
  return filled.chunked_array();
}

int64_t UnitsPerSecond(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND:
      return 1;
    case arrow::TimeUnit::MILLI:
      return 1000;
    case arrow::TimeUnit::MICRO:
      return 1000000;
    case arrow::TimeUnit::NANO:
      return 1000000000;
  }
  return 1;
}

// The remainder counted from below, for a positive divisor. C++ gives a remainder the sign of the
// dividend, so -1 % 86400 is -1; adding the divisor yields 86399, the last second of the day
// before 1970.
int64_t FloorMod(int64_t value, int64_t divisor) {
  const int64_t r = value % divisor;
  return r < 0 ? r + divisor : r;
}

// The finest unit that pandas' text of these timestamps needs: none (only dates), or seconds,
// milliseconds, microseconds, nanoseconds.
enum class Precision { kDate, kSecond, kMilli, kMicro, kNano };

// Finds one precision for the whole column: the finest that any value needs, since pandas prints
// all values of a column alike. One value at 12:30 makes the midnights beside it print their
// 00:00:00 too.
Precision TimestampPrecision(const arrow::ChunkedArray& values, arrow::TimeUnit::type unit) {
  const int64_t per_second = UnitsPerSecond(unit);
  const int64_t per_day = per_second * 86400;
  Precision precision = Precision::kDate;
  auto widen = [&](int64_t value) {
    // A whole number of days is midnight and asks for nothing beyond the date.
    if (FloorMod(value, per_day) == 0) return;
    const int64_t fraction = FloorMod(value, per_second);
    Precision p = Precision::kSecond;
    if (fraction != 0) {
      // In a coarse unit these divisors shrink to 1 or 0 (milliseconds give 1 and 0), and the `>
      // 1` tests below keep the modulo from dividing by zero. Example in nanoseconds: a fraction
      // of 1500000 is a multiple of 1000 but not of 1000000, so it needs microseconds.
      const int64_t per_milli = per_second / 1000, per_micro = per_second / 1000000;
      if (per_micro > 1 && fraction % per_micro != 0) {
        p = Precision::kNano;
      } else if (per_milli > 1 && fraction % per_milli != 0) {
        p = Precision::kMicro;
      } else {
        p = Precision::kMilli;
      }
    }
    if (p > precision) precision = p;
  };
  for (const auto& chunk : values.chunks()) {
    const auto& data = *chunk->data();
    const int64_t* raw = data.GetValues<int64_t>(1);
    // Only valid slots are visited, because the number stored under a null is arbitrary and could
    // widen the precision. Positions count from the array's offset, as `raw` does.
    arrow::internal::VisitSetBitRunsVoid(
        data.buffers[0], data.offset, data.length, [&](int64_t position, int64_t length) {
          for (int64_t i = position; i < position + length; ++i) widen(raw[i]);
        });
  }
  return precision;
}

// Formats timestamps without a zone. strftime prints as many fraction digits for %S as the unit of
// its input has, so the cast decides the digits: 1500000000 ns needs milliseconds, becomes 1500 ms
// and prints as 1970-01-01 00:00:01.500.
arrow::Result<ChunkedArrayPtr> TimestampTexts(const ChunkedArrayPtr& values, bool use_threads) {
  const auto unit = static_cast<const arrow::TimestampType&>(*values->type()).unit();
  const Precision precision = TimestampPrecision(*values, unit);
  // Indexed by Precision, so the two orders must stay in step. The date-only case shares seconds
  // with the next one, and only the format string tells them apart.
  static constexpr arrow::TimeUnit::type kUnits[] = {
      arrow::TimeUnit::SECOND, arrow::TimeUnit::SECOND, arrow::TimeUnit::MILLI,
      arrow::TimeUnit::MICRO, arrow::TimeUnit::NANO};
  // The values carry nothing below the chosen unit, so the cast loses nothing.
  ARROW_ASSIGN_OR_RAISE(
      arrow::Datum coarse,
      zuna::CastTo(arrow::Datum(values), arrow::timestamp(kUnits[static_cast<int>(precision)]),
                   /*safe=*/false, use_threads));
  const arrow::compute::StrftimeOptions options(
      precision == Precision::kDate ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S", "C");
  ARROW_ASSIGN_OR_RAISE(arrow::Datum texts, zuna::CallFunction("strftime", {coarse}, &options));
  return FillNull(texts.chunked_array(), "NaT");
}

// The texts of values whose type is not a dictionary; a null as `null_text` where pandas
// prints one (null: the type's own rule).
arrow::Result<ChunkedArrayPtr> Texts(const ChunkedArrayPtr& values, bool use_threads,
                                     const char* null_text) {
  const auto& type = values->type();
  // Only types that ask or_rule follow `null_text`. Floats keep "nan" and timestamps keep "NaT",
  // also when they come from a dictionary.
  auto or_rule = [null_text](const char* rule) { return null_text ? null_text : rule; };
  switch (type->id()) {
    case arrow::Type::HALF_FLOAT:
      return MapChunks(values, arrow::utf8(), use_threads, HalfFloatReprs);
    case arrow::Type::FLOAT:
      return MapChunks(values, arrow::utf8(), use_threads, FloatReprs<arrow::FloatType>);
    case arrow::Type::DOUBLE:
      return MapChunks(values, arrow::utf8(), use_threads, FloatReprs<arrow::DoubleType>);
    case arrow::Type::BOOL: {
      // Resolved before the tasks start and captured by value, so the tasks share nothing but a
      // pointer to constant text.
      const char* missing = or_rule("None");
      return MapChunks(values, arrow::utf8(), use_threads,
                       [missing](const arrow::Array& chunk) { return BooleanTexts(chunk, missing); });
    }
    case arrow::Type::TIMESTAMP:
      if (!static_cast<const arrow::TimestampType&>(*type).timezone().empty()) {
        return ZonedTimestampTexts(values);
      }
      return TimestampTexts(values, use_threads);
    case arrow::Type::DURATION:
      return DurationTexts(values);
    case arrow::Type::DATE32:
    case arrow::Type::DATE64: {
      const arrow::compute::StrftimeOptions options("%Y-%m-%d", "C");
      ARROW_ASSIGN_OR_RAISE(arrow::Datum texts,
                            zuna::CallFunction("strftime", {arrow::Datum(values)}, &options));
      return FillNull(texts.chunked_array(), or_rule("None"));
    }
    // A column of type NA casts to texts that are all null, and each then gets the marker. Large
    // strings come out as plain utf8, like the other results.
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::NA: {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum texts, zuna::CastTo(arrow::Datum(values), arrow::utf8(),
                                                             false, use_threads));
      return FillNull(texts.chunked_array(), or_rule("None"));
    }
    default:
      if (arrow::is_integer(type->id()) && values->null_count() > 0) {
        // pandas holds an integer column with missing values as float64.
        ARROW_ASSIGN_OR_RAISE(arrow::Datum floats, zuna::CastTo(arrow::Datum(values),
                                                                arrow::float64(), false, use_threads));
        // The second pass takes the DOUBLE case, so integers 1 and null print as "1.0" and "nan".
        // Integers beyond 2^53 may be rounded on the way, as float64 cannot hold them all.
        return Texts(floats.chunked_array(), use_threads, null_text);
      }
      break;
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum texts,
                        zuna::CastTo(arrow::Datum(values), arrow::utf8(), false, use_threads));
  // No marker is filled in here, so nulls of the remaining types, such as decimals, stay null.
  return texts.chunked_array();
}

}  // namespace

arrow::Result<ChunkedArrayPtr> PandasStrings(const ChunkedArrayPtr& values, bool use_threads) {
  // Without a dictionary each type applies its own marker; a missing text prints "None" here but
  // "nan" below.
  if (values->type()->id() != arrow::Type::DICTIONARY) return Texts(values, use_threads, nullptr);
  const auto& value_type =
      static_cast<const arrow::DictionaryType&>(*values->type()).value_type();
  // Decoding to the value type lets Texts format the categories by their own type, and turns
  // missing entries into ordinary nulls.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded,
                        zuna::CastTo(arrow::Datum(values), value_type, false, use_threads));
  return Texts(decoded.chunked_array(), use_threads, "nan");
}

// Rounds towards the past, also before 1970, where a truncating division would round up. The zone
// is kept and nulls stay null. Values of other types than timestamps go straight to the final
// cast, with no zone.
arrow::Result<ChunkedArrayPtr> FlooredTimestamps(const ChunkedArrayPtr& values,
                                                 arrow::TimeUnit::type unit, bool use_threads) {
  std::string zone;
  arrow::Datum datum(values);
  if (values->type()->id() == arrow::Type::TIMESTAMP) {
    const auto& type = static_cast<const arrow::TimestampType&>(*values->type());
    zone = type.timezone();
    if (type.unit() > unit) {
      // The counts divided with the quotient rounded down, in int64: no instant can leave the
      // range the way a floor in the fine unit can below the earliest nanosecond.
      int64_t factor = 1;
      // Relies on Arrow numbering its units from seconds to nanoseconds, each 1000 times finer
      // than the last: nanoseconds to seconds takes three steps, giving 1000000000.
      for (int u = unit; u < type.unit(); ++u) factor *= 1000;
      ARROW_ASSIGN_OR_RAISE(auto counts, zuna::CastTo(datum, arrow::int64(), false, use_threads));
      const arrow::Datum divisor(factor);
      ARROW_ASSIGN_OR_RAISE(auto quotient, zuna::CallFunction("divide", {counts, divisor}));
      ARROW_ASSIGN_OR_RAISE(auto product, zuna::CallFunction("multiply", {quotient, divisor}));
      ARROW_ASSIGN_OR_RAISE(auto remainder, zuna::CallFunction("subtract", {counts, product}));
      // Integer division drops towards zero, so a negative remainder marks a quotient that is one
      // too high. For -1 ns to seconds the quotient is 0 and the remainder -1, so the result is -1
      // s, which is 23:59:59 on the last day of 1969.
      ARROW_ASSIGN_OR_RAISE(auto below, zuna::CallFunction("less", {remainder, arrow::Datum(int64_t{0})}));
      ARROW_ASSIGN_OR_RAISE(auto lower, zuna::CallFunction("subtract", {quotient, arrow::Datum(int64_t{1})}));
      ARROW_ASSIGN_OR_RAISE(datum, zuna::CallFunction("if_else", {below, lower, quotient}));
    }
  }
  // After the division `datum` holds plain int64 counts already in the target unit, so this cast
  // only relabels them and puts the zone back. Otherwise it does the conversion itself.
  ARROW_ASSIGN_OR_RAISE(datum, zuna::CastTo(datum, arrow::timestamp(unit, zone), /*safe=*/false,
                                            use_threads));
  return datum.chunked_array();
}

// Gives the truth value of each element. A column that is no dictionary yields no nulls, since a
// missing value becomes true or false by its type; only a missing category remains null.
arrow::Result<ChunkedArrayPtr> PandasTruth(const ChunkedArrayPtr& values, bool use_threads) {
  ChunkedArrayPtr plain = values;
  if (values->type()->id() == arrow::Type::DICTIONARY) {
    const auto& value_type =
        static_cast<const arrow::DictionaryType&>(*values->type()).value_type();
    ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded,
                          zuna::CastTo(arrow::Datum(values), value_type, false, use_threads));
    plain = decoded.chunked_array();
    if (plain->null_count() > 0) {
      // A categorical's missing value is no category: it stays missing.
      ARROW_ASSIGN_OR_RAISE(auto truth, PandasTruth(plain, use_threads));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, zuna::CallFunction("is_valid", {arrow::Datum(plain)}));
      ARROW_ASSIGN_OR_RAISE(
          arrow::Datum kept,
          zuna::CallFunction("if_else", {valid, arrow::Datum(truth),
                                         arrow::Datum(arrow::MakeNullScalar(arrow::boolean()))}));
      return kept.chunked_array();
    }
  }
  const auto id = plain->type()->id();
  if (id == arrow::Type::DATE32 || id == arrow::Type::DATE64) {
    // Every date is truthy; a missing one is None.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, zuna::CallFunction("is_valid", {arrow::Datum(plain)}));
    return valid.chunked_array();
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum truth, zuna::CastTo(arrow::Datum(plain), arrow::boolean(),
                                                         /*safe=*/false, use_threads));
  ChunkedArrayPtr result = truth.chunked_array();
  if (result->null_count() == 0) return result;
  // NaN and NaT are truthy; None is not.
  const bool missing_is_true = arrow::is_integer(id) || arrow::is_floating(id) ||
                               id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
  ARROW_ASSIGN_OR_RAISE(
      arrow::Datum filled,
      zuna::CallFunction("coalesce", {arrow::Datum(result), arrow::Datum(missing_is_true)}));
  return filled.chunked_array();
}

namespace {

// The counts of unit `from` that unit `to` can hold: int64's range over the factor between
// them, the smallest count (NaT) left out.
std::pair<int64_t, int64_t> CountsThatFit(arrow::TimeUnit::type from, arrow::TimeUnit::type to) {
  // Both callers return early unless `to` is finer, so the factor is at least 1000. From seconds
  // to nanoseconds it is 1000000000, and the largest count that fits is 9223372036.
  int64_t factor = 1;
  for (int u = from; u < to; ++u) factor *= 1000;
  return {std::numeric_limits<int64_t>::min() / factor + 1, std::numeric_limits<int64_t>::max() / factor};
}

}  // namespace

// Reports the first value that would overflow the finer unit, and passes when there is none.
// `from` must be the type of `values`, because its unit gives the limits and the chunks are cast
// unchecked.
arrow::Status CheckTimesFit(const arrow::ChunkedArray& values, const arrow::TimestampType& from,
                            arrow::TimeUnit::type to) {
  // The same or a coarser unit never enlarges a count, so nothing can overflow.
  if (from.unit() >= to) return arrow::Status::OK();
  const auto [low, high] = CountsThatFit(from.unit(), to);
  for (const auto& chunk : values.chunks()) {
    const auto& times = static_cast<const arrow::TimestampArray&>(*chunk);
    for (int64_t i = 0; i < times.length(); ++i) {
      // The null test comes first, because the number stored under a null means nothing and must
      // not raise an error.
      if (times.IsNull(i) || (times.Value(i) <= high && times.Value(i) >= low)) continue;
      ARROW_ASSIGN_OR_RAISE(auto time, times.GetScalar(i));
      auto naive = std::static_pointer_cast<arrow::TimestampScalar>(time);
      const arrow::compute::StrftimeOptions whole_seconds("%Y-%m-%d %H:%M:%S", "C");
      // Only the offending value is floored and formatted, as a column of one. Whole seconds keep
      // fraction digits out of the message: 9223372037 s, one past the nanosecond limit, is
      // reported as 2262-04-11 23:47:17.
      ARROW_ASSIGN_OR_RAISE(auto floored, FlooredTimestamps(std::make_shared<arrow::ChunkedArray>(
                                                                times.Slice(i, 1)),
                                                            arrow::TimeUnit::SECOND, false));
      ARROW_ASSIGN_OR_RAISE(auto text, zuna::CallFunction("strftime", {arrow::Datum(floored)}, &whole_seconds));
      ARROW_ASSIGN_OR_RAISE(auto first, text.chunked_array()->GetScalar(0));
      static constexpr const char* kUnitNames[] = {"second", "millisecond", "microsecond", "nanosecond"};
      return arrow::Status::Invalid("OutOfBoundsDatetime: Out of bounds ", kUnitNames[to], " timestamp: ",
                                    first->ToString());
    }
  }
  return arrow::Status::OK();
}

// The counterpart of CheckTimesFit for durations, with the same limits and the same stop at the
// first overflow. The message needs no formatting of dates: it gives the raw count in its own
// unit, such as 9223372037 seconds to timedelta64[ns].
arrow::Status CheckDurationsFit(const arrow::ChunkedArray& values, const arrow::DurationType& from,
                                arrow::TimeUnit::type to) {
  if (from.unit() >= to) return arrow::Status::OK();
  const auto [low, high] = CountsThatFit(from.unit(), to);
  // Both tables are indexed by Arrow's unit number, the names by the source unit and the codes by
  // the target, so their order must follow the enum.
  static constexpr const char* kUnitNames[] = {"seconds", "milliseconds", "microseconds", "nanoseconds"};
  static constexpr const char* kUnitCodes[] = {"s", "ms", "us", "ns"};
  for (const auto& chunk : values.chunks()) {
    const auto& durations = static_cast<const arrow::DurationArray&>(*chunk);
    for (int64_t i = 0; i < durations.length(); ++i) {
      if (durations.IsNull(i) || (durations.Value(i) <= high && durations.Value(i) >= low)) continue;
      return arrow::Status::Invalid("OutOfBoundsTimedelta: Cannot convert ", durations.Value(i), " ",
                                    kUnitNames[from.unit()], " to timedelta64[", kUnitCodes[to],
                                    "] without overflow");
    }
  }
  return arrow::Status::OK();
}

}  // namespace zunabe
