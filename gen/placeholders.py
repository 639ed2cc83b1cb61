#!/usr/bin/env python3
"""Writes a weak placeholder for every operation the generated skeletons call.

A placeholder answers that its operation is not built yet; the operation's
real implementation, a strong definition, replaces it at link time.
"""
import re
import sys

stub, out = sys.argv[1], sys.argv[2]
proto = re.compile(r"SOAP_FMAC5 int SOAP_FMAC6 (__\w+?__\w+)\(struct soap\*, (.*)\);")
lines = [
    "// Generated: placeholders for operations that are not built yet.",
    '#include "soapH.h"',
    '#include "frame/fault.h"',
    "",
]
count = 0
with open(stub, encoding="utf-8") as f:
    for line in f:
        m = proto.search(line)
        if not m:
            continue
        name, params = m.group(1), m.group(2)
        lines.append("__attribute__((weak)) int %s(struct soap *soap, %s) { return NotBuiltYet(soap, \"%s\"); }"
                     % (name, params, name))
        count += 1
if count == 0:
    sys.exit("placeholders: no operation prototypes found in " + stub)
with open(out, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
