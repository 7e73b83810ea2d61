/*
 * Converts a module into one byte image. Entities are collected first, and a failed collection
 * gives an empty buffer without emitting anything. The sections are then encoded in an order that
 * matters: string offsets must exist before kernels, types and function names refer to them, and
 * attribute offsets are entered in the shared index before functions are encoded. Data for the
 * location and optional sections gathers on the side while attributes and functions are written,
 * and is framed at the end.
 */
#include "vevo_runtime/compiler/bef/mlir_to_bef.h"

#include <algorithm>
#include <string>
#include <vector>

#include "vevo_runtime/compiler/bef/bef_attr_emitter.h"
#include "vevo_runtime/lib/runtime/bef/bef_encoding.h"
#include "vevo_runtime/compiler/bef/bef_entity_table.h"
#include "vevo_runtime/compiler/bef/bef_function_emitter.h"
#include "vevo_runtime/compiler/bef/bef_location_emitter.h"

namespace vevo {
namespace {

using internal::EntityIndex;
using internal::EntityTable;

// The image: the header, then framed sections.
class BEFFileEmitter : public BefEmitter {
 public:
  BEFFileEmitter() {
    EmitByte(kBEFMagic1);
    EmitByte(kBEFMagic2);
    EmitByte(kBEFVersion0);
  }

  // The id, the VBR of twice the payload length plus the flag of an
  // alignment byte, the alignment byte and padding when the payload would
  // otherwise start misaligned, then the payload.
  void EmitSection(BEFSectionID id, const BefEmitter& payload) {
    EmitByte(static_cast<uint8_t>(id));
    // The lowest bit is left free for the alignment flag: a 5-byte payload is announced as 10
    // without an alignment byte and as 11 with one.
    uint64_t length = 2 * static_cast<uint64_t>(payload.size());
    unsigned alignment = payload.GetRequiredAlignment();
    // Tests where the payload would start if only the length came before it. With size() at 6, a
    // one-byte length and alignment 4, it would start at 7, so the other branch runs: length at 6,
    // alignment byte at 7, payload at 8.
    if (alignment < 2 || (size() + GetVbrIntSize(length)) % alignment == 0) {
      EmitVbrInt(length);
    } else {
      EmitVbrInt(length + 1);
      EmitByte(static_cast<uint8_t>(alignment));
      EmitAlignment(alignment);
    }
    EmitBytes(payload.result());
  }
};

}  // namespace

class BEFModuleEmitter {
 public:
  BEFModuleEmitter(mlir::ModuleOp module, bool optional_sections)
      : module_(module), optional_sections_(optional_sections), entities_(module, optional_sections) {}

  // Must succeed before Emit(), which reads everything it writes from this table.
  mlir::LogicalResult Collect() { return entities_.Collect(module_); }

  // Call it once per object: EmitFunctions appends to index_.functions, so a second run would list
  // the functions again.
  BefBuffer Emit() {
    EmitStrings();
    BefEmitter attribute_types;
    EmitAttributes(attribute_types);
    EmitKernels();
    EmitTypes();
    BefLocationEmitter locations;
    BefEmitter attribute_names;
    BefEmitter register_types;
    EmitFunctions(locations, optional_sections_ ? &attribute_names : nullptr,
                  optional_sections_ ? &register_types : nullptr);
    // Countdown values do not raise this count, so a module without any encodable location gets
    // neither section.
    if (locations.GetNumLocations() != 0) {
      file_.EmitSection(BEFSectionID::kLocationStrings, locations.GetStringsSection());
      file_.EmitSection(BEFSectionID::kLocations, locations);
    }
    if (optional_sections_) {
      file_.EmitSection(BEFSectionID::kAttributeTypes, attribute_types);
      file_.EmitSection(BEFSectionID::kAttributeNames, attribute_names);
      file_.EmitSection(BEFSectionID::kRegisterTypes, register_types);
    }
    return file_.TakeResult();
  }

 private:
  // Distinct strings in byte-wise order, each followed by a NUL.
  void EmitStrings() {
    std::vector<llvm::StringRef> strings;
    for (const auto& entry : entities_.strings()) strings.push_back(entry.getKey());
    // Sorting makes the string offsets independent of the order in which the table yields its
    // entries.
    llvm::sort(strings, [](llvm::StringRef a, llvm::StringRef b) { return a.compare(b) < 0; });
    BefStringEmitter emitter;
    for (llvm::StringRef text : strings)
      index_.string_offsets[text] = static_cast<uint32_t>(emitter.EmitString(text));
    file_.EmitSection(BEFSectionID::kStrings, emitter);
  }

  void EmitAttributes(BefEmitter& attribute_types) {
    BefAttrEmitter emitter;
    BefEmitter pairs;
    for (mlir::Attribute attr : entities_.attributes()) {
      BEFAttributeType type = emitter.AttributeType(attr);
      // Symbol references need the compilation units to be encoded, so they take their own path.
      size_t offset = type == kBEFAttrSymbolRef
                          ? emitter.EmitSymbolRefAttribute(entities_.units(),
                                                           llvm::cast<mlir::SymbolRefAttr>(attr))
                          : emitter.EmitAttribute(type, attr);
      index_.attribute_offsets[attr] = static_cast<uint32_t>(offset);
      pairs.EmitVbrInt(offset);
      pairs.EmitVbrInt(type);
    }
    if (optional_sections_) {
      attribute_types.EmitVbrInt(entities_.attributes().size());
      attribute_types.EmitEmitter(pairs);
    }
    file_.EmitSection(BEFSectionID::kAttributes, emitter);
  }

  void EmitKernels() {
    BefEmitter emitter;
    emitter.EmitVbrInt(entities_.kernels().size());
    // A name missing from the map would silently yield the default value, so kernel names have to
    // be among the collected strings.
    for (llvm::StringRef name : entities_.kernels()) emitter.EmitVbrInt(index_.string_offsets.lookup(name));
    file_.EmitSection(BEFSectionID::kKernels, emitter);
  }

  void EmitTypes() {
    BefEmitter emitter;
    emitter.EmitVbrInt(entities_.types().size());
    // A type is stored as the offset of its text, so that same text must have been collected as a
    // string.
    for (mlir::Type type : entities_.types())
      emitter.EmitVbrInt(index_.string_offsets.lookup(internal::GetTypeText(type)));
    file_.EmitSection(BEFSectionID::kTypes, emitter);
  }

  // The FunctionIndex and Functions sections.
  void EmitFunctions(BefLocationEmitter& locations, BefEmitter* attribute_names,
                     BefEmitter* register_types) {
    size_t num_functions = entities_.functions().size();
    if (attribute_names != nullptr) attribute_names->EmitVbrInt(num_functions);
    if (register_types != nullptr) register_types->EmitVbrInt(num_functions);

    BEFFunctionEmitter functions(entities_, index_);
    for (const EntityTable::FunctionEntry& function : entities_.functions()) {
      // The entry is pushed before the body is encoded, because functions.size() at this moment is
      // the recorded offset.
      index_.functions.push_back(
          {index_.string_offsets.lookup(function.name), functions.size(), function.type, function.kind});
      if (function.kind == FunctionKind::kNativeFunction) continue;
      // Only the region's first block is passed on, so the region must not be empty.
      functions.EmitFunction(function.region->front(), function.region->getParentOp(), locations,
                             attribute_names, register_types);
    }

    BefEmitter function_index;
    function_index.EmitVbrInt(index_.functions.size());
    for (const EntityIndex::FunctionIndexEntry& entry : index_.functions) {
      function_index.EmitByte(static_cast<uint8_t>(entry.kind));
      function_index.EmitVbrInt(entry.function_offset);
      function_index.EmitVbrInt(entry.name_offset);
      function_index.EmitVbrInt(entry.type.getNumInputs());
      for (mlir::Type type : entry.type.getInputs()) function_index.EmitVbrInt(entities_.GetTypeIndex(type));
      function_index.EmitVbrInt(entry.type.getNumResults());
      for (mlir::Type type : entry.type.getResults()) function_index.EmitVbrInt(entities_.GetTypeIndex(type));
    }
    // The index precedes the bodies in the image although it holds their offsets, which is why the
    // bodies were first encoded into an emitter of their own.
    file_.EmitSection(BEFSectionID::kFunctionIndex, function_index);
    file_.EmitSection(BEFSectionID::kFunctions, functions);
  }

  mlir::ModuleOp module_;
  bool optional_sections_;
  EntityTable entities_;
  // Filled in steps: string offsets by EmitStrings, attribute offsets by EmitAttributes, function
  // entries by EmitFunctions.
  EntityIndex index_;
  BEFFileEmitter file_;
};

BefBuffer ConvertMLIRToBEF(mlir::ModuleOp module, bool disable_optional_sections) {
  BEFModuleEmitter emitter(module, !disable_optional_sections);
  if (failed(emitter.Collect())) return {};
  return emitter.Emit();
}

}  // namespace vevo
