# Writes a git fast-import stream to standard output: a history of 400 commits over 40
# text files, each commit rewriting a few lines of a few files, from a fixed seed, so
# that `git log -p` over it diffs the same changes on every machine.
import random
import sys

rng = random.Random(11)
words = ["pool", "block", "ring", "clock", "frame", "mixer", "buffer", "search", "marking", "thread"]
files = {"src/file%02d.txt" % f: ["%s %d %s" % (rng.choice(words), i, rng.choice(words)) for i in range(300)]
         for f in range(40)}
out = sys.stdout.buffer
mark = 0
for commit in range(400):
    changed = rng.sample(sorted(files), 4) if commit else sorted(files)
    for name in changed:
        lines = files[name]
        for _ in range(rng.randrange(1, 12)):
            at = rng.randrange(len(lines))
            lines[at] = "%s %d %s" % (rng.choice(words), rng.randrange(100000), rng.choice(words))
        if rng.random() < 0.3:
            lines.insert(rng.randrange(len(lines)), "inserted %d" % commit)
    message = ("commit %d\n" % commit).encode()
    out.write(b"commit refs/heads/main\n")
    out.write(b"committer Bench <bench@example.org> %d +0000\n" % (1700000000 + commit * 60))
    out.write(b"data %d\n%s" % (len(message), message))
    for name in sorted(changed):
        data = ("\n".join(files[name]) + "\n").encode()
        out.write(b"M 644 inline %s\ndata %d\n%s\n" % (name.encode(), len(data), data))
out.write(b"done\n")
