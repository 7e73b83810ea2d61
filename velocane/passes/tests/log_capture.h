// Captures the framework log for the lifetime of the object.
#ifndef VELOCANE_PASSES_TESTS_LOG_CAPTURE_H_
#define VELOCANE_PASSES_TESTS_LOG_CAPTURE_H_

#include <iostream>
#include <sstream>
#include <string>

#include "lumo/lib/log.h"

namespace velocane::testing {

class LogCapture {
 public:
  LogCapture() { lumo::log::SetStreamSink(stream_); }
  ~LogCapture() { lumo::log::SetStreamSink(std::cerr); }
  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
};

}  // namespace velocane::testing

#endif  // VELOCANE_PASSES_TESTS_LOG_CAPTURE_H_
