#!/usr/bin/env python3
"""Installs the build into a folder of its own and looks at what a user gets: both programs in
bin/, a desktop entry the desktop accepts, naming a program and an icon that are installed, the
icon the window shows, a manual page that man(1) renders without a warning and that describes
every command and option of the program's --help, and completions that bash (loaded and asked),
zsh and fish take, naming every command and option of the program's --help. Then the Debian
package of the same: its files, its manual page gzipped as Debian policy asks, the dependencies
dpkg-shlibdeps named, and, when the test runs as root (as CI does), the package installed with
apt-get, the programs and the manual page found where a user looks and read, and the package
removed again.

  install_test.py CMAKE BUILD_DIR PREFIX ICON_CPP CPACK
"""
import glob
import gzip
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

CMAKE, BUILD, PREFIX, ICON_CPP, CPACK = sys.argv[1:6]


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def decode_png(data):
    """(width, height, rows of RGBA tuples) of an 8-bit RGBA PNG, its chunks' CRCs checked."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    position, chunks = 8, {}
    while position < len(data):
        length, = struct.unpack(">I", data[position:position + 4])
        kind, body = data[position + 4:position + 8], data[position + 8:position + 8 + length]
        crc, = struct.unpack(">I", data[position + 8 + length:position + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind}"
        chunks[kind] = chunks.get(kind, b"") + body
        position += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (depth, colour) == (8, 6), "not 8-bit RGBA"
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = 1 + 4 * width
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        assert line[0] == 0, "filtered rows are not expected"
        rows.append([tuple(line[1 + 4 * x:5 + 4 * x]) for x in range(width)])
    return width, height, rows


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(PREFIX, ignore_errors=True)
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", PREFIX], check=True, stdout=subprocess.DEVNULL)

    def path(self, *parts):
        return os.path.join(PREFIX, *parts)

    def test_programs_in_bin(self):
        for program in ("tessaly", "tessaly-cli"):
            self.assertTrue(os.access(self.path("bin", program), os.X_OK), program)
        version = subprocess.run([self.path("bin", "tessaly-cli"), "--version"], capture_output=True, text=True)
        self.assertRegex(version.stdout, r"^tessaly-cli \d+\.\d+\.\d+\n$")

    def test_desktop_entry(self):
        entry = self.path("share", "applications", "tessaly.desktop")
        checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        fields = dict(line.split("=", 1) for line in read_text(entry).splitlines() if "=" in line)
        self.assertTrue(os.access(self.path("bin", fields["Exec"].split()[0]), os.X_OK))
        self.assertTrue(os.path.exists(self.path("share", "icons", "hicolor", "32x32", "apps", fields["Icon"] + ".png")))

    def test_icon_is_the_windows_picture(self):
        with open(self.path("share", "icons", "hicolor", "32x32", "apps", "tessaly.png"), "rb") as f:
            width, height, rows = decode_png(f.read())
        self.assertEqual((width, height), (32, 32))
        source = read_text(ICON_CPP)
        strings = re.findall(r'"([^"]*)"', source.split("kIconXpm[] = {", 1)[1].split("};", 1)[0])
        colours = {line[0]: line.split()[-1] for line in strings[1:9]}
        for y, row in enumerate(strings[9:41]):
            for x, key in enumerate(row):
                value = colours[key]
                expected = (0, 0, 0, 0) if value == "None" else tuple(bytes.fromhex(value[1:])) + (255,)
                self.assertEqual(rows[y][x], expected, f"pixel {x},{y}")

    def test_manual_page(self):
        page = self.path("share", "man", "man1", "tessaly-cli.1")
        checked = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", page], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stderr), (0, ""))
        text = subprocess.run(["groff", "-man", "-Tutf8", page], capture_output=True, text=True,
                              env=dict(os.environ, LC_ALL="C.UTF-8")).stdout
        text = re.sub(r".\x08", "", text)  # overstrikes for bold and underline
        for section in ("NAME", "SYNOPSIS", "COMMANDS", "OPTIONS", "OUTPUT", "EXIT STATUS", "EXAMPLES"):
            self.assertRegex(text, rf"(?m)^{section}$")
        for option in ("--from", "--step", "--length", "--to", "--whole", "--start", "--connect-to", "--jobs",
                       "--timeout", "--no-keep-alive", "--json", "--quiet", "--version"):
            self.assertIn(option, text)

    def test_manual_page_describes_every_option_and_command_the_help_shows(self):
        # The page's options, each a tagged paragraph under "Options of COMMAND" (a subsection may
        # name several commands) or under "Common options", against what each --help shows.
        program = self.path("bin", "tessaly-cli")
        with open(self.path("share", "man", "man1", "tessaly-cli.1"), encoding="utf-8") as f:
            tags = manual_tags(f.read())
        where = "data/tessaly-cli.1.in"
        commands = program_commands(program)
        described = {subsection: set().union(*map(option_names, texts))
                     for (section, subsection), texts in tags.items() if section == "OPTIONS"}
        common = described.get("Common options", set())
        for command in [""] + commands:
            shown = options_in_help(program_help(program, *([command] if command else [])))
            words = f"tessaly-cli {command} --help" if command else "tessaly-cli --help"
            own = [subsection for subsection in described if command and re.search(rf"\b{command}\b", subsection)]
            with self.subTest(command=command or "(before a command)"):
                missing = shown - common - set().union(*(described[s] for s in own))
                self.assertFalse(missing, f"options `{words}` shows that the manual page ({where}) does not describe "
                                          f"under \"Options of {command or '...'}\" or \"Common options\": "
                                          f"{sorted(missing)}")
                for subsection in own:
                    self.assertFalse(described[subsection] - shown,
                                     f"options the manual page ({where}) describes under \"{subsection}\" that "
                                     f"`{words}` does not show: {sorted(described[subsection] - shown)}")
        top = options_in_help(program_help(program))
        self.assertFalse(common - top, f"options the manual page ({where}) describes under \"Common options\" that "
                                       f"`tessaly-cli --help` does not show: {sorted(common - top)}")
        listed = {text.split()[0] for text in tags.get(("COMMANDS", ""), [])}
        self.assertFalse(set(commands) - listed, f"commands of `tessaly-cli --help` that the manual page ({where}) "
                                                 f"does not describe under COMMANDS: {sorted(set(commands) - listed)}")


def options_in_help(text):
    """Every option name an entry of a --help text starts with ("-j,--jobs N" gives -j and --jobs)."""
    return {name for entry in re.findall(r"(?m)^  (-\S+)", text) for name in entry.split(",")}


def program_help(program, *words):
    return subprocess.run([program, *words, "--help"], capture_output=True, text=True, check=True).stdout


def program_commands(program):
    """The commands the program's --help lists."""
    listed = program_help(program).split("\nCommands:\n", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"(?m)^  (\S+)", listed)


def manual_tags(source):
    """The words of the page's tagged paragraphs (.TP), as a reader sees them, by the section and
    subsection they stand in: {("OPTIONS", "Options of check"): ["--from N", ...], ...}."""
    tags, section, subsection, tagged = {}, "", "", False
    for line in source.splitlines():
        if line.startswith(".SH ") or line.startswith(".SS "):
            title = line[4:].strip().strip('"')
            section, subsection = (title, "") if line.startswith(".SH ") else (section, title)
        elif tagged:
            text = re.sub(r"\\f[BIRP]|\\\(aq|\\&|\"", "", line.replace("\\-", "-"))
            text = re.sub(r"^\.[A-Z]+ ?", "", text)
            tags.setdefault((section, subsection), []).append(text)
        tagged = line == ".TP"
    return tags


def option_names(text):
    """The option names in a text: "-j N, --jobs N" gives -j and --jobs."""
    return set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", text))


class Completions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(PREFIX, ignore_errors=True)
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", PREFIX], check=True, stdout=subprocess.DEVNULL)
        cls.program = os.path.join(PREFIX, "bin", "tessaly-cli")
        cls.bash = os.path.join(PREFIX, "share", "bash-completion", "completions", "tessaly-cli")
        cls.zsh = os.path.join(PREFIX, "share", "zsh", "site-functions", "_tessaly-cli")
        cls.fish = os.path.join(PREFIX, "share", "fish", "vendor_completions.d", "tessaly-cli.fish")
        cls.folder = os.path.join(PREFIX, "completing")
        os.makedirs(os.path.join(cls.folder, "downloads"), exist_ok=True)
        for name in ("ca.pem", "big.iso"):
            open(os.path.join(cls.folder, name), "w").close()

    def help(self, *words):
        return program_help(self.program, *words)

    def commands(self):
        return program_commands(self.program)

    def complete(self, line):
        """What bash offers for the last word of line, as the shell splits it (an "=" is a word
        of its own), with the bash completion loaded in a bare bash."""
        words = shlex.split(line.replace("=", " = ")) + ([""] if line.endswith(" ") else [])
        script = (f"source {shlex.quote(self.bash)}; COMP_WORDS=({' '.join(shlex.quote(w) for w in words)}); "
                  f"COMP_CWORD={len(words) - 1}; _tessaly_cli; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
        done = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True, text=True,
                              cwd=self.folder)
        self.assertEqual(done.stderr, "", line)
        return sorted(w for w in done.stdout.splitlines() if w)

    def test_installed_where_each_shell_looks(self):
        for path in (self.bash, self.zsh, self.fish):
            self.assertTrue(os.path.isfile(path), path)

    def test_bash_completes_commands_options_and_their_values(self):
        files = ["big.iso", "ca.pem", "downloads"]
        cases = [
            ("tessaly-cli ", self.commands()),
            ("tessaly-cli m", ["mend"]),
            ("tessaly-cli --j", ["--jobs", "--json"]),             # common options before the command
            ("tessaly-cli check --ca", ["--cacert"]),
            ("tessaly-cli check --cacert ", files),                 # a file's name
            ("tessaly-cli check --cacert=c", ["ca.pem"]),
            ("tessaly-cli check --jobs ", []),                      # a number: nothing to offer
            ("tessaly-cli check ", []),                             # the URL
            ("tessaly-cli check http://host/big.iso b", ["big.iso"]),  # the local file
            ("tessaly-cli -j 8 mend http://host/big.iso ", files),  # a value before the command skipped
            ("tessaly-cli mend --step 1M http://host/big.iso ", files),
        ]
        for line, offered in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), sorted(offered))

    def test_every_option_of_the_help_is_completed(self):
        for command in [""] + self.commands():
            words = [command] if command else []
            with self.subTest(command=command or "(before a command)"):
                wanted = options_in_help(self.help(*words))
                offered = set(self.complete(" ".join(["tessaly-cli", *words, "-"])))
                self.assertFalse(wanted - offered, f"options in `{' '.join(['tessaly-cli', *words, '--help'])}` that "
                                                   f"bash does not complete: {sorted(wanted - offered)} (the "
                                                   "completions are made from --help at build time by "
                                                   "data/completions.py, which did not read them)")

    def test_zsh_and_fish_take_theirs(self):
        checked = subprocess.run(["zsh", "-n", self.zsh], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stderr), (0, ""))
        zsh = read_text(self.zsh)
        for command in self.commands():
            with self.subTest(command=command):
                wanted = options_in_help(self.help(command))
                self.assertFalse({o for o in wanted if o not in zsh}, "options the zsh completion lacks")
                done = subprocess.run(["fish", "--no-config", "-c",
                                       f"source {shlex.quote(self.fish)}; complete -C 'tessaly-cli {command} --'"],
                                      capture_output=True, text=True)
                self.assertEqual(done.stderr, "")
                offered = {line.split("\t")[0] for line in done.stdout.splitlines()}
                long = {o for o in wanted if o.startswith("--")}
                self.assertFalse(long - offered, f"options fish does not complete: {sorted(long - offered)}")


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(os.path.dirname(PREFIX), "install_package")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        subprocess.run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.folder],
                       check=True, stdout=subprocess.DEVNULL, cwd=cls.folder)
        packages = glob.glob(os.path.join(cls.folder, "tessaly_*.deb"))
        assert len(packages) == 1, packages
        cls.package = packages[0]
        version = subprocess.run([os.path.join(BUILD, "src", "tessaly-cli"), "--version"], capture_output=True,
                                 text=True, check=True).stdout
        cls.version = version.split()[-1]

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.package, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_named_and_versioned_as_debian_expects(self):
        self.assertEqual(self.field("Package"), "tessaly")
        self.assertEqual(self.field("Version"), self.version)
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(os.path.basename(self.package), f"tessaly_{self.version}_{arch}.deb")

    def test_holds_what_the_install_rules_install_under_usr(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.package], capture_output=True, text=True, check=True).stdout
        files = {line.split()[-1].lstrip(".") for line in listing.splitlines() if not line.startswith("d")}
        self.assertEqual(files, {"/usr/bin/tessaly", "/usr/bin/tessaly-cli", "/usr/share/applications/tessaly.desktop",
                                 "/usr/share/icons/hicolor/32x32/apps/tessaly.png", "/usr/share/man/man1/tessaly-cli.1.gz",
                                 "/usr/share/bash-completion/completions/tessaly-cli",
                                 "/usr/share/zsh/site-functions/_tessaly-cli",
                                 "/usr/share/fish/vendor_completions.d/tessaly-cli.fish"})

    def test_manual_page_gzipped_as_debian_policy_asks(self):
        # gzip -9n: the best compression, and neither the file's name nor a time stamp in the header.
        folder = os.path.join(self.folder, "unpacked")
        subprocess.run(["dpkg-deb", "-x", self.package, folder], check=True)
        with open(os.path.join(folder, "usr", "share", "man", "man1", "tessaly-cli.1.gz"), "rb") as f:
            data = f.read()
        magic, method, flags, mtime, extra = struct.unpack("<HBBIB", data[:9])
        self.assertEqual((magic, method, flags & 0x08, mtime, extra), (0x8B1F, 8, 0, 0, 2))
        with open(os.path.join(BUILD, "data", "tessaly-cli.1"), "rb") as f:
            self.assertEqual(gzip.decompress(data), f.read())

    def test_depends_on_the_libraries_it_links(self):
        depends = {part.split()[0] for part in self.field("Depends").split(",")}
        for library in ("libc6", "libstdc++6", "libssl3", "libqt6widgets6"):
            self.assertIn(library, depends)

    def test_installs_with_apt_and_is_found_as_a_user_looks(self):
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root (CI runs as root)")
        # One package install at a time on this machine, as scripts/install-deps does.
        with open("/tmp/tessaly-apt.lock", "w") as lock:
            import fcntl
            fcntl.flock(lock, fcntl.LOCK_EX)
            env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
            try:
                installed = subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends",
                                            "./" + os.path.basename(self.package)], cwd=self.folder,
                                           capture_output=True, text=True, env=env)
                self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
                version = subprocess.run(["/usr/bin/tessaly-cli", "--version"], capture_output=True, text=True)
                self.assertEqual(version.stdout, f"tessaly-cli {self.version}\n")
                page = subprocess.run(["man", "-w", "tessaly-cli"], capture_output=True, text=True)
                self.assertEqual((page.returncode, page.stdout.strip()), (0, "/usr/share/man/man1/tessaly-cli.1.gz"))
                read = subprocess.run(["man", "-P", "cat", "tessaly-cli"], capture_output=True, text=True,
                                      env=dict(env, MANWIDTH="80", LC_ALL="C.UTF-8"))
                self.assertEqual((read.returncode, read.stderr), (0, ""))
                self.assertRegex(read.stdout, r"(?m)^SYNOPSIS$")
                self.assertIn("tessaly-cli mend", re.sub(r".\x08", "", read.stdout))
                self.assertTrue(os.path.isfile("/usr/share/bash-completion/completions/tessaly-cli"))
            finally:
                removed = subprocess.run(["apt-get", "remove", "-y", "-q", "--purge", "tessaly"],
                                         capture_output=True, text=True, env=env)
            self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
            self.assertFalse(os.path.exists("/usr/bin/tessaly-cli"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + ["-v"])
