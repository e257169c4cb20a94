"""Changes on a full file system (a small tmpfs filled up to a few bytes)
and on read-only files and directories (the program run as an ordinary
user): a clean message, the old files whole, nothing left behind."""
import os
import shutil
import subprocess

import kills
import session

NOBODY = 65534


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode == 0


def umount(path):
    subprocess.run(["umount", "-l", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fill(path, leave):
    """Fills the file system of `path` until `leave` bytes are free."""
    st = os.statvfs(path)
    free = st.f_bavail * st.f_frsize
    with open(os.path.join(path, "filler"), "wb") as f:
        left = max(0, free - leave)
        while left > 0:
            n = min(left, 1 << 20)
            try:
                f.write(b"\0" * n)
                f.flush()
            except OSError:
                break
            left -= n


def readable(d):
    """The files of d as bytes."""
    out = {}
    for n in ("T.DBF", "T.DBT", "I.NTX"):
        p = os.path.join(d, n)
        if os.path.exists(p):
            with open(p, "rb") as f:
                out[n] = f.read()
    return out


class Disk:
    def __init__(self, camp):
        self.camp = camp
        self.k = kills.Kills(camp)

    def reference(self, case):
        """Old and new records of each change, as a whole run leaves them."""
        d = self.camp.fresh_dir()
        self.camp.lay(case, d)
        old = kills.State(self.camp, d).records
        shutil.rmtree(d, ignore_errors=True)
        new = {}
        for name, how in self.k.OPS:
            d = self.camp.fresh_dir()
            self.camp.lay(case, d)
            self.k.run_op(d, how)
            new[name] = kills.State(self.camp, d, index=None if name == "pack" else "I.NTX").records
            shutil.rmtree(d, ignore_errors=True)
        return old, new

    def judge(self, label, name, kind, d, case, r, old_files, old, new, may_fail):
        if r is not None:
            for f in r.findings:
                self.camp.report("disk", label, f, d, case=case)
            # korvutil fails with 2; korv ends a failed change as a
            # run-time error (1) where it could not know before
            allowed = {0, 2} if kind == "tool" else {0, 1} if may_fail else {0}
            if r.status is not None and r.status not in allowed:
                self.camp.report("disk", label, "exit status %s: %s" % (r.status, session.last_words(r)),
                                 d, case=case)
        st = kills.State(self.camp, d, index=None if name == "pack" else "I.NTX")
        for p in st.problems():
            self.camp.report("disk", label, p, d, case=case)
        if st.leftovers:
            self.camp.report("disk", label, "temporary files left: %s" % st.leftovers, d, case=case)
        if st.records is not None and st.records not in (old, new):
            self.camp.report("disk", label, "records are neither the old nor the new ones", d, case=case)
        if st.records == old and new != old:
            now = readable(d)
            for n in ("T.DBF", "T.DBT"):
                if now.get(n) != old_files.get(n):
                    self.camp.report("disk", label, "%s changed by a change that failed" % n, d, case=case)
        return st

    def full(self, case, name, how, leave, old, new):
        mnt = self.camp.fresh_dir() + "/fs"
        if not mount_tmpfs(mnt, 1 << 20):
            return False
        try:
            os.makedirs(os.path.join(mnt, "log"))
            self.camp.lay(case, mnt)
            fill(mnt, leave)
            old_files = readable(mnt)
            _, _, r = self.k.run_op(mnt, how)
            os.unlink(os.path.join(mnt, "filler"))  # room for the checks
            self.judge("%s on a full disk, %d bytes free" % (name, leave), name, how[0], mnt, case, r,
                       old_files, old, new, True)
        finally:
            umount(mnt)
        return True

    def readonly(self, case, name, how, what, old, new):
        d = self.camp.fresh_dir()
        self.camp.lay(case, d)
        os.chmod(os.path.join(d, "log"), 0o777)
        for n in ("T.DBF", "T.DBT", "I.NTX"):
            os.chmod(os.path.join(d, n), 0o444 if n in what else 0o666)
        if "dir" in what:
            os.chmod(d, 0o555)
        else:
            os.chmod(d, 0o777)
        old_files = readable(d)
        _, _, r = self.k.run_op(d, how, uid=NOBODY)
        os.chmod(d, 0o755)
        label = "%s with %s read-only" % (name, "+".join(what))
        st = self.judge(label, name, how[0], d, case, r, old_files, old, new, "dir" in what)
        if st.records != old and "T.DBF" in what:
            self.camp.report("disk", label, "a read-only table changed", d, case=case)
        if "T.DBF" in what or "T.DBT" in what:
            now = readable(d)
            for n in what:
                if n in now and now[n] != old_files[n]:
                    self.camp.report("disk", label, "read-only %s changed" % n, d, case=case)
        shutil.rmtree(d, ignore_errors=True)

    def part(self):
        if os.geteuid() != 0:
            print("disk: skipped (a tmpfs and another user need root)")
            return
        case = self.k.base(300)
        old, new = self.reference(case)
        levels = [0, 700, 4096, 9000, 30000, 70000] if self.camp.args.long else [0, 9000]
        items = []
        for name, how in self.k.OPS:
            for leave in levels:
                items.append(("full", name, how, leave))
            for what in (("T.DBF",), ("T.DBT",), ("I.NTX",), ("dir",), ("dir", "T.DBF", "T.DBT", "I.NTX")):
                items.append(("ro", name, how, what))
        if not self.camp.args.long:
            items = [it for i, it in enumerate(items) if i % 3 == 0]
        print("disk: %d changes on a full disk and read-only files" % len(items), flush=True)
        skipped = []

        def one(kind, name, how, arg):
            if kind == "full":
                if not self.full(case, name, how, arg, old, new.get(name)):
                    skipped.append(name)
            else:
                self.readonly(case, name, how, arg, old, new.get(name))
        self.camp.parallel(one, items)
        if skipped:
            print("disk: no tmpfs could be mounted (not root?): the full-disk cases were skipped")
