#!/usr/bin/env python3
"""Checks a Windows program as it is handed out: a 32-bit program that imports no DLL beyond
Windows' own (bcrypt.dll, CNG, for the command line alone), with its 32 x 32 16-colour icon, its
version information, subsystem version 6.0 in its headers, and its application manifest read
back from its resources: Windows 7 to 11 supported, run as the invoker, long paths, not
DPI-aware. Tessaly.exe is a GUI program; tessaly-cli.exe, named with "console", a console
program.

  check_program.py OBJDUMP EXE [console]
"""
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# SECUR32 (SChannel, TLS) and CRYPT32 (the certificates' check) are Windows' own as well.
WINDOWS_OWN = {"ADVAPI32.DLL", "COMCTL32.DLL", "CRYPT32.DLL", "GDI32.DLL", "KERNEL32.DLL", "MSVCRT.DLL", "SECUR32.DLL",
               "SHELL32.DLL", "USER32.DLL", "WS2_32.DLL"}


# The supportedOS Ids of Windows 7, 8, 8.1, and 10 and 11.
SUPPORTED_OS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
RT_MANIFEST = 24


def resource(data, kind, number):
    """The bytes of resource number of type kind (the first language), from the PE file's resource
    section, or None."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        raise ValueError("not a PE32 file")
    root_rva, _ = struct.unpack_from("<II", data, optional + 96 + 2 * 8)  # the resource table
    table = []
    for i in range(sections):
        _, size, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, optional + optional_size + 40 * i)
        table.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in table:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} is in no section")

    root = offset(root_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            yield name, target

    def find(directory, wanted):
        for name, target in entries(directory):
            if wanted is None or name == wanted:
                return target
        return None

    level = root
    for wanted in (kind, number, None):
        target = find(level, wanted)
        if target is None:
            return None
        if wanted is None or not target & 0x80000000:
            break
        level = root + (target & 0x7FFFFFFF)
    while target & 0x80000000:  # a language's subdirectory: its first entry
        target = find(root + (target & 0x7FFFFFFF), None)
    rva, size = struct.unpack_from("<II", data, root + target)
    return data[offset(rva):offset(rva) + size]


def manifest_failures(data):
    text = resource(data, RT_MANIFEST, 1)
    if text is None:
        return ["no application manifest (resource 1 of type RT_MANIFEST)"]
    root = ElementTree.fromstring(text)
    failures = []
    found = {element.get("Id") for element in root.iter() if element.tag.endswith("}supportedOS")}
    if found != SUPPORTED_OS:
        failures.append(f"the manifest's supported systems are {sorted(found)}, not Windows 7 to 11")
    levels = [element.get("level") for element in root.iter() if element.tag.endswith("}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        failures.append(f"the manifest asks for the execution levels {levels}, not asInvoker alone")
    settings = {element.tag.split("}")[1]: (element.text or "").strip() for element in root.iter()
                if element.tag.startswith("{http://schemas.microsoft.com/SMI/")}
    if settings.get("longPathAware") != "true":
        failures.append("the manifest does not say longPathAware")
    # The window's controls stand at fixed pixel positions: Windows scales the whole window.
    if settings.get("dpiAware", "false") != "false" or "dpiAwareness" in settings:
        failures.append(f"the manifest makes the program DPI-aware: {settings}")
    return failures


def main():
    objdump, exe = sys.argv[1:3]
    console = sys.argv[3:] == ["console"]
    subsystem = "(Windows CUI)" if console else "(Windows GUI)"
    # The command line's digests (the mend's MD4, SHA-1, SHA-256) come from CNG, Windows' own
    # bcrypt.dll; the window has no use for them.
    allowed = WINDOWS_OWN | ({"BCRYPT.DLL"} if console else set())
    headers = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    imports = {line.split(":", 1)[1].strip().upper() for line in headers.splitlines() if "DLL Name:" in line}
    failures = []
    if not imports <= allowed:
        failures.append(f"imports DLLs that Windows does not have: {sorted(imports - allowed)}")
    if "(PE32)" not in headers:
        failures.append("not a 32-bit program")
    if subsystem not in headers:
        failures.append(f"not a {subsystem[1:-1]} program")
    data = open(exe, "rb").read()
    # The icon's bitmap header: 32 wide, 64 high (picture and mask), one plane, 4 bits a pixel.
    if struct.pack("<IiiHH", 40, 32, 64, 1, 4) not in data:
        failures.append("no 32 x 32 icon in 16 colours")
    if "VS_VERSION_INFO".encode("utf-16-le") not in data or os.path.basename(exe).encode("utf-16-le") not in data:
        failures.append("no version information")
    versions = dict(re.findall(r"^(M(?:aj|in)orSubsystemVersion)\s+(\d+)$", headers, re.M))
    if (versions.get("MajorSubsystemVersion"), versions.get("MinorSubsystemVersion")) != ("6", "0"):
        failures.append(f"subsystem version is not 6.0: {versions}")
    failures += manifest_failures(data)
    for failure in failures:
        print("FAIL:", failure)
    print(f"imports: {', '.join(sorted(imports))}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
