// Devices of a host context: device types registered by name, and
// reference-counted devices, the host device `CpuDevice` first of all.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_DEVICE_H_
#define VEVO_RUNTIME_LIB_RUNTIME_DEVICE_H_

#include <memory>
#include <string>

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace vevo {

// A device-type name; registered types compare by address.
class DeviceType {
 public:
  explicit DeviceType(llvm::StringRef name) : name_(name.str()) {}
  DeviceType(const DeviceType&) = delete;
  DeviceType& operator=(const DeviceType&) = delete;

  llvm::StringRef name() const { return name_; }

  // The type "Unknown", answered for names that were never registered.
  static const DeviceType* kUnknownDeviceType;

 private:
  std::string name_;
};

// Device types in registration order. Written only by load-time initialisers,
// before any runtime thread exists, so it has no lock.
class DeviceTypeRegistry {
 public:
  // Appends a type; an equal name registered earlier is not looked for.
  const DeviceType& RegisterDeviceType(llvm::StringRef name);
  // The first type registered under `name`, else `DeviceType::kUnknownDeviceType`.
  const DeviceType& GetDeviceType(llvm::StringRef name) const;

 private:
  llvm::SmallVector<std::unique_ptr<DeviceType>, 4> types_;
};

DeviceTypeRegistry* GetStaticDeviceTypeRegistry();
const DeviceType& RegisterDeviceType(llvm::StringRef name);
const DeviceType& GetStaticDeviceType(llvm::StringRef name);

class Device : public runa::ReferenceCounted<Device> {
 public:
  Device(const DeviceType& type, llvm::StringRef name) : type_(&type), name_(name.str()) {}
  virtual ~Device();

  const DeviceType& type() const { return *type_; }
  llvm::StringRef name() const { return name_; }

 private:
  const DeviceType* type_;
  std::string name_;
};

namespace internal {
// Register "cpu" and "Unknown" once each, however many units ask.
const DeviceType* RegisterCpuDeviceTypeOnce();
const DeviceType* RegisterUnknownDeviceTypeOnce();
}  // namespace internal

// Per device class, the registered type of its devices.
template <typename T>
class DeviceTraits;

class CpuDevice;

template <>
class DeviceTraits<CpuDevice> {
 public:
  // Set at load time by every unit that includes this header; the first
  // registers "cpu", the others find it registered.
  static inline const DeviceType* kDeviceType = internal::RegisterCpuDeviceTypeOnce();
};

// The host device.
class CpuDevice : public Device, public DeviceTraits<CpuDevice> {
 public:
  static const char* type_name() { return "cpu"; }
  explicit CpuDevice(llvm::StringRef name) : Device(*internal::RegisterCpuDeviceTypeOnce(), name) {}
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_DEVICE_H_
