#!/usr/bin/env python3
"""Fails when two folders of src/ include each other, directly or through other folders.

Each folder is a node (src/client and src/client/outbound are two); a quoted #include of a
header in another folder is an edge. A cycle means neither folder can be understood, built or
tested without the other, so the layering drawn in docs/architecture.md no longer holds.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_edges(src: pathlib.Path) -> dict[str, dict[str, str]]:
    """For each folder, the folders it includes, each with one file:line that does."""
    edges: dict[str, dict[str, str]] = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc") or not path.is_file():
            continue
        here = path.parent.relative_to(src).as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = src / match.group(1)
            if not target.is_file():
                continue  # a generated or outside header
            there = target.parent.relative_to(src).as_posix()
            if there != here:
                line = text.count("\n", 0, match.start()) + 1
                edges.setdefault(here, {}).setdefault(there, f"{path.relative_to(src)}:{line}")
    return edges


def find_cycle(edges: dict[str, dict[str, str]]) -> list[str] | None:
    """One cycle as the list of folders on it, or None."""
    state: dict[str, int] = {}  # 1 on the current path, 2 done
    path: list[str] = []

    def visit(node: str) -> list[str] | None:
        state[node] = 1
        path.append(node)
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                if found := visit(nxt):
                    return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            if found := visit(node):
                return found
    return None


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
    edges = folder_edges(src)
    if not edges:
        print(f"no includes found under {src}")
        return 1
    cycle = find_cycle(edges)
    if cycle is None:
        count = sum(len(targets) for targets in edges.values())
        print(f"{count} folder include edges, no cycle")
        return 0
    print("include cycle between folders of src/:")
    for a, b in zip(cycle, cycle[1:]):
        print(f"  {a} -> {b}   ({edges[a][b]})")
    return 1


if __name__ == "__main__":
    sys.exit(main())
