#!/usr/bin/env python3
"""Groups the sources of one library into unity units (CMake's UNITY_GROUP) so that no two
files of a unit can see each other's file-local names.

A unity unit compiles several .cc files as one, so the names each file keeps to itself meet:
a helper of one file could become an overload that a call in another picks, a macro could
rewrite another file's code. Two files go apart when a name that one of them declares for
itself is a word of the other. A file declares a name for itself when it is
  - declared at namespace scope with internal linkage (in an anonymous namespace, `static`,
    a `const` or `constexpr` variable, an enumerator of an enumeration there), or declared at
    namespace scope and named by no header of the project;
  - a macro the file defines and does not undefine (those consumed by a generated `.inc`
    right after are not counted).
A type alias or using-declaration keeps two files apart only when the other file uses the
name without declaring it too (two declarations that differ are a compile error). A file
with a using-directive at namespace scope stays alone.

    unity_groups.py --root DIR --max N [--alone FILE ...] -- FILE ...

prints one `group file` line per grouped file; a file that is printed nowhere compiles alone.
Files are taken in path order and placed in the first unit of their folder that has room and
no clash."""
import argparse
import os
import re
import sys

TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|[^\s\w]")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "operator",
            "static_assert", "new", "delete", "catch", "noexcept", "requires", "alignas"}


def strip_comments_and_literals(text):
    text = re.sub(r'R"(\w*)\((.*?)\)\1"', '""', text, flags=re.S)
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            out.append(" ")
            i = n if j < 0 else j + 2
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def macros_of(lines):
    """Macros defined and left defined; a run of defines followed by an include of a
    generated .inc is consumed by it."""
    defined, pending = [], []
    for line in lines:
        m = re.match(r"\s*#\s*define\s+(\w+)", line)
        if m:
            pending.append(m.group(1))
            continue
        if re.match(r'\s*#\s*include\s+[<"][^>"]*\.inc[>"]', line):
            pending = []
            continue
        m = re.match(r"\s*#\s*undef\s+(\w+)", line)
        if m:
            for names in (pending, defined):
                if m.group(1) in names:
                    names.remove(m.group(1))
            continue
        if line.strip():
            defined += pending
            pending = []
    return set(defined + pending)


def skip_template_header(tokens):
    """The declaration without its leading `template <...>` clauses."""
    while tokens[:1] == ["template"] and tokens[1:2] == ["<"]:
        depth, i = 0, 1
        while i < len(tokens):
            if tokens[i] == "<":
                depth += 1
            elif tokens[i] == ">":
                depth -= 1
                if depth == 0:
                    break
            elif tokens[i] == ">>":
                depth -= 2
            i += 1
        tokens = tokens[i + 1:]
    return tokens


class FileNames:
    def __init__(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip_comments_and_literals(f.read())
        lines = text.split("\n")
        self.macros = macros_of(lines)
        code = "\n".join("" if re.match(r"\s*#", line) else line for line in lines)
        self.tokens = TOKEN.findall(code)
        # Names as the file uses them: `a.name` and `p->name` are members, `ns::name` qualified.
        self.words, self.unqualified = set(), set()
        for before, tok in zip([""] + self.tokens, self.tokens):
            if re.match(r"[A-Za-z_]", tok) and before not in (".", "->"):
                self.words.add(tok)
                if before != "::":
                    self.unqualified.add(tok)
        # A macro used in a macro of the file's own.
        for line in lines:
            if re.match(r"\s*#", line):
                self.words |= set(re.findall(r"[A-Za-z_]\w*", line))
        self.internal = set()  # names with internal linkage
        self.external = set()  # other names declared at namespace scope
        self.aliases = {}      # alias or using-declaration name -> what it names
        self.using_directive = False
        self._scan()

    def _scan(self):
        stack = []  # "ns", "anon", "enum" (an unscoped enumeration's body) or "body"
        decl = []
        for tok in self.tokens:
            top = stack[-1] if stack else "ns"
            if top == "enum":
                if tok in (",", "=", "}") and decl and re.match(r"[A-Za-z_]", decl[-1]):
                    self.internal.add(decl[-1])
                decl = [] if tok in (",", "}") else decl + [tok]
                if tok == "}":
                    stack.pop()
                continue
            at_namespace = all(s in ("ns", "anon") for s in stack)
            if tok == "{":
                stack.append(self._open(decl, "anon" in stack) if at_namespace else "body")
                decl = []
            elif tok == "}":
                if stack:
                    stack.pop()
                decl = []
            elif tok == ";":
                if at_namespace:
                    self._declare(decl, "anon" in stack)
                decl = []
            else:
                decl.append(tok)

    def _open(self, decl, anon):
        if decl[:1] == ["namespace"] or decl[:2] == ["inline", "namespace"]:
            return "anon" if decl[-1] == "namespace" else "ns"
        if decl[:1] == ["extern"] and len(decl) == 2:  # extern "C" {
            return "ns"
        self._declare(decl, anon)
        if decl[:1] == ["enum"] and decl[1:2] not in (["class"], ["struct"]):
            return "enum"
        return "body"

    def _declare(self, decl, anon):
        decl = skip_template_header(decl)
        while decl[:1] == ["["] and "]" in decl:  # attributes
            decl = decl[decl.index("]") + 2:]
        if not decl or decl[0] in ("friend", "extern", "static_assert", "namespace"):
            return  # a namespace alias naming another namespace is a compile error
        if decl[0] == "using":
            if decl[1:2] == ["namespace"]:
                self.using_directive = True
            elif len(decl) > 2 and decl[2] == "=":
                self.aliases[decl[1]] = " ".join(decl[3:])
            else:
                self.aliases[decl[-1]] = " ".join(decl[1:])
            return
        if decl[0] == "typedef":
            self.aliases[decl[-1]] = " ".join(decl[1:-1])
            return
        if decl[0] in ("struct", "class", "union", "enum"):
            rest = [t for t in decl[1:] if t not in ("class", "struct", "final", "alignas")]
            if rest and re.match(r"[A-Za-z_]", rest[0]) and "::" not in rest[1:2]:
                (self.internal if anon else self.external).add(rest[0])
            return
        name, is_function = self._name(decl)
        if name is None:
            return
        storage = set(decl[:4])
        internal = anon or "static" in storage or (
            not is_function and ("const" in storage or "constexpr" in storage)
            and "inline" not in storage)
        (self.internal if internal else self.external).add(name)

    @staticmethod
    def _name(decl):
        """The declared name and whether it is a function; None for a qualified name (the
        definition of something declared elsewhere) and for what is not a declaration."""
        depth, end = 0, len(decl)
        for i, tok in enumerate(decl):
            if tok == "<":
                depth += 1
            elif tok == ">":
                depth = max(depth - 1, 0)
            elif tok in ("=", "{") and depth == 0:
                end = i
                break
            elif tok == "(" and depth == 0:
                if i == 0 or "operator" in decl[:i]:
                    return None, False
                name = decl[i - 1]
                if name in KEYWORDS or not re.match(r"[A-Za-z_]", name) or \
                        (i >= 2 and decl[i - 2] == "::"):
                    return None, False
                return name, True
        for i in range(end - 1, -1, -1):
            tok = decl[i]
            if tok in ("[", "]") or re.match(r"\d", tok):
                continue  # array bounds
            if re.match(r"[A-Za-z_]\w*$", tok) and tok not in KEYWORDS and \
                    (i == 0 or decl[i - 1] != "::"):
                return tok, False
            break
        return None, False


def declared_in_headers(root):
    """Every word of the project's headers: a function named there is the project's API."""
    words = set()
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith((".", "build"))]
        for name in filenames:
            if name.endswith((".h", ".inc")):
                with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                    words |= set(re.findall(r"[A-Za-z_]\w*", f.read()))
    return words


def own_names(names, api):
    """The names of a file that another file must not see."""
    return names.internal | (names.external - api) | names.macros


def clash(a, b, api):
    for x, y in ((a, b), (b, a)):
        if own_names(x, api) & y.words:
            return True
        # Two declarations of one alias are checked by the compiler; an alias that the other
        # file only uses could change what that use names.
        if any(alias in y.unqualified and alias not in y.aliases for alias in x.aliases):
            return True
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--max", type=int, default=8)
    parser.add_argument("--alone", nargs="*", default=[])
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    api = declared_in_headers(args.root)
    alone = {os.path.abspath(f) for f in args.alone}
    groups = []  # (folder, [(path, names)])
    for path in sorted(args.files, key=lambda p: (os.path.dirname(p), p)):
        full = os.path.abspath(path)
        if full in alone or not path.endswith(".cc"):
            continue
        names = FileNames(full)
        if names.using_directive:
            continue
        folder = os.path.dirname(full)
        for group_folder, members in groups:
            if group_folder == folder and len(members) < args.max and \
                    not any(clash(names, other, api) for _, other in members):
                members.append((path, names))
                break
        else:
            groups.append((folder, [(path, names)]))
    count = {}
    for folder, members in groups:
        if len(members) < 2:
            continue
        label = re.sub(r"\W", "_", os.path.relpath(folder)).strip("_") or "top"
        count[label] = count.get(label, 0) + 1
        for path, _ in members:
            print(f"{label}_{count[label]} {path}")


if __name__ == "__main__":
    sys.exit(main())
