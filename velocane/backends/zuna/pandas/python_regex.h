// Python's regular expressions on RE2: a Python pattern is rewritten into the RE2 pattern that
// matches the same texts where one exists (Python's \d \w \s are Unicode classes, RE2's ASCII
// ones); any other pattern is answered by Python's `re` itself. Back-references and
// look-arounds are refused (RE2 has neither).
#pragma once

#include <string>

#include <arrow/status.h>

namespace zunabe::internal {

struct RegexPlan {
  bool by_python = false;  // only Python's `re` gives Python's answer
  bool refused = false;    // a back-reference or look-around, which RE2 lacks
  std::string re2;         // otherwise: the same pattern for RE2
  int groups = 0;          // capturing groups
};

// The plan for `pattern` on texts that are all ASCII (`ascii_text`) or not.
RegexPlan PlanRegex(const std::string& pattern, bool ascii_text);

// The refusal of a pattern that RE2 cannot run, for the pandas method `method`.
arrow::Status RefuseRegex(const char* method);

// A Python replacement template (\1, \g<1>, \\) as RE2's rewrite, for a pattern of `groups`
// capturing groups; false where only Python gives its meaning (escapes, names, missing groups).
bool RewriteForRe2(const std::string& replacement, int groups, std::string* rewrite);

}  // namespace zunabe::internal
