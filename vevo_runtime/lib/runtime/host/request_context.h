// What belongs to one request (one run of a BEF function): its id, the host
// context, a resource context owned by the caller, typed context data and the
// cancellation state. Every kernel reaches it through its execution context.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_REQUEST_CONTEXT_H_
#define VEVO_RUNTIME_LIB_RUNTIME_REQUEST_CONTEXT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"
#include "vevo_runtime/lib/runtime/support/unique_any.h"

namespace vevo {

class HostContext;

// Named resources of a request, created on first use. Owned by the caller of
// a run and outliving it.
class ResourceContext {
 public:
  ResourceContext() = default;
  ResourceContext(const ResourceContext&) = delete;
  ResourceContext& operator=(const ResourceContext&) = delete;

  // The T stored under `name`, made from `args` when the name is absent; null
  // when the name holds an object of another type.
  template <typename T, typename... Args>
  T* GetOrCreateResource(llvm::StringRef name, Args&&... args) {
    std::lock_guard<std::mutex> lock(mu_);
    auto [it, inserted] = resources_.try_emplace(name);
    if (inserted) it->second = UniqueAny::Make<T>(std::forward<Args>(args)...);
    return it->second.template get_if<T>();
  }

  // The T stored under `name`, or null.
  template <typename T>
  T* GetResource(llvm::StringRef name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = resources_.find(name);
    return it == resources_.end() ? nullptr : it->second.template get_if<T>();
  }

 private:
  std::mutex mu_;
  llvm::StringMap<UniqueAny> resources_;  // guarded by mu_
};

namespace internal {
// Dense per-owner type indices: 0, 1, 2, ... in order of first use.
template <typename Owner>
class DenseTypeIndex {
 public:
  template <typename T>
  static size_t Get() {
    static const size_t index = next_.fetch_add(1, std::memory_order_relaxed);
    return index;
  }

 private:
  static inline std::atomic<size_t> next_{0};
};
}  // namespace internal

// Typed data, at most one object per type, indexed densely by type.
template <typename Owner>
class MapByType {
 public:
  class StorageBase {
   public:
    virtual ~StorageBase() = default;
  };

  MapByType() = default;
  MapByType(MapByType&&) = default;
  MapByType& operator=(MapByType&&) = default;
  // Entries are destroyed from the last to the first.
  ~MapByType() {
    while (!data_.empty()) data_.pop_back();
  }

  template <typename T, typename... Args>
  T& emplace(Args&&... args) {
    size_t index = internal::DenseTypeIndex<Owner>::template Get<T>();
    if (index >= data_.size()) data_.resize(index + 1);
    data_[index] = std::make_unique<Storage<T>>(std::forward<Args>(args)...);
    return static_cast<Storage<T>*>(data_[index].get())->value;
  }

  template <typename T>
  T* getIfExists() const {
    size_t index = internal::DenseTypeIndex<Owner>::template Get<T>();
    if (index >= data_.size() || !data_[index]) return nullptr;
    return &static_cast<Storage<T>*>(data_[index].get())->value;
  }

  bool empty() const {
    for (const auto& entry : data_) {
      if (entry) return false;
    }
    return true;
  }

 private:
  template <typename T>
  struct Storage : StorageBase {
    template <typename... Args>
    explicit Storage(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
  };

  llvm::SmallVector<std::unique_ptr<StorageBase>, 6> data_;
};

// Cancellation state of a request: empty until the first `Cancel` stores an
// error value (CANCELLED, "Cancelled"); it never goes back.
class CancellationContext : public runa::ReferenceCounted<CancellationContext> {
 public:
  CancellationContext() = default;
  ~CancellationContext();

  void Cancel();
  // The cancellation value (acquire load), null unless cancelled.
  runa::AsyncValue* GetCancelAsyncValue() const { return cancel_value_.load(std::memory_order_acquire); }

 private:
  std::atomic<runa::AsyncValue*> cancel_value_{nullptr};  // owns one reference
};

class RequestContext : public runa::ReferenceCounted<RequestContext> {
 public:
  int64_t id() const { return id_; }
  HostContext* host() const { return host_; }
  ResourceContext* resource_context() const { return resource_context_; }
  MapByType<RequestContext>& context_data() { return context_data_; }
  const MapByType<RequestContext>& context_data() const { return context_data_; }

  void Cancel() { cancellation_->Cancel(); }
  runa::AsyncValue* GetCancelAsyncValue() const { return cancellation_->GetCancelAsyncValue(); }
  bool IsCancelled() const { return GetCancelAsyncValue() != nullptr; }

 private:
  friend class RequestContextBuilder;
  friend class runa::ReferenceCounted<RequestContext>;

  RequestContext(int64_t id, HostContext* host, ResourceContext* resource_context,
                 MapByType<RequestContext> context_data)
      : id_(id),
        host_(host),
        resource_context_(resource_context),
        context_data_(std::move(context_data)),
        cancellation_(runa::MakeRef<CancellationContext>()) {}
  ~RequestContext() = default;

  // Members go in reverse order: cancellation, then context data.
  int64_t id_;
  HostContext* host_;
  ResourceContext* resource_context_;
  MapByType<RequestContext> context_data_;
  runa::RCReference<CancellationContext> cancellation_;
};

class RequestContextBuilder {
 public:
  RequestContextBuilder(HostContext* host, ResourceContext* resource_context, int64_t id = 0)
      : id_(id), host_(host), resource_context_(resource_context) {}

  MapByType<RequestContext>& context_data() { return context_data_; }

  // A new request context (count 1) with the context data moved in.
  llvm::Expected<runa::RCReference<RequestContext>> build() &&;

 private:
  int64_t id_;
  HostContext* host_;
  ResourceContext* resource_context_;
  MapByType<RequestContext> context_data_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_REQUEST_CONTEXT_H_
