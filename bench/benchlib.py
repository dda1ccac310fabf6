"""What bench/compare and bench/count share: the list of programs, the folder tree the playlist
program lists, what each program reads on standard input, and how to pick a program's printed line
out of a run's output."""
from pathlib import Path

HERE = Path(__file__).resolve().parent
PROGRAMS = HERE / "programs"

# The first four read nothing; the others read an optional round count from standard input (an
# empty input means their own default), and playlist reads the folder to list before it.
ALL = ["fib", "loop", "sieve", "strcat",
       "bubble", "quicksort", "csv", "records", "mandel", "hashtable", "exprcalc", "interp",
       "sets", "int64", "proccall", "words", "playlist"]
FIXED = {"fib", "loop", "sieve", "strcat"}

WORDS = ["night", "river", "song", "blue", "city", "light", "dance", "rain", "heart", "road", "fire",
         "dream", "cold", "summer", "echo", "stone", "wild", "gold"]


def make_tree(root):
    """Fills root with 40 artists x 5 albums x 12 empty mp3 files, a cover and a notes file per album
    (2,800 files); the same names every time."""
    root = Path(root)
    for a in range(40):
        for b in range(5):
            album = root / f"artist{a:02d}" / f"album{b}"
            album.mkdir(parents=True, exist_ok=True)
            (album / "cover.jpg").write_bytes(b"")
            (album / "notes.txt").write_bytes(b"")
            for t in range(12):
                title = WORDS[(a * 7 + b * 3 + t) % len(WORDS)] + "_" + WORDS[(a + b * 5 + t * 11) % len(WORDS)]
                if (a + b + t) % 9 == 0:
                    title += "_live"
                elif (a * b + t) % 13 == 0:
                    title += "_remix"
                (album / f"{title}-{t + 1:02d}.mp3").write_bytes(b"")


def stdin_for(name, tree, rounds=None):
    """The bytes a program reads: the tree's folder for playlist, then the round count (empty: the
    program's default)."""
    text = "" if rounds is None else f"{rounds}\n"
    if name == "playlist":
        text = f"{tree}\n" + text
    return text.encode()


def printed_line(out, drift):
    """The program's own output: for drift the lines between its compile and run status lines."""
    lines = out.splitlines()
    if drift:
        if "Compiled successfully" not in lines:
            return None
        lines = lines[lines.index("Compiled successfully") + 1:]
        lines = [line for line in lines if line != "Successfully executed"]
    return "\n".join(line.strip() for line in lines if line.strip())
