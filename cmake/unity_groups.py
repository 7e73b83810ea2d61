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

    unity_groups.py --root DIR --check [--unit NAME] -- FILE ...

fails, naming the names, if two of the files clash: for a unit that a library makes by hand
(files with options of their own, or using-directives that they share).

    unity_groups.py --requests FILE [--cache DIR]

runs the requests that FILE holds (see run_requests), all in one process. --cache keeps what
the scan finds in each file in DIR, for the next run."""
import argparse
import hashlib
import io
import os
import pickle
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
# The characters that start an identifier token, for the loops over every token.
IDENT_START = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_")
WORD = re.compile(r"[A-Za-z_]\w*")
DIRECTIVE = re.compile(r"\s*#")
DEFINE = re.compile(r"\s*#\s*define\s+(\w+)")
INCLUDE_INC = re.compile(r'\s*#\s*include\s+[<"][^>"]*\.inc[>"]')
UNDEF = re.compile(r"\s*#\s*undef\s+(\w+)")
INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^>"]+)[>"]')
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
        if not DIRECTIVE.match(line):
            if line.strip():
                defined += pending
                pending = []
            continue
        m = DEFINE.match(line)
        if m:
            pending.append(m.group(1))
            continue
        if INCLUDE_INC.match(line):
            pending = []
            continue
        m = UNDEF.match(line)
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


def decode(data):
    """A file's text as reading it in text mode gives it: lines end in a newline."""
    return io.TextIOWrapper(io.BytesIO(data), encoding="utf-8", errors="replace").read()


def include_targets(text):
    """What each `#include` line of the text names, in order."""
    return [m.group(2) for m in map(INCLUDE.match, text.split("\n")) if m]


class FileNames:
    def __init__(self, text):
        text = strip_comments_and_literals(text)
        lines = text.split("\n")
        self.macros = macros_of(lines)
        directives = [line for line in lines if DIRECTIVE.match(line)]
        code = "\n".join("" if DIRECTIVE.match(line) else line for line in lines)
        self.tokens = tokens = TOKEN.findall(code)
        self._ident = ident = [tok[0] in IDENT_START for tok in tokens]  # IDENT.match of each
        # Names as the file uses them: `a.name` and `p->name` are members, `ns::name` qualified.
        # Each use of a word is kept with what decides which declarations it can find: the
        # namespaces open where an unqualified name is used, the name right before the last
        # `::` of a qualified one (set by the scan below).
        self.words, self.unqualified = set(), set()
        self.uses = {}  # word -> {("u", namespaces) or ("q", qualifier)}
        for i, tok in enumerate(tokens):
            before = tokens[i - 1] if i else ""
            if ident[i] and before not in (".", "->"):
                if before != "::":
                    self.words.add(tok)
                    self.unqualified.add(tok)
                elif self._qualifier_head(i) not in FOREIGN:
                    self.words.add(tok)
        # A macro used in a macro of the file's own: its scopes are those where it expands.
        for line in directives:
            for word in WORD.findall(line):
                self.words.add(word)
                self.uses.setdefault(word, set()).add(("any", None))
        self.identifiers = self.words | {tok for tok, is_ident in zip(tokens, ident) if is_ident}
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
        while j >= 2 and self.tokens[j - 1] == "::" and self._ident[j - 2]:
            j -= 2
        if j == i or (j >= 1 and self.tokens[j - 1] == "::"):
            return ""
        return self.tokens[j]

    def _open_namespaces(self):
        """The named namespaces open at this point of the scan, outermost first."""
        return tuple(part for name in self._namespace if name != "(anonymous)"
                     for part in name.split("::") if part)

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
        tokens, ident, uses = self.tokens, self._ident, self.uses
        stack = []  # "ns", "anon", "enum" (an unscoped enumeration's body) or "body"
        blind = []  # per entry of the stack: whether unqualified lookup there is past telling
        bodies = 0  # the entries of the stack that are neither "ns" nor "anon"
        namespaces = ()  # _open_namespaces(), kept as the stack changes
        decl = []
        for i, tok in enumerate(tokens):
            top = stack[-1] if stack else "ns"
            in_body = bodies > 0
            # The use of a word, with what decides the declarations it can find; past telling
            # ("any") in a body of a function or class named by a qualified name, whose lookup
            # starts in that class or namespace.
            before = tokens[i - 1] if i else ""
            if ident[i] and before not in (".", "->"):
                if before != "::":
                    use = ("any", None) if blind and blind[-1] else ("u", namespaces)
                elif self._qualifier_head(i) in FOREIGN:
                    use = None
                else:
                    use = ("q", tokens[i - 2] if i >= 2 and ident[i - 2] else "")
                if use:
                    uses.setdefault(tok, set()).add(use)
            if in_body and tok == "namespace" and i and tokens[i - 1] == "using" and \
                    tokens[i + 1:i + 2] and tokens[i + 1] not in FOREIGN:
                self.block_using_directive = True
            if top == "enum":
                if tok in (",", "=", "}") and decl and IDENT.match(decl[-1]):
                    self.internal.add(decl[-1])
                    self._note_where(decl[-1], "anon" in stack)
                decl = [] if tok in (",", "}") else decl + [tok]
                if tok == "}":
                    stack.pop()
                    blind.pop()
                    bodies -= 1
                continue
            at_namespace = not in_body
            if tok == "{":
                kind = self._open(decl, "anon" in stack) if at_namespace else "body"
                blind.append((bool(blind) and blind[-1]) or
                             (at_namespace and kind == "body" and self._qualified_declarator(decl)))
                if kind in ("ns", "anon"):
                    self._namespace.append(
                        "(anonymous)" if kind == "anon" else "".join(t for t in decl if t not in ("inline", "namespace")))
                    namespaces = self._open_namespaces()
                else:
                    bodies += 1
                stack.append(kind)
                decl = []
            elif tok == "}":
                if blind:
                    blind.pop()
                if stack:
                    if stack.pop() in ("ns", "anon"):
                        if self._namespace:
                            self._namespace.pop()
                            namespaces = self._open_namespaces()
                    else:
                        bodies -= 1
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


def header_paths(root):
    """The project's headers (and the generated .inc files kept beside them), by path."""
    paths = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith((".", "build"))]
        paths += [os.path.join(dirpath, name) for name in filenames if name.endswith((".h", ".inc"))]
    return paths


class HeaderNames:
    """What the project's headers declare at namespace scope, for the declarations that a file
    of a unit brings in beside another's:
      - split: names that several headers declare in one namespace (overloads, or a type beside
        a function): a file that reaches only some of those headers could see another
        declaration once a file of its unit brings in the others;
        name -> [(namespaces, headers), ...];
      - by_name: the headers that declare a name in any namespace: a file's own name beside a
        header's declaration of it (found by argument-dependent lookup, if not otherwise).
    Beside them, the project's API (every word of its headers: a function named there is not
    a file's own) and what each header includes."""

    def __init__(self, texts):
        """`texts`: path -> text of every header."""
        declared = {}
        self.by_name = {}
        self.api = set()
        self.includes = {}
        for path, text in texts.items():
            self.api |= set(re.findall(r"[A-Za-z_]\w*", text))
            self.includes[path] = include_targets(text)
            if path.endswith(".h"):
                for key in FileNames(text).declared:
                    declared.setdefault(key, set()).add(path)
                    self.by_name.setdefault(key[1], set()).add(path)
        self.split = {}
        for (namespace, name), headers in declared.items():
            if len(headers) > 1:
                namespaces = tuple(part for part in namespace.split("::") if part and part != "(anonymous)")
                self.split.setdefault(name, []).append((namespaces, frozenset(headers)))


class Facts:
    """What the scan finds in each file, kept between runs in a directory of the build tree, so
    that configuring again reads afresh only what has changed. An entry is keyed by the content
    of what it was made from and by this script's own: an edited file, an added or removed
    header or a changed scan misses the cache, so an entry is never stale."""

    def __init__(self, directory):
        self.directory = directory and os.path.abspath(directory)  # requests change directory
        with open(__file__, "rb") as f:
            self.salt = hashlib.sha1(f.read()).digest()
        self.sources = {}  # path -> FileNames of a source this run has read
        self.used = set()  # the keys of the entries this run has read or made

    def _key(self, kind, parts):
        digest = hashlib.sha1(self.salt + kind.encode())
        for part in parts:
            digest.update(len(part).to_bytes(8, "little") + part)
        key = f"{kind}-{digest.hexdigest()}"
        self.used.add(key)
        return key

    def prune(self):
        """Removes the entries that this run did not use: after a run of every request of a
        configure, those of files since edited or removed."""
        if not self.directory or not os.path.isdir(self.directory):
            return
        for name in os.listdir(self.directory):
            if name not in self.used:
                try:
                    os.remove(os.path.join(self.directory, name))
                except OSError as e:
                    print(f"unity_groups.py: warning: cannot remove {name}: {e}", file=sys.stderr)

    def _load(self, key, kind):
        """The object of class `kind` kept under key; None if there is none."""
        if not self.directory:
            return None
        try:
            with open(os.path.join(self.directory, key), "rb") as f:
                state = pickle.load(f)
        except FileNotFoundError:
            return None
        except Exception as e:  # a damaged entry is made again
            print(f"unity_groups.py: warning: ignoring the cache entry {key}: {e}", file=sys.stderr)
            return None
        value = kind.__new__(kind)
        value.__dict__.update(state)
        return value

    def _store(self, key, value, leave=()):
        """Keeps the attributes of value (plain data, whatever module runs this script), but
        those in `leave`."""
        if not self.directory:
            return
        path = os.path.join(self.directory, key)
        temporary = f"{path}.{os.getpid()}"
        state = {name: item for name, item in vars(value).items() if name not in leave}
        try:
            os.makedirs(self.directory, exist_ok=True)
            with open(temporary, "wb") as f:
                pickle.dump(state, f, protocol=pickle.HIGHEST_PROTOCOL)
            os.replace(temporary, path)
        except OSError as e:
            print(f"unity_groups.py: warning: cannot keep {path}: {e}", file=sys.stderr)

    def headers(self, root):
        """The HeaderNames of the headers under root."""
        contents = {}
        for path in sorted(header_paths(root)):
            with open(path, "rb") as f:
                contents[path] = f.read()
        key = self._key("headers", [part for path, data in contents.items()
                                    for part in (path.encode(), hashlib.sha1(data).digest())])
        headers = self._load(key, HeaderNames)
        if headers is None:
            headers = HeaderNames({path: decode(data) for path, data in contents.items()})
            self._store(key, headers)
        return headers

    def source(self, path):
        """The FileNames of a source, with its size and what it includes."""
        if path not in self.sources:
            with open(path, "rb") as f:
                data = f.read()
            key = self._key("source", [data])
            names = self._load(key, FileNames)
            if names is None:
                text = decode(data)
                names = FileNames(text)
                names.size, names.includes = len(data), include_targets(text)
                # Not the scan's working state.
                self._store(key, names, leave=("tokens", "_ident", "_namespace"))
            self.sources[path] = names
        return self.sources[path]

    def includes(self, path, headers):
        """What a file includes; None if it cannot be read."""
        if path in headers.includes:
            return headers.includes[path]
        if path in self.sources:
            return self.sources[path].includes
        try:
            with open(path, "rb") as f:
                return include_targets(decode(f.read()))
        except OSError:
            return None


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


def includes_of(path, root, cache, targets_of):
    """The heavy header families and the project headers that a file reaches through its
    includes (the project's headers followed): (families, headers). `targets_of(path)`: what a
    file includes, None if it cannot be read."""
    if path in cache:
        return cache[path]
    cache[path] = (frozenset(), frozenset())  # an include cycle ends here
    families, headers = set(), set()
    targets = targets_of(path)
    if targets is None:
        return cache[path]
    for target in targets:
        families |= {name for name, pattern in HEAVY if pattern.match(target)}
        for base in (root, os.path.dirname(path)):
            header = os.path.abspath(os.path.join(base, target))
            if os.path.isfile(header):
                more_families, more_headers = includes_of(header, root, cache, targets_of)
                families |= more_families
                headers |= more_headers | {header}
                break
    cache[path] = (frozenset(families), frozenset(headers))
    return cache[path]


def parse(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--max", type=int, default=8)
    parser.add_argument("--max-bytes", type=int, default=0)
    parser.add_argument("--across", action="store_true")
    parser.add_argument("--alone", nargs="*", default=[])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--unit", help="what the files of --check are, for its message")
    parser.add_argument("--cache", help="a directory that keeps what the scan finds between runs")
    parser.add_argument("files", nargs="+")
    return parser.parse_args(argv)


def run(args, facts, headers):
    """The `group file` lines of one grouping; exits naming the names if --check finds a clash.
    Paths are relative to the working directory."""
    root = os.path.abspath(args.root)
    api = headers.api
    reached = {}

    def names_of(path):
        names = facts.source(os.path.abspath(path))
        names.profile, names.reach = includes_of(os.path.abspath(path), root, reached,
                                                 lambda file: facts.includes(file, headers))
        return names

    if args.check:
        names = [(path, names_of(path)) for path in args.files]
        for i, (path, a) in enumerate(names):
            for other, b in names[i + 1:]:
                clashes = clashing_names(a, b, api, headers)
                if clashes:
                    unit = f"{args.unit}: " if args.unit else ""
                    sys.exit(f"unity_groups.py: {unit}{path} and {other} cannot share a unit: "
                             + ", ".join(clashes))
        return []
    alone = {os.path.abspath(f) for f in args.alone}
    # The files that read more heavy headers first: a file joins a unit whose profile holds its
    # own, so a lighter file can fill the room that heavier ones leave.
    files = []
    for path in args.files:
        full = os.path.abspath(path)
        if full in alone or not path.endswith(".cc"):
            continue
        names = names_of(full)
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
    lines = []
    for folder, profile, members in groups:
        if len(members) < 2:
            continue
        where = "all" if folder is None else re.sub(r"\W", "_", os.path.relpath(folder)).strip("_") or "top"
        label = "_".join([where, *sorted(profile)])
        count[label] = count.get(label, 0) + 1
        lines += [f"{label}_{count[label]} {path}" for path, _ in members]
    return lines


def run_requests(path, cache):
    """Runs the requests of a file, in one process: the project's headers are read once for
    all. Each request is a block of lines ended by an empty one: the directory that its paths
    are relative to, then one argument per line. Prints `# directory` before each request's
    lines."""
    with open(path, encoding="utf-8") as f:
        blocks = [block.split("\n") for block in f.read().split("\n\n") if block.strip("\n")]
    facts = Facts(cache)
    headers = {}  # root -> HeaderNames
    for directory, *argv in blocks:
        args = parse(argv)
        os.chdir(directory)
        root = os.path.abspath(args.root)
        if root not in headers:
            headers[root] = facts.headers(root)
        print(f"# {directory}")
        for line in run(args, facts, headers[root]):
            print(line)
    facts.prune()
    return 0


def main():
    if sys.argv[1:2] == ["--requests"]:
        parser = argparse.ArgumentParser()
        parser.add_argument("--requests", required=True, help="a file of requests, one block each")
        parser.add_argument("--cache", help="a directory that keeps what the scan finds between runs")
        args = parser.parse_args()
        return run_requests(args.requests, args.cache)
    args = parse(sys.argv[1:])
    facts = Facts(args.cache)
    for line in run(args, facts, facts.headers(os.path.abspath(args.root))):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
