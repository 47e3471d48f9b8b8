#!/usr/bin/env python3
"""A site's own script on the broker, written with paho-mqtt from the command
texts and the state rules as the README gives them, not with Halden's code.

  paho_client.py publish PORT TOPIC slot1|slot2|edid PASSWORD_FILE [ON_HOUR ON_MINUTE]
  paho_client.py read PORT FILTER COUNT SECONDS
      one JSON line per message: topic, payload, qos, retain
  paho_client.py desired PORT TOPIC PASSWORD_FILE
      the retained desired state of TOPIC, its signature checked: BODY, or "BAD"

The password comes from a file, never from the command line.
"""
import hashlib
import hmac
import re
import json
import sys
import time

import paho.mqtt.client as mqtt


def digest(password):
    # MD5 of the UTF-8 bytes, each byte with "%x": no zero padding.
    return "".join("%x" % b for b in hashlib.md5(password.encode("utf-8")).digest())


def command_text(name, password, on_hour=8, on_minute=30):
    if name == "EDID":
        return '{  "CMD": "EDID",  "PWD": "%s" }' % digest(password)
    return ('{  "CMD": "%s",  "ACTIVE_DAY": 62,  "PWRON_ENABLE": 1,  "PWRON_HOUR": %d,  "PWRON_MINUTE": %d,'
            '  "PWROFF_ENABLE": 1,  "PWROFF_HOUR": 18,  "PWROFF_MINUTE": 0,  "PWD": "%s" }'
            % (name, on_hour, on_minute, digest(password)))


def connected(port):
    client = mqtt.Client(protocol=mqtt.MQTTv31)
    client.connect("127.0.0.1", port, 30)
    return client


def publish(port, topic, name, password_file, on_hour, on_minute):
    with open(password_file, encoding="utf-8") as f:
        password = f.readline().rstrip("\r\n")
    client = connected(port)
    client.loop_start()
    # QoS 0, not retained: as Brimlet sends commands.
    info = client.publish(topic, command_text(name.upper(), password, on_hour, on_minute).encode(), qos=0,
                          retain=False)
    info.wait_for_publish()
    client.disconnect()
    client.loop_stop()


def read(port, topic_filter, count, seconds):
    got = []
    client = connected(port)
    client.on_message = lambda c, u, m: got.append(m)
    client.subscribe(topic_filter, qos=1)
    end = time.time() + seconds
    while len(got) < count and time.time() < end:
        client.loop(0.1)
    client.disconnect()
    for m in got:
        print(json.dumps({"topic": m.topic, "payload": m.payload.decode("utf-8", "replace"), "qos": m.qos,
                          "retain": bool(m.retain)}))


def first_line(path):
    with open(path, encoding="utf-8") as f:
        return f.readline().rstrip("\r\n")


def first_message(port, topic):
    """The first message on `topic` (its retained one), or None after 5 s."""
    got = []
    client = connected(port)
    client.on_message = lambda c, u, m: got.append(m)
    client.subscribe(topic, qos=1)
    end = time.time() + 5
    while not got and time.time() < end:
        client.loop(0.1)
    client.disconnect()
    return got[0] if got else None


def signing_key(password, topic):
    # PBKDF2-HMAC-SHA256 of the password, salted with the label and the topic
    # token, 20000 rounds.
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), b"halden signing key v2\n" + topic.encode("utf-8"),
                               20000, 32)


def state(port, topic, board, password_file):
    """A board's retained state and whether its signature holds: the SIG
    member ends the object and covers a label, the state topic, a newline and
    the text without it."""
    password = first_line(password_file)
    state_topic = topic + "/state/" + board
    got = first_message(port, state_topic)
    if got is None:
        print("NONE")
        return
    payload = got.payload
    m = re.fullmatch(rb'(\{.*),"SIG":"([0-9a-f]{64})"\}', payload, re.S)
    if not m:
        print("UNSIGNED")
        return
    text = m.group(1) + b"}"
    expected = hmac.new(signing_key(password, topic), b"halden state\n" + state_topic.encode("utf-8") + b"\n" + text,
                        hashlib.sha256).hexdigest()
    print("VALID" if hmac.compare_digest(expected, m.group(2).decode()) else "BAD")


def desired(port, topic, password_file):
    password = first_line(password_file)
    got = first_message(port, topic + "/desired")
    if got is None:
        print("NONE")
        return
    envelope = json.loads(got.payload)
    # The signature: HMAC-SHA256 of the topic, a newline and BODY's bytes
    # under the key.
    key = signing_key(password, topic)
    body = envelope["BODY"].encode("utf-8")
    expected = hmac.new(key, (topic + "/desired").encode("utf-8") + b"\n" + body, hashlib.sha256).hexdigest()
    ok = envelope["V"] == 1 and hmac.compare_digest(expected, envelope["SIG"])
    print(envelope["BODY"] if ok else "BAD")


def main(argv):
    if argv[1] == "publish":
        on = (int(argv[6]), int(argv[7])) if len(argv) > 7 else (8, 30)
        publish(int(argv[2]), argv[3], argv[4], argv[5], *on)
    elif argv[1] == "read":
        read(int(argv[2]), argv[3], int(argv[4]), float(argv[5]))
    elif argv[1] == "desired":
        desired(int(argv[2]), argv[3], argv[4])
    elif argv[1] == "state":
        state(int(argv[2]), argv[3], argv[4], argv[5])
    else:
        sys.exit("unknown command " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
