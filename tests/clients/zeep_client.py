#!/usr/bin/python3
"""Drives the simulated camera with python zeep and the official ONVIF WSDLs,
the way common home-automation ONVIF integrations do: zeep's own
UsernameToken with a password digest and its default Created form
(2026-12-27T17:40:30+00:00). Starts onvif-camsim on a loopback address of its
own, runs one sequence of calls and an event loop of the kind such
integrations keep (PullMessages with a long Timeout, again and again, a state
change on the camera's standard input in between), prints one line per step
and the closing line "N passed, N failed", and stops the camera.

  zeep_client.py --camsim PATH --wsdl DIR [--address 127.0.0.72]

Event notifications come as those integrations take them: a Subscribe with
the address of a webhook that the script serves on the camera's loopback
address, then Renew and Unsubscribe.

The WSDLs import their schemas by http URL; a transport maps those URLs to the
files of the local set, so nothing is fetched from the network. The device
account's password is a fresh random one, written to a private config file
and never printed.
"""

import argparse
import http.server
import os
import secrets
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import requests
from zeep import Client, Settings
from zeep.exceptions import Fault
from zeep.loader import parse_xml
from zeep.transports import Transport
from zeep.wsse.username import UsernameToken

EVENT_PORT = 60987  # fixed in every event address the library hands out
USER = "admin"
CALL_TIMEOUT_S = 8
PULL_TIMEOUT_S = 15  # a pull waits up to the camera's 10 s

# Where the OASIS and W3C files imported by URL live in the local set.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "gen"))
from oasis_locations import URL_LOCATIONS  # noqa: E402

ONVIF_URL = "http://www.onvif.org/"

# The set holds no copy of the SOAP 1.2 envelope schema; the ONVIF schema
# imports it only for two types of elements this camera never sends.
ENVELOPE_URL = "https://www.w3.org/2003/05/soap-envelope"
ENVELOPE_STUB = b"""<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="http://www.w3.org/2003/05/soap-envelope">
  <xs:complexType name="Envelope"><xs:sequence>
    <xs:any namespace="##any" processContents="lax" minOccurs="0" maxOccurs="unbounded"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="Fault"><xs:sequence>
    <xs:any namespace="##any" processContents="lax" minOccurs="0" maxOccurs="unbounded"/>
  </xs:sequence></xs:complexType>
</xs:schema>
"""

SERVICES = {
    # name: (WSDL below onvif/, binding namespace, binding, path)
    "device": ("ver10/device/wsdl/devicemgmt.wsdl", "http://www.onvif.org/ver10/device/wsdl", "DeviceBinding",
               "/onvif/device_service"),
    "media": ("ver10/media/wsdl/media.wsdl", "http://www.onvif.org/ver10/media/wsdl", "MediaBinding",
              "/onvif/Media"),
    "ptz": ("ver20/ptz/wsdl/ptz.wsdl", "http://www.onvif.org/ver20/ptz/wsdl", "PTZBinding", "/onvif/PTZ"),
    "imaging": ("ver20/imaging/wsdl/imaging.wsdl", "http://www.onvif.org/ver20/imaging/wsdl", "ImagingBinding",
                "/onvif/Imaging"),
    "events": ("ver10/events/wsdl/event.wsdl", "http://www.onvif.org/ver10/events/wsdl", "EventBinding",
               "/onvif/Events"),
}


class LocalTransport(Transport):
    """Serves every WSDL and schema from the local set; SOAP calls go out as usual."""

    def __init__(self, wsdl_dir, **kwargs):
        super().__init__(**kwargs)
        self.wsdl_dir = wsdl_dir
        self.session.trust_env = False  # no proxy between us and loopback

    def local_path(self, url):
        if url in URL_LOCATIONS:
            return os.path.join(self.wsdl_dir, URL_LOCATIONS[url])
        if url.startswith(ONVIF_URL):
            return os.path.join(self.wsdl_dir, "onvif", url[len(ONVIF_URL):])
        # the local OASIS files import each other by relative names, which
        # resolve against the URL they were loaded for
        sibling = os.path.join(self.wsdl_dir, "oasis", url.rsplit("/", 1)[-1])
        if url.startswith(("http://docs.oasis-open.org/", "http://www.w3.org/")) and os.path.isfile(sibling):
            return sibling
        if url.startswith("file://"):
            return urllib.parse.urlparse(url).path
        if "://" not in url:
            return url
        return None

    def load(self, url):
        if url == ENVELOPE_URL:
            return ENVELOPE_STUB
        path = self.local_path(url)
        if path is None:
            raise IOError("no local copy of " + url + "; nothing is fetched from the network")
        with open(path, "rb") as f:
            return f.read()


# ---- the camera ----

def free_port(address):
    s = socket.socket()
    s.bind((address, 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Camera:
    def __init__(self, camsim, address, password):
        self.dir = tempfile.mkdtemp(prefix="zeep-client-")
        self.port = free_port(address)
        config = os.path.join(self.dir, "camsim.conf")
        fd = os.open(config, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("user=%s\npassword=%s\nlisten=%s:%d\nevent_listen=%s:%d\nchannels=2\nmax_threads=8\n"
                    % (USER, password, address, self.port, address, EVENT_PORT))
        self.log = open(os.path.join(self.dir, "camsim.log"), "w+")
        self.proc = subprocess.Popen([camsim, "--config", config], stdin=subprocess.PIPE, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the camera exited with %d" % self.proc.returncode)
            self.log.seek(0)
            if "onvif-camsim: serving " in self.log.read():
                return
            time.sleep(0.02)
        raise RuntimeError("the camera did not start within 10 s")

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.close()
                self.proc.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        os.rmdir(self.dir)


class Webhook:
    """An HTTP server on loopback that takes Notify messages, as an integration's webhook does."""

    def __init__(self, address):
        received = self.received = []
        arrived = self.arrived = threading.Condition()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()
                with arrived:
                    received.append(body)
                    arrived.notify_all()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((address, 0), Handler)
        self.url = "http://%s:%d/api/webhook/camsim" % (address, self.server.server_address[1])
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def wait(self, count, timeout=CALL_TIMEOUT_S * 2):
        with self.arrived:
            self.arrived.wait_for(lambda: len(self.received) >= count, timeout)
            return list(self.received)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# ---- results ----

class Results:
    def __init__(self, password):
        self.passed = 0
        self.failed = 0
        self.password = password

    def run(self, name, call):
        try:
            detail = call()
            self.passed += 1
            print("pass  %s%s" % (name, ": " + detail if detail else ""))
            return True
        except Exception as e:  # every failure is a line, never the end of the run
            self.failed += 1
            text = ("%s: %s" % (type(e).__name__, e)).replace(self.password, "***")
            print("FAIL  %s: %s" % (name, " ".join(text.split())[:300]))
            return False


def check(cond, message):
    if not cond:
        raise AssertionError(message)


# ---- the run ----

class Session:
    def __init__(self, wsdl_dir, address, port, password):
        self.wsdl_dir = wsdl_dir
        self.address = address
        self.base = "http://%s:%d" % (address, port)
        self.password = password
        self.transports = {}
        self.clients = {}

    def transport(self, timeout):
        if timeout not in self.transports:
            self.transports[timeout] = LocalTransport(self.wsdl_dir, timeout=timeout, operation_timeout=timeout)
        return self.transports[timeout]

    def client(self, name, password=None, timeout=CALL_TIMEOUT_S):
        key = (name, password, timeout)
        if key not in self.clients:
            wsdl = os.path.join(self.wsdl_dir, "onvif", SERVICES[name][0])
            # zeep's own token, as integrations use it: digest, default Created form
            token = UsernameToken(USER, password or self.password, use_digest=True)
            self.clients[key] = Client(wsdl, transport=self.transport(timeout), wsse=token,
                                       settings=Settings(strict=True, xml_huge_tree=False))
        return self.clients[key]

    def service(self, name, address=None, password=None, binding=None, timeout=CALL_TIMEOUT_S):
        _, ns, default_binding, path = SERVICES[name]
        return self.client(name, password, timeout).create_service(
            "{%s}%s" % (ns, binding or default_binding), address or self.base + path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--camsim", required=True)
    ap.add_argument("--wsdl", required=True)
    ap.add_argument("--address", default="127.0.0.72")
    opt = ap.parse_args()
    if not opt.address.startswith("127."):
        sys.exit("--address must be a loopback address")

    password = "z" + secrets.token_hex(12)
    cam = Camera(opt.camsim, opt.address, password)
    res = Results(password)
    try:
        session = Session(opt.wsdl, opt.address, cam.port, password)
        session.camera = cam
        run(session, res)
        res.run("event loop on an idle camera, then one change", lambda: event_loop(session, cam))
    finally:
        cam.stop()
    print("%d passed, %d failed" % (res.passed, res.failed))
    return 0 if res.failed == 0 and res.passed > 0 else 1


class PullLoop:
    """The loop integrations keep on a pull point of their own: PullMessages
    with Timeout PT1M, again and again, renewing the pull point every few
    pulls; every message seen, with when, and when each pull was sent and answered."""

    def __init__(self, s):
        events = s.service("events")
        created = events.CreatePullPointSubscription(InitialTerminationTime="PT60S")
        address = created.SubscriptionReference.Address._value_1
        check(":%d/" % EVENT_PORT in address, "pull point at " + address)
        self.pull = s.service("events", address=address, binding="PullPointSubscriptionBinding",
                              timeout=PULL_TIMEOUT_S)
        self.manager = s.service("events", address=address, binding="SubscriptionManagerBinding")
        self.lock = threading.Lock()
        self.messages = []  # (time, PropertyOperation, the message element)
        self.pulls = []     # (sent, answered) of each pull answered
        self.sent = None    # when the pull in flight was sent
        self.error = None
        self.stopping = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        try:
            while not self.stopping:
                with self.lock:
                    self.sent = time.monotonic()
                answer = self.pull.PullMessages(Timeout="PT1M", MessageLimit=100)
                now = time.monotonic()
                with self.lock:
                    self.pulls.append((self.sent, now))
                    self.sent = None
                    for m in answer.NotificationMessage or []:
                        element = m.Message._value_1
                        self.messages.append((now, element.get("PropertyOperation"), element))
                if len(self.pulls) % 5 == 0:
                    self.manager.Renew(TerminationTime="PT60S")
        except Exception as e:  # reported by the step, never a thread's death
            self.error = "%s: %s" % (type(e).__name__, e)

    def seen(self, since=0.0):
        with self.lock:
            return [m for m in self.messages if m[0] >= since]

    def in_flight(self, start, end):
        """The pulls waiting at some moment between start and end."""
        with self.lock:
            answered = [p for p in self.pulls if p[0] <= end and p[1] >= start]
            return len(answered) + (self.sent is not None and self.sent <= end)

    def stop(self, cam):
        """A change answers the pull in flight; the loop then ends and unsubscribes."""
        self.stopping = True
        cam.send("motion 0")
        self.thread.join(PULL_TIMEOUT_S + 5)
        self.manager.Unsubscribe()


def wait_for(cond, seconds):
    deadline = time.monotonic() + seconds
    while not cond():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def event_loop(s, cam):
    """Every channel's two states once as "Initialized", then nothing through
    a whole wait of the camera's (at most 10 s), then one "Changed" motion
    event for one change on the camera's standard input, at once."""
    loop = PullLoop(s)
    try:
        initial = 4  # two channels, two topics
        check(wait_for(lambda: len(loop.seen()) >= initial, 5), "%d events within 5 s" % len(loop.seen()))
        check(all(m[1] == "Initialized" for m in loop.seen()), "a first event that is not Initialized")
        idle_from = time.monotonic()
        time.sleep(11.5)
        idle_to = time.monotonic()
        check(loop.error is None, loop.error or "")
        check(len(loop.seen()) == initial, "%d events while idle" % (len(loop.seen()) - initial))
        # at least the one of a live loop, and no more than the camera's waits
        # leave room for, however slowly a busy machine answers
        pulls = loop.in_flight(idle_from, idle_to)
        check(1 <= pulls <= 3, "%d pulls in 11.5 s of idle" % pulls)
        changed_at = time.monotonic()
        cam.send("motion 1")
        # at once: the pull in flight has waited about 1.5 s of its 10, and
        # would answer a change it missed some 8 s later
        check(wait_for(lambda: loop.seen(changed_at), 5), "the change was not reported within 5 s")
        time.sleep(1)
        news = loop.seen(changed_at)
        check(len(news) == 1 and news[0][1] == "Changed", "%d events for one change" % len(news))
        items = {i.get("Name"): i.get("Value") for i in news[0][2].iter() if i.get("Name")}
        check(items.get("IsMotion") == "true" and items.get("VideoAnalyticsConfigurationToken") == "VideoAnalyticsToken0",
              "the change event %s" % items)
        check(loop.error is None, loop.error or "")
        return "%d Initialized, none in 11.5 s idle (%d pulls), one Changed after %.0f ms" % (
            initial, pulls, (news[0][0] - changed_at) * 1000)
    finally:
        loop.stop(cam)


def run(s, res):
    device = s.service("device")
    state = {}

    def date_and_time():
        dt = device.GetSystemDateAndTime()
        utc = dt.UTCDateTime
        check(utc is not None and utc.Date.Year >= 2000, "no UTC date")
        return "%04d-%02d-%02d" % (utc.Date.Year, utc.Date.Month, utc.Date.Day)

    def information():
        info = device.GetDeviceInformation()
        check(info.Manufacturer and info.Model and info.FirmwareVersion, "empty device information")
        return info.Model

    def capabilities():
        caps = device.GetCapabilities(Category="All")
        check(caps.Media.XAddr.startswith(s.base), "media address " + caps.Media.XAddr)
        check(caps.PTZ is not None and caps.Events is not None, "PTZ or events missing")
        return None

    def services():
        listed = device.GetServices(IncludeCapability=False)
        namespaces = {x.Namespace for x in listed}
        check("http://www.onvif.org/ver10/media/wsdl" in namespaces, "no media service")
        return "%d services" % len(listed)

    def scopes_as_sent():
        # '+' and %XX are part of a scope URI, never decoded on the way in
        scope = "onvif://www.onvif.org/location/Front%20Door+1"
        device.AddScopes(ScopeItem=[scope])
        listed = [x.ScopeItem for x in device.GetScopes()]
        device.RemoveScopes(ScopeItem=[scope])
        check(scope in listed, "scopes %s" % listed)
        return None

    def profiles():
        media = s.service("media")
        listed = media.GetProfiles()
        check(len(listed) >= 2, "fewer than two profiles")
        state["profile"] = listed[0].token
        state["source"] = listed[0].VideoSourceConfiguration.SourceToken
        return ", ".join(p.token for p in listed)

    def stream_uri():
        media = s.service("media")
        uri = media.GetStreamUri(StreamSetup={"Stream": "RTP-Unicast", "Transport": {"Protocol": "RTSP"}},
                                 ProfileToken=state["profile"])
        check(uri.Uri.startswith("rtsp://"), uri.Uri)
        return None

    def snapshot_uri():
        media = s.service("media")
        uri = media.GetSnapshotUri(ProfileToken=state["profile"])
        check(uri.Uri.startswith("http://"), "not an http address")
        return None

    def encoder_round_trip():
        # read, change two fields, write back whole: the rest must survive,
        # and the new values read back (the device is written after the reply)
        media = s.service("media")
        token = "VideoEncoderConfiguration1_0"
        config = media.GetVideoEncoderConfiguration(ConfigurationToken=token)
        config.RateControl.FrameRateLimit = 12
        config.Resolution.Width, config.Resolution.Height = 1280, 720
        media.SetVideoEncoderConfiguration(Configuration=config, ForcePersistence=True)
        deadline = time.time() + 10
        while True:
            again = media.GetVideoEncoderConfiguration(ConfigurationToken=token)
            if again.Resolution.Width == 1280 or time.time() > deadline:
                break
            time.sleep(0.02)
        check((again.Resolution.Width, again.Resolution.Height) == (1280, 720), "size %sx%s" % (
            again.Resolution.Width, again.Resolution.Height))
        check(again.RateControl.FrameRateLimit == 12, "frame rate %s" % again.RateControl.FrameRateLimit)
        check(again.RateControl.BitrateLimit == config.RateControl.BitrateLimit, "bit rate changed")
        media.SetVideoEncoderConfiguration(Configuration=again, ForcePersistence=True)
        time.sleep(0.1)
        third = media.GetVideoEncoderConfiguration(ConfigurationToken=token)
        check(third.RateControl.FrameRateLimit == 12, "a write-back changed the frame rate")
        return "12 fps at 1280x720"

    def metadata_round_trip():
        media = s.service("media")
        listed = media.GetCompatibleMetadataConfigurations(ProfileToken=state["profile"])
        check(len(listed) == 2, "%d metadata configurations" % len(listed))
        check(listed[0].SessionTimeout is not None, "session time-out unreadable")
        media.SetMetadataConfiguration(Configuration=listed[0], ForcePersistence=False)
        return "time-out %s" % listed[0].SessionTimeout

    def ptz_move_and_stop():
        ptz = s.service("ptz")
        ptz.ContinuousMove(ProfileToken=state["profile"], Velocity={"PanTilt": {"x": 0.5, "y": 0.0}})
        ptz.Stop(ProfileToken=state["profile"], PanTilt=True, Zoom=True)
        return None

    def imaging_round_trip():
        imaging = s.service("imaging")
        settings = imaging.GetImagingSettings(VideoSourceToken=state["source"])
        check(settings.Brightness is not None, "no brightness")
        wanted = 40.0 if settings.Brightness != 40.0 else 60.0
        settings.Brightness = wanted
        imaging.SetImagingSettings(VideoSourceToken=state["source"], ImagingSettings=settings, ForcePersistence=True)
        again = imaging.GetImagingSettings(VideoSourceToken=state["source"])
        check(again.Brightness == wanted, "brightness %s, wanted %s" % (again.Brightness, wanted))
        return None

    def pull_point():
        events = s.service("events")
        created = events.CreatePullPointSubscription(InitialTerminationTime="PT60S")
        address = created.SubscriptionReference.Address._value_1
        check(":%d/" % EVENT_PORT in address, "pull point at " + address)
        pull = s.service("events", address=address, binding="PullPointSubscriptionBinding")
        messages = pull.PullMessages(Timeout="PT1S", MessageLimit=10)
        check(messages.CurrentTime is not None and messages.TerminationTime is not None, "no times")
        manager = s.service("events", address=address, binding="SubscriptionManagerBinding")
        renewed = manager.Renew(TerminationTime="PT120S")
        check(renewed.TerminationTime is not None, "no termination time")
        manager.Unsubscribe()
        return "%d messages" % len(messages.NotificationMessage or [])

    def notifications():
        # the webhook flow: Subscribe with a consumer address, Notify messages
        # on a change, Renew, Unsubscribe
        hook = Webhook(s.address)
        try:
            producer = s.service("events", binding="NotificationProducerBinding")
            sub = producer.Subscribe(ConsumerReference={"Address": hook.url}, InitialTerminationTime="PT60S")
            manager_address = sub.SubscriptionReference.Address._value_1
            check(":%d/" % EVENT_PORT in manager_address, "subscription manager at " + manager_address)
            notify = s.client("events").wsdl.bindings[
                "{http://www.onvif.org/ver10/events/wsdl}NotificationConsumerBinding"].get("Notify")

            def messages(body):
                parsed = notify.input.deserialize(parse_xml(body, s.transport))
                found = []
                for m in parsed.NotificationMessage:
                    inner = m.Message._value_1
                    items = {i.get("Name"): i.get("Value") for i in inner.iter("{*}SimpleItem")}
                    found.append((m.Topic._value_1, inner.get("PropertyOperation"), items))
                return found

            got = hook.wait(1)
            check(len(got) == 1, "%d Notify messages before any change" % len(got))
            first = messages(got[0])
            check(len(first) == 4 and all(op == "Initialized" for _, op, _ in first), "first: %s" % first)
            s.camera.send("motion 1")
            got = hook.wait(2)
            check(len(got) == 2, "no Notify after the motion change")
            changed = messages(got[1])
            check(len(changed) == 1 and changed[0][0] == "tns1:RuleEngine/CellMotionDetector/Motion"
                  and changed[0][1] == "Changed" and changed[0][2].get("IsMotion") == "true"
                  and changed[0][2].get("VideoSourceConfigurationToken") == "VideoSourceConfiguration0",
                  "changed: %s" % changed)
            manager = s.service("events", address=manager_address, binding="SubscriptionManagerBinding")
            renewed = manager.Renew(TerminationTime="PT120S")
            check(renewed.TerminationTime is not None, "no termination time")
            manager.Unsubscribe()
            s.camera.send("motion 0")
            time.sleep(1)
            check(len(hook.wait(3, 0)) == 2, "a Notify after Unsubscribe")
            return "%d Initialized, then motion Changed" % len(first)
        finally:
            hook.close()

    def wrong_password():
        wrong = s.service("device", password=s.password + "x")
        try:
            wrong.GetDeviceInformation()
        except Fault as f:
            names = [q.text if hasattr(q, "text") else str(q) for q in (f.subcodes or [])]
            check(any(n.endswith("NotAuthorized") for n in names), "subcodes %s" % names)
            check(any("ver10/error" in (getattr(q, "namespace", "") or "") for q in (f.subcodes or [])),
                  "NotAuthorized not in the ONVIF error namespace")
            return "Fault %s" % names
        raise AssertionError("a wrong password was admitted")

    res.run("GetSystemDateAndTime", date_and_time)
    res.run("GetDeviceInformation", information)
    res.run("GetCapabilities", capabilities)
    res.run("GetServices", services)
    res.run("AddScopes, GetScopes, RemoveScopes", scopes_as_sent)
    if res.run("GetProfiles", profiles):
        res.run("GetStreamUri", stream_uri)
        res.run("GetSnapshotUri", snapshot_uri)
        res.run("GetVideoEncoderConfiguration, SetVideoEncoderConfiguration", encoder_round_trip)
        res.run("GetCompatibleMetadataConfigurations, SetMetadataConfiguration", metadata_round_trip)
        res.run("PTZ ContinuousMove and Stop", ptz_move_and_stop)
        res.run("GetImagingSettings, SetImagingSettings", imaging_round_trip)
    res.run("CreatePullPointSubscription, PullMessages, Renew, Unsubscribe", pull_point)
    res.run("Subscribe with a webhook, Notify on a motion change, Renew, Unsubscribe", notifications)
    res.run("wrong password", wrong_password)


if __name__ == "__main__":
    sys.exit(main())
