set -Eeuo pipefail
set +x

stop_pod() {
  python3 - <<'STOP_POD_PY' || true
import os
import re
import urllib.request

pod_id = os.environ.get("RUNPOD_POD_ID", "")
api_key = os.environ.get("RUNPOD_API_KEY", "")
if pod_id and api_key and re.fullmatch(r"[A-Za-z0-9_-]{3,128}", pod_id):
    base = "https://rest.runpod.io/v1/pods/" + pod_id
    headers = {"Authorization": "Bearer " + api_key, "User-Agent": "Quorvane-Bootstrap/1"}
    for method, url in (("POST", base + "/stop"), ("DELETE", base)):
        try:
            request = urllib.request.Request(url, method=method, headers=headers)
            with urllib.request.urlopen(request, timeout=20) as answer:
                if 200 <= answer.status <= 299:
                    break
        except Exception:
            pass
STOP_POD_PY
}

ttl="${QUORVANE_POD_TTL_SECONDS:-}"
if [ -z "$ttl" ]; then ttl=2100; fi
( sleep "$ttl"; stop_pod ) &
watchdog_pid=$!

cleanup() {
  local status=$?
  trap - EXIT
  kill "$watchdog_pid" 2>/dev/null || true
  stop_pod
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

bundle_url='https://downloads.quorvane.studio/downloads/quorvane/runpod-render/1da9ae8a7a5b4a90b4187031b7bb4974c2304d9d8f11b12d7436196f5346498d.tar.gz'
bundle_sha='1da9ae8a7a5b4a90b4187031b7bb4974c2304d9d8f11b12d7436196f5346498d'
archive="/workspace/quorvane-worker-${bundle_sha}.tar.gz"

python3 - "$bundle_url" "$archive" <<'DOWNLOAD_PY'
import os
import sys
import urllib.request


class RefuseRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


url, archive = sys.argv[1], sys.argv[2]
opener = urllib.request.build_opener(RefuseRedirect)
request = urllib.request.Request(url, headers={"Accept": "application/gzip", "User-Agent": "Quorvane-Bootstrap/1"})
with opener.open(request, timeout=60) as answer:
    if answer.status != 200 or answer.geturl() != url:
        sys.exit("bundle download rejected")
    body = answer.read(4194305)
if len(body) < 1 or len(body) > 4194304:
    sys.exit("bundle size rejected")
partial = archive + ".partial"
with open(partial, "wb") as out:
    out.write(body)
    out.flush()
    os.fsync(out.fileno())
os.replace(partial, archive)
DOWNLOAD_PY

printf '%s  %s\n' "$bundle_sha" "$archive" | sha256sum -c - >/dev/null

target="/workspace/quorvane-worker-${bundle_sha}"
partial="${target}.partial"
rm -rf "$partial"
mkdir -p "$partial"

python3 - "$archive" "$partial" <<'UNPACK_PY'
import os
import posixpath
import shutil
import sys
import tarfile

archive, partial = sys.argv[1], sys.argv[2]
root = os.path.realpath(partial)
required = {"bootstrap.sh", "entrypoint.sh", "handler.py", "service.py", "requirements.txt"}
total = 0
with tarfile.open(archive, "r:gz") as bundle:
    members = bundle.getmembers()
    if not 1 <= len(members) <= 16:
        sys.exit("bundle member count rejected")
    for member in members:
        name = member.name
        if posixpath.isabs(name) or ".." in name.split("/") or not (member.isdir() or member.isfile()):
            sys.exit("unsafe bundle member")
        destination = os.path.realpath(os.path.join(root, name))
        if destination != root and not destination.startswith(root + os.sep):
            sys.exit("bundle path escaped")
        if member.isdir():
            os.makedirs(destination, exist_ok=True)
            continue
        total += member.size
        if total > 2097152:
            sys.exit("bundle content too large")
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        source = bundle.extractfile(member)
        if source is None:
            sys.exit("bundle member missing")
        with source, open(destination, "xb") as out:
            shutil.copyfileobj(source, out)
        os.chmod(destination, 0o755 if name.endswith(".sh") else 0o644)
if not required.issubset(os.listdir(root)):
    sys.exit("bundle is incomplete")
UNPACK_PY

rm -rf "$target"
mv "$partial" "$target"

/bin/bash "$target/bootstrap.sh"
