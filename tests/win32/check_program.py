#!/usr/bin/env python3
"""Checks a Windows program as it is handed out: a 32-bit program that imports no DLL beyond
Windows' own (bcrypt.dll, CNG, for the command line alone), with its 32 x 32 16-colour icon and
its version information. Tessaly.exe is a GUI program; tessaly-cli.exe, named with "console", a
console program.

  check_program.py OBJDUMP EXE [console]
"""
import os
import struct
import subprocess
import sys

# SECUR32 (SChannel, TLS) and CRYPT32 (the certificates' check) are Windows' own as well.
WINDOWS_OWN = {"ADVAPI32.DLL", "COMCTL32.DLL", "CRYPT32.DLL", "GDI32.DLL", "KERNEL32.DLL", "MSVCRT.DLL", "SECUR32.DLL",
               "SHELL32.DLL", "USER32.DLL", "WS2_32.DLL"}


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
    for failure in failures:
        print("FAIL:", failure)
    print(f"imports: {', '.join(sorted(imports))}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
