#!/usr/bin/python3
"""Checks the package for panel authors: every member of the ZIP, and each module DLL read
with a PE reader (its exports, its imports, its bitmaps against the resource script and the
drawn artwork); every shipped program is the build's own file, of the package's width, without
debug information, and linked to its debug information in the debug ZIP.

  check_package.py PACKAGE.zip DEBUG.zip BUILD_DIR   BUILD_DIR: the Windows build that made them
"""
import io
import json
import re
import struct
import sys
import zipfile
from pathlib import Path

import pefile

SOURCE = Path(__file__).resolve().parents[2]
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "winmm.dll", "dsound.dll", "msacm32.dll", "msvcrt.dll"}
SOUNDS = ["fireleft.wav", "firerite.wav", "firetest.wav"]
RT_BITMAP = 2
MACHINES = {"i686": 0x14C, "x86_64": 0x8664}  # the PE machine of each package width

faults = []


def fault(text):
    faults.append(text)


def gauges():
    return sorted(p.name for p in (SOURCE / "gauges").iterdir() if (p / f"{p.name}.rc").exists())


def bitmaps_listed(gauge):
    """Bitmap id -> picture file, in the order the resource script names them."""
    listed = {}
    for line in (SOURCE / "gauges" / gauge / f"{gauge}.rc").read_text().splitlines():
        found = re.match(r'\s*(0x[0-9A-Fa-f]+|\d+)\s+BITMAP\s+"([^"]+)"', line)
        if found:
            listed[int(found.group(1), 0)] = found.group(2)
    return listed


def exports_listed(gauge):
    own = SOURCE / "gauges" / gauge / "exports.def"
    text = (own if own.exists() else SOURCE / "framework" / "exports.def").read_text()
    lines = text.split("EXPORTS", 1)[1].splitlines()
    return {line.split()[0] for line in lines if line.strip() and not line.strip().startswith(";")}


def bitmap_size(dib):
    width, height = struct.unpack_from("<ii", dib, 4)
    (bits,) = struct.unpack_from("<H", dib, 14)
    return width, abs(height), bits


def check_module(gauge, data, artwork):
    pe = pefile.PE(data=data)
    table = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    exports = {e.name.decode() for e in table.symbols if e.name} if table else set()
    if exports != exports_listed(gauge):
        fault(f"{gauge}.dll exports {sorted(exports)}, expected {sorted(exports_listed(gauge))}")
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        if entry.dll.decode().lower() not in SYSTEM_DLLS:
            fault(f"{gauge}.dll imports {entry.dll.decode()}, not a system DLL")
    found = {}
    for kind in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None).entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []:
        if kind.id != RT_BITMAP:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                at = language.data.struct
                found[name.id] = pe.get_data(at.OffsetToData, at.Size)
    listed = bitmaps_listed(gauge)
    if set(found) != set(listed):
        fault(f"{gauge}.dll bitmaps {sorted(map(hex, found))}, the resource script lists {sorted(map(hex, listed))}")
    sizes = {}
    for number, picture in listed.items():
        if number not in found:
            continue
        drawn = (artwork / gauge / picture).read_bytes()[14:]  # the file's own header dropped
        width, height, bits = bitmap_size(found[number])
        sizes[number] = (width, height)
        if (width, height) != bitmap_size(drawn)[:2] or bits != 8:
            fault(f"{gauge}.dll bitmap {number:#x} is {width} x {height} at {bits} bits, "
                  f"drawn {bitmap_size(drawn)[0]} x {bitmap_size(drawn)[1]} at 8")
    return sizes.get(next(iter(listed)))  # the background: the first bitmap listed


def picture_is_see_through(bmp):
    """True when every pixel of an 8-bit BMP file is pure black, the see-through colour."""
    offset, header = struct.unpack_from("<I", bmp, 10)[0], struct.unpack_from("<I", bmp, 14)[0]
    width, height, _ = bitmap_size(bmp[14:])
    palette, stride = bmp[14 + header:offset], (width + 3) & ~3
    used = set()
    for row in range(height):
        used.update(bmp[offset + row * stride:offset + row * stride + width])
    return all(palette[4 * i:4 * i + 3] == b"\0\0\0" for i in used)


def see_through_gauges(artwork):
    """The gauges whose background is all see-through: they draw no picture of their own."""
    return [g for g in gauges() if picture_is_see_through((artwork / g / next(iter(bitmaps_listed(g).values()))).read_bytes())]


def sections(pe, data):
    """Section name -> section; names longer than eight characters ("/4") read from the COFF
    string table, as the GNU linker writes them."""
    strings = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    named = {}
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/") and pe.FILE_HEADER.PointerToSymbolTable:
            at = strings + int(name[1:])
            name = data[at:data.index(b"\0", at)]
        named[name.decode(errors="replace")] = section
    return named


def check_shipped(name, data, build, debug_files, machine):
    """A program of the package: the build's own file, of the package's width, stripped, and
    linked to NAME.debug in the debug ZIP, which holds its debug information."""
    pe = pefile.PE(data=data)
    if pe.FILE_HEADER.Machine != machine:
        fault(f"{name} is built for machine {pe.FILE_HEADER.Machine:#x}, the package is for {machine:#x}")
    named = sections(pe, data)
    if any(section.startswith(".debug_") for section in named):
        fault(f"{name} ships with debug sections: {sorted(named)}")
    link = named.get(".gnu_debuglink")
    if link is None or link.get_data().split(b"\0", 1)[0].decode() != f"{name}.debug":
        fault(f"{name} does not name {name}.debug as its debug information")
    debug = debug_files.get(f"{name}.debug")
    if debug is None or ".debug_info" not in sections(pefile.PE(data=debug, fast_load=True), debug):
        fault(f"the debug package has no debug information for {name}")
    built = build / ("bin" if name.endswith(".exe") else "modules") / name
    if data != built.read_bytes():
        fault(f"{name} is not the file the build made ({built.relative_to(build)})")


def check_table(text, backgrounds):
    layout = {g["name"]: (g["x"], g["y"]) for g in json.loads((SOURCE / "bench/panel.json").read_text())["gauges"]}
    rows = {}
    for line in text.splitlines():
        cells = line.split()
        if len(cells) == 6 and cells[1].endswith(".dll"):
            rows[cells[0]] = cells
    if set(rows) != set(backgrounds):
        fault(f"GAUGES.txt lists {sorted(rows)}")
    for gauge, cells in rows.items():
        size = tuple(map(int, cells[2:4]))
        if cells[1] != f"{gauge}.dll" or size != backgrounds.get(gauge):
            fault(f"GAUGES.txt: {gauge} is {cells[1]} {size}, the module's background is {backgrounds.get(gauge)}")
        if gauge in layout and tuple(map(int, cells[4:6])) != layout[gauge]:
            fault(f"GAUGES.txt: {gauge} at {cells[4:6]}, bench/panel.json places it at {layout[gauge]}")


def check_install(text, artwork):
    needed = [f"{g}.dll" for g in gauges()] + [f"Sound/{s}" for s in SOUNDS] + [
        "LIMITSELMAP", "FD_XBAR", "ADI_DH", "FD_TRIM", '"ff1"', '"ff2"', r".\Sound", "GAUGES.txt",
        "panelshm.exe set LIMITSELMAP 1"]
    for word in needed:
        if word not in text:
            fault(f"INSTALL.txt does not mention {word}")
    # Each gauge without a picture of its own is named where INSTALL.txt says what the panel
    # must draw behind it.
    behind = text.split("draw no picture of their own", 1)[-1].split("\n\n", 1)[0] if "draw no picture of their own" in text else ""
    for gauge in see_through_gauges(artwork):
        if gauge not in behind:
            fault(f"INSTALL.txt does not say that {gauge} draws no picture of its own")


def main(package, debug_package, build):
    build = Path(build)
    width = re.search(r"-windows-(\w+)\.zip$", Path(package).name)
    if not width or width.group(1) not in MACHINES:
        print(f"{package}: not a package name (panelgauges-windows-<i686|x86_64>.zip)", file=sys.stderr)
        return False
    machine = MACHINES[width.group(1)]
    programs = [f"{g}.dll" for g in gauges()] + ["panelshm.exe"]
    with zipfile.ZipFile(debug_package) as archive:
        debug_files = {i.filename: archive.read(i) for i in archive.infolist() if not i.is_dir()}
    if set(debug_files) != {f"{p}.debug" for p in programs}:
        fault(f"debug package members: {sorted(debug_files)}")
    with zipfile.ZipFile(package) as archive:
        members = {i.filename: i for i in archive.infolist()}
        files = {name for name, info in members.items() if not info.is_dir()}
        expected = set(programs) | {f"Sound/{s}" for s in SOUNDS} | {"GAUGES.txt", "INSTALL.txt"}
        if files != expected:
            fault(f"members: missing {sorted(expected - files)}, unexpected {sorted(files - expected)}")
        for program in sorted(files & set(programs)):
            check_shipped(program, archive.read(program), build, debug_files, machine)
        backgrounds = {}
        for gauge in gauges():
            if f"{gauge}.dll" in files:
                backgrounds[gauge] = check_module(gauge, archive.read(f"{gauge}.dll"), build / "artwork")
        for sound in SOUNDS:
            if f"Sound/{sound}" in files and archive.read(f"Sound/{sound}") != (build / "Sound" / sound).read_bytes():
                fault(f"Sound/{sound} differs from the build's")
        if "GAUGES.txt" in files:
            check_table(archive.read("GAUGES.txt").decode(), backgrounds)
        if "INSTALL.txt" in files:
            check_install(archive.read("INSTALL.txt").decode(), build / "artwork")
    for text in faults:
        print(text)
    print(f"{package}: {len(files)} files checked, {len(faults)} faults")
    return not faults


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(0 if main(*sys.argv[1:]) else 1)
