"""The system package: cpack makes the .deb, it declares the packages of the
libraries the executable links, apt-get installs it, the installed
/opt/orvo/orvo starts from its own folder and shows its window, its updater
refuses to update it (the package manager does), and the package is removed
again without leaving files behind.

Usage: test_deb.py /opt/orvo/orvo CPACK BUILD_DIR (as root; exit 77 otherwise)
"""

import fcntl
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e_support as e2e  # noqa: E402
import layout  # noqa: E402
import update_fixture as fx  # noqa: E402

INSTALLED = "/opt/orvo"
# Installs of the package from any build folder on this machine take turns.
LOCK = "/tmp/orvo-package-test.lock"
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def run(*args, timeout=240):
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=timeout,
                            env=APT_ENV)
    if result.returncode != 0:
        raise e2e.Failure("%s failed (%d):\n%s%s" % (" ".join(args), result.returncode,
                                                     result.stdout[-3000:], result.stderr[-3000:]))
    return result.stdout


def installed(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True,
                            text=True)
    return result.returncode == 0 and "installed" in result.stdout.split()


def make_deb(cpack, build, work):
    run(cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB", "-B", work)
    debs = glob.glob(os.path.join(work, "orvo_*.deb"))
    if len(debs) != 1:
        raise e2e.Failure("cpack made %r, not one orvo_*.deb" % debs)
    return debs[0]


def field(deb, name):
    return run("dpkg-deb", "-f", deb, name).strip()


def declared_packages(deb):
    names = set()
    for alternatives in field(deb, "Depends").split(","):
        for choice in alternatives.split("|"):
            names.add(choice.split("(")[0].strip())
    return names


def owner_of(library):
    """The package of a library file, under any of its merged-/usr names."""
    paths = []
    for path in (library, os.path.realpath(library)):
        paths += [path, path.replace("/usr/lib/", "/lib/", 1), path.replace("/lib/", "/usr/lib/", 1)]
    for path in paths:
        result = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":", 1)[0]
    raise e2e.Failure("no package holds %s" % library)


def linked_packages(executable):
    """The Debian packages that hold the libraries the executable links."""
    needed = [line.split("[", 1)[1].rstrip("]\n") for line in
              run("readelf", "-d", executable).splitlines() if "(NEEDED)" in line]
    known = {}
    for line in run("ldconfig", "-p").splitlines()[1:]:
        name, _, path = line.strip().partition(" => ")
        if "x86-64" in name or "x86_64" in name:
            known.setdefault(name.split(" ", 1)[0], path)
    packages = {}
    for soname in needed:
        if soname not in known:
            raise e2e.Failure("no library on this system for %s" % soname)
        packages[soname] = owner_of(known[soname])
    return packages


def check_control(deb, work):
    declared = declared_packages(deb)
    for package in ("nodejs", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1",
                    "libcurl3-gnutls", "libsodium23", "libarchive13"):
        if package not in declared:
            raise e2e.Failure("Depends lacks %s: %s" % (package, field(deb, "Depends")))
    unpacked = os.path.join(work, "unpacked")
    run("dpkg-deb", "-x", deb, unpacked)
    for soname, package in linked_packages(unpacked + INSTALLED + "/orvo").items():
        if package not in declared:
            raise e2e.Failure("orvo links %s of %s, which Depends lacks: %s" % (
                soname, package, field(deb, "Depends")))
    return field(deb, "Version")


def check_installed_files(version):
    owner = run("dpkg", "-S", INSTALLED + "/orvo").split(":", 1)[0]
    if owner != "orvo":
        raise e2e.Failure("%s/orvo belongs to %r" % (INSTALLED, owner))
    with open(INSTALLED + "/VERSION", encoding="utf-8") as f:
        if f.read() != version + "\n":
            raise e2e.Failure("%s/VERSION does not say %s" % (INSTALLED, version))
    expected = [INSTALLED + "/resources/server/desktop-server.cjs",
                INSTALLED + "/resources/server/public/index.html", INSTALLED + "/orvo.desktop"]
    expected += ["/usr/share/icons/hicolor/%s/apps/orvo.png" % size
                 for size in ("32x32", "128x128", "256x256")]
    for path in expected:
        if not os.path.isfile(path):
            raise e2e.Failure("the package did not install %s" % path)
    with open("/usr/share/applications/orvo.desktop", encoding="utf-8") as f:
        entry = f.read().splitlines()
    for line in ("Exec=" + INSTALLED + "/orvo", "Icon=orvo", "Type=Application"):
        if line not in entry:
            raise e2e.Failure("orvo.desktop lacks %r: %r" % (line, entry))


def run_installed(session_factory):
    s = session_factory("deb")
    orvo, window = s.start_ready()
    s.wait_painted(window, os.path.join(s.root, "deb.png"))
    # The server it started is the one of its own folder.
    scripts = fx.command_lines(e2e.descendants(orvo.pid))
    if INSTALLED + "/resources/server/desktop-server.cjs" not in scripts:
        raise e2e.Failure("no server of %s among the children: %r" % (INSTALLED, scripts))
    # A system install is updated by the package manager, and orvo says so
    # before it fetches anything.
    fx.click_answer(s, window, layout.UPDATE_CHECK,
                    "update:error:this copy of orvo in %s was installed by the system package "
                    "manager" % INSTALLED)
    s.click(window, *layout.QUIT)
    if s.wait_exit(orvo) != 0:
        raise e2e.Failure("orvo did not exit cleanly\n" + s.report())


def test(session_factory):
    cpack, build = sys.argv[2], sys.argv[3]
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        sys.exit(77)
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if installed("orvo"):
            raise e2e.Failure("the orvo package is installed already; remove it first "
                              "(apt-get remove orvo)")
        work = tempfile.mkdtemp(prefix="orvo-package-deb-")
        try:
            deb = make_deb(cpack, build, work)
            version = check_control(deb, work)
            run("apt-get", "install", "-y", "-q", "--no-install-recommends", deb)
            try:
                check_installed_files(version)
                run_installed(session_factory)
            finally:
                run("apt-get", "remove", "-y", "-q", "orvo")
            if installed("orvo"):
                raise e2e.Failure("orvo is still installed after apt-get remove")
            for path in (INSTALLED, "/usr/share/applications/orvo.desktop",
                         "/usr/share/icons/hicolor/32x32/apps/orvo.png"):
                if os.path.exists(path):
                    raise e2e.Failure("%s is left after the removal" % path)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    e2e.run(test)
