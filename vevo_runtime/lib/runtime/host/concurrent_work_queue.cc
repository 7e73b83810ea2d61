/*
 * Keeps a process-wide table of named queue factories and makes queues from configuration strings.
 * Registration and lookup share one mutex, while the factory itself runs after it is released.
 */
#include "vevo_runtime/lib/runtime/host/concurrent_work_queue.h"

#include <mutex>
#include <utility>

#include "llvm/ADT/StringMap.h"

namespace vevo {
namespace {

struct FactoryRegistry {
  std::mutex mu;
  llvm::StringMap<WorkQueueFactory> factories;
};

// Created on first use, never destroyed.
FactoryRegistry& GetFactoryRegistry() {
  static auto* registry = new FactoryRegistry();
  return *registry;
}

}  // namespace

ConcurrentWorkQueue::~ConcurrentWorkQueue() = default;

void RegisterWorkQueueFactory(llvm::StringRef name, WorkQueueFactory factory) {
  FactoryRegistry& registry = GetFactoryRegistry();
  std::lock_guard<std::mutex> lock(registry.mu);
  registry.factories.try_emplace(name, std::move(factory));
}

std::unique_ptr<ConcurrentWorkQueue> CreateWorkQueue(llvm::StringRef config) {
  // Splits at the first colon only: "pool:4:x" gives the name "pool" and the arguments "4:x".
  // Without a colon the arguments are empty.
  auto [name, arguments] = config.split(':');
  WorkQueueFactory factory;
  {
    FactoryRegistry& registry = GetFactoryRegistry();
    std::lock_guard<std::mutex> lock(registry.mu);
    auto it = registry.factories.find(name);
    if (it == registry.factories.end()) return nullptr;
    // Copied so that the call below needs neither the lock nor the map entry.
    factory = it->second;
  }
  // Called outside the lock: a factory may itself make queues.
  return factory(arguments);
}

}  // namespace vevo
