"""Writes velocane/backends/zuna/table/unprintable_code_points.h: the code points that this
interpreter's repr of a text escapes (str.isprintable false), as sorted inclusive ranges.

    .venv/bin/python scripts/unprintable_code_points.py
"""
import os
import sys
import unicodedata

HEADER = "velocane/backends/zuna/table/unprintable_code_points.h"
GUARD = "VELOCANE_BACKENDS_ZUNA_TABLE_UNPRINTABLE_CODE_POINTS_H_"


def ranges():
    out, start = [], None
    for cp in range(sys.maxunicode + 1):
        unprintable = not chr(cp).isprintable()
        if unprintable and start is None:
            start = cp
        elif not unprintable and start is not None:
            out.append((start, cp - 1))
            start = None
    if start is not None:
        out.append((start, sys.maxunicode))
    return out


def main():
    found = ranges()
    lines = [f"// The code points Python {sys.version_info.major}.{sys.version_info.minor} does not print in a "
             "text's repr (str.isprintable false:",
             f"// Unicode {unicodedata.unidata_version}'s control, format, surrogate, private-use, unassigned and",
             "// separator code points other than the space), as sorted inclusive ranges. Made by",
             "// scripts/unprintable_code_points.py; regenerate it when the interpreter's Unicode changes.",
             f"#ifndef {GUARD}", f"#define {GUARD}", "", "#include <cstdint>", "", "namespace zunabe::internal {", "",
             "struct CodePointRange {", "  uint32_t first;", "  uint32_t last;", "};", "",
             f"inline constexpr CodePointRange kUnprintableCodePoints[{len(found)}] = {{"]
    row = []
    for first, last in found:
        row.append(f"{{0x{first:x}, 0x{last:x}}},")
        if len(" ".join(row)) > 100:
            lines.append("    " + " ".join(row[:-1]))
            row = row[-1:]
    lines.append("    " + " ".join(row))
    lines += ["};", "", "}  // namespace zunabe::internal", "", f"#endif  // {GUARD}", ""]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, HEADER), "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
