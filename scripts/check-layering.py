#!/usr/bin/env python3
"""Checks that the code keeps the module levels and that CMake says the same.

Every quoted #include in a module's sources must name the module itself or a
module on a lower level; a module's CMake DEPS must reach every module its
code includes, and name no module that its code never includes. Programs in
tools/ sit above every library and may include any of them, but not each other.

Usage: check-layering.py [SOURCE_DIR]   (exit 1 and one line per fault)
"""

import re
import sys
from pathlib import Path

# The levels of the architecture; a module may include only lower levels.
LEVELS = {
    "base": 1,
    "xml": 2, "expressions": 2, "links": 2, "javascript": 2, "forth": 2,
    "package": 2, "editor": 2,
    "project": 3, "objfile": 3,
    "builder": 4, "target": 4, "resolution": 4,
    "gdb": 5, "stapl": 5, "hosts": 5,
}
TOOL_LEVEL = 6

MODULE_LINE = re.compile(r"^\s*orrin_module\((\w+)\s+DIR\s+(\S+)\s+DEPS([^)]*)\)", re.M)
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_modules(root):
    """Name -> (folder, direct orrin_* dependencies) from the root CMakeLists."""
    text = (root / "CMakeLists.txt").read_text()
    modules = {}
    for name, folder, deps in MODULE_LINE.findall(text):
        direct = {d[len("orrin_"):] for d in deps.split() if d.startswith("orrin_")}
        modules[name] = (root / folder, direct)
    return modules


def closure(modules, name):
    seen, todo = set(), list(modules[name][1])
    while todo:
        dep = todo.pop()
        if dep not in seen and dep in modules:
            seen.add(dep)
            todo.extend(modules[dep][1])
    return seen


def owner_of(path, folders):
    """The module or tool whose folder holds path, or None."""
    for name, folder in folders.items():
        if path.parent == folder:
            return name
    return None


def sources(folder):
    return sorted(p for p in folder.iterdir() if p.suffix in (".cpp", ".h", ".def", ".inc"))


def included_owners(path, folders, root):
    """(include text, owning module or tool) for every quoted include that resolves."""
    for target in INCLUDE_LINE.findall(path.read_text(errors="replace")):
        for base in (path.parent, root / "src", root / "tools"):
            candidate = (base / target).resolve()
            if candidate.is_file():
                yield target, owner_of(candidate, folders)
                break


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent).resolve()
    modules = read_modules(root)
    tools = {p.name: p for p in sorted((root / "tools").iterdir()) if p.is_dir()}
    folders = {name: folder.resolve() for name, (folder, _) in modules.items()}
    folders.update({f"tools/{name}": folder.resolve() for name, folder in tools.items()})
    faults = []

    unknown = sorted(set(modules) - set(LEVELS))
    faults += [f"module {name} has no level in {Path(__file__).name}" for name in unknown]

    for name, folder in folders.items():
        if not folder.is_dir():
            continue
        level = TOOL_LEVEL if name.startswith("tools/") else LEVELS.get(name, 0)
        used = set()
        for path in sources(folder):
            for target, owner in included_owners(path, folders, root):
                if owner is None or owner == name:
                    continue
                owner_level = TOOL_LEVEL if owner.startswith("tools/") else LEVELS.get(owner, 0)
                if owner_level >= level:
                    faults.append(f"{path.relative_to(root)}: includes \"{target}\" of "
                                  f"{owner} (level {owner_level}) from {name} (level {level})")
                used.add(owner)
        if name in modules:
            reachable = closure(modules, name)
            for missing in sorted(used - reachable):
                faults.append(f"CMakeLists.txt: {name} includes {missing} but does not depend on it")
            for unused in sorted(modules[name][1] - used):
                faults.append(f"CMakeLists.txt: {name} depends on {unused} but never includes it")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
