"""Polling with a deadline.

The service works on wall-clock timers (an upload cycle every ten seconds),
so the tests wait for what it leaves behind: log lines, files, requests at
the server. Deadlines are generous limits for the wait, never assertions
about speed.
"""

import time

POLL_SECONDS = 0.2

# Long enough for a new file to be seen in one cycle and uploaded in the next
# one, with room for a slow machine.
CYCLE_WAIT = 75


class WaitTimeout(AssertionError):
    pass


def wait_until(check, timeout, what, describe=None):
    """Calls check() until it returns a true value and returns that value.

    Raises WaitTimeout naming `what` (plus describe()'s text, when given)
    when the deadline passes first.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            message = f"gave up after {timeout} s waiting for {what}"
            if describe is not None:
                message += "\n" + describe()
            raise WaitTimeout(message)
        time.sleep(POLL_SECONDS)
