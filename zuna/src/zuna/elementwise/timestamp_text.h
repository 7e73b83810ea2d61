// Timestamps of texts in the ISO 8601 layouts that pandas reads the same whatever route it
// takes: "2020-01-05", "2020-01-05 10:11:12", "2020-01-05T10:11:12.5", each optionally with a
// zone ("Z", "+01:00"), and "20200105".
//
// The reader is strict: it answers only when every text of the column is one of these layouts
// as the rule asks, names a real day and time, and the instant fits the unit. Any other column
// gets no answer (nullopt), so that the caller can ask pandas, whose answer (a value, NaT or an
// error) is then the right one. A missing row and an empty text are missing timestamps.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zuna {

// The layout of one text: date only or with a time (after ' ' or 'T'), with or without a
// fraction of the second; "compact" is the eight digits of "%Y%m%d".
struct TimestampTextLayout {
  bool compact = false;
  bool has_time = false;
  char separator = ' ';
  bool has_fraction = false;

  bool operator==(const TimestampTextLayout&) const = default;
};

struct TimestampTextRule {
  enum class Kind {
    kLikeFirst,  // every text in the layout of the first one (pandas guesses its format from it)
    kExact,      // every text in `layout` (a format given by the caller)
    kAnyIso,     // any of the layouts, compact only where all are
  };
  Kind kind = Kind::kLikeFirst;
  TimestampTextLayout layout;  // for kExact
  bool zones = true;           // whether texts may carry a zone (one zone for all of them)
  arrow::TimeUnit::type unit = arrow::TimeUnit::NANO;
};

// The layout of a strftime format, where it is one of the layouts above without a zone.
std::optional<TimestampTextLayout> LayoutOfFormat(const std::string& format);

// The column of utf8 `texts` as timestamps of `rule.unit` (with the texts' zone: "UTC" for "Z"
// and "+00:00", else "+HH:MM"), or nullopt where the rule does not read every text.
arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> ParseTimestampTexts(
    const std::shared_ptr<arrow::ChunkedArray>& texts, const TimestampTextRule& rule,
    bool use_threads = true);

}  // namespace zuna
