"""With a proxy in the environment (http_proxy, HTTP_PROXY, https_proxy,
all_proxy), the webview still reaches the shell's own server directly: the
page loads and the proxy never sees a loopback address, while a request for
another host still goes through it."""

import http.server
import threading

import e2e_support as e2e
import page_app

# Asks for an image of another host as soon as it runs.
INDEX = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | proxied</title><!--report--></head>
<body><script>
"use strict";
const image = new Image();
image.src = "http://proxied.example/probe.png";
report("loaded");
</script></body></html>
"""


class Proxy(http.server.BaseHTTPRequestHandler):
    requests = []

    def answer(self):
        Proxy.requests.append("%s %s" % (self.command, self.path))
        self.send_response(204)
        self.end_headers()

    do_GET = answer
    do_POST = answer
    do_HEAD = answer

    def do_CONNECT(self):
        Proxy.requests.append("CONNECT %s" % self.path)
        self.send_response(502)
        self.end_headers()

    def log_message(self, *args):
        pass


def test(session_factory):
    s = session_factory("proxy-environment")
    app = page_app.PageApp(s, {"index.html": INDEX})
    proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
    threading.Thread(target=proxy.serve_forever, daemon=True).start()
    address = "http://127.0.0.1:%d" % proxy.server_address[1]
    try:
        orvo = s.start(env={"http_proxy": address, "HTTP_PROXY": address,
                            "https_proxy": address, "all_proxy": address,
                            "no_proxy": "", "NO_PROXY": ""})
        window = s.main_window()
        s.wait_title(window, "orvo | proxied")
        app.wait_report("loaded")
        e2e.wait_for(lambda: any("proxied.example" in r for r in Proxy.requests),
                     what="the other host's request at the proxy: %r\n%s" % (
                         Proxy.requests, s.report()))
        loopback = [r for r in Proxy.requests
                    if any(h in r for h in ("127.0.0.1", "localhost", "[::1]"))]
        if loopback:
            raise e2e.Failure("the proxy was asked for %r\n%s" % (loopback, s.report()))
        if orvo.poll() is not None:
            raise e2e.Failure("orvo ended\n" + s.report())
    finally:
        proxy.shutdown()
        proxy.server_close()


if __name__ == "__main__":
    e2e.run(test)
