"""Closing the window hides it and the process stays; a second start shows
the window again and ends itself with 0."""

import time

import e2e_support as e2e
import layout


def test(session_factory):
    s = session_factory("second")
    first, window = s.start_ready()

    s.click(window, *layout.CLOSE)
    e2e.wait_for(lambda: window not in s.visible_windows(), what="the window to hide")
    time.sleep(1.0)
    if first.poll() is not None:
        raise e2e.Failure("closing the window ended the process\n" + s.report())

    s.second_start(window, "--second")
    if first.poll() is not None:
        raise e2e.Failure("the first process ended\n" + s.report())
    if s.log().count("startup v0.4.0") != 1:
        raise e2e.Failure("the second start ran the application\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
