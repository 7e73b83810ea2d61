// The one-line note a pass writes for each rewrite ("Optimize ..."): level 3, also printed on
// standard output, built only when the threshold is at least 3.
#ifndef VELOCANE_PASSES_REWRITE_NOTE_H_
#define VELOCANE_PASSES_REWRITE_NOTE_H_

#include "lumo/lib/log.h"

#define VELOCANE_NOTE_REWRITE(file)                      \
  if (::lumo::log::LogMessage::getMinLogLevel() < 3) {   \
  } else                                                 \
    ::lumo::log::LogMessage((file), __LINE__, /*numbered=*/false, /*echo_to_stdout=*/true, 3)

#endif  // VELOCANE_PASSES_REWRITE_NOTE_H_
