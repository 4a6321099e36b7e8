#!/usr/bin/python3
# What Python's expat reads of one XML part of a package, as an oracle for the
# engine's own reading: expat decodes the part from its byte order mark and
# declaration and resolves namespaces.
#
#   xml_reading.py PACKAGE PART LOCAL ATTRIBUTE
#
# prints, for every element of that local name (any namespace), a line with
# the element's namespace URI, a tab and the value of its attribute of that
# local name ("namespace}local" for one in a namespace; "#text" for the
# element's character data). An element without the attribute prints
# nothing; a part that expat cannot read prints "error: ..." and exits 1.
import json
import sys
import xml.parsers.expat
import zipfile


def main():
    package, part, local, attribute = sys.argv[1:5]
    data = zipfile.ZipFile(package).read(part)
    parser = xml.parsers.expat.ParserCreate(namespace_separator="}")
    stack = []

    def split(name):
        return name.split("}", 1) if "}" in name else ["", name]

    def start(name, attrs):
        stack.append({"name": name, "attrs": attrs, "text": ""})

    def end(name):
        element = stack.pop()
        ns, here = split(element["name"])
        if here != local:
            return
        value = element["text"] if attribute == "#text" else element["attrs"].get(attribute)
        if value is not None:
            print(ns + "\t" + json.dumps(value, ensure_ascii=False))

    def text(t):
        if stack:
            stack[-1]["text"] += t

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = text
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError as e:
        print("error: " + str(e))
        sys.exit(1)


main()
