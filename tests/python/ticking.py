"""Whether other Python threads ran while a call ran: a thread ticks every millisecond meanwhile."""

import threading
import time


def ticks_all_through(run):
    """run()'s result, and whether the ticks came all through it, not only at its start or its end."""
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        start = time.monotonic()
        result = run()
        end = time.monotonic()
    finally:
        stop.set()
        counter.join()
    during = [t for t in ticks if start < t < end]
    return result, len(during) > 20 and min(during) - start < 0.2 and end - max(during) < 0.2
