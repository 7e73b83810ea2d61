/*
 * Keeps the process-wide list of device types and hands out references into it. The free functions
 * forward to one static registry, and the two "Once" functions add their type on first call, then
 * return the same address.
 */
#include "vevo_runtime/lib/runtime/host/device.h"

namespace vevo {

const DeviceType* DeviceType::kUnknownDeviceType = internal::RegisterUnknownDeviceTypeOnce();

const DeviceType& DeviceTypeRegistry::RegisterDeviceType(llvm::StringRef name) {
  // Held by pointer, so a type keeps its address when the list grows.
  types_.push_back(std::make_unique<DeviceType>(name));
  return *types_.back();
}

const DeviceType& DeviceTypeRegistry::GetDeviceType(llvm::StringRef name) const {
  for (const std::unique_ptr<DeviceType>& type : types_) {
    if (type->name() == name) return *type;
  }
  // Reached after the loop, because the first call may append to the list being scanned.
  return *internal::RegisterUnknownDeviceTypeOnce();
}

DeviceTypeRegistry* GetStaticDeviceTypeRegistry() {
  static auto* registry = new DeviceTypeRegistry();
  return registry;
}

const DeviceType& RegisterDeviceType(llvm::StringRef name) {
  return GetStaticDeviceTypeRegistry()->RegisterDeviceType(name);
}

const DeviceType& GetStaticDeviceType(llvm::StringRef name) {
  return GetStaticDeviceTypeRegistry()->GetDeviceType(name);
}

Device::~Device() = default;

namespace internal {

const DeviceType* RegisterCpuDeviceTypeOnce() {
  static const DeviceType* const type = &RegisterDeviceType(CpuDevice::type_name());
  return type;
}

const DeviceType* RegisterUnknownDeviceTypeOnce() {
  static const DeviceType* const type = &RegisterDeviceType("Unknown");
  return type;
}

}  // namespace internal
}  // namespace vevo
