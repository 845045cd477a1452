"""Another client of speech-dispatcher, speaking as Orca does (python3-speechd, MESSAGE priority).

Prints "connected" once it is connected, then reads commands from stdin, one a line:
  say TEXT     queues TEXT; prints "queued" once the server has it
  cancel-all   cancels every client's speech, as some programs do
For each of its own texts it prints "begin", then "end" or "cancel". It exits when stdin closes.
"""

import sys

import speechd


def main():
    client = speechd.SSIPClient("wavelength-test-client", autospawn=False)
    client.set_priority(speechd.Priority.MESSAGE)
    events = (speechd.CallbackType.BEGIN, speechd.CallbackType.END, speechd.CallbackType.CANCEL)

    def report(event, **_):
        print(event, flush=True)

    print("connected", flush=True)
    for line in sys.stdin:
        command, _, text = line.rstrip("\n").partition(" ")
        if command == "say":
            client.speak(text, callback=report, event_types=events)
            print("queued", flush=True)
        elif command == "cancel-all":
            client.cancel(speechd.Scope.ALL)
            print("cancelled", flush=True)
    client.close()


if __name__ == "__main__":
    main()
