// The type-independent part of the kernel wrapper (kernel_utils.h).
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"

namespace vevo {
namespace internal {

// In "[F = &Add]" the name starts 4 characters after the match, ends before "]" and loses its "&",
// giving "Add"; with no terminator the rest of the text is taken.
std::string_view FunctionNameIn(std::string_view pretty) {
  size_t start = pretty.find("F = ");
  if (start == std::string_view::npos) return "kernel";
  start += 4;
  size_t end = pretty.find_first_of(";]", start);
  std::string_view name = pretty.substr(start, end == std::string_view::npos ? end : end - start);
  if (!name.empty() && name.front() == '&') name.remove_prefix(1);
  return name;
}

void InvokeKernel(AsyncKernelFrame* frame, std::string_view (*fallback_name)(), size_t num_results,
                  BindAndCallFn bind_and_call) {
  const std::string_view kernel =
      frame->kernel_name().empty() ? fallback_name()
                                   : std::string_view(frame->kernel_name().data(), frame->kernel_name().size());
  BindState state(frame, kernel);
  // Recorded before binding, so `bind_and_call` stops short of the function; with 1 slot for 2
  // results, the first missing index is 1.
  if (frame->GetNumResults() < num_results) {
    state.Fail("result ", frame->GetNumResults(), " is missing (the frame holds ", frame->GetNumResults(),
               ", the kernel returns ", num_results, ")");
  }
  try {
    bind_and_call(frame, state);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base, or `what()` would replace this fixed text.
    frame->ReportError("MemoryError: Unable to allocate memory");
  } catch (const std::exception& e) {
    frame->ReportError(e.what());
  } catch (...) {
    frame->ReportError(StrCat("kernel '", kernel, "' threw an exception"));
  }
  // A mismatch is recorded while binding, before the function would be called.
  if (state.failed()) {
    frame->ReportError(state.error);
    return;
  }
  // Finds slots the return value does not cover, as with a void function or a frame holding more
  // than `num_results`.
  for (size_t index = 0; index < frame->GetNumResults(); ++index) {
    if (!frame->GetResultAt(index)) {
      frame->ReportError(StrCat("kernel '", kernel, "' left result ", index, " empty"));
      // One report fills every empty slot, so the scan can stop.
      break;
    }
  }
}

}  // namespace internal
}  // namespace vevo
