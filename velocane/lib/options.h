// Plain option records that Python fills and hands to `execute`: the compile
// options of one call with their per-pass overrides, and the three records
// that travel through a program as values to the kernels that read them.
#ifndef VELOCANE_LIB_OPTIONS_H_
#define VELOCANE_LIB_OPTIONS_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace velocane {

// The override of one optimisation pass. An entry in
// `VelocaneCompileOptions::pass_options` replaces both the pipeline's on/off
// default and its option string, so a fresh record switches the pass off.
struct PassOptions {
  bool enabled = false;
  std::string options;  // in the form that pass reads
};

// The options of one `execute` call.
struct VelocaneCompileOptions {
  bool do_opt = true;            // run the optimisation pipeline; "-O0" clears it
  std::string target = "zuna";   // backend name in the backend registry
  // Backend name -> option key -> value text; filled by "-B<backend>,k=v,...".
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> backend_options;
  // Pass name -> override; names outside the pipeline are ignored.
  std::unordered_map<std::string, PassOptions> pass_options;
  bool _pd_version_under2 = false;  // copied into the process-wide switch by `execute`
};

// The options of reading a CSV file; each field plays the role of the pandas
// `read_csv` keyword named beside it.
struct ReadCSVOptions {
  int32_t skiprows = 0;                    // skiprows
  bool autogenerate_column_names = false;  // header=None
  std::string delimiter = ",";             // delimiter
  std::vector<int32_t> index_col;          // index_col; empty: a range index
  std::vector<std::string> include_columns;  // usecols; empty: all
  std::vector<std::string> names;          // names; empty: the header's
  std::string default_dtype;               // dtype for all columns; empty: inferred
  std::unordered_map<std::string, std::string> column_types;  // dtype by column
  std::string comment;                     // comment; empty: none

  // Stores `dtype` as the dtype of column `name`, replacing an earlier one.
  void set_column_type(const std::string& name, const std::string& dtype) {
    column_types[name] = dtype;
  }
};

// Options of the reduction kernels.
struct AggregateOptions {
  int32_t ddof = 1;  // delta degrees of freedom of std and var
};

// Options of writing a table to a Parquet file.
struct WriteParquetOptions {
  bool preserve_index = false;
  bool keep_range = false;
  std::string compression;
  std::string metadata;
};

}  // namespace velocane

#endif  // VELOCANE_LIB_OPTIONS_H_
