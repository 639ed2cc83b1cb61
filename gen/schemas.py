#!/usr/bin/env python3
"""Lays out the schema set that the tests validate replies against.

Reads the ONVIF WSDL set from SRC (onvif/ and oasis/) and writes into OUT the
ONVIF .xsd files, the OASIS and W3C schemas, each WSDL's embedded schemas as
.xsd files beside it (carrying the enclosing definitions' namespace
declarations), ver10 copies of the PTZ, imaging and analytics schemas (the
library answers both generations; ONVIF has no ver10 WSDL for them), a SOAP
1.2 envelope schema of our own, and all.xsd, which imports one document per
namespace so that one compiled schema validates any body element.

Every import by URL points at the local copy. The ONVIF namespace itself is
spread over onvif.xsd and metadatastream.xsd, and a validator takes only the
first document imported for a namespace, so every import of it goes to a
small document including both.
"""
import os
import re
import sys

from oasis_locations import URL_LOCATIONS as OASIS_URL_LOCATIONS

SRC, OUT = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])

TT_NS = "http://www.onvif.org/ver10/schema"
TT_SET = "onvif/ver10/schema/tt-set.xsd"
ENVELOPE = "soap-envelope.xsd"

URL_LOCATIONS = dict(OASIS_URL_LOCATIONS)
URL_LOCATIONS.update({
    "https://www.w3.org/2003/05/soap-envelope": ENVELOPE,
    "http://www.onvif.org/ver10/schema/onvif.xsd": TT_SET,
    "http://www.onvif.org/onvif/ver10/schema/onvif.xsd": TT_SET,
})

OASIS_SCHEMAS = ["xml.xsd", "ws-addr.xsd", "bf-2.xsd", "r-2.xsd", "t-1.xsd", "b-2.xsd", "xmlmime", "include"]

# The services the library answers come first: where two WSDLs share a
# namespace (event-vs.wsdl, the two display WSDLs) the first one is imported.
SERVED = [
    "ver10/device/wsdl/devicemgmt.wsdl",
    "ver10/deviceio.wsdl",
    "ver10/media/wsdl/media.wsdl",
    "ver20/ptz/wsdl/ptz.wsdl",
    "ver20/imaging/wsdl/imaging.wsdl",
    "ver10/events/wsdl/event.wsdl",
    "ver20/analytics/wsdl/analytics.wsdl",
    "ver10/analyticsdevice.wsdl",
    "ver10/replay.wsdl",
]

# output (relative to onvif/, without .xsd), source WSDL, namespace part to
# rewrite; they rank with the served services
VER10_COPIES = [
    ("ver10/ptz/wsdl/ptz", "ver20/ptz/wsdl/ptz.wsdl", "ver20/ptz/wsdl", "ver10/ptz/wsdl"),
    ("ver10/imaging/wsdl/imaging", "ver20/imaging/wsdl/imaging.wsdl", "ver20/imaging/wsdl", "ver10/imaging/wsdl"),
    ("ver10/analytics/wsdl/analytics", "ver20/analytics/wsdl/analytics.wsdl", "ver20/analytics/wsdl",
     "ver10/analytics/wsdl"),
]

# needs the MPEG query schema, which is not in the set
EXCLUDED = {"ver10/federatedsearch.wsdl"}

# Types whose wildcard may match the same element as an optional element
# before it (the unique particle rule): a strict validator refuses the whole
# set, so their wildcard takes other namespaces only.
NONDETERMINISTIC = {
    "onvif/ver10/schema/onvif.xsd": ["VideoSourceConfigurationOptionsExtension2"],
    "onvif/ver10/appmgmt/wsdl/appmgmt.xsd": ["AppInfo"],
}

IMPORT_TAG = re.compile(r'<(\w+:)?(import|include)\b[^>]*>')
ATTR = r'\b%s\s*=\s*(?:"([^"]*)"|\'([^\']*)\')'
DEFINITIONS = re.compile(r'<(\w+:)?definitions\b[^>]*>')
TYPES = re.compile(r'<(\w+:)?types\b[^>]*>(.*?)</\1types>', re.S)
SCHEMA = re.compile(r'<(\w+:)?schema\b([^>]*)>(.*?)</\1schema>', re.S)
XMLNS = re.compile(r'\sxmlns(?::([\w.-]+))?\s*=\s*(?:"[^"]*"|\'[^\']*\')')


def attr(tag, name):
    m = re.search(ATTR % name, tag)
    return None if m is None else (m.group(1) if m.group(1) is not None else m.group(2))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def make_deterministic(text, rel):
    def other_namespaces(m):
        tag = re.sub(r'\s+namespace\s*=\s*"[^"]*"', "", m.group(0))
        return tag.replace("<xs:any", '<xs:any namespace="##other"', 1)

    for name in NONDETERMINISTIC.get(rel, []):
        m = re.search(r'<xs:complexType name="%s"[^>]*>.*?</xs:complexType>' % re.escape(name), text, re.S)
        if m is None:
            sys.exit("schemas: type %s not found in %s" % (name, rel))
        text = text[:m.start()] + re.sub(r'<xs:any\b[^>]*>', other_namespaces, m.group(0)) + text[m.end():]
    return text


def write(rel, text):
    text = make_deterministic(text, rel)
    path = os.path.join(OUT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def relocate(text, src_path, out_rel):
    """Points every import and include of text at the set's own files.

    src_path is where the text came from (relative locations resolve
    against it); out_rel is where it is written.
    """
    out_dir = os.path.dirname(os.path.join(OUT, out_rel))

    def fix(m):
        tag = m.group(0)
        kind = m.group(2)
        loc = attr(tag, "schemaLocation")
        if kind == "import" and attr(tag, "namespace") == TT_NS:
            target = TT_SET
        elif loc is None:
            return tag
        elif re.match(r"https?:", loc):
            target = URL_LOCATIONS.get(loc)
            if target is None:
                sys.exit("schemas: no local copy of %s (imported by %s)" % (loc, src_path))
        else:
            target = os.path.relpath(os.path.normpath(os.path.join(os.path.dirname(src_path), loc)), SRC)
        new = os.path.relpath(os.path.join(OUT, target), out_dir)
        if loc is None:
            return re.sub(r'(/?>)$', ' schemaLocation="%s"\\1' % new, tag)
        return re.sub(ATTR % "schemaLocation", 'schemaLocation="%s"' % new, tag)

    return IMPORT_TAG.sub(fix, text)


def embedded_schemas(wsdl_text):
    """Each schema of the types section as a document of its own."""
    defs = DEFINITIONS.search(wsdl_text)
    inherited = {}
    if defs:
        for m in XMLNS.finditer(defs.group(0)):
            inherited[m.group(1) or ""] = m.group(0)
    docs = []
    types = TYPES.search(wsdl_text)
    if not types:
        return docs
    for m in SCHEMA.finditer(types.group(2)):
        prefix, attrs, body = m.group(1) or "", m.group(2), m.group(3)
        if attr(attrs, "targetNamespace") is None:
            continue  # only imports, as in the WS-BaseNotification variant
        declared = {d.group(1) or "" for d in XMLNS.finditer(attrs)}
        extra = "".join(decl for p, decl in inherited.items() if p not in declared)
        docs.append('<?xml version="1.0" encoding="utf-8"?>\n<%sschema%s%s>%s</%sschema>\n'
                    % (prefix, extra, attrs, body, prefix))
    return docs


def target_namespace(text):
    m = SCHEMA.search(text)
    return attr(m.group(2), "targetNamespace") if m else None


def envelope_schema():
    return """<?xml version="1.0" encoding="utf-8"?>
<!-- The SOAP 1.2 envelope and fault, written from the W3C SOAP 1.2
     messaging framework, for validating replies in tests. -->
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
           xmlns:tns="http://www.w3.org/2003/05/soap-envelope"
           targetNamespace="http://www.w3.org/2003/05/soap-envelope"
           elementFormDefault="qualified" blockDefault="#all">
  <xs:import namespace="http://www.w3.org/XML/1998/namespace" schemaLocation="oasis/xml.xsd"/>

  <xs:element name="Envelope" type="tns:Envelope"/>
  <xs:complexType name="Envelope">
    <xs:sequence>
      <xs:element ref="tns:Header" minOccurs="0"/>
      <xs:element ref="tns:Body"/>
    </xs:sequence>
    <xs:anyAttribute namespace="##other" processContents="lax"/>
  </xs:complexType>

  <xs:element name="Header" type="tns:Header"/>
  <xs:complexType name="Header">
    <xs:sequence>
      <xs:any namespace="##any" processContents="lax" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:anyAttribute namespace="##other" processContents="lax"/>
  </xs:complexType>

  <xs:element name="Body" type="tns:Body"/>
  <xs:complexType name="Body">
    <xs:sequence>
      <xs:any namespace="##any" processContents="lax" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:anyAttribute namespace="##other" processContents="lax"/>
  </xs:complexType>

  <xs:attribute name="mustUnderstand" type="xs:boolean" default="0"/>
  <xs:attribute name="relay" type="xs:boolean" default="0"/>
  <xs:attribute name="role" type="xs:anyURI"/>
  <xs:attribute name="encodingStyle" type="xs:anyURI"/>

  <xs:element name="Fault" type="tns:Fault"/>
  <xs:complexType name="Fault" final="extension">
    <xs:sequence>
      <xs:element name="Code" type="tns:faultcode"/>
      <xs:element name="Reason" type="tns:faultreason"/>
      <xs:element name="Node" type="xs:anyURI" minOccurs="0"/>
      <xs:element name="Role" type="xs:anyURI" minOccurs="0"/>
      <xs:element name="Detail" type="tns:detail" minOccurs="0"/>
    </xs:sequence>
  </xs:complexType>

  <xs:complexType name="faultreason">
    <xs:sequence>
      <xs:element name="Text" type="tns:reasontext" maxOccurs="unbounded"/>
    </xs:sequence>
  </xs:complexType>
  <xs:complexType name="reasontext">
    <xs:simpleContent>
      <xs:extension base="xs:string">
        <xs:attribute ref="xml:lang" use="required"/>
      </xs:extension>
    </xs:simpleContent>
  </xs:complexType>

  <xs:complexType name="faultcode">
    <xs:sequence>
      <xs:element name="Value" type="tns:faultcodeEnum"/>
      <xs:element name="Subcode" type="tns:subcode" minOccurs="0"/>
    </xs:sequence>
  </xs:complexType>
  <xs:simpleType name="faultcodeEnum">
    <xs:restriction base="xs:QName">
      <xs:enumeration value="tns:DataEncodingUnknown"/>
      <xs:enumeration value="tns:MustUnderstand"/>
      <xs:enumeration value="tns:Receiver"/>
      <xs:enumeration value="tns:Sender"/>
      <xs:enumeration value="tns:VersionMismatch"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:complexType name="subcode">
    <xs:sequence>
      <xs:element name="Value" type="xs:QName"/>
      <xs:element name="Subcode" type="tns:subcode" minOccurs="0"/>
    </xs:sequence>
  </xs:complexType>

  <xs:complexType name="detail">
    <xs:sequence>
      <xs:any namespace="##any" processContents="lax" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:anyAttribute namespace="##other" processContents="lax"/>
  </xs:complexType>

  <xs:element name="NotUnderstood" type="tns:NotUnderstoodType"/>
  <xs:complexType name="NotUnderstoodType">
    <xs:attribute name="qname" type="xs:QName" use="required"/>
  </xs:complexType>
  <xs:element name="Upgrade" type="tns:UpgradeType"/>
  <xs:complexType name="UpgradeType">
    <xs:sequence>
      <xs:element name="SupportedEnvelope" type="tns:SupportedEnvType" maxOccurs="unbounded"/>
    </xs:sequence>
  </xs:complexType>
  <xs:complexType name="SupportedEnvType">
    <xs:attribute name="qname" type="xs:QName" use="required"/>
  </xs:complexType>
</xs:schema>
"""


def main():
    onvif = os.path.join(SRC, "onvif")
    oasis = os.path.join(SRC, "oasis")
    if not os.path.isfile(os.path.join(onvif, "ver10/schema/onvif.xsd")):
        sys.exit("schemas: no ONVIF schema set in %s" % SRC)

    imports = []  # (namespace, file relative to OUT), first per namespace wins
    def offer(ns, rel):
        if ns and all(ns != n for n, _ in imports):
            imports.append((ns, rel))

    write(TT_SET, '<?xml version="1.0" encoding="utf-8"?>\n'
          '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="%s"'
          ' elementFormDefault="qualified">\n'
          '  <xs:include schemaLocation="onvif.xsd"/>\n'
          '  <xs:include schemaLocation="metadatastream.xsd"/>\n</xs:schema>\n' % TT_NS)
    offer(TT_NS, TT_SET)
    write(ENVELOPE, envelope_schema())
    offer("http://www.w3.org/2003/05/soap-envelope", ENVELOPE)

    for name in OASIS_SCHEMAS:
        src = os.path.join(oasis, name)
        text = relocate(read(src), src, "oasis/" + name)
        write("oasis/" + name, text)
        offer(target_namespace(text), "oasis/" + name)

    for root, _, files in sorted(os.walk(onvif)):
        for name in sorted(files):
            if not name.endswith(".xsd"):
                continue
            src = os.path.join(root, name)
            rel = os.path.join("onvif", os.path.relpath(src, onvif))
            text = relocate(read(src), src, rel)
            write(rel, text)
            offer(target_namespace(text), rel)

    def add_schemas(rel_out, src, docs):
        for i, doc in enumerate(docs):
            rel = rel_out + ("-%d" % (i + 1) if i else "") + ".xsd"
            doc = relocate(doc, src, rel)
            write(rel, doc)
            offer(target_namespace(doc), rel)

    wsdls = set()
    for root, _, files in os.walk(onvif):
        wsdls |= {os.path.relpath(os.path.join(root, n), onvif) for n in files if n.endswith(".wsdl")}
    missing = [w for w in SERVED if w not in wsdls]
    if missing:
        sys.exit("schemas: %s missing from %s" % (", ".join(missing), onvif))
    for wsdl in SERVED:
        src = os.path.join(onvif, wsdl)
        add_schemas("onvif/" + wsdl[:-len(".wsdl")], src, embedded_schemas(read(src)))
    for out, source, old, new in VER10_COPIES:
        src = os.path.join(onvif, source)
        docs = [d.replace("http://www.onvif.org/" + old, "http://www.onvif.org/" + new)
                for d in embedded_schemas(read(src))]
        add_schemas("onvif/" + out, src, docs)
    for wsdl in sorted(wsdls - set(SERVED) - EXCLUDED):
        src = os.path.join(onvif, wsdl)
        add_schemas("onvif/" + wsdl[:-len(".wsdl")], src, embedded_schemas(read(src)))

    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<!-- Generated by gen/schemas.py: one document per namespace. -->',
             '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">']
    lines += ['  <xs:import namespace="%s" schemaLocation="%s"/>' % (ns, rel) for ns, rel in imports]
    lines.append("</xs:schema>\n")
    write("all.xsd", "\n".join(lines))


if __name__ == "__main__":
    main()
