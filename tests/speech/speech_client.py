# SPDX-License-Identifier: GPL-3.0-or-later
"""Another client of speech-dispatcher, speaking as Orca does (python3-speechd, MESSAGE priority).

Prints "connected" once it is connected, then reads commands from stdin, one a line:
  say TEXT     queues TEXT; prints "queued" once the server has it
  cancel-all   cancels every client's speech, as some programs do; prints "cancelled" once done
For each of its own texts it prints "begin", then "end" or "cancel", in the order the server sent
them. It exits when stdin closes.
"""

import sys
import threading

import speechd

REPORTED = {speechd.CallbackType.BEGIN, speechd.CallbackType.END, speechd.CallbackType.CANCEL}
_printing = threading.Lock()


def tell(line):
    """One whole line: events are told from the connection's thread, answers from the main one,
    and print() writes a text and its newline apart ("cancel" and "cancelled" came out as
    "cancelcancelled")."""
    with _printing:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Events:
    """The connection's events, matched to this client's texts by message id.

    python3-speechd hands speak()'s callback only the events that come after
    speak() has returned, so the begin of a text that starts at once is lost
    now and then. Here the events are taken as they come, and those of a text
    whose id is not known yet wait for it.
    """

    def __init__(self, client_id):
        self._client_id = client_id
        self._lock = threading.Lock()
        self._ours = set()
        self._early = []

    def __call__(self, msg_id, client_id, event_type, **_):
        if client_id != self._client_id or event_type not in REPORTED:
            return
        with self._lock:
            if msg_id in self._ours:
                tell(event_type)
            else:
                self._early.append((msg_id, event_type))

    def said(self, msg_id):
        with self._lock:
            self._ours.add(msg_id)
            tell("queued")
            for early_id, event_type in self._early:
                if early_id == msg_id:
                    tell(event_type)
            self._early = [(early_id, event_type) for early_id, event_type in self._early if early_id != msg_id]


def main():
    client = speechd.SSIPClient("wavelength-test-client", autospawn=False)
    client.set_priority(speechd.Priority.MESSAGE)
    # The client has turned every notification on for its connection.
    events = Events(client._client_id)
    client._conn.set_callback(events)

    tell("connected")
    for line in sys.stdin:
        command, _, text = line.rstrip("\n").partition(" ")
        if command == "say":
            _, _, data = client.speak(text)
            events.said(int(data[0]))
        elif command == "cancel-all":
            client.cancel(speechd.Scope.ALL)
            tell("cancelled")
    client.close()


if __name__ == "__main__":
    main()
