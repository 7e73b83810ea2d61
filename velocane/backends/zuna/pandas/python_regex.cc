/*
 * Translates Python patterns and replacement templates for RE2 in one scan from left to right,
 * without building a syntax tree. PlanRegex copies what both engines read alike, spells out the
 * character classes from a Classes table, and hands the pattern to Python at the first construct
 * it cannot carry over. RewriteForRe2 does the same for a template and needs the number of
 * capturing groups, which PlanRegex counts on its way.
 */
#include "velocane/backends/zuna/pandas/python_regex.h"

#include <cctype>
#include <cstddef>

namespace zunabe::internal {
namespace {

// Python's classes (its str.isdecimal, str.isalnum plus "_", str.isspace) without brackets, so
// that they also fit inside a set: Unicode ones, and the same on ASCII texts (RE2's own \s
// lacks \v and \x1c-\x1f), whose long repeats stay within RE2's program size.
struct Classes {
  const char* digit;
  // The complement spelled as a set body, because inside brackets a negation cannot apply to one
  // part. The ASCII form runs up to "/", just before "0", and goes on from ":", just after "9".
  const char* not_digit;
  const char* word;
  const char* space;
};
constexpr Classes kUnicode = {
    "\\p{Nd}", "\\P{Nd}", "\\p{L}\\p{N}_",
    "\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}"};
constexpr Classes kAscii = {"0-9", "\\x00-/:-\\x{10ffff}", "0-9A-Za-z_", "\\t-\\r\\x{1c}-\\x{20}"};

bool IsPlainPunctuation(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }

// A repeat "{m}", "{m,}" or "{m,n}" that both engines read alike (RE2 stops at 1000) starting
// at `i`; its length, or 0.
size_t RepeatLength(const std::string& p, size_t i) {
  size_t j = i + 1;
  auto number = [&](long* value) {
    size_t start = j;
    *value = 0;
    // At most five digits are read, so the value cannot overflow; a sixth digit is then neither
    // "," nor "}" and the repeat is turned down.
    while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j])) && j - start < 5) {
      *value = *value * 10 + (p[j++] - '0');
    }
    return j > start;
  };
  long low = 0, high = 0;
  if (!number(&low) || low > 1000) return 0;
  if (j < p.size() && p[j] == ',') {
    ++j;
    // "{2,5}" gives 5 and "{3,}" gives 4, its open end leaving high unread; "{5,2}" and "{,5}"
    // give 0.
    if (j < p.size() && p[j] != '}' && (!number(&high) || high > 1000 || high < low)) return 0;
  }
  if (j >= p.size() || p[j] != '}') return 0;
  return j + 1 - i;
}

}  // namespace

RegexPlan PlanRegex(const std::string& p, bool ascii_text) {
  const Classes& cls = ascii_text ? kAscii : kUnicode;
  RegexPlan plan;
  std::string& out = plan.re2;
  // Ends the scan with a copy of the plan, so groups counts just those met so far. A refused flag
  // set earlier stays: "(a)\1$" comes back with both flags set.
  const auto python = [&plan] {
    plan.by_python = true;
    plan.re2.clear();
    return plan;
  };
  bool& refused = plan.refused;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return python();
      const char e = p[++i];
      switch (e) {
        case 'd': out += std::string("[") + cls.digit + "]"; break;
        case 'D': out += std::string("[^") + cls.digit + "]"; break;
        case 'w': out += std::string("[") + cls.word + "]"; break;
        case 'W': out += std::string("[^") + cls.word + "]"; break;
        case 's': out += std::string("[") + cls.space + "]"; break;
        case 'S': out += std::string("[^") + cls.space + "]"; break;
        case 'Z': out += "\\z"; break;
        case 'A': case 'n': case 't': case 'r': case 'f': case 'v': case 'a':
          out += '\\'; out += e; break;
        default:
          if (e >= '1' && e <= '9') {
            // The scan goes on after a refusal, so a later construct can still set by_python.
            refused = true;
            out += '\\'; out += e;
          } else if (IsPlainPunctuation(e)) {
            out += '\\'; out += e;
          } else {
            return python();  // \b \B \0 \x \u \N and Python's errors for unknown escapes
          }
      }
      continue;
    }
    if (c == '[') {
      out += '[';
      size_t j = i + 1;
      if (j < p.size() && p[j] == '^') out += p[j++];
      // A "]" that opens a set is a literal in Python and does not close it: "[]a]" becomes
      // "[\]a]".
      if (j < p.size() && p[j] == ']') { out += "\\]"; ++j; }
      for (; j < p.size() && p[j] != ']'; ++j) {
        const char k = p[j];
        if (k == '[') return python();  // Python has no POSIX classes
        if (k == '\\') {
          if (j + 1 >= p.size()) return python();
          const char e = p[++j];
          // The bare class body is spliced into the open set: on ASCII texts "[\d_]" becomes
          // "[0-9_]". \W and \S have no such body and go to Python.
          if (e == 'd') out += cls.digit;
          else if (e == 'w') out += cls.word;
          else if (e == 's') out += cls.space;
          else if (e == 'D') out += cls.not_digit;
          else if (IsPlainPunctuation(e) || e == 'n' || e == 't' || e == 'r' || e == 'f' || e == 'v') {
            out += '\\'; out += e;
          } else {
            return python();
          }
          continue;
        }
        out += k;
      }
      if (j >= p.size()) return python();  // unterminated: Python's error
      out += ']';
      // Leaves i on the closing "]", which the loop's own step then passes.
      i = j;
      continue;
    }
    if (c == '(') {
      if (i + 1 < p.size() && p[i + 1] == '?') {
        const std::string rest = p.substr(i + 2, 3);
        if (rest.starts_with(":")) {
          out += "(?:";
          i += 2;
        } else if (rest.starts_with("P<")) {
          ++plan.groups;
          out += "(?P<";
          // Leaves i on "<"; the group's name and its ">" are copied by the next turns as ordinary
          // characters.
          i += 3;
        } else if (rest.starts_with("=") || rest.starts_with("!") || rest.starts_with("<=") ||
                   rest.starts_with("<!") || rest.starts_with("P=")) {
          refused = true;
          out += c;
        } else {
          return python();  // flags, comments, conditionals, atomic groups
        }
        continue;
      }
      ++plan.groups;
      out += c;
      continue;
    }
    if (c == '{') {
      const size_t length = RepeatLength(p, i);
      // A brace that is no common repeat may differ in meaning: Python reads "{,3}" as up to three
      // times, RE2 as literal text.
      if (length == 0) return python();
      out.append(p, i, length);
      i += length - 1;
      continue;
    }
    if (c == '$') return python();  // Python's $ also matches before a final newline
    if (c == '*' || c == '+' || c == '?') {
      out += c;
      if (i + 1 < p.size() && p[i + 1] == '+') return python();  // possessive
      continue;
    }
    // Characters beyond ASCII pass here byte by byte; no byte of theirs equals one of the signs
    // tested above.
    out += c;
  }
  return plan;
}

arrow::Status RefuseRegex(const char* method) {
  return arrow::Status::NotImplemented(method,
                                       ": back-references and look-arounds in a regular expression are not supported");
}

// On false, the rewrite holds the part done so far and must not be used.
bool RewriteForRe2(const std::string& r, int groups, std::string* rewrite) {
  std::string& out = *rewrite;
  out.clear();
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i] != '\\') {
      out += r[i];
      continue;
    }
    if (i + 1 >= r.size()) return false;
    const char e = r[++i];
    if (e == '\\') {
      // Both template languages need the backslash doubled, so the pair is kept.
      out += "\\\\";
    } else if (e >= '1' && e <= '9' && (i + 1 >= r.size() || !std::isdigit(static_cast<unsigned char>(r[i + 1])))) {
      if (e - '0' > groups) return false;
      out += '\\';
      out += e;
    } else if (e == 'g' && i + 3 < r.size() && r[i + 1] == '<' && std::isdigit(static_cast<unsigned char>(r[i + 2])) &&
               r[i + 3] == '>') {
      // "\g<2>x" becomes "\2x", and "\g<1>0" becomes "\10", which RE2 still reads as group 1
      // followed by "0". "\g<0>" passes for any group count and is the whole match in both.
      if (r[i + 2] - '0' > groups) return false;
      out += '\\';
      out += r[i + 2];
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace zunabe::internal
