#!/usr/bin/env python3
"""Graphics output on the UEFI road under OVMF IA32 with -vga std: the
example kernel gets a screen_info that describes the GOP mode and draws its
test picture from it, which a QMP screendump shows pixel-exact; the video
options "video=efifb:WxH" and "video=efifb:mode=N" switch modes, and
"video=efifb:list" prints the firmware's modes and goes on after a key sent
through QMP, or after 10 seconds without one.

usage: uefi_graphics_test.py IMAGE"""
import os
import re
import struct
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlib  # noqa: E402

IMAGE = sys.argv[1]
FRAMEBUFFER = 0xc0000000
# This OVMF's first modes; mode 0 is current at the start.
OVMF_MODES = {0: (1280, 800), 3: (800, 600), 7: (1024, 768)}
OVMF_MODE_COUNT = 30
PROMPT = "Press any key to continue (or wait 10 seconds)"
KEY_WAIT = 10.0
# The kernel's bars, left to right, as RGB.
BAR_COLOURS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
               (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]

check = bootlib.Checks()


def expected_screen_info(width, height):
    """The 64 bytes for a 32-bit BGRX mode at FRAMEBUFFER, all else zero."""
    si = bytearray(64)
    line = 4 * width
    si[0x0f] = 0x70
    struct.pack_into("<HHHII", si, 0x12, width, height, 32, FRAMEBUFFER, line * height)
    struct.pack_into("<H8B", si, 0x24, line, 8, 16, 8, 8, 8, 0, 8, 24)
    struct.pack_into("<H", si, 0x32, 1)             # fb_pages
    struct.pack_into("<II", si, 0x36, 0x1, 0)       # fb_capabilities, fb_base_hi
    return bytes(si)


def ppm_image(ppm):
    """(width, height, RGB bytes) of a binary PPM with maxval 255."""
    m = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+(\d+)\s", ppm)
    if not m or m.group(3) != b"255":
        raise ValueError("not an 8-bit PPM")
    width, height = int(m.group(1)), int(m.group(2))
    return width, height, ppm[m.end():m.end() + 3 * width * height]


def test_picture(width, height):
    row = b"".join(bytes(BAR_COLOURS[x * 8 // width]) for x in range(width))
    return row * height


def check_mode(case, result, width, height):
    try:
        rep = result.report()
    except bootlib.ReportError as e:
        check(case, False, "report: %s (serial %r)" % (e, result.serial[-400:]))
        return None
    check(case, rep["status"] == "pass" and rep["complete"], "kernel report did not pass")
    screen = (rep["block"] or bytes(64))[:64]
    check(case, screen == expected_screen_info(width, height),
          "screen_info %s, not %s" % (screen.hex(), expected_screen_info(width, height).hex()))
    check(case, rep["fb"].get("drawn") == 1, "picture not drawn: %r" % rep["fb"])
    check(case, "ERROR" not in result.serial, "error text: %r" % result.serial[-400:])
    return rep


def check_screen(case, result, width, height):
    if result.screendump is None:
        check(case, False, "no screendump")
        return
    w, h, pixels = ppm_image(result.screendump)
    check(case, (w, h) == (width, height), "screen %dx%d, not %dx%d" % (w, h, width, height))
    if (w, h) == (width, height):
        expected = test_picture(width, height)
        wrong = sum(1 for i in range(0, len(expected), 3 * width)
                    if pixels[i:i + 3 * width] != expected[i:i + 3 * width])
        check(case, wrong == 0, "%d rows differ from the test picture" % wrong)


class prompt_watch:
    """Records when the list's prompt and the kernel's report appear, and
    presses Enter through QMP at the prompt when asked to."""

    def __init__(self, press):
        self.press = press
        self.prompt_at = self.report_at = None

    def __call__(self, serial, qmp):
        now = time.monotonic()
        if self.prompt_at is None and PROMPT in serial:
            self.prompt_at = now
            if self.press:
                qmp([{"execute": "send-key",
                      "arguments": {"keys": [{"type": "qcode", "data": "ret"}]}}])
        if self.report_at is None and bootlib.REPORT_BEGIN in serial:
            self.report_at = now


MODE_LINE = re.compile(r"Mode +(\d+) ([* ])([- ]): Resolution (\d+)x(\d+)-bgr$")


def list_problems(serial):
    """What is wrong with the mode list in the firmware's serial text."""
    text = re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", serial).replace("\r", "")
    head = "Available graphics modes are 0-%d\n" % (OVMF_MODE_COUNT - 1)
    at = text.find(head)
    if at < 0:
        return ["no list header"]
    lines = text[at:].split("\n")
    problems = []
    if lines[1:3] != ["  * = current mode", "  - = unusable mode"]:
        problems.append("legend %r" % lines[1:3])
    for n, line in enumerate(lines[3:3 + OVMF_MODE_COUNT]):
        m = MODE_LINE.match(line)
        if not m or int(m.group(1)) != n or (m.group(2) == "*") != (n == 0) or m.group(3) != " ":
            problems.append("mode line %d: %r" % (n, line))
        elif n in OVMF_MODES and (int(m.group(4)), int(m.group(5))) != OVMF_MODES[n]:
            problems.append("mode %d is %sx%s" % (n, m.group(4), m.group(5)))
    after = lines[3 + OVMF_MODE_COUNT:5 + OVMF_MODE_COUNT]
    if after != ["", PROMPT]:
        problems.append("after the modes: %r" % after)
    return problems


def check_list(case, result, watch, pressed):
    rep = check_mode(case, result, *OVMF_MODES[0])
    for problem in list_problems(result.serial):
        check(case, False, problem)
    serial = result.serial
    check(case, serial.find(PROMPT) < serial.find(bootlib.REPORT_BEGIN), "prompt after the kernel")
    if watch.prompt_at is None or watch.report_at is None or rep is None:
        check(case, False, "prompt or report not seen")
        return
    waited = watch.report_at - watch.prompt_at
    if pressed:
        check(case, waited < KEY_WAIT / 2, "went on %.1f s after the key" % waited)
    else:
        check(case, waited >= KEY_WAIT - 0.5, "went on after %.1f s without a key" % waited)
    print("%s: the kernel started %.1f s after the prompt" % (case, waited))


def main():
    no_key, key = prompt_watch(False), prompt_watch(True)
    with ThreadPoolExecutor(max_workers=3) as pool:
        # The 10-second wait first, so that the other boots run beside it.
        waits = pool.submit(bootlib.boot_ovmf_kernel, IMAGE, "video=efifb:list", timeout=300,
                            watch=no_key)
        pressed = pool.submit(bootlib.boot_ovmf_kernel, IMAGE, "video=efifb:list", timeout=300,
                              watch=key)
        shots = {
            "default": (pool.submit(bootlib.boot_ovmf_esp, IMAGE, timeout=300, screendump=True),
                        OVMF_MODES[0]),
            "1024x768": (pool.submit(bootlib.boot_ovmf_kernel, IMAGE, "video=efifb:1024x768",
                                     timeout=300, screendump=True), OVMF_MODES[7]),
            "mode=3": (pool.submit(bootlib.boot_ovmf_kernel, IMAGE, "video=efifb:mode=3",
                                   timeout=300, screendump=True), OVMF_MODES[3]),
        }
        for case, (future, (width, height)) in shots.items():
            result = check.boot(case, future.result())
            check_mode(case, result, width, height)
            check_screen(case, result, width, height)
            print("%s: %.1f s" % (case, result.elapsed))
        check_list("list, key pressed", check.boot("list, key pressed", pressed.result()), key, True)
        check_list("list, no key", check.boot("list, no key", waits.result()), no_key, False)
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
