"""What the remote preference host tests share beyond vemtohost.py."""
import requests

from vemtohost import loopback_session


def answered(url, timeout):
    """Whether an anonymous GET of `url` is answered (any status) within
    `timeout` seconds by the listener itself: a redirect is not followed,
    as a listener that answers with one is open whatever its target does.
    A client of the test's own process: where the test only needs to know
    that a listener answers, a curl start would cost far more than the
    request."""
    with loopback_session() as session:
        try:
            session.get(url, timeout=timeout, allow_redirects=False)
        except requests.RequestException:
            return False
    return True
