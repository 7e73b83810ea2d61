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
A name the other file uses only qualified by a namespace of a third-party library
(`arrow::Table::Make`, `std::min`, `py::str`) cannot reach a name of ours, so it is no clash.
A type alias or using-declaration keeps two files apart only when the other file uses the
name without declaring it too (two declarations that differ are a compile error). A file
with a using-directive at namespace scope stays alone, unless the directive names a namespace
of user-defined literals only.

A file joins only a unit whose profile holds its own: the heavy third-party headers (pybind11
and Python, MLIR) that a file reaches through its includes. Those headers cost every unit that
reads them their parsing and the code of their inline functions, so a unit without them stays
without them; the files that read more of them are placed first, and lighter files fill the
room they leave.

    unity_groups.py --root DIR --max N [--max-bytes B] [--across] [--alone FILE ...] -- FILE ...

prints one `group file` line per grouped file; a file that is printed nowhere compiles alone.
Files are taken in that order, then by path, and placed in the first unit of their folder (of
the library, with --across) that has room (fewer than N files, and with --max-bytes at most B
bytes of source with the file's), a profile that holds theirs, and no clash. The byte cap keeps
one unit from setting the length of a parallel build: a unit's time grows with its own code.

    unity_groups.py --root DIR --check -- FILE ...

fails, naming the names, if two of the files clash: for a unit that a library makes by hand
(files with options of their own, or using-directives that they share)."""
import argparse
import os
import re
import sys

TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|[^\s\w]")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "operator",
            "static_assert", "new", "delete", "catch", "noexcept", "requires", "alignas"}
# Namespaces of third-party libraries: a name qualified by one of them is theirs.
FOREIGN = {"std", "arrow", "parquet", "pybind11", "py", "llvm", "mlir", "absl", "nlohmann", "tl"}
# Heavy third-party headers, by the family a unit's profile names. LLVM's support headers
# that the runtime and the compile side share are light enough to go anywhere.
HEAVY = (("python", re.compile(r"^(pybind11/|Python\.h$|arrow/python/|numpy/)")),
         ("mlir", re.compile(r"^mlir/")))


IDENT = re.compile(r"[A-Za-z_]")
# A comment, or a text or character literal to its closing quote (or its line's end).
LEXEME = re.compile(r'''//[^\n]*|/\*.*?(?:\*/|\Z)|"(?:\\.|[^"\\\n])*(?:"|\n|\Z)|'(?:\\.|[^'\\\n])*(?:'|\n|\Z)''', re.S)


def strip_comments_and_literals(text):
    text = re.sub(r'R"(\w*)\((.*?)\)\1"', '""', text, flags=re.S)

    def blank(m):
        lexeme = m.group(0)
        if lexeme.startswith("//"):
            return ""
        if lexeme.startswith("/*"):
            return " "
        return lexeme[0] * 2
    return LEXEME.sub(blank, text)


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
        # Each use of a word is kept with what decides which declarations it can find: the
        # namespaces open where an unqualified name is used, the name right before the last
        # `::` of a qualified one (set by the scan below).
        self.words, self.unqualified = set(), set()
        self.uses = {}  # word -> {("u", namespaces) or ("q", qualifier)}
        for i, tok in enumerate(self.tokens):
            before = self.tokens[i - 1] if i else ""
            if IDENT.match(tok) and before not in (".", "->"):
                if before != "::":
                    self.words.add(tok)
                    self.unqualified.add(tok)
                elif self._qualifier_head(i) not in FOREIGN:
                    self.words.add(tok)
        # A macro used in a macro of the file's own: its scopes are those where it expands.
        for line in lines:
            if re.match(r"\s*#", line):
                for word in re.findall(r"[A-Za-z_]\w*", line):
                    self.words.add(word)
                    self.uses.setdefault(word, set()).add(("any", None))
        self.identifiers = self.words | {tok for tok in self.tokens if IDENT.match(tok)}
        self.internal = set()  # names with internal linkage
        self.external = set()  # other names declared at namespace scope
        self.aliases = {}      # alias or using-declaration name -> what it names
        self.using_directive = False
        self.declared = set()  # (namespace, name) of what the file declares there
        self.where = {}        # own name -> {(namespaces, in an anonymous namespace)}
        # A using-directive inside a function lets unqualified names reach another namespace.
        self.block_using_directive = False
        self._namespace = []   # the names of the namespaces open at a point of the scan
        self._scan()

    def _qualifier_head(self, i):
        """The first name of the qualifier chain before token i (`a` of `a::b::name`); empty
        for a chain that starts at `::` or passes through template arguments."""
        j = i
        while j >= 2 and self.tokens[j - 1] == "::" and IDENT.match(self.tokens[j - 2]):
            j -= 2
        if j == i or (j >= 1 and self.tokens[j - 1] == "::"):
            return ""
        return self.tokens[j]

    def _open_namespaces(self):
        """The named namespaces open at this point of the scan, outermost first."""
        return tuple(part for name in self._namespace if name != "(anonymous)"
                     for part in name.split("::") if part)

    def _note_use(self, i, tok, blind):
        """Keeps the use of the word at token i; `blind` where the scan cannot tell the scopes
        that an unqualified name is looked up in (a body of a function or class named by a
        qualified name, whose lookup starts in that class or namespace)."""
        before = self.tokens[i - 1] if i else ""
        if not IDENT.match(tok) or before in (".", "->"):
            return
        if before != "::":
            use = ("any", None) if blind else ("u", self._open_namespaces())
        elif self._qualifier_head(i) in FOREIGN:
            return
        else:
            qualifier = self.tokens[i - 2] if i >= 2 and IDENT.match(self.tokens[i - 2]) else ""
            use = ("q", qualifier)
        self.uses.setdefault(tok, set()).add(use)

    @staticmethod
    def _qualified_declarator(decl):
        """Whether the declaration names what it defines by a qualified name (`A::f(...)`,
        `struct A::B`): the body's unqualified names are then looked up in A first."""
        decl = skip_template_header(decl)
        if decl[:1] in (["struct"], ["class"], ["union"], ["enum"]):
            rest = [t for t in decl[1:] if t not in ("class", "struct", "final", "alignas")]
            return rest[1:2] == ["::"]
        depth = 0
        for i, tok in enumerate(decl):
            if tok == "<":
                depth += 1
            elif tok == ">":
                depth = max(depth - 1, 0)
            elif tok == "(" and depth == 0:
                name = decl.index("operator") if "operator" in decl[:i] else i - 1
                return name >= 1 and decl[name - 1] == "::"
        return False

    def _scan(self):
        stack = []  # "ns", "anon", "enum" (an unscoped enumeration's body) or "body"
        blind = []  # per entry of the stack: whether unqualified lookup there is past telling
        decl = []
        for i, tok in enumerate(self.tokens):
            top = stack[-1] if stack else "ns"
            in_body = any(entry not in ("ns", "anon") for entry in stack)
            self._note_use(i, tok, bool(blind) and blind[-1])
            if in_body and tok == "namespace" and i and self.tokens[i - 1] == "using" and \
                    self.tokens[i + 1:i + 2] and self.tokens[i + 1] not in FOREIGN:
                self.block_using_directive = True
            if top == "enum":
                if tok in (",", "=", "}") and decl and IDENT.match(decl[-1]):
                    self.internal.add(decl[-1])
                    self._note_where(decl[-1], "anon" in stack)
                decl = [] if tok in (",", "}") else decl + [tok]
                if tok == "}":
                    stack.pop()
                    blind.pop()
                continue
            at_namespace = not in_body
            if tok == "{":
                kind = self._open(decl, "anon" in stack) if at_namespace else "body"
                blind.append((bool(blind) and blind[-1]) or
                             (at_namespace and kind == "body" and self._qualified_declarator(decl)))
                if kind in ("ns", "anon"):
                    self._namespace.append(
                        "(anonymous)" if kind == "anon" else "".join(t for t in decl if t not in ("inline", "namespace")))
                stack.append(kind)
                decl = []
            elif tok == "}":
                if blind:
                    blind.pop()
                if stack and stack.pop() in ("ns", "anon") and self._namespace:
                    self._namespace.pop()
                decl = []
            elif tok == ";":
                if at_namespace:
                    self._declare(decl, "anon" in stack, body=False)
                decl = []
            else:
                decl.append(tok)

    def _open(self, decl, anon):
        if decl[:1] == ["namespace"] or decl[:2] == ["inline", "namespace"]:
            return "anon" if decl[-1] == "namespace" else "ns"
        if decl[:1] == ["extern"] and len(decl) == 2:  # extern "C" {
            return "ns"
        self._declare(decl, anon, body=True)
        if decl[:1] == ["enum"] and decl[1:2] not in (["class"], ["struct"]):
            return "enum"
        return "body"

    def _declare(self, decl, anon, body):
        decl = skip_template_header(decl)
        while decl[:1] == ["["] and "]" in decl:  # attributes
            decl = decl[decl.index("]") + 2:]
        if not decl or decl[0] in ("friend", "extern", "static_assert", "namespace"):
            return  # a namespace alias naming another namespace is a compile error
        if decl[0] == "using":
            if decl[1:2] == ["namespace"]:
                # A namespace of user-defined literals holds nothing that an identifier names.
                if not decl[-1].endswith("literals"):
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
            if rest and IDENT.match(rest[0]) and "::" not in rest[1:2]:
                (self.internal if anon else self.external).add(rest[0])
                self._note_where(rest[0], anon)
                if body or len(rest) > 1:  # not a forward declaration
                    self.declared.add(("::".join(self._namespace), rest[0]))
            return
        name, is_function = self._name(decl)
        if name is None:
            return
        storage = set(decl[:4])
        internal = anon or "static" in storage or (
            not is_function and ("const" in storage or "constexpr" in storage)
            and "inline" not in storage)
        (self.internal if internal else self.external).add(name)
        self._note_where(name, anon)
        self.declared.add(("::".join(self._namespace), name))

    def _note_where(self, name, anon):
        self.where.setdefault(name, set()).add((self._open_namespaces(), anon))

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
                if name in KEYWORDS or not IDENT.match(name) or \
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


class HeaderNames:
    """What the project's headers declare at namespace scope, for the declarations that a file
    of a unit brings in beside another's:
      - split: names that several headers declare in one namespace (overloads, or a type beside
        a function): a file that reaches only some of those headers could see another
        declaration once a file of its unit brings in the others;
        name -> [(namespaces, headers), ...];
      - by_name: the headers that declare a name in any namespace: a file's own name beside a
        header's declaration of it (found by argument-dependent lookup, if not otherwise)."""

    def __init__(self, root):
        declared = {}
        self.by_name = {}
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = [d for d in dirnames if not d.startswith((".", "build"))]
            for name in filenames:
                if name.endswith(".h"):
                    path = os.path.join(dirpath, name)
                    for key in FileNames(path).declared:
                        declared.setdefault(key, set()).add(path)
                        self.by_name.setdefault(key[1], set()).add(path)
        self.split = {}
        for (namespace, name), headers in declared.items():
            if len(headers) > 1:
                namespaces = tuple(part for part in namespace.split("::") if part and part != "(anonymous)")
                self.split.setdefault(name, []).append((namespaces, frozenset(headers)))


def own_names(names, api):
    """The names of a file that another file must not see; macros apart."""
    return names.internal | (names.external - api)


def reaches(places, name, user):
    """Whether a use of `name` in the file `user` could find a declaration of it at one of
    `places` ({(namespaces, in an anonymous namespace)}; none known: any place).
      - A qualified name finds only what its qualifier's scope holds: a class's members, or a
        namespace's (with the namespaces inline in it); so only a qualifier that names one of
        the namespaces around the declaration can reach it.
      - An unqualified name finds the declarations of an anonymous namespace only from inside
        the namespace that holds it (argument-dependent lookup skips anonymous namespaces). A
        name declared `static` or outside an anonymous namespace could still be found by
        argument-dependent lookup, and a using-directive inside a function widens every
        lookup: both keep the files apart."""
    if not places:
        return True
    for namespaces, anon in places:
        for kind, context in user.uses.get(name, ()):
            if kind == "any":
                return True
            if kind == "q":
                if not context or context in namespaces:
                    return True
            elif not anon or user.block_using_directive or context[:len(namespaces)] == namespaces:
                return True
    return False


def clashing_names(a, b, api, headers=None):
    """The names that keep two files apart."""
    found = set()
    for x, y in ((a, b), (b, a)):
        if headers is not None:
            brought = y.reach - x.reach  # the headers that the other file brings in
            # A name of several headers, of which the other file brings in some.
            for name, declarations in headers.split.items():
                if name in x.words and any(brought & group and reaches({(namespaces, False)}, name, x)
                                           for namespaces, group in declarations):
                    found.add(name)
            # A name of this file's own that a header of the other file declares too.
            for name in own_names(x, api) & x.unqualified:
                if brought & headers.by_name.get(name, set()):
                    found.add(name)
        found |= {name for name in own_names(x, api) & y.words if reaches(x.where.get(name), name, y)}
        # A macro rewrites every token of its name, members and qualified names too.
        found |= x.macros & y.identifiers
        # Two declarations of one alias are checked by the compiler; an alias that the other
        # file only uses could change what that use names.
        found |= {alias for alias in x.aliases if alias in y.unqualified and alias not in y.aliases}
    return sorted(found)


def clash(a, b, api, headers):
    return bool(clashing_names(a, b, api, headers))


def includes_of(path, root, cache):
    """The heavy header families and the project headers that a file reaches through its
    includes (the project's headers followed): (families, headers)."""
    if path in cache:
        return cache[path]
    cache[path] = (frozenset(), frozenset())  # an include cycle ends here
    families, headers = set(), set()
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
    except OSError:
        return cache[path]
    for line in lines:
        m = re.match(r'\s*#\s*include\s*([<"])([^>"]+)[>"]', line)
        if not m:
            continue
        target = m.group(2)
        families |= {name for name, pattern in HEAVY if pattern.match(target)}
        for base in (root, os.path.dirname(path)):
            header = os.path.abspath(os.path.join(base, target))
            if os.path.isfile(header):
                more_families, more_headers = includes_of(header, root, cache)
                families |= more_families
                headers |= more_headers | {header}
                break
    cache[path] = (frozenset(families), frozenset(headers))
    return cache[path]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--max", type=int, default=8)
    parser.add_argument("--max-bytes", type=int, default=0)
    parser.add_argument("--across", action="store_true")
    parser.add_argument("--alone", nargs="*", default=[])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    api = declared_in_headers(root)
    headers = HeaderNames(root)
    reached = {}

    def names_of(path):
        names = FileNames(os.path.abspath(path))
        names.profile, names.reach = includes_of(os.path.abspath(path), root, reached)
        return names

    if args.check:
        names = [(path, names_of(path)) for path in args.files]
        for i, (path, a) in enumerate(names):
            for other, b in names[i + 1:]:
                clashes = clashing_names(a, b, api, headers)
                if clashes:
                    sys.exit(f"unity_groups.py: {path} and {other} cannot share a unit: "
                             + ", ".join(clashes))
        return 0
    alone = {os.path.abspath(f) for f in args.alone}
    # The files that read more heavy headers first: a file joins a unit whose profile holds its
    # own, so a lighter file can fill the room that heavier ones leave.
    files = []
    for path in args.files:
        full = os.path.abspath(path)
        if full in alone or not path.endswith(".cc"):
            continue
        names = names_of(full)
        names.size = os.path.getsize(full)
        if not names.using_directive:
            files.append((path, names))
    files.sort(key=lambda f: (-len(f[1].profile), os.path.dirname(f[0]), f[0]))
    groups = []  # (folder, profile, [(path, names)])
    for path, names in files:
        folder = None if args.across else os.path.dirname(os.path.abspath(path))
        for group_folder, profile, members in groups:
            if group_folder == folder and names.profile <= profile and len(members) < args.max and \
                    (not args.max_bytes or
                     names.size + sum(other.size for _, other in members) <= args.max_bytes) and \
                    not any(clash(names, other, api, headers) for _, other in members):
                members.append((path, names))
                break
        else:
            groups.append((folder, names.profile, [(path, names)]))
    count = {}
    for folder, profile, members in groups:
        if len(members) < 2:
            continue
        where = "all" if folder is None else re.sub(r"\W", "_", os.path.relpath(folder)).strip("_") or "top"
        label = "_".join([where, *sorted(profile)])
        count[label] = count.get(label, 0) + 1
        for path, _ in members:
            print(f"{label}_{count[label]} {path}")


if __name__ == "__main__":
    sys.exit(main())
