/*
 * Decodes the body of a synchronous function once, then interprets it. `Create` runs `Init`, which
 * checks registers, kernel offsets, results and kernel entries, so the interpreter can index its
 * tables without checking again. An interpreter turns the decoded words into a register table,
 * call pointers and release lists, and each run plugs the caller's values into that table before
 * calling the kernels in order. The function must outlive its interpreters, which refer to it and
 * to its kernel entries.
 */
#include "vevo_runtime/lib/runtime/bef/sync_bef_function.h"

#include <string>
#include <utility>

#include "absl/status/status.h"
#include "vevo_runtime/lib/runtime/bef/bef_file_impl.h"
#include "vevo_runtime/lib/runtime/bef/bef_reader.h"
#include "vevo_runtime/lib/runtime/host/diagnostic.h"
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"

namespace vevo {
namespace {

// The low 31 bits of a register word, 0x7FFFFFFF, hold the use count; the bit above them is the
// argument-or-result flag.
constexpr uint32_t kUseCountMask = SyncBEFFunction::kArgumentOrResult - 1;

llvm::Error InvalidFunction(llvm::StringRef reason) {
  return llvm::make_error<TupleErrorInfo>(("Invalid SyncBEFFunction(" + reason + ")").str());
}

llvm::Error MakeError(const std::string& message) {
  // The message goes through "%s" so that a percent sign in it, for instance from a function name,
  // is not taken for a format directive.
  return llvm::createStringError(llvm::inconvertibleErrorCode(), "%s", message.c_str());
}

// Every slot gets one INTERNAL error: the asynchronous interface cannot run
// a synchronous body.
void RefuseAsynchronousRun(const SyncBEFFunction& function, const ExecutionContext& exec_ctx,
                           llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) {
  runa::RCReference<runa::AsyncValue> error =
      EmitErrorAsync(exec_ctx, absl::InternalError("synchronous function '" + function.name().str() +
                                                   "' cannot run through the asynchronous interface"));
  for (runa::RCReference<runa::AsyncValue>& slot : results) slot = error;
}

}  // namespace

llvm::Expected<std::unique_ptr<SyncBEFFunction>> SyncBEFFunction::Create(llvm::StringRef name,
                                                                         size_t num_arguments,
                                                                         llvm::ArrayRef<TypeName> types,
                                                                         size_t function_offset,
                                                                         BEFFileImpl* bef_file) {
  std::unique_ptr<SyncBEFFunction> function(
      new SyncBEFFunction(name, num_arguments, types, function_offset, bef_file));
  // On failure the partly decoded function is destroyed with the `unique_ptr`, so callers never
  // see one whose header was refused.
  if (llvm::Error error = function->Init()) return error;
  return function;
}

llvm::Error SyncBEFFunction::Init() {
  const llvm::ArrayRef<uint8_t> functions = bef_file()->functions_section();
  if (function_offset() >= functions.size()) return InvalidFunction("Invalid function offset");
  BEFReader reader(functions.drop_front(function_offset()));

  uint64_t location_offset;
  uint64_t num_registers = 0;
  if (!reader.ReadVbrInt(&location_offset) || !reader.ReadVbrInt(&num_registers))
    return InvalidFunction("Failed to read location_offset or num_registers");
  // One byte at least per register; the register words keep bit 31 apart.
  if (num_registers > reader.remaining().size() || num_registers >= kArgumentOrResult)
    return InvalidFunction("Failed to read register user_count");
  // Arguments occupy the first registers, so argument i is register i and there must be at least
  // as many registers as arguments.
  if (num_registers < num_arguments()) return InvalidFunction("Too few registers for the arguments");
  register_infos_.resize(num_registers);
  for (uint64_t i = 0; i < num_registers; ++i) {
    uint32_t user_count;
    // Two counts are added to argument and result registers at most.
    if (!reader.ReadVbrInt(&user_count) || user_count >= kUseCountMask - 1)
      return InvalidFunction("Failed to read register user_count");
    // The extra count stands for the caller's hold on the value. An argument with 3 readers is
    // stored as 4 with bit 31 set, 0x80000004; other registers keep the plain count until the
    // result loop below marks some of them.
    register_infos_[i] = i < num_arguments() ? (user_count + 1) | kArgumentOrResult : user_count;
  }

  uint64_t num_kernels;
  if (!reader.ReadVbrInt(&num_kernels)) return InvalidFunction("Failed to read num_kernels");
  if (num_kernels > reader.remaining().size()) return InvalidFunction("Failed to read kernel offset or num_operands");
  uint32_t offset = 0;
  uint32_t num_operands;
  uint32_t stream_id;
  // Kernel 0, the entry pseudo-kernel, is read even when there are no kernels.
  for (uint64_t k = 0; k < std::max<uint64_t>(num_kernels, 1); ++k) {
    if (!reader.ReadVbrInt(&offset) || !reader.ReadVbrInt(&num_operands) || !reader.ReadVbrInt(&stream_id))
      return InvalidFunction("Failed to read kernel offset or num_operands");
    if (k > 0) kernel_offsets_.push_back(offset);
  }

  for (size_t i = 0; i < num_results(); ++i) {
    uint64_t result_reg;
    if (!reader.ReadVbrInt(&result_reg) || result_reg >= num_registers)
      return InvalidFunction("Failed to read result_reg");
    uint32_t& word = register_infos_[result_reg];
    // Bit 31 is already set for arguments and for results seen earlier, so this one test keeps
    // arguments and results in distinct registers. The interpreter relies on that when it computes
    // the number of local values by subtraction.
    if (word & kArgumentOrResult) return InvalidFunction("Result cannot be an argument or another result");
    word = (word + 1) | kArgumentOrResult;
    result_regs_.push_back(static_cast<uint32_t>(result_reg));
  }
  if (!reader.AlignTo(kKernelEntryAlignment)) return InvalidFunction("Failed to align BEF to kKernelEntryAlignment");
  const llvm::ArrayRef<uint8_t> area = reader.remaining();
  // This is a view of the image's bytes, not a copy, so those bytes must stay alive as long as the
  // function. A tail shorter than one word is cut off: 43 bytes give 10 words.
  kernel_entries_ =
      llvm::ArrayRef<uint32_t>(reinterpret_cast<const uint32_t*>(area.data()), area.size() / sizeof(uint32_t));

  // Every entry lies inside the area and names synchronous kernels of the
  // image, registers of the body and attributes inside their section.
  const llvm::ArrayRef<KernelImplementation> kernels = bef_file()->kernels();
  const size_t attributes_size = bef_file()->attributes().size();
  for (uint32_t kernel_offset : kernel_offsets_) {
    // Offsets count bytes from the start of the aligned area, while the entries are indexed in
    // words: offset 24 is word 6.
    const size_t word = kernel_offset / 4;
    // The first comparison keeps the unsigned subtraction in the second from wrapping. The header
    // must be known to fit before the counts are read from it.
    if (word > kernel_entries_.size() || kernel_entries_.size() - word < BEFKernel::kHeaderWords)
      return InvalidFunction("Invalid kernel entry");
    const BEFKernel entry(kernel_entries_.data() + word);
    // Summed in 64 bits so that large 32-bit counts cannot wrap to a small length. The lists of
    // the entry are walked only after this length is known to fit.
    const uint64_t length = BEFKernel::kHeaderWords + uint64_t{2} * entry.num_results() + entry.num_arguments() +
                            entry.num_attributes() + entry.num_functions();
    if (length > kernel_entries_.size() - word) return InvalidFunction("Invalid kernel entry");
    // Establishes what `SetupKernelEntries` needs: the kernel index is in range and `std::get`
    // finds the synchronous alternative.
    if (entry.kernel_code() >= kernels.size() ||
        !std::holds_alternative<SyncKernelImplementation>(kernels[entry.kernel_code()]))
      return InvalidFunction("Invalid kernel entry");
    // The frame indexes the register table with these numbers unchecked, so each one has to be in
    // range here.
    for (uint32_t reg : entry.arguments())
      if (reg >= num_registers) return InvalidFunction("Invalid kernel entry");
    for (uint32_t reg : entry.results())
      if (reg >= num_registers) return InvalidFunction("Invalid kernel entry");
    for (uint32_t attribute : entry.attributes())
      if (attribute >= attributes_size) return InvalidFunction("Invalid kernel entry");
  }
  return llvm::Error::success();
}

void SyncBEFFunction::Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<runa::AsyncValue*>,
                              llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const {
  RefuseAsynchronousRun(*this, exec_ctx, results);
}

void SyncBEFFunction::ExecuteByValue(const ExecutionContext& exec_ctx,
                                     std::vector<runa::RCReference<runa::AsyncValue>>,
                                     llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const {
  RefuseAsynchronousRun(*this, exec_ctx, results);
}

void SyncBEFFunction::ExecuteAsync(const ExecutionContext& exec_ctx,
                                   std::vector<runa::RCReference<runa::AsyncValue>>,
                                   llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const {
  RefuseAsynchronousRun(*this, exec_ctx, results);
}

llvm::Error SyncBEFFunction::SyncExecute(const ExecutionContext& exec_ctx, llvm::ArrayRef<Value*> arguments,
                                         llvm::ArrayRef<Value*> results) const {
  // The register table and local values belong to this one interpreter, so separate calls do not
  // share them.
  BEFInterpreter interpreter(*this);
  return interpreter.Execute(exec_ctx, arguments, results);
}

// The prepared state of one interpreter.
class BEFInterpreterImpl {
 public:
  explicit BEFInterpreterImpl(const SyncBEFFunction& func);

  llvm::Error Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<Value*> arguments,
                      llvm::ArrayRef<Value*> results);

 private:
  struct KernelEntry {
    SyncKernelImplementation kernel_fn;
    BEFKernel kernel;
    // The ranges are indices rather than pointers because the vectors still grow, and may
    // reallocate, while the entries are being built.
    size_t call_begin, call_end, num_attributes;  // range in call_pointers_
    size_t release_begin, release_end;            // range in release_pointers_
    uint32_t kernel_code;
  };

  void SetupKernelEntries();
  void SetupRegisters(llvm::ArrayRef<Value*> arguments, llvm::ArrayRef<Value*> results);

  const SyncBEFFunction& func_;
  // One pointer per register. Locals point into `local_values_` for good; argument and result
  // registers stay null until `SetupRegisters` fills them for a run.
  std::vector<Value*> register_table_;
  std::unique_ptr<Value[]> local_values_;
  std::vector<KernelEntry> kernel_entries_;
  std::vector<Value*> release_pointers_;
  std::vector<const void*> call_pointers_;
};

BEFInterpreterImpl::BEFInterpreterImpl(const SyncBEFFunction& func) : func_(func) {
  const llvm::ArrayRef<uint32_t> words = func.register_infos();
  register_table_.assign(words.size(), nullptr);
  // Arguments and results are distinct registers, so the rest are locals: 5 registers with 2
  // arguments and 1 result need 2 values. The array is never resized, which keeps the pointers
  // taken below valid.
  local_values_ = std::make_unique<Value[]>(words.size() - func.num_arguments() - func.num_results());
  size_t next_local = 0;
  for (size_t i = 0; i < words.size(); ++i)
    if ((words[i] & SyncBEFFunction::kArgumentOrResult) == 0) register_table_[i] = &local_values_[next_local++];
  // Must come after the table is filled, because the release lists copy the local pointers out of
  // it.
  SetupKernelEntries();
}

// Replays the body once without running it, counting down the uses of each register to find the
// kernel after which each local value is dead. Kernel order here has to match the order in
// `Execute`, or values would be reset while still needed.
void BEFInterpreterImpl::SetupKernelEntries() {
  const BEFFileImpl& file = *func_.bef_file();
  const llvm::ArrayRef<uint32_t> words = func_.register_infos();
  std::vector<uint32_t> uses(words.size());
  for (size_t i = 0; i < words.size(); ++i) uses[i] = words[i] & kUseCountMask;
  // Only local values are ever released; argument and result registers carry
  // one more use than their readers.
  auto release = [&](uint32_t reg) {
    if ((words[reg] & SyncBEFFunction::kArgumentOrResult) == 0) release_pointers_.push_back(register_table_[reg]);
  };
  const llvm::ArrayRef<const Function*> functions = file.function_table();
  for (uint32_t offset : func_.kernel_offsets()) {
    const BEFKernel kernel(func_.kernel_entries().data() + offset / 4);
    KernelEntry entry{std::get<SyncKernelImplementation>(file.kernels()[kernel.kernel_code()]),
                      kernel,
                      0,
                      0,
                      kernel.num_attributes(),
                      release_pointers_.size(),
                      0,
                      kernel.kernel_code()};
    // A local with two uses, read by the first and third kernels, goes from 2 to 1 to 0 and lands
    // in the third kernel's release range. A kernel that names the same register twice takes two
    // counts.
    for (uint32_t reg : kernel.arguments())
      if (uses[reg] > 0 && --uses[reg] == 0) release(reg);
    // A result whose count is zero has no reader left, so it is released by the kernel that
    // produces it.
    for (uint32_t reg : kernel.results())
      if (uses[reg] == 0) release(reg);
    entry.release_end = release_pointers_.size();
    entry.call_begin = call_pointers_.size();
    // Attributes go first and functions after them, because the frame finds function i at
    // `num_attributes` + i. With 2 attributes and 1 function, the function is pointer 2 of the
    // range.
    for (uint32_t attribute : kernel.attributes()) call_pointers_.push_back(file.attributes().data() + attribute);
    // A reference to no function of the image binds as null.
    for (uint32_t index : kernel.functions())
      call_pointers_.push_back(index < functions.size() ? functions[index] : nullptr);
    entry.call_end = call_pointers_.size();
    kernel_entries_.push_back(entry);
  }
}

// Overwrites just the caller-owned entries, so a reused interpreter keeps its locals. It writes by
// position without bounds checks and therefore relies on the counts checked in `Execute`.
void BEFInterpreterImpl::SetupRegisters(llvm::ArrayRef<Value*> arguments, llvm::ArrayRef<Value*> results) {
  for (size_t i = 0; i < arguments.size(); ++i) register_table_[i] = arguments[i];
  for (size_t i = 0; i < results.size(); ++i) register_table_[func_.result_regs()[i]] = results[i];
}

llvm::Error BEFInterpreterImpl::Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<Value*> arguments,
                                        llvm::ArrayRef<Value*> results) {
  if (arguments.size() != func_.num_arguments() || results.size() != func_.num_results())
    return MakeError("function '" + func_.name().str() + "' takes " + std::to_string(func_.num_arguments()) +
                     " arguments and " + std::to_string(func_.num_results()) + " results, called with " +
                     std::to_string(arguments.size()) + " arguments and " + std::to_string(results.size()) +
                     " results");
  // Null values are refused before any kernel runs, since kernels reach their values through these
  // pointers.
  for (Value* value : arguments)
    if (value == nullptr) return MakeError("function '" + func_.name().str() + "' called with a null argument");
  for (Value* value : results)
    if (value == nullptr) return MakeError("function '" + func_.name().str() + "' called with a null result");
  SetupRegisters(arguments, results);

  // The frame views the register table, so the arguments and results must be in place before the
  // first kernel. One frame serves the whole run and is rebound for each kernel.
  SyncKernelFrame frame(register_table_, exec_ctx);
  const llvm::ArrayRef<const void*> call_pointers(call_pointers_);
  for (const KernelEntry& entry : kernel_entries_) {
    frame.Bind(entry.kernel.arguments(), call_pointers.slice(entry.call_begin, entry.call_end - entry.call_begin),
               entry.num_attributes, entry.kernel.results());
    entry.kernel_fn(&frame);
    // Released before the error is looked at, so values that die at a failing kernel are reset
    // too.
    for (size_t i = entry.release_begin; i < entry.release_end; ++i) release_pointers_[i]->reset();
    // Stopping here skips the later release ranges. Locals waiting for those kernels keep their
    // payload until a later run replaces or resets them, or the interpreter is destroyed.
    if (llvm::Error error = frame.TakeError()) return error;
  }
  return llvm::Error::success();
}

BEFInterpreter::BEFInterpreter(const SyncBEFFunction& func) : impl_(std::make_unique<BEFInterpreterImpl>(func)) {}
// Defined here, where `BEFInterpreterImpl` is complete, because `unique_ptr` needs the full type
// to delete it.
BEFInterpreter::~BEFInterpreter() = default;

llvm::Error BEFInterpreter::Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<Value*> arguments,
                                    llvm::ArrayRef<Value*> results) {
  return impl_->Execute(exec_ctx, arguments, results);
}

llvm::Error ExecuteSyncBEFFunction(const Function& func, const ExecutionContext& exec_ctx,
                                   llvm::ArrayRef<Value*> arguments, llvm::ArrayRef<Value*> results) {
  // The kind is what makes the downcast below valid; a function of another kind gets an error
  // before it is treated as a `SyncBEFFunction`.
  if (func.function_kind() != FunctionKind::kSyncBEFFunction)
    return MakeError("function '" + func.name().str() + "' is not a synchronous BEF function");
  return static_cast<const SyncBEFFunction&>(func).SyncExecute(exec_ctx, arguments, results);
}

}  // namespace vevo
