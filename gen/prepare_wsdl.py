#!/usr/bin/env python3
"""Lays out the build's copy of the ONVIF WSDL set for the code generator.

Reads the set from SRC (onvif/ and oasis/), writes into OUT:
- imports by http(s) URL point at the local OASIS and W3C copies;
- ver10 copies of the PTZ, imaging and analytics WSDLs (target namespace
  rewritten), the ver10 analytics operations renamed to the names we serve,
  the ver10 PTZ requests taking the older member names beside the newer;
- device I/O takes its source and output requests from the media namespace,
  as ONVIF releases up to 2014 did;
- every operation we do not serve is dropped, bindings we do not serve too,
  so the generator emits a skeleton only where an implementation exists;
- a few required request members whose first enumeration value acts are read
  as optional, so that the operation sees a missing one and refuses it.
Prints the WSDL files to hand to wsdl2h, one per line.
"""
import os
import re
import sys

from oasis_locations import URL_LOCATIONS

SRC, OUT, OPS = sys.argv[1], sys.argv[2], sys.argv[3]

# file (relative to onvif/), binding name, prefix of the served operations
BINDINGS = [
    ("ver10/device/wsdl/devicemgmt.wsdl", "DeviceBinding", "tds"),
    ("ver10/deviceio.wsdl", "DeviceIOBinding", "tmd"),
    ("ver10/media/wsdl/media.wsdl", "MediaBinding", "trt"),
    ("ver20/ptz/wsdl/ptz.wsdl", "PTZBinding", "tptz"),
    ("ver10/ptz/wsdl/ptz.wsdl", "PTZBinding", "tptz10"),
    ("ver20/imaging/wsdl/imaging.wsdl", "ImagingBinding", "timg"),
    ("ver10/imaging/wsdl/imaging.wsdl", "ImagingBinding", "timg10"),
    ("ver10/events/wsdl/event.wsdl", "PullPointSubscriptionBinding", "ns2"),
    ("ver10/events/wsdl/event.wsdl", "EventBinding", "ns3"),
    ("ver10/events/wsdl/event.wsdl", "SubscriptionManagerBinding", "ns4"),
    ("ver10/events/wsdl/event.wsdl", "NotificationProducerBinding", "ns5"),
    ("ver10/analytics/wsdl/analytics.wsdl", "RuleEngineBinding", "ns10"),
    ("ver10/analytics/wsdl/analytics.wsdl", "AnalyticsEngineBinding", "ns11"),
    ("ver20/analytics/wsdl/analytics.wsdl", "RuleEngineBinding", "ns12"),
    ("ver20/analytics/wsdl/analytics.wsdl", "AnalyticsEngineBinding", "ns13"),
    ("ver10/analyticsdevice.wsdl", "AnalyticsDeviceBinding", "tad"),
    ("ver10/replay.wsdl", "ReplayBinding", "trp"),
]

# the ver10 generations are copies of ver20 under another namespace
VER10_COPIES = {
    "ver10/ptz/wsdl/ptz.wsdl": ("ver20/ptz/wsdl/ptz.wsdl", "ver20/ptz/wsdl", "ver10/ptz/wsdl"),
    "ver10/imaging/wsdl/imaging.wsdl": ("ver20/imaging/wsdl/imaging.wsdl", "ver20/imaging/wsdl", "ver10/imaging/wsdl"),
    "ver10/analytics/wsdl/analytics.wsdl": ("ver20/analytics/wsdl/analytics.wsdl", "ver20/analytics/wsdl", "ver10/analytics/wsdl"),
}

# ver10 analytics operations are served under singular names; their elements stay
VER10_ANALYTICS_RENAMES = {
    "CreateRules": "CreateRule", "DeleteRules": "DeleteRule", "ModifyRules": "ModifyRule",
    "CreateAnalyticsModules": "CreateAnalytics", "DeleteAnalyticsModules": "DeleteAnalytics",
    "GetAnalyticsModules": "GetAnalytics", "GetSupportedAnalyticsModules": "GetSupportedAnalytics",
    "ModifyAnalyticsModules": "ModifyAnalytics",
}

# ver10 PTZ clients send either generation's member names: (request element,
# member of the ver20 message, the older names taken beside it). Both become
# optional; the implementation prefers the older name when both come.
VER10_PTZ_MEMBERS = [
    ("AbsoluteMove", "Position", [("Destination", "tt:PTZVector")]),
    ("GetConfiguration", "PTZConfigurationToken",
     [("ConfigurationToken", "tt:ReferenceToken"), ("ConfigurationName", "xs:string")]),
]

URL_IMPORTS = URL_LOCATIONS

# (file, request element, member): without the member the reader would leave
# 0, which is a hard factory default or a relay switched on
PRESENCE_CHECKED = [
    ("ver10/device/wsdl/devicemgmt.wsdl", "SetSystemFactoryDefault", "FactoryDefault"),
    ("ver10/device/wsdl/devicemgmt.wsdl", "SetRelayOutputState", "LogicalState"),
]

OP_BLOCK = re.compile(r'[ \t]*<wsdl:operation name="([^"]+)"[^>]*?(?:/>|>.*?</wsdl:operation>)[ \t]*\n?', re.S)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(rel, text):
    path = os.path.join(OUT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def local_imports(text, rel):
    # the SOAP 1.2 envelope schema is not in the set: the generator has its own
    text = re.sub(r'\s*<xs:import namespace="http://www.w3.org/2003/05/soap-envelope"[^>]*/>', "", text)
    for url, local in URL_IMPORTS.items():
        target = os.path.relpath(os.path.join(OUT, local), os.path.dirname(os.path.join(OUT, rel)))
        text = text.replace('ocation="%s"' % url, 'ocation="%s"' % target)
    return text


def presence_checked(text, rel):
    for file_rel, element, member in PRESENCE_CHECKED:
        if file_rel != rel:
            continue
        block = re.compile(r'(<xs:element name="%s">.*?<xs:element name="%s")( type="[^"]+")( minOccurs="1")?'
                           % (element, member), re.S)
        text, n = block.subn(lambda m: m.group(1) + m.group(2) + ' minOccurs="0"', text, count=1)
        if n != 1:
            sys.exit("prepare_wsdl: %s has no member %s in %s" % (element, member, rel))
    return text


def filter_ops(text, keep_by_binding, renames):
    """Drops unserved operations from bindings and port types; drops unserved bindings."""
    kept_names = set()
    for names in keep_by_binding.values():
        kept_names |= names

    def binding(m):
        name = m.group(1)
        if name not in keep_by_binding:
            return ""
        keep = keep_by_binding[name]
        return OP_BLOCK.sub(lambda o: o.group(0) if renames.get(o.group(1), o.group(1)) in keep else "", m.group(0))

    text = re.sub(r'[ \t]*<wsdl:binding name="([^"]+)".*?</wsdl:binding>[ \t]*\n?', binding, text, flags=re.S)

    def port_type(m):
        return OP_BLOCK.sub(lambda o: o.group(0) if renames.get(o.group(1), o.group(1)) in kept_names else "", m.group(0))

    text = re.sub(r'<wsdl:portType name="[^"]+".*?</wsdl:portType>', port_type, text, flags=re.S)
    for old, new in renames.items():
        text = text.replace('<wsdl:operation name="%s"' % old, '<wsdl:operation name="%s"' % new)
    return text


def older_member_names(text):
    for element, member, older in VER10_PTZ_MEMBERS:
        block = re.search(r'<xs:element name="%s">.*?</xs:complexType>' % element, text, re.S)
        tag = re.compile(r'<xs:element name="%s" type="[^"]+"(?![^>]*minOccurs)' % member)
        if block is None or not tag.search(block.group(0)):
            sys.exit("prepare_wsdl: member %s of %s not found in the PTZ WSDL" % (member, element))
        added = "".join('<xs:element name="%s" type="%s" minOccurs="0"/>\n' % o for o in older)
        changed = tag.sub(lambda m: added + m.group(0) + ' minOccurs="0"', block.group(0), count=1)
        text = text[:block.start()] + changed + text[block.end():]
    return text


def main():
    served = {}
    with open(OPS, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            prefix, op = line.split()
            served.setdefault(prefix, set()).add(op)

    # OASIS and W3C files: copied, imports made local; the base-notification
    # port types keep only the operations some binding serves
    oasis_dir = os.path.join(SRC, "oasis")
    wsn_ops = served.get("ns4", set()) | served.get("ns5", set())
    for name in os.listdir(oasis_dir):
        text = local_imports(read(os.path.join(oasis_dir, name)), os.path.join("oasis", name))
        if name == "bw-2.wsdl":
            text = re.sub(r'<wsdl:portType name="[^"]+".*?</wsdl:portType>',
                          lambda m: OP_BLOCK.sub(lambda o: o.group(0) if o.group(1) in wsn_ops else "", m.group(0)),
                          text, flags=re.S)
        write(os.path.join("oasis", name), text)

    onvif_dir = os.path.join(SRC, "onvif")
    for root, _, files in os.walk(onvif_dir):
        for name in files:
            if name.endswith(".xsd"):
                rel = os.path.relpath(os.path.join(root, name), onvif_dir)
                write(os.path.join("onvif", rel), local_imports(read(os.path.join(root, name)), os.path.join("onvif", rel)))

    per_file = {}
    for rel, binding, prefix in BINDINGS:
        if prefix not in served:
            continue
        per_file.setdefault(rel, {})[binding] = served.pop(prefix)
    if served:
        sys.exit("prepare_wsdl: operations of unknown prefix: %s" % ", ".join(sorted(served)))

    outputs = []
    for rel, keep in per_file.items():
        src_rel, old_ns, new_ns = VER10_COPIES.get(rel, (rel, None, None))
        text = local_imports(read(os.path.join(onvif_dir, src_rel)), os.path.join("onvif", rel))
        renames = {}
        if old_ns:
            text = text.replace("http://www.onvif.org/" + old_ns, "http://www.onvif.org/" + new_ns)
            if "analytics" in rel:
                renames = VER10_ANALYTICS_RENAMES
            if rel == "ver10/ptz/wsdl/ptz.wsdl":
                text = older_member_names(text)
        if rel == "ver10/deviceio.wsdl":
            text = text.replace('xmlns:tmd="http://www.onvif.org/ver10/deviceIO/wsdl"',
                                'xmlns:tmd="http://www.onvif.org/ver10/deviceIO/wsdl" '
                                'xmlns:trt="http://www.onvif.org/ver10/media/wsdl"', 1)
            text = text.replace('<wsdl:import namespace="http://www.onvif.org/ver10/device/wsdl"',
                                '<wsdl:import namespace="http://www.onvif.org/ver10/media/wsdl" '
                                'location="media/wsdl/media.wsdl"/>\n\t<wsdl:import namespace="http://www.onvif.org/ver10/device/wsdl"', 1)
            for op in ("GetVideoSources", "GetAudioSources", "GetAudioOutputs"):
                text = text.replace('element="tmd:%s"' % op, 'element="trt:%s"' % op)
                text = text.replace('element="tmd:%sResponse"' % op, 'element="trt:%sResponse"' % op)
        text = presence_checked(text, rel)
        text = filter_ops(text, keep, renames)
        write(os.path.join("onvif", rel), text)
        outputs.append(os.path.join(OUT, "onvif", rel))

    # the device I/O file imports the device and media files: they go first
    print("\n".join(sorted(set(outputs), key=lambda p: ("deviceio" in p, p))))


if __name__ == "__main__":
    main()
