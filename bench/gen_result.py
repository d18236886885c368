#!/usr/bin/env python3
"""Writes a realistic scan result with a given number of directories, for the
export and snapshot benchmarks: gen_result.py DIRS OUT.json [SEED]
(deterministic for a seed)."""
import json
import random
import sys

WORDS = ["src", "lib", "node_modules", "cache", "Documents", "照片", "build", "assets", "release",
         "vendor", "test data", "backup-2024", "project", "images", "logs", "tmp", "módulo", "data"]


def main():
    total = int(sys.argv[1])
    out = sys.argv[2]
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20261215)
    made = 0

    def make(path, name, depth):
        nonlocal made
        made += 1
        node = {"path": path, "name": name, "size": 0, "files": 0, "dirs": 0, "modified": 0,
                "error": None, "children": []}
        fan = 0 if depth > 14 else min(total - made, rng.choice([0, 0, 1, 2, 3, 5, 8, 20]))
        for i in range(fan):
            if made >= total:
                break
            child_name = f"{rng.choice(WORDS)}-{i}"
            node["children"].append(make(path + "/" + child_name, child_name, depth + 1))
        own = rng.randint(0, 5_000_000)
        node["size"] = own + sum(c["size"] for c in node["children"])
        node["files"] = rng.randint(0, 30) + sum(c["files"] for c in node["children"])
        node["dirs"] = sum(c["dirs"] + 1 for c in node["children"])
        node["modified"] = max([1_700_000_000_000 + rng.randint(0, 10**10)] + [c["modified"] for c in node["children"]])
        node["children"].sort(key=lambda c: -c["size"])
        return node

    roots = []
    while made < total:
        roots.append(make(f"/home/user/part{len(roots)}", f"part{len(roots)}", 0))
    tree = {"path": "/home/user", "name": "user", "size": sum(r["size"] for r in roots),
            "files": sum(r["files"] for r in roots), "dirs": sum(r["dirs"] + 1 for r in roots),
            "modified": max(r["modified"] for r in roots), "error": None, "children": roots}
    top = [{"path": f"/home/user/big{i}.iso", "name": f"big{i}.iso", "size": 10**9 - i, "modified": 0}
           for i in range(20)]
    dups = [{"size": 5 << 20, "hash": "ab" * 32, "count": 3, "wasted": 10 << 20,
             "paths": [f"/home/user/copy{i}-{k}" for k in range(3)]} for i in range(200)]
    result = {"root": "/home/user", "tree": tree, "top_files": top, "duplicates": dups,
              "files": tree["files"], "dirs": tree["dirs"] + 1, "errors": 0, "elapsed_ms": 1000,
              "skipped_large": 0, "cancelled": False}
    sys.setrecursionlimit(10000)
    with open(out, "w", encoding="utf-8") as f:
        json.dump(result, f, ensure_ascii=False, separators=(",", ":"))


if __name__ == "__main__":
    main()
