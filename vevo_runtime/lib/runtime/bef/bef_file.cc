/*
 * Opens a BEF image from memory, turns its sections into kernel, type and function tables, and
 * answers lookups by name and by location offset from them. `Open` checks the header, records the
 * sections by id, then resolves kernels, types and functions in that order: function entries refer
 * to types by index, and all three take their names from the strings section. Failures go to the
 * diagnostic handler and give an empty reference. Function bodies are decoded separately by
 * `ReadFunction`, and `VerifyFunction` checks that the decoded kernel graph is consistent before
 * an executor relies on it.
 */
#include "vevo_runtime/lib/runtime/bef/bef_file.h"

#include <algorithm>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "llvm/ADT/Twine.h"
#include "vevo_runtime/lib/runtime/bef/bef_file_impl.h"
#include "vevo_runtime/lib/runtime/bef/bef_function.h"
#include "vevo_runtime/lib/runtime/bef/bef_reader.h"
#include "vevo_runtime/lib/runtime/bef/native_function.h"
#include "vevo_runtime/lib/runtime/bef/sync_bef_function.h"

namespace vevo {

namespace {

constexpr char kFunctionIndexError[] = "invalid FunctionIndex section in BEF file: ";

// The NUL-terminated string at `offset` of `strings`; `offset` is in range.
llvm::StringRef StringAt(llvm::ArrayRef<uint8_t> strings, uint64_t offset) {
  return BefLocation::OffsetToString(strings, offset);
}

// One entry of the FunctionIndex section.
struct FunctionIndex {
  // Kept as the raw byte, so that a value outside `FunctionKind` reaches the switch in
  // `ReadFunctionIndexSection` and is refused there with its number.
  uint8_t kind = 0;
  // Byte offset of the body within the functions section. A native function is found by name
  // instead, so its offset is not checked.
  uint64_t function_offset = 0;
  uint64_t name_offset = 0;
  // Splits `types`: with 2 arguments and 1 result, `types` has 3 entries, this is 2, and the
  // result count is 3 - 2 = 1.
  size_t num_arguments = 0;
  llvm::SmallVector<TypeName, 4> types;  // arguments, then results
};

}  // namespace

namespace internal {

// Builds an image during `Open`.
class BEFFileReader {
 public:
  BEFFileReader(KernelRegistry* registry, BEFFileImpl* file, HostAllocator* allocator)
      : registry_(registry), file_(file), allocator_(allocator) {}

  // Has to run before the other readers, which take their bytes from the sections recorded here.
  // It reports nothing itself; `Open` emits the error when it returns false.
  bool ReadSections(llvm::ArrayRef<uint8_t> image);
  bool ReadKernelsSection();
  bool ReadTypesSection();
  bool ReadFunctionIndexSection();

 private:
  // Parses the entries, naming types from `types`.
  bool ReadFunctionIndexSectionInternal(llvm::ArrayRef<TypeName> types,
                                        llvm::SmallVectorImpl<FunctionIndex>* entries);
  // Emits one diagnostic for a kernel missing from the registry, at the location of a kernel entry
  // that uses it when one can be found.
  void ReportUnknownKernel(llvm::StringRef name, size_t kernel_code);
  llvm::ArrayRef<uint8_t> strings() const { return file_->section(BEFSectionID::kStrings); }

  KernelRegistry* registry_;
  BEFFileImpl* file_;
  // Needed just for the temporary function tables that `ReportUnknownKernel` decodes.
  HostAllocator* allocator_;
};

bool BEFFileReader::ReadSections(llvm::ArrayRef<uint8_t> image) {
  BEFReader reader(image);
  while (!reader.empty()) {
    uint8_t id;
    uint64_t length_and_flag;
    if (!reader.ReadByte(&id) || !reader.ReadVbrInt(&length_and_flag)) return false;
    // The low bit says that an alignment byte follows and the remaining bits are the length: 21
    // (binary 10101) means an aligned section of 10 bytes, 20 the same length without an alignment
    // byte.
    if (length_and_flag & 1) {
      uint8_t alignment;
      if (!reader.ReadByte(&alignment)) return false;
      // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4 and is
      // refused. Zero needs its own test because it would pass the mask.
      if (alignment == 0 || (alignment & (alignment - 1)) != 0) return false;
      if (!reader.AlignTo(alignment)) return false;
    }
    const uint64_t length = length_and_flag >> 1;
    if (length > reader.remaining().size()) return false;
    // A section with an unknown id is skipped by its length rather than refused. If an id occurs
    // twice, the later section replaces the earlier one.
    if (id < BEFFileImpl::kNumSections) file_->sections_[id] = reader.remaining().take_front(length);
    reader.Skip(length);
  }
  return true;
}

// Fills `kernels_` and `kernel_names_` in step, so that a kernel code in a function body indexes
// both. The first name that the registry does not know ends the load.
bool BEFFileReader::ReadKernelsSection() {
  BEFReader reader(file_->section(BEFSectionID::kKernels));
  uint64_t count;
  if (!reader.ReadVbrInt(&count)) {
    file_->EmitFormatError("invalid Kernels section in BEF file");
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t offset;
    if (!reader.ReadVbrInt(&offset) || offset >= strings().size()) {
      file_->EmitFormatError("invalid Kernels section in BEF file");
      return false;
    }
    const llvm::StringRef name = StringAt(strings(), offset);
    file_->kernel_names_.push_back(name);
    KernelImplementation kernel = registry_->GetKernel(name);
    if (std::holds_alternative<Monostate>(kernel)) {
      // The failed kernel has not been added yet, so the current size of `kernels_` is the code
      // under which function bodies refer to it.
      ReportUnknownKernel(name, file_->kernels_.size());
      return false;
    }
    file_->kernels_.push_back(kernel);
  }
  return true;
}

// A type's position in `types_` is the index that function entries use, so the order of the
// section must be kept.
bool BEFFileReader::ReadTypesSection() {
  BEFReader reader(file_->section(BEFSectionID::kTypes));
  uint64_t count = 0;
  bool ok = reader.ReadVbrInt(&count);
  for (uint64_t i = 0; ok && i < count; ++i) {
    uint64_t offset;
    ok = reader.ReadVbrInt(&offset) && offset < strings().size();
    if (ok) file_->types_.push_back(registry_->GetType(StringAt(strings(), offset)));
  }
  if (!ok) file_->EmitFormatError("invalid Types section in BEF file");
  return ok;
}

bool BEFFileReader::ReadFunctionIndexSectionInternal(llvm::ArrayRef<TypeName> types,
                                                     llvm::SmallVectorImpl<FunctionIndex>* entries) {
  BEFReader reader(file_->section(BEFSectionID::kFunctionIndex));
  uint64_t count;
  if (!reader.ReadVbrInt(&count)) return false;
  // Every entry takes at least six bytes.
  if (count > reader.remaining().size()) return false;
  // Reads a count and that many type indices, appending to the entry. It runs twice per entry,
  // first for the arguments and then for the results.
  auto read_types = [&](FunctionIndex& entry) {
    uint64_t num_types;
    if (!reader.ReadVbrInt(&num_types) || num_types > reader.remaining().size()) return false;
    for (uint64_t i = 0; i < num_types; ++i) {
      uint64_t type;
      if (!reader.ReadVbrInt(&type) || type >= types.size()) return false;
      entry.types.push_back(types[type]);
    }
    return true;
  };
  for (uint64_t i = 0; i < count; ++i) {
    FunctionIndex entry;
    if (!reader.ReadByte(&entry.kind) || !reader.ReadVbrInt(&entry.function_offset) ||
        !reader.ReadVbrInt(&entry.name_offset) || entry.name_offset >= strings().size() || !read_types(entry))
      return false;
    // Must be taken between the two calls of `read_types`, while `types` holds the arguments
    // alone.
    entry.num_arguments = entry.types.size();
    if (!read_types(entry)) return false;
    entries->push_back(std::move(entry));
  }
  return true;
}

// Creates one function object per entry, in section order. The first entry that fails ends the
// load with a diagnostic that names the reason.
bool BEFFileReader::ReadFunctionIndexSection() {
  llvm::SmallVector<FunctionIndex, 8> entries;
  if (!ReadFunctionIndexSectionInternal(file_->types_, &entries)) {
    file_->EmitFormatError(std::string(kFunctionIndexError) + "Failed to read the FunctionIndex section");
    return false;
  }
  const size_t functions_size = file_->functions_section().size();
  for (const FunctionIndex& entry : entries) {
    const llvm::StringRef name = StringAt(strings(), entry.name_offset);
    auto fail = [&](const llvm::Twine& reason) {
      file_->EmitFormatError((kFunctionIndexError + reason).str());
      return false;
    };
    std::unique_ptr<Function> function;
    switch (static_cast<FunctionKind>(entry.kind)) {
      case FunctionKind::kBEFFunction:
        if (entry.function_offset >= functions_size) return fail("Invalid offset found for BEFFunction");
        function = std::make_unique<BEFFunction>(name, FunctionKind::kBEFFunction, entry.num_arguments, entry.types,
                                                 entry.function_offset, file_);
        break;
      case FunctionKind::kSyncBEFFunction: {
        if (entry.function_offset >= functions_size) return fail("Invalid offset found for SyncBEFFunction");
        // Creation can fail, unlike the construction of a plain `BEFFunction`; the text of the
        // error then becomes the reason in the diagnostic.
        auto sync = SyncBEFFunction::Create(name, entry.num_arguments, entry.types, entry.function_offset, file_);
        if (!sync) return fail(llvm::toString(sync.takeError()));
        function = std::move(*sync);
        break;
      }
      case FunctionKind::kNativeFunction: {
        // Native functions are resolved while the image is opened, so a name that is not
        // registered, or is registered with a null callable, refuses the image instead of failing
        // at the first call.
        std::optional<NativeCallable> callable = NativeFunctionRegistry::GetGlobalRegistry().Get(name);
        if (!callable || *callable == nullptr) return fail("unable to find native function in global registry");
        function = std::make_unique<NativeFunction>(name, entry.num_arguments, entry.types, *callable);
        break;
      }
      default:
        // No function object exists for such an entry, and its name must not
        // resolve to another function: the image is refused.
        return fail("Unknown function kind " + llvm::Twine(static_cast<unsigned>(entry.kind)));
    }
    // The index is taken before the push below, so it is the slot this function is about to fill.
    // With a repeated name the later function wins the lookup, and both stay in the table. An
    // unnamed function can be reached through the table alone.
    if (!name.empty()) file_->function_index_[name] = file_->functions_.size();
    file_->function_table_.push_back(function.get());
    file_->functions_.push_back(std::move(function));
  }
  return true;
}

void BEFFileReader::ReportUnknownKernel(llvm::StringRef name, size_t kernel_code) {
  const std::string text = ("unknown kernel name '" + name + "'").str();
  llvm::SmallVector<FunctionIndex, 8> entries;
  // The types are not interned yet; only their count matters here.
  BEFReader types_section(file_->section(BEFSectionID::kTypes));
  uint64_t num_types = 0;
  std::vector<TypeName> types;
  // A type index takes at least one byte, so a count above the bytes left cannot be genuine. The
  // default-constructed names exist just to let the index checks in
  // `ReadFunctionIndexSectionInternal` pass.
  if (types_section.ReadVbrInt(&num_types) && num_types <= types_section.remaining().size()) types.resize(num_types);
  if (ReadFunctionIndexSectionInternal(types, &entries)) {
    for (const FunctionIndex& entry : entries) {
      // A native function has no body in the image to search.
      if (entry.kind == static_cast<uint8_t>(FunctionKind::kNativeFunction)) continue;
      BEFFileImpl::FunctionInfo info;
      llvm::SmallVector<size_t, 4> result_regs;
      size_t location_offset;
      if (!file_->ReadFunction(entry.function_offset, entry.types.size() - entry.num_arguments, &location_offset,
                               &info, &result_regs, allocator_))
        continue;
      for (size_t k = 0; k < info.kernel_infos.size(); ++k) {
        // Offsets are in bytes and the area is in 32-bit words: offset 40 is word 10. The two
        // words read below are the kernel code and the location, so the area must then hold at
        // least 12 words. Testing `word` against the size first keeps the subtraction from
        // wrapping.
        const size_t word = info.kernel_infos[k].offset / 4;
        if (word >= info.kernels.size() || info.kernels.size() - word < 2) continue;
        if (info.kernels[word] != kernel_code) continue;
        const uint32_t location = info.kernels[word + 1];
        file_->diag_handler_(DecodedDiagnostic(file_->DecodeLocation(location), absl::InternalError(text)));
        // One located diagnostic is enough; the message without a location at the end is for when
        // no body yields a match.
        return;
      }
    }
  }
  file_->EmitFormatError(text);
}

}  // namespace internal

BEFFile::BEFFile(const BEFFileImpl* self) : location_handler_(self) {}
BEFFile::~BEFFile() = default;

runa::RCReference<BEFFile> BEFFile::Open(llvm::ArrayRef<uint8_t> file, KernelRegistry* registry,
                                         DiagnosticHandler diag_handler, HostAllocator* allocator) {
  if (!diag_handler) return {};
  auto image = runa::TakeRef(new BEFFileImpl(std::move(diag_handler)));
  image->DropRef();  // the reference of `new` is the one held by `image` now
  // Kernel entries are later viewed in place as 32-bit words, so the alignment of the image's
  // start matters.
  if (reinterpret_cast<uintptr_t>(file.data()) % 8 != 0) {
    image->EmitFormatError("The BEF file memory should be aligned by 8");
    return {};
  }
  if (file.size() < 2 || file[0] != kBEFMagic1 || file[1] != kBEFMagic2) {
    image->EmitFormatError("invalid BEF file header detected");
    return {};
  }
  if (file.size() == 2 || file[2] != kBEFVersion0) {
    image->EmitFormatError("Unknown BEF format version detected");
    return {};
  }
  internal::BEFFileReader reader(registry, image.get(), allocator);
  // The two magic bytes and the version byte come before the first section.
  if (!reader.ReadSections(file.drop_front(3))) {
    image->EmitFormatError("BEF file section header corrupted");
    return {};
  }
  // Each of these readers has already emitted its own diagnostic on failure, so nothing is added
  // here. Their order matters because function entries index the types read just before.
  if (!reader.ReadKernelsSection() || !reader.ReadTypesSection() || !reader.ReadFunctionIndexSection()) return {};
  return runa::RCReference<BEFFile>(std::move(image));
}

const Function* BEFFile::GetFunction(llvm::StringRef name) const {
  return static_cast<const BEFFileImpl*>(this)->GetFunction(name);
}

// Appends to `results` without clearing it. The functions come in the order of the FunctionIndex
// section, including those without a name.
void BEFFile::GetFunctionList(llvm::SmallVectorImpl<const Function*>* results) const {
  llvm::ArrayRef<const Function*> table = static_cast<const BEFFileImpl*>(this)->function_table();
  results->append(table.begin(), table.end());
}

// The base class receives `this` before the members of this class are constructed, so nothing may
// read them through that pointer until the constructor has finished.
BEFFileImpl::BEFFileImpl(DiagnosticHandler diag_handler) : BEFFile(this), diag_handler_(std::move(diag_handler)) {}

BEFFileImpl::~BEFFileImpl() = default;

void BEFFileImpl::EmitFormatError(llvm::StringRef text) const {
  diag_handler_(DecodedDiagnostic(absl::InternalError(absl::string_view(text.data(), text.size()))));
}

const Function* BEFFileImpl::GetFunction(llvm::StringRef name) const {
  if (name.empty()) return nullptr;
  auto it = function_index_.find(name);
  return it == function_index_.end() ? nullptr : functions_[it->second].get();
}

// Codes follow the order of the Kernels section. A code out of range gives a placeholder text, so
// the result can go straight into a message.
llvm::StringRef BEFFileImpl::GetKernelName(size_t kernel_code) const {
  if (kernel_code >= kernel_names_.size()) return "(invalid kernel_id)";
  return kernel_names_[kernel_code];
}

// Decodes one body in the order it is stored: location, user count per register, three numbers per
// kernel, result registers, then the aligned kernel entries. This checks that the data can be
// read, not that it makes sense; register numbers and kernel offsets are left to `VerifyFunction`.
// Result registers are appended, so the caller should pass an empty list. Any failure emits a
// diagnostic.
bool BEFFileImpl::ReadFunction(size_t function_offset, size_t num_results, size_t* location_offset,
                               FunctionInfo* function_info, llvm::SmallVectorImpl<size_t>* result_regs,
                               HostAllocator* allocator) const {
  auto fail = [&] {
    EmitFormatError("invalid Function section in BEF file");
    return false;
  };
  const llvm::ArrayRef<uint8_t> functions = functions_section();
  if (function_offset >= functions.size()) return fail();
  BEFReader reader(functions.drop_front(function_offset));

  uint64_t location;
  uint64_t num_registers;
  if (!reader.ReadVbrInt(&location) || !reader.ReadVbrInt(&num_registers)) return fail();
  *location_offset = location;
  // Every record takes at least one byte per field: a larger count is cut.
  if (num_registers > reader.remaining().size()) return fail();
  if (!function_info->register_infos.resize(num_registers, allocator)) return fail();
  for (uint64_t i = 0; i < num_registers; ++i) {
    if (!reader.ReadVbrInt(&function_info->register_infos[i].user_count)) return fail();
  }

  uint64_t num_kernels;
  // A kernel record has three fields of at least one byte each, so 10 remaining bytes can describe
  // at most 3 kernels. This bounds the allocation below by the size of the image.
  if (!reader.ReadVbrInt(&num_kernels) || num_kernels > reader.remaining().size() / 3) return fail();
  if (!function_info->kernel_infos.resize(num_kernels, allocator)) return fail();
  for (uint64_t i = 0; i < num_kernels; ++i) {
    KernelInfo& kernel = function_info->kernel_infos[i];
    uint32_t num_operands;
    if (!reader.ReadVbrInt(&kernel.offset) || !reader.ReadVbrInt(&num_operands) ||
        !reader.ReadVbrInt(&kernel.stream_id))
      return fail();
    // A kernel without operands still waits for one event, the wake-up from kernel 0's first
    // used-by list. Starting at zero would make that decrement wrap around and the kernel would
    // not become ready.
    kernel.arguments_not_ready.store(std::max<uint32_t>(num_operands, 1), std::memory_order_relaxed);
  }

  for (size_t i = 0; i < num_results; ++i) {
    uint64_t result_reg;
    if (!reader.ReadVbrInt(&result_reg)) return fail();
    result_regs->push_back(result_reg);
  }
  if (!reader.AlignTo(kKernelEntryAlignment)) return fail();
  // The body stores no length for its entries, so the area runs to the end of the functions
  // section and may include later functions. Kernel offsets count from its start.
  const llvm::ArrayRef<uint8_t> area = reader.remaining();
  // This is a view, not a copy, so `function_info` is usable only while the image bytes live.
  // Bytes that do not fill a word are cut: 18 bytes give 4 words.
  function_info->kernels =
      llvm::ArrayRef<uint32_t>(reinterpret_cast<const uint32_t*>(area.data()), area.size() / sizeof(uint32_t));
  return true;
}

// Checks what the executor takes for granted: entries in bounds, one writer per register, used-by
// lists and counts that agree with the actual readers, and no cycle. It emits no diagnostic; the
// caller decides what a false result means.
bool BEFFileImpl::VerifyFunction(const FunctionInfo& info, llvm::ArrayRef<size_t> result_regs,
                                 size_t num_arguments) const {
  const size_t num_kernels = info.kernel_infos.size();
  const size_t num_registers = info.register_infos.size();
  const llvm::ArrayRef<uint32_t> area = info.kernels;
  if (num_kernels == 0) return false;

  // Each entry lies inside the area.
  llvm::SmallVector<BEFKernel, 16> entries;
  for (size_t k = 0; k < num_kernels; ++k) {
    const size_t word = info.kernel_infos[k].offset / 4;
    if (word > area.size() || area.size() - word < BEFKernel::kHeaderWords) return false;
    const BEFKernel entry(area.data() + word);
    const uint64_t available = area.size() - word;
    // The part with a known size is checked before the used-by counts are read from it. An entry
    // with 2 results, 3 arguments and 1 attribute takes 4 + 3 + 1 = 8 words after the header;
    // used-by lists of 2 and 1 users raise that to 11. The sum is 64 bits wide so that large
    // counts do not wrap.
    uint64_t length = BEFKernel::kHeaderWords + uint64_t{2} * entry.num_results() + entry.num_arguments() +
                      entry.num_attributes() + entry.num_functions();
    if (length > available) return false;
    for (size_t i = 0; i < entry.num_results(); ++i) length += entry.num_used_bys(i);
    if (length > available) return false;
    entries.push_back(entry);
  }

  // Kernel 0 produces the arguments; the others name asynchronous kernels,
  // registers and attributes of this image and body.
  const BEFKernel& start = entries[0];
  // Result 0 of kernel 0 carries no argument but wakes the kernels without operands, so a function
  // with 2 arguments needs 3 results here.
  if (start.num_results() != num_arguments + 1 || start.num_arguments() != 0) return false;
  llvm::SmallVector<uint8_t, 32> produced(num_registers, 0);
  // Fails for a register out of range and for a second writer, so each register gets its value
  // from a single place.
  auto produce = [&](uint32_t reg) {
    if (reg >= num_registers || produced[reg] != 0) return false;
    produced[reg] = 1;
    return true;
  };
  for (size_t i = 1; i < start.num_results(); ++i)
    if (!produce(start.results()[i])) return false;
  // (register, reader) per argument use, to compare with the used-by lists.
  llvm::SmallVector<std::pair<uint32_t, uint32_t>, 32> uses;
  for (size_t k = 1; k < num_kernels; ++k) {
    const BEFKernel& entry = entries[k];
    if (entry.kernel_code() >= kernels_.size() ||
        !std::holds_alternative<AsyncKernelImplementation>(kernels_[entry.kernel_code()]))
      return false;
    // The executor counts down the number from the function's kernel table, while the operands
    // come from the entry. If the two differed, the kernel would start before its operands are
    // ready or wait forever.
    if (std::max<uint32_t>(entry.num_arguments(), 1) !=
        info.kernel_infos[k].arguments_not_ready.load(std::memory_order_relaxed))
      return false;
    for (uint32_t reg : entry.arguments()) {
      if (reg >= num_registers) return false;
      // A kernel that reads a register twice is recorded twice. It also waits for two wake-ups, so
      // the used-by list has to name it twice as well.
      uses.emplace_back(reg, static_cast<uint32_t>(k));
    }
    for (uint32_t offset : entry.attributes())
      if (offset >= attributes().size()) return false;
    for (uint32_t reg : entry.results())
      if (!produce(reg)) return false;
  }
  std::sort(uses.begin(), uses.end());

  // Every used-by list names exactly the readers of its register; kernel 0's
  // first list names exactly the kernels without operands.
  llvm::SmallVector<uint32_t, 32> result_uses(num_registers, 0);
  for (size_t reg : result_regs) {
    if (reg >= num_registers || produced[reg] == 0) return false;
    // A register returned in two result slots counts twice, as each slot holds its own reference.
    ++result_uses[reg];
  }
  llvm::SmallVector<uint32_t, 16> list;
  for (size_t k = 0; k < num_kernels; ++k) {
    const BEFKernel& entry = entries[k];
    const uint32_t* used_by = entry.used_bys();
    for (size_t i = 0; i < entry.num_results(); ++i) {
      list.assign(used_by, used_by + entry.num_used_bys(i));
      // The used-by lists of one kernel lie end to end in result order, so the pointer must move
      // on even for the first list of kernel 0, which leaves the loop body early.
      used_by += entry.num_used_bys(i);
      for (uint32_t user : list)
        if (user == 0 || user >= num_kernels) return false;
      std::sort(list.begin(), list.end());
      if (k == 0 && i == 0) {
        llvm::SmallVector<uint32_t, 16> starters;
        for (size_t j = 1; j < num_kernels; ++j)
          if (entries[j].num_arguments() == 0) starters.push_back(static_cast<uint32_t>(j));
        if (list != starters) return false;
        continue;
      }
      const uint32_t reg = entry.results()[i];
      // The pairs are sorted by register and then by reader, so the two searches enclose exactly
      // the readers of `reg`. For register 5 they look for (5, 0) and (6, 0).
      auto first = std::lower_bound(uses.begin(), uses.end(), std::make_pair(reg, uint32_t{0}));
      auto last = std::lower_bound(uses.begin(), uses.end(), std::make_pair(reg + 1, uint32_t{0}));
      if (static_cast<size_t>(last - first) != list.size()) return false;
      for (size_t j = 0; j < list.size(); ++j)
        if (first[j].second != list[j]) return false;
      // A register read by kernels 2 and 4 and returned once must have a user count of 3. The
      // value carries one reference per use, so a wrong count would release it too early or keep
      // it alive.
      if (info.register_infos[reg].user_count != list.size() + result_uses[reg]) return false;
    }
  }
  // Every read register is written (a read of an unwritten one would have
  // no used-by list to match above).
  for (const auto& [reg, reader] : uses)
    if (produced[reg] == 0) return false;

  // No cycle: a topological walk from kernel 0 reaches every kernel.
  llvm::SmallVector<uint32_t, 16> pending(num_kernels);
  for (size_t k = 1; k < num_kernels; ++k) pending[k] = std::max<uint32_t>(entries[k].num_arguments(), 1);
  llvm::SmallVector<uint32_t, 16> ready = {0};
  size_t reached = 0;
  // Simulates the wake-ups of a run without calling kernels. Two kernels that wait for each other
  // keep a pending count above zero and are never pushed, so `reached` stays below `num_kernels`.
  while (!ready.empty()) {
    const BEFKernel& entry = entries[ready.pop_back_val()];
    ++reached;
    const uint32_t* used_by = entry.used_bys();
    size_t total = 0;
    // All lists of the kernel are walked as one, since it does not matter here which result wakes
    // a user.
    for (size_t i = 0; i < entry.num_results(); ++i) total += entry.num_used_bys(i);
    for (size_t j = 0; j < total; ++j)
      if (--pending[used_by[j]] == 0) ready.push_back(used_by[j]);
  }
  return reached == num_kernels;
}

// An offset past the section, or an image without locations, gives an empty file name with line
// and column -1 instead of an error.
DecodedLocation BEFFileImpl::DecodeLocation(uint64_t offset) const {
  const llvm::ArrayRef<uint8_t> locations = section(BEFSectionID::kLocations);
  if (offset >= locations.size()) return FileLineColLocation{"", -1, -1};
  return DecodeBefLocation(section(BEFSectionID::kLocationStrings), BefLocation(locations.drop_front(offset)));
}

std::optional<std::string> BEFFileImpl::GetDebugInfo(uint64_t offset) const {
  const llvm::ArrayRef<uint8_t> locations = section(BEFSectionID::kLocations);
  if (offset >= locations.size()) return std::nullopt;
  return GetDebugInfoFromBefLocation(section(BEFSectionID::kLocationStrings),
                                     BefLocation(locations.drop_front(offset)));
}

// A `Location` from this handler carries the byte offset into the locations section as its data.
DecodedLocation BEFLocationHandler::DecodeLocation(Location loc) const {
  return file_->DecodeLocation(static_cast<uint64_t>(loc.data()));
}

std::optional<std::string> BEFLocationHandler::GetDebugInfo(Location loc) const {
  return file_->GetDebugInfo(static_cast<uint64_t>(loc.data()));
}

}  // namespace vevo
