// Re-running this test binary in a child process, for tests that need a fresh process
// (the log threshold is read once per process): the shared test helper under this library's
// testing namespace.
#pragma once

#include "runa/platform/tests/child_process.h"

namespace zuna::testing {

using runa::testing::ChildOutput;
using runa::testing::EnvChange;
using runa::testing::IsChild;
using runa::testing::RunSelf;
using runa::testing::SetSelfPath;

}  // namespace zuna::testing
