/*
 * Keeps one process-wide flag in an atomic; any nonzero value sets it, and relaxed ordering orders
 * no other memory.
 */
#include "velocane/lib/pandas_version.h"

#include <atomic>

namespace velocane {
namespace {

std::atomic<bool> pd_version_under2{false};

}  // namespace

void _SetPdVersionUnder2(int value) {
  pd_version_under2.store(value != 0, std::memory_order_relaxed);
}

bool _GetPdVersionUnder2() { return pd_version_under2.load(std::memory_order_relaxed); }

}  // namespace velocane
