"""scripts/release.sh: from a bundle tarball or a build folder it makes the
signed release folder (the tarball, its minisign signature whose trusted
comment binds version and target, latest.json in the manifest format), and
it refuses inputs the updater would refuse, writing nothing.

Usage: test_release.py SCRIPT BUILD_DIR
"""

import base64
import datetime
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

BASE = "https://updates.example.org/releases/app"
NOTES = 'Faster "start".\nÜmlauts and a second line.'


class Failure(Exception):
    pass


def bundle(path, version, members=None):
    """A tarball of a bundle: orvo/orvo and orvo/VERSION, or these members."""
    if members is None:
        members = {"orvo/orvo": b"#!/bin/sh\n", "orvo/VERSION": (version + "\n").encode()}
    with tarfile.open(path, "w:gz") as tar:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size, info.mode = len(data), 0o755
            tar.addfile(info, io.BytesIO(data))
    return path


def release(script, key, out, source, base=BASE, pubkey=None):
    args = ["bash", script, "--key", key, "--base-url", base, "--notes", NOTES, "--out", out]
    if pubkey:
        args += ["--pubkey", pubkey]
    return subprocess.run(args + [source], capture_output=True, text=True, timeout=120)


def check_release(out, version, pubkey):
    name = "orvo-%s-linux-x86_64.tar.gz" % version
    if sorted(os.listdir(out)) != sorted([name, name + ".minisig", "latest.json"]):
        raise Failure("the release folder holds %r" % os.listdir(out))
    package = os.path.join(out, name)
    with open(package + ".minisig", encoding="utf-8") as f:
        signature = f.read()
    comment = "trusted comment: version:%s target:linux-x86_64" % version
    if signature.splitlines()[2] != comment:
        raise Failure("the signature's trusted comment is %r" % signature.splitlines()[2])
    verified = subprocess.run(["minisign", "-V", "-p", pubkey, "-m", package], capture_output=True,
                              text=True)
    if verified.returncode != 0:
        raise Failure("minisign -V refuses the signature: %s" % verified.stderr)
    with open(os.path.join(out, "latest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    published = datetime.datetime.strptime(manifest.get("pub_date", ""), "%Y-%m-%dT%H:%M:%SZ")
    age = datetime.datetime.utcnow() - published
    if not datetime.timedelta(0) <= age < datetime.timedelta(minutes=10):
        raise Failure("pub_date %r is not now" % manifest["pub_date"])
    expected = {"version": version, "notes": NOTES, "pub_date": manifest["pub_date"],
                "platforms": {"linux-x86_64": {
                    "url": BASE + "/" + name,
                    "signature": base64.b64encode(signature.encode()).decode(),
                    "length": os.path.getsize(package)}}}
    if manifest != expected:
        raise Failure("latest.json is %r, expected %r" % (manifest, expected))


REFUSED = [
    # (what, version in the name, members or None, base URL, error text)
    ("an http base URL", "1.2.3", None, "http://updates.example.org/app", "must start with https://"),
    ("a name of another version", "1.2.4", {"orvo/orvo": b"x", "orvo/VERSION": b"1.2.3\n"}, BASE,
     "does not read orvo-1.2.3-<target>.tar.gz"),
    ("no VERSION", "1.2.3", {"orvo/orvo": b"x"}, BASE, "has no orvo/VERSION"),
    ("no executable", "1.2.3", {"orvo/VERSION": b"1.2.3\n"}, BASE, "has no orvo/orvo executable"),
    ("an entry outside orvo/", "1.2.3",
     {"orvo/orvo": b"x", "orvo/VERSION": b"1.2.3\n", "other/file": b"x"}, BASE, "outside orvo/"),
    ("a .. entry", "1.2.3",
     {"orvo/orvo": b"x", "orvo/VERSION": b"1.2.3\n", "orvo/../x": b"x"}, BASE, "holds a .. path"),
    ("a VERSION that is no version", "1.2", {"orvo/orvo": b"x", "orvo/VERSION": b"1.2\n"}, BASE,
     "is not a version"),
]


def main():
    script, build = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="orvo-release-test-")
    try:
        key, pubkey = os.path.join(work, "k.key"), os.path.join(work, "k.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", pubkey, "-s", key], check=True,
                       capture_output=True)

        # From a tarball, with the base URL's trailing slash dropped.
        out = os.path.join(work, "from-tarball")
        source = bundle(os.path.join(work, "orvo-1.2.3-rc.1-linux-x86_64.tar.gz"), "1.2.3-rc.1")
        made = release(script, key, out, source, base=BASE + "/", pubkey=pubkey)
        if made.returncode != 0:
            raise Failure("release from a tarball failed: %s" % made.stderr)
        check_release(out, "1.2.3-rc.1", pubkey)

        # From the build folder: cpack makes the tarball of its bundle.
        out = os.path.join(work, "from-build")
        made = release(script, key, out, build, pubkey=pubkey)
        if made.returncode != 0:
            raise Failure("release from the build failed: %s%s" % (made.stdout, made.stderr))
        with open(os.path.join(build, "packaging", "VERSION"), encoding="utf-8") as f:
            check_release(out, f.read().strip(), pubkey)

        for number, (what, version, members, base, error) in enumerate(REFUSED):
            folder = os.path.join(work, "refused-%d" % number)
            os.makedirs(folder)
            source = bundle(os.path.join(folder, "orvo-%s-linux-x86_64.tar.gz" % version),
                            version, members)
            out = os.path.join(folder, "out")
            made = release(script, key, out, source, base=base)
            if made.returncode == 0 or error not in made.stderr:
                raise Failure("%s: exit %d, %r (expected %r)" % (what, made.returncode,
                                                                 made.stderr, error))
            if os.path.exists(os.path.join(out, "latest.json")):
                raise Failure("%s: latest.json was written" % what)
    except Failure as failure:
        print("FAILED: %s" % failure)
        sys.exit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("passed")


if __name__ == "__main__":
    main()
