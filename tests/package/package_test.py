#!/usr/bin/python3
"""Builds the Debian package of a build tree with CPack and checks it as an installed system would.

  package_test.py --build-dir BUILD --bundle BUILD/bundle --source-dir SRC --cpack cpack \
                  --fixture-writer tarvelle_write_fixture --decoder libooz.so

1. Runs `cpack -G DEB` on the build's CPack configuration into a scratch folder and reads the
   control fields: name, version (the source's VERSION), architecture, Depends from the shared
   libraries (Qt 6 from the interface plugin, the core library's own dependencies) and Qt's
   platform plugins, without liblzo2; Recommends with libqt6svg6 and Suggests with liblzo2-2. Every
   member belongs to root.
2. Extracts it with `dpkg-deb -x` into a scratch root and checks the layout: the bundle under
   usr/lib/tarvelle is the build's bundle file for file; usr/bin holds relative links to both
   programs; no shipped ELF file has an absolute run path or links liblzo2.
3. Checks the desktop entry, the icons, the shared-mime-info type and the AppStream metadata against
   each other, validates them with desktop-file-validate and `appstreamcli validate --no-net`, builds
   the MIME database of the scratch root and asks GIO what an X-Ray save is by name and by content.
4. Runs usr/bin/tarvelle --diagnostic and usr/bin/tarvelle-cli inspect on a Call of Pripyat fixture
   from the scratch root: the bundle root is the scratch root's, a decoder put into its vendor folder
   is the one loaded, and the save is read with the catalog the package ships.

Needs dpkg-deb, dpkg-shlibdeps (dpkg-dev), file, readelf, desktop-file-validate, appstreamcli,
update-mime-database and python3-gi, all from scripts/install-deps.
"""

import argparse
import configparser
import filecmp
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

APP_ID = "org.tarvelle.Tarvelle"
PACKAGE = "tarvelle"
ROOT_IN_PACKAGE = "usr/lib/tarvelle"
PROGRAMS = ("tarvelle", "tarvelle-cli")
SAVE_SUFFIXES = {"*.sav", "*.scop", "*.scs"}
MIME_NS = "{http://www.freedesktop.org/standards/shared-mime-info}"
FIXTURE_MONEY = 48151


class Failure(Exception):
    """A check that did not hold; the message says what was seen."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(message):
    print(f"[package] {message}", flush=True)


def run(command, *, env=None, timeout=300, expect=(0,)):
    result = subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout)
    if expect is not None and result.returncode not in expect:
        raise Failure(f"{' '.join(map(str, command))} exited with {result.returncode}\n"
                      f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}")
    return result


def depends_names(field):
    """The package names of a Depends-style field, alternatives included."""
    names = set()
    for clause in field.split(","):
        for alternative in clause.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def build_package(args, scratch, version):
    out = os.path.join(scratch, "out")
    run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", out],
        timeout=900)
    architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
    expected = f"{PACKAGE}_{version}_{architecture}.deb"
    built = sorted(name for name in os.listdir(out) if name.endswith(".deb"))
    check(built == [expected], f"cpack made {built}, expected [{expected}]")
    return os.path.join(out, expected), architecture


def check_control(deb, version, architecture):
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Recommends", "Suggests", "Description"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    check(fields["Package"] == PACKAGE, f"Package: {fields['Package']}")
    check(fields["Version"] == version, f"Version {fields['Version']!r}, VERSION holds {version!r}")
    check(fields["Architecture"] == architecture, f"Architecture: {fields['Architecture']}")
    depends = depends_names(fields["Depends"])
    log(f"Depends: {fields['Depends']}")
    log(f"Suggests: {fields['Suggests']}")
    # The plugin's Qt, what only the private core library links (both were scanned), and the
    # platform plugin Qt loads by itself.
    for needed in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libssl3", "libdeflate0", "qt6-qpa-plugins"):
        check(needed in depends, f"Depends lacks {needed}: {fields['Depends']}")
    check(not any(name.startswith("liblzo2") for name in depends),
          f"liblzo2 is loaded at run time and must not be a dependency: {fields['Depends']}")
    check("liblzo2-2" in depends_names(fields["Suggests"]), f"Suggests: {fields['Suggests']!r}")
    check("libqt6svg6" in depends_names(fields["Recommends"]), f"Recommends: {fields['Recommends']!r}")
    check("Kraken" in fields["Description"] and "libooz.so" in fields["Description"],
          "the description does not say where the Kraken decoder comes from")

    listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
    check(listing, "the package is empty")
    for line in listing:
        check(line.split()[1] == "root/root", f"not owned by root: {line}")


def relative_tree(top):
    """Every path below `top` with its kind; links are not followed."""
    entries = {}
    for directory, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(directory, name)
            kind = "link" if os.path.islink(path) else "dir" if os.path.isdir(path) else "file"
            entries[os.path.relpath(path, top)] = kind
    return entries


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def check_layout(root, bundle):
    installed = os.path.join(root, ROOT_IN_PACKAGE)
    shipped, built = relative_tree(installed), relative_tree(bundle)
    check(shipped == built, "the installed bundle differs from the build's:\n"
          f"  only installed: {sorted(set(shipped.items()) - set(built.items()))}\n"
          f"  only built: {sorted(set(built.items()) - set(shipped.items()))}")
    for path, kind in shipped.items():
        if kind == "file":
            check(filecmp.cmp(os.path.join(installed, path), os.path.join(bundle, path), shallow=False),
                  f"{path} differs from the build's")
    for path in ("tarvelle", "tarvelle-cli", "lib/libtarvelle_core.so", "ui/libtarvelle_ui.so",
                 "assets/app_icon.svg", "web/catalogs.json", "VERSION"):
        check(shipped.get(path) == "file", f"{ROOT_IN_PACKAGE}/{path} is missing")
    check(shipped.get("vendor") == "dir", f"{ROOT_IN_PACKAGE}/vendor is missing")

    for program in PROGRAMS:
        link = os.path.join(root, "usr/bin", program)
        check(os.path.islink(link), f"usr/bin/{program} is not a symbolic link")
        target = os.readlink(link)
        check(target == f"../lib/tarvelle/{program}", f"usr/bin/{program} -> {target}, not relative")
        resolved = os.path.realpath(link)
        check(resolved == os.path.join(os.path.realpath(installed), program) and os.access(resolved, os.X_OK),
              f"usr/bin/{program} resolves to {resolved}")

    elf_files = 0
    for path, kind in shipped.items():
        full = os.path.join(installed, path)
        if kind != "file" or not is_elf(full):
            continue
        elf_files += 1
        dynamic = run(["readelf", "-d", full]).stdout
        for run_path in re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic):
            for entry in run_path.split(":"):
                check(entry.startswith("$ORIGIN"), f"{path} searches {entry}, outside the package")
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic)
        check(not any(name.startswith("liblzo2") for name in needed), f"{path} links liblzo2: {needed}")
    check(elf_files >= 4, f"only {elf_files} ELF files in the package")


def read_desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


def validator_complaints(output, markers):
    return [line for line in output.splitlines() if any(marker in line for marker in markers)]


def check_desktop_integration(root, source_dir, version):
    share = os.path.join(root, "usr/share")
    desktop_path = os.path.join(share, "applications", f"{APP_ID}.desktop")
    check(os.path.isfile(desktop_path), "the desktop entry is missing")
    entry = read_desktop_entry(desktop_path)
    check(entry.get("Type") == "Application", f"Type={entry.get('Type')}")
    check(entry.get("Exec") == "tarvelle %f", f"Exec={entry.get('Exec')}")
    categories = set(filter(None, entry.get("Categories", "").split(";")))
    check({"Utility", "Game"} <= categories, f"Categories={entry.get('Categories')}")
    result = run(["desktop-file-validate", desktop_path], expect=None)
    complaints = validator_complaints(result.stdout + result.stderr, (": error:", ": warning:"))
    check(result.returncode == 0 and not complaints,
          f"desktop-file-validate: {result.returncode}\n{result.stdout}{result.stderr}")

    icon = entry.get("Icon")
    check(icon == APP_ID, f"Icon={icon}")
    svg = os.path.join(share, "icons/hicolor/scalable/apps", f"{icon}.svg")
    png = os.path.join(share, "icons/hicolor/256x256/apps", f"{icon}.png")
    check(filecmp.cmp(svg, os.path.join(source_dir, "assets/app_icon.svg"), shallow=False),
          "the scalable icon is not assets/app_icon.svg")
    check(filecmp.cmp(png, os.path.join(source_dir, "assets/app_icon_256.png"), shallow=False),
          "the 256x256 icon is not assets/app_icon_256.png")
    with open(png, "rb") as f:
        header = f.read(24)
    check(header[:8] == b"\x89PNG\r\n\x1a\n" and header[16:24] == (256).to_bytes(4, "big") * 2,
          "the 256x256 icon is not a 256x256 PNG")

    mime_path = os.path.join(share, "mime/packages", f"{APP_ID}.xml")
    mime = ET.parse(mime_path).getroot()
    types = {t.get("type"): t for t in mime.findall(f"{MIME_NS}mime-type")}
    claimed = set(filter(None, entry.get("MimeType", "").split(";")))
    check(claimed and claimed == set(types), f"MimeType={claimed}, the MIME package declares {set(types)}")
    check(all(re.fullmatch(r"application/x-(stalker|tarvelle)[a-z0-9-]*", t) for t in types),
          f"a MIME type that is not this program's own: {set(types)}")
    globs = {g.get("pattern") for t in types.values() for g in t.findall(f"{MIME_NS}glob")}
    check(globs == SAVE_SUFFIXES, f"globs {globs}")

    metainfo_path = os.path.join(share, "metainfo", f"{APP_ID}.metainfo.xml")
    metainfo = ET.parse(metainfo_path).getroot()
    check(metainfo.findtext("id") == APP_ID, f"metainfo id {metainfo.findtext('id')}")
    check(metainfo.findtext("launchable[@type='desktop-id']") == f"{APP_ID}.desktop", "launchable")
    check(metainfo.findtext("metadata_license") == "CC0-1.0", "metadata_license")
    check(metainfo.findtext("project_license"), "project_license")
    check({b.text for b in metainfo.findall("provides/binary")} == set(PROGRAMS), "provides/binary")
    check({m.text for m in metainfo.findall("provides/mediatype")} == set(types), "provides/mediatype")
    check(metainfo.find("content_rating") is not None, "content_rating")
    releases = [r.get("version") for r in metainfo.findall("releases/release")]
    check(releases[:1] == [version], f"releases {releases}, VERSION holds {version}")
    for command in (["appstreamcli", "validate", "--no-net", metainfo_path],
                    ["appstreamcli", "validate-tree", "--no-net", root]):
        result = run(command, expect=None)
        complaints = validator_complaints(result.stdout, ("E: ", "W: "))
        check(result.returncode == 0 and not complaints,
              f"{' '.join(command)}: {result.returncode}\n{result.stdout}{result.stderr}")
    return next(iter(types))


GUESS_PROGRAM = """
import json, sys
from gi.repository import Gio
answers = []
for name, path in json.loads(sys.argv[1]):
    data = open(path, "rb").read() if path else None
    answers.append(Gio.content_type_guess(name, data)[0])
print(json.dumps(answers))
"""


def check_mime_database(root, scratch, mime_type, fixture):
    """What a file manager reading only this root's MIME database makes of saves."""
    run(["update-mime-database", os.path.join(root, "usr/share/mime")])
    with open(fixture, "rb") as f:
        header = bytearray(f.read(64))
    check(header[:4] == b"\xff\xff\xff\xff", "the fixture is no X-Ray container")
    other_version = os.path.join(scratch, "other_version")
    header[4:8] = (7).to_bytes(4, "little")
    with open(other_version, "wb") as f:
        f.write(header)
    questions = [[None, fixture], [None, other_version], ["quicksave.sav", None], ["quicksave.scop", None],
                 ["QUICKSAVE.SCS", None], ["notes.txt", None]]
    env = dict(os.environ, XDG_DATA_DIRS=os.path.join(root, "usr/share"),
               XDG_DATA_HOME=os.path.join(scratch, "empty-data-home"))
    answers = json.loads(run([sys.executable, "-c", GUESS_PROGRAM, json.dumps(questions)], env=env).stdout)
    expected = [mime_type, None, mime_type, mime_type, mime_type, None]
    for (question, answer, want) in zip(questions, answers, expected):
        if want is None:
            check(answer != mime_type, f"{question} is taken for {mime_type}")
        else:
            check(answer == want, f"{question} is {answer}, expected {want}")


def program_environment(scratch):
    env = {key: value for key, value in os.environ.items()
           if key not in ("LD_LIBRARY_PATH", "STALKER2_STEAM_HELPER")}
    home = os.path.join(scratch, "home")
    os.makedirs(home, exist_ok=True)
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), QT_QPA_PLATFORM="offscreen")
    return env


def check_programs(root, scratch, fixture, decoder):
    env = program_environment(scratch)
    installed = os.path.realpath(os.path.join(root, ROOT_IN_PACKAGE))
    tarvelle = os.path.join(root, "usr/bin/tarvelle")
    cli = os.path.join(root, "usr/bin/tarvelle-cli")

    result = run([tarvelle, "--diagnostic"], env=env, expect=(0, 2))
    report = json.loads(result.stdout)
    check(report["bundle_root"] == installed, f"bundle_root {report['bundle_root']}, installed at {installed}")
    check(report["executable"] == os.path.join(installed, "tarvelle"), f"executable {report['executable']}")
    check(re.match(r"6\.\d+\.\d+", report["qt"]), f"qt {report['qt']}")
    check(report["lzo"] in ("loaded", "missing"), f"lzo {report['lzo']}")
    vendor_decoder = os.path.join(installed, "vendor", "libooz.so")
    if report["decoder"] == "loaded":
        log(f"this machine has a decoder of its own ({report['decoder_path']}); the vendor folder is not tried")
    else:
        check(result.returncode == 2, f"no decoder, exit code {result.returncode}")
        check(vendor_decoder in report["decoder_hint"], f"decoder_hint {report['decoder_hint']}")
        # The installed root's vendor folder is where the program looks, not the build's.
        shutil.copyfile(decoder, vendor_decoder)
        report = json.loads(run([tarvelle, "--diagnostic"], env=env).stdout)
        check(report["decoder"] == "loaded" and report["decoder_path"] == vendor_decoder,
              f"decoder {report['decoder']} from {report.get('decoder_path')}, expected {vendor_decoder}")
        os.remove(vendor_decoder)

    document = json.loads(run([cli, "inspect", fixture], env=env).stdout)
    info = document.get("info", {})
    check(document.get("format_id") == "stalker-cop", f"format_id {document.get('format_id')}")
    check(info.get("money") == FIXTURE_MONEY, f"money {info.get('money')}, wrote {FIXTURE_MONEY}")
    with open(fixture, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    check(info.get("sha256") == digest, f"sha256 {info.get('sha256')} of the fixture {digest}")
    # Without a game install the names come from the catalog document in the installed root.
    catalog = document.get("catalog") or {}
    check(catalog.get("origin") == "bundle" and catalog.get("release_id") == "stalker-cop"
          and catalog.get("items", 0) > 0, f"catalog {catalog}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True, help="the build tree with CPackConfig.cmake")
    parser.add_argument("--bundle", required=True, help="the build's bundle directory")
    parser.add_argument("--source-dir", required=True, help="the repository (VERSION, assets/)")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--fixture-writer", required=True, help="tarvelle_write_fixture")
    parser.add_argument("--decoder", required=True, help="a Kraken decoder library to put into vendor/")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args(argv)

    with open(os.path.join(args.source_dir, "VERSION"), encoding="utf-8") as f:
        version = f.readline().strip()
    scratch = tempfile.mkdtemp(prefix="tarvelle-package-")
    try:
        deb, architecture = build_package(args, scratch, version)
        log(f"built {deb}")
        check_control(deb, version, architecture)
        root = os.path.join(scratch, "root")
        run(["dpkg-deb", "-x", deb, root])
        check_layout(root, args.bundle)
        log("layout checked")

        fixture = os.path.join(scratch, "quicksave.scop")
        run([args.fixture_writer, "cop", fixture, str(FIXTURE_MONEY)])
        mime_type = check_desktop_integration(root, args.source_dir, version)
        check_mime_database(root, scratch, mime_type, fixture)
        log("desktop entry, icons, MIME type and metadata checked")
        check_programs(root, scratch, fixture, args.decoder)
        log("installed programs checked")
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr, flush=True)
        return 1
    finally:
        if args.keep:
            log(f"scratch folder kept: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
