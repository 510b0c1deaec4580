"""The demo contact: an XMPP client without windows that keeps the user
company. It greets the user once the user is online, answers every message
with an echo and a short reply, takes the files it is offered (in-band
bytestreams, which need no proxy) and sends one small file when asked to
"send me a file".

    democontact.py JID PORT USER-JID FOLDER

It signs in to 127.0.0.1:PORT without TLS with the password in
FOLDER/password, saves received files in FOLDER/inbox and sends its own from
FOLDER/outbox. Each event is one line on
standard error, starting with "democontact: ".
"""
import asyncio
import os
import sys
import uuid

import slixmpp
from slixmpp.exceptions import IqError, IqTimeout
from slixmpp.plugins.xep_0096.stanza import File
from slixmpp.xmlstream.handler import CoroutineCallback
from slixmpp.xmlstream.matcher import StanzaPath

IBB = "http://jabber.org/protocol/ibb"
ASK_FOR_FILE = "send me a file"
GIFT_NAME = "hello-from-the-demo.txt"
GIFT_TEXT = (
    "Hello from the Parlovi demo contact.\n"
    "This file came to you over XMPP, in-band, from a private server on 127.0.0.1.\n"
)
GREETING = (
    "Hello, I am the demo contact. Write me anything and I answer; "
    'write "send me a file" and I send you one; send me a file and I keep it.'
)


class DemoContact(slixmpp.ClientXMPP):
    def __init__(self, jid, password, user, folder):
        super().__init__(jid, password)
        self.user = slixmpp.JID(user).bare
        self.inbox = os.path.join(folder, "inbox")
        self.outbox = os.path.join(folder, "outbox")
        os.makedirs(self.inbox, exist_ok=True)
        os.makedirs(self.outbox, exist_ok=True)
        self.greeted = set()
        for plugin in ("xep_0030", "xep_0047", "xep_0095", "xep_0096"):
            self.register_plugin(plugin)
        # The plug-in registers its coroutine as a plain callback, which is
        # never awaited: offers made to it would go unanswered.
        self.remove_handler("SI Request")
        self.register_handler(CoroutineCallback("SI Request", StanzaPath("iq@type=set/si"),
                                                self["xep_0095"]._handle_request))
        self.add_event_handler("session_start", self.started)
        self.add_event_handler("presence_available", self.available)
        self.add_event_handler("presence_unavailable", self.unavailable)
        self.add_event_handler("message", self.received)
        self.add_event_handler("si_request", lambda iq: asyncio.ensure_future(self.offered(iq)))
        self.add_event_handler("failed_auth", lambda e: self.stop("failed authentication"))
        self.add_event_handler("connection_failed", lambda e: self.stop("failed connection"))
        self.add_event_handler("disconnected", lambda e: self.stop("disconnected"))

    def say(self, *words):
        print("democontact:", *words, file=sys.stderr, flush=True)

    def stop(self, why):
        self.say(why)
        self.loop.stop()

    async def started(self, event):
        self.send_presence(pstatus="Write me anything")
        await self.get_roster()
        self.say("ready", self.boundjid.bare)

    def available(self, presence):
        who = presence["from"]
        if who.bare != self.user or who.full in self.greeted:
            return
        self.greeted.add(who.full)
        self.say("user online", who.full)
        self.send_message(mto=who, mbody=GREETING, mtype="chat")

    def unavailable(self, presence):
        self.greeted.discard(presence["from"].full)

    def received(self, msg):
        # Chat states come without a body.
        if msg["type"] not in ("chat", "normal") or not msg["body"]:
            return
        body = msg["body"].strip()
        self.say("message", msg["from"].bare, body.replace("\n", "\\n"))
        if body.lower().strip(" .!?") == ASK_FOR_FILE:
            msg.reply("Here it comes: " + GIFT_NAME + ".").send()
            asyncio.ensure_future(self.send_gift(msg["from"]))
            return
        msg.reply('You wrote: "' + body + '". Nice to hear from you!').send()
        self.say("answered", msg["from"].bare)

    async def offered(self, iq):
        name = os.path.basename(iq["si"]["file"]["name"]) or "unnamed"
        size = int(iq["si"]["file"]["size"])
        self.say("offered", name, size)

        def started(stream):
            asyncio.ensure_future(self.receive(iq["from"], stream, name, size))

        await self["xep_0095"].accept(iq["from"], iq["si"]["id"], ifrom=iq["to"],
                                      stream_handler=started)

    async def receive(self, sender, stream, name, size):
        # Counted by its size: the end of the stream may come unanswered.
        data = await stream.gather(max_data=size - 1, timeout=120) if size > 0 else b""
        with open(os.path.join(self.inbox, name), "wb") as f:
            f.write(data)
        self.say("received", name, len(data))
        self.send_message(mto=sender, mtype="chat",
                          mbody="Thanks, I got " + name + " (" + str(len(data)) + " bytes).")

    async def send_gift(self, to):
        path = os.path.join(self.outbox, GIFT_NAME)
        with open(path, "w") as f:
            f.write(GIFT_TEXT)
        data = GIFT_TEXT.encode()
        offer = File()
        offer["name"] = GIFT_NAME
        offer["size"] = len(data)
        sid = uuid.uuid4().hex
        try:
            await self["xep_0095"].offer(to, sid=sid, profile=File.namespace, payload=offer,
                                         methods={"value": IBB}, timeout=300)
        except (IqError, IqTimeout):
            self.say("file declined", to.full)
            self.send_message(mto=to, mbody="Maybe another time, then.", mtype="chat")
            return
        stream = await self["xep_0047"].open_stream(to, sid=sid, block_size=4096)
        await stream.sendall(data)
        # libpurple never answers the final close: all data was acknowledged.
        stream.close()
        self.say("sent file", GIFT_NAME, len(data))


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    jid, port, user, folder = sys.argv[1:]
    with open(os.path.join(folder, "password")) as f:
        password = f.read().strip()
    contact = DemoContact(jid, password, user, folder)
    contact.connect(("127.0.0.1", int(port)), disable_starttls=True)
    contact.loop.run_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
