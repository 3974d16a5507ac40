#!/usr/bin/env python3
"""Prints the include graph of the engine's folders and checks the layering.

The layers come from engine/layers.txt, bottom first.  For every folder the
script lists the folders whose headers it includes (with the number of
include lines), and it fails when
  - a file includes a header of a folder listed above its own (an include
    that goes up; a lower layer reaches a higher one only through a hook it
    defines, see ARCHITECTURE.md),
  - a file includes a header of a folder that is not listed,
  - a folder under engine/ is not listed, or
  - code below interface/ calls an export (a Vln* function): the exports
    are the top of the engine, their header only lends its types and codes.
Usage: scripts/layers.py [repository root]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
EXPORT_CALL = re.compile(r'\bVln[A-Z][A-Za-z0-9]*\s*\(')


def read_layers(engine):
    layers = []
    with open(os.path.join(engine, 'layers.txt'), encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith('#'):
                layers.append(line)
    return layers


def strip_comments_and_strings(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    text = re.sub(r'//[^\n]*', ' ', text)
    return re.sub(r'"(\\.|[^"\\\n])*"', '""', text)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    engine = os.path.join(root, 'engine')
    layers = read_layers(engine)
    rank = {name: i for i, name in enumerate(layers)}
    problems = []

    for entry in sorted(os.listdir(engine)):
        if os.path.isdir(os.path.join(engine, entry)) and entry not in rank:
            problems.append('engine/%s is not listed in engine/layers.txt' % entry)

    # The folder of an include: "storage/relation.h" -> storage; the public
    # header is included by its bare name.
    def folder_of(include):
        return include.split('/', 1)[0] if '/' in include else 'include'

    uses = {name: {} for name in layers}
    for layer in layers:
        path = os.path.join(engine, layer)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith(('.h', '.cpp')):
                continue
            source = os.path.join(path, name)
            with open(source, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for include in INCLUDE.findall(text):
                target = folder_of(include)
                if target not in rank:
                    problems.append('engine/%s/%s includes "%s" of an unlisted folder' % (layer, name, include))
                    continue
                uses[layer][target] = uses[layer].get(target, 0) + 1
                if rank[target] > rank[layer]:
                    problems.append('engine/%s/%s includes "%s": %s lies above %s' %
                                    (layer, name, include, target, layer))
            if layer != 'include' and rank[layer] < rank.get('interface', len(layers)):
                for call in EXPORT_CALL.findall(strip_comments_and_strings(text)):
                    problems.append('engine/%s/%s calls the export %s)' % (layer, name, call.strip()))

    width = max(len(name) for name in layers)
    print('Engine layers, bottom first, and the folders each one includes (include lines):')
    for layer in layers:
        folder = os.path.join(engine, layer)
        if not os.path.isdir(folder) or not any(n.endswith(('.h', '.cpp')) for n in os.listdir(folder)):
            print('  %-*s  (no code yet)' % (width, layer))
            continue
        below = sorted(uses[layer].items(), key=lambda item: -rank[item[0]])
        listed = ', '.join('%s %d' % (name, count) for name, count in below if name != layer)
        print('  %-*s  -> %s' % (width, layer, listed if listed else '(nothing below)'))
    hooks = []
    for layer in layers:
        hook = os.path.join(engine, layer, 'hooks.h')
        if os.path.exists(hook):
            hooks.append('engine/%s/hooks.h' % layer)
    print('Hooks through which a lower layer reaches a higher one: %s' % (', '.join(hooks) if hooks else 'none'))

    if problems:
        print('\nThe layering is broken:', file=sys.stderr)
        for problem in problems:
            print('  ' + problem, file=sys.stderr)
        return 1
    print('No include goes up.')
    return 0


if __name__ == '__main__':
    sys.exit(main())
