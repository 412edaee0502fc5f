"""Runs the bootstrap script's python3 programs on their own: the unpack program against bundles
built here, the download program against a local HTTP server. Usage: bootstrap_script_test.py
POD_REQUEST_CPP (the source that holds the script)."""
import http.server
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import threading

source = open(sys.argv[1], encoding="utf-8").read()
script = re.search(r'R"BOOT\((.*?)\)BOOT"', source, re.S).group(1)


def program(marker):
    return re.search(r"<<'%s'\n(.*?)\n%s\n" % (marker, marker), script, re.S).group(1)


unpack = program("UNPACK_PY")
download = program("DOWNLOAD_PY")
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s %s" % (name, detail))


def run(code, *args):
    return subprocess.run([sys.executable, "-", *args], input=code, capture_output=True, text=True)


REQUIRED = ["bootstrap.sh", "entrypoint.sh", "handler.py", "service.py", "requirements.txt"]


def bundle(path, files=None, extra=None):
    with tarfile.open(path, "w:gz") as tar:
        for name, data in (files if files is not None else [(n, b"x") for n in REQUIRED]):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        for info in extra or []:
            tar.addfile(info)


def unpack_case(name, expected_message, **kwargs):
    with tempfile.TemporaryDirectory() as work:
        archive = os.path.join(work, "bundle.tar.gz")
        partial = os.path.join(work, "target.partial")
        os.mkdir(partial)
        bundle(archive, **kwargs)
        result = run(unpack, archive, partial)
        if expected_message is None:
            check(name, result.returncode == 0, result.stderr)
            check(name + " files", sorted(os.listdir(partial)) == sorted(REQUIRED), str(os.listdir(partial)))
            mode = os.stat(os.path.join(partial, "bootstrap.sh")).st_mode & 0o777
            check(name + " script mode", mode == 0o755, oct(mode))
            mode = os.stat(os.path.join(partial, "handler.py")).st_mode & 0o777
            check(name + " file mode", mode == 0o644, oct(mode))
        else:
            check(name, result.returncode != 0 and result.stderr.strip() == expected_message, result.stderr)


link = tarfile.TarInfo("bootstrap-link.sh")
link.type = tarfile.SYMTYPE
link.linkname = "/etc/passwd"
unpack_case("good bundle", None)
unpack_case("17 members", "bundle member count rejected",
            files=[(n, b"x") for n in REQUIRED] + [("extra%d.txt" % i, b"x") for i in range(12)])
unpack_case("dot-dot member", "unsafe bundle member", files=[(n, b"x") for n in REQUIRED] + [("a/../../evil", b"x")])
unpack_case("symbolic link", "unsafe bundle member", extra=[link])
unpack_case("2,097,153 bytes", "bundle content too large",
            files=[(n, b"x") for n in REQUIRED[:-1]] + [("requirements.txt", b"y" * (2097153 - 4))])
unpack_case("no requirements.txt", "bundle is incomplete", files=[(n, b"x") for n in REQUIRED[:-1]])


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/good")
            self.end_headers()
            return
        status, body = {"/good": (200, b"bundle"), "/partial": (206, b"bundle"),
                        "/large": (200, b"z" * 4194305), "/empty": (200, b"")}[self.path]
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
base = "http://127.0.0.1:%d" % server.server_address[1]
with tempfile.TemporaryDirectory() as work:
    archive = os.path.join(work, "worker.tar.gz")
    result = run(download, base + "/good", archive)
    check("download", result.returncode == 0 and open(archive, "rb").read() == b"bundle", result.stderr)
    check("no partial left", not os.path.exists(archive + ".partial"))
    for path, message in (("/partial", "bundle download rejected"), ("/large", "bundle size rejected"),
                          ("/empty", "bundle size rejected")):
        result = run(download, base + path, os.path.join(work, "x.tar.gz"))
        check("download " + path, result.returncode != 0 and result.stderr.strip() == message, result.stderr)
    result = run(download, base + "/redirect", os.path.join(work, "x.tar.gz"))
    check("redirect refused", result.returncode != 0 and not os.path.exists(os.path.join(work, "x.tar.gz")), result.stderr)
server.shutdown()

bash = subprocess.run(["bash", "-n"], input=script, capture_output=True, text=True)
check("script parses", bash.returncode == 0, bash.stderr)

if failures:
    print("\n".join("FAIL: " + f for f in failures))
    sys.exit(1)
print("bootstrap script programs: all cases passed")
