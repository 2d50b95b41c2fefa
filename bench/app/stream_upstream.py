#!/usr/bin/env python3
"""An OpenAI-compatible chat upstream for the latency benchmark: every
streamed answer sends its first piece at once and the rest 100 ms apart,
and appends the wall-clock time at which the first piece left (after the
flush) to the file named on the command line. Prints its base URL."""
import http.server
import json
import sys
import time

PIECES = ["The first piece", " arrives", " and", " more", " follow", " slowly."]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        stream = json.loads(body or b"{}").get("stream", False)
        if not stream:
            answer = json.dumps({"choices": [{"message": {"role": "assistant", "content": "".join(PIECES)}}]})
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer.encode())
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        for i, piece in enumerate(PIECES):
            chunk = {"choices": [{"index": 0, "delta": {"content": piece}}]}
            self.wfile.write(b"data: " + json.dumps(chunk).encode() + b"\n\n")
            self.wfile.flush()
            if i == 0:
                with open(sys.argv[1], "a") as f:
                    f.write("%.6f\n" % time.time())
            time.sleep(0.1)
        self.wfile.write(b"data: [DONE]\n\n")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("http://127.0.0.1:%d/v1" % server.server_address[1], flush=True)
server.serve_forever()
