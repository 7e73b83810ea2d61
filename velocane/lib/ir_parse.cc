/*
 * Turns IR text into a verified module while keeping recursion bounded. The text is scanned for
 * bracket depth with an explicit stack, then parsed without verification, then its types,
 * attributes and locations are measured, and only then is the module verified. Each step relies on
 * the one before it, so their order must stay. The caller's module is assigned only after every
 * step has succeeded.
 */
#include "velocane/lib/ir_parse.h"

#include <algorithm>
#include <string>
#include <vector>

#include "llvm/ADT/DenseMap.h"
#include "mlir/IR/Attributes.h"
#include "mlir/IR/Location.h"
#include "mlir/IR/Types.h"
#include "mlir/IR/Verifier.h"
#include "mlir/Parser/Parser.h"

namespace velocane {
namespace {

char ClosingBracket(char open) {
  switch (open) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    default: return 0;
  }
}

// The height (a leaf is 1) and the size written out (shared elements counted at every use) of
// types and attributes, each measured once. The recursion stops as soon as it is more than
// `max_height` levels deep, so it never goes deeper than that; sizes saturate past `max_size`.
class Meter {
 public:
  Meter(int max_height, uint64_t max_size) : max_height_(max_height), max_size_(max_size) {}

  // Whether `entity` (a type or an attribute) fits both bounds.
  template <typename Entity>
  bool Fits(Entity entity) {
    if (!entity) return true;
    const Measure measure = Measured(entity, 1);
    return measure.height <= max_height_ && measure.size <= max_size_;
  }

 private:
  // Once a bound is exceeded the numbers are no longer exact; they only stay above the bound,
  // which is all that Fits needs.
  struct Measure {
    int height;
    uint64_t size;
  };

  template <typename Entity>
  Measure Measured(Entity entity, int level) {
    // The level counts down from the root at 1. With a maximum of 3, a chain of four elements
    // stops at level 4 with height 4, and its ancestors become 5, 6 and 7, so the root is refused.
    if (level > max_height_) return {level, 1};
    const void* key = entity.getAsOpaquePointer();
    if (auto it = measures_.find(key); it != measures_.end()) return it->second;
    Measure measure{1, 1};
    auto visit = [&](auto element) {
      if (measure.height > max_height_ || measure.size > max_size_) return;
      const Measure below = Measured(element, level + 1);
      measure.height = std::max(measure.height, below.height + 1);
      // Each operand is at most max_size_ + 1, so the sum cannot wrap with the limit used here. An
      // array holding the same element twice, repeated to height h, has size 2^h - 1: height 24
      // fits kMaxIrSize and height 25 does not.
      measure.size = std::min(measure.size + below.size, max_size_ + 1);
    };
    entity.walkImmediateSubElements([&](mlir::Attribute attr) { visit(attr); },
                                    [&](mlir::Type type) { visit(type); });
    // A height over the limit depends on the level where the recursion was cut, so it is not
    // stored: the same element may fit when reached nearer the root.
    if (measure.height <= max_height_) measures_[key] = measure;
    return measure;
  }

  int max_height_;
  uint64_t max_size_;
  llvm::DenseMap<const void*, Measure> measures_;
};

}  // namespace

Status CheckTextNesting(std::string_view text, int limit) {
  std::vector<char> open;  // the closing bracket each open one waits for
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\n') {
      ++line;
    } else if (c == '"') {
      // A string ends at its closing quote; a backslash escapes the byte after it.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
        // The escape step above may have moved past the end, hence the bounds test; an escaped
        // newline is still counted.
        if (i < text.size() && text[i] == '\n') ++line;
      }
    } else if (c == '/' && next == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      // Steps back so that the outer loop lands on the newline and counts the line.
      --i;
    } else if ((c == '-' && next == '>') || ((c == '<' || c == '>') && next == '=')) {
      // Otherwise the ">" of an arrow could close a waiting "<" too early, as in "<() -> i32>".
      ++i;
    } else if (char closing = ClosingBracket(c)) {
      open.push_back(closing);
      if (static_cast<int>(open.size()) > limit) {
        return Status::Error("the IR nests more than " + std::to_string(limit) + " levels deep (line " +
                             std::to_string(line) + ")");
      }
    } else if (!open.empty() && c == open.back()) {
      // A closing bracket that does not match the innermost open one is ignored; unbalanced text
      // is left for the parser to reject.
      open.pop_back();
    }
  }
  return Status::OK();
}

Status CheckModuleNesting(mlir::ModuleOp module, int limit) {
  Meter meter(limit, kMaxIrSize);
  std::string culprit;
  module->walk([&](mlir::Operation* op) {
    bool fits = meter.Fits(mlir::Attribute(op->getAttrDictionary())) &&
                meter.Fits(mlir::LocationAttr(op->getLoc()));
    for (mlir::Type type : op->getResultTypes()) fits = fits && meter.Fits(type);
    // The walk visits operations, not block arguments, so these are measured with the operation
    // that owns the region.
    for (mlir::Region& region : op->getRegions()) {
      for (mlir::Block& block : region) {
        for (mlir::BlockArgument arg : block.getArguments()) {
          fits = fits && meter.Fits(arg.getType()) && meter.Fits(mlir::LocationAttr(arg.getLoc()));
        }
      }
    }
    if (fits) return mlir::WalkResult::advance();
    culprit = op->getName().getStringRef().str();
    return mlir::WalkResult::interrupt();
  });
  if (culprit.empty()) return Status::OK();
  return Status::Error("a type, attribute or location of '" + culprit + "' nests more than " +
                       std::to_string(limit) + " levels deep or has more than " + std::to_string(kMaxIrSize) +
                       " elements written out");
}

Status ParseModule(mlir::MLIRContext* context, std::string_view text, mlir::OwningOpRef<mlir::ModuleOp>* module) {
  if (Status status = CheckTextNesting(text); !status.ok()) return status;
  // Verification on parsing would recurse over the types and attributes before CheckModuleNesting
  // has bounded them.
  mlir::ParserConfig config(context, /*verifyAfterParse=*/false);
  mlir::OwningOpRef<mlir::ModuleOp> parsed =
      mlir::parseSourceString<mlir::ModuleOp>(llvm::StringRef(text.data(), text.size()), config, /*sourceName=*/"");
  if (!parsed) return Status::Error("the IR does not parse");
  if (Status status = CheckModuleNesting(*parsed); !status.ok()) return status;
  if (mlir::failed(mlir::verify(*parsed))) return Status::Error("the IR does not verify");
  *module = std::move(parsed);
  return Status::OK();
}

}  // namespace velocane
